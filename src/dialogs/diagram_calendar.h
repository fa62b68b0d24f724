#pragma once
// The diagram editor's calendar tab: the month calendar painted by the diagram in force on
// each day, with its own multiple-date selection; the date field of a period bound; and
// the collapsible section that edits one calendar period.

#include "common/widgets.h"
#include "core/calendar.h"
#include "core/project.h"

#include <QCalendarWidget>
#include <QColor>
#include <QDateEdit>
#include <QHash>
#include <QSet>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace tovrax {

class DiagramEditorDialog;

// Black or white, whichever reads on the background: black above a weighted brightness
// of 128 (exactly 128 gives white).
QColor text_color_on(const QColor& background);

class DiagramCalendarWidget : public QCalendarWidget {
    Q_OBJECT
public:
    // holiday_sets: the editor window's cache, not owned; without one no day is a holiday.
    explicit DiagramCalendarWidget(TovraxProject& project, QWidget* parent = nullptr,
                                   HolidayCache* holiday_sets = nullptr);

    // Repaints every cell (protected in QCalendarWidget).
    using QCalendarWidget::updateCells;

    QSize sizeHint() const override;

    // The date the calendar shows in a cell: rows 1 to 6, columns 0 to 6.
    QDate date_at(int row, int column) const;

    QSet<QDate> selected_dates;
    QDate _anchor_date;
    bool _is_mouse_down = false;
    // The date of the press being held, and whether the pointer has since left it.
    QDate _pressed_date;
    bool _dragged = false;
    QTableView* table_view = nullptr;

signals:
    void dates_selection_changed();

protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The date under a viewport position; invalid over the header row or outside the cells.
    QDate _date_at_pos(const QPoint& pos) const;
    void _select_range(const QDate& a, const QDate& b);
    void _after_mouse_change(const QDate& date);
    bool _on_page(const QDate& date) const;

    TovraxProject& project;
    HolidayCache* holiday_sets;
};

// A period bound: 1901-01-01, the earliest date, stands for none and shows "未定義".
class PeriodDateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit PeriodDateEdit(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _turn_popup_to_today();
};

class CalendarPeriodAccordion : public AccordionWidget {
    Q_OBJECT
public:
    CalendarPeriodAccordion(DiagramEditorDialog* dialog, ObjectRef period, QWidget* parent = nullptr);

    // Refills the seven weekday choosers from the current diagrams; the period is not
    // rewritten.
    void refresh_combos();
    void update_title();

    DiagramEditorDialog* dialog;
    ObjectRef period;
    QHash<QString, QComboBox*> combo_boxes;
    QLabel* warning_label = nullptr;
    PeriodDateEdit* start_date_edit = nullptr;
    PeriodDateEdit* end_date_edit = nullptr;
    QPushButton* start_clear_button = nullptr;
    QPushButton* end_clear_button = nullptr;
    QPushButton* delete_button = nullptr;

    void _on_start_date_changed(const QDate& date);
    void _on_end_date_changed(const QDate& date);
    void _on_clear_start();
    void _on_clear_end();
    void _on_weekday_activated(const QString& key, int index);
    void _on_delete();

private:
    void _after_end_change();
};

}  // namespace tovrax
