// The tool's own messages, shared by the window and the command line (UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace pixelhort::messages {

inline constexpr const char* kNoPassword = "Bitte geben Sie ein Passwort an.";
inline constexpr const char* kAFileNotFound = "Eine Datei kann nicht gefunden werden.";
inline constexpr const char* kTheFileNotFound = "Die Datei kann nicht gefunden werden.";
inline constexpr const char* kPictureNotFound = "Die Bitmap-Datei kann nicht gefunden werden.";
inline constexpr const char* kNoRoom = "Die Bitmap-Datei liefert nicht genug Platz.";
inline constexpr const char* kOnlyBmp = "Es werden nur Bilder im BMP-Format unterstützt.";
inline constexpr const char* kNoPayload =
    "Das Bitmap enthält keine versteckte Nachricht oder das Passwort ist falsch.";
/// A sealed file that does not open: a wrong password that the masking let pass, or damage.
inline constexpr const char* kSealRefused =
    "Das Bitmap enthält eine versiegelte Datei, die sich mit diesem Passwort nicht öffnen lässt.";
/// A sealed file of a later version of the seal.
inline constexpr const char* kSealTooNew =
    "Das Bitmap enthält eine versiegelte Datei einer neueren Version, die dieses Programm nicht "
    "öffnen kann.";
/// The run-time error of a key column of 0: the seed's division has no divisor.
inline constexpr const char* kDivisionByZero = "Division by zero";

/// Hiding refuses a password with a character the stored format cannot hold: every such
/// character would become the same "?". `character` is the first of them, in UTF-8.
inline std::string PasswordCharacter(std::string_view character) {
    return "Das Passwort enthält das Zeichen „" + std::string(character) +
           "“, das Pixelhort nicht speichern kann. Bitte verwenden Sie nur Buchstaben, "
           "Ziffern und Zeichen westeuropäischer Sprachen.";
}

}  // namespace pixelhort::messages
