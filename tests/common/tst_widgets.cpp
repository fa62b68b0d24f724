/*
 * Drives the colour picker, accordion, line sample, HTML delegate and accept-button helper as live
 * widgets: it clicks, types or grabs pixels and reads the outcome back from signals, texts and
 * images. Colours reach the pickers through a settings store that initTestCase moves into a
 * temporary directory and init empties, so a test sees only the history it writes itself. The
 * helpers at the top find a picker's parts by child type and layout position, and therefore depend
 * on how the picker is built. Functions ending in _data supply the rows for the test of the same
 * name.
 */
#include "common/gui_utils.h"
#include "common/widgets.h"
#include "core/settings.h"
#include "version.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QLineEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

using namespace tovrax;

namespace {

// The history row's frame (the colour square is a frame too, through QLabel).
QFrame* history_frame_of(ColorPickerWidget& picker) {
    for (QFrame* frame : picker.findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLabel*>(frame))
            return frame;
    return nullptr;
}

// The swatches as the row lays them out, by their tool tips (the colour texts).
QStringList swatch_colors(ColorPickerWidget& picker) {
    QStringList colors;
    // The second item of the frame's layout has to be the nested row of swatches. Each item in
    // that row must be a widget, because a stretch or spacer has none to ask for a tool tip.
    auto* row = qobject_cast<QHBoxLayout*>(history_frame_of(picker)->layout()->itemAt(1)->layout());
    for (int i = 0; i < row->count(); ++i)
        colors << row->itemAt(i)->widget()->toolTip();
    return colors;
}

// Index 0 is the newest colour. The pointer lasts only until the row is rebuilt, so fetch it again
// after a pick or a refresh.
ClickableColorLabel* swatch_at(ColorPickerWidget& picker, int index) {
    auto* row = qobject_cast<QHBoxLayout*>(history_frame_of(picker)->layout()->itemAt(1)->layout());
    return qobject_cast<ClickableColorLabel*>(row->itemAt(index)->widget());
}

ClickableColorLabel* square_of(ColorPickerWidget& picker) {
    // Swatches have the same class as the square but sit inside the history frame, so the search
    // for direct children only is what tells them apart.
    return picker.findChild<ClickableColorLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

QPushButton* button_of(ColorPickerWidget& picker) {
    return picker.findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
}

// Pads to six lower-case digits, so hex(12) is "#00000c", the form in which the picker reports
// colours.
QString hex(int i) {
    return QStringLiteral("#%1").arg(i, 6, 16, QLatin1Char('0'));
}

}  // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before everything else, and init before each test function and each
    // data row.
    void initTestCase();
    void init();

    void history_is_shared_newest_first_and_capped();
    void colour_dialog_pick_data();
    void colour_dialog_pick();
    void set_color_is_silent();
    void disabled_picker_ignores_clicks();
    void record_text_shows_its_ampersand();

    void accordion_set_expanded_signals();
    void accordion_replaces_content_from_its_own_handler();

    void line_sample_pen_data();
    void line_sample_pen();

    void html_delegate_size_and_colours();

    void enter_on_a_focused_button_data();
    void enter_on_a_focused_button();

private:
    // A member, so that the directory outlives every test and is removed with the test object.
    QTemporaryDir settings_dir;
};

void TestWidgets::initTestCase() {
    // Keep the user's own settings out of reach, and other test processes' too.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(settings_dir.isValid());
    // The path applies only to QSettings objects made afterwards, so it has to be set before the
    // first AppSettings or picker exists.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
}

void TestWidgets::init() {
    // Without this, the cancelled row of colour_dialog_pick would find the colour its accepted row
    // had stored.
    QSettings(ORGANIZATION_NAME, APP_NAME).clear();
}

void TestWidgets::history_is_shared_newest_first_and_capped() {
    AppSettings settings;
    // Twelve colours against a history of ten: 1 and 2 drop out, leaving 12 down to 3.
    for (int i = 1; i <= 12; ++i)
        settings.add_recent_color(hex(i));

    ColorPickerWidget first;
    // Built before the click below, so that it holds the older row while the shared history moves
    // on.
    ColorPickerWidget open_meanwhile;
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));

    QStringList expected;
    for (int i = 12; i >= 3; --i)
        expected << hex(i);
    QCOMPARE(swatch_colors(first), expected);

    // A swatch's click rebuilds the very row that holds the swatch.
    QSignalSpy spy(&first, &ColorPickerWidget::colorChanged);
    // Index 9 is the last of the ten, hex(3). The click gets rid of this label, hence a QPointer,
    // which turns null by itself when that happens.
    QPointer<ClickableColorLabel> oldest = swatch_at(first, 9);
    QTest::mouseClick(oldest, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), hex(3));
    QCOMPARE(first.get_color(), hex(3));
    QCOMPARE(button_of(first)->text(), hex(3));

    // Picking a colour already in the history moves it to the front instead of adding a second
    // copy: 3, 12, 11 and so on to 4, still ten.
    expected.removeLast();
    expected.prepend(hex(3));
    QCOMPARE(swatch_colors(first), expected);
    // The old swatch is allowed one turn of the event loop to go, since deleting it within its own
    // click would pull the label from under its running mouse handler.
    QTest::qWait(0);
    QVERIFY(oldest.isNull());

    // Other open pickers keep their row until they rebuild; new ones see the new history.
    QCOMPARE(swatch_colors(open_meanwhile).first(), hex(12));
    ColorPickerWidget later;
    QCOMPARE(swatch_colors(later), expected);
    open_meanwhile.refresh_history();
    QCOMPARE(swatch_colors(open_meanwhile), expected);
}

void TestWidgets::colour_dialog_pick_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("expected_initial");

    QTest::newRow("accepted") << QStringLiteral("#336699") << true << QStringLiteral("#336699");
    QTest::newRow("cancelled") << QStringLiteral("#336699") << false << QStringLiteral("#336699");
    // An empty text is no colour, so the dialog needs a starting value of its own.
    QTest::newRow("empty current starts white") << QString() << true << QStringLiteral("#ffffff");
}

void TestWidgets::colour_dialog_pick() {
    QFETCH(QString, current);
    QFETCH(bool, accept);
    QFETCH(QString, expected_initial);

    ColorPickerWidget picker(current);
    QSignalSpy spy(&picker, &ColorPickerWidget::colorChanged);

    QString initial;
    // The click below does not return until the dialog closes, so the answer must be queued first;
    // the timer then fires inside the dialog's own event loop. If no colour dialog is up, initial
    // stays empty and the comparison after the click fails.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        initial = dialog->currentColor().name();
        // Given in upper case on purpose: the signal, the picker and the history must all hold the
        // lower-case "#aabbcc".
        dialog->setCurrentColor(QColor(QStringLiteral("#AABBCC")));
        accept ? dialog->accept() : dialog->reject();
    });
    button_of(picker)->click();

    QCOMPARE(initial, expected_initial);
    AppSettings settings;
    if (accept) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("#aabbcc"));
        QCOMPARE(picker.get_color(), QStringLiteral("#aabbcc"));
        QCOMPARE(settings.load_recent_colors(), QStringList{QStringLiteral("#aabbcc")});
        QCOMPARE(swatch_colors(picker), QStringList{QStringLiteral("#aabbcc")});
    } else {
        // Cancelling must leave no trace: no signal, the starting text kept and nothing added to
        // the history.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(picker.get_color(), current);
        QVERIFY(settings.load_recent_colors().isEmpty());
    }
}

void TestWidgets::set_color_is_silent() {
    AppSettings settings;
    settings.add_recent_color(QStringLiteral("#010203"));

    ColorPickerWidget picker;
    QCOMPARE(picker.get_color(), QStringLiteral("#333333"));
    QSignalSpy spy(&picker, &ColorPickerWidget::colorChanged);
    picker.set_color(QStringLiteral("#123456"));

    // Setting a colour from code updates the button and the square but neither emits colorChanged
    // nor enters the history; only a user's pick does that.
    QCOMPARE(spy.count(), 0);
    QCOMPARE(picker.get_color(), QStringLiteral("#123456"));
    QCOMPARE(button_of(picker)->text(), QStringLiteral("#123456"));
    const QImage square = square_of(picker)->pixmap().toImage();
    QCOMPARE(square.size(), QSize(30, 30));
    QCOMPARE(square.pixelColor(15, 15), QColor(QStringLiteral("#123456")));
    QCOMPARE(settings.load_recent_colors(), QStringList{QStringLiteral("#010203")});
    QCOMPARE(swatch_colors(picker), QStringList{QStringLiteral("#010203")});
}

void TestWidgets::disabled_picker_ignores_clicks() {
    AppSettings settings;
    settings.add_recent_color(QStringLiteral("#aa0000"));
    settings.add_recent_color(QStringLiteral("#00aa00"));

    ColorPickerWidget picker(QStringLiteral("#0000aa"));
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    // Only the picker itself is disabled; Qt passes the state on to its children, which the next
    // checks confirm.
    picker.setEnabled(false);
    QVERIFY(!square_of(picker)->isEnabled());
    QVERIFY(!button_of(picker)->isEnabled());
    QVERIFY(!swatch_at(picker, 1)->isEnabled());

    QSignalSpy spy(&picker, &ColorPickerWidget::colorChanged);
    bool dialog_opened = false;
    // Closes a dialog that should not have opened, since its event loop would otherwise hold the
    // test for good, and notes that it was there.
    auto close_any_dialog = [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialog_opened = true;
            modal->close();
        }
    };

    // The timer fires once, so each click that could open a dialog needs its own; the wait
    // afterwards lets it run when no dialog did.
    QTimer::singleShot(0, this, close_any_dialog);
    QTest::mouseClick(square_of(picker), Qt::LeftButton);
    QTest::qWait(20);
    QTimer::singleShot(0, this, close_any_dialog);
    QTest::mouseClick(button_of(picker), Qt::LeftButton);
    QTest::qWait(20);
    QTest::mouseClick(swatch_at(picker, 1), Qt::LeftButton);
    // Qt withholds mouse events from disabled widgets, so only a direct signal reaches the
    // connected handler and shows that it holds back too.
    emit swatch_at(picker, 1)->clicked();  // even a direct signal changes nothing

    QVERIFY(!dialog_opened);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(picker.get_color(), QStringLiteral("#0000aa"));
    // The order matters as well: swatch 1 is #aa0000, and a pick that got through would have moved
    // it to the front.
    QCOMPARE(settings.load_recent_colors(), (QStringList{QStringLiteral("#00aa00"), QStringLiteral("#aa0000")}));
}

// A colour or a date read from a file is shown as it stands: its "&" makes no shortcut.
void TestWidgets::record_text_shows_its_ampersand() {
    ColorPickerWidget picker;
    picker.set_color(QStringLiteral("R&D"));
    QCOMPARE(picker.get_color(), QStringLiteral("R&D"));
    QVERIFY(QKeySequence::mnemonic(button_of(picker)->text()).isEmpty());
    // Qt draws "&&" as a single "&", while a lone one would make D a shortcut. The doubling
    // belongs to the button's text only; get_color gives back "R&D".
    QCOMPARE(button_of(picker)->text(), QStringLiteral("R&&D"));

    AccordionWidget section(QStringLiteral("2026-01-0&1 〜 未定義"));
    auto* header = section.findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(header);
    QCOMPARE(section.title(), QStringLiteral("2026-01-0&1 〜 未定義"));
    QVERIFY(QKeySequence::mnemonic(header->text()).isEmpty());
    // Here the ampersand leads, and the text arrives through the setter instead of the
    // constructor; title() must return it undoubled either way.
    section.set_title(QStringLiteral("&2026"));
    QCOMPARE(section.title(), QStringLiteral("&2026"));
    QVERIFY(QKeySequence::mnemonic(header->text()).isEmpty());
}

void TestWidgets::accordion_set_expanded_signals() {
    AccordionWidget section(QStringLiteral("2026-01-01 〜 未定義"));
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    QCOMPARE(section.title(), QStringLiteral("2026-01-01 〜 未定義"));
    QVERIFY(!section.is_expanded());

    auto* content = new QWidget;
    section.set_content_widget(content);
    QVERIFY(!content->isVisible());

    QSignalSpy spy(&section, &AccordionWidget::toggled);
    section.set_expanded(false);
    // toggled is emitted even though the section was already collapsed, so a listener can't take
    // the signal as proof of a change.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).toBool(), false);

    auto* header = section.findChild<QPushButton*>();
    QTest::mouseClick(header, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).toBool(), true);
    QVERIFY(section.is_expanded());
    QVERIFY(content->isVisible());

    // Expanded, the downward chevron stands flipped.
    const QImage chevron = QImage(QStringLiteral(":/assets/accordion.png")).convertToFormat(QImage::Format_ARGB32);
    // A missing resource would give a null image, and two null images could pass as equal below.
    QVERIFY(!chevron.isNull());
    // Reads the icon afresh on each call, at the asset's own size to avoid scaling and in the same
    // pixel format, so that only the picture itself can differ.
    auto arrow = [&] { return header->icon().pixmap(chevron.size()).toImage().convertToFormat(QImage::Format_ARGB32); };
    QCOMPARE(arrow(), chevron.mirrored(false, true));

    section.toggle();
    QCOMPARE(spy.takeFirst().at(0).toBool(), false);
    QVERIFY(!content->isVisible());
    QCOMPARE(arrow(), chevron);

    section.set_title(QStringLiteral("新"));
    QCOMPARE(header->text(), QStringLiteral("新"));
}

void TestWidgets::accordion_replaces_content_from_its_own_handler() {
    AccordionWidget section;
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    section.set_expanded(true);

    // The old content's own press handler goes on running after the replacement.
    auto* old_content = new ClickableColorLabel;
    section.set_content_widget(old_content);
    QPointer<ClickableColorLabel> watched = old_content;
    auto* new_content = new QWidget;
    // The click arrives while the old label is still handling the mouse, so set_content_widget
    // can't delete it on the spot.
    connect(old_content, &ClickableColorLabel::clicked, &section, [&] { section.set_content_widget(new_content); });

    QTest::mouseClick(old_content, Qt::LeftButton);
    // The section was expanded beforehand, so its replacement content must show at once without
    // another toggle.
    QVERIFY(new_content->isVisible());
    QTest::qWait(0);
    QVERIFY(watched.isNull());

    // The layout goes onto the widget now in place.
    auto* layout = new QHBoxLayout;
    section.set_content_layout(layout);
    QCOMPARE(new_content->layout(), layout);
}

void TestWidgets::line_sample_pen_data() {
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QString>("style");
    // "rows" is the line's thickness in pixels, and "broken" says whether gaps are expected along
    // it.
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("broken");

    QTest::newRow("thin solid") << "thin" << "solid" << 1 << false;
    QTest::newRow("normal dashed") << "normal" << "dashed" << 2 << true;
    QTest::newRow("bold dotted") << "bold" << "dotted" << 3 << true;
    QTest::newRow("unknown keys: 2 px solid") << "heavy" << "wavy" << 2 << false;
}

void TestWidgets::line_sample_pen() {
    QFETCH(QString, weight);
    QFETCH(QString, style);
    QFETCH(int, rows);
    QFETCH(bool, broken);

    LineSampleWidget sample;
    QCOMPARE(sample.size(), QSize(120, 30));
    const QColor red(QStringLiteral("#ff0000"));
    sample.set_line_properties(red.name(), weight, style);
    // grab() renders the widget without showing it, so no window has to be exposed here.
    const QImage image = sample.grab().toImage();

    // Two opposite corners lie on the grey border, and the point at (60, 3) on the white ground
    // above the line.
    QCOMPARE(image.pixelColor(0, 0), QColor(QStringLiteral("#cccccc")));
    QCOMPARE(image.pixelColor(119, 29), QColor(QStringLiteral("#cccccc")));
    QCOMPARE(image.pixelColor(60, 3), QColor(Qt::white));

    // The pen's width: the most line-coloured pixels in any one column.
    int line_rows = 0;
    int line_row = -1;
    // A column may fall into a gap of a dashed or dotted line, so the largest count over many
    // columns gives the thickness. Only exact red counts, which leaves out blended edge pixels.
    for (int x = 10; x <= 110; ++x) {
        int count = 0;
        for (int y = 0; y < 30; ++y) {
            if (image.pixelColor(x, y) == red) {
                ++count;
                line_row = y;
            }
        }
        line_rows = std::max(line_rows, count);
    }
    QCOMPARE(line_rows, rows);

    int gaps = 0;
    // Starts two pixels further in than the scan above, to keep the line's ends from counting as
    // gaps. A solid line must give 0.
    for (int x = 12; x <= 108; ++x)
        gaps += image.pixelColor(x, line_row) != red;
    QCOMPARE(gaps > 0, broken);
    // Columns 5 and 114 are equally far from the two edges of the 120 pixel width; the line must
    // stop short of both.
    QCOMPARE(image.pixelColor(5, line_row), QColor(Qt::white));
    QCOMPARE(image.pixelColor(114, line_row), QColor(Qt::white));
}

void TestWidgets::html_delegate_size_and_colours() {
    QListWidget list;
    list.setItemDelegate(new HtmlDelegate(&list));
    const QString html = QStringLiteral("<span style=\"color:#ff0000\">&lt;b&gt; 下り</span> <b>123M</b>");
    list.addItem(html);
    list.resize(300, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QTextDocument doc;
    doc.setDefaultFont(list.font());
    doc.setHtml(html);
    QStyleOptionViewItem option;
    option.initFrom(&list);
    option.font = list.font();
    const QSize hint = list.itemDelegate()->sizeHint(option, list.model()->index(0, 0));
    // The size follows a document with the same font and markup; its height is cut to a whole
    // number before 4 is added, so 25.6 would give 29.
    QCOMPARE(hint.height(), static_cast<int>(doc.size().height()) + 4);
    QCOMPARE(hint.width(), static_cast<int>(doc.idealWidth()));

    // Selected, the text keeps the colour its markup gives.
    list.setCurrentRow(0);
    const QImage image = list.viewport()->grab().toImage();
    bool red_text = false;
    for (int y = 0; y < image.height() && !red_text; ++y)
        for (int x = 0; x < image.width() && !red_text; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Smoothed glyph edges mix with the selection colour, so nearly red is enough, and one
            // such pixel ends both loops.
            red_text = c.red() > 200 && c.green() < 90 && c.blue() < 90;
        }
    QVERIFY(red_text);
}

void TestWidgets::enter_on_a_focused_button_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("pressed");
    // Enter in a field accepts; on the accept button it presses it; on any other button it
    // presses nothing (Space is the way to press a focused button).
    QTest::newRow("field") << "field" << "ok";
    QTest::newRow("accept button") << "ok" << "ok";
    QTest::newRow("cancel button") << "cancel" << "";
    QTest::newRow("other button") << "other" << "";
}

void TestWidgets::enter_on_a_focused_button() {
    QFETCH(QString, focused);
    QFETCH(QString, pressed);
    QDialog dialog;
    auto* layout = new QHBoxLayout(&dialog);
    auto* field = new QLineEdit(&dialog);
    field->setObjectName(QStringLiteral("field"));
    layout->addWidget(field);
    QStringList presses;
    // "ok" comes last, so that it can't become the default merely by being the first button. The
    // object names let a data row name the widget to focus.
    for (const char* name : {"other", "cancel", "ok"}) {
        auto* button = new QPushButton(QString::fromLatin1(name), &dialog);
        button->setObjectName(QString::fromLatin1(name));
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, &dialog, [&presses, name] { presses << QString::fromLatin1(name); });
    }
    // A QDialog normally lets a focused auto-default button take Enter, which is what this call
    // must prevent for "other" and "cancel".
    tovrax::set_accept_button(&dialog, dialog.findChild<QPushButton*>(QStringLiteral("ok")));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* target = dialog.findChild<QWidget*>(focused);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    // Joining the names also exposes a double press, which would read "ok,ok".
    QCOMPARE(presses.join(','), pressed);
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
