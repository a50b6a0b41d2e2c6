#include "cli/commands.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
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

namespace pixelhort::cli {
namespace fs = std::filesystem;
namespace {

// The window's messages for the same cases.
using messages::kDivisionByZero;
using messages::kNoPassword;
using messages::kNoPayload;
using messages::kNoRoom;
using messages::kPictureNotFound;
constexpr const char* kFileNotFound = messages::kAFileNotFound;

// The pixel bytes a streamed restore reads at a time.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// "path: text", unless the text names the path already ("Cannot open file /x.bmp").
std::string About(const std::string& path, const std::string& text) {
    if (text.find(path) != std::string::npos) return text;
    return path + ": " + text;
}

// Runs one step on a file; a run-time error becomes a message that names the file.
template <typename Step>
auto OnFile(const std::string& path, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const RuntimeError& e) {
        throw Failure(About(path, RunTimeText(e.what())));
    }
}

// Refuses an output path that is taken, before any work is done. The final write refuses it
// too (the file may appear meanwhile); this check only makes the refusal early and clear.
// Only a regular file (or a symbolic link, which is replaced itself) is ever replaced: the
// write renames a new file over the path, which must never happen to a device or a pipe.
void CheckOutput(const std::string& path, bool force, const char* alternative = "") {
    if (IsStandardStream(path)) return;
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (!fs::exists(own)) return;
    if (fs::is_directory(fs::status(path, ec))) throw Failure(path + ": is a folder");
    if (!fs::is_regular_file(own) && !fs::is_symlink(own)) {
        throw Failure(path + ": not a regular file; it is never replaced");
    }
    if (!force) {
        throw Failure(path + ": the file exists; use --force to replace it" + alternative);
    }
}

// Blocks the signals that end the program while a result file is written and renamed, so
// that an interrupt cannot leave the temporary file behind; they take effect afterwards.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// The password as the stored format takes it: Windows-1252 bytes of its text.
std::vector<std::uint8_t> PasswordBytes(const std::optional<std::string>& passwordFile,
                                        bool hiding) {
    // Hiding asks twice on the terminal: a typing error would make the picture unrestorable.
    const std::string text = ReadPassword(passwordFile, hiding);
    if (text.empty()) throw Failure(kNoPassword);
    // Hiding only: every character the code page lacks becomes the same "?", so such passwords
    // would open each other's pictures. Restoring takes them, for pictures made elsewhere.
    const std::optional<char32_t> c = FirstOutsideWindows1252(text);
    if (hiding && c) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*c));
        throw Failure("the password holds the character '" + Utf8Of(*c) + "' (" + code +
                      "), which the stored format cannot hold; use only letters, digits and "
                      "signs of Western European languages (Windows-1252)");
    }
    const std::string bytes = ToWindows1252(text);
    return {bytes.begin(), bytes.end()};
}

// A picture file, or with "-" the picture on standard input.
Bitmap LoadPicture(const std::string& path) {
    Bitmap picture;
    if (IsStandardStream(path)) {
        const std::string bytes = ReadStandardInput();
        const BmpError e =
            DecodeBmp({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, picture);
        if (e != BmpError::None) throw Failure("standard input: " + RunTimeText(BmpErrorText(e)));
        return picture;
    }
    OnFile(path, [&] { LoadBitmapFile(path, picture); });
    return picture;
}

// Whether a picture path names something to read: standard input, or an existing file.
bool PictureExists(const std::string& path) {
    return IsStandardStream(path) || FileExists(path);
}

// The bytes of the code page that stand for control characters: those of ASCII, and the
// five undefined ones, which map to C1 controls.
bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F ||
           byte == 0x90 || byte == 0x9D;
}

// Why a stored file name cannot be used as a path in the current folder, or nullptr.
const char* UnusableName(const ExtractResult& result) {
    const std::string& name = result.name;
    if (!result.nameComplete) return "the picture ends inside the stored file name";
    if (name.empty()) return "the stored file name is empty";
    if (name == "." || name == "..") return "the stored file name is a folder's name";
    if (name.find_first_of("/\\:") != std::string::npos) {
        return "the stored file name holds a path delimiter";
    }
    if (std::any_of(name.begin(), name.end(), IsControl)) {
        return "the stored file name holds a control character";
    }
    return nullptr;
}

// A stored name (Windows-1252) as UTF-8 for a message, its control characters as escapes, so
// that a picture cannot send sequences to the terminal.
std::string Printable(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        if (IsControl(c)) {
            const auto byte = static_cast<unsigned char>(c);
            out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
        } else {
            out += FromWindows1252(std::string_view(&c, 1));
        }
    }
    return out;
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

}  // namespace

std::string RunTimeText(std::string text) {
    if (text.empty() || static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

namespace {

// Turns a road's outcome into the command's failure, as the window reports the same cases.
void Stop(RoadOutcome outcome) {
    switch (outcome) {
        case RoadOutcome::Done:
            return;
        case RoadOutcome::NoRoom:
            throw Failure(kNoRoom);
        case RoadOutcome::NoPayload:
            throw Failure(kNoPayload);
        case RoadOutcome::DivisionByZero:
            break;
    }
    throw RuntimeError(kDivisionByZero);
}

// The hide road up to the walk for a W x H carrier. `ready` runs once the room is known to
// suffice (a carrier that must be converted is converted there); `keyColor` reads the key
// pixel's colour.
HidePlan PrepareHide(const HideOptions& o, const std::vector<std::uint8_t>& password,
                     std::int32_t width, std::int32_t height, const std::function<void()>& ready,
                     const std::function<Color(KeyPixel)>& keyColor) {
    const std::int64_t size = OnFile(o.file, [&] { return FileSize(o.file); });
    const std::string path = ToWindows1252(o.file);
    HideResult planned = PlanHide(
        {password, width, height, path, size, HideCapacity(width, height, path)},
        {.roomChecked = ready,
         .keyFound = {},
         .readFile = [&o] { return OnFile(o.file, [&o] { return ReadFileBytes(o.file); }); },
         .keyColor = keyColor});
    Stop(planned.outcome);
    return std::move(planned.plan);
}

// The key pixel's colour read from the file alone, as KeyPixelColor gives it for the picture.
Color KeyColorOf(BmpRowReader& reader, KeyPixel key) {
    if (key.KeyY < 0 || key.KeyY >= reader.Height()) return KeyPixelColor(Bitmap{}, key);
    Bitmap row = reader.MakeBand(1);
    reader.ReadRows(key.KeyY, row);
    return KeyPixelColor(row, {key.KeyX, 0});
}

// A carrier whose rows the walk can change as the file stores them goes from file to file a
// band at a time: the same bytes as loading, hiding and saving, without holding the picture.
void HideStreaming(const HideOptions& o, const std::vector<std::uint8_t>& password,
                   BmpRowReader& reader) {
    const HidePlan in = PrepareHide(o, password, reader.Width(), reader.Height(), {},
                                    [&](KeyPixel key) { return KeyColorOf(reader, key); });
    ProgressBar bar("hiding", reader.Height());
    std::int32_t done = 0;
    const SignalsHeld held;
    OnFile(o.output, [&] {
        reader.Rewrite(o.output, o.force, [&](Bitmap& band, std::int32_t firstRow) {
            EmbedPayloadRows(band, firstRow, in.key, in.seed, in.payload);
            done += band.Height();
            bar.Row(done);
        });
    });
}

// A picture whose rows can be read as stored is restored a band at a time, and only as far as
// the hidden file reaches: memory stays at the hidden file and one band, whatever its size.
RestoreResult RestoreStreaming(const std::vector<std::uint8_t>& password, const std::string& path,
                               BmpRowReader& reader) {
    const std::int32_t height = reader.Height();
    const auto bandRows = static_cast<std::int32_t>(
        std::clamp<std::size_t>(kBandBytes / std::max<std::size_t>(reader.MakeBand(1).Stride(), 1),
                                1, static_cast<std::size_t>(height)));
    Bitmap band;
    ProgressBar bar("restoring", height);
    return OnFile(path, [&] {
        return RestoreFromBands(
            password, reader.Width(), height, [&](KeyPixel key) { return KeyColorOf(reader, key); },
            [&](std::int32_t firstRow) -> const Bitmap& {
                const std::int32_t rows = std::min(bandRows, height - firstRow);
                if (rows != band.Height()) band = reader.MakeBand(rows);
                reader.ReadRows(firstRow, band);
                return band;
            },
            [&](std::int32_t y) { bar.Row(y); });
    });
}

}  // namespace

void Hide(const HideOptions& o) {
    CheckOutput(o.output, o.force);
    const std::vector<std::uint8_t> password = PasswordBytes(o.passwordFile, true);
    if (!FileExists(o.file)) throw Failure(About(o.file, kFileNotFound));
    if (!PictureExists(o.carrier)) throw Failure(About(o.carrier, kFileNotFound));
    // A picture read from standard input or written to standard output goes through memory.
    if (!IsStandardStream(o.carrier) && !IsStandardStream(o.output)) {
        const auto reader =
            OnFile(o.carrier, [&] { return std::make_unique<BmpRowReader>(o.carrier); });
        if (reader->RowsAsStored() && reader->MakeBand(1).HoldsExactRgb()) {
            HideStreaming(o, password, *reader);
            return;
        }
    }

    // Run-length files, and formats that cannot keep the lowest bits, load whole.
    Bitmap carrier = LoadPicture(o.carrier);
    const HidePlan in = PrepareHide(
        o, password, carrier.Width(), carrier.Height(),
        [&] {
            // Palette and 16-bit pictures cannot keep the written lowest bits; such carriers
            // are written as 24-bit pictures of the same colours.
            if (!carrier.MakeExactRgb()) throw RuntimeError("Out of memory");
        },
        [&](KeyPixel key) { return KeyPixelColor(carrier, key); });
    {
        ProgressBar bar("hiding", carrier.Height());
        HideInto(carrier, in, [&](std::int32_t y) { bar.Row(y); });
    }
    if (IsStandardStream(o.output)) {
        WriteStandardOutput(EncodeBmp(carrier));
        return;
    }
    const SignalsHeld held;
    OnFile(o.output, [&] { SaveBitmapFile(carrier, o.output, o.force); });
}

void Restore(const RestoreOptions& o) {
    if (o.output) CheckOutput(*o.output, o.force);
    const std::vector<std::uint8_t> password = PasswordBytes(o.passwordFile, false);
    if (!PictureExists(o.picture)) throw Failure(About(o.picture, kPictureNotFound));

    RestoreResult restored;
    std::unique_ptr<BmpRowReader> reader;
    if (!IsStandardStream(o.picture)) {
        reader = OnFile(o.picture, [&] { return std::make_unique<BmpRowReader>(o.picture); });
    }
    if (reader && reader->RowsAsStored()) {
        restored = RestoreStreaming(password, o.picture, *reader);
    } else {
        // Standard input, run-length files and empty pictures are read whole.
        const Bitmap picture = LoadPicture(o.picture);
        ProgressBar bar("restoring", picture.Height());
        restored = RestoreFrom(picture, password, [&](std::int32_t y) { bar.Row(y); });
    }
    Stop(restored.outcome);
    const ExtractResult& result = restored.file;

    if (o.output && IsStandardStream(*o.output)) {
        WriteStandardOutput(result.data);
        return;
    }
    std::string target;
    if (o.output) {
        target = *o.output;
    } else {
        if (const char* why = UnusableName(result)) {
            throw Failure(std::string(why) + " (\"" + Printable(result.name) +
                          "\"); name the output file with -o OUTPUT");
        }
        target = FromWindows1252(result.name);
        CheckOutput(target, o.force, ", or -o OUTPUT to write elsewhere");
    }
    {
        const SignalsHeld held;
        OnFile(target,
               [&] { WriteFileAtomic(target, result.data, WriteErrors::RunTime, o.force); });
    }
    Print(target + "\n");
}

void PrintCapacity(const std::string& carrierPath, const std::optional<std::string>& file) {
    if (!PictureExists(carrierPath)) throw Failure(About(carrierPath, kFileNotFound));
    const Bitmap carrier = LoadPicture(carrierPath);
    const std::size_t n = file ? ToWindows1252(FileNamePart(*file)).size() : 0;
    const Capacity capacity =
        CarrierCapacity(carrier.Width(), carrier.Height(), static_cast<std::int64_t>(n));
    Print("Maximale Kapazität: " + FormatCount(capacity.raw, ThousandsSeparator()) + " Bytes\n" +
          std::to_string(capacity.whole) + "\n");
}

void PrintInfo(const std::string& path) {
    if (!PictureExists(path)) throw Failure(About(path, kPictureNotFound));
    std::vector<std::uint8_t> bytes;
    if (IsStandardStream(path)) {
        const std::string input = ReadStandardInput();
        bytes.assign(input.begin(), input.end());
    } else {
        bytes = OnFile(path, [&] { return ReadFileBytes(path); });
    }
    BmpDescription d;
    if (const BmpError e = DescribeBmp(bytes, d); e != BmpError::None) {
        throw Failure(
            About(IsStandardStream(path) ? "standard input" : path, RunTimeText(BmpErrorText(e))));
    }
    // A 0-byte file is an empty picture: it has no bit depth, compression or row order.
    const bool empty = bytes.empty();
    const std::string bits = empty ? "-" : std::to_string(d.bitsPerPixel);
    const std::string compression = empty ? "-" : CompressionName(d.compression);
    const std::string order = empty ? "-" : d.order == RowOrder::TopDown ? "top-down" : "bottom-up";
    std::string text = "File size:       " + std::to_string(bytes.size()) + " bytes\n" +
                       "Width:           " + std::to_string(d.width) + " pixels\n" +
                       "Height:          " + std::to_string(d.height) + " pixels\n" +
                       "Bits per pixel:  " + bits + "\n" + "Compression:     " + compression +
                       "\n" + "Row order:       " + order + "\n";
    if (d.missingRows > 0) {
        text += "Missing rows:    " + std::to_string(d.missingRows) + " of " +
                std::to_string(d.height) +
                " (the pixel data ends early; the missing rows read as black)\n";
    }
    Print(text);
}

}  // namespace pixelhort::cli
