// The main window: its controls and their places, keyboard order, access keys, start state,
// the help text and the default error report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <limits>
#include <new>

#include "image/fileio.h"
#include "tests/ui/scripted_host.h"
#include "ui/error_report.h"
#include "ui/help_text.h"
#include "ui/main_window.h"

namespace pixelhort {
namespace {

using test::ScriptedHost;
using test::ShownMessage;

// Checks the main window from the outside. A table with one row per control is compared with the
// live form, and further tests read its fonts, icon, banner, start state, focus order and keys.
// Tests that send keys first show and activate the window, then read the focused control's name or
// the buttons' click counts. A scripted host takes the place of dialogs and quitting, so its
// records show what a handler did. Tests without a form cover the help text, the error report's
// wording and title, and the error box.
struct ControlRow {
    const char* name;
    const char* parent;
    int left, top, width, height;  // width and height 0: the size of its text
    const char* text;  // label, title, button or field text
};

// In order of creation. The password labels and fields follow the labels' text width and
// are checked on their own below.
const ControlRow kControls[] = {
    {"Image1", "Form1", 4, 2, 420, 45, ""},
    {"PageControl1", "Form1", 4, 50, 419, 244, ""},
    {"GroupBox2", "TabSheet1", 5, 7, 234, 75, "Zu versteckende Datei"},
    {"FileInfo", "GroupBox2", 12, 49, 208, 17, ""},
    {"HideFile", "GroupBox2", 10, 22, 189, 21, ""},
    {"BitBtn2", "GroupBox2", 200, 22, 21, 21, "..."},
    {"GroupBox1", "TabSheet1", 5, 89, 234, 121, "Bitmap zum Verstecken der Datei"},
    {"BitmapInfo", "GroupBox1", 12, 49, 208, 39, ""},
    {"BitmapKap", "GroupBox1", 12, 94, 219, 20, ""},  // up to the frame: see below
    {"HideBMP", "GroupBox1", 10, 22, 189, 21, ""},
    {"BitBtn1", "GroupBox1", 200, 22, 21, 21, "..."},
    {"GroupBox3", "TabSheet1", 243, 7, 162, 75, "Verstecken"},
    {"Button1", "GroupBox3", 11, 43, 137, 25, "&Verstecken"},
    // The ways beyond the stored format, under the command's group; the help text below
    // them gives up their height.
    {"Seal", "TabSheet1", 245, 84, 0, 0, "Versiegeln"},
    {"Stealth", "TabSheet1", 245, 103, 0, 0, "Unauffällig verstecken\n(Stealth)"},
    {"GroupBox4", "TabSheet2", 243, 7, 162, 75, "Wiederherstellen"},
    {"Button3", "GroupBox4", 11, 43, 137, 25, "&Wiederherstellen"},
    {"GroupBox6", "TabSheet2", 5, 7, 234, 121, "Bitmap zum Verstecken der Datei"},
    {"reInfo", "GroupBox6", 12, 49, 208, 39, ""},
    {"reFile", "GroupBox6", 10, 22, 189, 21, ""},
    {"BitBtn4", "GroupBox6", 200, 22, 21, 21, "..."},
    {"Button2", "Form1", 348, 303, 75, 25, "Schliessen"},
    {"Progress", "Form1", 6, 308, 334, 15, ""},
    {"Memo1", "Form1", 251, 216, 163, 68, nullptr},  // the help text, checked below
};

// Check boxes and push buttons both go through QAbstractButton. A widget of another kind, such as
// the progress bar, gives a null QString, which compares equal to the empty text in its row.
QString TextOf(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (auto* box = qobject_cast<const QGroupBox*>(w)) return box->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
    return {};
}

class WindowTest : public ::testing::Test {
  protected:
    // Searches the whole tree below the form. A missing control is recorded as a failure, but the
    // test goes on and nullptr is returned.
    QWidget* Control(const char* name) {
        auto* w = form.findChild<QWidget*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Comes first in the tests that send keys: QApplication::focusWidget() is null while no widget
    // of the application has the focus.
    void ShowActive() {
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    QString FocusName() {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr) return QStringLiteral("(none)");
        // QTabWidget makes its tab bar itself, so the bar is recognised by its pointer and given a
        // readable name here.
        if (focus == form.PageControl1->tabBar()) return QStringLiteral("tab strip");
        return focus->objectName();
    }

    // Presses Tab (or Shift+Tab) `count` times from the focused control and names each stop.
    QStringList Walk(int count, Qt::Key key = Qt::Key_Tab) {
        QStringList stops;
        for (int i = 0; i < count; ++i) {
            // The key goes to whichever control has the focus now, so each step starts where the
            // last one ended. Some control must have the focus before the first step.
            QTest::keyClick(QApplication::focusWidget(), key);
            stops << FocusName();
        }
        return stops;
    }

    ScriptedHost host;
    TForm1 form{host};
};

TEST_F(WindowTest, EveryControlHasItsNameParentPlaceSizeAndText) {
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        QWidget* w = Control(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent));
        // Seal and Stealth have zeros in the table because their size depends on the font. For
        // Seal the expected rectangle is its size hint placed at (245, 84).
        const QSize size = row.width == 0 ? w->sizeHint() : QSize(row.width, row.height);
        EXPECT_EQ(w->geometry(), QRect(QPoint(row.left, row.top), size));
        // nullptr means the text is not compared here, unlike "", which demands an empty one.
        if (row.text != nullptr) {
            EXPECT_EQ(TextOf(w), QString::fromUtf8(row.text));
        }
    }
    // The two pages appear in the table only as parents, so their order, names and titles are
    // checked separately.
    EXPECT_EQ(form.PageControl1->count(), 2);
    EXPECT_EQ(form.PageControl1->indexOf(form.TabSheet1), 0);
    EXPECT_EQ(form.PageControl1->indexOf(form.TabSheet2), 1);
    EXPECT_EQ(form.TabSheet1->objectName(), QStringLiteral("TabSheet1"));
    EXPECT_EQ(form.TabSheet2->objectName(), QStringLiteral("TabSheet2"));
    EXPECT_EQ(form.PageControl1->tabText(0), QStringLiteral("Verstecken"));
    EXPECT_EQ(form.PageControl1->tabText(1), QStringLiteral("Wiederherstellen"));
    EXPECT_EQ(form.PageControl1->tabPosition(), QTabWidget::North);
}

TEST_F(WindowTest, TheLongestTextsFitTheirLabels) {
    const std::pair<QLabel*, const char*> longest[] = {
        {form.FileInfo, "Größe: 2.147.483.647 Bytes"},
        {form.BitmapInfo, "Dateigröße: 2.147.483.647 Bytes"},
        {form.BitmapInfo, "Bildgröße: 65535 x 65535 Pixel ²"},
        {form.reInfo, "Dateigröße: 2.147.483.647 Bytes"},
        // The largest capacity: W x H x 3 must stay within 32 bits.
        {form.BitmapKap, "Maximale Kapazität: 268.435.449 Bytes"},
        {form.Label3, "Passwort:"},
    };
    for (const auto& [label, text] : longest) {
        // Measured in the label's own font, so a change of font or of label width can both make
        // this fail. A text exactly as wide as its label still passes.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(QString::fromUtf8(text)), label->width())
            << text;
    }
    // Two lines in the two-line labels, one in the others.
    EXPECT_GE(form.BitmapInfo->height(), 2 * form.BitmapInfo->fontMetrics().height());
    EXPECT_GE(form.FileInfo->height(), form.FileInfo->fontMetrics().height());
    // Both rectangles are in the group box's coordinates. The label starts at 12 and is 219 wide,
    // so right() is 230, its last pixel column.
    EXPECT_LE(form.BitmapKap->geometry().right(), form.GroupBox1->contentsRect().right());
    // The check boxes stay inside the page, one above the other, above the help text.
    form.show();
    // The tab widget lays out its pages when it is shown, so measurements against the page have to
    // wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (QCheckBox* box : {form.Seal, form.Stealth}) {
        EXPECT_LE(box->geometry().right(), form.TabSheet1->contentsRect().right());
    }
    // bottom() is the last row inside the box: a box at 84 that is 19 high ends at 102, just above
    // the next one at 103.
    EXPECT_LE(form.Seal->geometry().bottom(), form.Stealth->geometry().top());
    // Stealth lies on a page and Memo1 on the form, so the box's lower edge is first converted to
    // the form's coordinates.
    EXPECT_LE(form.Stealth->mapTo(&form, QPoint(0, form.Stealth->height())).y(),
              form.Memo1->y());
    EXPECT_LE(form.GroupBox3->geometry().bottom(), form.Seal->y());
    // The visible text breaks over two lines; the accessible name has a blank in place of the
    // break.
    EXPECT_EQ(form.Stealth->accessibleName(),
              QString::fromUtf8("Unauffällig verstecken (Stealth)"));
}

TEST_F(WindowTest, ControlsAreCreatedInTheTablesOrderSoLaterOnesLieAbove) {
    // Children lists are in creation order, which is also the stacking order.
    std::map<QString, QStringList> expected;
    // Rows are grouped by parent and keep the table's order within each group, so moving a row in
    // the table changes what is expected here.
    for (const ControlRow& row : kControls) expected[QLatin1String(row.parent)] << row.name;
    for (const auto& [parentName, names] : expected) {
        SCOPED_TRACE(parentName.toStdString());
        // findChild looks only below the form, so the form itself needs its own case.
        QWidget* parent =
            parentName == QStringLiteral("Form1") ? &form : form.findChild<QWidget*>(parentName);
        ASSERT_NE(parent, nullptr);
        QStringList actual;
        for (QObject* child : parent->children()) {
            // Children that the table does not list, such as the password labels, are passed over.
            // Only the order of the listed ones among themselves counts.
            if (names.contains(child->objectName())) actual << child->objectName();
        }
        EXPECT_EQ(actual, names);
    }
}

TEST_F(WindowTest, PasswordLabelsTakeTheirTextsSizeAndTheFieldsFollowThem) {
    const std::pair<QLabel*, TagEdit*> pairs[] = {{form.Label3, form.PW}, {form.Label4, form.rePW}};
    for (const auto& [label, field] : pairs) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->text(), QStringLiteral("Passwort:"));
        EXPECT_EQ(label->pos(), QPoint(12, 20));
        EXPECT_EQ(label->size(), label->sizeHint());
        EXPECT_EQ(label->parentWidget(), field->parentWidget());
        // Top, height and right edge as laid out; the left edge 3 pixels after the label,
        // never left of 61.
        EXPECT_EQ(field->y(), 17);
        EXPECT_EQ(field->height(), 21);
        // The right edge stays at 147 wherever the field begins, so a wider label makes the field
        // narrower.
        EXPECT_EQ(field->x() + field->width(), 61 + 86);
        // A label 46 wide gives 12 + 46 + 3 = 61, the least value allowed. One 50 wide moves the
        // field to 65 and leaves it 82 pixels.
        EXPECT_EQ(field->x(), std::max(61, label->x() + label->width() + 3));
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(form.Label3->parentWidget(), form.GroupBox3);
    EXPECT_EQ(form.Label4->parentWidget(), form.GroupBox4);
}

TEST_F(WindowTest, WindowHasItsCaptionPlaceFixedSizeFontAndIcon) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Pixelhort"));
    EXPECT_EQ(form.geometry(), QRect(223, 148, 429, 333));
    // Equal minimum and maximum sizes are what make the window's size fixed.
    EXPECT_EQ(form.minimumSize(), QSize(429, 333));
    EXPECT_EQ(form.maximumSize(), QSize(429, 333));
    EXPECT_EQ(form.font().pointSize(), 8);
    // 8 points are 8 x 96 / 72 = 10.67 pixels, rounded to 11. The check depends on the test
    // running at that resolution.
    EXPECT_EQ(QFontInfo(form.font()).pixelSize(), 11);  // 8 points at 96 dots per inch
    // No control has a font of its own.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        // Qt sets this attribute when a widget is given its own font. The next check alone would
        // miss a control whose own font happens to equal the form's.
        EXPECT_FALSE(w->testAttribute(Qt::WA_SetFont)) << w->objectName().toStdString();
        EXPECT_EQ(w->font(), form.font()) << w->objectName().toStdString();
    }
    const QList<QSize> sizes = form.windowIcon().availableSizes();
    for (const int side : {16, 32, 48}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

TEST_F(WindowTest, BannerIs420By45OnTheBlueGreyGround) {
    const QPixmap banner = form.Image1->pixmap();
    // Fatal on a wrong size, since the pixel checks below read fixed positions up to (419, 44).
    ASSERT_EQ(banner.size(), QSize(420, 45));
    const QImage image = banner.toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(68, 68, 102));
    EXPECT_EQ(image.pixelColor(419, 44), QColor(68, 68, 102));
    // Light lettering: some pixels are much brighter than the ground.
    int light = 0;
    for (int y = 0; y < 45; ++y) {
        // Adds one for each pixel with a lightness above 200 of 255. The area holds 45 x 360 =
        // 16,200 pixels, of which more than 500 must be that light.
        for (int x = 60; x < 420; ++x) light += image.pixelColor(x, y).lightness() > 200;
    }
    EXPECT_GT(light, 500);
    // The resource is a 24-bit BMP file.
    QFile file(QStringLiteral(":/pixelhort/banner.bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Guards the read of byte 28 below.
    ASSERT_GT(bytes.size(), 30);
    EXPECT_EQ(bytes.left(2), QByteArray("BM"));
    // A BMP file has a 14-byte file header, and the bit count lies 14 bytes into the info header
    // after it, so at offset 28. It is stored low byte first, and 24 fits in that byte.
    EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 24);
}

TEST_F(WindowTest, ResizingOrMaximisingMovesNoControl) {
    std::vector<QRect> before;
    // Taken before the window is shown, so showing it must not move anything either.
    for (const ControlRow& row : kControls) before.push_back(Control(row.name)->geometry());
    ShowActive();
    // The request is cut back to the fixed size, so 800 x 600 still ends as 429 x 333.
    form.resize(800, 600);
    EXPECT_EQ(form.size(), QSize(429, 333));
    // Maximised, only the frame may grow.
    form.showMaximized();
    // Lets the pending resize events arrive before the places are compared.
    QApplication::processEvents();
    for (std::size_t i = 0; i < std::size(kControls); ++i) {
        EXPECT_EQ(Control(kControls[i].name)->geometry(), before[i]) << kControls[i].name;
    }
}

TEST_F(WindowTest, StartsOnTheHidePageWithEverythingEmpty) {
    EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet1);
    for (TagEdit* field : {form.HideFile, form.HideBMP, form.reFile, form.PW, form.rePW}) {
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->Tag, 0);
        // QLineEdit stops at 32,767 characters by default, so this holds only if the form raises
        // the limit.
        EXPECT_EQ(field->maxLength(), std::numeric_limits<int>::max());  // no length limit
    }
    for (QLabel* label : {form.FileInfo, form.BitmapInfo, form.BitmapKap, form.reInfo}) {
        EXPECT_TRUE(label->text().isEmpty());
    }
    EXPECT_EQ(form.Progress->minimum(), 0);
    EXPECT_EQ(form.Progress->maximum(), 100);
    EXPECT_EQ(form.Progress->value(), 0);
    EXPECT_FALSE(form.Progress->isTextVisible());
    EXPECT_EQ(form.Progress->orientation(), Qt::Horizontal);
    EXPECT_TRUE(form.CarrierBitmap.Empty());
    EXPECT_TRUE(form.RestoreBitmap.Empty());
    EXPECT_EQ(form.CarrierBitmap.Width(), 0);
    EXPECT_EQ(form.RestoreBitmap.Height(), 0);
    // Building the form alone must neither open a dialog nor show a message.
    EXPECT_TRUE(host.dialogs.empty());
    EXPECT_TRUE(host.Messages().empty());
    for (const ControlRow& row : kControls) EXPECT_TRUE(Control(row.name)->isEnabled()) << row.name;
    // Nothing beyond the stored format until the user asks for it.
    EXPECT_FALSE(form.Seal->isChecked());
    EXPECT_FALSE(form.Stealth->isChecked());
}

TEST_F(WindowTest, MemoIsAnEditableWrappedScrollingTextOnTheWindowsBackground) {
    EXPECT_FALSE(form.Memo1->isReadOnly());
    EXPECT_EQ(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Base is the colour a text field paints behind its text; here it must equal the window's own.
    EXPECT_EQ(form.Memo1->palette().color(QPalette::Base), form.palette().color(QPalette::Window));
    EXPECT_EQ(form.Memo1->toPlainText(), HelpLines().join(QLatin1Char('\n')));
    // A block is one line of the source text. Wrapping on screen adds none, so the count equals
    // the number of help lines.
    EXPECT_EQ(form.Memo1->document()->blockCount(), 93);
}

TEST_F(WindowTest, FocusStartsOnTheTabStrip) {
    ShowActive();
    EXPECT_EQ(FocusName(), QStringLiteral("tab strip"));
}

TEST_F(WindowTest, TabWalksTheHidePageInItsOrder) {
    ShowActive();
    // A full circle of 11 stops that ends where it began. Button1 comes before PW although PW lies
    // above it, so the order cannot be read off the layout.
    const QStringList order = {"HideFile", "BitBtn2", "HideBMP", "BitBtn1", "Button1", "PW",
                               "Seal",     "Stealth", "Button2", "Memo1",   "tab strip"};
    EXPECT_EQ(Walk(11), order);
    QStringList back = order;
    // Reversed, the list begins with the tab strip, where the walk starts and which is therefore
    // no stop yet. It moves to the end: Memo1, Button2, Stealth and so on to HideFile, then the
    // tab strip.
    std::reverse(back.begin(), back.end());
    back.removeFirst();
    back << "tab strip";
    EXPECT_EQ(Walk(11, Qt::Key_Backtab), back);
}

TEST_F(WindowTest, TabWalksTheRestorePageInItsOrder) {
    ShowActive();
    // Ctrl+Tab turns to the second page.
    QTest::keyClick(form.PageControl1->tabBar(), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(form.PageControl1->currentWidget(), form.TabSheet2);
    // Puts the focus on a known control, so the seven stops are counted from the tab strip.
    form.PageControl1->tabBar()->setFocus();
    const QStringList order = {"Button3", "rePW",  "reFile",   "BitBtn4",
                               "Button2", "Memo1", "tab strip"};
    EXPECT_EQ(Walk(7), order);
}

TEST_F(WindowTest, AccessKeysPressTheirButtonOnlyOnTheirPage) {
    ShowActive();
    QSignalSpy hide(form.Button1, &QPushButton::clicked);
    QSignalSpy restore(form.Button3, &QPushButton::clicked);
    // An access key presses its button visibly: the click follows a moment later.
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(&form, key, Qt::AltModifier);
        QTest::qWait(250);
    };
    // On each page the other page's key is pressed as well and must leave its count alone: W stays
    // at 0 here, and V stays at 1 after the page is turned.
    press(Qt::Key_W);
    EXPECT_EQ(restore.count(), 0);
    press(Qt::Key_V);
    EXPECT_EQ(hide.count(), 1);

    form.PageControl1->setCurrentWidget(form.TabSheet2);
    press(Qt::Key_V);
    EXPECT_EQ(hide.count(), 1);
    press(Qt::Key_W);
    EXPECT_EQ(restore.count(), 1);
    // Both commands ran: without a password each stops at its first message.
    const ShownMessage noPassword{QStringLiteral("Fehler"),
                                  QStringLiteral("Bitte geben Sie ein Passwort an.")};
    // Exactly two messages, so the two presses that had to do nothing also showed nothing.
    EXPECT_EQ(host.Messages(), (std::vector<ShownMessage>{noPassword, noPassword}));
}

TEST_F(WindowTest, EnterAndEscStartNothingButEnterPressesAFocusedButton) {
    ShowActive();
    // Held by pointer because a QSignalSpy is a QObject and can be neither copied nor moved into
    // the vector.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (QPushButton* b : form.findChildren<QPushButton*>()) {
        spies.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
    }
    // Sums the clicks of all push buttons, so a press that reaches the wrong one is noticed too.
    const auto clicks = [&] {
        int n = 0;
        for (const auto& spy : spies) n += static_cast<int>(spy->count());
        return n;
    };
    // The list's type is spelled out because the pointers are of different classes, from which
    // none could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{form.HideFile, form.HideBMP, form.PW,
                                                      form.PageControl1->tabBar()}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter);
        QTest::keyClick(w, Qt::Key_Escape);
    }
    // Esc must not press a button even when that button has the focus.
    form.Button1->setFocus();
    QTest::keyClick(form.Button1, Qt::Key_Escape);
    EXPECT_EQ(clicks(), 0);
    EXPECT_EQ(host.quits, 0);

    QSignalSpy pressed(form.Button2, &QPushButton::clicked);
    form.Button2->setFocus();
    QTest::keyClick(form.Button2, Qt::Key_Return);
    EXPECT_EQ(pressed.count(), 1);
    // The sum over all buttons is also 1, so Return pressed Button2 and no other.
    EXPECT_EQ(clicks(), 1);
}

TEST_F(WindowTest, SwitchingPagesChangesNothing) {
    ShowActive();
    // Distinct values in every field, so that a swap between fields or pages would show in the
    // snapshot.
    form.HideFile->setText(QStringLiteral("/nonexistent/a.txt"));
    form.HideBMP->setText(QStringLiteral("/nonexistent/b.bmp"));
    form.reFile->setText(QStringLiteral("/nonexistent/c.bmp"));
    form.PW->setText(QStringLiteral("geheim1"));
    form.rePW->setText(QStringLiteral("geheim2"));
    form.HideFile->Tag = 12;
    form.HideBMP->Tag = 34;
    // Lists each widget's name and text, then adds what TextOf() does not cover: the tags, the
    // progress value and the help text.
    const auto snapshot = [&] {
        QStringList s;
        for (QWidget* w : form.findChildren<QWidget*>()) s << w->objectName() + "=" + TextOf(w);
        s << QString::number(form.HideFile->Tag) << QString::number(form.HideBMP->Tag)
          << QString::number(form.Progress->value()) << form.Memo1->toPlainText();
        s.sort();  // turning a page restacks the pages
        return s;
    };
    const QStringList before = snapshot();
    // Taken in the form's coordinates, the ones in which the help text must stay put when the page
    // turns.
    const QPoint memoAt = form.Memo1->mapTo(&form, QPoint(0, 0));
    const std::size_t messages = host.Messages().size();

    form.PageControl1->tabBar()->setFocus();
    QTest::keyClick(form.PageControl1->tabBar(), Qt::Key_Right);
    ASSERT_EQ(form.PageControl1->currentWidget(), form.TabSheet2);
    // The help text belongs to the form and not to a page, so it has to stay in sight on both.
    EXPECT_TRUE(form.Memo1->isVisible());
    EXPECT_EQ(form.Memo1->mapTo(&form, QPoint(0, 0)), memoAt);
    EXPECT_EQ(snapshot(), before);
    QTest::keyClick(form.PageControl1->tabBar(), Qt::Key_Left);
    ASSERT_EQ(form.PageControl1->currentWidget(), form.TabSheet1);
    EXPECT_TRUE(form.Memo1->isVisible());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(host.Messages().size(), messages);
    EXPECT_TRUE(host.dialogs.empty());
}

TEST_F(WindowTest, SchliessenQuitsAtOnceWithoutWritingAnything) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString previous = QDir::currentPath();
    // With the scratch folder as current directory, a file written under a relative name would
    // land there and be found by the listing below.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    form.HideFile->setText(folder.filePath(QStringLiteral("a.txt")));
    form.HideBMP->setText(folder.filePath(QStringLiteral("b.bmp")));
    form.PW->setText(QStringLiteral("geheim"));
    form.Button2->click();
    // Put back before the checks, since the current directory is shared by the whole process and
    // the folder is deleted when the test ends.
    QDir::setCurrent(previous);
    // The host only counts the request to quit, so the test keeps running and can look at the
    // folder.
    EXPECT_EQ(host.quits, 1);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_TRUE(host.dialogs.empty());
    EXPECT_TRUE(QDir(folder.path())
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
    // Closing through the title bar is not refused either.
    EXPECT_TRUE(form.close());
    // With this setting on, closing the last window also ends the program.
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

TEST(HelpText, Has93LinesOfAtMost32Characters) {
    const QStringList lines = HelpLines();
    ASSERT_EQ(lines.size(), 93);
    // Messages count lines from 1, the list from 0.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 32) << "line " << i + 1;
        EXPECT_FALSE(lines[i].startsWith(QLatin1Char(' '))) << "line " << i + 1;
        // One blank at the end is allowed, as it marks a line that runs on; two are not.
        EXPECT_FALSE(lines[i].endsWith(QStringLiteral("  "))) << "line " << i + 1;
    }
}

TEST(HelpText, CarriesNameMakerGuideAndTheUnderlinedHeadings) {
    const QStringList lines = HelpLines();
    ASSERT_GE(lines.size(), 6);
    const QString rule(21, QLatin1Char('-'));
    EXPECT_EQ(lines[0], QStringLiteral("Pixelhort"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Pixelhort-Projekt")));
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_EQ(lines[3], QStringLiteral("ANLEITUNG"));
    EXPECT_EQ(lines[4], rule);
    // Every rule underlines a heading in capitals that follows an empty line.
    QStringList headings;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] != rule) continue;
        // Keeps the reads of the heading and of the line above it inside the list.
        ASSERT_GE(i, 2);
        headings << lines[i - 1];
        EXPECT_EQ(lines[i - 1], lines[i - 1].toUpper());
        EXPECT_TRUE(lines[i - 2].isEmpty());
    }
    // Counts the heading checked by position above as well.
    EXPECT_EQ(headings.size(), 3);
    const qsizetype warning = lines.indexOf(QStringLiteral("gehen alle Daten verloren!!!"));
    // indexOf gives -1 for a missing line, which fails here before it is used as an index.
    ASSERT_GT(warning, 4);
    EXPECT_TRUE(lines[warning + 1].isEmpty());
    EXPECT_EQ(lines[warning + 3], rule);  // the guide ends there; the maker section follows
    const QString guide = lines.mid(5, warning - 4).join(QString());
    for (const char* point : {"Steganographie", "Foto", "(*.bmp)", "Passwort", "Rauschen",
                              "Farbverläufen", "PNG", "JPEG", "verlustfrei"}) {
        EXPECT_TRUE(guide.contains(QString::fromUtf8(point))) << point;
    }
}

// The help text promises nothing the tool does not do: the password masks the file from a
// casual look and is no encryption, and the terms are those of the project's licence.
TEST(HelpText, SaysWhatTheMaskDoesAndNamesTheLicence) {
    // Joined with nothing between the lines, because a line that breaks inside a sentence already
    // ends in a blank. A phrase is thus found even where it runs over a line break.
    const QString text = HelpLines().join(QString());
    for (const char* said :
         {"flüchtigen Blick", "Verschlüsselung ist das nicht", "verschlüsseln Sie sie vorher",
          "MIT-Lizenz", "ohne jede Gewährleistung"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(said))) << said;
    }
    for (const char* untrue : {"verschlüsselt ab", "niemand die Datei", "Freeware",
                               "unverändert bleibt", "Geld darf dafür aber"}) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(untrue))) << untrue;
    }
}

TEST(HelpText, LinesEndingInsideASentenceEndWithOneBlank) {
    const QStringList lines = HelpLines();
    const QString rule(21, QLatin1Char('-'));
    // Starts below the first heading's rule and stops one short of the end, as each line is judged
    // together with the next.
    for (qsizetype i = 5; i + 1 < lines.size(); ++i) {
        const QString& line = lines[i];
        const QString& next = lines[i + 1];
        // Empty lines, headings and rules are no sentences; a heading is known by the rule that
        // follows it.
        if (line.isEmpty() || next == rule || line == rule) continue;
        if (line.endsWith(QLatin1Char(' '))) {
            // A blank at the end promises a continuation, so the next line must have text. A line
            // without one may end in any way before an empty line, but before more text it must
            // close its sentence.
            EXPECT_FALSE(next.isEmpty()) << "line " << i + 1 << " continues into nothing";
        } else if (!next.isEmpty()) {
            // The line ends where a sentence ends.
            EXPECT_TRUE(line.endsWith(QLatin1Char('.')) || line.endsWith(QLatin1Char('!')) ||
                        line.endsWith(QLatin1Char('?')))
                << "line " << i + 1 << ": " << line.toStdString();
        }
    }
}

TEST(ErrorReport, AppendsAFullStopUnlessTheLastCharacterSortsAtOrBeforeIt) {
    // The comparison is by character code, where the full stop is 46. '!' (33), ')' (41), ',' (44)
    // and '-' (45) lie below it and get nothing added; '/' (47), digits and letters lie above it
    // and do. An empty text stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Division by zero", "Division by zero."},
        {"File not found", "File not found."},
        {"I/O error 5", "I/O error 5."},
        {"Cannot open file /tmp/a.bmp", "Cannot open file /tmp/a.bmp."},
        {"Schon da.", "Schon da."},
        {"Achtung!", "Achtung!"},
        {"(a)", "(a)"},
        {"Komma,", "Komma,"},
        {"Minus-", "Minus-"},
        {"Schrägstrich/", "Schrägstrich/."},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ErrorReportText(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

TEST(ErrorReport, TitleComesFromTheProgramFilesName) {
    // The folder goes, then everything from the first dot on, so "pixelhort.bin.old" leaves
    // "pixelhort". The first letter becomes a capital and the rest small, as the name in capitals
    // shows.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/pixelhort", "Pixelhort"},
        {"/opt/PIXELHORT.EXE", "Pixelhort"},
        {"pixelhort.bin.old", "Pixelhort"},
        {"/x/y/ui_window_test", "Ui_window_test"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ApplicationTitle(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

TEST_F(WindowTest, AnErrorEscapingAHandlerIsShownWithTheApplicationsTitle) {
    // Worked out from the running test program's path, as the expected title follows that file's
    // name and is not fixed.
    const QString title = ApplicationTitle(QCoreApplication::applicationFilePath());
    form.RunHandler([] { throw RuntimeError("Division by zero"); });
    // This text brings its own full stop and must not get a second one.
    form.RunHandler([] { throw RuntimeError("Stream read error."); });
    // Not a RuntimeError, yet it has to be caught and reported with a text of its own.
    form.RunHandler([] { throw std::bad_alloc(); });
    // A handler that ends normally adds no message: four calls, three messages.
    form.RunHandler([] {});
    const std::vector<ShownMessage> expected = {{title, QStringLiteral("Division by zero.")},
                                                {title, QStringLiteral("Stream read error.")},
                                                {title, QStringLiteral("Out of memory.")}};
    EXPECT_EQ(host.Messages(), expected);
    EXPECT_TRUE(form.isEnabled());
}

TEST(ErrorBox, IsModalWithTheErrorIconAndOneOkButton) {
    // The box is only built and never run, so the test does not wait for someone to press OK.
    const auto box = MakeErrorBox(nullptr, QStringLiteral("Fehler"), QStringLiteral("Text"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Fehler"));
    EXPECT_EQ(box->text(), QStringLiteral("Text"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    // Accepts modality for the window or for the whole application.
    EXPECT_NE(box->windowModality(), Qt::NonModal);
}

}  // namespace
}  // namespace pixelhort
