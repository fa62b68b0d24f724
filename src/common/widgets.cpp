/*
 * Builds small widgets for the editors and keeps what they show in step with their state. In the
 * colour picker a click on the square, the button or a history swatch leads to _apply_color, which
 * stores the colour, redraws the picker and then tells the listeners, while set_color changes the
 * display silently. The history is read back from AppSettings on every refresh instead of being
 * kept in the widget. The line sample repaints from three stored texts, and the accordion shows or
 * hides one content widget according to its expanded flag.
 */
#include "common/widgets.h"

#include "common/gui_utils.h"
#include "core/settings.h"

#include <QColor>
#include <QColorDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrax {

// ---- ClickableColorLabel ---------------------------------------------------

ClickableColorLabel::ClickableColorLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

// The signal goes out on the press, not on the release, and for the left button alone.
void ClickableColorLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit clicked();
    // A handler may have rebuilt the row that holds this label; that is safe only because
    // rows remove their labels with deleteLater().
    QLabel::mousePressEvent(event);
}

// ---- ColorPickerWidget -----------------------------------------------------

ColorPickerWidget::ColorPickerWidget(const QString& default_color, QWidget* parent)
    : QWidget(parent), settings(std::make_unique<AppSettings>()), current_color(default_color) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* color_row = new QHBoxLayout;
    color_row->setContentsMargins(0, 0, 0, 0);
    color_row->setSpacing(6);

    color_square = new ClickableColorLabel(this);
    color_square->setFixedSize(30, 30);
    color_square->setStyleSheet(QStringLiteral("border: 1px solid #cccccc;"));
    connect(color_square, &ClickableColorLabel::clicked, this, &ColorPickerWidget::_on_pick_clicked);
    color_row->addWidget(color_square);

    color_button = new QPushButton(this);
    // Enter in the editor's fields must not open the colour dialog.
    color_button->setAutoDefault(false);
    connect(color_button, &QPushButton::clicked, this, &ColorPickerWidget::_on_pick_clicked);
    color_row->addWidget(color_button);
    color_row->addStretch();
    layout->addLayout(color_row);

    history_frame = new QFrame(this);
    history_frame->setFrameShape(QFrame::StyledPanel);
    history_frame->setFrameShadow(QFrame::Plain);
    history_frame->setStyleSheet(
        QStringLiteral("QFrame { border: 1px solid #cccccc; border-radius: 4px; padding: 2px; }"));
    auto* history_row = new QHBoxLayout(history_frame);
    history_row->setContentsMargins(2, 2, 2, 2);
    history_row->setSpacing(2);
    auto* history_label = new QLabel(QStringLiteral("履歴:"), history_frame);
    // QLabel derives from QFrame, so without this the frame's style rule would draw a border round
    // the caption too.
    history_label->setStyleSheet(QStringLiteral("border: none;"));
    history_row->addWidget(history_label);
    // The swatches get a layout of their own, so refresh_history can empty it without touching the
    // caption or the stretch.
    swatch_layout = new QHBoxLayout;
    swatch_layout->setContentsMargins(0, 0, 0, 0);
    swatch_layout->setSpacing(2);
    history_row->addLayout(swatch_layout);
    history_row->addStretch();
    layout->addWidget(history_frame);

    // Gives the square and the button their first content; no signal is sent.
    set_color(current_color);
    refresh_history();
}

// Defined here because the header only declares AppSettings, and unique_ptr needs the complete
// type to delete it.
ColorPickerWidget::~ColorPickerWidget() = default;

// The text is kept as given and get_color returns it so; the doubled "&" exists only on the
// button.
void ColorPickerWidget::set_color(const QString& color) {
    current_color = color;
    color_square->setPixmap(create_color_square_pixmap(color, 30));
    // The record's text as it stands: an "&" in it is no mnemonic.
    color_button->setText(QString(color).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

QString ColorPickerWidget::get_color() const {
    return current_color;
}

void ColorPickerWidget::refresh_history() {
    // Deferred deletion: this runs from a swatch's own click, which is still on the stack.
    while (QLayoutItem* item = swatch_layout->takeAt(0)) {
        if (QWidget* swatch = item->widget()) {
            // Until the event loop deletes it, the old swatch is still a child of the frame and
            // would stay visible beside the new ones.
            swatch->hide();
            swatch->deleteLater();
        }
        // takeAt hands over the layout item, which does not own its widget; the item itself can go
        // at once.
        delete item;
    }
    const QStringList colors = settings->load_recent_colors();
    for (const QString& color : colors) {
        auto* swatch = new ClickableColorLabel(history_frame);
        swatch->setFixedSize(20, 20);
        swatch->setStyleSheet(QStringLiteral("border: 1px solid #cccccc;"));
        swatch->setPixmap(create_color_square_pixmap(color, 20));
        swatch->setToolTip(color);
        // The lambda holds its own copy of the colour, since the list it comes from ends with this
        // call.
        connect(swatch, &ClickableColorLabel::clicked, this, [this, color] { _on_swatch_clicked(color); });
        swatch_layout->addWidget(swatch);
    }
}

void ColorPickerWidget::_on_pick_clicked() {
    if (!isEnabled())
        return;
    // The dialog needs a starting colour: white stands in when the current text is empty.
    const QColor initial(current_color.isEmpty() ? QStringLiteral("#ffffff") : current_color);
    const QColor chosen = QColorDialog::getColor(initial, this);
    // A cancelled dialog returns an invalid colour; nothing is stored and no signal is sent.
    if (!chosen.isValid())
        return;
    _apply_color(chosen.name());
}

void ColorPickerWidget::_on_swatch_clicked(const QString& color) {
    if (!isEnabled())
        return;
    _apply_color(color);
}

// The order matters: the colour is stored first because refresh_history reloads the list from the
// settings, and the signal comes last so that a listener calling get_color already sees the new
// colour.
void ColorPickerWidget::_apply_color(const QString& color) {
    settings->add_recent_color(color);
    set_color(color);
    refresh_history();
    emit colorChanged(color);
}

// ---- LineSampleWidget ------------------------------------------------------

LineSampleWidget::LineSampleWidget(QWidget* parent) : QWidget(parent) {
    setFixedSize(120, 30);
}

void LineSampleWidget::set_line_properties(const QString& color, const QString& weight, const QString& style) {
    line_color = color;
    line_weight = weight;
    line_style = style;
    // Schedules a repaint; paintEvent reads the three texts when the event loop gets to it.
    update();
}

void LineSampleWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QColor(QStringLiteral("#cccccc")));
    // A one-pixel outline covers one pixel more than the size given, hence the minus 1: at 120 by
    // 30 it runs from 0 to 119 and from 0 to 29.
    painter.drawRect(0, 0, width() - 1, height() - 1);

    // Any weight other than "thin" or "bold" is drawn 2 wide, and any style other than "dashed" or
    // "dotted" as a solid line.
    int pen_width = 2;
    if (line_weight == QLatin1String("thin"))
        pen_width = 1;
    else if (line_weight == QLatin1String("bold"))
        pen_width = 3;
    Qt::PenStyle pen_style = Qt::SolidLine;
    if (line_style == QLatin1String("dashed"))
        pen_style = Qt::DashLine;
    else if (line_style == QLatin1String("dotted"))
        pen_style = Qt::DotLine;

    painter.setPen(QPen(QColor(line_color), pen_width, pen_style));
    // In the fixed 120 by 30 area the line runs at y = 15 from x = 10 to x = 110.
    const int y = height() / 2;
    painter.drawLine(10, y, width() - 10, y);
}

// ---- AccordionWidget -------------------------------------------------------

AccordionWidget::AccordionWidget(const QString& title, QWidget* parent) : QWidget(parent) {
    main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);

    header_button = new QPushButton(this);
    header_button->setAutoDefault(false);
    set_title(title);
    header_button->setCursor(Qt::PointingHandCursor);
    // Right to left puts the arrow icon at the button's right end.
    header_button->setLayoutDirection(Qt::RightToLeft);
    header_button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #cccccc; border-radius: 0px; background-color: #eeeeee;"
        " text-align: left; padding: 6px 10px; font-size: 13px; font-weight: bold; }"
        "QPushButton:hover { background-color: #dddddd; }"));
    connect(header_button, &QPushButton::clicked, this, &AccordionWidget::toggle);
    main_layout->addWidget(header_button);

    // An empty, hidden content widget from the start, so set_content_layout has something to fill
    // before set_content_widget is ever called.
    content_widget = new QWidget(this);
    content_widget->setVisible(false);
    main_layout->addWidget(content_widget);

    _update_arrow();
}

void AccordionWidget::set_title(const QString& title) {
    // Titles show record text (dates from the file): an "&" in them is no mnemonic.
    _title = title;
    header_button->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

QString AccordionWidget::title() const {
    return _title;
}

void AccordionWidget::set_content_widget(QWidget* widget) {
    // Setting the same widget again must stop here, or the code below would schedule the widget in
    // use for deletion.
    if (widget == content_widget)
        return;
    if (content_widget) {
        main_layout->removeWidget(content_widget);
        content_widget->hide();
        content_widget->deleteLater();
    }
    content_widget = widget;
    if (content_widget) {
        // Adding it to the layout makes the accordion its parent; it then takes on the present
        // open or closed state. A null widget leaves the section empty while the flag still works.
        main_layout->addWidget(content_widget);
        content_widget->setVisible(expanded);
    }
}

void AccordionWidget::set_content_layout(QLayout* layout) {
    // QWidget::setLayout does not replace an existing layout, so this suits a content widget that
    // has none yet.
    if (content_widget)
        content_widget->setLayout(layout);
}

void AccordionWidget::toggle() {
    set_expanded(!expanded);
}

// The value is not compared with the old one, so toggled is also sent when nothing changes. When
// it goes out, is_expanded and the content already show the new state; the arrow follows after the
// listeners return.
void AccordionWidget::set_expanded(bool value) {
    expanded = value;
    if (content_widget)
        content_widget->setVisible(expanded);
    emit toggled(expanded);
    _update_arrow();
}

bool AccordionWidget::is_expanded() const {
    return expanded;
}

void AccordionWidget::_update_arrow() {
    const QPixmap arrow(QStringLiteral(":/assets/accordion.png"));
    // Without the image resource the header simply has no icon.
    if (arrow.isNull()) {
        header_button->setIcon(QIcon());
        return;
    }
    // The image points down; expanded shows it flipped top to bottom.
    header_button->setIcon(expanded ? QIcon(QPixmap::fromImage(arrow.toImage().mirrored(false, true)))
                                    : QIcon(arrow));
    // Shows the arrow at its own pixel size instead of the style's default icon size.
    header_button->setIconSize(arrow.size());
}

}  // namespace tovrax
