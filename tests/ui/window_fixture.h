// A window with scripted dialogs and a scratch folder of files and pictures.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/bitmap.h"
#include "image/bmp.h"
#include "tests/support/paths.h"
#include "tests/support/pictures.h"
#include "tests/ui/scripted_host.h"
#include "ui/error_report.h"
#include "ui/main_window.h"
#include "ui/paths.h"

namespace pixelhort::test {

// Supplies what the window tests share: the German texts the window is expected to show, and a
// fixture that drives a real form against a scripted host. Each test gets its own scratch folder,
// host and form. Helpers write input files into the folder and hand the host its dialog answers
// before the click that needs them. Results are then read back from the files, the folder listing
// and the messages, which are compared with the values of Report() and Message(). A separate guard
// lets tests provoke permission failures even as root.
inline const QString kNoPassword = QStringLiteral("Bitte geben Sie ein Passwort an.");
inline const QString kAFileNotFound = QStringLiteral("Eine Datei kann nicht gefunden werden.");
inline const QString kTheFileNotFound = QStringLiteral("Die Datei kann nicht gefunden werden.");
inline const QString kPictureNotFound =
    QStringLiteral("Die Bitmap-Datei kann nicht gefunden werden.");
inline const QString kNoRoom = QStringLiteral("Die Bitmap-Datei liefert nicht genug Platz.");
inline const QString kOnlyPictures = QString::fromUtf8(
    "Es werden nur Bilder in den Formaten BMP, PNG, JPEG, WebP, TIFF und GIF unterstützt.");
inline const QString kNoPayload = QString::fromUtf8(
    "Das Bitmap enthält keine versteckte Nachricht oder das Passwort ist falsch.");

inline QString kPasswordCharacter(const char* character) {
    return QString::fromUtf8("Das Passwort enthält das Zeichen „") + QString::fromUtf8(character) +
           QString::fromUtf8(
               "“, das Pixelhort nicht speichern kann. Bitte verwenden Sie nur "
               "Buchstaben, Ziffern und Zeichen westeuropäischer Sprachen.");
}

// The error report's texts for failures of the platform: what happened to which file, and
// what to do.
inline QString Quoted(const QString& path) {
    return QString::fromUtf8("„") + path + QString::fromUtf8("“");
}
inline QString CannotReadText(const QString& path, const char* reason) {
    return QStringLiteral("Die Datei ") + Quoted(path) +
           QStringLiteral(" kann nicht gelesen werden: ") + QString::fromUtf8(reason) +
           QString::fromUtf8(
               ". Bitte prüfen Sie, ob die Datei vorhanden ist und Sie sie lesen "
               "dürfen.");
}
// The full stop after `reason` is added here, so `reason` comes without one; `advice` is appended
// as it stands and brings its own.
inline QString CannotWriteText(const QString& path, const char* reason, const char* advice) {
    return QStringLiteral("Die Datei ") + Quoted(path) +
           QStringLiteral(" kann nicht geschrieben werden: ") + QString::fromUtf8(reason) +
           QStringLiteral(". ") + QString::fromUtf8(advice);
}
inline const char* kWriteElsewhere = "Bitte wählen Sie einen anderen Ort oder Namen zum Speichern.";
inline const char* kFreeSpace = "Bitte schaffen Sie Platz oder speichern Sie an einem anderen Ort.";
inline QString NotBmpText(const QString& path) {
    return QStringLiteral("Die Datei ") + Quoted(path) +
           QString::fromUtf8(" ist kein BMP-Bild. Bitte wählen Sie ein Bild im BMP-Format.");
}
inline QString PasswordUnusableText(const QString& path) {
    return QStringLiteral("Dieses Passwort kann mit dem Bild ") + Quoted(path) +
           QString::fromUtf8(
               " nicht verwendet werden. Bitte geben Sie ein längeres oder ein "
               "anderes Passwort ein.");
}

inline QString CorpusPicture(const char* name) {
    return QString::fromStdString(DataDir() + "/bmpsuite/") + QLatin1String(name);
}

/// Makes the file system's permissions bind this process even when it runs as root, by
/// dropping the override capabilities from the effective set for the object's lifetime.
class PermissionsApply {
  public:
    PermissionsApply() {
        // Version 3 splits its 64-bit capability sets over two data structs, hence the arrays of
        // two. The header's pid stays 0, which means the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        // The change is made on a copy, so that saved_ keeps the sets the destructor puts back.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32 (1 and 2, mask 6), so they sit in the first
        // struct. Only the effective bits go; the permitted ones stay, and without them the
        // destructor could not raise the capabilities again.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // If either call fails, active_ stays false and the destructor leaves the capabilities
        // alone.
        active_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~PermissionsApply() {
        if (active_) syscall(SYS_capset, &header_, saved_);
    }
    // A copy's destructor would bring the saved sets back while the first object still relies on
    // the reduced ones.
    PermissionsApply(const PermissionsApply&) = delete;
    PermissionsApply& operator=(const PermissionsApply&) = delete;

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

class WindowFixture : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works without its
    // folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Chooses the file to hide and the carrier through their pickers.
    void ChooseForHiding(const QString& file, const QString& carrier) {
        // Each answer is given before its click, because click() emits its signal before it
        // returns.
        host.Choose(file);
        form.BitBtn2->click();
        host.Choose(carrier);
        form.BitBtn1->click();
    }

    QString WriteFile(const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = Path(name);
        QFile file(path);
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void. Truncate lets a
        // test replace an earlier file of the same name.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    QString WritePicture(const QString& name, const Bitmap& picture) {
        const QString path = Path(name);
        SaveBitmapFile(picture, ToPath(path));
        return path;
    }

    QString WriteNoisePicture(const QString& name, std::int32_t width, std::int32_t height,
                              std::uint32_t seed = 1) {
        return WritePicture(
            name, NoisePicture(width, height, PixelFormat::Rgb24(), RowOrder::BottomUp, seed));
    }

    static std::vector<std::uint8_t> ReadAll(const QString& path) {
        QFile file(path);
        // An unreadable file gives the same empty vector as a file of no bytes; Entries() tells
        // whether the file exists.
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        return {bytes.begin(), bytes.end()};
    }

    /// The names in the scratch folder, hidden ones included.
    QStringList Entries() const {
        QStringList names =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // Sorted case-sensitively, so "B.bmp" comes before "a.txt" in an expected list.
        names.sort();
        return names;
    }

    /// Restores from `picture` with `password` through the restore page's controls; the save
    /// dialog is confirmed with `saveAs`, or cancelled.
    void Restore(const QString& picture, const QString& password,
                 const std::optional<QString>& saveAs) {
        host.Choose(picture);
        form.BitBtn4->click();
        form.rePW->setText(password);
        // Given only after the picture's click, just ahead of the click that leads to the save
        // dialog; std::nullopt cancels it.
        saveAs ? host.Choose(*saveAs) : host.Cancel();
        form.Button3->click();
    }

    /// What the default error report shows for a run-time error text.
    static ShownMessage Report(const QString& text) {
        return {ApplicationTitle(QCoreApplication::applicationFilePath()), ErrorReportText(text)};
    }
    // The window's own checks use this fixed caption, errors that escape a handler the
    // application's title, so comparing a message also shows which way it came.
    static ShownMessage Message(const QString& text) { return {QStringLiteral("Fehler"), text}; }

    // Members are destroyed in reverse order: the form goes first, then the host it was built on,
    // and the folder last.
    QTemporaryDir dir;
    ScriptedHost host;
    TForm1 form{host};
};

}  // namespace pixelhort::test
