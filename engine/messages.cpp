#include "engine/messages.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "engine/text.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "image/picture.h"

namespace pixelhort::messages {
namespace {

// The two languages of one text.
struct Both {
    const char* de;
    const char* en;
    const char* In(Language language) const { return language == Language::German ? de : en; }
};

// A path inside a sentence: German quotation marks, or the plain path leading the English
// text ("card.bmp: ...").
std::string Quoted(std::string_view path) {
    return "„" + std::string(path) + "“";
}

bool IsFull(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// What the user can do about a failed read or write.
const char* Advice(Language language, FileTask task, int err) {
    if (task == FileTask::Read) {
        return Both{"Bitte prüfen Sie, ob die Datei vorhanden ist und Sie sie lesen dürfen.",
                    "check that it exists and that you may read it"}
            .In(language);
    }
    if (IsFull(err)) {
        return Both{"Bitte schaffen Sie Platz oder speichern Sie an einem anderen Ort.",
                    "free some space or write elsewhere"}
            .In(language);
    }
    return Both{"Bitte wählen Sie einen anderen Ort oder Namen zum Speichern.",
                "choose another place or name to write to"}
        .In(language);
}

std::string TooLargeForTool(std::string_view path) {
    return "Das Bild " + Quoted(path) +
           " ist zu groß für Pixelhort. Bitte wählen Sie ein kleineres Bild.";
}

// The pictures a hidden file can be restored from, and the names a hidden picture can take.
constexpr const char* kRestorable =
    "Bitte wählen Sie das Bild, das beim Verstecken gespeichert wurde (BMP, PNG, verlustfreies "
    "WebP oder TIFF).";
constexpr const char* kWritableNames =
    "Bitte geben Sie dem Namen eine dieser Endungen: .bmp, .png, .webp (wird verlustfrei "
    "geschrieben), .tif oder .tiff.";

// The extension of a path's file name, in lower case, with its dot; empty without one.
std::string LowerExtension(std::string_view path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::string PictureFault(Language language, std::string_view path, BmpError error) {
    const bool de = language == Language::German;
    const std::string p(path);
    switch (error) {
        case BmpError::NotBmp:
            return de ? "Die Datei " + Quoted(path) +
                            " ist kein BMP-Bild. Bitte wählen Sie ein Bild im BMP-Format."
                      : p + ": not a BMP picture";
        case BmpError::Truncated:
            return de ? "Die Datei " + Quoted(path) +
                            " ist unvollständig: Sie endet in den Kopfdaten des Bildes. Bitte "
                            "wählen Sie eine vollständige BMP-Datei."
                      : p + ": not a complete BMP picture: the file ends inside its headers";
        case BmpError::TooLarge:
            return de ? TooLargeForTool(path) : p + ": the picture is too large for this tool";
        case BmpError::UnsupportedBits:
        case BmpError::UnsupportedCompression:
            return de ? "Das Bild " + Quoted(path) +
                            " ist in einer Form des BMP-Formats gespeichert, die Pixelhort "
                            "nicht lesen kann. Bitte speichern Sie es mit einem Bildprogramm "
                            "als BMP mit 24 Bit Farbtiefe."
                      : p + ": a kind of BMP picture this tool cannot read (bit depth or "
                            "compression); save it as a 24-bit BMP picture";
        case BmpError::None:
        case BmpError::BadPlanes:
        case BmpError::BadHeaderLength:
        case BmpError::BadDimensions:
        case BmpError::MissingMasks:
            break;
    }
    return de ? "Die Datei " + Quoted(path) +
                    " ist beschädigt: Ihre Kopfdaten beschreiben kein gültiges BMP-Bild. Bitte "
                    "wählen Sie eine andere Datei."
              : p + ": damaged: its headers describe no valid BMP picture";
}

}  // namespace

std::string SystemReason(Language language, int err) {
    switch (err) {
        case ENOENT:
            return Both{"Die Datei oder ihr Ordner ist nicht vorhanden", "no such file or folder"}
                .In(language);
        case EACCES:
        case EPERM:
            return Both{"Zugriff verweigert", "permission denied"}.In(language);
        case EROFS:
            return Both{"Das Dateisystem ist schreibgeschützt", "read-only file system"}.In(
                language);
        case ENOSPC:
        case EFBIG:
            return Both{"Der Datenträger ist voll", "disk full"}.In(language);
        case EDQUOT:
            return Both{"Ihr Speicherkontingent ist erschöpft", "disk quota exceeded"}.In(language);
        case EISDIR:
            return Both{"Das ist ein Ordner", "it is a folder"}.In(language);
        case ENODEV:
            return Both{"Das ist keine gewöhnliche Datei, sondern ein Gerät oder eine Pipe",
                        "it is a device or pipe, not a regular file"}
                .In(language);
        case ENOTDIR:
            return Both{"Ein Teil des Pfades ist kein Ordner", "a part of the path is no folder"}
                .In(language);
        case ENAMETOOLONG:
            return Both{"Der Name ist zu lang", "the name is too long"}.In(language);
        case EMFILE:
        case ENFILE:
            return Both{"Zu viele Dateien sind geöffnet", "too many open files"}.In(language);
        case EEXIST:
            return Both{"Die Datei ist bereits vorhanden", "the file exists"}.In(language);
        case ETXTBSY:
        case EBUSY:
            return Both{"Die Datei wird gerade benutzt", "the file is in use"}.In(language);
        case EIO:
            return Both{"Ein Ein-/Ausgabefehler des Datenträgers",
                        "input/output error of the device"}
                .In(language);
        default:
            return (language == Language::German ? "Systemfehler " : "system error ") +
                   std::to_string(err);
    }
}

std::string FileFailure(Language language, FileTask task, std::string_view path,
                        const RuntimeError& error) {
    if (const auto* picture = dynamic_cast<const BmpFileError*>(&error)) {
        return PictureFault(language, path, picture->Error());
    }
    if (dynamic_cast<const PictureFileError*>(&error) != nullptr) {
        return language == Language::German
                   ? "Die Datei " + Quoted(path) + " kann nicht gelesen werden: " + error.what() +
                         "."
                   : std::string(path) + ": " + error.what();
    }
    const int err = error.SystemError();
    const bool de = language == Language::German;
    // Without an error number (a file that shrank while it was read) the run-time's own
    // text is the reason.
    std::string reason = err != 0 ? SystemReason(language, err) : std::string(error.what());
    if (de) {
        const char* verb = task == FileTask::Read ? " kann nicht gelesen werden: "
                                                  : " kann nicht geschrieben werden: ";
        return "Die Datei " + Quoted(path) + verb + reason + ". " + Advice(language, task, err);
    }
    const char* verb = task == FileTask::Read ? ": cannot read: " : ": cannot write: ";
    return std::string(path) + verb + reason + "; " + Advice(language, task, err);
}

std::string PasswordUnusable(Language language, std::string_view path) {
    if (language == Language::German) {
        return "Dieses Passwort kann mit dem Bild " + Quoted(path) +
               " nicht verwendet werden. Bitte geben Sie ein längeres oder ein anderes "
               "Passwort ein.";
    }
    return "this password cannot be used with the picture " + std::string(path) +
           " (its key pixel falls into the first column); choose a longer or different password";
}

std::string EmptyPicture(Language language, std::string_view path) {
    if (language == Language::German) {
        return "Die Datei " + Quoted(path) +
               " ist leer und enthält kein Bild. Bitte wählen Sie ein Bild im BMP-Format.";
    }
    return std::string(path) + ": the file is empty and holds no picture";
}

std::string KeyColumnZero(Language language, std::string_view path, bool emptyPicture) {
    return emptyPicture ? EmptyPicture(language, path) : PasswordUnusable(language, path);
}

namespace {

// A text that holds `character`, which the stored format cannot hold: `what` names the text
// ("Das Passwort", "the password"), `remedy` ends the English message.
std::string OutsideCodePage(Language language, char32_t character, std::string_view what,
                            std::string_view germanRemedy, std::string_view remedy) {
    const std::string c = Utf8Of(character);
    if (language == Language::German) {
        return std::string(what) + " enthält das Zeichen „" + c +
               "“, das Pixelhort nicht speichern kann. " + std::string(germanRemedy);
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
    return std::string(what) + " holds the character '" + c + "' (" + code +
           "), which the stored format cannot hold; " + std::string(remedy);
}

}  // namespace

std::string PasswordCharacter(Language language, char32_t character) {
    return OutsideCodePage(
        language, character, language == Language::German ? "Das Passwort" : "the password",
        "Bitte verwenden Sie nur Buchstaben, Ziffern und Zeichen westeuropäischer Sprachen.",
        "use only letters, digits and signs of Western European languages (Windows-1252), or "
        "hide with --seal or --stealth, which take any password");
}

std::string NameCharacter(Language language, char32_t character) {
    return OutsideCodePage(
        language, character, language == Language::German ? "Der Dateiname" : "the file name",
        "Bitte benennen Sie die Datei so um, dass ihr Name nur Buchstaben, Ziffern und Zeichen "
        "westeuropäischer Sprachen enthält.",
        "rename the file to letters, digits and signs of Western European languages "
        "(Windows-1252), or hide it with --seal, which keeps any name");
}

std::string PictureFailure(std::string_view path, PictureFormat format, PictureError error) {
    const std::string kind = std::string(FormatName(format)) + "-Bild";
    switch (error) {
        case PictureError::UnknownFormat:
            return "Die Datei " + Quoted(path) +
                   " ist kein Bild in einem der Formate BMP, PNG, JPEG, WebP, TIFF oder GIF. "
                   "Bitte wählen Sie ein Bild in einem dieser Formate.";
        case PictureError::Truncated:
            return "Die Datei " + Quoted(path) + " ist unvollständig: Das " + kind +
                   " bricht vor seinem Ende ab. Bitte wählen Sie eine vollständige Datei.";
        case PictureError::TooLarge:
            return TooLargeForTool(path);
        case PictureError::Unsupported:
            return "Das Bild " + Quoted(path) + " ist ein " + kind +
                   " einer Art, die Pixelhort nicht lesen kann. Bitte speichern Sie es mit einem "
                   "Bildprogramm als RGB-Bild mit 8 Bit je Farbe, zum Beispiel als PNG.";
        case PictureError::None:
        case PictureError::Malformed:
            break;
    }
    return "Die Datei " + Quoted(path) + " ist beschädigt: Sie ist kein gültiges " + kind +
           ". Bitte wählen Sie eine andere Datei.";
}

std::string NoHiddenBits(std::string_view path, PictureFormat format, bool lossy) {
    std::string why;
    if (format == PictureFormat::Gif) {
        why =
            "Ein GIF-Bild hat höchstens 256 Farben, zu wenige für die veränderten untersten "
            "Bits, die eine versteckte Datei trägt (seine Kompression selbst verliert nichts).";
    } else if (format == PictureFormat::WebP && lossy) {
        why =
            "Dieses WebP-Bild ist verlustbehaftet komprimiert; das verändert genau die "
            "untersten Bits der Farben, die eine versteckte Datei tragen.";
    } else {
        why =
            "JPEG komprimiert verlustbehaftet und verändert dabei genau die untersten Bits der "
            "Farben, die eine versteckte Datei tragen.";
    }
    return "Aus dem Bild " + Quoted(path) + " lässt sich keine Datei wiederherstellen: " + why +
           " " + kRestorable;
}

std::string UnwritableName(std::string_view path) {
    const std::string ext = LowerExtension(path);
    std::string why;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") {
        why =
            "JPEG komprimiert verlustbehaftet und verändert dabei genau die untersten Bits der "
            "Farben, die die versteckte Datei tragen.";
    } else if (ext == ".gif") {
        why =
            "Ein GIF-Bild hat höchstens 256 Farben; die veränderten untersten Bits, die die "
            "versteckte Datei tragen, gingen verloren.";
    } else if (ext.empty()) {
        why = "Der Name hat keine Endung, die das Bildformat angibt.";
    } else {
        why = "Die Endung „" + ext + "“ nennt kein Bildformat, das Pixelhort verlustfrei schreibt.";
    }
    return "Das Bild kann nicht als " + Quoted(path) + " gespeichert werden: " + why + " " +
           kWritableNames;
}

std::string WebPTooLarge(std::string_view path) {
    return "Das Bild kann nicht als " + Quoted(path) +
           " gespeichert werden: WebP-Bilder haben höchstens 16383 x 16383 Pixel. Bitte geben "
           "Sie dem Namen die Endung .png, .tif oder .bmp.";
}

std::string StealthPastItsFile(Language language, std::string_view path, std::int32_t width,
                               std::int32_t height, std::uint64_t pictureBytes,
                               std::uint64_t fileBytes, std::uint64_t perFileByte) {
    // The picture scaled down to what any file may make (a little less, for the padding of
    // 24-bit rows).
    const double factor =
        std::sqrt(static_cast<double>(kFreeDecodeBytes) /
                  static_cast<double>(std::max<std::uint64_t>(pictureBytes, 1))) *
        0.999;
    const auto scaled = [factor](std::int32_t side) {
        return std::to_string(std::max<std::int64_t>(
            static_cast<std::int64_t>(std::floor(static_cast<double>(side) * factor)), 1));
    };
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    const std::string smaller = scaled(width) + " x " + scaled(height);
    if (language == Language::German) {
        return "Das Bild " + Quoted(path) +
               " eignet sich nicht zum unauffälligen Verstecken: Seine " + size +
               " Pixel brauchen " + std::to_string(pictureBytes) + " Bytes, mehr als das " +
               std::to_string(perFileByte) + "-Fache seiner Datei von " +
               std::to_string(fileBytes) +
               " Bytes. Ein Bild, das sich so stark komprimieren lässt, hat wenig Details, in "
               "denen sich etwas verstecken ließe, und bräuchte dafür mehr Speicher und Zeit als "
               "erlaubt. Bitte wählen Sie ein Bild mit mehr Details, etwa ein Foto, oder ein "
               "kleineres: Auf " +
               smaller + " Pixel verkleinert, eignet sich auch dieses.";
    }
    return std::string(path) + ": the stealth way does not take this picture: its " + size +
           " pixels take " + std::to_string(pictureBytes) + " bytes, more than " +
           std::to_string(perFileByte) + " for each of the " + std::to_string(fileBytes) +
           " bytes of its file; a picture that compresses this well has little detail to hide "
           "in, and would cost the stealth way more memory and time than it may take. Take a "
           "picture with more detail, such as a photo, or a smaller one (scaled down to " +
           smaller + " pixels, this one is taken)";
}

std::string NoRoom(std::int64_t size, std::int64_t capacity) {
    // A carrier without room for the header and the name holds nothing, whatever the file.
    if (capacity < 0) {
        return "not enough room: the picture holds 0 bytes, too few even for the header and "
               "the file's name";
    }
    return "not enough room: the file needs " + std::to_string(size) +
           " bytes, the picture holds " + std::to_string(capacity) +
           " bytes for a file of this name";
}

namespace {

// KiB as whole MiB, rounded up: the unit --seal-max-cost takes.
std::string MiB(std::uint32_t kib) {
    return std::to_string((std::uint64_t{kib} + 1023) / 1024);
}

// A memory cost as a seal names it: in MiB, or in KiB where it is no whole number of MiB.
std::string Memory(std::uint32_t kib) {
    return kib % 1024 == 0 ? MiB(kib) + " MiB" : std::to_string(kib) + " KiB";
}

}  // namespace

std::string SealTooCostly(Language language, std::uint32_t memoryKiB, std::uint32_t passes,
                          std::uint32_t ceilingKiB, std::uint32_t ceilingPasses) {
    const std::string allow = MiB(std::max(memoryKiB, ceilingKiB)) + "," +
                              std::to_string(std::max(passes, ceilingPasses));
    if (language == Language::German) {
        const auto durchgaenge = [](std::uint32_t n) {
            return std::to_string(n) + (n == 1 ? " Durchgang" : " Durchgänge");
        };
        return "Die versiegelte Datei verlangt für ihren Schlüssel " + Memory(memoryKiB) +
               " und " + durchgaenge(passes) + ", mehr als die erlaubten " +
               Memory(ceilingKiB) + " und " + durchgaenge(ceilingPasses) +
               ". Sie wird nicht geöffnet; pixelhort-cli öffnet sie mit --seal-max-cost " +
               allow + ".";
    }
    const auto passesText = [](std::uint32_t n) {
        return std::to_string(n) + (n == 1 ? " pass" : " passes");
    };
    return "the sealed file asks for " + Memory(memoryKiB) + " and " + passesText(passes) +
           " of key derivation, more than the " + Memory(ceilingKiB) + " and " +
           passesText(ceilingPasses) +
           " this restore allows; nothing was derived. To open it, allow them with "
           "--seal-max-cost " +
           allow;
}

std::string SealTooLarge(Language language, std::uint64_t size, std::uint64_t room) {
    if (language == Language::German) {
        return "Die versiegelte Datei enthält eine Datei von " + std::to_string(size) +
               " Bytes, mehr als die " + std::to_string(room) +
               " Bytes, die am Ziel frei sind. Es wurde nichts geschrieben.";
    }
    return "the sealed file holds a file of " + std::to_string(size) + " bytes, more than the " +
           std::to_string(room) +
           " bytes free on the target's file system; nothing was unpacked or written";
}

std::string NotAFileText(NotAFile why, std::string_view path) {
    switch (why) {
        case NotAFile::Folder:
            return std::string(path) + ": is a folder, not a file";
        case NotAFile::Device:
            return std::string(path) + ": is a device or pipe, not a regular file";
        case NotAFile::Missing:
            break;
    }
    return std::string(path) + ": no such file";
}

}  // namespace pixelhort::messages
