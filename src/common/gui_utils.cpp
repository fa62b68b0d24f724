#include "common/gui_utils.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace tovrax {

HtmlDelegate::HtmlDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void HtmlDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    painter->save();

    QTextDocument doc;
    doc.setDefaultFont(opt.font);
    doc.setHtml(opt.text);

    // The style draws background, selection and focus; the document draws the text.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    const qreal offset = (text_rect.height() - doc.size().height()) / 2.0;
    painter->translate(text_rect.left(), text_rect.top() + offset);
    doc.drawContents(painter);

    painter->restore();
}

QSize HtmlDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QVariant own = index.data(Qt::SizeHintRole);
    if (own.isValid())
        return own.toSize();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    QTextDocument doc;
    doc.setDefaultFont(opt.font);
    doc.setHtml(opt.text);
    return QSize(static_cast<int>(doc.idealWidth()), static_cast<int>(doc.size().height()) + 4);
}

namespace {

QScreen* screen_at(const QWidget* window, const QPoint& pos) {
    if (QScreen* screen = QGuiApplication::screenAt(pos))
        return screen;
    if (QScreen* screen = window->screen())
        return screen;
    return QGuiApplication::primaryScreen();
}

// The top-left corner that keeps a frame of this size inside the area, as close to pos
// as it can. Right and bottom first, so that a window larger than the screen keeps its
// top-left corner (title bar, first rows) in view.
QPoint clamp_into(const QPoint& pos, const QSize& size, const QRect& area) {
    return QPoint(std::max(std::min(pos.x(), area.x() + area.width() - size.width()), area.x()),
                  std::max(std::min(pos.y(), area.y() + area.height() - size.height()), area.y()));
}

// Once the window is shown its frame (title bar, borders) and where the platform really
// put it are known: shift it by what still sticks out.
class OnScreenKeeper : public QObject {
public:
    OnScreenKeeper(QWidget* window, const QPoint& wanted, const QPoint& requested)
        : QObject(window), _wanted(wanted), _requested(requested) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            window->removeEventFilter(this);
            // After the show has been handled: a move from inside it does not stick.
            QTimer::singleShot(0, this, [this, window] {
                if (QScreen* screen = screen_at(window, _wanted)) {
                    const QRect frame = window->frameGeometry();
                    const QPoint place = clamp_into(frame.topLeft(), frame.size(), screen->availableGeometry());
                    if (place != frame.topLeft())
                        window->move(_requested + (place - frame.topLeft()));
                }
                deleteLater();
            });
        }
        return false;
    }

private:
    QPoint _wanted;
    QPoint _requested;
};

}  // namespace

void move_onto_screen(QWidget* window, const QPoint& global_pos) {
    if (!window)
        return;
    QPoint pos = global_pos;
    if (QScreen* screen = screen_at(window, global_pos))
        pos = clamp_into(global_pos, window->frameGeometry().size(), screen->availableGeometry());
    window->move(pos);
    if (!window->isVisible())
        window->installEventFilter(new OnScreenKeeper(window, global_pos, pos));
}

QString html_color(const QString& color, const QString& fallback) {
    const QColor c(color);
    return c.isValid() ? c.name() : fallback;
}

QColor record_color(const QString& text, const QColor& fallback) {
    if (text.size() != 4 && text.size() != 7)
        return fallback;
    if (text.at(0) != QLatin1Char('#'))
        return fallback;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return fallback;
    }
    const QColor color(text);
    return color.isValid() ? color : fallback;
}

QString record_color_name(const QString& text, const QString& fallback) {
    return record_color(text, QColor(fallback)).name();
}

QPixmap create_color_square_pixmap(const QString& color, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(QColor(color));
    return pixmap;
}

}  // namespace tovrax
