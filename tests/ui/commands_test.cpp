// The hide and restore commands through the window: validation, key, walk with progress,
// the shared save dialog and the files written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <csignal>
#include <cstring>

#include "engine/key.h"
#include "engine/payload.h"
#include "engine/walk.h"
#include "image/fileio.h"
#include "tests/support/paths.h"
#include "tests/ui/window_fixture.h"

namespace pixelhort::test {
namespace {

class Commands : public WindowFixture {
  protected:

    // Hides with `password`; the save dialog is confirmed with `saveAs`, or cancelled.
    void Hide(const QString& password, const std::optional<QString>& saveAs) {
        form.PW->setText(password);
        saveAs ? host.Choose(*saveAs) : host.Cancel();
        form.Button1->click();
    }

    // Writes a picture that holds `payload` (any bytes, not only what BuildPayload makes)
    // under `password`.
    QString PictureHolding(const QString& name, const std::vector<std::uint8_t>& payload,
                           const std::string& password) {
        Bitmap picture = NoisePicture(64, 64);
        const std::vector<std::uint8_t> bytes(password.begin(), password.end());
        const std::optional<Key> key = DeriveKey(bytes, picture);
        EXPECT_TRUE(key.has_value());
        Generator generator(key->KeySeed);
        EmbedPayload(picture, key->Pixel(), generator, payload);
        return WritePicture(name, picture);
    }
};

TEST_F(Commands, HideThenRestoreGivesBackTheFileAndItsName) {
    const std::vector<std::uint8_t> secret = RandomBytes(5000);
    const QString file = WriteFile("geheim.dat", secret);
    const QString carrier = WriteNoisePicture("urlaub.bmp", 200, 150);
    ChooseForHiding(file, carrier);
    EXPECT_EQ(form.HideFile->Tag, 5000);
    EXPECT_EQ(form.HideBMP->Tag, 200 * 150 * 3 / 8 - 6 - 10);
    EXPECT_EQ(form.FileInfo->text(), QString::fromUtf8("Größe: 5.000 Bytes"));

    Hide(QStringLiteral("Sommer2024"), Path("versteckt.bmp"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    ASSERT_EQ(host.dialogs.back().name, QStringLiteral("SaveDlg"));
    EXPECT_TRUE(host.dialogs.back().fileName.isEmpty());
    EXPECT_EQ(host.dialogs.back().initialDir, dir.path());  // where the carrier was chosen
    EXPECT_EQ(form.Progress->value(), 0);
    EXPECT_EQ(form.Progress->maximum(), 150);

    // The saved picture: same size and format as the carrier, different pixels.
    Bitmap saved;
    LoadBitmapFile(ToPath(Path("versteckt.bmp")), saved);
    EXPECT_EQ(saved.Width(), 200);
    EXPECT_EQ(saved.Height(), 150);
    EXPECT_EQ(saved.Format(), PixelFormat::Rgb24());
    EXPECT_NE(ReadAll(Path("versteckt.bmp")), ReadAll(carrier));

    form.PageControl1->setCurrentWidget(form.TabSheet2);
    Restore(Path("versteckt.bmp"), QStringLiteral("Sommer2024"), Path("zurueck.dat"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    EXPECT_EQ(host.dialogs.back().name, QStringLiteral("SaveDlg"));
    EXPECT_EQ(host.dialogs.back().fileName, QStringLiteral("geheim.dat"));
    EXPECT_EQ(ReadAll(Path("zurueck.dat")), secret);
    EXPECT_EQ(form.Progress->value(), 0);
    // The file to hide and the carrier are untouched.
    EXPECT_EQ(ReadAll(file), secret);
}

// A picture that pixelhort-cli hid into as PNG, turned into a BMP by another program
// (ImageMagick, with its 124-byte header), restores in the window.
TEST_F(Commands, RestoresAPictureHiddenAsPngAndConvertedToBmpElsewhere) {
    const QString formats = QString::fromStdString(DataDir() + "/formats/");
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    Restore(formats + QStringLiteral("hidden_converted.bmp"), QStringLiteral("Geheimnis 42"),
            Path("notiz.txt"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    EXPECT_EQ(host.dialogs.back().fileName, QStringLiteral("notiz.txt"));
    EXPECT_EQ(ReadAll(Path("notiz.txt")), ReadAll(formats + QStringLiteral("notiz.txt")));
    EXPECT_FALSE(ReadAll(Path("notiz.txt")).empty());
}

TEST_F(Commands, NamesWithUmlautsAreStoredAndProposedAsTheyWere) {
    const std::vector<std::uint8_t> secret = RandomBytes(300, 3);
    ChooseForHiding(WriteFile(QString::fromUtf8("Grüße an Jürgen.txt"), secret),
                    WriteNoisePicture(QString::fromUtf8("Bäume.bmp"), 80, 60));
    Hide(QString::fromUtf8("Schlüssel"), Path(QString::fromUtf8("Bäume-neu.bmp")));
    Restore(Path(QString::fromUtf8("Bäume-neu.bmp")), QString::fromUtf8("Schlüssel"),
            Path("aus.txt"));
    ASSERT_TRUE(host.Messages().empty());
    EXPECT_EQ(host.dialogs.back().fileName, QString::fromUtf8("Grüße an Jürgen.txt"));
    EXPECT_EQ(ReadAll(Path("aus.txt")), secret);
}

TEST_F(Commands, AfterARestoreTheNextHideProposesTheRestoredName) {
    ChooseForHiding(WriteFile("brief.txt", RandomBytes(40)), WriteNoisePicture("a.bmp", 50, 50));
    Hide(QStringLiteral("passwort"), Path("b.bmp"));
    Restore(Path("b.bmp"), QStringLiteral("passwort"), std::nullopt);
    Hide(QStringLiteral("passwort"), std::nullopt);
    EXPECT_EQ(host.dialogs.back().fileName, QStringLiteral("brief.txt"));
    // And the name last confirmed in the dialog after that.
    Hide(QStringLiteral("passwort"), Path("c.bmp"));
    Hide(QStringLiteral("passwort"), std::nullopt);
    EXPECT_EQ(host.dialogs.back().fileName, Path("c.bmp"));
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(Commands, ValidationMessagesComeInOrderAndStopTheCommand) {
    const QString file = WriteFile("notiz.txt", RandomBytes(100));
    const QString carrier = WriteNoisePicture("bild.bmp", 40, 40);  // 600 - 6 - 9 = 585
    const QString bad = WriteFile("kaputt.bmp", {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const QString tooLarge = WriteFile("gross.bin", RandomBytes(586));
    // The stored format keeps names in Windows-1252: the window, which does not seal, refuses
    // any other character in the name, naming it.
    const QString foreign = WriteFile(QString::fromUtf8("Заметка.txt"), RandomBytes(10));
    const QString nameCharacter = QString::fromUtf8(
        "Der Dateiname enthält das Zeichen „З“, das Pixelhort nicht speichern kann. Bitte "
        "benennen Sie die Datei so um, dass ihr Name nur Buchstaben, Ziffern und Zeichen "
        "westeuropäischer Sprachen enthält.");
    struct Case {
        const char* name;
        QString file, carrier, password;
        QString message;
    };
    const Case cases[] = {
        {"no password, nothing chosen", {}, {}, {}, kNoPassword},
        {"no password", file, carrier, {}, kNoPassword},
        {"a character the code page lacks", file, carrier, "пароль", kPasswordCharacter("п")},
        {"the first such character is named", {}, {}, "Grüße-Ω-密", kPasswordCharacter("Ω")},
        {"a name the code page lacks", foreign, carrier, "passwort", nameCharacter},
        {"no file to hide", {}, carrier, "passwort", kAFileNotFound},
        {"no carrier", file, {}, "passwort", kAFileNotFound},
        {"file gone", Path("weg.txt"), carrier, "passwort", kAFileNotFound},
        {"carrier is a folder", file, dir.path(), "passwort", kAFileNotFound},
        {"carrier did not load", file, bad, "passwort", kAFileNotFound},
        {"one byte too many", tooLarge, carrier, "passwort", kNoRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost caseHost;
        TForm1 window(caseHost);
        window.HideBMP->setText(carrier);  // a picture is in memory in every case
        window.HideFile->setText(c.file);
        window.HideBMP->setText(c.carrier);
        window.PW->setText(c.password);
        caseHost.ClearMessages();
        window.Progress->setValue(42);
        window.Button1->click();
        EXPECT_EQ(caseHost.Messages(), std::vector<ShownMessage>{Message(c.message)});
        EXPECT_TRUE(caseHost.dialogs.empty());
        EXPECT_EQ(window.Progress->value(), 42);
    }
    const QStringList expected = {"bild.bmp", "gross.bin", "kaputt.bmp", "notiz.txt",
                                  QString::fromUtf8("Заметка.txt")};
    EXPECT_EQ(Entries(), expected);
}

// Pictures made elsewhere may rely on such passwords, whose characters all became "?": the
// restore command still takes them, as the stored format does.
TEST_F(Commands, RestoringStillTakesPasswordsWithCharactersTheCodePageLacks) {
    const std::vector<std::uint8_t> secret = RandomBytes(64, 5);
    std::vector<std::uint8_t> payload = {0, 0, 0, 64, 5, 'a', '.', 'b', 'i', 'n'};
    payload.insert(payload.end(), secret.begin(), secret.end());
    const QString picture = PictureHolding("fremd.bmp", payload, "??????");
    for (const char* password : {"пароль", "ключик"}) {
        SCOPED_TRACE(password);
        Restore(picture, QString::fromUtf8(password), Path("a.bin"));
        EXPECT_TRUE(host.Messages().empty());
        EXPECT_EQ(ReadAll(Path("a.bin")), secret);
        QFile::remove(Path("a.bin"));
    }
}

TEST_F(Commands, RestoreValidationMessages) {
    const QString picture = WriteNoisePicture("bild.bmp", 40, 40);
    struct Case {
        const char* name;
        QString picture, password, message;
    };
    const Case cases[] = {
        {"no password, no picture", {}, {}, kNoPassword},
        {"no password", picture, {}, kNoPassword},
        {"no picture", {}, "passwort", kPictureNotFound},
        {"picture gone", Path("weg.bmp"), "passwort", kPictureNotFound},
        {"a folder", dir.path(), "passwort", kPictureNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost caseHost;
        TForm1 window(caseHost);
        window.reFile->setText(c.picture);
        window.rePW->setText(c.password);
        window.Button3->click();
        EXPECT_EQ(caseHost.Messages(), std::vector<ShownMessage>{Message(c.message)});
        EXPECT_TRUE(caseHost.dialogs.empty());
    }
}

TEST_F(Commands, AFileExactlyAsLargeAsTheCapacityFits) {
    const std::vector<std::uint8_t> secret = RandomBytes(585, 9);
    ChooseForHiding(WriteFile("notiz.txt", secret), WriteNoisePicture("bild.bmp", 40, 40));
    ASSERT_EQ(form.HideBMP->Tag, 585);
    Hide(QStringLiteral("passwort"), Path("voll.bmp"));
    Restore(Path("voll.bmp"), QStringLiteral("passwort"), Path("raus.txt"));
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(ReadAll(Path("raus.txt")), secret);
}

TEST_F(Commands, AFileOf2GiBOrMoreDoesNotFit) {
    const QString path = Path("riesig.bin");
    QFile huge(path);
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize((qint64{1} << 32) + 10));  // would wrap to 10 in 32 bits
    huge.close();
    ChooseForHiding(path, WriteNoisePicture("bild.bmp", 40, 40));
    Hide(QStringLiteral("passwort"), Path("nie.bmp"));
    EXPECT_EQ(host.Messages(), std::vector<ShownMessage>{Message(kNoRoom)});
    EXPECT_FALSE(QFile::exists(Path("nie.bmp")));
}

TEST_F(Commands, AFileThatGrewAfterItWasChosenIsMeasuredAgain) {
    const QString file = WriteFile("notiz.txt", RandomBytes(500));
    ChooseForHiding(file, WriteNoisePicture("bild.bmp", 40, 40));
    WriteFile("notiz.txt", RandomBytes(600));
    Hide(QStringLiteral("passwort"), Path("nie.bmp"));
    EXPECT_EQ(host.Messages(), std::vector<ShownMessage>{Message(kNoRoom)});
    EXPECT_FALSE(QFile::exists(Path("nie.bmp")));
}

// The run-time library said "Division by zero" here; the same box at the same moment now says
// that this password cannot be used with this picture, and what to do.
TEST_F(Commands, AShortPasswordOrAOnePixelWidePictureCannotBeUsed) {
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(10)), WriteNoisePicture("bild.bmp", 40, 40));
    const QString carrier = Path("bild.bmp");
    for (const char* password : {"a", "ab", "abc"}) {
        SCOPED_TRACE(password);
        host.ClearMessages();
        form.PW->setText(QString::fromUtf8(password));
        form.Button1->click();
        EXPECT_EQ(host.Messages(),
                  std::vector<ShownMessage>{Report(PasswordUnusableText(carrier))});
        host.ClearMessages();
        form.reFile->setText(carrier);
        form.rePW->setText(QString::fromUtf8(password));
        form.Button3->click();
        EXPECT_EQ(host.Messages(),
                  std::vector<ShownMessage>{Report(PasswordUnusableText(carrier))});
    }
    // A picture one pixel wide: every key column is 0.
    const QString narrow = WriteNoisePicture("schmal.bmp", 1, 4000);
    form.HideBMP->setText(narrow);
    form.reFile->setText(narrow);
    host.ClearMessages();
    form.PW->setText(QStringLiteral("ein langes Passwort"));
    form.Button1->click();
    form.rePW->setText(QStringLiteral("ein langes Passwort"));
    form.Button3->click();
    EXPECT_EQ(host.Messages(), (std::vector<ShownMessage>{Report(PasswordUnusableText(narrow)),
                                                          Report(PasswordUnusableText(narrow))}));
    EXPECT_TRUE(host.dialogs.size() == 2u);  // only the two pickers
    const QStringList expected = {"bild.bmp", "notiz.txt", "schmal.bmp"};
    EXPECT_EQ(Entries(), expected);
}

TEST_F(Commands, AWrongPasswordOrAPictureWithoutDataFindsNothing) {
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(10)), WriteNoisePicture("bild.bmp", 64, 64));
    Hide(QStringLiteral("richtig"), Path("mit.bmp"));
    for (const QString& picture : {Path("mit.bmp"), Path("bild.bmp")}) {
        host.ClearMessages();
        Restore(picture, QStringLiteral("falsch!"), Path("nie.txt"));
        EXPECT_EQ(host.Messages(), std::vector<ShownMessage>{Message(kNoPayload)});
        EXPECT_EQ(host.dialogs.back().name, QStringLiteral("File2Dlg"));  // no save dialog
        EXPECT_FALSE(host.AllAnswered());
        host = ScriptedHost();  // drop the unused answer; the window keeps its reference
    }
    EXPECT_FALSE(QFile::exists(Path("nie.txt")));
}

TEST_F(Commands, CancellingTheSaveDialogWritesNothing) {
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(10)), WriteNoisePicture("bild.bmp", 64, 64));
    Hide(QStringLiteral("passwort"), Path("mit.bmp"));
    const QStringList before = Entries();
    Hide(QStringLiteral("passwort"), std::nullopt);
    Restore(Path("mit.bmp"), QStringLiteral("passwort"), std::nullopt);
    EXPECT_EQ(Entries(), before);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(form.Progress->value(), 0);
}

TEST_F(Commands, HidingTwiceGivesTheSamePicture) {
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(700)),
                    WriteNoisePicture("bild.bmp", 64, 64));
    Hide(QStringLiteral("passwort"), Path("eins.bmp"));
    Hide(QStringLiteral("passwort"), Path("zwei.bmp"));  // into the changed picture in memory
    form.HideBMP->setText(QString());
    form.HideBMP->setText(Path("bild.bmp"));  // and into the freshly loaded carrier
    Hide(QStringLiteral("passwort"), Path("drei.bmp"));
    const std::vector<std::uint8_t> first = ReadAll(Path("eins.bmp"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(ReadAll(Path("zwei.bmp")), first);
    EXPECT_EQ(ReadAll(Path("drei.bmp")), first);
}

TEST_F(Commands, ASavedNameWithoutExtensionGetsBmp) {
    const std::vector<std::uint8_t> secret = RandomBytes(64);
    ChooseForHiding(WriteFile("README", secret), WriteNoisePicture("bild.bmp", 64, 64));
    Hide(QStringLiteral("passwort"), Path("ausgabe"));
    EXPECT_TRUE(QFile::exists(Path("ausgabe.bmp")));
    // Accepting the proposed name of a hidden file without extension.
    Restore(Path("ausgabe.bmp"), QStringLiteral("passwort"), std::nullopt);
    ASSERT_EQ(host.dialogs.back().fileName, QStringLiteral("README"));
    Restore(Path("ausgabe.bmp"), QStringLiteral("passwort"), Path("README"));
    EXPECT_EQ(ReadAll(Path("README.bmp")), secret);
}

TEST_F(Commands, OnlyTheLastComponentOfAUsableStoredNameIsProposed) {
    struct Case {
        std::string stored;  // Windows-1252 bytes
        const char* proposed;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"ordner\\unter\\boese.txt", "boese.txt"},
        {"../../etc/boese.txt", "boese.txt"},
        {"C:boese.txt", "boese.txt"},
        {"Gr\xFC\xDF"
         "e.txt",
         "Grüße.txt"},
        {"..", "vorher.bin"},
        {".", "vorher.bin"},
        {"", "vorher.bin"},
        {"ordner/", "vorher.bin"},
        {"zeile\nzwei", "vorher.bin"},
        {"glocke\x07", "vorher.bin"},
        {"\x81undefiniert", "vorher.bin"},
        // Names that show as nothing.
        {"   ", "vorher.bin"},
        {"\xA0\xAD", "vorher.bin"},
        {"a b.txt", "a b.txt"},
    };
    const std::vector<std::uint8_t> data = {1, 2, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<std::uint8_t> payload = {0, 0, 0, 3,
                                             static_cast<std::uint8_t>(c.stored.size())};
        payload.insert(payload.end(), c.stored.begin(), c.stored.end());
        payload.insert(payload.end(), data.begin(), data.end());
        const QString picture = PictureHolding(QStringLiteral("name.bmp"), payload, "passwort");
        form.SaveDlg.FileName = QStringLiteral("vorher.bin");
        Restore(picture, QStringLiteral("passwort"), Path("daten.bin"));
        ASSERT_TRUE(host.Messages().empty());
        EXPECT_EQ(host.dialogs.back().fileName, QString::fromUtf8(c.proposed));
        EXPECT_EQ(ReadAll(Path("daten.bin")), data);
    }
}

TEST_F(Commands, PaletteAnd16BitCarriersAreHiddenInto24BitPictures) {
    const std::vector<std::uint8_t> secret = RandomBytes(300);
    const QString file = WriteFile("notiz.txt", secret);
    for (const char* name : {"g/pal8.bmp", "g/pal4.bmp", "g/rgb16.bmp", "g/rgb16-565.bmp"}) {
        SCOPED_TRACE(name);
        const QString carrier = CorpusPicture(name);
        Bitmap original;
        LoadBitmapFile(ToPath(carrier), original);
        ASSERT_FALSE(original.HoldsExactRgb());

        ChooseForHiding(file, carrier);
        Hide(QStringLiteral("passwort"), Path("aus.bmp"));
        ASSERT_TRUE(host.Messages().empty());
        const std::vector<std::uint8_t> saved = ReadAll(Path("aus.bmp"));
        ASSERT_GT(saved.size(), 54u);
        const auto le = [&](std::size_t at, int count) {
            std::uint32_t v = 0;
            for (int i = count - 1; i >= 0; --i)
                v = v << 8 | saved[at + static_cast<std::size_t>(i)];
            return v;
        };
        EXPECT_EQ(le(14, 4), 40u);  // info header length
        EXPECT_EQ(le(28, 2), 24u);  // bits per pixel
        EXPECT_EQ(le(30, 4), 0u);   // no compression
        EXPECT_EQ(le(38, 4), static_cast<std::uint32_t>(original.Fields().xPelsPerMeter));
        EXPECT_EQ(le(42, 4), static_cast<std::uint32_t>(original.Fields().yPelsPerMeter));
        Bitmap written;
        LoadBitmapFile(ToPath(Path("aus.bmp")), written);
        EXPECT_EQ(written.Width(), original.Width());
        EXPECT_EQ(written.Height(), original.Height());
        EXPECT_EQ(written.Order(), original.Order());
        // The colours are the carrier's but for the lowest bits.
        for (std::int32_t y = 0; y < original.Height(); y += 7) {
            for (std::int32_t x = 0; x < original.Width(); x += 5) {
                ASSERT_EQ(written.Pixel(x, y) & 0xFEFEFEu, original.Pixel(x, y) & 0xFEFEFEu);
            }
        }
        Restore(Path("aus.bmp"), QStringLiteral("passwort"), Path("zurueck.txt"));
        ASSERT_TRUE(host.Messages().empty());
        EXPECT_EQ(ReadAll(Path("zurueck.txt")), secret);
    }
}

TEST_F(Commands, ProgressFollowsTheRowsAndIsRepaintedOnlyWhenItsWidthChanges) {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    constexpr int kRows = 20000;
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(10)),
                    WriteNoisePicture("hoch.bmp", 4, kRows));
    // Each of the first paints takes longer than a display frame, as on a slow screen, so
    // the next change of the bar's width is painted at once.
    constexpr int kSlowPaints = 12;
    struct PaintWatch : QObject {
        QProgressBar* bar = nullptr;
        std::vector<int> painted;  // the position at each paint
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::Paint) return false;
            painted.push_back(bar->value());
            if (painted.size() <= kSlowPaints) QTest::qSleep(20);
            return false;
        }
    } watch;
    watch.bar = form.Progress;
    form.Progress->installEventFilter(&watch);
    Hide(QStringLiteral("passwort"), std::nullopt);
    form.Progress->removeEventFilter(&watch);
    ASSERT_TRUE(host.Messages().empty());

    EXPECT_EQ(form.Progress->maximum(), kRows);
    EXPECT_EQ(form.Progress->value(), 0);
    ASSERT_GT(watch.painted.size(), static_cast<std::size_t>(kSlowPaints));
    // Painted at row 0, then at the first row of each new pixel of filled width.
    const int width = form.Progress->width();
    for (int k = 0; k < kSlowPaints; ++k) {
        const int firstRow = (k * kRows + width - 1) / width;
        EXPECT_EQ(watch.painted[static_cast<std::size_t>(k)], firstRow) << k;
    }
    // Never once per row: at most once per pixel of width, and back at 0 at the end.
    EXPECT_LE(watch.painted.size(), static_cast<std::size_t>(width + 5));
    EXPECT_EQ(watch.painted.back(), 0);
}

TEST_F(Commands, ASaveIntoAFolderThatCannotBeWrittenLeavesTheTargetAsItWas) {
    const std::vector<std::uint8_t> secret = RandomBytes(100);
    ChooseForHiding(WriteFile("notiz.txt", secret), WriteNoisePicture("bild.bmp", 64, 64));
    Hide(QStringLiteral("passwort"), Path("mit.bmp"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("zu")));
    const QString picture = WriteFile("zu/alt.bmp", {1, 2, 3});
    const QString data = WriteFile("zu/alt.txt", {4, 5, 6});
    const QByteArray folder = QFile::encodeName(Path("zu"));
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    {
        const PermissionsApply permissions;
        Hide(QStringLiteral("passwort"), picture);
        Restore(Path("mit.bmp"), QStringLiteral("passwort"), data);
    }
    ::chmod(folder.constData(), 0755);
    // The file and the system's reason, instead of "Cannot create file" and "File access denied".
    const std::vector<ShownMessage> expected = {
        Report(CannotWriteText(picture, "Zugriff verweigert", kWriteElsewhere)),
        Report(CannotWriteText(data, "Zugriff verweigert", kWriteElsewhere))};
    EXPECT_EQ(host.Messages(), expected);
    EXPECT_EQ(ReadAll(picture), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadAll(data), (std::vector<std::uint8_t>{4, 5, 6}));
    const QStringList left =
        QDir(Path("zu")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(left, (QStringList{"alt.bmp", "alt.txt"}));
}

// The permission bits of a file, special bits included.
mode_t ModeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

TEST_F(Commands, TheHiddenPictureIsNoMoreReadableThanItsCarrier) {
    struct Case {
        mode_t carrier;
        mode_t umask;
        mode_t picture;
        const char* saveAs;
    };
    const Case cases[] = {
        {0640, 022, 0640, "a.bmp"},  {0600, 022, 0600, "b.bmp"},   {0666, 022, 0644, "c.bmp"},
        {0644, 077, 0600, "d.bmp"},  {04755, 022, 0755, "e.bmp"},  // never setuid, setgid or sticky
        {02640, 022, 0640, "f.bmp"}, {0600, 022, 0600, "alt.bmp"},  // also over a file others could
                                                                    // read
    };
    WriteFile("alt.bmp", {1, 2, 3});
    ASSERT_EQ(::chmod(QFile::encodeName(Path("alt.bmp")).constData(), 0644), 0);
    const QString file = WriteFile("notiz.txt", RandomBytes(100));
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.saveAs) + " from carrier " + std::to_string(c.carrier));
        const QString carrier = WriteNoisePicture(QStringLiteral("bild.bmp"), 64, 64);
        ASSERT_EQ(::chmod(QFile::encodeName(carrier).constData(), c.carrier), 0);
        form.HideBMP->setText(QString());  // so that choosing the same name loads it again
        ChooseForHiding(file, carrier);
        ::umask(c.umask);
        Hide(QStringLiteral("passwort"), Path(QString::fromUtf8(c.saveAs)));
        ::umask(022);
        EXPECT_EQ(ModeOf(Path(QString::fromUtf8(c.saveAs))), c.picture);
    }
    // Restored data over a setuid file does not keep that bit either.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 04755), 0);
    Restore(Path("a.bmp"), QStringLiteral("passwort"), file);
    EXPECT_EQ(ModeOf(file), 0755u);
    ::umask(saved);
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(Commands, AWriteThatFailsHalfwayKeepsTheCarrierItWasToReplace) {
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(8000)),
                    WriteNoisePicture("bild.bmp", 200, 200));
    const std::vector<std::uint8_t> carrier = ReadAll(Path("bild.bmp"));
    Hide(QStringLiteral("passwort"), Path("mit.bmp"));
    // Files may grow to 4 KiB only: both writes stop partway.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Hide(QStringLiteral("passwort"), Path("bild.bmp"));  // over the carrier itself
    WriteFile("gross.txt", {});
    Restore(Path("mit.bmp"), QStringLiteral("passwort"), Path("gross.txt"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // Instead of "Stream write error" and "Disk full": the file, the reason and what to do.
    const std::vector<ShownMessage> expected = {
        Report(CannotWriteText(Path("bild.bmp"), "Der Datenträger ist voll", kFreeSpace)),
        Report(CannotWriteText(Path("gross.txt"), "Der Datenträger ist voll", kFreeSpace))};
    EXPECT_EQ(host.Messages(), expected);
    EXPECT_EQ(ReadAll(Path("bild.bmp")), carrier);
    EXPECT_TRUE(ReadAll(Path("gross.txt")).empty());
    EXPECT_EQ(Entries(), (QStringList{"bild.bmp", "gross.txt", "mit.bmp", "notiz.txt"}));
}

}  // namespace
}  // namespace pixelhort::test
