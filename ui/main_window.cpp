#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/messages.h"
#include "engine/payload.h"
#include "engine/text.h"
#include "hiding/hiding.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "image/picture.h"
#include "seal/seal.h"
#include "ui/artwork.h"
#include "ui/error_report.h"
#include "ui/help_text.h"
#include "ui/language.h"
#include "ui/paths.h"

namespace pixelhort {
namespace {

using namespace Qt::StringLiterals;

const QString kNoPassword = QString::fromUtf8(messages::kNoPassword);
const QString kAFileNotFound = QString::fromUtf8(messages::kAFileNotFound);
const QString kTheFileNotFound = QString::fromUtf8(messages::kTheFileNotFound);
const QString kPictureNotFound = QString::fromUtf8(messages::kPictureNotFound);
const QString kNoRoom = QString::fromUtf8(messages::kNoRoom);
const QString kOnlyPictures = QString::fromUtf8(messages::kOnlyPictures);
const QString kNoPayload = QString::fromUtf8(messages::kNoPayload);
const QString kSealRefused = QString::fromUtf8(messages::kSealRefused);
const QString kSealTooNew = QString::fromUtf8(messages::kSealTooNew);
const QString kDerivingKey =
    QString::fromUtf8("Der Schlüssel wird aus dem Passwort abgeleitet …");
using messages::FileTask;
using messages::Language;
// The shortest time between two repaints of the progress bar: one frame at 60 Hz.
constexpr qint64 kFrameMs = 16;

const QString kBitmapFilter = QStringLiteral("Bitmaps (*.bmp)");
// Every picture the window takes: BMP and the formats the command line reads.
const QString kAllPicturesFilter =
    QStringLiteral("Alle Bilder (*.bmp *.png *.jpg *.jpeg *.webp *.tif *.tiff *.gif)");
// "*" rather than "*.*": on this platform "*.*" would hide every file without a dot.
const QString kAllFilesFilter = QStringLiteral("Alle Dateien (*)");

// Names a control and puts it at its place: left, top relative to its parent, then size.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& title) {
    return Place(new QGroupBox(title, parent), name, left, top, width, height);
}

// A label of fixed size: text at its top left, no wrapping.
QLabel* MakeInfoLabel(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* label = Place(new QLabel(parent), name, left, top, width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// A label that takes the size of its text.
QLabel* MakeTextLabel(QWidget* parent, const char* name, int left, int top, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->resize(label->sizeHint());
    return label;
}

TagEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* edit = Place(new TagEdit(parent), name, left, top, width, height);
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

// The password field right of its label: it keeps its right edge and starts 3 pixels after
// the label, or at `left` when the label is narrow enough.
TagEdit* MakePasswordEdit(QWidget* parent, const char* name, const QLabel* label, int left, int top,
                          int width, int height) {
    const int right = left + width;
    const int start = std::max(left, label->x() + label->width() + 3);
    TagEdit* edit = MakeEdit(parent, name, start, top, right - start, height);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// A check box that takes the size of its text.
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, int left, int top, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->move(left, top);
    box->resize(box->sizeHint());
    return box;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, int height,
                        const QString& text) {
    auto* button = Place(new QPushButton(text, parent), name, left, top, width, height);
    // Enter presses a button that has the focus; the window has no default button.
    button->setAutoDefault(true);
    return button;
}

// The two check boxes of the ways under the hide command's group (the second takes two lines),
// and the help text below them, which gives up their height.
constexpr int kOptionsLeft = 245;
constexpr int kOptionsTop = 84;
constexpr int kOptionHeight = 19;
constexpr int kMemoTop = 216;

// A number with German thousands separators, rounded to a whole number: the window is German
// whatever the system's language.
QString Count(double value) {
    return QString::fromStdString(
        FormatCount(value, WindowLocale().groupSeparator().toStdString()));
}

// A file size as a user reads it: bytes, then KB, MB and GB of powers of 1000 (as the command
// line counts its MB), one decimal below 10 and whole numbers above.
QString SizeText(std::uint64_t bytes) {
    if (bytes < 1000) return Count(static_cast<double>(bytes)) + u" Bytes"_s;
    static const char16_t* const kUnits[] = {u"KB", u"MB", u"GB", u"TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    const QString number = value < 9.95 ? QString::number(value, 'f', 1).replace(u'.', u',')
                                        : QString::number(std::llround(value));
    return number + u' ' + QString::fromUtf16(kUnits[unit]);
}

// A figure rounded to its three leading digits, for an estimate: 23.412.345 becomes 23.400.000.
std::uint64_t ThreeDigits(std::uint64_t value) {
    std::uint64_t scale = 1;
    while (value / scale >= 1000) scale *= 10;
    return (value + scale / 2) / scale * scale;
}

// The two lines describing a picture file.
QString PictureLines(std::int64_t size, const Bitmap& picture) {
    return u"Dateigröße: %1 Bytes\nBildgröße: %2 x %3 Pixel ²"_s.arg(
        Count(static_cast<double>(size)), QString::number(picture.Width()),
        QString::number(picture.Height()));
}

void SetCapacityLabel(QLabel* label, const Capacity& capacity, bool show) {
    // Without room the label says nothing rather than keep another carrier's figure.
    if (show) {
        label->setText(u"Maximale Kapazität: "_s + Count(capacity.raw) + u" Bytes"_s);
    } else {
        label->clear();
    }
}

// A size or capacity in the 32-bit Tag. Files of 2 GiB or more keep the largest value,
// which is more than any picture can take.
std::int32_t TagValue(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The length of the name a path's file is stored under: its file-name part in Windows-1252.
std::int64_t NameLength(const QString& path) {
    return static_cast<std::int64_t>(FileNamePart(ToAnsi(path)).size());
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether a path's name is that of a picture the window takes (by its extension, as the
// picture dialogs' filter lists them).
bool IsPictureName(const QString& path) {
    static const char* const kExtensions[] = {"bmp",  "png", "jpg",  "jpeg",
                                              "webp", "tif", "tiff", "gif"};
    return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](const char* ext) {
        return !ExtensionDiffers(path, QLatin1String(ext));
    });
}

// An error already in the window's words: shown as it is.
class Worded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs one step on the file at `path`; a failure of the platform becomes the window's German
// text, which names the file, gives the system's reason and says what to do.
template <typename Step>
auto OnFile(const QString& path, FileTask task, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const RuntimeError& e) {
        throw Worded(messages::FileFailure(Language::German, task, path.toStdString(), e));
    }
}

// Whether a path's name asks for a picture format other than BMP.
bool NamesOtherFormat(const QString& path) {
    return IsPictureName(path) && ExtensionDiffers(path, QStringLiteral("bmp"));
}

// Runs a step that reads the carrier at `path` (a JPEG's coefficients, its stealth room): a
// picture that does not decode, or a failure of the platform, in the window's words. Other
// errors (out of memory) pass as they are.
template <typename Step>
auto OnCarrier(const QString& path, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const PictureFileError& e) {
        throw Worded(messages::PictureFailure(path.toStdString(), e.Format(), e.Error()));
    } catch (const RuntimeError& e) {
        if (e.SystemError() == 0) throw;
        throw Worded(
            messages::FileFailure(Language::German, FileTask::Read, path.toStdString(), e));
    }
}

// Runs a restore from the picture at `path`; a picture that cannot be read is worded as the
// pickers word it when they load it.
template <typename Step>
auto OnPicture(const QString& path, Step&& step) -> decltype(step()) {
    const std::string text = path.toStdString();
    try {
        return step();
    } catch (const PictureFileError& e) {
        // A file of no format taken whose name asks for no other one is read as a BMP file.
        if (e.Format() == PictureFormat::Unknown && !NamesOtherFormat(path)) {
            throw Worded(messages::FileFailure(Language::German, FileTask::Read, text,
                                               BmpFileError(BmpError::NotBmp)));
        }
        throw Worded(messages::PictureFailure(text, e.Format(), e.Error()));
    } catch (const RuntimeError& e) {
        throw Worded(messages::FileFailure(Language::German, FileTask::Read, text, e));
    }
}

// A password in the two forms the layer takes, wiped when it goes.
class Secret {
  public:
    explicit Secret(const QString& text) : utf8_(text.toStdString()), ansi_(ToAnsi(text)) {}
    ~Secret() {
        seal::Wipe(utf8_);
        seal::Wipe(ansi_);
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // Characters Windows-1252 lacks are "?" in the stored format's form, as pictures made
    // elsewhere have them; hiding the standard way refuses them before.
    hiding::Password ForLayer() const { return {Bytes(utf8_), Bytes(ansi_)}; }

  private:
    std::string utf8_;
    std::string ansi_;
};

// A rate as German writes it: "0,1".
QString RateText(double rate) {
    return QString::number(rate, 'g', 6).replace(u'.', u',');
}

// The file's seal is larger than the stealth way's room in the carrier: the figures, and the
// largest file that fits.
QString StealthNoRoom(const QString& carrier, const hiding::Hidden& hidden, bool coefficients) {
    const auto count = [](std::int64_t value) {
        return Count(static_cast<double>(std::max<std::int64_t>(value, 0)));
    };
    QString text = u"Die Datei passt nicht unauffällig in das Bild „"_s +
                   QString::fromStdString(std::string(FileNamePart(carrier.toStdString()))) +
                   u"“: Versiegelt braucht sie "_s + count(hidden.size) +
                   u" Bytes, das Bild fasst unauffällig "_s + count(hidden.capacity) +
                   u" Bytes ("_s + RateText(hidden.rate);
    const auto elements = static_cast<std::int64_t>(hidden.coverElements);
    text += coefficients ? u" Bit je von null verschiedenem AC-Koeffizienten, "_s +
                               count(elements) + u" davon)."_s
                         : u" Bit je Farbwert, "_s + count(elements) + u" Farbwerte)."_s;
    if (hidden.largestFile > 0) {
        text += u" Eine Datei, die sich nicht komprimieren lässt, darf höchstens "_s +
                count(hidden.largestFile) + u" Bytes groß sein."_s;
    }
    return text + u" Bitte wählen Sie ein größeres Bild oder eine kleinere Datei."_s;
}

// Whether a name asks for a JPEG picture.
bool IsJpegName(const QString& path) {
    return !ExtensionDiffers(path, u"jpg"_s) || !ExtensionDiffers(path, u"jpeg"_s);
}

// A JPEG written the stealth way saved under another format's name.
QString JpegStaysJpeg(const QString& path) {
    return u"Das Bild kann nicht als „"_s + path +
           u"“ gespeichert werden: Ein unauffällig verstecktes JPEG-Foto bleibt ein JPEG. Bitte "
           u"geben Sie dem Namen die Endung .jpg oder .jpeg."_s;
}

// Loads the picture file at `text` as the command line does, its format told by its first
// bytes; `picture` keeps its content on failure. BMP files, and files of no format taken whose
// name asks for no other one, go through the BMP reader and are worded as BMP files.
void LoadPicture(const QString& text, Picture& picture) {
    const std::filesystem::path path = ToPath(text);
    const PictureFormat format =
        OnFile(text, FileTask::Read, [&] { return SniffPictureFile(path); });
    const bool namedOther = IsPictureName(text) && ExtensionDiffers(text, QStringLiteral("bmp"));
    if (format == PictureFormat::Bmp || (format == PictureFormat::Unknown && !namedOther)) {
        Bitmap bitmap;
        OnFile(text, FileTask::Read, [&] { LoadBitmapFile(path, bitmap); });
        Picture loaded;
        loaded.info.format = PictureFormat::Bmp;
        loaded.info.alpha = HasAlphaBytes(bitmap);
        loaded.bitmap = std::move(bitmap);
        picture = std::move(loaded);
        return;
    }
    try {
        LoadPictureFile(path, picture);
    } catch (const PictureFileError& e) {
        throw RuntimeError(messages::PictureFailure(text.toStdString(), e.Format(), e.Error()));
    } catch (const RuntimeError& e) {
        throw RuntimeError(
            messages::FileFailure(Language::German, FileTask::Read, text.toStdString(), e));
    }
}

// The wait cursor over the window while a command works; its messages and dialogs come after.
class BusyCursor {
  public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs a step when it goes out of scope, however the scope ends.
template <typename Step>
class AtExit {
  public:
    explicit AtExit(Step step) : step_(std::move(step)) {}
    ~AtExit() { step_(); }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

  private:
    Step step_;
};

// The one local file a drag carries; empty for a folder, several files or anything else.
QString DraggedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
    const QString path = urls.front().toLocalFile();
    std::error_code ec;
    if (path.isEmpty() || std::filesystem::is_directory(ToPath(path), ec)) return {};
    return path;
}

// Whether a path field takes the drag: one local file, offered for copying. Only a copy: a
// source told that its file was moved may delete it.
bool TakesDrop(const QDropEvent& drag) {
    return drag.possibleActions().testFlag(Qt::CopyAction) &&
           !DraggedFile(drag.mimeData()).isEmpty();
}

// The platform's standard sans-serif font at 8 points.
QFont WindowFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(8);
    return font;
}

}  // namespace

TForm1::TForm1(UiHost& host, QWidget* parent)
    : QWidget(parent),
      BitmapDlg(QStringLiteral("BitmapDlg"), FileDialogKind::OpenPicture, QStringLiteral("bmp"),
                {kBitmapFilter, kAllPicturesFilter}),
      FileDlg(QStringLiteral("FileDlg"), FileDialogKind::Open, QString(), {kAllFilesFilter}),
      File2Dlg(QStringLiteral("File2Dlg"), FileDialogKind::OpenPicture, QStringLiteral("bmp"),
               {kBitmapFilter, kAllPicturesFilter}),
      SaveDlg(QStringLiteral("SaveDlg"), FileDialogKind::Save, QStringLiteral("bmp"),
              {kAllFilesFilter}),
      host_(host),
      lastFolder_(QDir::homePath()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Pixelhort"));
    setWindowIcon(ApplicationIcon());
    setFont(WindowFont());
    BuildControls();
    SetTabOrder();
    // A fixed frame: the layout is in pixels and nothing moves with the window's size.
    setFixedSize(429, 333);
    move(223, 148);
    RunHandler([this] { FormCreate(); });
    PageControl1->tabBar()->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    const QPixmap banner = BannerPixmap();
    Image1->setPixmap(banner);
    Image1->setGeometry(4, 2, banner.width(), banner.height());

    PageControl1 = Place(new QTabWidget(this), "PageControl1", 4, 50, 419, 244);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Verstecken"));

    GroupBox2 = MakeGroupBox(TabSheet1, "GroupBox2", 5, 7, 234, 75,
                             QStringLiteral("Zu versteckende Datei"));
    FileInfo = MakeInfoLabel(GroupBox2, "FileInfo", 12, 49, 208, 17);
    HideFile = MakeEdit(GroupBox2, "HideFile", 10, 22, 189, 21);
    BitBtn2 = MakeButton(GroupBox2, "BitBtn2", 200, 22, 21, 21, QStringLiteral("..."));

    GroupBox1 = MakeGroupBox(TabSheet1, "GroupBox1", 5, 89, 234, 121,
                             QStringLiteral("Bitmap zum Verstecken der Datei"));
    BitmapInfo = MakeInfoLabel(GroupBox1, "BitmapInfo", 12, 49, 208, 39);
    // Wide enough for the largest capacity a picture can have, up to the group's frame.
    BitmapKap = MakeInfoLabel(GroupBox1, "BitmapKap", 12, 94, 219, 20);
    // One line between the picture's two lines and the capacity, as wide as the capacity.
    SizeNote = MakeInfoLabel(GroupBox1, "SizeNote", 12, 75, 219, 17);
    SizeNote->hide();
    HideBMP = MakeEdit(GroupBox1, "HideBMP", 10, 22, 189, 21);
    BitBtn1 = MakeButton(GroupBox1, "BitBtn1", 200, 22, 21, 21, QStringLiteral("..."));

    GroupBox3 = MakeGroupBox(TabSheet1, "GroupBox3", 243, 7, 162, 75, QStringLiteral("Verstecken"));
    Label3 = MakeTextLabel(GroupBox3, "Label3", 12, 20, QStringLiteral("Passwort:"));
    Button1 = MakeButton(GroupBox3, "Button1", 11, 43, 137, 25, QStringLiteral("&Verstecken"));
    PW = MakePasswordEdit(GroupBox3, "PW", Label3, 61, 17, 86, 21);
    // Under the command's group, above the help text.
    Seal = MakeCheckBox(TabSheet1, "Seal", kOptionsLeft, kOptionsTop, QStringLiteral("Versiegeln"));
    // Its text on two lines: on one it would pass the page's right edge.
    Stealth = MakeCheckBox(TabSheet1, "Stealth", kOptionsLeft, kOptionsTop + kOptionHeight,
                           QString::fromUtf8("Unauffällig verstecken\n(Stealth)"));
    Stealth->setAccessibleName(QString::fromUtf8("Unauffällig verstecken (Stealth)"));

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Wiederherstellen"));

    GroupBox4 =
        MakeGroupBox(TabSheet2, "GroupBox4", 243, 7, 162, 75, QStringLiteral("Wiederherstellen"));
    Label4 = MakeTextLabel(GroupBox4, "Label4", 12, 20, QStringLiteral("Passwort:"));
    Button3 =
        MakeButton(GroupBox4, "Button3", 11, 43, 137, 25, QStringLiteral("&Wiederherstellen"));
    rePW = MakePasswordEdit(GroupBox4, "rePW", Label4, 61, 17, 86, 21);

    GroupBox6 = MakeGroupBox(TabSheet2, "GroupBox6", 5, 7, 234, 121,
                             QStringLiteral("Bitmap zum Verstecken der Datei"));
    reInfo = MakeInfoLabel(GroupBox6, "reInfo", 12, 49, 208, 39);
    reFile = MakeEdit(GroupBox6, "reFile", 10, 22, 189, 21);
    BitBtn4 = MakeButton(GroupBox6, "BitBtn4", 200, 22, 21, 21, QStringLiteral("..."));

    Button2 = MakeButton(this, "Button2", 348, 303, 75, 25, QStringLiteral("Schliessen"));

    Progress = Place(new QProgressBar(this), "Progress", 6, 308, 334, 15);
    Progress->setRange(0, 100);
    Progress->setValue(0);
    Progress->setTextVisible(false);

    // A child of the window created after the pages, so it lies above both of them.
    Memo1 = Place(new QPlainTextEdit(this), "Memo1", 251, kMemoTop, 163, 284 - kMemoTop);
    Memo1->setPlainText(HelpLines().join(QLatin1Char('\n')));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setTabChangesFocus(true);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Window));
    Memo1->setPalette(memoPalette);

    PageControl1->setCurrentWidget(TabSheet1);

    hideFileField_ = {HideFile, FileInfo, &FileDlg, kTheFileNotFound};
    hideBmpField_ = {HideBMP, BitmapInfo, &BitmapDlg, kAFileNotFound};
    reFileField_ = {reFile, reInfo, &File2Dlg, kTheFileNotFound};
    // Only the path fields take drops, and only files (see eventFilter): no text lands in a
    // path field, no path in a password or the help text.
    for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
    for (const PathField* field : {&hideFileField_, &hideBmpField_, &reFileField_}) {
        field->edit->setAcceptDrops(true);
        field->edit->installEventFilter(this);
    }

    Bind(HideFile, &TForm1::HideFileChange);
    Bind(BitBtn2, &TForm1::BitBtn2Click);
    Bind(HideBMP, &TForm1::HideBMPChange);
    Bind(BitBtn1, &TForm1::BitBtn1Click);
    Bind(Button1, &TForm1::Button1Click);
    Bind(Button3, &TForm1::Button3Click);
    Bind(reFile, &TForm1::reFileChange);
    Bind(BitBtn4, &TForm1::BitBtn4Click);
    Bind(Button2, &TForm1::Button2Click);
    Bind(Seal, &TForm1::SealClick);
    Bind(Stealth, &TForm1::StealthClick);
}

void TForm1::SetTabOrder() {
    // One chain through both pages; Tab skips the controls of the page not shown.
    QWidget* const chain[] = {PageControl1->tabBar(),
                              HideFile,
                              BitBtn2,
                              HideBMP,
                              BitBtn1,
                              Button1,
                              PW,
                              Seal,
                              Stealth,
                              Button3,
                              rePW,
                              reFile,
                              BitBtn4,
                              Button2,
                              Memo1};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        setTabOrder(chain[i - 1], chain[i]);
    }
}

void TForm1::Bind(QAbstractButton* button, void (TForm1::*handler)()) {
    connect(button, &QAbstractButton::clicked, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
}

void TForm1::Bind(TagEdit* edit, void (TForm1::*handler)()) {
    connect(edit, &QLineEdit::textChanged, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
}

void TForm1::RunHandler(const std::function<void()>& handler) {
    QString error;
    try {
        handler();
        return;
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Out of memory");
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    host_.ShowError(this, ApplicationTitle(QCoreApplication::applicationFilePath()),
                    ErrorReportText(error));
}

void TForm1::ShowMessage(const QString& text) {
    host_.ShowError(this, QStringLiteral("Fehler"), text);
}

void TForm1::FormCreate() {
    RestoreBitmap = Bitmap();
    CarrierPicture = Picture();
}

void TForm1::Button2Click() {
    host_.Quit();
}

void TForm1::HideFileChange() {
    const std::filesystem::path path = ToPath(HideFile->text());
    if (!FileExists(path)) {
        FileInfo->clear();
        return;
    }
    // A file that cannot be measured leaves no earlier file's size under its path.
    FileInfo->clear();
    const std::int64_t size =
        OnFile(HideFile->text(), FileTask::Read, [&] { return FileSize(path); });
    HideFile->Tag = TagValue(size);
    FileInfo->setText(u"Größe: "_s + Count(static_cast<double>(size)) + u" Bytes"_s);
    const Capacity capacity = CarrierCapacity(CarrierBitmap.Width(), CarrierBitmap.Height(),
                                              NameLength(HideFile->text()));
    HideBMP->Tag = TagValue(capacity.whole);
    ShowCapacity(capacity, capacity.raw > 0);
}

void TForm1::HideBMPChange() {
    const QString text = HideBMP->text();
    const std::filesystem::path path = ToPath(text);
    if (!FileExists(path)) {
        BitmapInfo->clear();
        BitmapKap->clear();
        ShowSizeNote();
        return;
    }
    // A picture that does not load leaves no earlier picture's figures under its path.
    carrierSource_.clear();
    jpegGrid_.reset();
    BitmapInfo->clear();
    BitmapKap->clear();
    ShowSizeNote();
    LoadPicture(text, CarrierPicture);
    const std::int64_t size = OnFile(text, FileTask::Read, [&] { return FileSize(path); });
    BitmapInfo->setText(PictureLines(size, CarrierBitmap));
    const Capacity capacity = CarrierCapacity(CarrierBitmap.Width(), CarrierBitmap.Height(),
                                              NameLength(HideFile->text()));
    HideBMP->Tag = TagValue(capacity.whole);
    carrierSource_ = text;
    carrierFileBytes_ = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
    ShowSizeNote();
    ShowCapacity(capacity, capacity.whole > 0);
}

void TForm1::reFileChange() {
    const std::filesystem::path path = ToPath(reFile->text());
    if (!FileExists(path)) {
        reInfo->clear();
        return;
    }
    reInfo->clear();
    RestoreBitmap = Bitmap();
    Picture loaded;
    LoadPicture(reFile->text(), loaded);
    RestoreBitmap = std::move(loaded.bitmap);
    const std::int64_t size =
        OnFile(reFile->text(), FileTask::Read, [&] { return FileSize(path); });
    reInfo->setText(PictureLines(size, RestoreBitmap));
}

void TForm1::BitBtn2Click() {
    Pick(hideFileField_);
}

void TForm1::BitBtn1Click() {
    Pick(hideBmpField_);
}

void TForm1::BitBtn4Click() {
    Pick(reFileField_);
}

bool TForm1::RunDialog(FileDialog& dialog) {
    dialog.InitialDir = lastFolder_;
    if (!dialog.Execute(host_, this)) return false;
    lastFolder_ = QFileInfo(dialog.FileName).absolutePath();
    return true;
}

void TForm1::Pick(const PathField& field) {
    FileDialog& dialog = *field.dialog;
    const bool picture = dialog.Kind() == FileDialogKind::OpenPicture;
    if (picture) dialog.ExtensionDifferent = false;
    dialog.FileName = field.edit->text();
    if (!RunDialog(dialog)) return;
    // Besides BMP pictures, the picture pickers take those of the other formats the window
    // reads, by their names as the dialog's filter lists them.
    TakeFile(field, dialog.FileName,
             picture && dialog.ExtensionDifferent && !IsPictureName(dialog.FileName));
}

void TForm1::TakeFile(const PathField& field, const QString& path, bool wrongExtension) {
    if (wrongExtension) {
        ShowMessage(kOnlyPictures);
        field.edit->clear();
        field.info->clear();
        return;
    }
    // Writing the path runs the field's change handler, unless it holds that path already.
    if (FileExists(ToPath(path))) {
        field.edit->setText(path);
        return;
    }
    ShowMessage(field.notFound);
    field.edit->clear();
    field.info->clear();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Work beside the window ends with a dialog of the window: it closes after that.
    if (working_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    for (const PathField* field : {&hideFileField_, &hideBmpField_, &reFileField_}) {
        if (watched != field->edit) continue;
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (!TakesDrop(*drag)) {
                    drag->ignore();
                    return true;
                }
                drag->setDropAction(Qt::CopyAction);
                // The answer holds while the pointer stays over the field.
                drag->accept(field->edit->rect());
                return true;
            }
            case QEvent::DragLeave:
                return true;
            case QEvent::Drop:
                TakeDrop(*field, *static_cast<QDropEvent*>(event));
                return true;
            default:
                return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::TakeDrop(const PathField& field, QDropEvent& drop) {
    if (!TakesDrop(drop)) {
        drop.ignore();
        return;
    }
    const QString path = DraggedFile(drop.mimeData());
    drop.setDropAction(Qt::CopyAction);
    drop.accept();
    // The source waits until the drop returns: take the file afterwards, so that a message
    // box or a long load does not hold the program the file came from.
    const bool picture = field.dialog->Kind() == FileDialogKind::OpenPicture;
    const bool wrongExtension = picture && !IsPictureName(path);
    QMetaObject::invokeMethod(
        this,
        [this, &field, path, wrongExtension] {
            RunHandler([&] { TakeFile(field, path, wrongExtension); });
        },
        Qt::QueuedConnection);
}

void TForm1::Button1Click() {
    const hiding::Way way = ChosenWay();
    if (HideRefused(way)) return;
    const QString filePath = HideFile->text();
    const Secret password(PW->text());
    hiding::HideRequest request;
    // The carrier in memory changes in place; its path is read only for a JPEG's coefficients.
    request.carrier.picture = &CarrierPicture;
    request.carrier.path = ToPath(carrierSource_);
    request.carrier.fileBytes = carrierFileBytes_;
    request.name = std::string(FileNamePart(filePath.toStdString()));
    // The room check compares the size measured when the file was chosen with the capacity.
    request.measuredSize = static_cast<std::uint64_t>(std::max(HideFile->Tag, 0));
    request.readFile = [filePath](std::uint64_t limit) {
        return OnFile(filePath, FileTask::Read, [&] {
            return ReadFileBytes(ToPath(filePath), static_cast<std::size_t>(limit));
        });
    };
    request.password = password.ForLayer();
    request.way = way;
    // The stealth way keeps a JPEG photo a JPEG: the file goes into its coefficients.
    request.output = way == hiding::Way::Stealth &&
                             CarrierPicture.info.format == PictureFormat::Jpeg
                         ? PictureFormat::Jpeg
                         : PictureFormat::Bmp;
    request.fixed = fixed_;
    // Stealth hides into a copy, so that hiding again does not pile its changes on the last
    // ones; the other ways change the carrier in memory, as the stored format always did.
    std::optional<Picture> copy;
    if (way == hiding::Way::Stealth && request.output != PictureFormat::Jpeg) {
        copy.emplace(CarrierPicture);
        request.carrier.picture = &*copy;
    }
    hiding::Hidden hidden;
    {
        const AtExit stop([this] { StopProgress(); });
        hidden = RunHide(request);
    }
    if (hidden.outcome != hiding::HideOutcome::Done) {
        HideStopped(hidden);
        return;
    }
    if (request.output == PictureFormat::Jpeg) {
        SaveJpeg(hidden.bytes);
    } else {
        SavePicture(*request.carrier.picture);
    }
}

bool TForm1::HideRefused(hiding::Way way) {
    if (PW->text().isEmpty()) {
        ShowMessage(kNoPassword);
        return true;
    }
    const QString filePath = HideFile->text();
    const std::string name(FileNamePart(filePath.toStdString()));
    if (way == hiding::Way::Standard) {
        // Every character the stored format lacks would become the same "?": such passwords
        // would all open each other's pictures. A seal takes the password's UTF-8 bytes.
        if (const std::optional<char32_t> c = FirstOutsideWindows1252(PW->text().toStdString())) {
            ShowMessage(QString::fromStdString(messages::PasswordCharacter(Language::German, *c)));
            return true;
        }
        // The stored format keeps names in Windows-1252: any other character would come back
        // as "?". A seal keeps any name.
        if (const std::optional<char32_t> c = FirstOutsideWindows1252(name)) {
            ShowMessage(QString::fromStdString(messages::NameCharacter(Language::German, *c)));
            return true;
        }
    }
    // A carrier path whose file did not load leaves the earlier picture in memory; it must
    // not be hidden into in that file's name.
    if (!FileExists(ToPath(filePath)) || !FileExists(ToPath(HideBMP->text())) ||
        HideBMP->text() != carrierSource_) {
        ShowMessage(kAFileNotFound);
        return true;
    }
    return false;
}

hiding::Hidden TForm1::RunHide(hiding::HideRequest& request) {
    hiding::Target target;
    target.keepInPicture = true;
    const BusyCursor busy;
    const auto hide = [&] {
        return OnCarrier(HideBMP->text(), [&] { return hiding::Hide(request, target); });
    };
    if (request.way == hiding::Way::Standard) {
        // No key derivation: the walk runs here, the bar repainted at each row's start.
        request.progress.stage = [this](hiding::Stage stage) {
            if (stage == hiding::Stage::Walking) StartProgress(CarrierBitmap.Height());
        };
        request.progress.row = [this](std::int32_t row, std::int32_t) { ShowRow(row); };
        return hide();
    }
    StartProgress(100);
    request.progress = WorkerProgress();
    return Beside<hiding::Hidden>(hide);
}

void TForm1::SaveJpeg(const std::vector<std::uint8_t>& jpeg) {
    // The save dialog offers the JPEG's own extension.
    SaveDlg.SetDefaultExt(QStringLiteral("jpg"));
    if (!SaveDlg.FileName.isEmpty() && !IsJpegName(SaveDlg.FileName)) {
        const QString suffix = QFileInfo(SaveDlg.FileName).suffix();
        SaveDlg.FileName = (suffix.isEmpty() ? SaveDlg.FileName + u'.'
                                             : SaveDlg.FileName.chopped(suffix.size())) +
                           u"jpg"_s;
    }
    const bool confirmed = RunDialog(SaveDlg);
    SaveDlg.SetDefaultExt(QStringLiteral("bmp"));
    if (!confirmed) return;
    if (!IsJpegName(SaveDlg.FileName)) {
        ShowMessage(JpegStaysJpeg(SaveDlg.FileName));
        return;
    }
    // The hidden picture is no more readable than its carrier was.
    OnFile(SaveDlg.FileName, FileTask::Write, [&] {
        WriteFileAtomic(ToPath(SaveDlg.FileName), jpeg, WriteErrors::Picture, true,
                        PermissionBits(ToPath(carrierSource_)));
    });
}

void TForm1::SavePicture(const Picture& picture) {
    if (!RunDialog(SaveDlg)) return;
    const std::filesystem::path output = ToPath(SaveDlg.FileName);
    // The name's extension picks the format, as on the command line; a format that would lose
    // the lowest bits, or a name that names none, is refused before anything is written.
    const PictureFormat format = OutputFormatFor(output);
    if (!IsWritable(format)) {
        ShowMessage(
            QString::fromStdString(messages::UnwritableName(SaveDlg.FileName.toStdString())));
        return;
    }
    if (format == PictureFormat::WebP &&
        (picture.bitmap.Width() > kMaxWebPSide || picture.bitmap.Height() > kMaxWebPSide)) {
        ShowMessage(QString::fromStdString(messages::WebPTooLarge(SaveDlg.FileName.toStdString())));
        return;
    }
    // The hidden picture is no more readable than its carrier was.
    OnFile(SaveDlg.FileName, FileTask::Write, [&] {
        SavePictureFile(picture, output, format, true, PermissionBits(ToPath(carrierSource_)));
    });
}

void TForm1::Button3Click() {
    if (rePW->text().isEmpty()) {
        ShowMessage(kNoPassword);
        return;
    }
    const QString picture = reFile->text();
    if (!FileExists(ToPath(picture))) {
        ShowMessage(kPictureNotFound);
        return;
    }
    const Secret password(rePW->text());
    // The target is chosen only afterwards: a seal may unpack as much as the seal allows.
    const hiding::Limits limits;
    hiding::Restored restored;
    {
        const AtExit stop([this] { StopProgress(); });
        const BusyCursor busy;
        StartProgress(100);
        const hiding::Progress progress = WorkerProgress();
        hiding::PictureSource source;
        source.path = ToPath(picture);
        restored = Beside<hiding::Restored>([&] {
            return OnPicture(picture, [&] {
                return hiding::Restore(source, password.ForLayer(), limits, progress);
            });
        });
    }
    if (restored.found != hiding::Found::File) {
        RestoreStopped(restored, limits);
        return;
    }
    // Only the stored name's last component is ever proposed.
    if (restored.nameComplete) {
        ProposeName(QString::fromStdString(std::string(FileNamePart(restored.name))));
    }
    if (RunDialog(SaveDlg)) {
        OnFile(SaveDlg.FileName, FileTask::Write, [&] {
            WriteFileAtomic(ToPath(SaveDlg.FileName), restored.data, WriteErrors::RunTime);
        });
    }
}

hiding::Way TForm1::ChosenWay() const {
    if (Stealth->isChecked()) return hiding::Way::Stealth;
    return Seal->isChecked() ? hiding::Way::Sealed : hiding::Way::Standard;
}

void TForm1::StealthClick() {
    // The stealth way always seals: the seal box shows it, and gets the user's choice back.
    if (Stealth->isChecked()) {
        sealChosen_ = Seal->isChecked();
        Seal->setChecked(true);
    } else {
        Seal->setChecked(sealChosen_);
    }
    Seal->setEnabled(!Stealth->isChecked());
    SealClick();
}

void TForm1::SealClick() {
    if (carrierSource_.isEmpty() || carrierSource_ != HideBMP->text()) return;
    ShowSizeNote();
    const Capacity capacity = CarrierCapacity(CarrierBitmap.Width(), CarrierBitmap.Height(),
                                              NameLength(HideFile->text()));
    ShowCapacity(capacity, capacity.whole > 0);
}

void TForm1::ShowCapacity(const Capacity& capacity, bool show) {
    const hiding::Way way = ChosenWay();
    if (way == hiding::Way::Standard) {
        SetCapacityLabel(BitmapKap, capacity, show);
        return;
    }
    if (carrierSource_.isEmpty()) {
        BitmapKap->clear();
        return;
    }
    const std::size_t nameBytes = FileNamePart(HideFile->text().toStdString()).size();
    std::int64_t largest = 0;
    if (way == hiding::Way::Sealed) {
        largest = hiding::SealedCapacity(CarrierBitmap.Width(), CarrierBitmap.Height(), nameBytes);
    } else {
        hiding::PictureSource carrier;
        carrier.path = ToPath(carrierSource_);
        carrier.picture = &CarrierPicture;
        carrier.fileBytes = carrierFileBytes_;
        const PictureFormat output = CarrierPicture.info.format == PictureFormat::Jpeg
                                         ? PictureFormat::Jpeg
                                         : PictureFormat::Bmp;
        largest = OnCarrier(carrierSource_, [&] {
                      return hiding::StealthCapacity(carrier, nameBytes, std::nullopt, output);
                  }).largestFile;
    }
    if (largest <= 0) {
        BitmapKap->clear();
        return;
    }
    // The same words in every way: the ticked boxes beside it say which way it counts.
    BitmapKap->setText(u"Maximale Kapazität: "_s + Count(static_cast<double>(largest)) +
                       u" Bytes"_s);
}

bool TForm1::CarrierBearsJpegGrid() {
    if (carrierSource_.isEmpty() || carrierSource_ != HideBMP->text() || CarrierBitmap.Empty()) {
        return false;
    }
    if (!jpegGrid_) jpegGrid_ = hiding::CarriesJpegGrid(CarrierPicture);
    return *jpegGrid_;
}

void TForm1::ShowSizeNote() {
    const PictureInfo& info = CarrierPicture.info;
    const hiding::Way way = ChosenWay();
    // Hidden the stealth way, a JPEG photo stays a JPEG of about its own size; every other
    // picture of a lossy carrier is saved keeping each bit, and takes far more than its file.
    const bool shown = !carrierSource_.isEmpty() && carrierSource_ == HideBMP->text() &&
                       info.lossy && !CarrierBitmap.Empty() &&
                       !(way == hiding::Way::Stealth && info.format == PictureFormat::Jpeg);
    if (!shown) {
        if (way == hiding::Way::Stealth && CarrierBearsJpegGrid()) {
            SizeNote->setText(u"Entpacktes JPEG: leicht zu entdecken"_s);
            SizeNote->setToolTip(
                u"Das Bild ist ein entpacktes JPEG-Foto: Seine Pixel tragen noch das 8 × 8-Raster "
                u"der JPEG-Kompression, und unauffällig darin versteckt ist die Datei leicht zu "
                u"entdecken. Besser verstecken Sie sie im JPEG selbst oder in einer Kopie, die um "
                u"einen nicht ganzzahligen Faktor verkleinert ist (etwa auf 70 %)."_s);
            SizeNote->show();
            return;
        }
        SizeNote->hide();
        SizeNote->clear();
        SizeNote->setToolTip(QString());
        return;
    }
    // Exact for BMP, and four bands of rows encoded for PNG: a few milliseconds even for a
    // large photo, so the figures follow the carrier and the boxes at once.
    const std::uint64_t bmp = hiding::EstimateOutputBytes(CarrierPicture, PictureFormat::Bmp, way);
    const std::uint64_t png = hiding::EstimateOutputBytes(CarrierPicture, PictureFormat::Png, way);
    // The save dialog appends .bmp to a name without an extension.
    SizeNote->setText(u"BMP (Vorgabe) "_s + SizeText(bmp) + u", PNG ≈ "_s + SizeText(png));
    SizeNote->setToolTip(
        u"Das Bild ist verlustbehaftet komprimiert; gespeichert wird es verlustfrei, damit die "
        u"versteckte Datei erhalten bleibt, und dabei größer: als BMP (die Vorgabe für einen "
        u"Namen ohne Endung) genau "_s +
        Count(static_cast<double>(bmp)) + u" Bytes, als PNG (Endung .png) etwa "_s +
        Count(static_cast<double>(ThreeDigits(png))) + u" Bytes."_s);
    SizeNote->show();
}

void TForm1::HideStopped(const hiding::Hidden& hidden) {
    switch (hidden.outcome) {
        case hiding::HideOutcome::Done:
            return;
        case hiding::HideOutcome::NoRoom:
            ShowMessage(kNoRoom);
            return;
        case hiding::HideOutcome::NoStealthRoom:
            ShowMessage(StealthNoRoom(HideBMP->text(), hidden,
                                      CarrierPicture.info.format == PictureFormat::Jpeg));
            return;
        case hiding::HideOutcome::StealthPastItsFile:
            ShowMessage(QString::fromStdString(messages::StealthPastItsFile(
                Language::German, std::string(FileNamePart(HideBMP->text().toStdString())),
                hidden.width, hidden.height, hidden.pictureBytes, hidden.fileBytes,
                hiding::kStealthPictureBytesPerFileByte)));
            return;
        case hiding::HideOutcome::PasswordNotWindows1252:
        case hiding::HideOutcome::NameNotWindows1252:
        case hiding::HideOutcome::NotACarrier:
        case hiding::HideOutcome::JpegNeedsStealth:
        case hiding::HideOutcome::TooLargeForWebP:
        case hiding::HideOutcome::DecoyNeedsStealth:
        case hiding::HideOutcome::DecoySamePassword:
        case hiding::HideOutcome::DecoyTooLarge:
            // The window checks or never asks for these before it hides.
            throw std::logic_error("unexpected hide outcome");
        case hiding::HideOutcome::KeyColumnZero:
        case hiding::HideOutcome::NoMask:
            break;
    }
    // Where the run-time library reported a "Division by zero": the same box and moment, a
    // text that says what to do.
    throw RuntimeError(messages::KeyColumnZero(Language::German, HideBMP->text().toStdString(),
                                               hidden.emptyCarrier));
}

void TForm1::RestoreStopped(const hiding::Restored& restored, const hiding::Limits& limits) {
    const std::string picture = reFile->text().toStdString();
    switch (restored.found) {
        case hiding::Found::File:
            return;
        case hiding::Found::Nothing:
            ShowMessage(kNoPayload);
            return;
        case hiding::Found::NotACarrier:
            ShowMessage(QString::fromStdString(
                messages::NoHiddenBits(picture, restored.info.format, true)));
            return;
        case hiding::Found::SealDamaged:
            ShowMessage(kSealRefused);
            return;
        case hiding::Found::SealTooNew:
            ShowMessage(kSealTooNew);
            return;
        case hiding::Found::SealTooCostly:
            ShowMessage(QString::fromStdString(messages::SealTooCostly(
                Language::German, restored.demanded.memoryKiB, restored.demanded.passes,
                limits.sealCeiling.memoryKiB, limits.sealCeiling.passes)));
            return;
        case hiding::Found::SealTooLarge:
            ShowMessage(QString::fromStdString(
                messages::SealTooLarge(Language::German, restored.size, limits.largestFile)));
            return;
        case hiding::Found::KeyColumnZero:
            break;
    }
    throw RuntimeError(messages::KeyColumnZero(Language::German, picture, restored.emptyPicture));
}

template <typename Result>
Result TForm1::Beside(const std::function<Result()>& work) {
    // Nothing the user does may reach the pictures or the fields while the work runs.
    QWidget* const focus = QApplication::focusWidget();
    PageControl1->setEnabled(false);
    Button2->setEnabled(false);
    working_ = true;
    std::optional<Result> result;
    std::exception_ptr error;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&] {
        try {
            result.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
    }));
    if (!watcher.isFinished()) loop.exec();
    // The loop also ends when the application quits: the work is waited for all the same.
    watcher.waitForFinished();
    QCoreApplication::sendPostedEvents(this);  // the last progress posted by the work
    working_ = false;
    PageControl1->setEnabled(true);
    Button2->setEnabled(true);
    if (focus != nullptr) focus->setFocus();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

hiding::Progress TForm1::WorkerProgress() {
    // Called on the worker: each report is queued to the window's thread, only when the
    // figure changes.
    auto last = std::make_shared<std::atomic<int>>(-1);
    hiding::Progress progress;
    progress.stage = [this, last](hiding::Stage stage) {
        last->store(hiding::StagePercent(stage));
        QMetaObject::invokeMethod(this, [this, stage] { ShowStage(stage); }, Qt::QueuedConnection);
    };
    progress.row = [this, last](std::int32_t row, std::int32_t rows) {
        if (rows <= 0) return;
        // Reading fills the share before the keys, a walk the share before opening.
        const int base = last->load();
        const int share = base < hiding::StagePercent(hiding::Stage::Keys) ? 30 : 20;
        const int percent = std::max(base, 0) + static_cast<int>(std::int64_t{row} * share / rows);
        QMetaObject::invokeMethod(
            this, [this, percent] { Progress->setValue(std::max(Progress->value(), percent)); },
            Qt::QueuedConnection);
    };
    return progress;
}

void TForm1::ShowStage(hiding::Stage stage) {
    Progress->setValue(std::max(Progress->value(), hiding::StagePercent(stage)));
    // The key derivation reports no steps of its own: a line says what happens meanwhile.
    const bool keys = stage == hiding::Stage::Keys;
    Progress->setFormat(keys ? kDerivingKey : QString());
    Progress->setTextVisible(keys);
}

void TForm1::StopProgress() {
    Progress->setTextVisible(false);
    Progress->setFormat(QString());
    if (progressMoved_) Progress->setValue(0);
    progressMoved_ = false;
}

void TForm1::ProposeName(const QString& name) {
    // Only a name that can name a file here (the caller took the last component).
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'/')) return;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) return;
    }
    // Nor one that would show as another name, or as none: the user names the file then.
    if (MisleadingName(name.toStdString()) != Misleading::No) return;
    SaveDlg.FileName = name;
}

void TForm1::StartProgress(std::int32_t height) {
    progressMoved_ = true;
    Progress->setValue(0);
    // A maximum of 0 would turn the bar into a busy indicator.
    Progress->setMaximum(std::max(height, 1));
    paintedPixel_ = -1;
    sincePaint_.invalidate();
}

void TForm1::ShowRow(std::int32_t y) {
    // Nothing else is painted during the walk. The bar is brought to row y and repainted
    // whenever its filled width would change, but at most once per display frame: painting
    // at every row would cost more than the walk itself.
    const auto pixel = static_cast<int>(std::int64_t{y} * Progress->width() / Progress->maximum());
    if (pixel == paintedPixel_ || (sincePaint_.isValid() && sincePaint_.elapsed() < kFrameMs)) {
        return;
    }
    paintedPixel_ = pixel;
    sincePaint_.start();
    Progress->setValue(y);
    Progress->repaint();
}

}  // namespace pixelhort
