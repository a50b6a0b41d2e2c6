// Pictures of the formats the command line reads, through the window's dialogs: the pictures
// it writes equal pixelhort-cli hide's byte for byte; names and pictures that would lose the
// hidden bits are refused with the reason; broken pictures are reported in German; a lossy
// carrier notes how large its picture will be saved.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <cmath>
#include <cstdint>

#include "image/picture.h"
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

    // Ticks the boxes as a user would: a click each where a box must change.
    void ChooseWay(bool seal, bool stealth) {
        if (form.Stealth->isChecked() != stealth) form.Stealth->click();
        if (form.Seal->isEnabled() && form.Seal->isChecked() != seal) form.Seal->click();
    }

    // The size note's figures: the line's rounded kilobytes, and the tooltip's bytes (the
    // BMP's exact, the PNG's an estimate).
    struct SizeNote {
        int bmpKb = -1;
        int pngKb = -1;
        std::int64_t bmpBytes = -1;
        std::int64_t pngBytes = -1;
    };
    SizeNote ReadSizeNote() const {
        SizeNote note;
        const QRegularExpressionMatch line =
            QRegularExpression(QString::fromUtf8("^BMP \\(Vorgabe\\) (\\d+) KB, PNG ≈ (\\d+) KB$"))
                .match(form.SizeNote->text());
        EXPECT_TRUE(line.hasMatch()) << form.SizeNote->text().toStdString();
        const QRegularExpressionMatch tip =
            QRegularExpression(QStringLiteral("als BMP .* genau ([0-9.]+) Bytes, als PNG "
                                              "\\(Endung \\.png\\) etwa ([0-9.]+) Bytes\\.$"))
                .match(form.SizeNote->toolTip());
        EXPECT_TRUE(tip.hasMatch()) << form.SizeNote->toolTip().toStdString();
        if (!line.hasMatch() || !tip.hasMatch()) return note;
        note.bmpKb = line.captured(1).toInt();
        note.pngKb = line.captured(2).toInt();
        note.bmpBytes = tip.captured(1).remove(u'.').toLongLong();
        note.pngBytes = tip.captured(2).remove(u'.').toLongLong();
        return note;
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

TEST_F(PictureFormats, AJpegPhotoNotesHowLargeItsPictureWillBeBeforeItIsSaved) {
    // 256 x 192 pixels in 23.870 bytes.
    const QString photo = QString::fromStdString(DataDir() + "/jpeg/stealth_photo.jpg");
    const QString file = WriteFile("brief.txt", RandomBytes(400, 11));
    ChooseForHiding(file, photo);
    ASSERT_FALSE(form.SizeNote->isHidden());
    const SizeNote note = ReadSizeNote();
    // Far more than the JPEG's own 24 KB, and no less than its pixels' three bytes each.
    EXPECT_GE(note.bmpBytes, 256 * 192 * 3);
    EXPECT_EQ(note.bmpKb, std::lround(static_cast<double>(note.bmpBytes) / 1000));
    EXPECT_GT(note.pngKb, 24);
    EXPECT_NEAR(note.pngKb, static_cast<double>(note.pngBytes) / 1000, 1);

    // A name without an extension is saved as BMP: exactly the size the note gave.
    Hide(QStringLiteral("Kennwort"), Path("foto"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    EXPECT_EQ(static_cast<std::int64_t>(ReadAll(Path("foto.bmp")).size()), note.bmpBytes);

    // The same photo loaded again notes the same figures; saved as PNG it takes about the
    // estimate.
    ChooseForHiding(file, photo);
    const SizeNote again = ReadSizeNote();
    EXPECT_EQ(again.bmpBytes, note.bmpBytes);
    EXPECT_EQ(again.pngBytes, note.pngBytes);
    Hide(QStringLiteral("Kennwort"), Path("foto.png"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    const auto png = static_cast<double>(ReadAll(Path("foto.png")).size());
    ASSERT_GT(png, 0);
    EXPECT_NEAR(static_cast<double>(note.pngBytes), png, png * 0.25);
    EXPECT_NEAR(note.pngKb * 1000.0, png, png * 0.25);

    // Sealed, the picture takes as much. The stealth way keeps the photo a JPEG: no note; the
    // note comes back with the box.
    ChooseWay(true, false);
    EXPECT_FALSE(form.SizeNote->isHidden());
    EXPECT_EQ(ReadSizeNote().bmpBytes, note.bmpBytes);
    ChooseWay(true, true);
    EXPECT_TRUE(form.SizeNote->isHidden());
    EXPECT_TRUE(form.SizeNote->text().isEmpty());
    ChooseWay(false, false);
    EXPECT_FALSE(form.SizeNote->isHidden());
    EXPECT_EQ(ReadSizeNote().bmpBytes, note.bmpBytes);
}

TEST_F(PictureFormats, ALossyWebPNotesItsSizeInEveryWay) {
    // Its pixels take a stealth file too, saved in a lossless format: the note stays.
    const QString file = WriteFile("notiz.txt", RandomBytes(10, 2));
    ChooseForHiding(file, Formats("webp_lossy.webp"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    for (const auto& [seal, stealth] : {std::pair{false, false}, {true, false}, {true, true}}) {
        SCOPED_TRACE(std::to_string(seal) + std::to_string(stealth));
        ChooseWay(seal, stealth);
        EXPECT_FALSE(form.SizeNote->isHidden());
        // 23 x 17 pixels: rows of 72 bytes after a 54-byte header.
        EXPECT_TRUE(form.SizeNote->toolTip().contains(QStringLiteral("genau 1.278 Bytes")))
            << form.SizeNote->toolTip().toStdString();
        EXPECT_TRUE(form.SizeNote->text().startsWith(QStringLiteral("BMP (Vorgabe) 1,3 KB, PNG")))
            << form.SizeNote->text().toStdString();
    }
}

TEST_F(PictureFormats, ALosslessCarrierGetsNoSizeNote) {
    const QString file = WriteFile("notiz.txt", RandomBytes(20, 4));
    const QString jpeg = Formats("jpeg_baseline.jpg");
    ChooseForHiding(file, jpeg);
    EXPECT_FALSE(form.SizeNote->isHidden());
    for (const QString& carrier : {WriteNoisePicture("bild.bmp", 40, 30), Formats("png_rgb8.png"),
                                   Formats("webp_lossless_alpha.webp")}) {
        SCOPED_TRACE(carrier.toStdString());
        ChooseForHiding(file, carrier);
        ASSERT_FALSE(form.BitmapInfo->text().isEmpty());
        for (const auto& [seal, stealth] :
             {std::pair{false, false}, {true, false}, {true, true}, {false, false}}) {
            ChooseWay(seal, stealth);
            EXPECT_TRUE(form.SizeNote->isHidden());
            EXPECT_TRUE(form.SizeNote->text().isEmpty());
            EXPECT_TRUE(form.SizeNote->toolTip().isEmpty());
        }
    }
    // The note goes with its picture: under a path whose file is not there, none stands.
    ChooseForHiding(file, jpeg);
    EXPECT_FALSE(form.SizeNote->isHidden());
    form.HideBMP->setText(Path("weg.jpg"));
    EXPECT_TRUE(form.SizeNote->isHidden());
    EXPECT_TRUE(host.Messages().empty());
}

// A lossless carrier decoded from a JPEG keeps the JPEG's 8 x 8 grid, where stealth is easy to
// find: ticking stealth says so; a copy scaled down by a non-integer factor has no grid.
TEST_F(PictureFormats, StealthInADecodedJpegIsNotedAndNotInAScaledCopy) {
    Picture photo;
    LoadPictureFile(DataDir() + "/jpeg/stealth_photo.jpg", photo);
    photo.info = {};
    photo.info.format = PictureFormat::Png;
    SavePictureFile(photo, ToPath(Path("entpackt.png")), PictureFormat::Png);
    Picture scaled;
    scaled.bitmap = ScaledDown(photo.bitmap, 0.7);
    scaled.info.format = PictureFormat::Png;
    SavePictureFile(scaled, ToPath(Path("verkleinert.png")), PictureFormat::Png);
    const QString file = WriteFile("notiz.txt", RandomBytes(20, 4));

    ChooseForHiding(file, Path("entpackt.png"));
    EXPECT_TRUE(form.SizeNote->isHidden());
    ChooseWay(true, true);
    ASSERT_FALSE(form.SizeNote->isHidden());
    EXPECT_EQ(form.SizeNote->text(), QStringLiteral("Entpacktes JPEG: leicht zu entdecken"));
    EXPECT_TRUE(form.SizeNote->toolTip().contains(QStringLiteral("entpacktes JPEG-Foto")));
    ChooseWay(true, false);
    EXPECT_TRUE(form.SizeNote->isHidden());

    ChooseForHiding(file, Path("verkleinert.png"));
    ChooseWay(true, true);
    EXPECT_TRUE(form.SizeNote->isHidden());
    EXPECT_TRUE(host.Messages().empty());
}

}  // namespace
}  // namespace pixelhort::test
