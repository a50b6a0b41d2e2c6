// The tool's messages in one place (UTF-8): the window's German texts, which the browser page
// shares, and the command line's English ones, for the same cases side by side.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pixelhort {

class RuntimeError;
enum class PictureFormat : std::uint8_t;
enum class PictureError : std::uint8_t;

namespace messages {

// The window's own messages, shown in a box titled "Fehler".
inline constexpr const char* kNoPassword = "Bitte geben Sie ein Passwort an.";
inline constexpr const char* kAFileNotFound = "Eine Datei kann nicht gefunden werden.";
inline constexpr const char* kTheFileNotFound = "Die Datei kann nicht gefunden werden.";
inline constexpr const char* kPictureNotFound = "Die Bitmap-Datei kann nicht gefunden werden.";
inline constexpr const char* kNoRoom = "Die Bitmap-Datei liefert nicht genug Platz.";
inline constexpr const char* kOnlyBmp = "Es werden nur Bilder im BMP-Format unterstützt.";
/// The window's picture pickers, for a name that is no picture of a format the window takes.
inline constexpr const char* kOnlyPictures =
    "Es werden nur Bilder in den Formaten BMP, PNG, JPEG, WebP, TIFF und GIF unterstützt.";
inline constexpr const char* kNoPayload =
    "Das Bitmap enthält keine versteckte Nachricht oder das Passwort ist falsch.";
/// A sealed file that does not open: a wrong password that the masking let pass, or damage.
inline constexpr const char* kSealRefused =
    "Das Bitmap enthält eine versiegelte Datei, die sich mit diesem Passwort nicht öffnen lässt.";
/// A sealed file of a later version of the seal.
inline constexpr const char* kSealTooNew =
    "Das Bitmap enthält eine versiegelte Datei einer neueren Version, die dieses Programm nicht "
    "öffnen kann.";

// The command line's texts for the same cases.
namespace en {
inline constexpr const char* kNoPassword = "the password is empty";
inline constexpr const char* kNoPayload =
    "no hidden file found: the password is wrong, or the picture holds none";
inline constexpr const char* kSealRefused =
    "the picture holds a sealed file that does not open with this password";
inline constexpr const char* kSealTooNew =
    "the picture holds a sealed file of a newer version, which this program cannot open";
}  // namespace en

enum class Language { German, English };

/// What a command was doing with a file when the platform failed.
enum class FileTask { Read, Write };

/// Why a path names no file a command can read (the command line tells these apart).
enum class NotAFile { Missing, Folder, Device };

/// The text for a failure of the platform (a RuntimeError, or a BmpFileError for a file that is
/// no picture we read) while `task` ran on the file at `path`: what happened, with the file's
/// path and the system's reason, and what to do.
std::string FileFailure(Language language, FileTask task, std::string_view path,
                        const RuntimeError& error);

/// The system's reason for errno `err`, worded to stand after a colon ("permission denied").
std::string SystemReason(Language language, int err);

/// A password whose key column is 0 (for the run-time library a "Division by zero"): it cannot
/// be used with the picture at `path`.
std::string PasswordUnusable(Language language, std::string_view path);

/// A picture file of 0 bytes: it holds no picture, so there is no key pixel.
std::string EmptyPicture(Language language, std::string_view path);

/// The text where a road stopped on a key column of 0: EmptyPicture for a picture without
/// pixels, else PasswordUnusable.
std::string KeyColumnZero(Language language, std::string_view path, bool emptyPicture);

/// Hiding refuses a password with a character the stored format cannot hold: every such
/// character would become the same "?". `character` is the first of them.
std::string PasswordCharacter(Language language, char32_t character);

/// Hiding without a seal refuses a file whose name has a character the stored format cannot
/// hold: it would come back as "?". `character` is the first of them; the command line adds
/// that a sealed file keeps any name.
std::string NameCharacter(Language language, char32_t character);

/// The window's text for a picture file of a format other than BMP that did not decode (BMP
/// files are worded by FileFailure): what is wrong with the file at `path`, and what to do.
std::string PictureFailure(std::string_view path, PictureFormat format, PictureError error);

/// The window's refusal to restore from the picture at `path`, whose format loses the lowest
/// bits (JPEG, lossy WebP) or the colours they make (GIF): why, and which pictures work.
std::string NoHiddenBits(std::string_view path, PictureFormat format, bool lossy);

/// The window's refusal to save a hidden picture at `path`, whose extension names no format
/// that keeps the lowest bits: why, and the extensions that work.
std::string UnwritableName(std::string_view path);

/// The window's refusal to save a picture too large for WebP at `path`.
std::string WebPTooLarge(std::string_view path);

/// The stealth way's refusal of a carrier whose `width` x `height` picture takes
/// `pictureBytes`, more than `perFileByte` for each of the `fileBytes` of its file (and more
/// than any file may make): why, and the pictures that are taken, this one scaled down to
/// the size any file may make among them.
std::string StealthPastItsFile(Language language, std::string_view path, std::int32_t width,
                               std::int32_t height, std::uint64_t pictureBytes,
                               std::uint64_t fileBytes, std::uint64_t perFileByte);

/// The command line's "not enough room": a file of `size` bytes, a carrier that holds
/// `capacity` bytes for a file of its name (negative: not even the header and the name fit,
/// which is said as 0 bytes).
std::string NoRoom(std::int64_t size, std::int64_t capacity);

/// A seal whose key asks for more than a restore allows (memory in KiB, as the seal stores it):
/// the costs, the ceiling, and the command-line option that allows them.
std::string SealTooCostly(Language language, std::uint32_t memoryKiB, std::uint32_t passes,
                          std::uint32_t ceilingKiB, std::uint32_t ceilingPasses);

/// A seal whose real file of `size` bytes is larger than the `room` bytes free where it would
/// be written.
std::string SealTooLarge(Language language, std::uint64_t size, std::uint64_t room);

/// The command line's text for a path that names no file it can read.
std::string NotAFileText(NotAFile why, std::string_view path);

}  // namespace messages
}  // namespace pixelhort
