// The texts that name what the user must change: room, and characters the stored format lacks.
#include "engine/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace pixelhort::messages {
namespace {

TEST(NoRoom, SaysWhatFitsAndNeverANegativeNumber) {
    const struct {
        std::int64_t size;
        std::int64_t capacity;
        const char* text;
    } cases[] = {
        {3034, 3033,
         "not enough room: the file needs 3034 bytes, the picture holds 3033 bytes for a file of "
         "this name"},
        {1, 0,
         "not enough room: the file needs 1 bytes, the picture holds 0 bytes for a file of this "
         "name"},
        // Too small even for the header and the name: 0 bytes, said once, whatever the file.
        {0, -1,
         "not enough room: the picture holds 0 bytes, too few even for the header and the "
         "file's name"},
        {500, -5,
         "not enough room: the picture holds 0 bytes, too few even for the header and the "
         "file's name"},
    };
    for (const auto& c : cases) {
        const std::string text = NoRoom(c.size, c.capacity);
        EXPECT_EQ(text, c.text) << c.size << " into " << c.capacity;
        EXPECT_EQ(text.find('-'), std::string::npos) << text;
    }
}

// The stealth way's refusal of a picture too large for its file, as the window and the page
// show it: the figures, why, and the size at which a scaled copy is taken (within the 48 MiB
// any file may make, also with alpha).
TEST(StealthPastItsFile, GivesTheFiguresAndTheSizeAScaledCopyIsTakenAt) {
    EXPECT_EQ(StealthPastItsFile(Language::German, "karte.png", 6408, 6408, 123187392, 983833, 64),
              "Das Bild „karte.png“ eignet sich nicht zum unauffälligen Verstecken: Seine 6408 x "
              "6408 Pixel brauchen 123187392 Bytes, mehr als das 64-Fache seiner Datei von 983833 "
              "Bytes. Ein Bild, das sich so stark komprimieren lässt, hat wenig Details, in denen "
              "sich etwas verstecken ließe, und bräuchte dafür mehr Speicher und Zeit als erlaubt. "
              "Bitte wählen Sie ein Bild mit mehr Details, etwa ein Foto, oder ein kleineres: Auf "
              "4091 x 4091 Pixel verkleinert, eignet sich auch dieses.");
    // 8000 x 3000 with alpha: 96,000,000 bytes; scaled to 48 MiB at the same shape.
    const std::string wide =
        StealthPastItsFile(Language::English, "wide.png", 8000, 3000, 96000000, 1000000, 64);
    EXPECT_NE(wide.find("scaled down to 5786 x 2170 pixels, this one is taken"), std::string::npos)
        << wide;
    EXPECT_LE(5786u * 4 * 2170, 48u << 20);
}

TEST(NameCharacter, NamesTheCharacterAndWhatToDo) {
    EXPECT_EQ(NameCharacter(Language::German, U'\u03A9'),
              "Der Dateiname enthält das Zeichen „Ω“, das Pixelhort nicht speichern kann. Bitte "
              "benennen Sie die Datei so um, dass ihr Name nur Buchstaben, Ziffern und Zeichen "
              "westeuropäischer Sprachen enthält.");
    EXPECT_EQ(NameCharacter(Language::English, U'\U0001F600'),
              "the file name holds the character '😀' (U+1F600), which the stored format cannot "
              "hold; rename the file to letters, digits and signs of Western European languages "
              "(Windows-1252), or hide it with --seal, which keeps any name");
    // The password's text keeps its words.
    EXPECT_EQ(PasswordCharacter(Language::German, U'\u043F'),
              "Das Passwort enthält das Zeichen „п“, das Pixelhort nicht speichern kann. Bitte "
              "verwenden Sie nur Buchstaben, Ziffern und Zeichen westeuropäischer Sprachen.");
}

}  // namespace
}  // namespace pixelhort::messages
