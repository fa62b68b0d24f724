#pragma once
// Small painting helpers shared by the editors, pickers and previews.

#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStyledItemDelegate>

class QDialog;
class QPushButton;
class QWidget;

namespace tovrax {

// Renders list items whose display text is HTML. The text is taken as markup as it
// stands: callers escape record texts (toHtmlEscaped) before they build it. An item with
// a size hint of its own keeps it (and spares laying out its document to measure it).
class HtmlDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HtmlDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Moves a window's top-left corner to a global point, then shifts it up or left just
// enough to keep the whole window inside the available geometry of that point's screen.
// Qt keeps neither a popup nor a dialog on screen by itself once it has been moved.
void move_onto_screen(QWidget* window, const QPoint& global_pos);

// The colour of a record's text in "#rrggbb" form for HTML and style sheets: text that
// QColor reads, else the fallback.
QString html_color(const QString& color, const QString& fallback);

// A colour from a record: "#RGB" or "#RRGGBB", else the fallback. Markup, style sheets
// and pens take only these forms, so a record's text never reaches them as it stands.
QColor record_color(const QString& text, const QColor& fallback);
// The same as "#rrggbb" text, for HTML and style sheets.
QString record_color_name(const QString& text, const QString& fallback);

// Makes `accept` the one button that Enter in a field of the dialog presses (through the
// checks of its handler); without one, Enter there presses nothing. Every other push
// button of the dialog, also one that its pages, rows or cards make later, stops being
// auto-default: Qt would otherwise make the first of them the default button.
void set_accept_button(QDialog* dialog, QPushButton* accept);

// A size x size pixmap filled with the colour.
QPixmap create_color_square_pixmap(const QString& color, int size = 20);

}  // namespace tovrax
