#pragma once
// Small painting helpers shared by the editors, pickers and previews.

#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

namespace tovrax {

// Renders list items whose display text is HTML. The text is taken as markup as it
// stands: callers escape record texts (toHtmlEscaped) before they build it.
class HtmlDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HtmlDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A size x size pixmap filled with the colour.
QPixmap create_color_square_pixmap(const QString& color, int size = 20);

}  // namespace tovrax
