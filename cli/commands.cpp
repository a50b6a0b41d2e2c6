#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/password.h"
#include "cli/progress.h"
#include "cli/streams.h"
#include "engine/key.h"
#include "engine/messages.h"
#include "engine/payload.h"
#include "engine/road.h"
#include "engine/text.h"
#include "engine/walk.h"
#include "image/bitmap.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "image/jpeg_coefficients.h"
#include "image/picture.h"
#include "seal/mask.h"
#include "seal/restore_step.h"
#include "seal/seal.h"
#include "stealth/jpeg.h"
#include "stealth/stealth.h"

namespace pixelhort::cli {
namespace fs = std::filesystem;
namespace {

using messages::FileTask;
using messages::Language;
using messages::NotAFile;

// The pixel bytes a streamed hide or restore holds at a time: a band that stays in the
// processor's cache between reading, walking and writing it measured faster than 1 MB or more.
constexpr std::size_t kBandBytes = std::size_t{256} << 10;

// Runs one step on the file at `path`; a failure of the platform becomes a message that names
// the file, gives the system's reason and says what to do.
template <typename Step>
auto OnFile(const std::string& path, FileTask task, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const RuntimeError& e) {
        throw Failure(messages::FileFailure(Language::English, task, path, e));
    }
}

// A picture path as messages name it.
std::string Shown(const std::string& path) {
    return IsStandardStream(path) ? "standard input" : path;
}

// Refuses a path to read from that names no regular file, saying whether it is missing, a
// folder, or a device or pipe. "-" is standard input when `stdinToo`.
void RequireFile(const std::string& path, bool stdinToo = true) {
    if (stdinToo && IsStandardStream(path)) return;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_regular_file(status)) return;
    const NotAFile why = !fs::exists(status)        ? NotAFile::Missing
                         : fs::is_directory(status) ? NotAFile::Folder
                                                    : NotAFile::Device;
    throw Failure(messages::NotAFileText(why, path));
}

// Refuses an output path that is taken, before any work is done. The final write refuses it
// too (the file may appear meanwhile); this check only makes the refusal early and clear.
// A pipe or a character device (/dev/stdout, a FIFO) is written into and needs no --force;
// a regular file, or the one a symbolic link points to, is replaced; nothing else is.
void CheckOutput(const std::string& path, bool force, const char* alternative = "") {
    if (IsStandardStream(path)) return;
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (!fs::exists(own)) return;
    const fs::file_status target = fs::status(path, ec);
    if (fs::is_fifo(target) || fs::is_character_file(target)) return;
    if (fs::is_directory(target)) throw Failure(path + ": is a folder");
    if (fs::exists(target) && !fs::is_regular_file(target)) {
        throw Failure(path + ": not a regular file; it is never replaced");
    }
    if (!force) {
        throw Failure(path + ": the file exists; use --force to replace it" + alternative);
    }
}

// The password twice over: as the stored format takes it (Windows-1252 bytes of its text) and
// as the seal takes it (UTF-8). Both are wiped when it goes.
struct Password {
    std::vector<std::uint8_t> ansi;
    std::vector<std::uint8_t> utf8;

    Password() = default;
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password() {
        seal::Wipe(ansi);
        seal::Wipe(utf8);
    }
};

// `anyCharacter`: the password goes only where its UTF-8 bytes count (the stealth way, a sealed
// file's mask and seal).
void ReadPasswordInto(Password& password, const std::optional<std::string>& passwordFile,
                      bool hiding, bool anyCharacter = false) {
    // Hiding asks twice on the terminal: a typing error would make the picture unrestorable.
    std::string text = ReadPassword(passwordFile, hiding);
    if (text.empty()) throw Failure(messages::en::kNoPassword);
    // Hiding only: every character the code page lacks becomes the same "?", so such passwords
    // would open each other's pictures. Restoring takes them, for pictures made elsewhere.
    if (const std::optional<char32_t> c = FirstOutsideWindows1252(text);
        hiding && !anyCharacter && c) {
        seal::Wipe(text);
        throw Failure(messages::PasswordCharacter(Language::English, *c));
    }
    std::string ansi = ToWindows1252(text);
    password.ansi.assign(ansi.begin(), ansi.end());
    password.utf8.assign(text.begin(), text.end());
    seal::Wipe(ansi);
    seal::Wipe(text);
}

// The name hide stores, UTF-8: the file-name part of --name or else of FILE. Without a seal
// the stored format keeps it in Windows-1252, where any other character would come back as
// "?", so such a name is refused; a seal (also the stealth way's) keeps any name, in UTF-8.
std::string StoredName(const HideOptions& o) {
    std::string name(FileNamePart(o.name ? *o.name : o.file));
    if (!o.seal && !o.stealth) {
        if (const std::optional<char32_t> c = FirstOutsideWindows1252(name)) {
            throw Failure(messages::NameCharacter(Language::English, *c));
        }
    } else if (!IsValidUtf8(name)) {
        throw Failure("the file name is not valid UTF-8; give the name to store with --name NAME");
    }
    return name;
}

// A picture held in memory (standard input's), of any format taken.
Picture DecodePictureBytes(const std::string& path, std::span<const std::uint8_t> file) {
    Picture picture;
    const PictureFormat format = SniffFormat(file);
    if (format == PictureFormat::Bmp || file.empty()) {
        const BmpError e = DecodeBmp(file, picture.bitmap);
        if (e != BmpError::None) {
            throw Failure(messages::FileFailure(Language::English, FileTask::Read, Shown(path),
                                                BmpFileError(e)));
        }
        picture.info.format = PictureFormat::Bmp;
        picture.info.alpha = HasAlphaBytes(picture.bitmap);
        return picture;
    }
    const DecodeStatus status = DecodePicture(file, picture);
    if (!status.Ok()) {
        throw Failure(Shown(path) + ": " + RunTimeText(PictureErrorText(format, status)));
    }
    return picture;
}

// The bytes of the picture on standard input.
std::vector<std::uint8_t> StandardInputBytes() {
    return ReadStandardPicture();
}

// A picture file of any format taken, or with "-" the picture on standard input.
Picture LoadPicture(const std::string& path) {
    if (IsStandardStream(path)) return DecodePictureBytes(path, StandardInputBytes());
    // A file of no format taken is named as such, not as a file that cannot be read.
    if (OnFile(path, FileTask::Read, [&] { return SniffPictureFile(path); }) ==
        PictureFormat::Unknown) {
        throw Failure(Shown(path) + ": " +
                      PictureErrorText(PictureFormat::Unknown, {PictureError::UnknownFormat, ""}));
    }
    Picture picture;
    OnFile(path, FileTask::Read, [&] { LoadPictureFile(path, picture); });
    return picture;
}

// The headers of a picture of any format but BMP read from standard input.
PictureHeader DescribeStandardInput(std::span<const std::uint8_t> file) {
    PictureHeader header;
    const DecodeStatus status = DescribePicture(file, header);
    if (!status.Ok()) {
        throw Failure("standard input: " +
                      RunTimeText(PictureErrorText(SniffFormat(file), status)));
    }
    return header;
}

// The headers of a picture file of any format, or with "-" of the picture on standard input;
// no pixel is read.
// Whether the start of a picture file holds all its headers: they describe it (a picture
// refused on its start, perhaps for the size of the file, is read on).
// `rowsToo`: a BMP file's start must hold all its rows as well (info shows the rows missing).
bool HeadersDescribe(std::span<const std::uint8_t> head, bool rowsToo) {
    if (SniffFormat(head) == PictureFormat::Bmp) {
        BmpDescription d;
        return DescribeBmp(head, d) == BmpError::None && (!rowsToo || d.missingRows == 0);
    }
    PictureHeader header;
    return DescribePicture(head, header).Ok();
}

PictureHeader DescribeCarrier(const std::string& path) {
    if (IsStandardStream(path)) {
        // Only the headers count: the rest of a pipe stays unread.
        bool whole = true;
        const std::vector<std::uint8_t> bytes = ReadStandardPictureHead(
            [](std::span<const std::uint8_t> head) { return HeadersDescribe(head, false); }, whole);
        if (bytes.empty() || SniffFormat(bytes) == PictureFormat::Bmp) {
            BmpDescription d;
            if (const BmpError e = DescribeBmp(bytes, d); e != BmpError::None) {
                throw Failure(messages::FileFailure(Language::English, FileTask::Read, Shown(path),
                                                    BmpFileError(e)));
            }
            PictureHeader header;
            header.width = d.width;
            header.height = d.height;
            header.info.format = PictureFormat::Bmp;
            return header;
        }
        return DescribeStandardInput(bytes);
    }
    // A file that cannot be read is told apart from a picture that does not describe.
    PictureHeader header;
    const DecodeStatus status =
        OnFile(path, FileTask::Read, [&] { return DescribePictureFile(path, header); });
    if (!status.Ok()) {
        const PictureFormat format =
            OnFile(path, FileTask::Read, [&] { return SniffPictureFile(path); });
        throw Failure(path + ": " + RunTimeText(PictureErrorText(format, status)));
    }
    return header;
}

// The extensions hide writes, for messages.
constexpr const char* kWritable = ".bmp, .png, .webp (lossless), .tif or .tiff";

// The format hide writes to `output`, told by its extension (standard output takes BMP); any
// other name is refused before any work, with the reason.
PictureFormat OutputFormat(const std::string& output) {
    if (IsStandardStream(output)) return PictureFormat::Bmp;
    const PictureFormat format = OutputFormatFor(output);
    if (format != PictureFormat::Unknown) return format;
    std::string ext = fs::path(output).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    std::string why;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") {
        why =
            "JPEG is lossy: its compression changes the lowest bits of the colours, which "
            "hold the hidden file (hide --stealth writes a JPEG photo into its own "
            "coefficients)";
    } else if (ext == ".gif") {
        why = "GIF holds at most 256 colours: the changed lowest bits do not survive it";
    } else if (ext.empty()) {
        why = "the name has no extension to tell the picture format";
    } else {
        why =
            "pictures are not written as " + ext + " (lossy formats would destroy the hidden bits)";
    }
    throw Failure(output + ": " + why + "; name the output " + kWritable);
}

// Whether pictures of this kind lose the lowest bits, so that they cannot hold hidden data.
bool LosesBits(PictureFormat format, bool lossy) {
    return lossy || format == PictureFormat::Jpeg || format == PictureFormat::Gif;
}

// Restoring from a picture whose format cannot keep the lowest bits is refused with the reason.
void RefuseLossy(const std::string& path, PictureFormat format, bool lossy) {
    if (!LosesBits(format, lossy)) return;
    // GIF's compression loses nothing; its 256 colours are what cannot keep the lowest bits.
    const std::string why =
        format == PictureFormat::Gif
            ? "a GIF picture cannot hold hidden data: GIF keeps only 256 colours (its "
              "compression loses nothing), too few for the changed lowest bits"
            : (format == PictureFormat::WebP ? std::string("a lossy WebP")
                                             : std::string("a ") + FormatName(format)) +
                  " picture cannot hold hidden data: its compression changes the lowest bits";
    throw Failure(Shown(path) + ": " + why +
                  ". Restore from the picture hide wrote (BMP, PNG, lossless WebP or TIFF)");
}

// The code point of the control character that starts UTF-8 text (C0, DEL, or C1, which the
// code page's five undefined bytes become), and its length in bytes; length 0 for none.
struct Control {
    unsigned codePoint = 0;
    std::size_t length = 0;
};
Control ControlAt(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x20 || lead == 0x7F) return {lead, 1};
    if (lead == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) < 0xA0) {
        return {static_cast<unsigned char>(text[1]), 2};
    }
    return {};
}

bool HoldsControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ControlAt(text.substr(i)).length > 0) return true;
    }
    return false;
}

// Why a restored file's name (UTF-8) cannot be used as a path in the current folder, or
// nullptr.
const char* UnusableName(std::string_view name) {
    if (name.empty()) return "the stored file name is empty";
    if (name == "." || name == "..") return "the stored file name is a folder's name";
    if (name.find_first_of("/\\:") != std::string_view::npos) {
        return "the stored file name holds a path delimiter";
    }
    if (HoldsControl(name)) return "the stored file name holds a control character";
    return nullptr;
}

// A restored name (UTF-8) for a message, its control characters as escapes, so that a picture
// cannot send sequences to the terminal.
std::string Printable(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const Control c = ControlAt(name.substr(i));
        if (c.length == 0) {
            out += name[i++];
            continue;
        }
        out.append("\\x").append(1, kHex[c.codePoint >> 4]).append(1, kHex[c.codePoint & 0xF]);
        i += c.length;
    }
    return out;
}

// A pipe, a FIFO or a character device (/dev/stdin): read as a stream, to its end.
bool IsStream(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return fs::is_fifo(status) || fs::is_character_file(status);
}

// A picture whose file ends before its pixel data does is read with the missing rows black;
// hiding writes them, so the user is told how much of the carrier was there.
void WarnIfPixelsMissing(const std::string& path, const BmpHeaders& headers) {
    if (headers.pixelBytesPresent >= headers.pixelBytes || headers.pixelBytes == 0) return;
    const std::uint64_t percent = headers.pixelBytesPresent * 100 / headers.pixelBytes;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "pixelhort-cli: warning: %s holds only %llu%% of its pixel data; the missing "
                 "rows are written black\n",
                 path.c_str(), static_cast<unsigned long long>(percent));
}

void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

std::string ThousandsSeparator() {
    const std::lconv* conventions = std::localeconv();
    return conventions != nullptr && conventions->thousands_sep != nullptr
               ? conventions->thousands_sep
               : "";
}

std::string CompressionName(std::uint32_t compression) {
    switch (compression) {
        case 0:
            return "none";
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 3:
            return "bit fields";
        default:
            return "type " + std::to_string(compression);
    }
}

// Whether a path names a file (not standard input) that starts as a BMP file does.
bool IsBmpFile(const std::string& path) {
    if (IsStandardStream(path)) return false;
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'B' && magic[1] == 'M';
}

// A picture described from its headers, from a file or with "-" from standard input; `size`
// receives the file's length.
BmpDescription Describe(const std::string& path, std::int64_t* size = nullptr) {
    BmpDescription d;
    BmpError e = BmpError::None;
    if (IsStandardStream(path)) {
        const std::vector<std::uint8_t> bytes = ReadStandardPicture();
        if (size != nullptr) *size = static_cast<std::int64_t>(bytes.size());
        e = DescribeBmp(bytes, d);
    } else {
        if (size != nullptr) *size = OnFile(path, FileTask::Read, [&] { return FileSize(path); });
        e = OnFile(path, FileTask::Read, [&] { return DescribeBmpFile(path, d); });
    }
    if (e != BmpError::None) {
        throw Failure(
            messages::FileFailure(Language::English, FileTask::Read, Shown(path), BmpFileError(e)));
    }
    return d;
}

}  // namespace

namespace {

// "MIB[,PASSES]" as numbers, with `passes` when PASSES is left out; nullopt when malformed.
std::optional<seal::Cost> ParseMibAndPasses(std::string_view text, std::uint32_t passes) {
    const auto number = [](std::string_view digits) -> std::optional<std::uint32_t> {
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(std::stoul(std::string(digits)));
    };
    const std::size_t comma = text.find(',');
    const std::optional<std::uint32_t> mib = number(text.substr(0, comma));
    const std::optional<std::uint32_t> given =
        comma == std::string_view::npos ? passes : number(text.substr(comma + 1));
    if (!mib || !given || *mib > seal::kLargestCost.memoryKiB / 1024) return std::nullopt;
    return seal::Cost{*given, *mib * 1024};
}

}  // namespace

std::optional<seal::Cost> ParseSealCost(std::string_view text) {
    const std::optional<seal::Cost> cost = ParseMibAndPasses(text, seal::kDefaultCost.passes);
    if (!cost || !seal::CostAccepted(*cost, true)) return std::nullopt;
    return cost;
}

std::optional<seal::Cost> ParseSealMaxCost(std::string_view text) {
    const std::optional<seal::Cost> cost = ParseMibAndPasses(text, seal::kRestoreCeiling.passes);
    if (!cost || cost->memoryKiB == 0 || cost->passes == 0 ||
        cost->passes > seal::kLargestCost.passes) {
        return std::nullopt;
    }
    return cost;
}

std::string RunTimeText(std::string text) {
    if (text.empty() || static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

namespace {

// What the message of a stopped road names.
struct Stopping {
    std::string picture;        // the carrier or the picture to restore from
    bool emptyPicture = false;  // 0 x 0: a 0-byte file
    std::int64_t size = 0;      // hide: the file's size
    std::int64_t capacity = 0;  // hide: what the carrier holds for a file of its name
};

// Turns a road's outcome into the command's failure; the window reports the same cases.
// `sealRefusal` says why a seal was refused, where the opener knows more than the outcome.
void Stop(RoadOutcome outcome, const Stopping& about, const std::string& sealRefusal = {}) {
    switch (outcome) {
        case RoadOutcome::Done:
            return;
        case RoadOutcome::NoRoom:
            throw Failure(messages::NoRoom(about.size, about.capacity));
        case RoadOutcome::NoPayload:
            throw Failure(messages::en::kNoPayload);
        case RoadOutcome::SealRefused:
            throw Failure(sealRefusal.empty() ? std::string(messages::en::kSealRefused)
                                              : sealRefusal);
        case RoadOutcome::SealTooNew:
            throw Failure(messages::en::kSealTooNew);
        case RoadOutcome::DivisionByZero:
            break;
    }
    throw Failure(messages::KeyColumnZero(Language::English, about.picture, about.emptyPicture));
}

// The hide road up to the walk for a W x H carrier. `ready` runs once the room is known to
// suffice (a carrier that must be converted is converted there); `keyColor` reads the key
// pixel's colour; `rows` gives the carrier's rows for a sealed file's mask.
HidePlan PrepareHide(const HideOptions& o, const Password& password, std::int32_t width,
                     std::int32_t height, const std::function<void()>& ready,
                     const std::function<Color(KeyPixel)>& keyColor, const PictureRows& rows) {
    // A pipe's size is not known before it is read, and it can be read only once.
    const bool fromInput = IsStandardStream(o.file);
    const std::int64_t size =
        fromInput || IsStream(o.file)
            ? 0
            : OnFile(o.file, FileTask::Read, [&] { return FileSize(o.file); });
    const std::string name = StoredName(o);
    const std::string path = ToWindows1252(name);
    // Read to the end, whatever size the file system reports (0 for a pipe or a /proc file),
    // but no more than one byte past what can fit: the capacity, or before compression the
    // largest file a seal takes.
    const auto readFile = [&o, fromInput](std::int64_t fits) {
        const auto limit = static_cast<std::size_t>(
            std::clamp<std::int64_t>(fits, 0, std::numeric_limits<std::int32_t>::max()));
        return OnFile(Shown(o.file), FileTask::Read,
                      [&] { return ReadFileBytes(fromInput ? "/dev/stdin" : o.file, limit); });
    };
    const bool empty = width == 0 || height == 0;
    if (!o.seal) {
        const std::int64_t capacity = HideCapacity(width, height, path);
        std::int64_t sizeRead = size;  // the file may have grown since it was measured
        HideResult planned = PlanHide({password.ansi, width, height, path, size, capacity},
                                      {.roomChecked = ready,
                                       .keyFound = {},
                                       .readFile =
                                           [&] {
                                               std::vector<std::uint8_t> bytes = readFile(capacity);
                                               sizeRead = static_cast<std::int64_t>(bytes.size());
                                               return bytes;
                                           },
                                       .keyColor = keyColor});
        Stop(planned.outcome, {Shown(o.carrier), empty, std::max(size, sizeRead), capacity});
        return std::move(planned.plan);
    }

    // Sealed: the file is compressed first, which needs no password, so that the seal's exact
    // size is checked against the room before the expensive key derivation.
    const std::string stored(seal::kStoredName);
    const std::int64_t capacity = HideCapacity(width, height, stored);
    const auto largest = static_cast<std::int64_t>(seal::kLargestFile);
    if (size > largest || seal::LargestFile(capacity, name.size()) < 0) {
        throw Failure(
            messages::NoRoom(size, std::min(largest, seal::LargestFile(capacity, name.size()))));
    }
    std::optional<seal::Prepared> prepared;
    {
        const std::vector<std::uint8_t> bytes =
            readFile(static_cast<std::int64_t>(seal::kLargestFile));
        const auto sizeRead = static_cast<std::int64_t>(bytes.size());
        if (sizeRead > largest) throw Failure(messages::NoRoom(sizeRead, largest));
        prepared = seal::Prepare(name, bytes);
    }
    const auto sealedSize = static_cast<std::int64_t>(seal::SealedSize(prepared->plain.size()));
    // Room first: a seal that does not fit is refused before any key is derived.
    if (!FileFits(sealedSize, capacity)) {
        Stop(RoadOutcome::NoRoom, {Shown(o.carrier), empty, sealedSize, capacity});
    }
    // The mask takes the password only through Argon2id, salted by the carrier's colours.
    std::optional<std::string> mask = seal::MaskPasswordFor(password.utf8, width, height, rows);
    if (!mask) Stop(RoadOutcome::DivisionByZero, {Shown(o.carrier), empty, 0, 0});
    const std::vector<std::uint8_t> maskBytes(mask->begin(), mask->end());
    seal::Wipe(*mask);
    HideResult planned =
        PlanHide({maskBytes, width, height, stored, sealedSize, capacity},
                 {.roomChecked = ready,
                  .keyFound = {},
                  .readFile =
                      [&] {
                          std::vector<std::uint8_t> sealed =
                              seal::Seal(*prepared, password.utf8, o.sealCost);
                          prepared.reset();  // the seal holds the file now: keep one copy, not two
                          return sealed;
                      },
                  .keyColor = keyColor});
    // The sealed file is what must fit.
    Stop(planned.outcome, {Shown(o.carrier), empty, sealedSize, capacity});
    return std::move(planned.plan);
}

// The permission bits the hidden picture takes: those of its carrier file (a picture on
// standard input has none to give).
std::optional<std::uint32_t> CarrierMode(const std::string& carrier) {
    return IsStandardStream(carrier) ? std::nullopt : PermissionBits(carrier);
}

// The key pixel's colour read from the file alone, as KeyPixelColor gives it for the picture.
Color KeyColorOf(BmpRowReader& reader, KeyPixel key) {
    if (key.KeyY < 0 || key.KeyY >= reader.Height()) return KeyPixelColor(Bitmap{}, key);
    Bitmap row = reader.MakeBand(1);
    reader.ReadRows(key.KeyY, row);
    return KeyPixelColor(row, {key.KeyX, 0});
}

// The rows of display order from the file a band of about kBandBytes at a time: `band` is the
// buffer, reused between calls.
class FileBands {
  public:
    explicit FileBands(BmpRowReader& reader)
        : reader_(reader),
          rows_(static_cast<std::int32_t>(std::clamp<std::size_t>(
              kBandBytes / std::max<std::size_t>(reader.MakeBand(1).Stride(), 1), 1,
              static_cast<std::size_t>(std::max(reader.Height(), 1))))) {}

    /// Display rows firstRow on, as many as a band holds and the picture has.
    const Bitmap& From(std::int32_t firstRow) {
        const std::int32_t rows = std::min(rows_, reader_.Height() - firstRow);
        if (rows != band_.Height()) band_ = reader_.MakeBand(rows);
        reader_.ReadRows(firstRow, band_);
        return band_;
    }

    /// Every row, top row first.
    PictureRows All() {
        return [this](const std::function<void(const Bitmap&)>& take) {
            for (std::int32_t first = 0; first < reader_.Height();) {
                const Bitmap& band = From(first);
                take(band);
                first += band.Height();
            }
        };
    }

  private:
    BmpRowReader& reader_;
    std::int32_t rows_;
    Bitmap band_;
};

// A carrier whose rows the walk can change as the file stores them goes from file to file a
// band at a time: the same bytes as loading, hiding and saving, without holding the picture.
void HideStreaming(const HideOptions& o, const Password& password, BmpRowReader& reader) {
    FileBands bands(reader);
    const HidePlan in = OnFile(o.carrier, FileTask::Read, [&] {
        return PrepareHide(
            o, password, reader.Width(), reader.Height(), {},
            [&](KeyPixel key) { return KeyColorOf(reader, key); }, bands.All());
    });
    ProgressBar bar("hiding", reader.Height());
    std::int32_t done = 0;
    OnFile(o.output, FileTask::Write, [&] {
        reader.Rewrite(
            o.output, o.force,
            [&](Bitmap& band, std::int32_t firstRow) {
                EmbedPayloadRows(band, firstRow, in.key, in.seed, in.payload);
                done += band.Height();
                bar.Row(done);
            },
            kBandBytes, CarrierMode(o.carrier));
    });
    bar.Done();
}

// A picture whose rows can be read as stored is restored a band at a time, and only as far as
// the hidden file reaches (a sealed file's mask reads every row once for its salt): memory
// stays at the hidden file and one band, whatever its size.
RestoreResult RestoreStreaming(const Password& password, const std::string& path,
                               BmpRowReader& reader, seal::SealOpener& opener) {
    FileBands bands(reader);
    ProgressBar bar("restoring", reader.Height());
    RestoreResult restored = OnFile(path, FileTask::Read, [&] {
        return RestoreFromBands(
            password.ansi, reader.Width(), reader.Height(),
            [&](KeyPixel key) { return KeyColorOf(reader, key); },
            [&](std::int32_t firstRow) -> const Bitmap& { return bands.From(firstRow); },
            [&](std::int32_t y) { bar.Row(y); }, opener.ForRoad());
    });
    if (restored.outcome == RoadOutcome::Done) bar.Done();
    return restored;
}

// WebP holds at most 16383 x 16383 pixels: a larger picture is refused before any work.
void RefuseLargeWebP(const std::string& output, PictureFormat format, const Bitmap& carrier) {
    if (format == PictureFormat::WebP && (carrier.Width() > 16383 || carrier.Height() > 16383)) {
        throw Failure(output +
                      ": WebP pictures hold at most 16383 x 16383 pixels; name the output "
                      ".png, .tif or .bmp");
    }
}

std::string RateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

// The file that hide --stealth hides: read whole, and refused past what a seal takes.
std::vector<std::uint8_t> StealthFileData(const HideOptions& o) {
    const auto largest = static_cast<std::int64_t>(seal::kLargestFile);
    std::vector<std::uint8_t> data = OnFile(Shown(o.file), FileTask::Read, [&] {
        return ReadFileBytes(IsStandardStream(o.file) ? "/dev/stdin" : o.file,
                             static_cast<std::size_t>(largest) + 1);
    });
    if (static_cast<std::int64_t>(data.size()) > largest) {
        throw Failure(messages::NoRoom(static_cast<std::int64_t>(data.size()), largest));
    }
    return data;
}

// Runs `hide` with the stealth options of `o` under a progress bar.
template <typename HideWith>
stealth::HideResult HideWithProgress(const HideOptions& o, HideWith&& hide) {
    ProgressBar bar("hiding", 100);
    stealth::Options options;
    options.rate = o.stealthRate;
    options.progress = [&](stealth::Stage stage) { bar.Row(stealth::StagePercent(stage)); };
    stealth::HideResult result = hide(options);
    if (result.outcome == RoadOutcome::Done) bar.Done();
    return result;
}

// The stealth way: the whole picture in memory, the file sealed inside under its UTF-8 name.
void HideStealth(const HideOptions& o, const Password& password, PictureFormat outputFormat) {
    Picture picture = LoadPicture(o.carrier);
    Bitmap& carrier = picture.bitmap;
    RefuseLargeWebP(o.output, outputFormat, carrier);
    if (picture.info.format == PictureFormat::Jpeg ||
        (picture.info.format == PictureFormat::WebP && picture.info.lossy)) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "pixelhort-cli: warning: %s is a decompressed lossy picture: hidden the "
                     "stealth way, it is easier to detect, as its pixels betray that they never "
                     "left the compression's grid; a PNG, or a photo scaled down to a quarter of "
                     "its size or less, hides better\n",
                     Shown(o.carrier).c_str());
    }
    if (!carrier.MakeExactRgb()) throw RuntimeError("Out of memory");
    const std::vector<std::uint8_t> data = StealthFileData(o);
    const std::string name = StoredName(o);
    const stealth::Room room = stealth::RoomOf(carrier, picture.info.alpha, o.stealthRate);
    const stealth::HideResult result = HideWithProgress(o, [&](const stealth::Options& options) {
        return stealth::Hide(carrier, picture.info.alpha, name, data, password.utf8, options);
    });
    if (result.outcome == RoadOutcome::NoRoom) {
        throw Failure("the file does not fit the stealth way: sealed it takes " +
                      std::to_string(result.sealedBytes) + " bytes, and " + Shown(o.carrier) +
                      " holds " + std::to_string(room.bodyBytes) + " bytes at " +
                      RateText(o.stealthRate) + " bits per colour sample (" +
                      std::to_string(room.samples) +
                      " colour samples); take a larger picture, or raise the ceiling with "
                      "--stealth-rate (a higher rate is easier to detect)");
    }
    if (IsStandardStream(o.output)) {
        WriteStandardOutput(EncodeBmp(carrier));
        return;
    }
    OnFile(o.output, FileTask::Write, [&] {
        SavePictureFile(picture, o.output, outputFormat, o.force, CarrierMode(o.carrier));
    });
}

// What the stealth way's restore reads from a picture in memory; nothing for pictures that
// cannot hold it.
std::optional<stealth::CoverReading> ReadStealthCover(const Picture& loaded) {
    const Bitmap& picture = loaded.bitmap;
    if (picture.Empty() || !picture.WholeByteChannels()) return std::nullopt;
    return stealth::ReadCover(picture, loaded.info.alpha, stealth::Options().threads);
}

// Runs a stealth `restore` under a progress bar, which reaches 100% also when the picture
// holds nothing: the try is complete.
template <typename RestoreWith>
stealth::RestoreResult RestoreWithProgress(RestoreWith&& restore) {
    ProgressBar bar("restoring", 100);
    stealth::Options options;
    options.progress = [&](stealth::Stage stage) { bar.Row(stealth::StagePercent(stage)); };
    stealth::RestoreResult result = restore(options);
    bar.Done();
    return result;
}

// The stealth way's restore from what was read of the picture.
stealth::RestoreResult RestoreStealth(const stealth::CoverReading& cover,
                                      const Password& password) {
    return RestoreWithProgress([&](const stealth::Options& options) {
        return stealth::Restore(cover, password.utf8, options);
    });
}

// The most bytes a restored file may take where it is written: the free space of the target's
// file system; no limit for a stream or standard output, or where the space is not known.
std::uint64_t RoomFor(const std::optional<std::string>& output) {
    if (output && (IsStandardStream(*output) || IsStream(*output))) return seal::kLargestFile;
    fs::path folder = output ? fs::path(*output).parent_path() : fs::path(".");
    if (folder.empty()) folder = ".";
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec) return seal::kLargestFile;
    return std::min<std::uint64_t>(space.available, seal::kLargestFile);
}

// Whether hide writes `output` as a JPEG: a name ending in .jpg or .jpeg (any case).
bool NamesJpeg(const std::string& output) {
    if (IsStandardStream(output)) return false;
    std::string ext = fs::path(output).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return ext == ".jpg" || ext == ".jpeg";
}

// The bytes of a picture file, or with "-" of standard input.
std::vector<std::uint8_t> PictureBytes(const std::string& path) {
    if (IsStandardStream(path)) return StandardInputBytes();
    return OnFile(path, FileTask::Read, [&] { return ReadFileBytes(path); });
}

// A JPEG file's coefficients; a file that does not read is refused with the reason.
JpegCoefficients ReadJpeg(const std::string& path, std::span<const std::uint8_t> bytes) {
    JpegCoefficients jpeg;
    const DecodeStatus status = ReadJpegCoefficients(bytes, jpeg);
    if (!status.Ok()) {
        throw Failure(Shown(path) + ": " +
                      RunTimeText(PictureErrorText(PictureFormat::Jpeg, status)));
    }
    return jpeg;
}

// hide --stealth with a JPEG output: the file goes into the carrier's coefficients, and the
// output is the carrier's JPEG with those coefficients changed.
void HideInJpegFile(const HideOptions& o) {
    CheckOutput(o.output, o.force);
    Password password;
    ReadPasswordInto(password, o.passwordFile, true, true);
    if (!IsStream(o.file)) RequireFile(o.file, false);
    RequireFile(o.carrier);
    const std::vector<std::uint8_t> bytes = PictureBytes(o.carrier);
    if (SniffFormat(bytes) != PictureFormat::Jpeg) {
        throw Failure(Shown(o.carrier) +
                      ": not a JPEG picture; stealth writes a JPEG only by changing a JPEG "
                      "photo's own coefficients. Name the output " +
                      kWritable + " for a carrier of another format");
    }
    JpegCoefficients jpeg = ReadJpeg(o.carrier, bytes);
    const std::string name = StoredName(o);
    const std::vector<std::uint8_t> data = StealthFileData(o);
    // A JPEG's own ceiling, unless --stealth-rate names one.
    const double rate = o.stealthRateGiven ? o.stealthRate : stealth::kDefaultJpegRate;
    const stealth::JpegRoom room = stealth::RoomOfJpeg(jpeg, rate);
    const std::int64_t largest = stealth::LargestJpegFile(jpeg, rate, name.size());
    const stealth::HideResult hidden = HideWithProgress(o, [&](stealth::Options options) {
        options.rate = rate;
        return stealth::HideInJpeg(jpeg, name, data, password.utf8, options);
    });
    if (hidden.outcome == RoadOutcome::NoRoom) {
        const std::string sep = ThousandsSeparator();
        throw Failure(
            Shown(o.carrier) + ": too small for " + o.file + " with stealth: sealed it takes " +
            FormatCount(static_cast<double>(hidden.sealedBytes), sep) + " bytes, the photo holds " +
            FormatCount(static_cast<double>(hidden.roomBytes), sep) + " at " + RateText(rate) +
            " bits per non-zero AC coefficient (" +
            FormatCount(static_cast<double>(room.coefficients), sep) +
            " of them); the largest file it takes is " +
            FormatCount(static_cast<double>(std::max<std::int64_t>(largest, 0)), sep) +
            " bytes, should it not compress (--stealth-rate raises the ceiling, and makes the "
            "photo easier to detect)");
    }
    MemoryOutput written;
    OnFile(o.output, FileTask::Write, [&] { WriteJpegCoefficients(jpeg, written); });
    if (IsStandardStream(o.output)) {
        WriteStandardOutput(written.Bytes());
        return;
    }
    OnFile(o.output, FileTask::Write, [&] {
        WriteFileAtomic(o.output, written.Bytes(), WriteErrors::Picture, o.force,
                        CarrierMode(o.carrier));
    });
}

// What the stealth way's restore reads from the coefficients of a JPEG file.
stealth::CoverBits ReadJpegStealthCover(const std::string& path,
                                        std::span<const std::uint8_t> bytes) {
    return stealth::ReadJpegCover(ReadJpeg(path, bytes));
}

// restore of a JPEG file: what stealth hid in its coefficients, from their cover bits.
stealth::RestoreResult RestoreFromJpegFile(const Password& password,
                                           const stealth::CoverBits& cover) {
    return RestoreWithProgress([&](const stealth::Options& options) {
        return stealth::RestoreFromBits(cover, password.utf8, options);
    });
}

// Writes what the stealth way restored to -o OUTPUT or under its stored UTF-8 name.
void WriteStealthFile(const RestoreOptions& o, const stealth::RestoreResult& hidden) {
    std::string target;
    if (o.output) {
        target = *o.output;
    } else {
        if (const char* why = UnusableName(hidden.name)) {
            throw Failure(std::string(why) + " (\"" + Printable(hidden.name) +
                          "\"); name the output file with -o OUTPUT");
        }
        target = hidden.name;
        CheckOutput(target, o.force, ", or -o OUTPUT to write elsewhere");
    }
    if (IsStandardStream(target)) {
        WriteStandardOutput(hidden.data);
        return;
    }
    OnFile(target, FileTask::Write,
           [&] { WriteFileAtomic(target, hidden.data, WriteErrors::RunTime, o.force); });
    Print(target + "\n");
}

}  // namespace

void Hide(const HideOptions& o) {
    // A .jpg output: stealth in the JPEG carrier's coefficients.
    if (o.stealth && NamesJpeg(o.output)) {
        HideInJpegFile(o);
        return;
    }
    const PictureFormat outputFormat = OutputFormat(o.output);
    CheckOutput(o.output, o.force);
    StoredName(o);  // a name that cannot be stored is refused before the password is asked
    Password password;
    // A sealed file's mask and seal, and the stealth way, take the UTF-8 bytes: every
    // character counts in full.
    ReadPasswordInto(password, o.passwordFile, true, o.stealth || o.seal);
    // A pipe or a device holding the file to hide, and standard input, are read as a stream.
    if (!IsStandardStream(o.file) && !IsStream(o.file)) RequireFile(o.file, false);
    RequireFile(o.carrier);
    if (o.stealth) {
        HideStealth(o, password, outputFormat);
        return;
    }
    // A BMP carrier written as BMP streams from file to file; a picture read from standard
    // input or written to standard output goes through memory.
    if (!IsStandardStream(o.carrier) && !IsStandardStream(o.output) &&
        outputFormat == PictureFormat::Bmp && OnFile(o.carrier, FileTask::Read, [&] {
                                                  return SniffPictureFile(o.carrier);
                                              }) == PictureFormat::Bmp) {
        const auto reader = OnFile(o.carrier, FileTask::Read,
                                   [&] { return std::make_unique<BmpRowReader>(o.carrier); });
        WarnIfPixelsMissing(o.carrier, reader->Headers());
        if (reader->RowsAsStored() && reader->MakeBand(1).HoldsExactRgb()) {
            HideStreaming(o, password, *reader);
            return;
        }
    }

    // Run-length files, formats that cannot keep the lowest bits, and every carrier written
    // in another format, load whole.
    Picture picture = LoadPicture(o.carrier);
    Bitmap& carrier = picture.bitmap;
    RefuseLargeWebP(o.output, outputFormat, carrier);
    const HidePlan in = PrepareHide(
        o, password, carrier.Width(), carrier.Height(),
        [&] {
            // Palette and 16-bit pictures cannot keep the written lowest bits; such carriers
            // are written as 24-bit pictures of the same colours.
            if (!carrier.MakeExactRgb()) throw RuntimeError("Out of memory");
        },
        [&](KeyPixel key) { return KeyPixelColor(carrier, key); },
        [&](const std::function<void(const Bitmap&)>& take) { take(carrier); });
    {
        ProgressBar bar("hiding", carrier.Height());
        HideInto(carrier, in, [&](std::int32_t y) { bar.Row(y); });
        bar.Done();
    }
    if (IsStandardStream(o.output)) {
        WriteStandardOutput(EncodeBmp(carrier));
        return;
    }
    OnFile(o.output, FileTask::Write, [&] {
        SavePictureFile(picture, o.output, outputFormat, o.force, CarrierMode(o.carrier));
    });
}

void Restore(const RestoreOptions& o) {
    if (o.output) CheckOutput(*o.output, o.force);
    Password password;
    ReadPasswordInto(password, o.passwordFile, false);
    RequireFile(o.picture);

    PictureFormat format = PictureFormat::Unknown;
    std::vector<std::uint8_t> input;  // standard input's bytes
    if (IsStandardStream(o.picture)) {
        input = StandardInputBytes();
        format = SniffFormat(input);
    } else {
        format = OnFile(o.picture, FileTask::Read, [&] { return SniffPictureFile(o.picture); });
    }
    // A JPEG holds a file only in its coefficients, where stealth hides it; GIF and lossy WebP
    // hold none.
    if (format != PictureFormat::Jpeg) RefuseLossy(o.picture, format, false);
    RestoreResult restored;
    bool emptyPicture = false;
    std::optional<Picture> whole;  // the picture in memory, once it has been loaded
    // A sealed file opens right after the walk, before anything is written; one that asks
    // for more than it may, or holds more than the target has room for, is refused first.
    seal::SealOpener opener(password.utf8, {o.sealMaxCost, RoomFor(o.output)});
    std::unique_ptr<BmpRowReader> reader;
    if (format == PictureFormat::Bmp && !IsStandardStream(o.picture)) {
        reader = OnFile(o.picture, FileTask::Read,
                        [&] { return std::make_unique<BmpRowReader>(o.picture); });
    }
    if (format == PictureFormat::Jpeg) {
        // The file and its coefficients go before the key derivation takes its memory.
        const stealth::CoverBits cover = ReadJpegStealthCover(
            o.picture, IsStandardStream(o.picture) ? input : PictureBytes(o.picture));
        input = std::vector<std::uint8_t>();
        const stealth::RestoreResult hidden = RestoreFromJpegFile(password, cover);
        Stop(hidden.outcome, {Shown(o.picture), false});
        WriteStealthFile(o, hidden);
        return;
    }
    if (reader && reader->RowsAsStored()) {
        restored = RestoreStreaming(password, o.picture, *reader, opener);
    } else {
        // Standard input, the other formats, run-length files and empty pictures are read
        // whole.
        const Picture& loaded =
            whole.emplace(IsStandardStream(o.picture) ? DecodePictureBytes(o.picture, input)
                                                      : LoadPicture(o.picture));
        RefuseLossy(o.picture, loaded.info.format, loaded.info.lossy);
        const Bitmap& picture = loaded.bitmap;
        emptyPicture = picture.Empty();
        ProgressBar bar("restoring", picture.Height());
        restored = RestoreFrom(
            loaded.bitmap, password.ansi, [&](std::int32_t y) { bar.Row(y); }, {},
            opener.ForRoad());
        if (restored.outcome == RoadOutcome::Done) bar.Done();
    }
    // The stored format's header passes by chance for about one password in 300, so the stealth
    // way is tried on every picture; an authenticated stealth file wins. A wrong password and a
    // picture holding nothing pay the same key derivation and get the same message.
    // A BMP file whose pixel data ends early holds no stealth picture (hiding writes every
    // row), and loading it whole would cost what it declares rather than what it holds.
    stealth::RestoreResult hidden;
    if (!reader || reader->Headers().pixelBytesPresent >= reader->Headers().pixelBytes) {
        if (!whole) whole.emplace(LoadPicture(o.picture));
        // The key derivation takes as much memory as a large picture: the picture goes first,
        // once its cover bits are read.
        const std::optional<stealth::CoverReading> cover = ReadStealthCover(*whole);
        whole.reset();
        if (cover) hidden = RestoreStealth(*cover, password);
    }
    if (stealth::StealthWins(restored.outcome, hidden.outcome)) {
        Stop(hidden.outcome, {Shown(o.picture), emptyPicture});
        WriteStealthFile(o, hidden);
        return;
    }
    Stop(restored.outcome, {Shown(o.picture), emptyPicture, 0, 0},
         restored.outcome == RoadOutcome::SealRefused ? opener.RefusalText(Language::English)
                                                      : std::string());
    const ExtractResult& result = restored.file;

    if (o.output && IsStandardStream(*o.output)) {
        WriteStandardOutput(result.data);
        return;
    }
    std::string target;
    if (o.output) {
        target = *o.output;
    } else {
        const char* why = result.nameComplete ? UnusableName(RestoredName(result))
                                              : "the picture ends inside the stored file name";
        if (why != nullptr) {
            throw Failure(std::string(why) + " (\"" + Printable(RestoredName(result)) +
                          "\"); name the output file with -o OUTPUT");
        }
        target = RestoredName(result);
        CheckOutput(target, o.force, ", or -o OUTPUT to write elsewhere");
    }
    OnFile(target, FileTask::Write,
           [&] { WriteFileAtomic(target, result.data, WriteErrors::RunTime, o.force); });
    Print(target + "\n");
}

std::optional<double> ParseStealthRate(std::string_view text) {
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    // Not strtod: the locale's decimal separator must not change what a script means.
    double rate = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    if (error != std::errc() || end != text.data() + text.size() || !(rate > 0) ||
        rate > stealth::kHighestRate) {
        return std::nullopt;
    }
    return rate;
}

void PrintCapacity(const std::string& carrierPath, const std::optional<std::string>& file,
                   bool sealed, std::optional<double> stealthRate, bool stealthRateGiven) {
    RequireFile(carrierPath);
    if (stealthRate) {
        // A JPEG carrier: the room in its coefficients, where a .jpg output hides.
        std::vector<std::uint8_t> input;  // standard input's bytes
        PictureFormat format = PictureFormat::Unknown;
        if (IsStandardStream(carrierPath)) {
            input = StandardInputBytes();
            format = SniffFormat(input);
        } else {
            format =
                OnFile(carrierPath, FileTask::Read, [&] { return SniffPictureFile(carrierPath); });
        }
        const std::size_t nameBytes = file ? FileNamePart(*file).size() : 0;
        if (format == PictureFormat::Jpeg) {
            const JpegCoefficients jpeg = ReadJpeg(
                carrierPath, IsStandardStream(carrierPath) ? input : PictureBytes(carrierPath));
            const double rate = stealthRateGiven ? *stealthRate : stealth::kDefaultJpegRate;
            const std::int64_t largest =
                std::max<std::int64_t>(-1, stealth::LargestJpegFile(jpeg, rate, nameBytes));
            Print("Maximum capacity (stealth, " + RateText(rate) +
                  " bits per non-zero AC coefficient): " +
                  FormatCount(static_cast<double>(std::max<std::int64_t>(largest, 0)),
                              ThousandsSeparator()) +
                  " bytes\n" + std::to_string(largest) + "\n");
            return;
        }
        Picture picture = IsStandardStream(carrierPath) ? DecodePictureBytes(carrierPath, input)
                                                        : LoadPicture(carrierPath);
        if (!picture.bitmap.MakeExactRgb()) throw RuntimeError("Out of memory");
        const std::int64_t largest = std::max<std::int64_t>(
            -1, stealth::LargestFile(picture.bitmap, picture.info.alpha, *stealthRate, nameBytes));
        Print("Maximum capacity (stealth, " + RateText(*stealthRate) +
              " bits per colour sample): " +
              FormatCount(static_cast<double>(std::max<std::int64_t>(largest, 0)),
                          ThousandsSeparator()) +
              " bytes\n" + std::to_string(largest) + "\n");
        return;
    }
    // Otherwise the headers give the size; no pixel is read.
    BmpDescription carrier;
    if (IsBmpFile(carrierPath)) {
        carrier = Describe(carrierPath);
    } else {
        const PictureHeader header = DescribeCarrier(carrierPath);
        carrier.width = header.width;
        carrier.height = header.height;
    }
    const std::string name(file ? FileNamePart(*file) : "");
    // A carrier too small for the header and the name holds 0 bytes, never fewer.
    const auto print = [](const char* label, double raw, std::int64_t whole) {
        const bool none = whole < 0;
        Print(std::string(label) + FormatCount(std::max(raw, 0.0), ThousandsSeparator()) +
              " bytes" + (none ? " (too few even for the header and the file's name)" : "") + "\n" +
              std::to_string(none ? 0 : whole) + "\n");
    };
    if (sealed) {
        // The seal is stored under its own name; the real name, in UTF-8, takes room inside it.
        const std::int64_t room =
            CarrierCapacity(carrier.width, carrier.height,
                            static_cast<std::int64_t>(seal::kStoredName.size()))
                .whole;
        const std::int64_t largest = seal::LargestFile(room, name.size());
        print("Maximum capacity (sealed): ", static_cast<double>(largest), largest);
        return;
    }
    const Capacity capacity = CarrierCapacity(
        carrier.width, carrier.height, static_cast<std::int64_t>(ToWindows1252(name).size()));
    print("Maximum capacity: ", capacity.raw, capacity.whole);
}

namespace {

// What a picture can carry, as `capacity` says it for a file of an empty name: a format that
// loses the lowest bits carries it into a lossless output only.
std::string HiddenDataLine(std::int32_t width, std::int32_t height, const PictureInfo& info) {
    const std::int64_t whole = CarrierCapacity(width, height, 0).whole;
    const std::string bytes = std::to_string(std::max<std::int64_t>(whole, 0)) + " bytes";
    if (!LosesBits(info.format, info.lossy)) return "up to " + bytes;
    if (info.format == PictureFormat::Jpeg) {
        return "up to " + bytes +
               " written as BMP, PNG, lossless WebP or TIFF; as JPEG only with stealth, in its "
               "coefficients (hide --stealth into a .jpg)";
    }
    return "up to " + bytes + " written as BMP, PNG, lossless WebP or TIFF; none as " +
           (info.format == PictureFormat::WebP ? std::string("lossy WebP")
                                               : std::string(FormatName(info.format))) +
           (info.format == PictureFormat::Gif ? " (256 colours)" : " (lossy)");
}

// info for the formats other than BMP, from the headers: format, size, how the file stores
// its pixels, alpha, colour profile, and whether the format can hold hidden data.
// A file's size for info; of standard input read only as far as needed, the bytes read.
std::string SizeText(std::int64_t size, bool whole) {
    return whole ? std::to_string(size) + " bytes"
                 : "at least " + std::to_string(size) +
                       " bytes (standard input, read no further than needed)";
}

// `wholeFile`: false when standard input was read only as far as needed.
void PrintPictureInfo(const PictureHeader& header, std::int64_t fileSize, bool wholeFile = true) {
    const PictureInfo& info = header.info;
    const std::string profile =
        info.iccProfile.empty() ? "none" : std::to_string(info.iccProfile.size()) + " bytes";
    Print("Format:          " + std::string(FormatName(info.format)) + "\n" +
          "File size:       " + SizeText(fileSize, wholeFile) + "\n" +
          "Width:           " + std::to_string(header.width) + " pixels\n" + "Height:          " +
          std::to_string(header.height) + " pixels\n" + "Stored as:       " + info.storage + "\n" +
          "Alpha:           " + (info.alpha ? "yes" : "no") + "\n" + "Colour profile:  " + profile +
          "\n" + "Hidden data:     " + HiddenDataLine(header.width, header.height, info) + "\n");
}

}  // namespace

void PrintInfo(const std::string& path) {
    RequireFile(path);
    std::int64_t size = 0;
    bool whole = true;  // false when standard input was read only as far as needed
    BmpDescription d;
    if (IsBmpFile(path)) {
        // Everything shown comes from the headers; no pixel memory is allocated.
        d = Describe(path, &size);
    } else if (!IsStandardStream(path)) {
        // Any other format: its headers only.
        const PictureHeader header = DescribeCarrier(path);
        PrintPictureInfo(header, OnFile(path, FileTask::Read, [&] { return FileSize(path); }));
        return;
    } else {
        const std::vector<std::uint8_t> bytes = ReadStandardPictureHead(
            [](std::span<const std::uint8_t> head) { return HeadersDescribe(head, true); }, whole);
        if (!bytes.empty() && SniffFormat(bytes) != PictureFormat::Bmp) {
            PrintPictureInfo(DescribeStandardInput(bytes), static_cast<std::int64_t>(bytes.size()),
                             whole);
            return;
        }
        if (const BmpError e = DescribeBmp(bytes, d); e != BmpError::None) {
            throw Failure(messages::FileFailure(Language::English, FileTask::Read, Shown(path),
                                                BmpFileError(e)));
        }
        size = static_cast<std::int64_t>(bytes.size());
    }
    // A 0-byte file is an empty picture: it has no bit depth, compression or row order.
    const bool empty = size == 0;
    const std::string bits = empty ? "-" : std::to_string(d.bitsPerPixel);
    const std::string compression = empty ? "-" : CompressionName(d.compression);
    const std::string order = empty ? "-" : d.order == RowOrder::TopDown ? "top-down" : "bottom-up";
    std::string text =
        "Format:          BMP\n"
        "File size:       " +
        SizeText(size, whole) + "\n" + "Width:           " + std::to_string(d.width) + " pixels\n" +
        "Height:          " + std::to_string(d.height) + " pixels\n" + "Bits per pixel:  " + bits +
        "\n" + "Compression:     " + compression + "\n" + "Row order:       " + order + "\n";
    if (d.missingRows > 0) {
        text += "Missing rows:    " + std::to_string(d.missingRows) + " of " +
                std::to_string(d.height) +
                " (the pixel data ends early; the missing rows read as black)\n";
    }
    Print(text);
}

}  // namespace pixelhort::cli
