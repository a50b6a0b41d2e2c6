// main() for the window tests: a QApplication on the offscreen platform, German number
// formats, a guard against real dialogs, then every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "tests/ui/modal_guard.h"

int main(int argc, char* argv[]) {
    // Also when ctest lists the tests, which runs without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    pixelhort::test::ModalGuard guard;
    app.installEventFilter(&guard);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
