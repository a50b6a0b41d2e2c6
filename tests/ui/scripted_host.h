// Dialogs and message boxes answered by the test instead of a user.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <optional>
#include <vector>

#include "ui/dialogs.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pixelhort::test {

struct ShownDialog {
    QString name;      // BitmapDlg, FileDlg, File2Dlg, SaveDlg
    QString fileName;  // the name the dialog opened on
    QString initialDir;
};

struct ShownMessage {
    QString caption;
    QString text;
    bool operator==(const ShownMessage&) const = default;
};

inline void PrintTo(const ShownMessage& m, std::ostream* os) {
    *os << '{' << m.caption.toStdString() << ": " << m.text.toStdString() << '}';
}

class ScriptedHost : public UiHost {
  public:
    /// The next file dialog is confirmed with `path`.
    void Choose(const QString& path) { answers_.emplace_back(path); }
    /// The next file dialog is cancelled.
    void Cancel() { answers_.emplace_back(std::nullopt); }

    bool RunFileDialog(const FileDialog& dialog, QWidget*, QString& chosen) override {
        dialogs.push_back({dialog.Name(), dialog.FileName, dialog.InitialDir});
        if (answers_.empty()) {
            ADD_FAILURE() << "unexpected dialog " << dialog.Name().toStdString();
            return false;
        }
        const std::optional<QString> answer = answers_.front();
        answers_.pop_front();
        if (!answer) return false;
        chosen = *answer;
        return true;
    }
    void ShowError(QWidget*, const QString& caption, const QString& text) override {
        messages_.push_back({caption, text});
    }
    void Quit() override { ++quits; }

    /// Whether every scripted answer was used.
    bool AllAnswered() const { return answers_.empty(); }

    /// The message boxes shown so far; a test that looks at them has expected them.
    const std::vector<ShownMessage>& Messages() const {
        seen_ = messages_.size();
        return messages_;
    }
    void ClearMessages() {
        messages_.clear();
        seen_ = 0;
    }

    // A message box the test never looked at was not expected: it fails the test with its
    // text, as a real box would have stopped a user.
    ~ScriptedHost() override {
        for (std::size_t i = seen_; i < messages_.size(); ++i) {
            ADD_FAILURE() << "unexpected message box " << messages_[i].caption.toStdString() << ": "
                          << messages_[i].text.toStdString();
        }
    }

    std::vector<ShownDialog> dialogs;
    int quits = 0;

  private:
    std::deque<std::optional<QString>> answers_;
    std::vector<ShownMessage> messages_;
    mutable std::size_t seen_ = 0;
};

}  // namespace pixelhort::test
