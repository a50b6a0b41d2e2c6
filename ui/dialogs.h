// The window's file dialogs and message boxes, behind a small interface: the program shows
// real Qt dialogs, tests script the answers.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

class QFileDialog;
class QModelIndex;
class QMessageBox;
class QWidget;

namespace pixelhort {

class UiHost;

enum class FileDialogKind {
    Open,         // an existing file in an existing folder
    OpenPicture,  // the same, with a preview of the selected picture
    Save,         // any name in an existing folder; overwriting is confirmed
};

/// One of the window's file dialogs: its settings, the name it opens on and, after
/// Execute, the chosen path and whether its extension differs from the default one.
class FileDialog {
  public:
    FileDialog(QString name, FileDialogKind kind, QString defaultExt, QStringList nameFilters);

    const QString& Name() const { return name_; }
    FileDialogKind Kind() const { return kind_; }
    const QString& DefaultExt() const { return defaultExt_; }
    /// The extension a save dialog appends to a name without one.
    void SetDefaultExt(const QString& ext) { defaultExt_ = ext; }
    const QStringList& NameFilters() const { return nameFilters_; }

    /// Shows the dialog through `host`, opening on FileName. On confirmation with a non-empty
    /// name, FileName becomes the chosen path (a save dialog appends DefaultExt to a name
    /// without extension), ExtensionDifferent is set, and the result is true.
    bool Execute(UiHost& host, QWidget* parent);

    QString FileName;    // preset before Execute, the chosen full path after it
    QString InitialDir;  // empty: the platform's default folder
    bool ExtensionDifferent = false;

  private:
    QString name_;
    FileDialogKind kind_;
    QString defaultExt_;
    QStringList nameFilters_;
};

/// Whether the text after the last "." of the path's file-name part differs from `ext`,
/// ignoring letter case; a name without "." differs.
bool ExtensionDiffers(const QString& path, const QString& ext);

/// What the window shows modally. Implementations may not throw.
class UiHost {
  public:
    virtual ~UiHost() = default;
    /// Shows `dialog` opening on dialog.FileName; on confirmation gives the chosen path in
    /// `chosen` and returns true.
    virtual bool RunFileDialog(const FileDialog& dialog, QWidget* parent, QString& chosen) = 0;
    /// A modal message box with the error icon and one OK button.
    virtual void ShowError(QWidget* parent, const QString& caption, const QString& text) = 0;
    /// Ends the application.
    virtual void Quit() = 0;
};

/// The real dialogs: Qt's own file dialog (not the desktop's, so the preview can sit beside
/// the file list) and QMessageBox.
class QtUiHost final : public UiHost {
  public:
    bool RunFileDialog(const FileDialog& dialog, QWidget* parent, QString& chosen) override;
    void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
    void Quit() override;
};

/// The text the file dialogs' list shows for a size or a date of Qt's file system model, in
/// German like the rest of the window (the model words them in the system's language); a
/// null string for the other columns and for folders' sizes.
QString FileListText(const QModelIndex& index);

/// Applies `dialog`'s settings to a Qt file dialog (without the preview).
void ConfigureFileDialog(QFileDialog& qt, const FileDialog& dialog);

/// The message box of the tool: caption, error icon, one OK button, modal.
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption,
                                          const QString& text);

/// A picture file of any format the window takes, drawn to fit `box` (never enlarged); a null
/// image when it does not load.
QImage PicturePreview(const QString& path, QSize box);

}  // namespace pixelhort
