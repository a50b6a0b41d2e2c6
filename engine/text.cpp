/*
 * Converts text between UTF-8 and Windows-1252, cuts and inspects file names, and formats numbers.
 * UTF-8 input is decoded by NextCodePoint, which consumes at least one byte per call, so the loops
 * over a string end even on malformed input. Both directions of the code page use the kHigh table,
 * so any byte turned into UTF-8 and back is the same byte again.
 */
#include "engine/text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

namespace pixelhort {
namespace {

// Unicode code points of Windows-1252 bytes 0x80-0x9F; the rest equal Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t CodePointOf(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80u] : char32_t{byte};
}

// The byte of a code point, or nothing when the code page has none.
std::optional<char> HeldByteOf(char32_t cp) {
    // U+0080 to U+009F are left to the table, because most of those bytes stand for other
    // characters: U+2019 is entry 18 and gives 0x92, while U+0080 is not in the table and has no
    // byte.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

// kMalformed lies outside both the direct ranges and the table, so malformed input also becomes
// "?".
char ByteOf(char32_t cp) {
    return HeldByteOf(cp).value_or('?');
}

// Not a code point: what NextCodePoint gives for malformed input.
constexpr char32_t kMalformed = 0x110000;

// Decodes one UTF-8 sequence at s[i]; advances i. Returns kMalformed for malformed input.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    // The caller must ensure i < s.size(). The lead byte is consumed before any check.
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07u;
    } else {
        return kMalformed;
    }
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it is decoded afresh as the next lead: C3 41
        // gives kMalformed and then "A".
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kMalformed;
        cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3Fu);
    }
    // Smallest code point that needs each number of extra bytes; anything below it is an overlong
    // form. C0 AF decodes to 0x2F, which is below 0x80, and is rejected.
    constexpr std::array<char32_t, 4> kMin = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[static_cast<std::size_t>(extra)] || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kMalformed;
    }
    return cp;
}

// Does not validate cp, so surrogates and kMalformed must be kept out by the caller. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// The result is a view into `path` and lives no longer than its characters. A path ending in a
// separator gives an empty name.
std::string_view FileNamePart(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\:/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (NextCodePoint(text, i) == kMalformed) return false;
    }
    return true;
}

std::string ToWindows1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out += ByteOf(NextCodePoint(utf8, i));
    return out;
}

std::optional<char32_t> FirstOutsideWindows1252(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, i);
        // Tested before the table lookup, which would otherwise hand kMalformed itself to the
        // caller as a character.
        if (cp == kMalformed) return char32_t{0xFFFD};
        if (!HeldByteOf(cp)) return cp;
    }
    return std::nullopt;
}

std::string Utf8Of(char32_t codePoint) {
    std::string out;
    AppendUtf8(out, codePoint);
    return out;
}

std::string FromWindows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) AppendUtf8(out, CodePointOf(static_cast<unsigned char>(c)));
    return out;
}

bool IsControlByte(char byte) {
    // Where plain char is signed, bytes from 0x80 up would be negative and all pass the b < 0x20
    // test.
    const auto b = static_cast<unsigned char>(byte);
    return b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// The rounded value must fit a long long. With "," as separator, 1234567.5 rounds to 1234568 and
// gives "1,234,568".
std::string FormatCount(double value, std::string_view thousandsSeparator) {
    const double rounded = std::round(value);  // halves away from zero
    std::string digits = std::to_string(static_cast<long long>(std::fabs(rounded)));
    // A value such as -0.4 rounds to negative zero, which is not below 0, so it prints as "0"
    // without a sign.
    std::string out = rounded < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += thousandsSeparator;
        out += digits[i];
    }
    return out;
}

namespace {

bool DirectionControl(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Characters that show as nothing, or as blank space, in a file listing.
bool Invisible(char32_t cp) {
    return cp == 0x20 || cp == 0xA0 || cp == 0xAD || cp == 0x034F || cp == 0x061C ||
           cp == 0x115F || cp == 0x1160 || cp == 0x1680 || cp == 0x180E ||
           (cp >= 0x2000 && cp <= 0x200F) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           (cp >= 0x205F && cp <= 0x2064) || cp == 0x3000 || cp == 0x3164 || cp == 0xFEFF ||
           cp == 0xFFA0 || (cp >= 0xFE00 && cp <= 0xFE0F);
}

}  // namespace

// A direction control anywhere wins at once, even after visible characters. Malformed bytes count
// as visible, an empty name is not misleading, and `at` is left untouched when the answer is No.
Misleading MisleadingName(std::string_view utf8, char32_t* at) {
    bool visible = false;
    const char32_t first = [&utf8] {
        std::size_t i = 0;
        return utf8.empty() ? char32_t{0} : NextCodePoint(utf8, i);
    }();
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = NextCodePoint(utf8, i);
        if (DirectionControl(cp)) {
            if (at != nullptr) *at = cp;
            return Misleading::DirectionControl;
        }
        if (!Invisible(cp)) visible = true;
    }
    // A leading U+FEFF is reported even when visible characters follow it; elsewhere in a name it
    // matters only if nothing else is visible.
    if (!utf8.empty() && (!visible || first == 0xFEFF)) {
        if (at != nullptr) *at = first;
        return Misleading::Invisible;
    }
    return Misleading::No;
}

}  // namespace pixelhort
