#include "engine/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace pixelhort {
namespace {

TEST(FileNamePart, AfterTheLastDelimiter) {
    EXPECT_EQ(FileNamePart("C:\\Users\\anna\\Urlaub.jpg"), "Urlaub.jpg");
    EXPECT_EQ(FileNamePart("/home/anna/notes.txt"), "notes.txt");
    EXPECT_EQ(FileNamePart("C:file"), "file");
    EXPECT_EQ(FileNamePart("a/b\\c"), "c");
    EXPECT_EQ(FileNamePart("plain"), "plain");
    EXPECT_EQ(FileNamePart("dir/"), "");
    EXPECT_EQ(FileNamePart(""), "");
}

TEST(Windows1252, EncodesLatinAndThePunctuationBlock) {
    EXPECT_EQ(ToWindows1252("Größe äöü ß"),
              "Gr\xF6\xDF"
              "e \xE4\xF6\xFC \xDF");
    EXPECT_EQ(ToWindows1252("€ „x“ …"), "\x80 \x84x\x93 \x85");
    EXPECT_EQ(ToWindows1252("²"), "\xB2");
}

TEST(Windows1252, CharactersWithoutAFormBecomeQuestionMarks) {
    EXPECT_EQ(ToWindows1252("Ω→😀"), "???");
    EXPECT_EQ(ToWindows1252("a\xFF"
                            "b"),
              "a?b");                           // not UTF-8
    EXPECT_EQ(ToWindows1252("\xC3"), "?");      // cut short
    EXPECT_EQ(ToWindows1252("\xC0\xAF"), "?");  // overlong "/"
}

// Each character the code page lacks turns into the same "?", so such a password is refused
// for hiding by naming the first of them.
TEST(Windows1252, FindsTheFirstCharacterItCannotHold) {
    const std::pair<const char*, char32_t> cases[] = {
        {"пароль", U'п'}, {"Schlüssel-ключ", U'к'}, {"密码", U'密'}, {"Ωmega", U'Ω'},
        {"ok😀", U'😀'},    {"a\xFF", U'\uFFFD'},     {"ä€„…‰ŸžŽ", 0}, {"", 0},
        {"Grüße ² ©", 0},
    };
    for (const auto& [text, first] : cases) {
        SCOPED_TRACE(text);
        const std::optional<char32_t> found = FirstOutsideWindows1252(text);
        EXPECT_EQ(found.value_or(0), first);
        // Exactly the texts that keep every character survive the round trip.
        EXPECT_EQ(FromWindows1252(ToWindows1252(text)) == text, !found);
    }
    EXPECT_EQ(ToWindows1252("пароль"), ToWindows1252("ключик"));
    EXPECT_EQ(Utf8Of(U'п'), "п");
    EXPECT_EQ(Utf8Of(U'😀'), "😀");
    EXPECT_EQ(Utf8Of(U'A'), "A");
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
    EXPECT_TRUE(IsValidUtf8("Grüße € 😀 \xEF\xBF\xBD"));
    for (const char* bad :
         {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
    }
}

TEST(Windows1252, DecodesEveryByteAndRoundTrips) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = FromWindows1252(all);
    EXPECT_EQ(ToWindows1252(utf8), all);
    EXPECT_EQ(FromWindows1252("\xE4\x80"), "ä€");
}

TEST(IsControlByte, AsciiControlsAndTheUndefinedBytesOfTheCodePage) {
    // Exactly the bytes whose character in FromWindows1252 is a C0 or C1 control, DEL included:
    // the printable bytes of 0x80-0x9F (the euro sign, quotation marks, ...) are none.
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::string utf8 = FromWindows1252(std::string(1, byte));
        const auto lead = static_cast<unsigned char>(utf8[0]);
        // One byte: ASCII; two: U+0080 to U+07FF; three: past them (the euro sign and others).
        const unsigned cp =
            utf8.size() == 1   ? lead
            : utf8.size() == 2 ? (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[1]) & 0x3Fu)
                               : 0x800u;
        const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        EXPECT_EQ(IsControlByte(byte), control) << "byte " << b;
    }
    EXPECT_FALSE(IsControlByte('\x80'));  // the euro sign
    EXPECT_TRUE(IsControlByte('\x81'));
}

TEST(FormatCount, GroupsByThreeAndRoundsHalvesAway) {
    EXPECT_EQ(FormatCount(921654, "."), "921.654");
    EXPECT_EQ(FormatCount(115185, ","), "115,185");
    EXPECT_EQ(FormatCount(31.5, "."), "32");
    EXPECT_EQ(FormatCount(0.875, "."), "1");
    EXPECT_EQ(FormatCount(999.4, "."), "999");
    EXPECT_EQ(FormatCount(1234567.5, "."), "1.234.568");
    EXPECT_EQ(FormatCount(-5.5, "."), "-6");
    EXPECT_EQ(FormatCount(0, "."), "0");
}

// Names that would show as another name or as nothing in a listing.
TEST(MisleadingName, DirectionControlsAndInvisibleNames) {
    const struct {
        const char* name;
        Misleading expected;
        char32_t at;
    } cases[] = {
        {"bericht.txt", Misleading::No, 0},
        {"Grüße an Zoë.txt", Misleading::No, 0},
        {"\u202Etxt.exe", Misleading::DirectionControl, 0x202E},
        {"a\u2066b\u2069.txt", Misleading::DirectionControl, 0x2066},
        {"\u202Abericht", Misleading::DirectionControl, 0x202A},
        {"\u200B", Misleading::Invisible, 0x200B},
        {"   ", Misleading::Invisible, 0x20},
        {"\u3000\u00A0", Misleading::Invisible, 0x3000},
        {"\uFEFFbericht.txt", Misleading::Invisible, 0xFEFF},
        {"bericht\uFEFF.txt", Misleading::No, 0},
        {"a b.txt", Misleading::No, 0},
        {"", Misleading::No, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char32_t at = 0;
        EXPECT_EQ(MisleadingName(c.name, &at), c.expected);
        EXPECT_EQ(at, c.at);
    }
}

}  // namespace
}  // namespace pixelhort
