// The page's entry points: plain C functions over bytes in the module's memory. Hiding, restoring
// and the stealth capacity go through the hiding layer, as the window's and the command line's
// do; this file turns the page's input into the layer's requests and its outcomes into the
// window's German words. Each call leaves its outcome in one reply that the worker reads with the
// ph_reply_* getters before the next call; texts are UTF-8.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/messages.h"
#include "engine/payload.h"
#include "engine/road.h"
#include "engine/text.h"
#include "hiding/hiding.h"
#include "image/bitmap.h"
#include "image/bmp.h"
#include "image/codecs.h"
#include "image/fileio.h"
#include "image/picture.h"
#include "seal/seal.h"

namespace {
using namespace pixelhort;

// How a reply is shown: a tool message titled "Fehler", or a run-time error under the
// application's title, as the window's two kinds of message box.
enum Status : std::int32_t { kOk = 0, kMessage = 1, kRunTimeError = 2 };

// The page's own messages, for what the window never meets: a picture beyond the memory that
// a browser gives one page.
constexpr const char* kTooLargeForPage =
    "Das Bild ist zu groß für diese Seite: Sie bearbeitet Bilder bis 200 Megapixel.";
constexpr const char* kOutOfMemory =
    "Der Browser stellt dieser Seite nicht genug Speicher für das Bild bereit.";
// Why the browser could not read a file the user chose: it keeps only a reference to it, and
// the file changed or went away since.
constexpr const char* kUnreadable = "Sie wurde seit der Auswahl geändert, verschoben oder gelöscht";
constexpr const char* kNoSodium =
    "Die Verschlüsselung für versiegelte Dateien ist in diesem Browser nicht gestartet. Bitte "
    "laden Sie die Seite neu oder verwenden Sie einen aktuellen Browser.";
// A decoy ticked but not complete: its file, its password, and that password's repetition.
constexpr const char* kNoDecoy =
    "Bitte wählen Sie eine Tarndatei oder nehmen Sie den Haken bei „Tarndatei mitverstecken“ "
    "heraus.";
constexpr const char* kNoDecoyPassword = "Bitte geben Sie ein Passwort für die Tarndatei an.";
constexpr const char* kDecoyPasswordsDiffer =
    "Die beiden Eingaben des Passworts der Tarndatei stimmen nicht überein. Bitte geben Sie es "
    "in beiden Feldern gleich ein.";
constexpr const char* kWebPTooLarge =
    "WebP-Bilder haben höchstens 16383 x 16383 Pixel. Bitte wählen Sie PNG oder BMP als Format.";
// An error nobody foresaw, with the run-time library's words for it.
std::string UnexpectedText(std::string_view detail) {
    return "Bei der Arbeit ist ein unerwarteter Fehler aufgetreten (" + std::string(detail) +
           "). Bitte laden Sie die Seite neu und versuchen Sie es noch einmal.";
}

// The module's memory may grow to PIXELHORT_WASM_MEMORY bytes. Hiding holds about 9 bytes per
// pixel at once (decoded picture, saved picture, file and payload), so pictures stop well
// below that; 48-megapixel photos pass with room to spare.
constexpr std::int64_t kPageMaxPixels = 200'000'000;
static_assert(kPageMaxPixels * 9 < PIXELHORT_WASM_MEMORY);

// German digit grouping, as the window shows its figures on a German system.
constexpr std::string_view kThousands = ".";

// The longest name the page offers a download under, in UTF-8 bytes. Chromium writes a
// download to "<name>.crdownload" first, so a name past 244 bytes (of the file system's 255)
// gives no file at all; the rest leaves room for the " (1)" a browser adds when a file of that
// name is there.
constexpr std::size_t kLongestDownloadName = 240;

// The picture formats the page writes, as the worker names them. JPEG only the stealth way,
// into a JPEG photo's own coefficients.
enum class Output : std::int32_t { Png = 0, Bmp = 1, WebP = 2, Jpeg = 3 };

// How the file is hidden, as the worker names it: as it is, sealed, or the stealth way (which
// always seals).
enum class Way : std::int32_t { Plain = 0, Sealed = 1, Stealth = 2 };

// The module has no threads of its own: stealth codes on the worker's one.
constexpr unsigned kThreads = 1;

struct Reply {
    Status status = kOk;
    std::string message;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string info;                // the picture's two information lines, or the file's size line
    std::string capacity;            // "Maximale Kapazität: ..." or empty when there is no room
    std::int64_t room = 0;           // the whole-number capacity
    std::string name;                // the download's proposed name
    std::vector<std::uint8_t> data;  // the result's bytes
    std::string note;                // what the page says beside the download
    std::string outputSize;          // beside the format choice: "etwa 23 MB", or empty
    bool jpeg = false;               // a carrier whose coefficients take a stealth file as JPEG
};

Reply reply;

// The carrier decoded when it was chosen, under the number the page gave it.
struct KeptCarrier {
    std::int32_t number = 0;
    Picture picture;
    std::uint64_t fileBytes = 0;  // the size of the file it was decoded from
};
KeptCarrier kept;

// What the carrier chosen last holds the stealth way at the default rates, found when it was
// chosen: its capacity label must not wait for a hide, nor go when a hide uses the picture up.
// Each figure is the largest file that fits under an empty name: a seal keeps the name beside
// the file, so every byte of a name takes one byte from the file.
struct StealthRoom {
    std::int32_t number = 0;
    std::optional<std::int64_t> pixels;  // in its colour samples; none where they take nothing
    std::optional<std::int64_t> jpeg;    // in a JPEG photo's non-zero AC coefficients
};
StealthRoom stealthRoom;

// What the carrier chosen last holds the stealth way beside the decoy chosen last, whose seal
// takes `decoyBytes`: the largest file under an empty name, as StealthRoom has it without a
// decoy. Found when either is chosen, while the carrier's pixels and file are at hand.
struct DecoyRoom {
    std::int32_t number = 0;
    std::uint64_t decoyBytes = 0;
    std::optional<std::int64_t> pixels;
    std::optional<std::int64_t> jpeg;
};
DecoyRoom decoyRoom;

// Tests: set, every keyed hide draws these bytes where it draws random ones, so that the
// page's pictures can be compared with the hiding layer's byte for byte.
std::optional<hiding::FixedRandomness> fixedRandomness;

// About how many bytes the picture of a lossy carrier (a JPEG photo, a lossy WebP) takes in each
// lossless format the page writes, found when it was chosen: the note beside the format choice
// follows the choice at once, and stays when a hide uses the decoded carrier up. Indexed by
// Output (PNG, BMP, WebP) and by whether the stealth way hides (its few changes keep the
// photo's own lowest bits; the other ways rewrite them all with noise, which compresses worse).
struct OutputSizes {
    std::int32_t number = 0;  // 0: the carrier chosen last is not lossy, or none is chosen
    std::array<std::array<std::optional<std::uint64_t>, 2>, 3> bytes;
};
OutputSizes outputSizes;

void Message(std::string text) {
    reply.status = kMessage;
    reply.message = std::move(text);
}

// A run-time error text gets a final "." unless its last character sorts at or before it.
void RunTimeError(std::string text) {
    if (text.empty() || static_cast<unsigned char>(text.back()) > '.') text += '.';
    reply.status = kRunTimeError;
    reply.message = std::move(text);
}

std::string Quoted(std::string_view name) {
    return "„" + std::string(name) + "“";
}

std::string Count(std::uint64_t value) {
    return FormatCount(static_cast<double>(value), kThousands);
}

// The window's text for a file the browser could not read.
std::string UnreadableText(std::string_view name) {
    return messages::FileFailure(messages::Language::German, messages::FileTask::Read,
                                 FileNamePart(name), RuntimeError(kUnreadable));
}

std::string_view Text(const char* utf8) {
    return utf8 != nullptr ? utf8 : "";
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The German text for a picture file that did not decode, with its name and what to do.
std::string DecodeFailureText(std::string_view name, PictureFormat format, PictureError error) {
    const std::string file = Quoted(FileNamePart(name));
    const std::string kind = FormatName(format);
    switch (error) {
        case PictureError::UnknownFormat:
            return "Die Datei " + file + " ist kein Bild, das Pixelhort lesen kann. Bitte wählen "
                   "Sie ein Bild im Format PNG, JPEG, WebP, TIFF, GIF oder BMP.";
        case PictureError::Truncated:
            return "Das Bild " + file + " ist unvollständig: Die " + kind +
                   "-Datei endet vor dem Ende des Bildes. Bitte wählen Sie die vollständige Datei.";
        case PictureError::Unsupported:
            return "Das Bild " + file + " ist in einer Form des " + kind +
                   "-Formats gespeichert, die Pixelhort nicht lesen kann. Bitte speichern Sie es "
                   "mit einem Bildprogramm als PNG mit 8 Bit je Farbe.";
        case PictureError::None:
        case PictureError::TooLarge:
        case PictureError::Malformed:
            break;
    }
    return "Die Datei " + file + " ist keine gültige " + kind +
           "-Datei. Bitte wählen Sie ein anderes Bild.";
}

// Runs one entry point with a fresh reply; memory exhaustion and any escaped error become its
// message instead of ending the module. A picture the layer could not read is worded as the
// page words it when the picture is chosen (`pictureName`); any other RuntimeError is worded
// for the user already.
template <typename Step>
std::int32_t Run(Step&& step, std::string_view pictureName = {}) {
    reply = Reply{};
    try {
        step();
    } catch (const std::bad_alloc&) {
        reply = Reply{};
        Message(kOutOfMemory);
    } catch (const PictureFileError& e) {
        reply = Reply{};
        if (e.Error() == PictureError::TooLarge) {
            Message(kTooLargeForPage);
        } else {
            RunTimeError(DecodeFailureText(pictureName, e.Format(), e.Error()));
        }
    } catch (const BmpFileError& e) {
        reply = Reply{};
        RunTimeError(messages::FileFailure(messages::Language::German, messages::FileTask::Read,
                                           FileNamePart(pictureName), e));
    } catch (const RuntimeError& e) {
        reply = Reply{};
        RunTimeError(e.what());
    } catch (const std::exception& e) {
        reply = Reply{};
        RunTimeError(UnexpectedText(e.what()));
    }
    return reply.status;
}

// Decodes the picture file `name` held in memory with the page's limits, told by its first
// bytes as the command line tells it; false after setting the message.
bool Decode(std::span<const std::uint8_t> bytes, std::string_view name, Picture& picture) {
    const PictureLimits limits{.maxPixels = kPageMaxPixels};
    const PictureFormat format = SniffFormat(bytes.first(std::min<std::size_t>(bytes.size(), 12)));
    // BMP files, and empty files as before, go through the BMP reader with its own texts.
    if (format == PictureFormat::Bmp || bytes.empty()) {
        Bitmap bitmap;
        const BmpError error = DecodeBmp(bytes, bitmap, limits);
        if (error == BmpError::None) {
            picture = {};
            picture.info.format = PictureFormat::Bmp;
            picture.info.alpha = HasAlphaBytes(bitmap);
            picture.bitmap = std::move(bitmap);
            return true;
        }
        if (error == BmpError::TooLarge) {
            Message(kTooLargeForPage);
        } else {
            RunTimeError(messages::FileFailure(messages::Language::German,
                                               messages::FileTask::Read, FileNamePart(name),
                                               BmpFileError(error)));
        }
        return false;
    }
    const DecodeStatus status = DecodePicture(bytes, picture, limits);
    if (status.Ok()) return true;
    if (status.error == PictureError::TooLarge) {
        Message(kTooLargeForPage);
    } else {
        RunTimeError(DecodeFailureText(name, format, status.error));
    }
    return false;
}

// Why a picture of this kind cannot hold a hidden file (its compression changes the lowest
// bits, or it keeps too few colours), or nullopt when it can. A JPEG holds one in its
// coefficients, where the stealth way hides it.
std::optional<std::string> HoldsNothingText(std::string_view name, const PictureInfo& info) {
    std::string why;
    if (info.format == PictureFormat::Gif) {
        why = "ein GIF: Es kann höchstens 256 Farben halten, die veränderten untersten Bits der "
              "Farben überstehen das nicht";
    } else if (info.lossy && info.format != PictureFormat::Jpeg) {
        why = "ein verlustbehaftetes WebP: Seine Kompression verändert die untersten Bits der "
              "Farben, in denen die versteckte Datei steht";
    } else {
        return std::nullopt;
    }
    return "Das Bild " + Quoted(FileNamePart(name)) + " ist " + why +
           ". Es kann keine versteckte Datei enthalten. Bitte wählen Sie das Bild, das beim "
           "Verstecken entstanden ist (PNG, BMP, WebP, TIFF oder ein unauffällig verstecktes "
           "JPEG).";
}

std::string PictureInfoText(std::size_t size, const Bitmap& picture) {
    return "Dateigröße: " + Count(size) + " Bytes\r\nBildgröße: " +
           std::to_string(picture.Width()) + " x " + std::to_string(picture.Height()) +
           " Pixel ²";
}

std::size_t NameLength(std::string_view utf8Name) {
    return ToWindows1252(FileNamePart(utf8Name)).size();
}

// ---- Download names ---------------------------------------------------------------------------
// A browser writes a download under the name the page offers only when it likes every character
// of it; otherwise it writes another name, and the page's "Heruntergeladen: NAME" would name a
// file that is not there. So the page offers only names a browser keeps as they are. Chromium,
// for one, puts "_" for the characters it does not take in a name (path delimiters, "*?<>|\"",
// Unicode's format characters, which include the bidirectional controls), and for white space
// or a "~" at either end; it drops dots at either end, and names a download "download" when its
// name is nothing but dots, hyphens and underscores.

// One character of UTF-8 text: its code point (U+FFFD for a byte that is not valid UTF-8) and
// its bytes.
struct Character {
    char32_t code = 0;
    std::string_view bytes;
};

std::vector<Character> Characters(std::string_view text) {
    std::vector<Character> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view bytes = text.substr(i, length);
        char32_t code = 0xFFFD;
        if (lead < 0x80 || (length <= text.size() - i && IsValidUtf8(bytes))) {
            code = length == 1 ? lead
                   : length == 2 ? lead & 0x1Fu
                   : length == 3 ? lead & 0x0Fu
                                 : lead & 0x07u;
            for (std::size_t k = 1; k < length; ++k) {
                code = (code << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3Fu);
            }
            out.push_back({code, bytes});
            i += length;
        } else {
            out.push_back({code, text.substr(i, 1)});
            ++i;
        }
    }
    return out;
}

bool Within(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

// The controls that turn the direction of the text around it (U+202A to U+202E, U+2066 to
// U+2069): "\u202Etxt.exe" shows as "exe.txt".
bool IsBidiControl(char32_t c) {
    return Within(c, 0x202A, 0x202E) || Within(c, 0x2066, 0x2069);
}

// Unicode's white space.
bool IsWhiteSpace(char32_t c) {
    return Within(c, 0x09, 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           Within(c, 0x2000, 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Unicode's format characters (general category Cf): zero-width spaces and joiners, the
// direction marks and controls, the soft hyphen, the byte order mark, tags.
bool IsFormatCharacter(char32_t c) {
    return c == 0xAD || Within(c, 0x600, 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
           Within(c, 0x890, 0x891) || c == 0x8E2 || c == 0x180E || Within(c, 0x200B, 0x200F) ||
           Within(c, 0x202A, 0x202E) || Within(c, 0x2060, 0x2064) || Within(c, 0x2066, 0x206F) ||
           c == 0xFEFF || Within(c, 0xFFF9, 0xFFFB) || c == 0x110BD || c == 0x110CD ||
           Within(c, 0x13430, 0x1343F) || Within(c, 0x1BCA0, 0x1BCA3) ||
           Within(c, 0x1D173, 0x1D17A) || c == 0xE0001 || Within(c, 0xE0020, 0xE007F);
}

// Characters that show nothing: white space, format characters, and the fillers and selectors
// that fonts draw empty.
bool IsInvisible(char32_t c) {
    return IsWhiteSpace(c) || IsFormatCharacter(c) || c == 0x34F || c == 0x115F || c == 0x1160 ||
           Within(c, 0x17B4, 0x17B5) || Within(c, 0x180B, 0x180D) || c == 0x180F ||
           c == 0x2800 || c == 0x3164 || Within(c, 0xFE00, 0xFE0F) || c == 0xFFA0 ||
           Within(c, 0xE0100, 0xE01EF);
}

// Characters no download name keeps: path delimiters and the characters Windows refuses,
// format characters, non-characters and what did not decode; and the slashes that only look
// like a path delimiter (the fullwidth and the division slash, say), which a name must not fake.
bool IsUnkeptInName(char32_t c) {
    constexpr std::string_view kRefused = "\"*/:<>?\\|";
    return (c < 0x80 && kRefused.find(static_cast<char>(c)) != std::string_view::npos) ||
           c < 0x20 || Within(c, 0x7F, 0x9F) || IsFormatCharacter(c) || Within(c, 0xFDD0, 0xFDEF) ||
           (c & 0xFFFE) == 0xFFFE || c == 0xFFFD || c == 0x2044 || c == 0x2215 || c == 0x2216 ||
           c == 0x29F8 || c == 0x29F9 || c == 0xFE68 || c == 0xFF0F || c == 0xFF3C;
}

// The longest start of UTF-8 text of at most `bytes` bytes that ends between two characters.
std::string_view Utf8Start(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// A name no longer than a browser writes: a longer one is cut in its stem, its extension kept.
std::string Shortened(std::string_view name) {
    if (name.size() <= kLongestDownloadName) return std::string(name);
    const std::size_t dot = name.rfind('.');
    // An extension is what follows the last dot of a name that has more before it, and is short.
    const bool extension = dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16;
    const std::string_view tail = extension ? name.substr(dot) : std::string_view();
    return std::string(Utf8Start(name.substr(0, name.size() - tail.size()),
                                 kLongestDownloadName - tail.size())) +
           std::string(tail);
}

// The name a browser keeps for `name` (UTF-8, a file-name part): the characters it does not
// keep become "_", and the name is cut to the length it writes; empty when it keeps nothing of
// it (a name of dots, hyphens and underscores only).
std::string KeptName(std::string_view name) {
    std::string replaced;
    for (const Character& c : Characters(name)) {
        if (IsUnkeptInName(c.code)) {
            replaced += '_';
        } else {
            replaced += c.bytes;
        }
    }
    const std::string shortened = Shortened(replaced);
    std::vector<Character> cut = Characters(shortened);
    while (!cut.empty() && cut.front().code == '.') cut.erase(cut.begin());
    while (!cut.empty() && cut.back().code == '.') cut.pop_back();
    std::string out;
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const bool end = i == 0 || i + 1 == cut.size();
        const char32_t c = cut[i].code;
        if (end && (IsWhiteSpace(c) || c == '~')) {
            out += '_';
        } else {
            out += cut[i].bytes;
        }
    }
    if (out.find_first_not_of("._-") == std::string::npos) return {};
    return out;
}

// The note beside a download offered as `offered` in place of `name`: why, and under which name
// it was written. `what` names the name ("Der Name", "Der gespeicherte Dateiname").
std::string RenamedNote(std::string_view what, std::string_view name, std::string_view offered) {
    std::string why;
    if (name.size() > kLongestDownloadName) {
        why = " ist länger, als ein Browser einen Dateinamen speichern kann";
    }
    if (KeptName(name) != Shortened(name)) {
        why += std::string(why.empty() ? "" : " und") +
               " enthält Zeichen, die ein Browser so nicht in einen Dateinamen schreibt";
    }
    return std::string(what) + " " + Quoted(name) + why + ". Die Datei wurde deshalb als " +
           Quoted(offered) + " heruntergeladen; benennen Sie sie bei Bedarf um.";
}

// Offers the result under `name` (a name the page made: the carrier's with "-versteckt").
void OfferAs(std::string_view name) {
    reply.name = KeptName(name);
    if (reply.name.empty()) reply.name = "bild";
    if (reply.name != name) reply.note = RenamedNote("Der Name", name, reply.name);
}

// The name under which a restored file is offered when its stored name cannot name one.
constexpr const char* kFallbackName = "wiederhergestellte-datei";

// Offers a restored file under its stored name (UTF-8; its file-name part), as a browser keeps
// it. One that is cut off, empty, a folder's name, holds a control character or a
// bidirectional control, is made only of invisible characters, or of which a browser keeps
// nothing gets the fallback name and a note that says why; one a browser changes is offered as
// it keeps it, with a note.
void OfferRestored(std::string_view utf8Name, bool nameComplete) {
    const std::string_view stored = FileNamePart(utf8Name);
    const std::vector<Character> characters = Characters(stored);
    const auto any = [&](bool (*test)(char32_t)) {
        return std::any_of(characters.begin(), characters.end(),
                           [test](const Character& c) { return test(c.code); });
    };
    const bool invisible = std::all_of(characters.begin(), characters.end(),
                                       [](const Character& c) { return IsInvisible(c.code); });
    const std::string keptName = KeptName(stored);
    const char* why = nullptr;
    if (!nameComplete) {
        why = "Das Bild endet im gespeicherten Dateinamen";
    } else if (stored.empty() || stored == "." || stored == "..") {
        why = "Der gespeicherte Dateiname ist leer oder der Name eines Ordners";
    } else if (any([](char32_t c) { return c < 0x20 || Within(c, 0x7F, 0x9F); })) {
        why = "Der gespeicherte Dateiname enthält Steuerzeichen";
    } else if (any(IsBidiControl)) {
        why = "Der gespeicherte Dateiname enthält Steuerzeichen, die die Schreibrichtung "
              "umkehren und so eine andere Endung vortäuschen können";
    } else if (invisible) {
        why = "Der gespeicherte Dateiname besteht nur aus unsichtbaren Zeichen";
    } else if (keptName.empty()) {
        why = "Der gespeicherte Dateiname besteht nur aus Zeichen, die ein Browser nicht als "
              "Dateinamen speichert (etwa Punkten, Binde- und Unterstrichen)";
    }
    if (why == nullptr) {
        reply.name = keptName;
        if (reply.name != stored) {
            reply.note = RenamedNote("Der gespeicherte Dateiname", stored, reply.name);
        }
        return;
    }
    reply.name = kFallbackName;
    reply.note = std::string(why) + ", daher wurde die Datei als " + Quoted(kFallbackName) +
                 " heruntergeladen. Bitte geben Sie ihr einen passenden Namen.";
}

// ---- Hiding -----------------------------------------------------------------------------------

// Bytes the worker handed over with malloc, freed when the call ends or as soon as decoded.
struct Owned {
    std::uint8_t* bytes;
    void Free() {
        std::free(bytes);
        bytes = nullptr;
    }
    ~Owned() { Free(); }
};

// The name of the picture hidden into `carrier`: the carrier's name with "-versteckt" and the
// written format's extension, so that the download never takes the carrier's own name.
std::string HiddenPictureName(std::string_view carrier, Output output) {
    std::string_view stem = FileNamePart(carrier);
    if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = stem.substr(0, dot);
    }
    if (stem.empty()) stem = "bild";
    const char* extension = output == Output::Bmp    ? ".bmp"
                            : output == Output::WebP ? ".webp"
                            : output == Output::Jpeg ? ".jpg"
                                                     : ".png";
    return std::string(stem) + "-versteckt" + extension;
}

PictureFormat FormatOf(Output output) {
    switch (output) {
        case Output::Bmp: return PictureFormat::Bmp;
        case Output::WebP: return PictureFormat::WebP;
        case Output::Jpeg: return PictureFormat::Jpeg;
        case Output::Png: break;
    }
    return PictureFormat::Png;
}

// The capacity label of a carrier for the file: its whole capacity for the file under its own
// name, or sealed the largest file that fits sealed even if it does not compress.
std::int64_t RoomFor(std::int32_t width, std::int32_t height, std::string_view utf8Name,
                     bool sealed) {
    if (!sealed) {
        return CarrierCapacity(width, height, static_cast<std::int64_t>(NameLength(utf8Name)))
            .whole;
    }
    const std::int64_t room = HideCapacity(width, height, seal::kStoredName);
    return std::max<std::int64_t>(seal::LargestFile(room, NameLength(utf8Name)), 0);
}

// A rate as German writes it: "0,1".
std::string RateText(double rate) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", rate);
    std::string written(text.data());
    std::replace(written.begin(), written.end(), '.', ',');
    return written;
}

// The command line's "not enough room" in German: the file's (or its seal's) size, and what the
// picture holds for a file of its name.
std::string NoRoomText(std::int64_t size, std::int64_t capacity) {
    if (capacity < 0) {
        return std::string(messages::kNoRoom) +
               " Das Bild fasst 0 Bytes, zu wenig schon für die Kopfdaten und den Namen der "
               "Datei. Bitte wählen Sie ein größeres Bild.";
    }
    return std::string(messages::kNoRoom) + " Die Datei braucht " +
           Count(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))) +
           " Bytes, das Bild fasst " + Count(static_cast<std::uint64_t>(capacity)) +
           " Bytes für eine Datei dieses Namens. Bitte wählen Sie ein größeres Bild oder eine "
           "kleinere Datei.";
}

// What a carrier holds the stealth way, for the messages below: " Bytes (0,1 Bit je Farbwert,
// 1.234 Farbwerte)."
std::string StealthRoomText(const hiding::Hidden& hidden, bool jpeg) {
    return Count(static_cast<std::uint64_t>(hidden.capacity)) + " Bytes (" +
           RateText(hidden.rate) +
           (jpeg ? " Bit je von null verschiedenem AC-Koeffizienten, " +
                       Count(hidden.coverElements) + " davon)."
                 : " Bit je Farbwert, " + Count(hidden.coverElements) + " Farbwerte).");
}

// The message for a file whose seal passes the stealth way's ceiling in the carrier, with the
// numbers: the seal's size, what the carrier holds at the rate, and the largest file it takes.
std::string StealthNoRoomText(std::string_view carrierName, const hiding::Hidden& hidden,
                              bool jpeg) {
    std::string text =
        "Die Datei passt nicht unauffällig in das Bild " + Quoted(FileNamePart(carrierName)) +
        ": Versiegelt braucht sie " + Count(static_cast<std::uint64_t>(hidden.size)) +
        " Bytes, das Bild fasst unauffällig " + StealthRoomText(hidden, jpeg);
    if (hidden.largestFile > 0) {
        text += " Eine Datei, die sich nicht komprimieren lässt, darf höchstens " +
                Count(static_cast<std::uint64_t>(hidden.largestFile)) + " Bytes groß sein.";
    }
    return text + " Bitte wählen Sie ein größeres Bild oder eine kleinere Datei.";
}

// The same for a file and a decoy that do not fit together: both seals (`size` holds the two
// together), what the carrier holds, and the largest file that fits beside this decoy.
std::string DecoyNoRoomText(std::string_view carrierName, const hiding::Hidden& hidden,
                            bool jpeg) {
    const auto both = static_cast<std::uint64_t>(std::max<std::int64_t>(hidden.size, 0));
    const auto decoy = static_cast<std::uint64_t>(hidden.decoySize);
    std::string text = "Die Datei und die Tarndatei passen nicht zusammen unauffällig in das Bild " +
                       Quoted(FileNamePart(carrierName)) + ": Versiegelt braucht die Datei " +
                       Count(both - std::min(both, decoy)) + " Bytes und die Tarndatei " +
                       Count(decoy) + " Bytes, das Bild fasst unauffällig " +
                       StealthRoomText(hidden, jpeg);
    if (hidden.largestFile >= 0) {
        text += " Neben dieser Tarndatei darf eine Datei, die sich nicht komprimieren lässt, "
                "höchstens " +
                Count(static_cast<std::uint64_t>(hidden.largestFile)) + " Bytes groß sein.";
    } else {
        text += " Neben dieser Tarndatei bleibt kein Platz für eine Datei.";
    }
    return text +
           " Bitte wählen Sie ein größeres Bild, eine kleinere Datei oder eine kleinere Tarndatei.";
}

// The note beside a picture hidden the stealth way into a lossless copy of a lossy carrier.
std::string DecompressedNote(std::string_view carrierName, const PictureInfo& info) {
    const bool jpeg = info.format == PictureFormat::Jpeg;
    return "Das Bild " + Quoted(FileNamePart(carrierName)) + " war " +
           (jpeg ? "ein JPEG" : "ein verlustbehaftetes WebP") +
           ": Unauffällig in ein verlustfreies Bild versteckt, ist die Datei leichter zu "
           "entdecken, weil seine Pixel das Raster der Kompression verraten. " +
           (jpeg ? "Besser bleibt ein JPEG-Foto ein JPEG (Bild speichern als JPEG), oder Sie "
                   "wählen ein PNG."
                 : "Besser eignet sich ein PNG oder ein auf ein Viertel verkleinertes Foto.");
}

// The note for a lossless carrier that was decoded from a JPEG: its pixels still bear the grid.
std::string GridNote(std::string_view carrierName) {
    return "Das Bild " + Quoted(FileNamePart(carrierName)) +
           " ist ein entpacktes JPEG-Foto: Seine Pixel tragen noch das 8 × 8-Raster der "
           "JPEG-Kompression, und unauffällig darin versteckt ist die Datei leicht zu entdecken. "
           "Besser verstecken Sie sie im JPEG selbst (Bild speichern als JPEG) oder in einer "
           "Kopie, die um einen nicht ganzzahligen Faktor verkleinert ist (etwa auf 70 %).";
}

// Sets the message where the layer stopped a hide.
void HideStopped(const hiding::Hidden& hidden, std::string_view carrierName,
                 std::string_view fileName, std::string_view password, Output output) {
    switch (hidden.outcome) {
        case hiding::HideOutcome::Done:
            return;
        case hiding::HideOutcome::NoRoom:
            return Message(NoRoomText(hidden.size, hidden.capacity));
        case hiding::HideOutcome::NoStealthRoom:
            if (hidden.decoySize > 0) {
                return Message(DecoyNoRoomText(carrierName, hidden, output == Output::Jpeg));
            }
            return Message(StealthNoRoomText(carrierName, hidden, output == Output::Jpeg));
        case hiding::HideOutcome::KeyColumnZero:
        case hiding::HideOutcome::NoMask:
            // Where the run-time library reported a "Division by zero": what to do.
            return RunTimeError(messages::KeyColumnZero(
                messages::Language::German, FileNamePart(carrierName), hidden.emptyCarrier));
        case hiding::HideOutcome::NameNotWindows1252:
            // Without a seal the stored format keeps names in Windows-1252: any other
            // character would come back as "?". A seal keeps any name.
            return Message(messages::NameCharacter(
                messages::Language::German, FirstOutsideWindows1252(fileName).value_or(U'?')));
        case hiding::HideOutcome::PasswordNotWindows1252:
            // Every character the stored format lacks would become the same "?": such
            // passwords would all open each other's pictures.
            return Message(messages::PasswordCharacter(
                messages::Language::German, FirstOutsideWindows1252(password).value_or(U'?')));
        case hiding::HideOutcome::JpegNeedsStealth:
            return RunTimeError("Das Bild " + Quoted(FileNamePart(carrierName)) +
                                " ist kein JPEG: Als JPEG versteckt Pixelhort nur in einem "
                                "JPEG-Foto. Bitte wählen Sie PNG, BMP oder WebP als Format.");
        case hiding::HideOutcome::TooLargeForWebP:
            return Message(kWebPTooLarge);
        case hiding::HideOutcome::DecoySamePassword:
            return Message(
                "Das Passwort der Tarndatei ist dasselbe wie das der Datei. Bitte geben Sie der "
                "Tarndatei ein eigenes Passwort: Es öffnet nur sie.");
        case hiding::HideOutcome::DecoyNeedsStealth:
            return Message("Eine Tarndatei lässt sich nur unauffällig (Stealth) verstecken.");
        case hiding::HideOutcome::DecoyTooLarge:
            return Message("Die Tarndatei ist für dieses Bild zu groß: Versiegelt braucht sie " +
                           Count(static_cast<std::uint64_t>(hidden.decoySize)) +
                           " Bytes, eine Tarndatei darf hier höchstens " +
                           Count(static_cast<std::uint64_t>(hidden.capacity)) +
                           " Bytes belegen, damit die Datei um sie herum Platz findet. Bitte "
                           "wählen Sie eine kleinere Tarndatei oder ein größeres Bild.");
        case hiding::HideOutcome::StealthPastItsFile:
            return Message(messages::StealthPastItsFile(
                messages::Language::German, FileNamePart(carrierName), hidden.width,
                hidden.height, hidden.pictureBytes, hidden.fileBytes,
                hiding::kStealthPictureBytesPerFileByte));
        case hiding::HideOutcome::NotACarrier:
            break;
    }
    RunTimeError(UnexpectedText("kein Bild, in das sich verstecken lässt"));
}

// ---- Restoring --------------------------------------------------------------------------------

// Sets the message where a restore found no file.
void RestoreStopped(const hiding::Restored& restored, const hiding::Limits& limits,
                    std::string_view pictureName) {
    switch (restored.found) {
        case hiding::Found::File:
            return;
        case hiding::Found::Nothing:
            return Message(messages::kNoPayload);
        case hiding::Found::KeyColumnZero:
            return RunTimeError(messages::KeyColumnZero(
                messages::Language::German, FileNamePart(pictureName), restored.emptyPicture));
        case hiding::Found::NotACarrier:
            if (const auto why = HoldsNothingText(pictureName, restored.info)) {
                return RunTimeError(*why);
            }
            return Message(messages::kNoPayload);
        case hiding::Found::SealDamaged:
            return Message(messages::kSealRefused);
        case hiding::Found::SealTooNew:
            return Message(messages::kSealTooNew);
        case hiding::Found::SealTooCostly:
            return Message(messages::SealTooCostly(
                messages::Language::German, restored.demanded.memoryKiB, restored.demanded.passes,
                limits.sealCeiling.memoryKiB, limits.sealCeiling.passes));
        case hiding::Found::SealTooLarge:
            return Message(messages::SealTooLarge(messages::Language::German, restored.size,
                                                  limits.largestFile));
    }
}

}  // namespace

// The worker's handler of progress: step y of `height` (rows of a walk, or percent).
EM_JS(void, ph_walk_row, (std::int32_t y, std::int32_t height), {
    if (Module.onWalkRow) Module.onWalkRow(y, height);
});

// Fills `size` bytes at `into` with the file to hide that the worker holds, read there and
// then; gives the bytes read, or -1 when the browser could not read the file.
EM_JS(double, ph_read_hide_file, (std::uint8_t * into, double size),
      { return Module.readHideFile(into, size); });

// Whether libsodium.js has started in the worker: the key derivation, seals and stealth need it.
EM_JS(std::int32_t, ph_seal_ready, (), { return Module.sodiumReady() ? 1 : 0; });

namespace {

// The layer's stages and rows on the page's progress bar.
hiding::Progress PageProgress() {
    hiding::Progress progress;
    progress.stage = [](hiding::Stage stage) { ph_walk_row(hiding::StagePercent(stage), 100); };
    progress.row = [](std::int32_t row, std::int32_t rows) { ph_walk_row(row, rows); };
    return progress;
}

// Up to `limit` bytes of the file to hide (of `size` bytes, named `name`).
std::vector<std::uint8_t> ReadHideFile(std::uint64_t limit, double size, std::string_view name) {
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::min<double>(static_cast<double>(limit), size)));
    const double read = ph_read_hide_file(bytes.data(), static_cast<double>(bytes.size()));
    if (read < 0) throw RuntimeError(UnreadableText(name));
    bytes.resize(static_cast<std::size_t>(read));
    return bytes;
}

// The largest file of a name of `nameBytes` bytes that fits where the largest file under an
// empty name is `largest`; -1 for none.
std::int64_t LargestForName(std::int64_t largest, std::size_t nameBytes) {
    if (largest < 0) return -1;
    return std::max<std::int64_t>(largest - static_cast<std::int64_t>(nameBytes), -1);
}

// What the stealth way takes in a chosen carrier, noted when it is chosen (beside a decoy whose
// seal takes `decoyBytes`): in its colour samples (the decoded `picture`), and in a JPEG file's
// coefficients (its `bytes`, read before the pixels are decoded so that the two never take
// memory at once). Where the coefficients do not read in this page's memory, they take nothing.
std::optional<std::int64_t> CoefficientRoom(std::span<const std::uint8_t> bytes,
                                            std::uint64_t decoyBytes = 0) {
    try {
        return hiding::StealthCapacity({.bytes = bytes}, 0, std::nullopt, PictureFormat::Jpeg,
                                       decoyBytes)
            .largestFile;
    } catch (const RuntimeError&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// What a lossy carrier's picture takes in the page's lossless formats. A format the picture does
// not fit (WebP past its largest side), or one whose sample does not encode in the page's
// memory, gets no figure.
OutputSizes LossySizes(std::int32_t number, const Picture& picture) {
    OutputSizes sizes;
    sizes.number = number;
    for (const Output output : {Output::Png, Output::Bmp, Output::WebP}) {
        if (output == Output::WebP && (picture.bitmap.Width() > kMaxWebPSide ||
                                       picture.bitmap.Height() > kMaxWebPSide)) {
            continue;
        }
        for (const bool stealth : {false, true}) {
            try {
                sizes.bytes[static_cast<std::size_t>(output)][stealth ? 1 : 0] =
                    hiding::EstimateOutputBytes(
                        picture, FormatOf(output),
                        stealth ? hiding::Way::Stealth : hiding::Way::Standard);
            } catch (const RuntimeError&) {
            } catch (const std::bad_alloc&) {
            }
        }
    }
    return sizes;
}

// A file size as a user reads it: KB, MB and GB of powers of 1000 (as the command line counts
// its MB), one decimal below 10 and whole numbers above.
std::string SizeText(std::uint64_t bytes) {
    if (bytes < 1000) return Count(bytes) + " Bytes";
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), value < 9.95 ? "%.1f" : "%.0f", value);
    std::string number(text.data());
    std::replace(number.begin(), number.end(), '.', ',');
    return number + " " + kUnits[unit];
}

std::optional<std::int64_t> PixelRoom(Picture& picture, std::uint64_t fileBytes,
                                     std::uint64_t decoyBytes = 0) {
    // Palette and 16-bit pictures are hidden into as 24-bit pictures of the same colours: the
    // kept carrier becomes one now, rather than the room being measured on a copy.
    if (!picture.bitmap.MakeExactRgb()) throw std::bad_alloc();
    if (picture.bitmap.Empty()) return std::nullopt;
    return hiding::StealthCapacity({.picture = &picture, .fileBytes = fileBytes}, 0, std::nullopt,
                                   PictureFormat::Png, decoyBytes)
        .largestFile;
}

// The decoy's seal size as the worker hands it over (a double, as JavaScript's numbers are).
std::uint64_t DecoyBytes(double decoyBytes) {
    return decoyBytes > 0 ? static_cast<std::uint64_t>(decoyBytes) : 0;
}

}  // namespace

extern "C" {

/// Describes a picture chosen for a path field: its two information lines, width and height;
/// the window's messages for a file that does not load. A picture to restore from (`keepAs`
/// negative) is refused when its kind cannot hold a hidden file. With a positive `keepAs`, the
/// decoded picture is kept as the carrier for the next hide that names the same number, as the
/// window keeps the carrier it loaded, and what it holds the stealth way is noted: alone, and
/// beside the decoy whose seal takes `decoyBytes` (0: none is chosen).
EMSCRIPTEN_KEEPALIVE std::int32_t ph_picture(const std::uint8_t* bytes, std::uint32_t size,
                                             const char* name, std::int32_t keepAs,
                                             double decoyBytes) {
    if (keepAs > 0) {
        kept = {};
        stealthRoom = {};
        decoyRoom = {};
        outputSizes = {};
    }
    return Run(
        [&] {
            const std::span<const std::uint8_t> file(bytes, size);
            const std::uint64_t decoy = DecoyBytes(decoyBytes);
            std::optional<std::int64_t> jpegRoom;
            std::optional<std::int64_t> jpegDecoyRoom;
            if (keepAs > 0 && SniffFormat(file.first(std::min<std::size_t>(size, 12))) ==
                                  PictureFormat::Jpeg) {
                jpegRoom = CoefficientRoom(file);
                if (decoy > 0) jpegDecoyRoom = CoefficientRoom(file, decoy);
            }
            Picture picture;
            if (!Decode(file, Text(name), picture)) return;
            if (keepAs < 0) {
                if (const auto why = HoldsNothingText(Text(name), picture.info)) {
                    return RunTimeError(*why);
                }
            }
            reply.width = picture.bitmap.Width();
            reply.height = picture.bitmap.Height();
            reply.info = PictureInfoText(size, picture.bitmap);
            if (keepAs > 0) {
                stealthRoom = {keepAs, PixelRoom(picture, size), jpegRoom};
                if (decoy > 0) {
                    decoyRoom = {keepAs, decoy, PixelRoom(picture, size, decoy), jpegDecoyRoom};
                }
                reply.jpeg = jpegRoom.has_value();
                if (picture.info.lossy) outputSizes = LossySizes(keepAs, picture);
                kept = {keepAs, std::move(picture), size};
            }
        },
        Text(name));
}

/// Describes a decoy chosen beside the file: its size line, and in the reply's room the bytes
/// its seal takes of the stealth room (what hiding it beside the file takes). The file is read
/// whole here, and once more when it is hidden.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_decoy(const std::uint8_t* bytes, std::uint32_t size,
                                           const char* name) {
    return Run([&] {
        reply.info = "Größe: " + Count(size) + " Bytes";
        reply.room = static_cast<std::int64_t>(
            hiding::StealthSealBytes(FileNamePart(Text(name)), {bytes, size}));
    });
}

/// Notes what the carrier chosen under `number` holds the stealth way beside a decoy whose seal
/// takes `decoyBytes`, for the capacity label. `carrier` (malloc'ed, freed when the call ends;
/// null when the carrier is kept decoded and is no JPEG) is the carrier's file: its pixels are
/// decoded again and kept for the next hide when they are not kept, and a JPEG's coefficients
/// are read from it. A carrier that no longer reads leaves the figure unknown; the hide says why.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_decoy_room(std::uint8_t* carrier, std::uint32_t carrierSize,
                                                const char* carrierName, std::int32_t number,
                                                double decoyBytes) {
    Owned owned{carrier};
    decoyRoom = {};
    return Run(
        [&] {
            const std::uint64_t decoy = DecoyBytes(decoyBytes);
            if (number <= 0 || decoy == 0) return;
            DecoyRoom room{number, decoy, std::nullopt, std::nullopt};
            if (carrier != nullptr) {
                const std::span<const std::uint8_t> file(carrier, carrierSize);
                if (SniffFormat(file.first(std::min<std::size_t>(carrierSize, 12))) ==
                    PictureFormat::Jpeg) {
                    room.jpeg = CoefficientRoom(file, decoy);
                }
                if (kept.number != number) {
                    Picture picture;
                    if (!Decode(file, Text(carrierName), picture)) {
                        reply = Reply{};
                        return;
                    }
                    owned.Free();
                    kept = {number, std::move(picture), carrierSize};
                }
            }
            if (kept.number == number) room.pixels = PixelRoom(kept.picture, kept.fileBytes, decoy);
            decoyRoom = room;
        },
        Text(carrierName));
}

/// The number of the carrier kept for the next hide, 0 for none.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_kept_carrier() {
    return kept.number;
}

/// The size line of a file to hide, and a carrier's capacity (width x height, 0 x 0 when none
/// is chosen; `carrier` the number it was chosen under) for a file of that name, hidden in the
/// `way` (Way) as the `output` (Output) format: the capacity text only when there is room. For a
/// lossy carrier written in a lossless format, about how large its picture will be. The stealth
/// way's capacity is the room left beside a decoy whose seal takes `decoyBytes` (0: none).
EMSCRIPTEN_KEEPALIVE std::int32_t ph_describe_file(double size, const char* name,
                                                   std::int32_t width, std::int32_t height,
                                                   std::int32_t way, std::int32_t carrier,
                                                   std::int32_t output, double decoyBytes) {
    return Run([&] {
        reply.info = "Größe: " + FormatCount(size, kThousands) + " Bytes";
        const auto format = static_cast<Output>(output);
        if (carrier != 0 && carrier == outputSizes.number && format != Output::Jpeg &&
            static_cast<std::size_t>(format) < outputSizes.bytes.size()) {
            const std::optional<std::uint64_t> bytes =
                outputSizes.bytes[static_cast<std::size_t>(format)]
                                 [static_cast<Way>(way) == Way::Stealth ? 1 : 0];
            if (bytes) reply.outputSize = "etwa " + SizeText(*bytes);
        }
        if (static_cast<Way>(way) == Way::Stealth) {
            // The largest file that fits even if it does not compress, at the default rate of
            // the colour samples or, written as JPEG, of the photo's coefficients.
            // Beside a decoy, what its seal leaves.
            const std::uint64_t decoy = DecoyBytes(decoyBytes);
            const bool jpeg = static_cast<Output>(output) == Output::Jpeg;
            std::optional<std::int64_t> largest;
            if (decoy > 0) {
                if (carrier != 0 && carrier == decoyRoom.number && decoy == decoyRoom.decoyBytes) {
                    largest = jpeg ? decoyRoom.jpeg : decoyRoom.pixels;
                }
            } else if (carrier != 0 && carrier == stealthRoom.number) {
                largest = jpeg ? stealthRoom.jpeg : stealthRoom.pixels;
            }
            reply.room = largest ? std::max<std::int64_t>(
                                       LargestForName(*largest, FileNamePart(Text(name)).size()), 0)
                                 : 0;
            if (reply.room > 0) {
                reply.capacity = std::string("Maximale Kapazität (unauffällig") +
                                 (decoy > 0 ? ", neben der Tarndatei" : "") +
                                 "): " + Count(static_cast<std::uint64_t>(reply.room)) + " Bytes";
            }
            return;
        }
        if (static_cast<Way>(way) == Way::Sealed) {
            reply.room = RoomFor(width, height, Text(name), true);
            if (reply.room > 0) {
                reply.capacity = "Maximale Kapazität (versiegelt): " +
                                 Count(static_cast<std::uint64_t>(reply.room)) + " Bytes";
            }
            return;
        }
        const Capacity capacity =
            CarrierCapacity(width, height, static_cast<std::int64_t>(NameLength(Text(name))));
        reply.room = capacity.whole;
        if (capacity.whole > 0) {
            reply.capacity =
                "Maximale Kapazität: " + FormatCount(capacity.raw, kThousands) + " Bytes";
        }
    });
}

/// The hide command. `carrier` (malloc'ed, `carrierSize` bytes, freed once decoded) is the
/// carrier's file; null stands for the carrier kept under the number `keptAs`, or for a field
/// without a file when none is kept under it. The carrier takes the file of `fileSize` bytes
/// (negative for none) named `fileName`, whose bytes the layer asks the worker for only once it
/// needs them; `way` (Way) says how. A missing input is named in the form's order: the file,
/// the picture, the password. On success the reply holds the picture in the `output` format and
/// its proposed name; a JPEG only the stealth way, from a JPEG carrier's own bytes.
/// With `decoyWanted` (the stealth way only), the decoy's file (`decoy`, malloc'ed, freed when
/// the call ends; null for none chosen) named `decoyName` is hidden first under `decoyPassword`,
/// which `decoyRepeat` must repeat; those are asked for after the file's own inputs.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_hide(std::uint8_t* carrier, std::uint32_t carrierSize,
                                          const char* carrierName, std::int32_t keptAs,
                                          double fileSize, const char* fileName,
                                          const char* password, std::int32_t output,
                                          std::int32_t way, std::int32_t decoyWanted,
                                          std::uint8_t* decoy, std::uint32_t decoySize,
                                          const char* decoyName, const char* decoyPassword,
                                          const char* decoyRepeat) {
    Owned owned{carrier};
    Owned ownedDecoy{decoy};
    return Run(
        [&] {
            const bool useKept = carrier == nullptr && keptAs != 0 && keptAs == kept.number;
            const auto format = static_cast<Output>(output);
            if (fileSize < 0) return Message(messages::kTheFileNotFound);
            if (carrier == nullptr && !useKept) return Message(messages::kPictureNotFound);
            if (Text(password).empty()) return Message(messages::kNoPassword);
            const auto asked = static_cast<Way>(way);
            if (asked != Way::Plain && ph_seal_ready() == 0) throw RuntimeError(kNoSodium);
            const bool withDecoy = decoyWanted != 0 && asked == Way::Stealth;
            if (withDecoy) {
                if (decoy == nullptr) return Message(kNoDecoy);
                if (Text(decoyPassword).empty()) return Message(kNoDecoyPassword);
                if (Text(decoyPassword) != Text(decoyRepeat)) return Message(kDecoyPasswordsDiffer);
            }

            const std::string name(FileNamePart(Text(fileName)));
            const std::string windows1252 = ToWindows1252(Text(password));
            hiding::HideRequest request;
            request.name = name;
            request.measuredSize = static_cast<std::uint64_t>(fileSize);
            request.readFile = [&](std::uint64_t limit) {
                return ReadHideFile(limit, fileSize, Text(fileName));
            };
            request.password.utf8 = Bytes(Text(password));
            if (!FirstOutsideWindows1252(Text(password))) {
                request.password.windows1252 = Bytes(windows1252);
            }
            request.way = asked == Way::Stealth  ? hiding::Way::Stealth
                          : asked == Way::Sealed ? hiding::Way::Sealed
                                                 : hiding::Way::Standard;
            request.output = FormatOf(format);
            request.progress = PageProgress();
            request.threads = kThreads;
            if (fixedRandomness) request.fixed = &*fixedRandomness;
            if (withDecoy) {
                // The decoy's bytes leave the worker's buffer: one copy, for the layer.
                request.decoy = hiding::HideRequest::Decoy{
                    std::string(FileNamePart(Text(decoyName))),
                    std::vector<std::uint8_t>(decoy, decoy + decoySize), Bytes(Text(decoyPassword))};
                ownedDecoy.Free();
            }

            Picture decoded;
            if (format == Output::Jpeg && carrier != nullptr) {
                // The coefficients are read from the file: the decoded carrier goes.
                kept = {};
                request.carrier.bytes = {carrier, carrierSize};
            } else {
                if (!useKept && carrier != nullptr &&
                    !Decode({carrier, carrierSize}, Text(carrierName), decoded)) {
                    return;
                }
                owned.Free();
                request.carrier.picture = useKept ? &kept.picture : &decoded;
                request.carrier.fileBytes = useKept ? kept.fileBytes : carrierSize;
            }
            // The kept carrier serves until it is hidden into; a hide the layer stops leaves it
            // as it was (at most converted to the 24-bit picture that is hidden into anyway).
            if (useKept) kept.number = 0;
            hiding::Hidden hidden = hiding::Hide(request);
            if (hidden.outcome != hiding::HideOutcome::Done) {
                if (useKept) kept.number = keptAs;
                return HideStopped(hidden, Text(carrierName), name, Text(password), format);
            }
            if (useKept) kept = {};
            reply.data = std::move(hidden.bytes);
            OfferAs(HiddenPictureName(Text(carrierName), format));
            if (asked == Way::Stealth && format != Output::Jpeg &&
                (hidden.carrierInfo.format == PictureFormat::Jpeg || hidden.carrierInfo.lossy)) {
                reply.note = DecompressedNote(Text(carrierName), hidden.carrierInfo);
            } else if (asked == Way::Stealth && hidden.carrierInfo.jpegGrid) {
                reply.note = GridNote(Text(carrierName));
            }
        },
        Text(carrierName));
}

/// The restore command. `picture` (malloc'ed) is freed when the call ends; null stands for a
/// field without a file. The layer finds the file whichever way it was hidden; on success the
/// reply holds its bytes and the name to offer it under: a sealed file is offered as the real
/// file under its real name.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_restore(std::uint8_t* picture, std::uint32_t pictureSize,
                                             const char* pictureName, const char* password) {
    Owned owned{picture};
    return Run(
        [&] {
            if (picture == nullptr) return Message(messages::kPictureNotFound);
            if (Text(password).empty()) return Message(messages::kNoPassword);
            // Every restore pays the one key derivation, which libsodium.js runs.
            if (ph_seal_ready() == 0) throw RuntimeError(kNoSodium);
            // As on the command line, the stored format's mask takes the password's Windows-1252
            // bytes (a character outside them as "?"), the keyed ways its UTF-8 bytes.
            const std::string windows1252 = ToWindows1252(Text(password));
            const hiding::Limits limits{.threads = kThreads};
            hiding::Restored restored = hiding::Restore(
                {.bytes = {picture, pictureSize}},
                {.utf8 = Bytes(Text(password)), .windows1252 = Bytes(windows1252)}, limits,
                PageProgress());
            if (restored.found != hiding::Found::File) {
                return RestoreStopped(restored, limits, Text(pictureName));
            }
            OfferRestored(restored.name, restored.nameComplete);
            reply.data = std::move(restored.data);
            if (!reply.note.empty()) return;
            if (restored.way == hiding::Way::Sealed) {
                reply.note = "Die Datei war versiegelt; sie wurde mit dem Passwort geöffnet und "
                             "geprüft.";
            } else if (restored.way == hiding::Way::Stealth) {
                reply.note = "Die Datei war unauffällig versteckt und versiegelt; sie wurde mit "
                             "dem Passwort geöffnet und geprüft.";
            }
        },
        Text(pictureName));
}

/// Tests: every keyed hide after this draws fixed bytes where it draws random ones (the nonce
/// and the seal's salt and stream header, each byte `fill`), so that a test can compare the
/// page's picture byte for byte with the hiding layer's. Nothing on the page calls it.
EMSCRIPTEN_KEEPALIVE void ph_fix_randomness(std::int32_t fill) {
    hiding::FixedRandomness fixed;
    fixed.nonce.fill(static_cast<std::uint8_t>(fill));
    fixed.sealSalt.fill(static_cast<std::uint8_t>(fill));
    fixed.sealHeader.fill(static_cast<std::uint8_t>(fill));
    fixedRandomness = fixed;
}

/// Sets the reply for a file of that name the browser could not read into the module's memory.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_unreadable(const char* name) {
    return Run([&] { RunTimeError(UnreadableText(Text(name))); });
}

/// Sets the reply for a file the module's memory cannot take.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_no_memory() {
    return Run([] { Message(kOutOfMemory); });
}

/// The outcome of the last call: 0 done, 1 a message titled "Fehler", 2 a run-time error.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_reply_status() {
    return reply.status;
}
EMSCRIPTEN_KEEPALIVE const char* ph_reply_message() {
    return reply.message.c_str();
}
EMSCRIPTEN_KEEPALIVE std::int32_t ph_reply_width() {
    return reply.width;
}
EMSCRIPTEN_KEEPALIVE std::int32_t ph_reply_height() {
    return reply.height;
}
EMSCRIPTEN_KEEPALIVE const char* ph_reply_info() {
    return reply.info.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* ph_reply_capacity() {
    return reply.capacity.c_str();
}
/// The whole-number capacity, as a double: it may pass 2^31 in either direction.
EMSCRIPTEN_KEEPALIVE double ph_reply_room() {
    return static_cast<double>(reply.room);
}
/// Whether the carrier chosen last is a JPEG photo whose coefficients take a stealth file.
EMSCRIPTEN_KEEPALIVE std::int32_t ph_reply_jpeg() {
    return reply.jpeg ? 1 : 0;
}
/// About how large the picture will be in the chosen format ("etwa 23 MB"), or empty.
EMSCRIPTEN_KEEPALIVE const char* ph_reply_output_size() {
    return reply.outputSize.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* ph_reply_note() {
    return reply.note.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* ph_reply_name() {
    return reply.name.c_str();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* ph_reply_data() {
    return reply.data.data();
}
EMSCRIPTEN_KEEPALIVE std::uint32_t ph_reply_size() {
    return static_cast<std::uint32_t>(reply.data.size());
}
/// Frees the reply's bytes once the worker has copied them out.
EMSCRIPTEN_KEEPALIVE void ph_reply_clear() {
    reply = Reply{};
}

}  // extern "C"
