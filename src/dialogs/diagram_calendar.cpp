/*
 * Shows which diagram runs on each day and lets the user change it, by single dates or by periods
 * with one diagram per weekday. Edits go straight into the project's own records: the combo beside
 * the month grid assigns date exceptions, and each period section writes to the record it shares
 * with the project's list. After an edit the same follow-up runs: overlap warnings where a range
 * may have changed, then the grid cells, then the details beside the grid, then the modified mark.
 * The grid keeps no copy of the result, since painting a cell looks up that day's diagram again.
 * Sorting replaces the period sections with new ones, so a handler must expect its own section to
 * be on its way out afterwards.
 */
#include "dialogs/diagram_calendar.h"

#include "core/keys.h"
#include "dialogs/diagram.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace tovrax {

namespace {

// This date is a marker within the date fields only. The change handlers store null in its place,
// so it never reaches a period record from an edit.
const QDate NO_DATE(1901, 1, 1);
const QDate LAST_DATE(2200, 12, 31);
const QString ISO_FORMAT = QStringLiteral("yyyy-MM-dd");

// A diagram's name as the choosers show it: the id only when the record has no name key.
QString chooser_name(const TovraxProject& project, const QString& id) {
    // An id without a diagram record is returned as it is, so a dangling reference still shows
    // something. A name that is present but empty is returned empty.
    const ObjectRef diagram = project.diagram(id);
    const Value* name = diagram ? diagram->find(keys::diagram_name) : nullptr;
    return name ? name->as_string() : id;
}

// A combo of "none" (empty data) and the diagrams in order, on the entry of current_id
// ("none" when that is not listed).
void fill_diagram_combo(QComboBox* combo, const TovraxProject& project, const QString& none_text,
                        const QString& current_id) {
    // Clearing and adding entries moves the current index, and without the blocker each move would
    // be reported as currentIndexChanged.
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(none_text, QString());
    for (const Value& v : *project.diagrams_order) {
        const QString id = v.as_string();
        combo->addItem(chooser_name(project, id), id);
    }
    // findData gives -1 for an id that is not listed, and the next line turns that into entry 0.
    // An empty id takes entry 0 without a search.
    const int index = current_id.isEmpty() ? 0 : combo->findData(current_id);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

// Null already: clearing it changes nothing.
bool bound_is_open(const ObjectRef& period, const QString& key) {
    // A null period, a missing key and a null value all count as open. An empty string does not;
    // the section's constructor turns that into null beforehand.
    const Value* v = period ? period->find(key) : nullptr;
    return !v || v->is_null();
}

}  // namespace

QColor text_color_on(const QColor& background) {
    // In thousandths, so the comparison is exact.
    const int weighted = 299 * background.red() + 587 * background.green() + 114 * background.blue();
    return weighted > 128000 ? QColor(Qt::black) : QColor(Qt::white);
}

// ---- DiagramCalendarWidget ------------------------------------------------------------

DiagramCalendarWidget::DiagramCalendarWidget(TovraxProject& project, QWidget* parent, HolidayCache* holiday_sets)
    : QCalendarWidget(parent), project(project), holiday_sets(holiday_sets) {
    // Without the week number column, column 0 of the inner table is the first weekday, which
    // date_at and _date_at_pos rely on.
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setGridVisible(true);
    // The selection and the anchor start on the calendar's own date, so a Shift press that comes
    // before any plain press already has a start for its range.
    selected_dates.insert(selectedDate());
    _anchor_date = selectedDate();
    // The cells belong to a table view inside QCalendarWidget, and mouse events go to that view's
    // viewport, so the filter has to sit there. If no view is found, the calendar keeps Qt's own
    // mouse handling.
    table_view = findChild<QTableView*>();
    if (table_view)
        table_view->viewport()->installEventFilter(this);
    connect(this, &QCalendarWidget::currentPageChanged, this, [this] { updateCells(); });
    // One height whatever the room: an opened period section makes the tab scroll
    // rather than squeeze the month grid.
    setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

QSize DiagramCalendarWidget::sizeHint() const {
    // Qt's hint fits the day numbers tightly; the rows get a little air (header row
    // and six weeks).
    constexpr int kRowAir = 4;
    // Seven rows of 4 pixels add 28 to Qt's height. With the fixed vertical policy from the
    // constructor, a layout gives the calendar exactly this height.
    const QSize hint = QCalendarWidget::sizeHint();
    return {hint.width(), hint.height() + 7 * kRowAir};
}

QDate DiagramCalendarWidget::date_at(int row, int column) const {
    // The offset is the number of days shown before the 1st. With weeks starting on Sunday (7) and
    // a month starting on Wednesday (3), it is (3 - 7 + 7) % 7 = 3, so row 1, column 3 holds the
    // 1st. Adding 7 keeps the remainder from going negative. A month starting on Sunday gets 7
    // instead of 0, which puts the 1st in row 2, column 0.
    const QDate first(yearShown(), monthShown(), 1);
    int offset = (first.dayOfWeek() - static_cast<int>(firstDayOfWeek()) + 7) % 7;
    // A month that starts in the first column shows the whole week before it first.
    if (offset == 0)
        offset = 7;
    return first.addDays(-offset + 7 * (row - 1) + column);
}

QDate DiagramCalendarWidget::_date_at_pos(const QPoint& pos) const {
    if (!table_view)
        return {};
    const QModelIndex index = table_view->indexAt(pos);
    // Row 0 holds the weekday names, so a press there has no date and is left to Qt.
    if (!index.isValid() || index.row() < 1 || index.row() > 6 || index.column() < 0 || index.column() > 6)
        return {};
    return date_at(index.row(), index.column());
}

// Replaces the whole selection with the days from one date to the other, both included and in
// either order: the 10th and the 7th give the 7th, 8th, 9th and 10th.
void DiagramCalendarWidget::_select_range(const QDate& a, const QDate& b) {
    selected_dates.clear();
    const QDate from = std::min(a, b), to = std::max(a, b);
    // daysTo leaves out one end, so the 7th to the 10th gives 3 and the set needs 4 places.
    selected_dates.reserve(static_cast<qsizetype>(from.daysTo(to) + 1));
    for (QDate d = from; d <= to; d = d.addDays(1))
        selected_dates.insert(d);
}

bool DiagramCalendarWidget::_on_page(const QDate& date) const {
    return date.year() == yearShown() && date.month() == monthShown();
}

void DiagramCalendarWidget::_after_mouse_change(const QDate& date) {
    // The calendar's own date follows the pointer only within the page shown: turning
    // the page under a held button would put other dates under the pointer, and the
    // selection would run away. A press on the month before or after turns the page
    // when it is released without a drag.
    if (_on_page(date))
        setSelectedDate(date);
    emit dates_selection_changed();
    // The base class knows nothing of selected_dates, so it would not repaint the cells whose
    // frame has just come or gone.
    updateCells();
}

// Takes over left-button selection from Qt, which can hold one date only. A press sets the
// selection and the drag state, moves stretch a range from the anchor, and the release ends the
// drag. Returning true keeps Qt's own handling from running on the same event; whatever breaks out
// of the switch still goes to the base class.
bool DiagramCalendarWidget::eventFilter(QObject* watched, QEvent* event) {
    if (!table_view || watched != table_view->viewport())
        return QCalendarWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends the second press of a quick pair as a double click and not as a press. Without this
    // case, two fast Ctrl clicks would toggle the date only once.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        const QDate date = _date_at_pos(mouse->position().toPoint());
        if (!date.isValid())
            break;
        const Qt::KeyboardModifiers mods = mouse->modifiers();
        if (mods & Qt::ControlModifier) {
            // Ctrl toggles a date, except that the last one left cannot be removed: it falls to
            // the insert, which changes nothing for a date already in the set. A mouse press
            // therefore always leaves at least one date selected.
            if (selected_dates.contains(date) && selected_dates.size() > 1)
                selected_dates.remove(date);
            else
                selected_dates.insert(date);
            _anchor_date = date;
        } else if (mods & Qt::ShiftModifier) {
            // The anchor stays where it was, so repeated Shift presses measure from the same
            // start. With the anchor on the 10th, Shift on the 13th selects the 10th to the 13th,
            // and Shift on the 8th then selects the 8th to the 10th.
            _select_range(_anchor_date, date);
        } else {
            selected_dates = {date};
            _anchor_date = date;
        }
        // Set only for a press that hit a date. Moves after any other press are left to the base
        // class.
        _is_mouse_down = true;
        _pressed_date = date;
        _dragged = false;
        _after_mouse_change(date);
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The button state is tested as well as the flag, because a release that never reached
        // this viewport would leave the flag set.
        if (!_is_mouse_down || !(mouse->buttons() & Qt::LeftButton))
            break;
        const QDate date = _date_at_pos(mouse->position().toPoint());
        if (date.isValid()) {
            // Once true it stays true until the next press, even when the pointer comes back to
            // the pressed date, so a drag that ends where it began does not turn the page.
            _dragged = _dragged || date != _pressed_date;
            _select_range(_anchor_date, date);
            _after_mouse_change(date);
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        // This is the step that turns the page. With May shown, a press on 30 April only selects
        // it; the release makes it the calendar's date and April comes up. For a date in the month
        // shown, the press has already done this and the call changes nothing.
        if (_is_mouse_down && !_dragged && _pressed_date.isValid())
            setSelectedDate(_pressed_date);
        _is_mouse_down = false;
        _pressed_date = QDate();
        return true;
    default:
        break;
    }
    return QCalendarWidget::eventFilter(watched, event);
}

// Draws the whole cell without the base class, in an order that matters: background, selection
// frame and tint, then the day number.
void DiagramCalendarWidget::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
    painter->save();
    QColor fill(Qt::white);
    QColor text_color(Qt::black);
    bool coloured = false;
    // With false the answer is the diagram in force on that day, date exceptions included.
    // _update_calendar_details passes true to learn what applies without them.
    const QString id = get_diagram_for_date(project, date.toString(ISO_FORMAT), false, holiday_sets);
    if (!id.isEmpty()) {
        const QString stored = text(project.diagram(id), keys::background_color);
        const QColor color(stored);
        // A diagram with no colour, or with text that Qt cannot read as one, leaves the cell as if
        // no diagram were set.
        if (!stored.isEmpty() && color.isValid()) {
            fill = color;
            text_color = text_color_on(color);
            coloured = true;
        }
    }
    // Only uncoloured cells are greyed, so the days of the neighbouring months keep their
    // diagram's colour.
    if (!coloured && (date.month() != monthShown() || date.year() != yearShown())) {
        fill = QColor(QStringLiteral("#f7f7f7"));
        text_color = QColor(QStringLiteral("#aaaaaa"));
    }
    painter->fillRect(rect, fill);
    if (selected_dates.contains(date)) {
        QPen pen(QColor(QStringLiteral("#0066cc")));
        pen.setWidth(2);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // The rectangle is pulled in by a pixel on each side to keep the 2 pixel frame inside its
        // own cell. The fill after it has an alpha of 50 out of 255, so the diagram's colour stays
        // visible beneath.
        painter->drawRect(rect.adjusted(1, 1, -1, -1));
        painter->fillRect(rect, QColor(0, 102, 204, 50));
    }
    // The pen may still be the blue one of the selection frame. Drawing the number last also keeps
    // it free of the tint.
    painter->setPen(text_color);
    painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
    painter->restore();
}

// ---- PeriodDateEdit ---------------------------------------------------------------

PeriodDateEdit::PeriodDateEdit(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(ISO_FORMAT);
    // Has to come before calendarWidget() is called below, which returns null while the popup is
    // switched off.
    setCalendarPopup(true);
    setMinimumDate(NO_DATE);
    setMaximumDate(LAST_DATE);
    // Qt shows this text whenever the date equals the minimum, so it depends on the minimum being
    // NO_DATE. A different minimum would make an open bound appear as an ordinary date.
    setSpecialValueText(QStringLiteral("未定義"));
    if (QCalendarWidget* popup = calendarWidget())
        popup->installEventFilter(this);
}

bool PeriodDateEdit::eventFilter(QObject* watched, QEvent* event) {
    // An open bound would otherwise bring the popup up at January 1901, far from any date the user
    // is likely to want. Only the page is turned, and the bound stays open.
    if (event->type() == QEvent::Show && watched == calendarWidget() && date() == NO_DATE) {
        _turn_popup_to_today();
        // The popup sets its page from the date once more while it opens.
        QTimer::singleShot(0, this, [this] {
            // Tested again because the date may have been set between the show event and this
            // delayed call.
            if (date() == NO_DATE)
                _turn_popup_to_today();
        });
    }
    return QDateEdit::eventFilter(watched, event);
}

void PeriodDateEdit::keyPressEvent(QKeyEvent* event) {
    // "未定義" is no date to type into: a digit typed there starts from today's date
    // (a change like any other) and goes into its year.
    const QString typed = event->text();
    // setDate changes a read-only field too, so that state has to be ruled out here. Keys other
    // than digits go straight to the base class and leave the bound open.
    if (date() == NO_DATE && !typed.isEmpty() && typed.front().isDigit() && !isReadOnly()) {
        setDate(QDate::currentDate());
        // With the year section selected, the key that is passed on below replaces the year:
        // typing 2 makes it the first digit of the new year, with today's month and day kept.
        setSelectedSection(QDateTimeEdit::YearSection);
    }
    QDateEdit::keyPressEvent(event);
}

void PeriodDateEdit::_turn_popup_to_today() {
    const QDate today = QDate::currentDate();
    if (QCalendarWidget* popup = calendarWidget())
        popup->setCurrentPage(today.year(), today.month());
}

// ---- CalendarPeriodAccordion -------------------------------------------------------

CalendarPeriodAccordion::CalendarPeriodAccordion(DiagramEditorDialog* dialog, ObjectRef period_record,
                                                 QWidget* parent)
    : AccordionWidget(period_title(period_record), parent), dialog(dialog), period(std::move(period_record)) {
    // The base class is initialised before the members, so the title has been read from
    // period_record by the time that reference is moved into period.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);

    auto* range = new QHBoxLayout;
    range->setSpacing(8);
    range->addWidget(new QLabel(QStringLiteral("期間:"), content));
    start_date_edit = new PeriodDateEdit(content);
    range->addWidget(start_date_edit);
    start_clear_button = new QPushButton(QStringLiteral("クリア"), content);
    range->addWidget(start_clear_button);
    range->addWidget(new QLabel(QStringLiteral(" 〜 "), content));
    end_date_edit = new PeriodDateEdit(content);
    range->addWidget(end_date_edit);
    end_clear_button = new QPushButton(QStringLiteral("クリア"), content);
    range->addWidget(end_clear_button);
    range->addStretch();
    for (QPushButton* b : {start_clear_button, end_clear_button}) {
        b->setProperty("class", QStringLiteral("borderless_button"));
        b->setStyleSheet(QStringLiteral("font-size: 12px;"));
    }
    layout->addLayout(range);

    warning_label = new QLabel(content);
    warning_label->setStyleSheet(QStringLiteral("color: #cc3333; font-size: 12px;"));
    layout->addWidget(warning_label);

    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    // Four weekdays share a row of the grid, each with its label in an even row and its combo in
    // the row below. Index 5 gives label row 2 and combo row 3, both in column 1.
    for (int i = 0; i < static_cast<int>(DAYS_OF_WEEK.size()); ++i) {
        const auto& [day_name, key] = DAYS_OF_WEEK[static_cast<std::size_t>(i)];
        grid->addWidget(new QLabel(day_name + QStringLiteral("曜日のダイヤ:"), content), 2 * (i / 4), i % 4);
        auto* combo = new QComboBox(content);
        grid->addWidget(combo, 2 * (i / 4) + 1, i % 4);
        combo_boxes.insert(key, combo);
        // The lambda outlives this loop, so it holds its own copy of the key and not the loop's
        // binding.
        const QString weekday = key;
        // activated is sent only for a choice made by the user. Refilling the combos therefore
        // never writes to the period.
        connect(combo, &QComboBox::activated, this, [this, weekday](int index) { _on_weekday_activated(weekday, index); });
    }
    layout->addLayout(grid);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    delete_button = new QPushButton(QStringLiteral("この運行区分を削除"), content);
    delete_button->setProperty("class", QStringLiteral("delete_button"));
    delete_button->setStyleSheet(QStringLiteral("font-size: 12px;"));
    delete_button->setCursor(Qt::PointingHandCursor);
    bottom->addWidget(delete_button);
    layout->addLayout(bottom);
    set_content_widget(content);

    // A missing or empty bound becomes null now; any other text stays, shown as no date
    // when it is none.
    for (auto [edit, key] : {std::pair{start_date_edit, keys::start_date}, std::pair{end_date_edit, keys::end_date}}) {
        const Value* v = period->find(key);
        const bool open = !v || v->is_null() || (v->is_string() && v->as_string().isEmpty());
        if (open) {
            // The record is changed without _mark_modified, so building a section does not count
            // as an edit by the user.
            period->set(key, nullptr);
            edit->setDate(NO_DATE);
        } else {
            const QDate date = parse_iso_date(v->as_string());
            edit->setDate(date.isValid() ? date : NO_DATE);
        }
    }
    // The title set in the initialiser list was made before empty bounds became null, so it is
    // made again.
    update_title();
    refresh_combos();

    // Connected only after the fields are filled. Earlier, the setDate calls above would run the
    // handlers, which would replace unreadable bound text with null and mark the project modified
    // just for showing it.
    connect(start_date_edit, &QDateEdit::dateChanged, this, &CalendarPeriodAccordion::_on_start_date_changed);
    connect(end_date_edit, &QDateEdit::dateChanged, this, &CalendarPeriodAccordion::_on_end_date_changed);
    connect(start_clear_button, &QPushButton::clicked, this, &CalendarPeriodAccordion::_on_clear_start);
    connect(end_clear_button, &QPushButton::clicked, this, &CalendarPeriodAccordion::_on_clear_end);
    connect(delete_button, &QPushButton::clicked, this, &CalendarPeriodAccordion::_on_delete);
}

void CalendarPeriodAccordion::update_title() { set_title(period_title(period)); }

void CalendarPeriodAccordion::refresh_combos() {
    // A weekday whose diagram is no longer listed shows 未設定, yet its record keeps the old id until
    // the user picks an entry.
    for (const auto& [day_name, key] : DAYS_OF_WEEK)
        fill_diagram_combo(combo_boxes.value(key), dialog->project, QStringLiteral("未設定"),
                           opt_text(period, key).value_or(QString()));
}

void CalendarPeriodAccordion::_on_start_date_changed(const QDate& date) {
    // The record is written first because the title, the order check and the overlap check all
    // read it. It is the same object that the project's list holds, so no copying back is needed.
    period->set(keys::start_date, date == NO_DATE ? Value() : Value(date.toString(ISO_FORMAT)));
    update_title();
    // May sort the periods and rebuild every section, this one included (deleted later).
    dialog->_on_period_start_date_modified();
}

void CalendarPeriodAccordion::_on_clear_start() {
    if (bound_is_open(period, keys::start_date))
        return;
    // The field may already show its minimum (a bound it cannot read), which would
    // report no change.
    period->set(keys::start_date, nullptr);
    {
        // Without the blocker, _on_start_date_changed would run as well and the user could be
        // asked about sorting twice for one click.
        const QSignalBlocker blocker(start_date_edit);
        start_date_edit->setDate(NO_DATE);
    }
    update_title();
    dialog->_on_period_start_date_modified();
}

void CalendarPeriodAccordion::_on_end_date_changed(const QDate& date) {
    period->set(keys::end_date, date == NO_DATE ? Value() : Value(date.toString(ISO_FORMAT)));
    // Unlike a change of the start date, this path does not check the order of the periods or
    // offer to sort them.
    _after_end_change();
}

void CalendarPeriodAccordion::_on_clear_end() {
    if (bound_is_open(period, keys::end_date))
        return;
    period->set(keys::end_date, nullptr);
    {
        const QSignalBlocker blocker(end_date_edit);
        end_date_edit->setDate(NO_DATE);
    }
    _after_end_change();
}

void CalendarPeriodAccordion::_after_end_change() {
    update_title();
    // A new end can start or end an overlap with other periods, so the warnings of all sections
    // are worked out again and not just this one's.
    dialog->_check_period_overlaps();
    dialog->calendar_widget->updateCells();
    dialog->_update_calendar_details();
    dialog->_mark_modified();
}

void CalendarPeriodAccordion::_on_weekday_activated(const QString& key, int index) {
    QComboBox* combo = combo_boxes.value(key);
    const QString id = combo ? combo->itemData(index).toString() : QString();
    // The 未設定 entry carries empty data, which is stored as null. The overlap check is not repeated
    // here, since weekday choices leave the period's dates alone.
    period->set(key, id.isEmpty() ? Value() : Value(id));
    dialog->calendar_widget->updateCells();
    dialog->_update_calendar_details();
    dialog->_mark_modified();
}

void CalendarPeriodAccordion::_on_delete() {
    const auto answer = dialog->_ask(QMessageBox::Question, QStringLiteral("運行区分の削除"),
                                     QStringLiteral("この運行区分を削除しますか？"), QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The very record of this section, never another with equal contents.
    Array& periods = *dialog->project.calendar_periods;
    const auto it = std::find_if(periods.begin(), periods.end(),
                                 [&](const Value& v) { return v.as_object() == period; });
    if (it != periods.end())
        periods.erase(it);
    // The remaining calls go through a local pointer, so none of them reads a member of the
    // section after it has been removed.
    DiagramEditorDialog* editor = dialog;
    // Comes after the erase, because the empty hint, the sort button and the overlap check all go
    // by the project's list.
    editor->_remove_period_accordion(this);
    editor->_check_period_overlaps();
    editor->calendar_widget->updateCells();
    editor->_update_calendar_details();
    editor->_mark_modified();
}

// ---- the calendar tab of the diagram editor ---------------------------------------

QWidget* DiagramEditorDialog::_build_calendar_tab() {
    // Only builds and connects the controls. The diagram combo gets its entries from
    // _refresh_calendar_tab, and the period sections come from _rebuild_period_accordions.
    auto* tab = new QWidget(this);
    auto* tab_layout = new QVBoxLayout(tab);
    tab_layout->setContentsMargins(0, 0, 0, 0);
    calendar_scroll_area = new QScrollArea(tab);
    calendar_scroll_area->setWidgetResizable(true);
    calendar_scroll_area->setFrameShape(QFrame::NoFrame);
    calendar_scroll_content = new QWidget;
    calendar_scroll_content->setProperty("class", QStringLiteral("scroll_content"));
    auto* content = new QVBoxLayout(calendar_scroll_content);
    content->setContentsMargins(15, 15, 15, 15);
    content->setSpacing(15);

    auto* calendar_row = new QHBoxLayout;
    calendar_row->setContentsMargins(0, 0, 0, 0);
    calendar_row->setSpacing(15);
    calendar_widget = new DiagramCalendarWidget(project, calendar_scroll_content, &holiday_sets);
    calendar_row->addWidget(calendar_widget, 0);
    auto* details = new QVBoxLayout;
    details->setContentsMargins(0, 5, 0, 5);
    details->setSpacing(8);
    cal_selection_label = new QLabel(QStringLiteral("選択中の日付のダイヤ:"), calendar_scroll_content);
    cal_selection_label->setTextFormat(Qt::PlainText);
    cal_selection_label->setStyleSheet(QStringLiteral("font-weight: bold;"));
    details->addWidget(cal_selection_label);
    cal_diag_combo = new QComboBox(calendar_scroll_content);
    details->addWidget(cal_diag_combo);
    details->addSpacing(10);
    auto* default_heading = new QLabel(QStringLiteral("指定しない場合のダイヤ:"), calendar_scroll_content);
    default_heading->setStyleSheet(QStringLiteral("color: #555555;"));
    details->addWidget(default_heading);
    cal_default_diag_label = new QLabel(QStringLiteral("未設定"), calendar_scroll_content);
    // Diagram names end up in this label. Left to detect rich text, it would treat a name
    // containing tags as markup and not show it as written.
    cal_default_diag_label->setTextFormat(Qt::PlainText);
    cal_default_diag_label->setStyleSheet(QStringLiteral("color: #555555; font-size: 13px; padding-left: 10px;"));
    details->addWidget(cal_default_diag_label);
    details->addStretch();
    // The calendar has stretch 0 and the details have 1, so extra width goes to the details.
    calendar_row->addLayout(details, 1);
    content->addLayout(calendar_row);

    content->addSpacing(10);
    period_area_label = new QLabel(QStringLiteral("曜日別の所定ダイヤ:"), calendar_scroll_content);
    period_area_label->setStyleSheet(QStringLiteral("font-size: 14px;"));
    content->addWidget(period_area_label);
    period_area_widget = new QWidget(calendar_scroll_content);
    period_area_layout = new QVBoxLayout(period_area_widget);
    period_area_layout->setContentsMargins(0, 0, 0, 0);
    period_area_layout->setSpacing(8);
    period_empty_label =
        new QLabel(QStringLiteral("曜日別の所定ダイヤを設定するには運行区分を追加してください"), period_area_widget);
    period_empty_label->setStyleSheet(QStringLiteral("color: #888888; font-size: 13px; padding: 4px 0;"));
    period_area_layout->addWidget(period_empty_label);
    content->addWidget(period_area_widget);
    add_period_button = new QPushButton(QStringLiteral("期間別の運行区分を追加"), calendar_scroll_content);
    add_period_button->setFixedHeight(32);
    content->addWidget(add_period_button);
    sort_periods_button = new QPushButton(QStringLiteral("運行区分を時系列順にソート"), calendar_scroll_content);
    sort_periods_button->setProperty("class", QStringLiteral("text_button"));
    sort_periods_button->setCursor(Qt::PointingHandCursor);
    content->addWidget(sort_periods_button);
    content->addStretch();
    calendar_scroll_area->setWidget(calendar_scroll_content);
    tab_layout->addWidget(calendar_scroll_area);

    connect(calendar_widget, &DiagramCalendarWidget::dates_selection_changed, this,
            &DiagramEditorDialog::_update_calendar_details);
    connect(cal_diag_combo, &QComboBox::activated, this, &DiagramEditorDialog::_on_cal_diag_activated);
    connect(add_period_button, &QPushButton::clicked, this, &DiagramEditorDialog::_on_add_period);
    connect(sort_periods_button, &QPushButton::clicked, this, &DiagramEditorDialog::_sort_periods);
    return tab;
}

void DiagramEditorDialog::_refresh_calendar_tab() {
    // The combo is refilled first because _update_calendar_details, at the end, looks up the entry
    // to select in it.
    _populate_cal_diag_combo();
    for (CalendarPeriodAccordion* section : period_widgets)
        section->refresh_combos();
    calendar_widget->updateCells();
    _update_calendar_details();
}

void DiagramEditorDialog::_populate_cal_diag_combo() {
    // The current id is read into a temporary before the call, so it survives the clearing of the
    // combo it came from.
    fill_diagram_combo(cal_diag_combo, project, QStringLiteral("指定しない"), cal_diag_combo->currentData().toString());
}

void DiagramEditorDialog::_update_calendar_details() {
    const QSet<QDate>& dates = calendar_widget->selected_dates;
    // With no date there is nothing to assign an exception to, so the combo is disabled until a
    // selection exists.
    if (dates.isEmpty()) {
        cal_selection_label->setText(QStringLiteral("日付が選択されていません:"));
        cal_diag_combo->setEnabled(false);
        cal_default_diag_label->setText(QStringLiteral("-"));
        return;
    }
    cal_diag_combo->setEnabled(true);
    if (dates.size() == 1)
        cal_selection_label->setText(dates.begin()->toString(ISO_FORMAT) + QStringLiteral("のダイヤ:"));
    else
        cal_selection_label->setText(QString::number(dates.size()) + QStringLiteral("件の日付に対応するダイヤ"));

    // The exception all selected dates share; mixed ones show no entry.
    bool first = true, same = true;
    // Empty when the date has no exception, which is different from an exception that holds an
    // empty id.
    std::optional<QString> shared;
    QString period_id;
    bool periods_same = true;
    for (const QDate& date : dates) {
        const QString key = date.toString(ISO_FORMAT);
        const Value* v = project.date_exceptions ? project.date_exceptions->find(key) : nullptr;
        const std::optional<QString> exception = v ? std::optional<QString>(v->as_string()) : std::nullopt;
        const QString by_periods = get_diagram_for_date(project, key, true, &holiday_sets);
        // The first date sets the values to match and the others are compared with them, so the
        // order in which the set gives its dates does not matter. Two dates with exception A share
        // A; one with A and one with none count as mixed.
        if (first) {
            shared = exception;
            period_id = by_periods;
            first = false;
        } else {
            same = same && exception == shared;
            periods_same = periods_same && by_periods == period_id;
        }
    }
    {
        const QSignalBlocker blocker(cal_diag_combo);
        if (!same) {
            // Index -1 leaves the combo blank, so a mixed selection does not look like a choice of
            // 指定しない.
            cal_diag_combo->setCurrentIndex(-1);
        } else {
            // No shared exception leads to entry 0. An exception whose diagram is not listed gives
            // -1 here and is shown as entry 0 too.
            const int index = shared ? cal_diag_combo->findData(*shared) : 0;
            cal_diag_combo->setCurrentIndex(index > 0 ? index : 0);
        }
    }
    // Mixed results come first, since period_id holds only the first date's answer. After that
    // come the diagram's name, the bare id when it has no record, and 未設定 when there is no id.
    if (!periods_same)
        cal_default_diag_label->setText(QStringLiteral("複数種類のダイヤ"));
    else if (project.diagram(period_id))
        cal_default_diag_label->setText(chooser_name(project, period_id));
    else if (!period_id.isEmpty())
        cal_default_diag_label->setText(period_id);
    else
        cal_default_diag_label->setText(QStringLiteral("未設定"));
}

void DiagramEditorDialog::_on_cal_diag_activated(int index) {
    if (index < 0)
        return;
    // The same id goes to every selected date, whatever each had before. The 指定しない entry passes an
    // empty id.
    assign_date_exceptions(project, calendar_widget->selected_dates.values(),
                           cal_diag_combo->itemData(index).toString());
    calendar_widget->updateCells();
    _update_calendar_details();
    _mark_modified();
}

void DiagramEditorDialog::_update_periods_ui_state() {
    // Counts the project's list and not the sections, so the list has to be changed before this is
    // called.
    const qsizetype count = static_cast<qsizetype>(project.calendar_periods->size());
    period_empty_label->setVisible(count == 0);
    sort_periods_button->setEnabled(count >= 2);
}

void DiagramEditorDialog::_sort_periods() {
    // Sorts the records themselves. The sections stand in list order, so they are rebuilt
    // afterwards.
    sort_calendar_periods(*project.calendar_periods);
    _rebuild_period_accordions();
    calendar_widget->updateCells();
    _update_calendar_details();
    _mark_modified();
}

void DiagramEditorDialog::_rebuild_period_accordions() {
    // A section may be on the stack (its date field sent the change): delete later only.
    for (CalendarPeriodAccordion* section : period_widgets) {
        period_area_layout->removeWidget(section);
        // deleteLater leaves the widget alive until control is back in the event loop, so it is
        // hidden to keep it from showing beside its replacement.
        section->hide();
        section->deleteLater();
    }
    period_widgets.clear();
    for (const Value& v : *project.calendar_periods) {
        const ObjectRef period = v.as_object();
        // An entry that is not an object gets no section. Positions in period_widgets can
        // therefore differ from positions in the project's list.
        if (!period)
            continue;
        auto* section = new CalendarPeriodAccordion(this, period, period_area_widget);
        period_area_layout->addWidget(section);
        period_widgets.append(section);
    }
    _update_periods_ui_state();
    // Runs after the loop because it fills the warning labels of the sections just created.
    _check_period_overlaps();
}

void DiagramEditorDialog::_remove_period_accordion(CalendarPeriodAccordion* section) {
    period_widgets.removeAll(section);
    period_area_layout->removeWidget(section);
    section->hide();
    section->deleteLater();
    _update_periods_ui_state();
}

void DiagramEditorDialog::_on_add_period() {
    const ObjectRef period = make_calendar_period(next_period_start(project, QDate::currentDate()));
    // The list and the section share this one record, so later edits in the section change the
    // project directly. The new period goes to the end and no sort is offered here.
    project.calendar_periods->push_back(period);
    auto* section = new CalendarPeriodAccordion(this, period, period_area_widget);
    period_area_layout->addWidget(section);
    period_widgets.append(section);
    _update_periods_ui_state();
    _check_period_overlaps();
    calendar_widget->updateCells();
    _update_calendar_details();
    _mark_modified();
}

void DiagramEditorDialog::_on_period_start_date_modified() {
    // Declining leaves the order as it is, so the question returns at the next start date edit
    // while the periods are still out of order.
    if (!periods_in_start_order(*project.calendar_periods)) {
        const auto answer = _ask(QMessageBox::Question, QStringLiteral("確認"),
                                 QStringLiteral("期間別運行区分の並び順が時系列順になっていません。\n"
                                                "運行区分を期間の時系列順にソートしますか？"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            // _sort_periods already covers the overlap check, the repaint, the details and the
            // modified mark, hence the return.
            _sort_periods();
            return;
        }
    }
    _check_period_overlaps();
    calendar_widget->updateCells();
    _update_calendar_details();
    _mark_modified();
}

void DiagramEditorDialog::_check_period_overlaps() {
    const Array& periods = *project.calendar_periods;
    for (CalendarPeriodAccordion* section : period_widgets) {
        // The section's place in the list is found by the identity of its record, as
        // period_overlaps works on a list index. It stays -1 when the record is not in the list.
        qsizetype index = -1;
        for (std::size_t i = 0; i < periods.size(); ++i)
            if (periods[i].as_object() == section->period) {
                index = static_cast<qsizetype>(i);
                break;
            }
        // An empty text removes a warning that no longer applies.
        section->warning_label->setText(period_overlaps(periods, index)
                                            ? QStringLiteral("指定された期間が他の期間と重複しています")
                                            : QString());
    }
}

}  // namespace tovrax
