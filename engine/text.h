// Text helpers shared by the engine, the window and the command line: the file-name part of a
// path, the single-byte Windows-1252 text of the stored format, and number formatting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixelhort {

/// The text after the last "\", ":" or "/" of a path; the whole path if it has none.
std::string_view FileNamePart(std::string_view path);

/// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
/// U+10FFFF).
bool IsValidUtf8(std::string_view text);

/// UTF-8 text as Windows-1252 bytes. A character that Windows-1252 cannot hold, and a byte
/// that is not valid UTF-8, becomes "?", as the system's own conversion to its code page does.
std::string ToWindows1252(std::string_view utf8);

/// The first character of UTF-8 text that Windows-1252 cannot hold (U+FFFD for a byte that is
/// not valid UTF-8), or nothing when ToWindows1252 keeps every character.
std::optional<char32_t> FirstOutsideWindows1252(std::string_view utf8);

/// How a file name could mislead whoever reads it in a listing.
enum class Misleading : std::uint8_t {
    No,
    DirectionControl,  // U+202A to U+202E or U+2066 to U+2069: "\u202Etxt.exe" shows as "exe.txt"
    Invisible,         // nothing to see: only spaces and zero-width characters, or a leading BOM
};

/// Whether a restored file name (UTF-8) would mislead; the first such character in `at`.
Misleading MisleadingName(std::string_view utf8, char32_t* at = nullptr);

/// One code point as UTF-8.
std::string Utf8Of(char32_t codePoint);

/// Windows-1252 bytes as UTF-8. The five bytes the code page leaves undefined (0x81, 0x8D,
/// 0x8F, 0x90, 0x9D) map to the control characters of the same value.
std::string FromWindows1252(std::string_view bytes);

/// Whether a Windows-1252 byte stands for a control character: those of ASCII, and the five
/// bytes the code page leaves undefined, which FromWindows1252 maps to C1 controls. A stored
/// file name that holds one names no file that is written.
bool IsControlByte(char byte);

/// A number as a whole number with digits grouped by three (the run-time's "%.0n"): rounded
/// to nearest with halves away from zero, no decimals.
std::string FormatCount(double value, std::string_view thousandsSeparator);

}  // namespace pixelhort
