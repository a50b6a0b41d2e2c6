// Hiding through the window against the engine alone, on the same 48-megapixel carrier.
//   pixelhort_window_bench [ROUNDS]
// The window's time runs from the click on "Verstecken" to the save dialog (validation,
// reading the file to hide, key, payload, walk and progress bar); the engine's covers key,
// payload and walk over the file's bytes already in memory. Each figure is the median of
// ROUNDS runs (9 by default); a second pair includes saving the picture. Runs offscreen
// unless a display is set (e.g. under xvfb-run).
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/key.h"
#include "engine/payload.h"
#include "engine/walk.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "tests/support/pictures.h"
#include "ui/main_window.h"
#include "ui/paths.h"

namespace {

using namespace pixelhort;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 8000;
constexpr std::int32_t kHeight = 6000;
constexpr std::size_t kFileBytes = 4 << 20;
const char* const kPassword = "Messlatte 48 MP";

// Answers every file dialog with one path (or cancels when it is empty); shows nothing.
class QuietHost final : public UiHost {
  public:
    QString answer;
    int errors = 0;
    bool RunFileDialog(const FileDialog&, QWidget*, QString& chosen) override {
        chosen = answer;
        return !answer.isEmpty();
    }
    void ShowError(QWidget*, const QString& caption, const QString& text) override {
        ++errors;
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    }
    void Quit() override {}
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    QTemporaryDir dir;
    const QString carrierPath = dir.filePath(QStringLiteral("carrier.bmp"));
    const QString filePath = dir.filePath(QStringLiteral("payload.bin"));
    const QString outPath = dir.filePath(QStringLiteral("out.bmp"));
    std::printf("carrier %d x %d (%.1f megapixels), file %zu bytes, %d rounds\n", kWidth, kHeight,
                kWidth * double(kHeight) / 1e6, kFileBytes, rounds);
    SaveBitmapFile(test::NoisePicture(kWidth, kHeight), ToPath(carrierPath));
    const std::vector<std::uint8_t> fileBytes = test::RandomBytes(kFileBytes);
    WriteFileAtomic(ToPath(filePath), fileBytes, WriteErrors::RunTime);

    // The engine alone, on the loaded carrier.
    Bitmap carrier;
    LoadBitmapFile(ToPath(carrierPath), carrier);
    const std::string password = kPassword;
    const std::span<const std::uint8_t> passwordBytes(
        reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    const std::string ansiPath = ToAnsi(filePath);
    const auto engineHide = [&] {
        const std::optional<KeyPixel> key =
            FindKeyPixel(passwordBytes, carrier.Width(), carrier.Height());
        const Color keyColor = KeyPixelColor(carrier, *key);
        const std::vector<std::uint8_t> payload =
            BuildPayload(static_cast<std::uint32_t>(fileBytes.size()), ansiPath, fileBytes);
        Generator generator(*SeedFromKeyPixel(keyColor, *key));
        EmbedPayload(carrier, *key, generator, payload, [](std::int32_t) {});
    };
    const auto engineHideSave = [&] {
        engineHide();
        SaveBitmapFile(carrier, ToPath(outPath));
    };

    // Through the window, shown, with its progress bar.
    QuietHost host;
    TForm1 form(host);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "window not exposed\n");
    form.HideFile->setText(filePath);
    form.HideBMP->setText(carrierPath);
    form.PW->setText(QString::fromUtf8(kPassword));
    const auto windowHide = [&] {
        host.answer.clear();  // the save dialog is cancelled
        form.Button1->click();
    };
    const auto windowHideSave = [&] {
        host.answer = outPath;
        form.Button1->click();
    };

    // Alternating, so that other load on the machine falls on both alike.
    std::vector<double> engine, window, engineSaved, windowSaved;
    for (int i = 0; i < rounds; ++i) {
        engine.push_back(Seconds(engineHide));
        window.push_back(Seconds(windowHide));
    }
    for (int i = 0; i < rounds; ++i) {
        engineSaved.push_back(Seconds(engineHideSave));
        windowSaved.push_back(Seconds(windowHideSave));
    }
    if (host.errors != 0) return 1;

    const double e = Median(engine), w = Median(window);
    const double es = Median(engineSaved), ws = Median(windowSaved);
    std::printf("engine alone          %8.3f s\n", e);
    std::printf("through the window    %8.3f s   ratio %.3f\n", w, w / e);
    std::printf("engine + save         %8.3f s\n", es);
    std::printf("window + save         %8.3f s   ratio %.3f\n", ws, ws / es);
    return 0;
}
