#pragma once
// The operation list of the vehicle-operation page: rows painted by a delegate from the
// texts kept in each item (no widget per row), a pointing hand over the number cell, and
// a left press there reported on the next turn of the event loop.

#include <QListWidget>
#include <QStyledItemDelegate>

#include <functional>

class QComboBox;

namespace tovrax {

class OperationPageList : public QListWidget {
public:
    enum Role { NumberRole = Qt::UserRole + 1, PlaceRole, ColorRole };

    explicit OperationPageList(QWidget* parent = nullptr);
    // Margins above and below the viewport (the rows scroll between them).
    void set_viewport_margins(int top, int bottom);
    // The operation id of the row whose number cell holds the point, else empty.
    QString operation_at_number(const QPoint& pos) const;

    std::function<void(const QString& operation_id)> number_pressed;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

class OperationPageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tovrax
