// The main window: two pages to hide a file in a picture and to restore it, the help text,
// the progress bar and the "Schliessen" button.
#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "engine/payload.h"
#include "hiding/hiding.h"
#include "image/bitmap.h"
#include "image/picture.h"
#include "ui/dialogs.h"

class QAbstractButton;
class QCheckBox;
class QCloseEvent;
class QDropEvent;
class QEvent;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace pixelhort {

/// A single-line edit with the integer every control of the window carries.
class TagEdit : public QLineEdit {
    Q_OBJECT
  public:
    using QLineEdit::QLineEdit;

    std::int32_t Tag = 0;
};

/// A path field with its information label and what its "..." picker uses.
struct PathField {
    TagEdit* edit = nullptr;
    QLabel* info = nullptr;
    FileDialog* dialog = nullptr;
    QString notFound;  // the picker's message for a chosen file that does not exist
};

/// The one window of the tool. Controls keep their designer names, as members and as
/// object names; each handler runs inside RunHandler, so no error leaves a slot.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    /// Builds the window; `host` shows its dialogs and message boxes and must outlive it.
    explicit TForm1(UiHost& host, QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, in order of creation.
    QLabel* Image1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* FileInfo = nullptr;
    TagEdit* HideFile = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* BitmapInfo = nullptr;
    QLabel* BitmapKap = nullptr;
    // For a lossy carrier (a JPEG photo, a lossy WebP), about how large the picture will be
    // saved as BMP and as PNG; hidden for every other carrier.
    QLabel* SizeNote = nullptr;
    TagEdit* HideBMP = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button1 = nullptr;
    TagEdit* PW = nullptr;
    // The ways beyond the stored format, as the page offers them; both start unticked.
    QCheckBox* Seal = nullptr;
    QCheckBox* Stealth = nullptr;
    QWidget* TabSheet2 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button3 = nullptr;
    TagEdit* rePW = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QLabel* reInfo = nullptr;
    TagEdit* reFile = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QPushButton* Button2 = nullptr;
    QProgressBar* Progress = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    FileDialog BitmapDlg;
    FileDialog FileDlg;
    FileDialog File2Dlg;
    FileDialog SaveDlg;

    // The pictures the commands work on, for the window's whole life. The carrier keeps what
    // its file says besides the pixels (alpha, colour profile), for saving it in another format.
    Picture CarrierPicture;
    Bitmap& CarrierBitmap = CarrierPicture.bitmap;
    Bitmap RestoreBitmap;

    // Handlers. Called directly they may throw an exception whose what() is the text to
    // show; bound to their controls they run inside RunHandler.
    void FormCreate();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void HideFileChange();
    void HideBMPChange();
    void reFileChange();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn4Click();
    void StealthClick();
    void SealClick();

    /// Tests: the hide commands draw no random bytes but these (nullptr: random again), so
    /// that their pictures can be compared byte for byte. `fixed` must outlive its use.
    void SetFixedRandomness(const hiding::FixedRandomness* fixed) { fixed_ = fixed; }

    /// Runs a handler; an error escaping it is shown by the default error report (caption:
    /// the application's title), and the window goes on.
    void RunHandler(const std::function<void()>& handler);

  protected:
    // A single local file dropped onto a path field is taken as if its picker had chosen it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Refused while work runs beside the window.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void SetTabOrder();
    void Bind(QAbstractButton* button, void (TForm1::*handler)());
    void Bind(TagEdit* edit, void (TForm1::*handler)());
    void ShowMessage(const QString& text);
    // The way the check boxes choose.
    hiding::Way ChosenWay() const;
    // Shows why the hide command cannot start, in the order the checks come; true then.
    bool HideRefused(hiding::Way way);
    // Hides: the stored format here, the keyed ways beside the window.
    hiding::Hidden RunHide(hiding::HideRequest& request);
    // The capacity label for the carrier and the file to hide, in the way chosen; `show`
    // tells whether the stored format's figure is written (the handlers differ there).
    void ShowCapacity(const Capacity& capacity, bool show);
    // The size note for the carrier loaded and the way chosen: shown only when a lossy carrier
    // will be saved in a lossless format.
    void ShowSizeNote();
    // Whether the carrier is a decoded JPEG whose pixels still bear its 8 x 8 grid (worked out
    // once a carrier).
    bool CarrierBearsJpegGrid();
    // Turns a hide or restore the layer stopped into the window's message or error report.
    void HideStopped(const hiding::Hidden& hidden);
    void RestoreStopped(const hiding::Restored& restored, const hiding::Limits& limits);
    // Runs `work` on a worker thread while the window keeps painting, its controls disabled;
    // returns its result or throws its error here.
    template <typename Result>
    Result Beside(const std::function<Result()>& work);
    // Progress for work off the window's thread: stages and rows as a percentage, the stage
    // line in the bar.
    hiding::Progress WorkerProgress();
    void ShowStage(hiding::Stage stage);
    void StopProgress();
    // Shows a file dialog in the folder used last in any of the window's dialogs (the home
    // folder at first); true when confirmed.
    bool RunDialog(FileDialog& dialog);
    void Pick(const PathField& field);
    void TakeFile(const PathField& field, const QString& path, bool wrongExtension);
    void TakeDrop(const PathField& field, QDropEvent& drop);
    void StartProgress(std::int32_t height);
    // The save dialog and the write of a hidden picture: one in memory, saved in the format
    // its name asks for, or a JPEG's bytes.
    void SavePicture(const Picture& picture);
    void SaveJpeg(const std::vector<std::uint8_t>& jpeg);
    void ShowRow(std::int32_t y);
    void ProposeName(const QString& name);

    UiHost& host_;
    PathField hideFileField_, hideBmpField_, reFileField_;
    // The carrier path whose picture CarrierBitmap holds; empty after a failed load.
    QString carrierSource_;
    std::uint64_t carrierFileBytes_ = 0;  // the size of carrierSource_'s file when it loaded
    std::optional<bool> jpegGrid_;  // CarrierBearsJpegGrid, for carrierSource_
    QString lastFolder_;     // the folder of the file last chosen in a dialog
    int paintedPixel_ = -1;  // the progress bar's filled width when it was last repainted
    QElapsedTimer sincePaint_;
    bool working_ = false;        // work runs beside the window
    bool progressMoved_ = false;  // the command under way has moved the progress bar
    bool sealChosen_ = false;     // the seal box as the user left it, while stealth seals
    const hiding::FixedRandomness* fixed_ = nullptr;
};

}  // namespace pixelhort
