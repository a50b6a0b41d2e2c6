// Start-up: the application, the main window, the event loop.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/artwork.h"
#include "ui/dialogs.h"
#include "ui/error_report.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The menu entry's id: Wayland desktops find the window's entry and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.pixelhort.Pixelhort"));
    QApplication::setWindowIcon(pixelhort::ApplicationIcon());
    // Qt's own texts (file dialogs, buttons) in the user's language, where installed.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTexts);
    }

    pixelhort::QtUiHost host;
    pixelhort::TForm1 form1(host);
    form1.show();
    return QApplication::exec();
}
