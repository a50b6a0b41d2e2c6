// The ways beyond the stored format through the window: each way hides what the hiding layer
// (and, for the stored format, pixelhort-cli) writes for the same inputs, byte for byte, and
// restores it; a JPEG photo stays a JPEG; the key derivation runs beside the window, which
// goes on painting with its controls disabled and the stage line in the bar.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <string>

#include "engine/text.h"
#include "hiding/hiding.h"
#include "tests/ui/cli.h"
#include "tests/ui/window_fixture.h"

namespace pixelhort::test {
namespace {

const QString kDerivingKey =
    QString::fromUtf8("Der Schlüssel wird aus dem Passwort abgeleitet …");

// Fixed where hiding draws random bytes, for the window and the direct call alike.
const hiding::FixedRandomness kFixed = [] {
    hiding::FixedRandomness fixed;
    fixed.nonce.fill(0x17);
    fixed.sealSalt.fill(0x29);
    fixed.sealHeader.fill(0x3B);
    return fixed;
}();

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "Maximale Kapazität: N Bytes" with German thousands separators.
QString CapacityText(std::int64_t bytes) {
    return QString::fromUtf8("Maximale Kapazität: ") +
           QString::fromStdString(FormatCount(static_cast<double>(bytes), ".")) +
           QStringLiteral(" Bytes");
}

class Ways : public WindowFixture {
  protected:

    // Ticks the boxes as a user would: a click each where the box must change.
    void ChooseWay(bool seal, bool stealth) {
        if (form.Stealth->isChecked() != stealth) form.Stealth->click();
        if (form.Seal->isEnabled() && form.Seal->isChecked() != seal) form.Seal->click();
    }

    // What the hiding layer writes for the same carrier file, file and password.
    std::vector<std::uint8_t> LayerHide(const QString& carrier, const QString& file,
                                        hiding::Way way, PictureFormat output,
                                        const std::string& password) {
        const std::vector<std::uint8_t> data = ReadAll(file);
        const std::string ansi = ToWindows1252(password);
        hiding::HideRequest request;
        request.carrier.path = ToPath(carrier);
        request.name = std::string(FileNamePart(file.toStdString()));
        request.measuredSize = data.size();
        request.readFile = [&data](std::uint64_t) { return data; };
        request.password = {Bytes(password), Bytes(ansi)};
        request.way = way;
        request.output = output;
        request.fixed = &kFixed;
        const hiding::Hidden hidden = hiding::Hide(request);
        EXPECT_EQ(hidden.outcome, hiding::HideOutcome::Done);
        return hidden.bytes;
    }
};

struct WayCase {
    const char* name;
    const char* carrier;  // under tests/data; nullptr: a noise picture in BMP
    hiding::Way way;
    const char* saveAs;   // as typed in the save dialog
    const char* written;  // the file it wrote
    PictureFormat output;
    const char* password;
};

const WayCase kWays[] = {
    {"Standard", nullptr, hiding::Way::Standard, "standard.bmp", "standard.bmp",
     PictureFormat::Bmp, "Sommer 2024"},
    // The keyed ways take any character, in the password and in the name.
    {"Sealed", nullptr, hiding::Way::Sealed, "versiegelt.bmp", "versiegelt.bmp",
     PictureFormat::Bmp, "Schlüssel-日"},
    {"StealthIntoPng", nullptr, hiding::Way::Stealth, "still.png", "still.png",
     PictureFormat::Png, "Schlüssel-日"},
    // The photo stays a JPEG: a name without extension gets .jpg.
    {"StealthInAJpegPhoto", "jpeg/stealth_photo.jpg", hiding::Way::Stealth, "foto", "foto.jpg",
     PictureFormat::Jpeg, "Schlüssel-日"},
};

void PrintTo(const WayCase& c, std::ostream* os) {
    *os << c.name;
}

class EachWay : public Ways, public ::testing::WithParamInterface<WayCase> {};

TEST_P(EachWay, HidesWhatTheLayerAndTheCommandLineWriteAndRestores) {
    const WayCase& c = GetParam();
    const QString carrier = c.carrier != nullptr
                                ? QString::fromStdString(DataDir() + "/" + c.carrier)
                                : WriteNoisePicture("bild.bmp", 240, 160);
    const bool standard = c.way == hiding::Way::Standard;
    // Small enough for the photo's coefficients even should it not compress.
    const std::vector<std::uint8_t> secret = RandomBytes(40, 6);
    const QString file = WriteFile(
        standard ? QStringLiteral("notiz.txt") : QString::fromUtf8("Notiz Ω.txt"), secret);
    form.SetFixedRandomness(&kFixed);
    ChooseForHiding(file, carrier);
    ChooseWay(c.way == hiding::Way::Sealed, c.way == hiding::Way::Stealth);
    form.PW->setText(QString::fromUtf8(c.password));
    host.Choose(Path(QLatin1String(c.saveAs)));
    form.Button1->click();
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    const std::vector<std::uint8_t> window = ReadAll(Path(QLatin1String(c.written)));
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(form.Progress->value(), 0);

    if (standard) {
        const QString cli = Path(QStringLiteral("cli-") + QLatin1String(c.written));
        RunCli({QStringLiteral("hide"), QStringLiteral("--password-file"), QStringLiteral("-"),
                carrier, file, cli},
               QString::fromUtf8(c.password));
        EXPECT_EQ(window, ReadAll(cli));
    } else {
        EXPECT_EQ(window, LayerHide(carrier, file, c.way, c.output, c.password));
    }
    if (c.output == PictureFormat::Jpeg) {
        EXPECT_EQ(std::vector<std::uint8_t>(window.begin(), window.begin() + 2),
                  (std::vector<std::uint8_t>{0xFF, 0xD8}));
    }

    Restore(Path(QLatin1String(c.written)), QString::fromUtf8(c.password), Path("zurueck.dat"));
    ASSERT_TRUE(host.Messages().empty()) << host.Messages()[0].text.toStdString();
    EXPECT_EQ(host.dialogs.back().fileName, QFileInfo(file).fileName());
    EXPECT_EQ(ReadAll(Path("zurueck.dat")), secret);
    EXPECT_EQ(form.Progress->value(), 0);
}

INSTANTIATE_TEST_SUITE_P(Window, EachWay, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<WayCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Ways, TheCapacityLabelAndTheSealBoxFollowTheChosenWay) {
    const QString photo = QString::fromStdString(DataDir() + "/jpeg/stealth_photo.jpg");
    const QString bmp = WriteNoisePicture("bild.bmp", 200, 150);
    const QString file = WriteFile("geheim.dat", RandomBytes(10));
    ChooseForHiding(file, bmp);
    const QString standard = form.BitmapKap->text();
    EXPECT_EQ(standard, CapacityText(200 * 150 * 3 / 8 - 6 - 10));

    form.Seal->click();
    EXPECT_EQ(form.BitmapKap->text(),
              CapacityText(hiding::SealedCapacity(200, 150, std::string("geheim.dat").size())));
    // Stealth always seals: the seal box shows it, and gets the user's choice back.
    form.Seal->click();
    form.Stealth->click();
    EXPECT_TRUE(form.Seal->isChecked());
    EXPECT_FALSE(form.Seal->isEnabled());
    hiding::PictureSource pixels;
    pixels.path = ToPath(bmp);
    EXPECT_EQ(form.BitmapKap->text(),
              CapacityText(hiding::StealthCapacity(pixels, 10, std::nullopt, PictureFormat::Bmp)
                               .largestFile));
    // A JPEG photo: the room in its coefficients.
    host.Choose(photo);
    form.BitBtn1->click();
    hiding::PictureSource coefficients;
    coefficients.path = ToPath(photo);
    const hiding::StealthRoom room =
        hiding::StealthCapacity(coefficients, 10, std::nullopt, PictureFormat::Jpeg);
    ASSERT_TRUE(room.coefficients);
    ASSERT_GT(room.largestFile, 0);
    EXPECT_EQ(form.BitmapKap->text(), CapacityText(room.largestFile));

    form.Stealth->click();
    EXPECT_FALSE(form.Seal->isChecked());
    EXPECT_TRUE(form.Seal->isEnabled());
    host.Choose(bmp);
    form.BitBtn1->click();
    EXPECT_EQ(form.BitmapKap->text(), standard);
}

// The sealed figure the label shows is what the sealed way takes: that many bytes that do not
// compress fit, one more does not.
TEST_F(Ways, TheSealedCapacityIsTheLargestFileThatFits) {
    const QString carrier = WriteNoisePicture("bild.bmp", 64, 48);
    const std::int64_t largest = hiding::SealedCapacity(64, 48, std::string("a.bin").size());
    ASSERT_GT(largest, 0);
    form.Seal->click();
    form.PW->setText(QStringLiteral("Kennwort"));
    for (const std::int64_t size : {largest + 1, largest}) {
        SCOPED_TRACE(size);
        // Names of the same length, so that each is chosen and measured afresh.
        const QString name = size == largest ? QStringLiteral("b.bin") : QStringLiteral("a.bin");
        ChooseForHiding(WriteFile(name, RandomBytes(static_cast<std::size_t>(size), 3)), carrier);
        EXPECT_EQ(form.BitmapKap->text(), CapacityText(largest));
        if (size == largest) host.Cancel();  // it fits: the save dialog opens
        form.Button1->click();
    }
    EXPECT_EQ(host.Messages(), std::vector<ShownMessage>{Message(kNoRoom)});
    EXPECT_EQ(host.dialogs.back().name, QStringLiteral("SaveDlg"));
    EXPECT_TRUE(host.AllAnswered());
}

TEST_F(Ways, KeyedWorkRunsBesideTheWindowWithItsControlsDisabledAndTheStageLine) {
    ChooseForHiding(WriteFile("notiz.txt", RandomBytes(300)),
                    WriteNoisePicture("bild.bmp", 120, 90));
    form.Seal->click();
    form.PW->setText(QStringLiteral("Kennwort"));
    struct Seen {
        int ticks = 0;          // the window's event loop ran while the command worked
        int enabledTicks = 0;   // ... and the pages or "Schliessen" took input
        bool keyLine = false;   // the stage line of the key derivation stood in the bar
    } seen;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++seen.ticks;
        if (form.PageControl1->isEnabled() || form.Button2->isEnabled()) ++seen.enabledTicks;
        if (form.Progress->isTextVisible() && form.Progress->format() == kDerivingKey) {
            seen.keyLine = true;
        }
    });
    const auto command = [&](QPushButton* button) {
        seen = {};
        watch.start();
        button->click();
        watch.stop();
        EXPECT_GT(seen.ticks, 0);
        EXPECT_EQ(seen.enabledTicks, 0);
        EXPECT_TRUE(seen.keyLine);
        EXPECT_TRUE(form.PageControl1->isEnabled());
        EXPECT_TRUE(form.Button2->isEnabled());
        EXPECT_FALSE(form.Progress->isTextVisible());
        EXPECT_EQ(form.Progress->value(), 0);
    };
    host.Choose(Path("versiegelt.bmp"));
    {
        SCOPED_TRACE("sealed hide");
        command(form.Button1);
    }
    host.Choose(Path("versiegelt.bmp"));
    form.BitBtn4->click();
    form.rePW->setText(QStringLiteral("Kennwort"));
    host.Choose(Path("zurueck.txt"));
    {
        SCOPED_TRACE("restore");
        command(form.Button3);
    }
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(ReadAll(Path("zurueck.txt")), ReadAll(Path("notiz.txt")));
}

TEST_F(Ways, AFileTooLargeForTheStealthWayIsRefusedWithTheFiguresAndTheBarBackAt0) {
    ChooseForHiding(WriteFile("gross.bin", RandomBytes(4000)),
                    WriteNoisePicture("bild.bmp", 64, 64));
    form.Stealth->click();
    form.PW->setText(QStringLiteral("Kennwort"));
    form.Progress->setValue(42);
    form.Button1->click();  // a save dialog would be unexpected
    ASSERT_EQ(host.Messages().size(), 1u);
    const QString text = host.Messages()[0].text;
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(
        "Die Datei passt nicht unauffällig in das Bild „bild.bmp“: Versiegelt braucht sie ")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(
        QString::fromUtf8(" Bitte wählen Sie ein größeres Bild oder eine kleinere Datei.")));
    EXPECT_EQ(form.Progress->value(), 0);
    EXPECT_EQ(Entries(), (QStringList{"bild.bmp", "gross.bin"}));
}

}  // namespace
}  // namespace pixelhort::test
