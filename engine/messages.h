// The tool's own messages, shared by the window and the command line (UTF-8).
#pragma once

namespace pixelhort::messages {

inline constexpr const char* kNoPassword = "Bitte geben Sie ein Passwort an.";
inline constexpr const char* kAFileNotFound = "Eine Datei kann nicht gefunden werden.";
inline constexpr const char* kTheFileNotFound = "Die Datei kann nicht gefunden werden.";
inline constexpr const char* kPictureNotFound = "Die Bitmap-Datei kann nicht gefunden werden.";
inline constexpr const char* kNoRoom = "Die Bitmap-Datei liefert nicht genug Platz.";
inline constexpr const char* kOnlyBmp = "Es werden nur Bilder im BMP-Format unterstützt.";
inline constexpr const char* kNoPayload =
    "Das Bitmap enthält keine versteckte Nachricht oder das Passwort ist falsch.";
/// The run-time error of a key column of 0: the seed's division has no divisor.
inline constexpr const char* kDivisionByZero = "Division by zero";

}  // namespace pixelhort::messages
