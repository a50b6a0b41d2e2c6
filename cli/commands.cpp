#include "cli/commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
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
#include "hiding/hiding.h"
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

// The decoy file of --decoy, whole, and the name it is stored under (its file name).
hiding::HideRequest::Decoy ReadDecoy(const std::string& path) {
    if (IsStandardStream(path)) {
        throw Failure("--decoy needs a file, whose name is stored with it, not standard input");
    }
    RequireFile(path, false);
    hiding::HideRequest::Decoy decoy;
    decoy.name = FileNamePart(path);
    if (!IsValidUtf8(decoy.name)) {
        throw Failure("the decoy's file name is not valid UTF-8; rename the decoy");
    }
    decoy.data = OnFile(path, FileTask::Read,
                        [&] { return ReadFileBytes(path, seal::kLargestFile); });
    if (decoy.data.size() > seal::kLargestFile) {
        throw Failure(Shown(path) + ": too large for a decoy (a decoy is a small file)");
    }
    return decoy;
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

// The bytes of the picture on standard input.
std::vector<std::uint8_t> StandardInputBytes() {
    return ReadStandardPicture();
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
// Whether the start of a picture file holds all its headers: they describe it, or refuse it as
// too large for a reason no more bytes can lift (too many markers, past the limits). A picture
// refused on its start for anything else, perhaps for the size of the file, is read on.
// `rowsToo`: a BMP file's start must hold all its rows as well (info shows the rows missing).
bool HeadersDescribe(std::span<const std::uint8_t> head, bool rowsToo) {
    if (SniffFormat(head) == PictureFormat::Bmp) {
        BmpDescription d;
        return DescribeBmp(head, d) == BmpError::None && (!rowsToo || d.missingRows == 0);
    }
    PictureHeader header;
    const DecodeStatus status = DescribePicture(head, header);
    return status.Ok() ||
           (status.error == PictureError::TooLarge && !RefusedForItsLength(status));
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
    switch (MisleadingName(name)) {
        case Misleading::DirectionControl:
            return "the stored file name holds a character that turns the direction of text, so "
                   "that it shows as another name";
        case Misleading::Invisible:
            return "the stored file name shows as nothing or starts with an invisible character";
        case Misleading::No:
            break;
    }
    return nullptr;
}

// A restored name (UTF-8) for a message, its control characters as escapes, so that a picture
// cannot send sequences to the terminal.
std::string Printable(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        // Characters that turn the text's direction or show as nothing would mislead here too:
        // U+200B to U+200F, U+202A to U+202E, U+2060 to U+2069 and U+FEFF, as \u escapes.
        const auto byte = [&name](std::size_t at) {
            return at < name.size() ? static_cast<unsigned char>(name[at]) : 0u;
        };
        const unsigned b0 = byte(i), b1 = byte(i + 1), b2 = byte(i + 2);
        const bool hidden = (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x8B && b2 <= 0x8F) ||
                                                          (b2 >= 0xAA && b2 <= 0xAE))) ||
                            (b0 == 0xE2 && b1 == 0x81 && b2 >= 0xA0 && b2 <= 0xA9) ||
                            (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF);
        if (hidden) {
            const unsigned cp = (b0 & 0x0Fu) << 12 | (b1 & 0x3Fu) << 6 | (b2 & 0x3Fu);
            out.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[cp >> shift & 0xF];
            i += 3;
            continue;
        }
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
// hiding writes them, so the user is told how much of the carrier was there (unless so little
// is there that the picture is refused).
void WarnIfPixelsMissing(const std::string& path, const BmpHeaders& headers) {
    if (headers.pixelBytesPresent >= headers.pixelBytes || headers.pixelBytes == 0) return;
    if (!HoldsEnoughRows(headers)) return;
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

// The command line speaks English, and groups digits as English text does, whatever the locale:
// "3.042 bytes" would read as three bytes in English.
std::string ThousandsSeparator() {
    return ",";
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

// The permission bits the hidden picture takes: those of its carrier file (a picture on
// standard input has none to give).
std::optional<std::uint32_t> CarrierMode(const std::string& carrier) {
    return IsStandardStream(carrier) ? std::nullopt : PermissionBits(carrier);
}

// WebP holds at most 16383 x 16383 pixels.
std::string WebPTooLarge(const std::string& output) {
    return output +
           ": WebP pictures hold at most 16383 x 16383 pixels; name the output .png, .tif or .bmp";
}

std::string RateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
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

// A picture of the command line: a file, or standard input's bytes read once.
struct Source {
    std::vector<std::uint8_t> input;
    hiding::PictureSource picture;

    explicit Source(const std::string& path) {
        if (IsStandardStream(path)) {
            input = StandardInputBytes();
            picture.bytes = input;
        } else {
            picture.path = path;
        }
    }
};

// A progress bar that follows the layer's stages and rows.
hiding::Progress BarProgress(ProgressBar& bar) {
    hiding::Progress progress;
    progress.stage = [&bar](hiding::Stage stage) { bar.Row(hiding::StagePercent(stage)); };
    progress.row = [&bar](std::int32_t row, std::int32_t rows) {
        // Reading fills the share before the keys, the walk the one before opening.
        const bool walking = rows > 0 && row >= 0;
        if (!walking) return;
        bar.Row(static_cast<std::int32_t>(std::int64_t{row} * 30 / rows));
    };
    return progress;
}

// Runs a layer call on the picture at `path`; a failure to read it is worded as a read of it.
template <typename Step>
auto OnPicture(const std::string& path, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const PictureFileError& e) {
        throw Failure(Shown(path) + ": " + RunTimeText(e.what()));
    }
}

// The failure for a hide the layer stopped.
[[noreturn]] void HideFailed(const HideOptions& o, const hiding::Hidden& hidden) {
    const std::string sep = ThousandsSeparator();
    const auto count = [&sep](std::uint64_t value) {
        return FormatCount(static_cast<double>(value), sep);
    };
    switch (hidden.outcome) {
        case hiding::HideOutcome::NoRoom:
            throw Failure(messages::NoRoom(hidden.size, hidden.capacity));
        case hiding::HideOutcome::NoStealthRoom:
            if (hidden.decoySize > 0) {
                const bool jpeg = hidden.carrierInfo.format == PictureFormat::Jpeg && NamesJpeg(o.output);
                const auto size = static_cast<std::uint64_t>(hidden.size);
                const auto decoySize = static_cast<std::uint64_t>(hidden.decoySize);
                throw Failure(
                    "the file and the decoy do not fit together: sealed they take " +
                    count(size - std::min(size, decoySize)) + " and " + count(decoySize) +
                    " bytes, and " + Shown(o.carrier) + " holds " +
                    count(static_cast<std::uint64_t>(hidden.capacity)) + " bytes at " +
                    RateText(hidden.rate) +
                    (jpeg ? " bits per non-zero AC coefficient" : " bits per colour sample") +
                    "; beside this decoy the largest file it takes is " +
                    count(static_cast<std::uint64_t>(std::max<std::int64_t>(hidden.largestFile, 0))) +
                    " bytes, should it not compress (a smaller decoy or a larger picture makes "
                    "room)");
            }
            if (hidden.carrierInfo.format == PictureFormat::Jpeg && NamesJpeg(o.output)) {
                throw Failure(
                    Shown(o.carrier) + ": too small for " + o.file +
                    " with stealth: sealed it takes " + count(static_cast<std::uint64_t>(hidden.size)) +
                    " bytes, the photo holds " + count(static_cast<std::uint64_t>(hidden.capacity)) +
                    " at " + RateText(hidden.rate) + " bits per non-zero AC coefficient (" +
                    count(hidden.coverElements) + " of them); the largest file it takes is " +
                    count(static_cast<std::uint64_t>(std::max<std::int64_t>(hidden.largestFile, 0))) +
                    " bytes, should it not compress (--stealth-rate raises the ceiling, and "
                    "makes the photo easier to detect)");
            }
            throw Failure("the file does not fit the stealth way: sealed it takes " +
                          std::to_string(hidden.size) + " bytes, and " + Shown(o.carrier) +
                          " holds " + std::to_string(hidden.capacity) + " bytes at " +
                          RateText(hidden.rate) + " bits per colour sample (" +
                          std::to_string(hidden.coverElements) +
                          " colour samples); take a larger picture, or raise the ceiling with "
                          "--stealth-rate (a higher rate is easier to detect)");
        case hiding::HideOutcome::JpegNeedsStealth:
            throw Failure(Shown(o.carrier) +
                          ": not a JPEG picture; stealth writes a JPEG only by changing a JPEG "
                          "photo's own coefficients. Name the output " +
                          kWritable + " for a carrier of another format");
        case hiding::HideOutcome::TooLargeForWebP:
            throw Failure(WebPTooLarge(o.output));
        case hiding::HideOutcome::DecoySamePassword:
            throw Failure("the decoy password is the file's own password; give the decoy "
                          "another, which restores only the decoy");
        case hiding::HideOutcome::DecoyNeedsStealth:
            throw Failure("--decoy goes only with --stealth");
        case hiding::HideOutcome::DecoyTooLarge:
            throw Failure("the decoy is too large for " + Shown(o.carrier) + ": sealed it takes " +
                          count(static_cast<std::uint64_t>(hidden.decoySize)) +
                          " bytes, and a decoy may take at most " +
                          count(static_cast<std::uint64_t>(hidden.capacity)) +
                          " here, to leave the file room around it; a decoy is a small file");
        case hiding::HideOutcome::StealthPastItsFile:
            throw Failure(messages::StealthPastItsFile(
                Language::English, Shown(o.carrier), hidden.width, hidden.height,
                hidden.pictureBytes, hidden.fileBytes, hiding::kStealthPictureBytesPerFileByte));
        case hiding::HideOutcome::KeyColumnZero:
        case hiding::HideOutcome::NoMask:
        default:
            throw Failure(
                messages::KeyColumnZero(Language::English, Shown(o.carrier), hidden.emptyCarrier));
    }
}

// The failure for a restore that found no file to write.
[[noreturn]] void RestoreFailed(const RestoreOptions& o, const hiding::Restored& restored,
                                const hiding::Limits& limits) {
    switch (restored.found) {
        case hiding::Found::NotACarrier:
            RefuseLossy(o.picture, restored.info.format, true);
            break;
        case hiding::Found::KeyColumnZero:
            throw Failure(messages::KeyColumnZero(Language::English, Shown(o.picture),
                                                  restored.emptyPicture));
        case hiding::Found::SealDamaged:
            throw Failure(messages::en::kSealRefused);
        case hiding::Found::SealTooNew:
            throw Failure(messages::en::kSealTooNew);
        case hiding::Found::SealTooCostly:
            throw Failure(messages::SealTooCostly(
                Language::English, restored.demanded.memoryKiB, restored.demanded.passes,
                limits.sealCeiling.memoryKiB, limits.sealCeiling.passes));
        case hiding::Found::SealTooLarge:
            throw Failure(messages::SealTooLarge(Language::English, restored.size,
                                                 limits.largestFile));
        case hiding::Found::Nothing:
        case hiding::Found::File:
            break;
    }
    throw Failure(messages::en::kNoPayload);
}

}  // namespace

void Hide(const HideOptions& o) {
    // A .jpg output: stealth in the JPEG carrier's coefficients.
    const bool jpegOutput = o.stealth && NamesJpeg(o.output);
    const PictureFormat outputFormat = jpegOutput ? PictureFormat::Jpeg : OutputFormat(o.output);
    CheckOutput(o.output, o.force);
    // A name that cannot be stored is refused before the password is asked.
    const std::string name = StoredName(o);
    Password password;
    // A sealed file's mask and seal, and the stealth way, take the UTF-8 bytes: every
    // character counts in full.
    ReadPasswordInto(password, o.passwordFile, true, o.stealth || o.seal);
    // The decoy, then its own password, asked twice on a terminal as the file's is.
    std::optional<hiding::HideRequest::Decoy> decoy;
    Password decoyPassword;
    if (o.decoy) {
        decoy = ReadDecoy(*o.decoy);
        std::string text = ReadPassword(o.decoyPasswordFile, true, "decoy password",
                                        "--decoy-password-file");
        decoyPassword.utf8.assign(text.begin(), text.end());
        seal::Wipe(text);
        if (decoyPassword.utf8.empty()) throw Failure("no decoy password was given");
        decoy->password = decoyPassword.utf8;
    }
    // A pipe or a device holding the file to hide, and standard input, are read as a stream.
    const bool fromInput = IsStandardStream(o.file);
    if (!fromInput && !IsStream(o.file)) RequireFile(o.file, false);
    RequireFile(o.carrier);
    if (!IsStandardStream(o.carrier) && IsBmpFile(o.carrier)) {
        OnFile(o.carrier, FileTask::Read,
               [&] { WarnIfPixelsMissing(o.carrier, BmpRowReader(o.carrier).Headers()); });
    }

    Source carrier(o.carrier);
    hiding::HideRequest request;
    request.carrier = carrier.picture;
    request.name = name;
    // A pipe's size is not known before it is read, and it can be read only once.
    request.measuredSize =
        fromInput || IsStream(o.file)
            ? 0
            : static_cast<std::uint64_t>(
                  OnFile(o.file, FileTask::Read, [&] { return FileSize(o.file); }));
    // Read to the end, whatever size the file system reports (0 for a pipe or a /proc file),
    // but no more than one byte past what can fit.
    request.readFile = [&](std::uint64_t limit) {
        return OnFile(Shown(o.file), FileTask::Read, [&] {
            return ReadFileBytes(fromInput ? "/dev/stdin" : o.file, static_cast<std::size_t>(limit));
        });
    };
    request.password = {password.utf8, std::span<const std::uint8_t>(password.ansi)};
    request.way = o.stealth ? hiding::Way::Stealth
                  : o.seal  ? hiding::Way::Sealed
                            : hiding::Way::Standard;
    if (o.stealthRateGiven) request.rate = o.stealthRate;
    request.decoy = std::move(decoy);
    request.sealCost = o.sealCost;
    request.output = outputFormat;
    ProgressBar bar("hiding", 100);
    request.progress = BarProgress(bar);
    request.progress.carrier = [&](const PictureInfo& info) {
        if (o.stealth && !jpegOutput &&
            (info.format == PictureFormat::Jpeg ||
             (info.format == PictureFormat::WebP && info.lossy))) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "pixelhort-cli: warning: %s is a decompressed lossy picture: hidden the "
                         "stealth way, it is easier to detect, as its pixels betray that they "
                         "never left the compression's grid; a PNG, or a photo scaled down to a "
                         "quarter of its size or less, hides better\n",
                         Shown(o.carrier).c_str());
        } else if (o.stealth && info.jpegGrid) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "pixelhort-cli: warning: %s is a decompressed JPEG photo: its pixels "
                         "still bear the JPEG's 8 x 8 grid, and stealth in them is easy to find; "
                         "hide in the JPEG itself (a .jpg output), or in a copy scaled down by a "
                         "non-integer factor (to 70 %%, say)\n",
                         Shown(o.carrier).c_str());
        }
    };
    request.progress.outputSize = [&](std::uint64_t bytes) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "pixelhort-cli: note: %s is a photo compressed with loss; written as %s, "
                     "which keeps every bit, the picture takes about %.1f MB\n",
                     Shown(o.carrier).c_str(), FormatName(outputFormat),
                     static_cast<double>(bytes) / 1e6);
    };
    hiding::Target target;
    if (!IsStandardStream(o.output)) target = {o.output, o.force, CarrierMode(o.carrier)};

    hiding::Hidden hidden;
    try {
        hidden = OnPicture(o.carrier, [&] { return hiding::Hide(request, target); });
    } catch (const hiding::WriteError& e) {
        throw Failure(messages::FileFailure(Language::English, FileTask::Write, o.output, e));
    } catch (const Failure&) {
        throw;
    } catch (const RuntimeError& e) {
        throw Failure(messages::FileFailure(Language::English, FileTask::Read, o.carrier, e));
    }
    if (hidden.outcome != hiding::HideOutcome::Done) HideFailed(o, hidden);
    bar.Done();
    if (IsStandardStream(o.output)) WriteStandardOutput(hidden.bytes);
}

void Restore(const RestoreOptions& o) {
    if (o.output) CheckOutput(*o.output, o.force);
    Password password;
    ReadPasswordInto(password, o.passwordFile, false);
    RequireFile(o.picture);

    Source picture(o.picture);
    // A sealed file that asks for more than it may, or holds more than the target has room
    // for, is refused before its key is derived or its body unpacked.
    const hiding::Limits limits{o.sealMaxCost, RoomFor(o.output)};
    ProgressBar bar("restoring", 100);
    hiding::Restored restored = OnPicture(o.picture, [&] {
        return OnFile(Shown(o.picture), FileTask::Read, [&] {
            return hiding::Restore(picture.picture,
                                   {password.utf8, std::span<const std::uint8_t>(password.ansi)},
                                   limits, BarProgress(bar));
        });
    });
    bar.Done();
    if (restored.found != hiding::Found::File) RestoreFailed(o, restored, limits);

    if (o.output && IsStandardStream(*o.output)) {
        WriteStandardOutput(restored.data);
        return;
    }
    std::string target;
    if (o.output) {
        target = *o.output;
    } else {
        const char* why = restored.nameComplete ? UnusableName(restored.name)
                                                : "the picture ends inside the stored file name";
        if (why != nullptr) {
            throw Failure(std::string(why) + " (\"" + Printable(restored.name) +
                          "\"); name the output file with -o OUTPUT");
        }
        target = restored.name;
        CheckOutput(target, o.force, ", or -o OUTPUT to write elsewhere");
    }
    // A stored name is a file's name, never standard output: "-" is the file "./-".
    const fs::path written = !o.output && IsStandardStream(target) ? fs::path(".") / target
                                                                   : fs::path(target);
    OnFile(target, FileTask::Write,
           [&] { WriteFileAtomic(written, restored.data, WriteErrors::RunTime, o.force); });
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
                   bool sealed, std::optional<double> stealthRate, bool stealthRateGiven,
                   const std::optional<std::string>& decoyPath) {
    RequireFile(carrierPath);
    if (stealthRate) {
        // What a decoy beside the file takes of the room.
        std::uint64_t decoyBytes = 0;
        if (decoyPath) {
            const hiding::HideRequest::Decoy decoy = ReadDecoy(*decoyPath);
            decoyBytes = hiding::StealthSealBytes(decoy.name, decoy.data);
        }
        // A JPEG carrier: the room in its coefficients, where a .jpg output hides.
        Source carrier(carrierPath);
        const std::size_t nameBytes = file ? FileNamePart(*file).size() : 0;
        const hiding::StealthRoom room = OnPicture(carrierPath, [&] {
            return OnFile(carrierPath, FileTask::Read, [&] {
                return hiding::StealthCapacity(
                    carrier.picture, nameBytes,
                    stealthRateGiven ? std::optional<double>(*stealthRate) : std::nullopt,
                    PictureFormat::Jpeg, decoyBytes);
            });
        });
        Print("Maximum capacity (stealth, " + RateText(room.rate) +
              (room.coefficients ? " bits per non-zero AC coefficient" : " bits per colour sample") +
              (decoyPath ? ", beside a decoy whose seal takes " +
                               FormatCount(static_cast<double>(decoyBytes), ThousandsSeparator()) +
                               " bytes): "
                         : "): ") +
              FormatCount(static_cast<double>(std::max<std::int64_t>(room.largestFile, 0)),
                          ThousandsSeparator()) +
              " bytes" +
              (room.pastItsFile ? " (the stealth way does not take a picture this large for "
                                  "its file; hide --stealth says why)"
                                : "") +
              "\n" + std::to_string(room.largestFile) + "\n");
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
          "\n" + "Hidden data:     " + HiddenDataLine(header.width, header.height, info) + "\n" +
          "Checked:         the headers only; the pixels were not decoded (a file cut short or "
          "damaged after its headers shows only when it is read whole)\n");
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
        // A BMP file's rows are counted, not kept: its headers are read, and the rest of its
        // rows read past. A run-length stream is kept whole, for its codes say which rows it
        // reaches (the stream is bounded by the picture).
        const auto runLength = [](std::span<const std::uint8_t> head) {
            BmpDescription described;
            return DescribeBmp(head, described) == BmpError::None &&
                   (described.compression == 1 || described.compression == 2);
        };
        const std::vector<std::uint8_t> bytes = ReadStandardPictureHead(
            [&](std::span<const std::uint8_t> head) {
                return HeadersDescribe(head, runLength(head));
            },
            whole);
        if (!bytes.empty() && SniffFormat(bytes) != PictureFormat::Bmp) {
            PrintPictureInfo(DescribeStandardInput(bytes), static_cast<std::int64_t>(bytes.size()),
                             whole);
            return;
        }
        if (const BmpError e = DescribeBmp(bytes, d); e != BmpError::None) {
            throw Failure(messages::FileFailure(Language::English, FileTask::Read, Shown(path),
                                                BmpFileError(e)));
        }
        std::uint64_t total = bytes.size();
        if (!whole && !runLength(bytes) && d.missingRows > 0) {
            const BmpHeaders rows = BmpRowReader(bytes).Headers();
            const std::uint64_t rest = rows.pixelBytes - rows.pixelBytesPresent;
            const std::uint64_t read = SkipStandardInput(rest);
            whole = read < rest;
            total += read;
            DescribeBmpHead(bytes, total, d);
        }
        size = static_cast<std::int64_t>(total);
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
