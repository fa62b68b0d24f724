#pragma once
// The operating calendar: which diagram runs on a date (a date exception first, else the
// first calendar period that holds the date, public holidays taking Sunday's diagram), the
// public holidays of a year from date arithmetic alone, and the period rules the calendar
// editor needs (titles, order, overlaps, the next start). Reads the project, writes only
// where a function says so.

#include "core/project.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <utility>

namespace tovrax {

// (one-character day name, weekday key), Sunday first.
extern const std::array<std::pair<QString, QString>, 7> DAYS_OF_WEEK;
// Weekday number, Monday = 0 to Sunday = 6, to its key.
extern const std::array<QString, 7> WEEKDAY_TO_KEY;

// "MM-DD" texts of one year.
using HolidaySet = QSet<QString>;
// Year as four characters ("2026") -> that year's holidays. A set depends on its year
// alone, so a cache is never invalidated.
using HolidayCache = QHash<QString, HolidaySet>;

// Japanese public holidays of a year; empty before 2022.
HolidaySet get_holiday_set(int year);

// The diagram id in force on a date "YYYY-MM-DD", empty for none. The id is not checked
// against the project's diagrams. Without a cache no date counts as a holiday; with one,
// the sets it lacks are computed and stored.
QString get_diagram_for_date(const TovraxProject& project, const QString& date, bool ignore_date_exceptions = false,
                             HolidayCache* holiday_sets = nullptr);

// The date of a "YYYY-MM-DD" text; invalid for anything else.
QDate parse_iso_date(const QString& text);

// ---- calendar periods ------------------------------------------------------------

// Where a comparison needs a value for an open bound.
inline const QString OPEN_START_DATE = QStringLiteral("1901-01-01");
inline const QString OPEN_END_DATE = QStringLiteral("2200-12-31");

// A bound's text; empty when open (null, missing, empty or not a text).
QString period_bound(const ObjectRef& period, const QString& key);
// "{start} 〜 {end}", an open bound shown as "未定義".
QString period_title(const ObjectRef& period);
// A new period: the start given, no end, no diagram on any weekday.
ObjectRef make_calendar_period(const QString& start_date);
// The start of a period added now: the day after the last period's end when it has a
// valid one, else today.
QString next_period_start(const TovraxProject& project, const QDate& today);
// Every two neighbours in start order (open start as 1901-01-01).
bool periods_in_start_order(const Array& periods);
// Stable sort by start, in place.
void sort_calendar_periods(Array& periods);
// Whether the period at index shares a day with another period (another record, told
// apart by identity).
bool period_overlaps(const Array& periods, qsizetype index);

// Sets (or with an empty id removes) the exception of each date; new keys go in ascending
// date order.
void assign_date_exceptions(TovraxProject& project, QList<QDate> dates, const QString& diagram_id);

}  // namespace tovrax
