#include "common/gui_utils.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QStyle>
#include <QTextDocument>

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
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);

    QTextDocument doc;
    doc.setDefaultFont(opt.font);
    doc.setHtml(opt.text);
    return QSize(static_cast<int>(doc.idealWidth()), static_cast<int>(doc.size().height()) + 4);
}

QPixmap create_color_square_pixmap(const QString& color, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(QColor(color));
    return pixmap;
}

}  // namespace tovrax
