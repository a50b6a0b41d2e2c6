// The hiding layer: the one place that knows the ways a file is hidden in a picture (the stored
// format with the password's own mask, a sealed file under a mask chosen by the key derivation,
// and stealth in colour samples or JPEG coefficients), which of them a restore tries and in
// which order, what limits apply, and the single key derivation they share. The window, the
// command line and the page each hand it one request and turn what comes back into their own
// words; none of them calls the ways below.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/fileio.h"
#include "image/picture.h"
#include "seal/seal.h"
#include "stealth/keys.h"

namespace pixelhort::hiding {

/// How a file is (or was) hidden.
enum class Way : std::uint8_t {
    Standard,  // the stored format under the password itself
    Sealed,    // a seal in the stored format, under a mask the key derivation chooses
    Stealth,   // a seal in one-step changes placed by the trellis code (pixels or JPEG)
};

/// The password in the two forms the ways take.
struct Password {
    std::span<const std::uint8_t> utf8;  // the keyed ways
    // The stored format's own mask takes Windows-1252 bytes; nullopt when the password has a
    // character outside it (then only the keyed ways can hold a file for it).
    std::optional<std::span<const std::uint8_t>> windows1252;
};

/// What a restore may spend: on a seal it finds, in every way, and in threads.
struct Limits {
    seal::Cost sealCeiling = seal::kRestoreCeiling;   // the most a seal's key may cost
    std::uint64_t largestFile = seal::kLargestFile;  // the most its real file may hold
    unsigned threads = 2;  // stealth's decoding (1 where there are no threads: the page)
};

/// Where a command is, for a progress display.
enum class Stage : std::uint8_t {
    Reading,   // the picture (rows: `row`)
    Keys,      // the key derivation (takes a noticeable moment)
    Costs,     // stealth: where changes are cheap
    Coding,    // stealth: the trellis code
    Walking,   // the stored format's walk (rows: `row`)
    Opening,   // a seal is opened
    Writing,   // the output is written
};

struct Progress {
    std::function<void(Stage)> stage;                                 // optional
    std::function<void(std::int32_t row, std::int32_t rows)> row;     // optional
    // The carrier has been read: its header, before the long work (a front end may warn).
    std::function<void(const PictureInfo& info)> carrier;  // optional
    // A lossy carrier (JPEG, lossy WebP) is written in a lossless format: about how many
    // bytes the picture will take, before anything is written.
    std::function<void(std::uint64_t bytes)> outputSize;  // optional
};

/// The percent a progress bar shows at a stage; the rows of Reading and Walking fill their
/// share.
int StagePercent(Stage stage);

/// A picture to read: a file (a BMP file streams a band at a time), the bytes of one, or a
/// picture already in memory.
struct PictureSource {
    std::optional<std::filesystem::path> path;
    std::span<const std::uint8_t> bytes;  // when there is no path
    // A decoded picture (the window's carrier): a hide changes it in place, as the stored
    // format's walk rewrites a carrier in memory. Takes precedence over path and bytes.
    Picture* picture = nullptr;
    // With `picture`: the size of the file it was decoded from, which the stealth way's bound
    // needs (0: not known, and not bounded).
    std::uint64_t fileBytes = 0;
};

/// What the stealth way in a carrier's pixels may hold of the picture, past kFreeDecodeBytes:
/// bytes of the picture as it hides in it (24-bit rows, or 32-bit with alpha) per byte of the
/// carrier's file. Its costs and trellis take a byte or two per colour sample besides the
/// picture; at the readers' 128 bytes a byte, a PNG of just under 1 MB cost it 299 MiB and
/// 8.3 s, at 64 it costs 195 MiB and 4 s. Photos take up to 9 as PNG (a 48-megapixel one
/// included) and up to 71 as JPEG (at 2 megapixels, well within the free amount); screenshots
/// of text pages and drawings take 60 to 83, and past the free amount (an 8K screenshot) only a
/// scaled copy is taken.
inline constexpr std::uint64_t kStealthPictureBytesPerFileByte = 64;

/// The bytes of a `width` x `height` picture as the stealth way hides in it.
std::uint64_t StealthPictureBytes(std::int32_t width, std::int32_t height, bool alpha);

/// Whether the stealth way takes the pixels of a carrier whose picture takes `pictureBytes`
/// (StealthPictureBytes) from a file of `fileBytes`: within kFreeDecodeBytes, or at most
/// kStealthPictureBytesPerFileByte per byte of the file.
bool StealthTakes(std::uint64_t pictureBytes, std::uint64_t fileBytes);

// ---- Restore ----------------------------------------------------------------------------------

enum class Found : std::uint8_t {
    File,          // the file is in `name` and `data`
    Nothing,       // a wrong password, or no hidden file (the two are never told apart)
    KeyColumnZero, // nothing found, and the password has no key column for this picture (or
                   // the picture is empty): the stored format's "Division by zero"
    NotACarrier,   // a format that holds no hidden bit (GIF, lossy WebP): `info` says which
    SealDamaged,   // a seal for this password that does not open: changed or cut short
    SealTooNew,    // a seal of a version this program does not know
    SealTooCostly, // a seal that asks more than Limits::sealCeiling: nothing was derived
    SealTooLarge,  // a seal whose file is larger than Limits::largestFile: nothing unpacked
};

struct Restored {
    Found found = Found::Nothing;
    Way way = Way::Standard;          // File: which way held it
    std::string name;                 // File: the name to write, UTF-8
    bool nameComplete = true;         // false: the picture ended inside the stored name
    std::vector<std::uint8_t> data;   // File: the file
    PictureInfo info;                 // the picture's format
    bool emptyPicture = false;        // a 0 x 0 picture
    seal::Cost demanded;              // SealTooCostly
    std::uint64_t size = 0;           // SealTooLarge
    std::uint32_t keyDerivations = 0; // Argon2id runs this restore paid (tests and benchmarks)
};

/// Restores what `picture` holds for `password`. Reads the picture once; pays one key
/// derivation for a wrong password, an empty picture and a standard file alike, and the
/// seal's own for a seal it finds. Throws RuntimeError (PictureFileError) when the picture
/// cannot be read.
Restored Restore(const PictureSource& picture, const Password& password, const Limits& limits = {},
                 const Progress& progress = {});

// ---- Hide ---------------------------------------------------------------------------------------

/// The hidden picture could not be written to its target; what() is the platform's text.
/// Every other RuntimeError of Hide comes from reading the carrier.
class WriteError : public RuntimeError {
  public:
    explicit WriteError(const RuntimeError& e) : RuntimeError(e.what(), e.SystemError()) {}
};

/// Tests: fixed bytes where hiding draws random ones, so that two front ends can be compared
/// byte for byte.
struct FixedRandomness {
    std::array<std::uint8_t, stealth::kNonceBytes> nonce{};
    std::array<std::uint8_t, seal::kSaltBytes> sealSalt{};
    std::array<std::uint8_t, seal::kStreamHeaderBytes> sealHeader{};
};

struct HideRequest {
    PictureSource carrier;
    std::string name;  // the name to store, UTF-8 (the standard way needs Windows-1252)
    // Reads the file to hide, at most `limit` bytes (one past what can fit tells a file too
    // large).
    std::function<std::vector<std::uint8_t>(std::uint64_t limit)> readFile;
    // The file's size as the caller knows it before reading (0: not known, as from a pipe).
    std::uint64_t measuredSize = 0;
    Password password;
    Way way = Way::Standard;
    std::optional<double> rate;  // stealth's ceiling; nullopt: the carrier kind's own default
    seal::Cost sealCost = seal::kDefaultCost;
    // The picture to write: PictureFormat::Jpeg keeps a JPEG carrier a JPEG (stealth only).
    PictureFormat output = PictureFormat::Bmp;
    Progress progress;
    const FixedRandomness* fixed = nullptr;
    unsigned threads = 2;
    // A decoy: a second file under a second password, hidden the stealth way before the
    // request's file, which then goes around what the decoy takes. Each password restores its
    // own file by the one restore; neither password's restore can tell that the other exists.
    struct Decoy {
        std::string name;  // UTF-8
        std::vector<std::uint8_t> data;
        std::span<const std::uint8_t> password;  // UTF-8, not the request's password
    };
    std::optional<Decoy> decoy;  // stealth only
};

/// Where the hidden picture goes: a file (written complete or not at all), or, without a
/// path, the bytes of Hidden.
struct Target {
    std::optional<std::filesystem::path> path;
    bool overwrite = true;
    std::optional<std::uint32_t> mode;  // the file's permission bits
    // Without a path, with a picture in memory as the carrier: the hidden picture stays in that
    // picture and is not encoded (the window saves it later, in the format its save dialog
    // names). A JPEG output is encoded all the same.
    bool keepInPicture = false;
};

enum class HideOutcome : std::uint8_t {
    Done,
    NoRoom,           // `size` (the file, or its seal) past `capacity` (stored format)
    NoStealthRoom,    // the seal (`size`) past the stealth room (`capacity`) at `rate`
    KeyColumnZero,    // the password has no key column for this carrier, or it is empty
    NoMask,           // no mask password for this carrier (a picture one pixel wide)
    NameNotWindows1252,  // the standard way stores names in Windows-1252
    PasswordNotWindows1252,  // the standard way's mask takes Windows-1252 passwords
    NotACarrier,      // the carrier is no picture we write into (a lossy one for pixels)
    JpegNeedsStealth, // a JPEG output is only stealth in a JPEG carrier's coefficients
    TooLargeForWebP,  // a WebP output past its 16383 x 16383 pixels
    DecoyNeedsStealth,    // a decoy goes only with the stealth way
    DecoySamePassword,    // the decoy's password is the file's own
    DecoyTooLarge,        // the decoy's seal (`decoySize`) past what a decoy may take here
                          // (`capacity`): the file would find no room around it
    // Stealth in pixels: the carrier's picture (`pictureBytes`) past what its file
    // (`fileBytes`) may make for the stealth way (StealthTakes); told from the headers where
    // they tell it, before anything is decoded.
    StealthPastItsFile,
};

struct Hidden {
    HideOutcome outcome = HideOutcome::Done;
    std::int64_t size = 0;      // NoRoom, NoStealthRoom
    std::int64_t capacity = 0;  // NoRoom, NoStealthRoom
    double rate = 0;            // the stealth ceiling applied
    std::uint64_t coverElements = 0;  // stealth: colour samples or non-zero AC coefficients
    std::int64_t largestFile = -1;    // NoStealthRoom: the largest file that fits, uncompressed
    std::int64_t decoySize = 0;       // with a decoy: its seal's bytes (in `size` with the file's)
    PictureInfo carrierInfo;          // the carrier's format and kind
    std::int32_t width = 0;           // StealthPastItsFile: the carrier's size,
    std::int32_t height = 0;
    std::uint64_t pictureBytes = 0;   // its picture as the stealth way holds it,
    std::uint64_t fileBytes = 0;      // and its file
    bool emptyCarrier = false;        // a 0 x 0 carrier (KeyColumnZero)
    std::uint64_t changes = 0;        // stealth: samples or coefficients changed
    std::vector<std::uint8_t> bytes;  // Done without a target path: the picture's file
};

/// What the stealth way takes in a carrier.
struct StealthRoom {
    std::int64_t largestFile = -1;  // the largest file that fits should it not compress; -1: none
    std::uint64_t elements = 0;     // colour samples, or non-zero AC coefficients
    double rate = 0;                // the ceiling applied
    bool coefficients = false;      // in a JPEG's coefficients (else in colour samples)
    // The stealth way does not take this carrier's pixels (HideOutcome::StealthPastItsFile):
    // no room; nothing was decoded where the headers told it.
    bool pastItsFile = false;
};

/// The stealth room of `carrier` for a file of a name of `nameBytes` bytes (UTF-8), at `rate`
/// or the carrier kind's own default; in the coefficients of a JPEG carrier when `output` is
/// PictureFormat::Jpeg, else in its pixels; beside a decoy whose seal takes `decoyBytes`
/// (StealthSealBytes; none fits beside one past LargestDecoySeal). Throws RuntimeError when it
/// cannot be read.
StealthRoom StealthCapacity(const PictureSource& carrier, std::size_t nameBytes,
                            std::optional<double> rate, PictureFormat output,
                            std::uint64_t decoyBytes = 0);

/// The bytes a file takes hidden the stealth way (its seal, compressed as hiding compresses
/// it): what a decoy takes of the room.
std::uint64_t StealthSealBytes(std::string_view name, std::span<const std::uint8_t> data);

/// The largest decoy seal a cover of `elements` elements takes: its header and body may take at
/// most kDecoyShare of the elements, so that the file around it has room to move.
inline constexpr double kDecoyShare = 0.6;
std::uint64_t LargestDecoySeal(std::uint64_t elements);

/// About how many bytes `picture` takes written in `format` after hiding `way`: exact for BMP,
/// else from bands of rows encoded and scaled to the whole picture (the stored format's ways
/// rewrite every lowest bit with noise, which compresses worse than the photo's own).
std::uint64_t EstimateOutputBytes(const Picture& picture, PictureFormat format, Way way);

/// The largest file the sealed way takes in a `width` x `height` carrier, for a name of
/// `nameBytes` bytes (UTF-8); 0 or less when none fits.
std::int64_t SealedCapacity(std::int32_t width, std::int32_t height, std::size_t nameBytes);

/// Whether a lossless picture bears the 8 x 8 grid of a JPEG it was decoded from: the stealth
/// way's changes in it are easy to find, and the JPEG itself, or a copy scaled down by a
/// non-integer factor, hides better. Hide sets PictureInfo::jpegGrid from it for a stealth
/// hide before Progress::carrier reports. Takes about a tenth of a second for a photo.
bool CarriesJpegGrid(const Picture& picture);

/// Hides the request's file in its carrier and writes the picture to `target`. Throws
/// RuntimeError when a file cannot be read or written.
Hidden Hide(const HideRequest& request, const Target& target = {});

}  // namespace pixelhort::hiding
