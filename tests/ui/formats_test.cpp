// Pictures of the formats the command line reads, through the window's dialogs: the pictures
// it writes equal pixelhort-cli hide's byte for byte; names and pictures that would lose the
// hidden bits are refused with the reason; broken pictures are reported in German.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "tests/ui/cli.h"
#include "tests/ui/window_fixture.h"

namespace pixelhort::test {
namespace {

QString Formats(const char* name) {
    return QString::fromStdString(DataDir() + "/formats/") + QLatin1String(name);
}

class PictureFormats : public WindowFixture {
  protected:
    // A picture of tests/data/formats, copied into the scratch folder under `name`.
    QString Copy(const char* picture, const QString& name) {
        const QString path = Path(name);
        EXPECT_TRUE(QFile::copy(Formats(picture), path)) << picture;
        return path;
    }

    void ChooseForHiding(const QString& file, const QString& carrier) {
        host.Choose(file);
        form.BitBtn2->click();
        form.HideBMP->clear();  // so that the same path, chosen again, loads again
        host.Choose(carrier);
        form.BitBtn1->click();
    }

    void Hide(const QString& password, const QString& saveAs) {
        form.PW->setText(password);
        host.Choose(saveAs);
        form.Button1->click();
    }

    // pixelhort-cli hide, the password on standard input.
    static void CliHide(const QString& carrier, const QString& file, const QString& output,
                        const QString& password) {
        RunCli({QStringLiteral("hide"), QStringLiteral("--password-file"), QStringLiteral("-"),
                carrier, file, output},
               password);
    }
};

TEST_F(PictureFormats, AJpegFromAPhoneHiddenIntoPngEqualsTheCommandLinesPicture) {
    // 23 x 17 pixels as stored, EXIF orientation 6: upright it is 17 x 23.
    const QString carrier = Copy("jpeg_orient6.jpg", QStringLiteral("handy.jpg"));
    const std::vector<std::uint8_t> secret = RandomBytes(120, 5);
    const QString file = WriteFile("geheim.txt", secret);
    ChooseForHiding(file, carrier);
    EXPECT_EQ(form.BitmapInfo->text(),
              QString::fromUtf8("Dateigröße: 1.101 Bytes\nBildgröße: 17 x 23 Pixel ²"));
    // 17 x 23 x 3 / 8 = 146.625, minus 6, minus 10 for "geheim.txt".
    EXPECT_EQ(form.BitmapKap->text(), QString::fromUtf8("Maximale Kapazität: 131 Bytes"));
    EXPECT_EQ(form.HideBMP->Tag, 130);

    Hide(QStringLiteral("Urlaub 2024"), Path("fenster.png"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    CliHide(carrier, file, Path("cli.png"), QStringLiteral("Urlaub 2024"));
    const std::vector<std::uint8_t> window = ReadAll(Path("fenster.png"));
    ASSERT_GT(window.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(window.begin(), window.begin() + 4),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(window, ReadAll(Path("cli.png")));

    // The PNG restores in the window, with its size and name.
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    Restore(Path("fenster.png"), QStringLiteral("Urlaub 2024"), Path("zurueck.txt"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    EXPECT_EQ(host.dialogs.back().fileName, QStringLiteral("geheim.txt"));
    EXPECT_EQ(ReadAll(Path("zurueck.txt")), secret);
    EXPECT_TRUE(form.reInfo->text().endsWith(QString::fromUtf8("17 x 23 Pixel ²")));
}

TEST_F(PictureFormats, EveryWritableExtensionWritesWhatTheCommandLineWrites) {
    const QString file = WriteFile("notiz.txt", RandomBytes(60, 8));
    const QString bmp = WriteNoisePicture("bild.bmp", 40, 30);
    const struct {
        QString carrier;
        const char* output;
    } kCases[] = {
        {bmp, "a.bmp"},
        {bmp, "a.tif"},
        {bmp, "a.WEBP"},
        {Formats("png_rgba8.png"), "b.bmp"},  // alpha into a 32-bit BMP
        {Formats("png_rgba8.png"), "b.PNG"},
        {Formats("tiff_lzw.tif"), "c.tiff"},
        {Formats("webp_lossless_alpha.webp"), "d.webp"},
        {Formats("gif_plain.gif"), "e.png"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.output);
        ChooseForHiding(file, c.carrier);
        const QString output = Path(QStringLiteral("fenster-") + QLatin1String(c.output));
        Hide(QStringLiteral("Kennwort"), output);
        ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
        const QString expected = Path(QStringLiteral("cli-") + QLatin1String(c.output));
        CliHide(c.carrier, file, expected, QStringLiteral("Kennwort"));
        EXPECT_FALSE(ReadAll(output).empty());
        EXPECT_EQ(ReadAll(output), ReadAll(expected));
    }
}

TEST_F(PictureFormats, ANameThatWouldLoseTheHiddenBitsIsRefusedBeforeAnythingIsWritten) {
    const QString jpeg = QString::fromUtf8(
        "JPEG komprimiert verlustbehaftet und verändert dabei genau die untersten Bits der "
        "Farben, die die versteckte Datei tragen.");
    const QString gif = QString::fromUtf8(
        "Ein GIF-Bild hat höchstens 256 Farben; die veränderten untersten Bits, die die "
        "versteckte Datei tragen, gingen verloren.");
    const struct {
        const char* name;
        QString why;
    } kCases[] = {
        {"aus.jpg", jpeg},
        {"aus.JPEG", jpeg},
        {"aus.gif", gif},
        {"aus.txt",
         QString::fromUtf8("Die Endung „.txt“ nennt kein Bildformat, das Pixelhort verlustfrei "
                           "schreibt.")},
    };
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(30)), WriteNoisePicture("bild.bmp", 30, 30));
    const QStringList before = Entries();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString output = Path(QLatin1String(c.name));
        Hide(QStringLiteral("Kennwort"), output);
        EXPECT_EQ(host.Messages(),
                  std::vector<ShownMessage>{Message(
                      QString::fromUtf8("Das Bild kann nicht als „") + output +
                      QString::fromUtf8("“ gespeichert werden: ") + c.why +
                      QString::fromUtf8(" Bitte geben Sie dem Namen eine dieser Endungen: .bmp, "
                                        ".png, .webp (wird verlustfrei geschrieben), .tif oder "
                                        ".tiff."))});
        host.ClearMessages();
        EXPECT_EQ(Entries(), before);
    }
}

TEST_F(PictureFormats, APictureTooWideForWebPIsRefusedBeforeAnythingIsWritten) {
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(30)),
                    WriteNoisePicture("breit.bmp", 16384, 1));
    const QStringList before = Entries();
    Hide(QStringLiteral("Kennwort"), Path("breit.webp"));
    EXPECT_EQ(host.Messages(),
              std::vector<ShownMessage>{Message(
                  QString::fromUtf8("Das Bild kann nicht als „") + Path("breit.webp") +
                  QString::fromUtf8("“ gespeichert werden: WebP-Bilder haben höchstens 16383 x "
                                    "16383 Pixel. Bitte geben Sie dem Namen die Endung .png, "
                                    ".tif oder .bmp."))});
    EXPECT_EQ(Entries(), before);
    // The same picture saves as PNG.
    Hide(QStringLiteral("Kennwort"), Path("breit.png"));
    EXPECT_EQ(host.Messages().size(), 1u);  // no second message
    EXPECT_FALSE(ReadAll(Path("breit.png")).empty());
}

TEST_F(PictureFormats, RestoreRefusesPicturesThatCannotHoldHiddenBits) {
    const QString restorable = QString::fromUtf8(
        " Bitte wählen Sie das Bild, das beim Verstecken gespeichert wurde (BMP, PNG, "
        "verlustfreies WebP oder TIFF).");
    const auto refused = [&](const QString& picture, const char* why) {
        return Message(QString::fromUtf8("Aus dem Bild „") + picture +
                       QString::fromUtf8("“ lässt sich keine Datei wiederherstellen: ") +
                       QString::fromUtf8(why) + restorable);
    };
    const struct {
        const char* picture;
        const char* why;  // nullptr: searched like any picture, and nothing found
    } kCases[] = {
        // A JPEG photo may hold a file the stealth way, in its coefficients.
        {"jpeg_orient6.jpg", nullptr},
        {"webp_lossy.webp",
         "Dieses WebP-Bild ist verlustbehaftet komprimiert; das verändert genau die untersten "
         "Bits der Farben, die eine versteckte Datei tragen."},
        {"gif_plain.gif",
         "Ein GIF-Bild hat höchstens 256 Farben, zu wenige für die veränderten untersten Bits, "
         "die eine versteckte Datei trägt (seine Kompression selbst verliert nichts)."},
    };
    form.PageControl1->setCurrentWidget(form.TabSheet2);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.picture);
        const QString picture = Formats(c.picture);
        const QStringList before = Entries();
        host.Choose(picture);
        form.BitBtn4->click();
        form.rePW->setText(QStringLiteral("Kennwort"));
        form.Button3->click();  // a save dialog would be unexpected
        // The picture loads and is described; only restoring from it is refused.
        EXPECT_FALSE(form.reInfo->text().isEmpty());
        EXPECT_EQ(host.Messages(), std::vector<ShownMessage>{c.why != nullptr
                                                                 ? refused(picture, c.why)
                                                                 : Message(kNoPayload)});
        host.ClearMessages();
        EXPECT_EQ(host.dialogs.back().name, QStringLiteral("File2Dlg"));  // no save dialog
        EXPECT_EQ(Entries(), before);
        EXPECT_EQ(form.Progress->value(), 0);
    }
}

TEST_F(PictureFormats, APictureThatDoesNotDecodeIsReportedInGerman) {
    std::vector<std::uint8_t> cut = ReadAll(Formats("png_rgb8.png"));
    cut.resize(cut.size() / 2);
    const QString truncated = WriteFile("halb.png", cut);
    const QString noPicture = WriteFile("text.png", {'k', 'e', 'i', 'n', ' ', 'B', 'i', 'l', 'd'});
    const QString cmyk = Copy("jpeg_cmyk.jpg", QStringLiteral("druck.jpg"));
    const struct {
        QString path;
        QString text;
    } kCases[] = {
        {truncated, QString::fromUtf8("Die Datei „") + truncated +
                        QString::fromUtf8("“ ist unvollständig: Das PNG-Bild bricht vor seinem "
                                          "Ende ab. Bitte wählen Sie eine vollständige Datei.")},
        {noPicture, QString::fromUtf8("Die Datei „") + noPicture +
                        QString::fromUtf8("“ ist kein Bild in einem der Formate BMP, PNG, JPEG, "
                                          "WebP, TIFF oder GIF. Bitte wählen Sie ein Bild in "
                                          "einem dieser Formate.")},
        {cmyk, QString::fromUtf8("Das Bild „") + cmyk +
                   QString::fromUtf8("“ ist ein JPEG-Bild einer Art, die Pixelhort nicht lesen "
                                     "kann. Bitte speichern Sie es mit einem Bildprogramm als "
                                     "RGB-Bild mit 8 Bit je Farbe, zum Beispiel als PNG.")},
    };
    form.HideBMP->setText(WriteNoisePicture("gut.bmp", 32, 8));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path.toStdString());
        form.HideBMP->setText(c.path);
        EXPECT_EQ(host.Messages(), std::vector<ShownMessage>{Report(c.text)});
        host.ClearMessages();
        // The carrier keeps its picture, and no figures stand under the new path.
        EXPECT_EQ(form.CarrierBitmap.Width(), 32);
        EXPECT_TRUE(form.BitmapInfo->text().isEmpty());
    }
}

}  // namespace
}  // namespace pixelhort::test
