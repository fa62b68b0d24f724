#pragma once
// The operation list of the vehicle-operation page: rows painted by a delegate from the
// texts kept in each item (no widget per row), a pointing hand over the number cell, and
// a left press there reported on the next turn of the event loop.

#include <QListWidget>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <optional>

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

    // What the list and the chart beside it were last built from: while all of it is the
    // same, a refresh of the page keeps both.
    struct Build {
        const void* project = nullptr;
        std::uint64_t revision = 0;
        QString diagram_id;
        QString group_id;
        double scale_x = 0;
        bool operator==(const Build&) const = default;
    };
    std::optional<Build> built;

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
