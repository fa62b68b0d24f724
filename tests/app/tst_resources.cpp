// The compiled-in icons and style sheet: every path resolves with its stated size, the
// application icon carries its four images, and the style sheet parses and takes effect.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QImage>
#include <QMenu>
#include <QImageReader>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QSize>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QtEndian>

namespace {

// Loads the compiled-in images and style sheet through Qt and checks what comes back: decoded
// pixels, palette colours, font sizes and grabbed renderings. The image tests read resource paths
// directly. The style tests install the sheet on qApp, build widgets, polish or show them, then
// compare. The sheet is state shared by the whole application, so each style test sets it first
// and clears it at its end. The file-reading helper returns an empty string when the resource
// can't be opened, and widgets then show up unstyled in the comparisons.
QString style_sheet() {
    QFile file(QStringLiteral(":/assets/style.css"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// The lightness of the darkest pixel inside the rectangle.
int darkest(const QImage& image, const QRect& rect) {
    // 255 is the top of the lightness scale, so the first darker pixel replaces it. An empty
    // rectangle returns 255, which fails a "darker than" check instead of passing it. The
    // rectangle counts image pixels, so widget geometry fits it only at a device pixel ratio of 1.
    int out = 255;
    // QRect's bottom() and right() are the last row and column inside, hence <=: a rectangle 26
    // high starting at 0 has bottom() 25.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            out = std::min(out, image.pixelColor(x, y).lightness());
    return out;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data isn't a test itself but
// fills the table for the slot of the same name without the suffix, which then runs once per row.
class TestResources : public QObject {
    Q_OBJECT

private slots:
    // The column names and types must agree with the QFETCH lines in images(), because they are
    // looked up by name at run time.
    void images_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("line") << ":/assets/line.png" << QSize(30, 30);
        QTest::newRow("train_type") << ":/assets/train_type.png" << QSize(30, 30);
        QTest::newRow("outbound") << ":/assets/outbound.png" << QSize(20, 20);
        QTest::newRow("inbound") << ":/assets/inbound.png" << QSize(20, 20);
        QTest::newRow("diagram") << ":/assets/diagram.png" << QSize(20, 20);
        QTest::newRow("timeline") << ":/assets/timeline.png" << QSize(20, 20);
        QTest::newRow("undo") << ":/assets/undo.png" << QSize(20, 20);
        QTest::newRow("left") << ":/assets/left.png" << QSize(10, 20);
        QTest::newRow("route") << ":/assets/route.png" << QSize(24, 24);
        QTest::newRow("dia") << ":/assets/dia.png" << QSize(24, 24);
        QTest::newRow("accordion") << ":/assets/accordion.png" << QSize(20, 12);
        QTest::newRow("draggable") << ":/assets/draggable.png" << QSize(10, 8);
    }
    void images() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImageReader reader(path);
        // Asked before read(), so the format is detected from the file itself before anything is
        // decoded.
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage img = reader.read();
        // The null check comes before the pixel checks, and errorString() says why decoding
        // failed.
        QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(img.size(), size);
        QVERIFY(img.hasAlphaChannel());
        // Transparent background with something drawn on it.
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
        // Both loops test the flag, so the scan ends at the first pixel that is more than half
        // opaque. An alpha of 128 doesn't count and 129 does, so a picture of faint traces alone
        // fails.
        bool painted = false;
        for (int y = 0; y < img.height() && !painted; ++y)
            for (int x = 0; x < img.width() && !painted; ++x)
                painted = qAlpha(img.pixel(x, y)) > 128;
        QVERIFY(painted);
    }

    void application_icon_holds_four_png_images() {
        QFile file(QStringLiteral(":/assets/app_icon.ico"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The header ends in the image count, 4. The explicit length is needed because the literal
        // begins with a zero byte and would otherwise be cut off there.
        QCOMPARE(bytes.left(6), QByteArray("\0\0\1\0\4\0", 6));
        QSet<int> png_entries;
        for (int i = 0; i < 4; ++i) {
            // Directory entries are 16 bytes each after the 6-byte header, so entry 3 starts at 6
            // + 48 = 54. The last four bytes of an entry, from 12 on, hold the file offset of its
            // image data.
            const QByteArray entry = bytes.mid(6 + 16 * i, 16);
            const quint32 offset = qFromLittleEndian<quint32>(entry.constData() + 12);
            // An offset past the end of the file makes mid() return an empty array, which simply
            // doesn't match. The raw bytes are looked at because the decoded images below no
            // longer tell how they were stored.
            if (bytes.mid(offset, 8) == QByteArray("\x89PNG\r\n\x1a\n"))
                png_entries.insert(i);
        }
        QCOMPARE(png_entries.size(), 4);

        QImageReader reader(QStringLiteral(":/assets/app_icon.ico"));
        QList<QSize> sizes;
        // The reader already stands on the first image, so it is read before the first jump. Sizes
        // are collected in file order, so the comparison also fixes the order, largest first.
        do {
            const QImage img = reader.read();
            QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
            QVERIFY(img.hasAlphaChannel());
            sizes << img.size();
        } while (reader.jumpToNextImage());
        QCOMPARE(sizes, (QList<QSize>{{256, 256}, {48, 48}, {32, 32}, {16, 16}}));
    }

    void style_sheet_parses_and_applies() {
        QFile file(QStringLiteral(":/assets/style.css"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QByteArray css = file.readAll();
        // A lower bound on the length catches a sheet that is cut short or nearly empty but would
        // still parse.
        QVERIFY(css.size() > 3000);
        // Plain char may be signed, and a byte such as 0xE3 would then be negative and pass the
        // test without the cast. Pure ASCII also means that fromLatin1 below loses nothing.
        for (char c : css)
            QVERIFY(uchar(c) < 128);

        // Any complaint of the parser would be a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        // Installed after failOnWarning, so that warnings raised while the sheet is parsed and
        // applied fail the test.
        qApp->setStyleSheet(QString::fromLatin1(css));

        QPushButton del(QStringLiteral("削除"));
        // The property must be set before polishing, since the class selector is matched when the
        // widget's style is worked out.
        del.setProperty("class", "delete_button");
        // Applies the sheet to the palette without having to show the widget.
        del.ensurePolished();
        QCOMPARE(del.palette().color(QPalette::ButtonText), QColor(0xcc, 0x33, 0x33));

        // The later delete_button rule wins over the earlier text colour of QWidget.
        QPushButton plain(QStringLiteral("x"));
        plain.ensurePolished();
        QCOMPARE(plain.palette().color(QPalette::ButtonText), QColor(0x33, 0x33, 0x33));

        QPushButton ok(QStringLiteral("OK"));
        ok.setProperty("class", "ok_button");
        ok.ensurePolished();
        QCOMPARE(ok.palette().color(QPalette::ButtonText), QColor(0xff, 0xff, 0xff));
        qApp->setStyleSheet(QString());
    }

    // The cases where the order and nesting of the rules decide what a user sees.
    void style_sheet_nested_rules() {
        qApp->setStyleSheet(style_sheet());

        // The layouts reparent everything added to them, so the dialog on the stack owns all the
        // widgets made with new. The same parentage is what lets rules for a container reach the
        // labels inside it.
        QDialog window;
        auto* layout = new QHBoxLayout(&window);
        auto* sidebar = new QWidget;
        sidebar->setObjectName(QStringLiteral("sidebar"));
        auto* sidebar_row = new QHBoxLayout(sidebar);
        auto* sidebar_label = new QLabel(QStringLiteral("運行系統"));
        sidebar_row->addWidget(sidebar_label);
        layout->addWidget(sidebar);
        auto* header = new QWidget;
        header->setProperty("class", "header_bar");
        auto* header_row = new QHBoxLayout(header);
        auto* header_label = new QLabel(QStringLiteral("検索"));
        auto* search_label = new QLabel(QStringLiteral("1/3"));
        search_label->setProperty("class", "search_label");
        header_row->addWidget(header_label);
        header_row->addWidget(search_label);
        layout->addWidget(header);
        auto* radio = new QRadioButton(QStringLiteral("on"));
        radio->setChecked(true);
        layout->addWidget(radio);
        auto* list = new QListWidget;
        list->addItems({QStringLiteral("a"), QStringLiteral("b")});
        list->setCurrentRow(0);
        // Row 0 stays the current row, so it is drawn as selected and disabled at once.
        list->setEnabled(false);
        layout->addWidget(list);
        window.resize(600, 200);
        // Showing the window polishes the widgets and runs the layouts, so the fonts and
        // rectangles read below are final.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(sidebar_label->font().pixelSize(), 14);
        QCOMPARE(header_label->font().pixelSize(), 14);
        // It shares its parent with header_label, yet its own class gives it 12 pixels where its
        // neighbour has 14.
        QCOMPARE(search_label->font().pixelSize(), 12);

        // A checked radio indicator is filled like a check box's, and round.
        QStyleOptionButton option;
        // The style needs the widget's rectangle and state to say where it places the indicator.
        option.initFrom(radio);
        const QRect indicator = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, radio);
        const QImage radio_image = radio->grab().toImage();
        QCOMPARE(radio_image.pixelColor(indicator.center()), QColor(0x55, 0xaa, 0xff));
        QVERIFY(radio_image.pixelColor(indicator.topLeft()) != QColor(0xff, 0xff, 0xff));

        // The disabled list's selection is grey, not the enabled blue.
        const QRect item = list->visualItemRect(list->item(0));
        // visualItemRect() is in viewport coordinates, so the viewport is grabbed and not the
        // whole list. The sample is taken near the right end of the row, away from the text at its
        // left.
        const QImage list_image = list->viewport()->grab().toImage();
        QCOMPARE(list_image.pixelColor(item.right() - 2, item.center().y()), QColor(0xcc, 0xcc, 0xcc));

        qApp->setStyleSheet(QString());
    }

    // The text colour of the sheet is for enabled widgets; a disabled one shows the
    // palette's disabled text colour, so that it looks unavailable.
    void disabled_widgets_take_the_disabled_text_colour_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("enabled_color");
        QTest::newRow("push button") << "button" << QColor(0x33, 0x33, 0x33);
        // This kind is also the class name that the test sets on the button.
        QTest::newRow("delete button") << "delete_button" << QColor(0xcc, 0x33, 0x33);
        QTest::newRow("check box") << "check" << QColor(0x33, 0x33, 0x33);
        QTest::newRow("label") << "label" << QColor(0x33, 0x33, 0x33);
    }
    void disabled_widgets_take_the_disabled_text_colour() {
        QFETCH(QString, kind);
        QFETCH(QColor, enabled_color);
        qApp->setStyleSheet(style_sheet());
        // Makes a new widget on each call, so the enabled and the disabled one share no polished
        // state. Both "button" and "delete_button" fall through to the push button.
        auto make = [&kind]() -> std::unique_ptr<QWidget> {
            if (kind == QLatin1String("check"))
                return std::make_unique<QCheckBox>(QStringLiteral("平日"));
            if (kind == QLatin1String("label"))
                return std::make_unique<QLabel>(QStringLiteral("平日"));
            auto button = std::make_unique<QPushButton>(QStringLiteral("削除"));
            if (kind == QLatin1String("delete_button"))
                button->setProperty("class", "delete_button");
            return button;
        };
        // Buttons paint their text with a palette role of their own. "delete_button" ends in
        // "button" too, so it is read from ButtonText like the plain one.
        const QPalette::ColorRole role =
            kind.endsWith(QLatin1String("button")) ? QPalette::ButtonText : QPalette::WindowText;
        const QColor disabled_color = QApplication::palette().color(QPalette::Disabled, role);
        // If the two colours were equal, the last comparison would pass even with the enabled
        // colour in place.
        QVERIFY(disabled_color != enabled_color);

        std::unique_ptr<QWidget> enabled = make();
        enabled->ensurePolished();
        QCOMPARE(enabled->palette().color(QPalette::Active, role), enabled_color);
        std::unique_ptr<QWidget> disabled = make();
        // Disabled before polishing, so the rules are resolved for a widget that is already
        // disabled.
        disabled->setEnabled(false);
        disabled->ensurePolished();
        QCOMPARE(disabled->palette().color(QPalette::Disabled, role), disabled_color);
        qApp->setStyleSheet(QString());
    }

    void disabled_menu_items_look_disabled() {
        qApp->setStyleSheet(style_sheet());
        QMenu menu;
        QAction* enabled = menu.addAction(QStringLiteral("元に戻す"));
        QAction* disabled = menu.addAction(QStringLiteral("やり直し"));
        disabled->setEnabled(false);
        // popup() returns at once, while exec() would block the test until the menu closed.
        menu.popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QImage image = menu.grab().toImage();
        const int disabled_lightness =
            QApplication::palette().color(QPalette::Disabled, QPalette::Text).lightness();
        QVERIFY(darkest(image, menu.actionGeometry(enabled)) < 0x60);
        // The darkest pixel may be up to 16 steps darker than the palette's disabled text: with a
        // lightness of 120, anything from 104 up passes. Text in the enabled colour would fall
        // below that.
        QVERIFY(darkest(image, menu.actionGeometry(disabled)) >= disabled_lightness - 16);
        menu.close();
        qApp->setStyleSheet(QString());
    }

    // The spin box keeps the sheet's border and still draws its two arrow buttons.
    void spin_box_draws_its_arrows() {
        qApp->setStyleSheet(style_sheet());
        QSpinBox spin;
        spin.resize(100, 26);
        // 5 lies inside the default range of 0 to 99, so both steps are possible and neither arrow
        // is drawn as disabled.
        spin.setValue(5);
        spin.show();
        QVERIFY(QTest::qWaitForWindowExposed(&spin));
        const QImage image = spin.grab().toImage();
        // Column 0 at half height is the left border, away from the corners.
        QCOMPARE(image.pixelColor(0, image.height() / 2), QColor(0xdd, 0xdd, 0xdd));

        // The widget's own initStyleOption() is protected, so the option is filled in by hand to
        // match the spin box as shown.
        QStyleOptionSpinBox option;
        option.initFrom(&spin);
        option.subControls = QStyle::SC_All;
        option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
        option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
        option.frame = true;
        for (const QStyle::SubControl button : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            const QRect rect = spin.style()->subControlRect(QStyle::CC_SpinBox, &option, button, &spin);
            // The minimum size keeps the arrow check meaningful: a 10 x 6 button trimmed by 3 and
            // 2 on each side still leaves 4 x 2 pixels to look at.
            QVERIFY2(rect.width() >= 10 && rect.height() >= 6,
                     qPrintable(QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height())));
            // Also keeps the pixel scan below inside the grabbed image.
            QVERIFY(spin.rect().contains(rect));
            // The arrow: dark pixels inside the button, away from its edges.
            QVERIFY(darkest(image, rect.adjusted(3, 2, -3, -2)) < 0x80);
        }
        qApp->setStyleSheet(QString());
    }
};

// The class is declared in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestResources)
#include "tst_resources.moc"
