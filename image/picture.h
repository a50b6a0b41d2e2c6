// Pictures in the formats people have: which format a file is (told by its first bytes), one
// call to decode any of them into a Bitmap and one to write a Bitmap in a lossless format.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/bmp.h"
#include "image/fileio.h"

namespace pixelhort {

enum class PictureFormat : std::uint8_t { Unknown, Bmp, Png, Jpeg, WebP, Tiff, Gif };

/// Limits for a decode, the same for every format as for BMP files.
using PictureLimits = BmpLimits;

/// Why a picture did not decode. Broken files and well-formed ones we do not take are kept
/// apart; PictureErrorText words both for the user.
enum class PictureError : std::uint8_t {
    None,
    UnknownFormat,  // the first bytes are none of the formats taken
    Truncated,      // the file ends before the picture does
    Malformed,      // the file breaks its format
    TooLarge,       // past the limits, before anything was allocated
    Unsupported,    // well-formed, but a kind of picture we do not take: the detail names the
                    // kind and what would be taken ("a CMYK JPEG; save it as RGB")
};

/// How a PNG file was made around its pixels: its other chunks as stored and where they stood,
/// and how its writer filtered and compressed the rows. A picture of the same size and kind
/// written as PNG again is written the same way, so that the file still looks like its
/// carrier's writer made it.
struct PngContainer {
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// 8-bit RGBA, else 8-bit RGB; never interlaced (other kinds keep no container).
    bool alpha = false;
    struct Chunk {
        std::array<char, 4> type{};
        std::vector<std::uint8_t> data;
        bool afterPixels = false;  // after the IDAT chunks, else between IHDR and them
    };
    /// Every chunk but IHDR, IDAT and IEND that a copy with new pixels may keep, in file order.
    std::vector<Chunk> chunks;
    /// The zlib stream's two header bytes (CMF and FLG): its window and its level's class.
    std::array<std::uint8_t, 2> zlibHeader{};
    /// The data bytes of the largest IDAT chunk: the size the writer cut its stream into.
    std::uint32_t idatBytes = 0;
    /// Each row's filter type (0 to 4), from the top.
    std::vector<std::uint8_t> filters;
};

/// A piece of a TIFF's or WebP's metadata (a tag, a chunk) as the file stores it.
struct MetadataItem {
    /// TIFF: the tag; WebP: the chunk's four letters, the first in the highest byte.
    std::uint32_t key = 0;
    /// A text tag's characters without the terminating 0; else the bytes as stored.
    std::vector<std::uint8_t> bytes;
    bool operator==(const MetadataItem&) const = default;
};

/// The most bytes one metadata item, and all of a picture's, may take; larger ones are not kept.
inline constexpr std::size_t kMetadataItemLimit = 16u << 20;
inline constexpr std::size_t kMetadataLimit = 64u << 20;

/// What a picture holds besides its pixels.
struct PictureInfo {
    PictureFormat format = PictureFormat::Unknown;
    /// The file's compression loses detail (JPEG, lossy WebP): no hidden bit survives it.
    bool lossy = false;
    /// The Bitmap is 32-bit with the alpha value in every pixel's fourth byte.
    bool alpha = false;
    /// The embedded colour profile, if any.
    std::vector<std::uint8_t> iccProfile;
    /// How the file stores its pixels, for `info`: "8-bit RGBA, interlaced", ...
    std::string storage;
    /// A TIFF's text tags, XMP packet and Photoshop resources, or a WebP's EXIF and XMP
    /// chunks, in file order: written again into a picture saved in the same format.
    std::vector<MetadataItem> metadata;
    /// An 8-bit RGB or RGBA PNG's file around its pixels (shared: the chunks may be large).
    std::shared_ptr<const PngContainer> png;
    /// The pixels bear a decoded JPEG's 8 x 8 grid (set by the hiding layer for a lossless
    /// carrier, see CarriesJpegGrid).
    bool jpegGrid = false;
};

/// A decoded picture: pixels in a Bitmap that holds every 8-bit colour exactly (24-bit, or
/// 32-bit with alpha) unless it came from a BMP file, which keeps its own format; resolution
/// in the Bitmap's pels-per-metre fields.
struct Picture {
    Bitmap bitmap;
    PictureInfo info;
};

/// What a picture file says about itself, read from its headers alone: the size of the
/// decoded picture (turned upright, for a JPEG with an EXIF orientation) and what PictureInfo
/// holds.
struct PictureHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    PictureInfo info;
};

/// The most bytes a picture file is read to, from a pipe as from a disk: the largest picture
/// taken (2 GiB of pixel rows) with room for its file's own overhead (headers, metadata,
/// deflate's stored blocks).
inline constexpr std::uint64_t kMaxPictureFileBytes = (std::uint64_t{2} << 30) + (128u << 20);

/// The detail of a refused decode whose picture the file could not really hold.
inline constexpr const char* kPastItsFile = "more pixels than the file can hold";

/// The outcome of a decode: the cause and a developer's detail (a library's own message).
struct DecodeStatus {
    PictureError error = PictureError::None;
    std::string detail;
    bool Ok() const { return error == PictureError::None; }
};

/// Whether a decode was refused as too large for the length of its file alone (a picture, its
/// blocks or its scans' work past what the bytes may make: kPastItsFile and its kin), which a
/// longer file could lift. Other refusals as too large (past the limits, too many markers)
/// stand however much of the file follows.
bool RefusedForItsLength(const DecodeStatus& status);

/// The user's text for a failed decode of a file of `format`, with the detail where it helps.
std::string PictureErrorText(PictureFormat format, const DecodeStatus& status);

/// A picture file that did not decode; what() is PictureErrorText of the cause, and the cause
/// stays at hand for callers that word their own message.
class PictureFileError : public RuntimeError {
  public:
    PictureFileError(PictureFormat format, const DecodeStatus& status)
        : RuntimeError(PictureErrorText(format, status)), format_(format), error_(status.error) {}
    PictureFormat Format() const { return format_; }
    PictureError Error() const { return error_; }

  private:
    PictureFormat format_;
    PictureError error_;
};

/// Sequential bytes for a decoder: from memory or from a file, read a piece at a time.
class ByteInput {
  public:
    virtual ~ByteInput() = default;
    /// The total number of bytes.
    virtual std::uint64_t Size() const = 0;
    /// Copies up to out.size() bytes from the current position and advances; 0 at the end.
    /// Throws RuntimeError ("Stream read error") when the file cannot be read.
    virtual std::size_t Read(std::span<std::uint8_t> out) = 0;
    /// Moves to `offset`; false past the end.
    virtual bool Seek(std::uint64_t offset) = 0;
    virtual std::uint64_t Position() const = 0;
};

/// Bytes held in memory (not copied: they must outlive the input).
class MemoryInput final : public ByteInput {
  public:
    explicit MemoryInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t Read(std::span<std::uint8_t> out) override;
    bool Seek(std::uint64_t offset) override;
    std::uint64_t Position() const override { return position_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

/// Where an encoder's bytes go. Write throws RuntimeError when they cannot be written.
class ByteOutput {
  public:
    virtual ~ByteOutput() = default;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    /// Whether WriteAt works: a file or memory, not a pipe.
    virtual bool Rewritable() const { return false; }
    /// Overwrites bytes already written, from `offset` on (only where Rewritable).
    virtual void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
};

/// Collects the bytes in memory.
class MemoryOutput final : public ByteOutput {
  public:
    void Write(std::span<const std::uint8_t> bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    bool Rewritable() const override { return true; }
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

/// The format whose signature the first bytes carry; 12 bytes suffice to tell them all.
PictureFormat SniffFormat(std::span<const std::uint8_t> head);

/// The format a file name asks for when writing (".bmp", ".png", ".webp", ".tif", ".tiff",
/// any case), or Unknown; JPEG and other lossy formats are never written.
PictureFormat OutputFormatFor(const std::filesystem::path& path);

/// "BMP", "PNG", "JPEG", "WebP", "TIFF", "GIF", or "unknown". Inline, so that the page's
/// build, which has no format modules, can name formats too.
inline const char* FormatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Bmp:
            return "BMP";
        case PictureFormat::Png:
            return "PNG";
        case PictureFormat::Jpeg:
            return "JPEG";
        case PictureFormat::WebP:
            return "WebP";
        case PictureFormat::Tiff:
            return "TIFF";
        case PictureFormat::Gif:
            return "GIF";
        case PictureFormat::Unknown:
            break;
    }
    return "unknown";
}

/// The largest width and height of a WebP picture, the format's own limit.
inline constexpr std::int32_t kMaxWebPSide = 16383;

/// Whether pictures of this format can be written, and hence hold hidden data.
bool IsWritable(PictureFormat format);

/// Decodes a picture of any format, told by its first bytes. `out` is untouched on failure.
DecodeStatus DecodePicture(ByteInput& input, Picture& out, const PictureLimits& limits = {});

/// Reads a picture's headers as DecodePicture does before it allocates, with the same checks
/// and hence the same errors for a file whose headers are refused; decodes no pixel. A BMP
/// input is read whole (files on disk have DescribeBmpFile, which reads headers only).
DecodeStatus DescribePicture(ByteInput& input, PictureHeader& out,
                             const PictureLimits& limits = {});

/// Reads the headers of a picture held in memory.
DecodeStatus DescribePicture(std::span<const std::uint8_t> file, PictureHeader& out,
                             const PictureLimits& limits = {});

/// Decodes a picture held in memory.
DecodeStatus DecodePicture(std::span<const std::uint8_t> file, Picture& out,
                           const PictureLimits& limits = {});

/// Encodes a picture in a writable format (not BMP, which has its own streaming writer).
/// Alpha, resolution and colour profile go along where the format holds them.
void EncodePicture(const Picture& picture, PictureFormat format, ByteOutput& output);

/// The format of a picture file, told by its first bytes; an empty file counts as BMP (it
/// loads as an empty picture). Throws RuntimeError ("Cannot open file %s", "Stream read error").
PictureFormat SniffPictureFile(const std::filesystem::path& path);

/// Loads a picture file of any format into `picture`, which keeps its content on failure.
/// Throws RuntimeError: "Cannot open file %s", "Stream read error", for BMP files its own
/// texts (BmpFileError), for the others a PictureFileError.
void LoadPictureFile(const std::filesystem::path& path, Picture& picture);

/// Reads the headers of a picture file of any format as DescribePicture does (a BMP file's as
/// DescribeBmpFile does); no pixel is read. Throws RuntimeError ("Cannot open file %s",
/// "Stream read error") when the file cannot be read.
DecodeStatus DescribePictureFile(const std::filesystem::path& path, PictureHeader& out);

/// Saves a picture in `format` through an AtomicFile (complete or not at all; `mode` as
/// there), as SaveBitmapFile does. Throws RuntimeError.
void SavePictureFile(const Picture& picture, const std::filesystem::path& path,
                     PictureFormat format, bool overwrite = true,
                     std::optional<std::uint32_t> mode = std::nullopt);

// ---- Shared by the format modules ----------------------------------------------------------

/// Checks a decoded size against the limits before anything is allocated: None or TooLarge.
PictureError CheckPictureSize(std::int64_t width, std::int64_t height, bool alpha,
                              const PictureLimits& limits);

/// A width x height picture, 24-bit or (with alpha) 32-bit with alpha in the fourth byte,
/// bottom-up as BMP files usually are. The size must have passed CheckPictureSize.
Bitmap MakePictureBitmap(std::int32_t width, std::int32_t height, bool alpha);

/// Whether a picture in `bitmap` has any alpha byte other than 0 in a plain 32-bit format:
/// how a 32-bit BMP's fourth byte is told to be alpha.
bool HasAlphaBytes(const Bitmap& bitmap);

/// Writes display row y of the picture as 8-bit R, G, B (and A with `alpha`) bytes into out.
void ReadRgbRow(const Bitmap& bitmap, std::int32_t y, bool alpha, std::uint8_t* out);

}  // namespace pixelhort
