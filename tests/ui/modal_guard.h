// Window tests never wait on a real dialog: one that opens without a test asking for it fails
// the test at once, naming what it showed, and is closed.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <string>

namespace pixelhort::test {

/// While one of these lives, real dialogs may open: the test answers them itself.
class RealDialogsExpected {
  public:
    RealDialogsExpected() { ++Count(); }
    ~RealDialogsExpected() { --Count(); }
    RealDialogsExpected(const RealDialogsExpected&) = delete;
    RealDialogsExpected& operator=(const RealDialogsExpected&) = delete;

    static int& Count() {
        static int count = 0;
        return count;
    }
};

/// What a dialog shows, for the failure message.
inline std::string DescribeDialog(const QDialog& dialog) {
    std::string text = dialog.metaObject()->className();
    text += " \"" + dialog.windowTitle().toStdString() + "\"";
    if (const auto* box = qobject_cast<const QMessageBox*>(&dialog)) {
        text += ": " + box->text().toStdString();
    } else if (const auto* files = qobject_cast<const QFileDialog*>(&dialog)) {
        text += " (" + files->objectName().toStdString() + ")";
    }
    return text;
}

/// Watches every widget of the application for a dialog being shown.
class ModalGuard : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || RealDialogsExpected::Count() > 0) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog == nullptr) return false;
        ADD_FAILURE() << "a dialog opened that no test expected: " << DescribeDialog(*dialog);
        // Closed as soon as its own event loop runs, so the test goes on.
        QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }
};

}  // namespace pixelhort::test
