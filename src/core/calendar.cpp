/*
 * Works out which diagram runs on a date and maintains the calendar periods behind that answer. A
 * lookup tries the date exceptions, then turns the date into a weekday key, with holidays mapped
 * to Sunday, and reads that key from the first period holding the date. Dates and bounds are
 * compared as "YYYY-MM-DD" texts, whose alphabetical order is also their date order, so bounds
 * must keep that form. The holiday sets are computed per year and kept in the caller's cache.
 * Since the first matching period wins, the order of the periods affects the result.
 */
#include "core/calendar.h"

#include "core/keys.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovrax {

const std::array<std::pair<QString, QString>, 7> DAYS_OF_WEEK = {{
    {QStringLiteral("日"), keys::sunday},
    {QStringLiteral("月"), keys::monday},
    {QStringLiteral("火"), keys::tuesday},
    {QStringLiteral("水"), keys::wednesday},
    {QStringLiteral("木"), keys::thursday},
    {QStringLiteral("金"), keys::friday},
    {QStringLiteral("土"), keys::saturday},
}};

// Indexed by QDate::dayOfWeek() minus 1, so Monday comes first; the positions do not match those
// of DAYS_OF_WEEK, which starts on Sunday.
const std::array<QString, 7> WEEKDAY_TO_KEY = {keys::monday,   keys::tuesday, keys::wednesday, keys::thursday,
                                               keys::friday,   keys::saturday, keys::sunday};

namespace {

QString month_day(int month, int day) {
    return QStringLiteral("%1-%2").arg(month, 2, 10, QLatin1Char('0')).arg(day, 2, 10, QLatin1Char('0'));
}

// The n-th Monday of a month, as "MM-DD".
QString nth_monday(int year, int month, int n) {
    const QDate first(year, month, 1);
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday. September 2026 starts on a Tuesday: (8 -
    // 2) % 7 = 6, so the third Monday is 1 + 6 + 14 = 21.
    const int offset = (8 - first.dayOfWeek()) % 7;  // days from the 1st to the first Monday
    return month_day(month, 1 + offset + 7 * (n - 1));
}

// The date of a "MM-DD" entry in the year; invalid when the entry names no day.
QDate entry_date(int year, const QString& entry) {
    if (entry.size() != 5 || entry[2] != QLatin1Char('-'))
        return {};
    bool ok_m = false, ok_d = false;
    const int m = QStringView(entry).left(2).toInt(&ok_m);
    const int d = QStringView(entry).mid(3, 2).toInt(&ok_d);
    if (!ok_m || !ok_d)
        return {};
    return QDate(year, m, d);
}

bool is_digit_at(const QString& s, int i) { return s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'); }

}  // namespace

QDate parse_iso_date(const QString& text) {
    if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return {};
    // The digits are checked one by one because toInt would also accept a sign, as in "+1". A
    // well-formed text for a day that does not exist, such as "2026-02-30", still comes out
    // invalid through QDate.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit_at(text, i))
            return {};
    return QDate(QStringView(text).left(4).toInt(), QStringView(text).mid(5, 2).toInt(),
                 QStringView(text).mid(8, 2).toInt());
}

HolidaySet get_holiday_set(int year) {
    if (year < 2022)
        return {};
    QStringList list = {QStringLiteral("01-01"), QStringLiteral("02-11"), QStringLiteral("02-23"),
                        QStringLiteral("04-29"), QStringLiteral("05-03"), QStringLiteral("05-04"),
                        QStringLiteral("05-05"), QStringLiteral("08-11"), QStringLiteral("11-03"),
                        QStringLiteral("11-23")};
    const int n = year - 2000;
    // For 2026, n is 26 and q is 6: the vernal value 20.988 is cut to 20 and the autumnal 23.387
    // to 23.
    const int q = n / 4;
    // The same steps in the same order as the formula: product, constant, minus q.
    const int vernal = static_cast<int>(std::trunc(20.69115 + 0.2421904 * n - q));
    const int autumnal = static_cast<int>(std::trunc(23.09 + 0.2421904 * n - q));
    // Far in the future the formulas fall below the first of the month: no such day.
    if (vernal >= 1)
        list.append(month_day(3, vernal));
    if (autumnal >= 1)
        list.append(month_day(9, autumnal));
    list.append(nth_monday(year, 1, 2));
    list.append(nth_monday(year, 7, 3));
    list.append(nth_monday(year, 9, 3));
    list.append(nth_monday(year, 10, 2));

    // Substitutes: the list grows while it is walked, and appended days are walked too.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QDate date = entry_date(year, list[i]);
        if (!date.isValid() || date.dayOfWeek() != Qt::Sunday)
            continue;
        // The substitute is the next day of the same month not yet in the list. In 2026, 05-03 is
        // a Sunday and 05-04 and 05-05 are taken, so 05-06 is added.
        for (QDate next = date.addDays(1); next.month() == date.month(); next = next.addDays(1)) {
            const QString entry = month_day(next.month(), next.day());
            if (!list.contains(entry)) {
                list.append(entry);
                break;
            }
        }
    }
    // A single day between two holidays becomes one as well: in 2026, 09-21 and 09-23 are in the
    // list, so 09-22 is added.
    if (autumnal - 2 >= 1 && list.contains(month_day(9, autumnal - 2)))
        list.append(month_day(9, autumnal - 1));
    return HolidaySet(list.begin(), list.end());
}

QString get_diagram_for_date(const TovraxProject& project, const QString& date, bool ignore_date_exceptions,
                             HolidayCache* holiday_sets) {
    // An exception ends the search even when its text is empty; the periods are not consulted
    // then.
    if (!ignore_date_exceptions && project.date_exceptions) {
        if (const Value* v = project.date_exceptions->find(date))
            return v->as_string();
    }
    if (!project.calendar_periods || project.calendar_periods->empty())
        return {};
    const QDate day = parse_iso_date(date);
    if (!day.isValid())
        return {};

    bool holiday = false;
    if (holiday_sets) {
        // The cache key is the year as written in the date, and the rest after the dash is the
        // "MM-DD" form the sets hold.
        const QString year = date.left(4);
        auto it = holiday_sets->constFind(year);
        if (it == holiday_sets->constEnd())
            it = holiday_sets->insert(year, get_holiday_set(day.year()));
        holiday = it->contains(date.mid(5));
    }
    const QString& weekday_key = holiday ? keys::sunday : WEEKDAY_TO_KEY[static_cast<std::size_t>(day.dayOfWeek() - 1)];

    // Both bounds belong to the period, and an empty one does not limit it. The first match
    // decides: if it names no diagram for the weekday the result is empty, and later periods are
    // not tried.
    for (const Value& v : *project.calendar_periods) {
        const ObjectRef period = v.as_object();
        if (!period)
            continue;
        const QString start = period_bound(period, keys::start_date);
        const QString end = period_bound(period, keys::end_date);
        if (!start.isEmpty() && date < start)
            continue;
        if (!end.isEmpty() && date > end)
            continue;
        return opt_text(period, weekday_key).value_or(QString());
    }
    return {};
}

// ---- calendar periods ------------------------------------------------------------

QString period_bound(const ObjectRef& period, const QString& key) {
    return opt_text(period, key).value_or(QString());
}

QString period_title(const ObjectRef& period) {
    const QString undefined = QStringLiteral("未定義");
    QString start = period_bound(period, keys::start_date);
    QString end = period_bound(period, keys::end_date);
    return (start.isEmpty() ? undefined : start) + QStringLiteral(" 〜 ") + (end.isEmpty() ? undefined : end);
}

ObjectRef make_calendar_period(const QString& start_date) {
    ObjectRef p = make_object();
    p->set(keys::start_date, start_date);
    p->set(keys::end_date, nullptr);
    // Every weekday key is present from the start, with a null value until a diagram is assigned.
    for (const auto& day : DAYS_OF_WEEK)
        p->set(day.second, nullptr);
    return p;
}

QString next_period_start(const TovraxProject& project, const QDate& today) {
    QDate start = today;
    if (project.calendar_periods && !project.calendar_periods->empty()) {
        // Takes the last entry in list order, which need not be the one ending latest. An end of
        // "2026-03-31" gives "2026-04-01".
        const ObjectRef last = project.calendar_periods->back().as_object();
        const QDate end = parse_iso_date(period_bound(last, keys::end_date));
        if (end.isValid())
            start = end.addDays(1);
    }
    return start.toString(QStringLiteral("yyyy-MM-dd"));
}

namespace {
// Replaces an open bound by a fixed early or late date, so that the comparisons below need no
// special case for it.
QString start_key(const Value& v) {
    const QString s = period_bound(v.as_object(), keys::start_date);
    return s.isEmpty() ? OPEN_START_DATE : s;
}
QString end_key(const Value& v) {
    const QString s = period_bound(v.as_object(), keys::end_date);
    return s.isEmpty() ? OPEN_END_DATE : s;
}
}  // namespace

// Equal starts count as ordered, and a list with fewer than two periods is in order.
bool periods_in_start_order(const Array& periods) {
    for (std::size_t i = 1; i < periods.size(); ++i)
        if (start_key(periods[i - 1]) > start_key(periods[i]))
            return false;
    return true;
}

void sort_calendar_periods(Array& periods) {
    std::vector<std::pair<QString, Value>> keyed;
    keyed.reserve(periods.size());
    for (const Value& v : periods)
        keyed.emplace_back(start_key(v), v);
    // Stability matters: periods with the same start keep their relative order, and
    // get_diagram_for_date takes the first that matches.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        periods[i] = std::move(keyed[i].second);
}

bool period_overlaps(const Array& periods, qsizetype index) {
    if (index < 0 || index >= static_cast<qsizetype>(periods.size()))
        return false;
    const Value& self = periods[static_cast<std::size_t>(index)];
    const ObjectRef self_ref = self.as_object();
    const QString s1 = start_key(self), e1 = end_key(self);
    for (const Value& other : periods) {
        const ObjectRef other_ref = other.as_object();
        // Skips the period itself by identity, so another record with the same dates still counts
        // as an overlap.
        if (other_ref == self_ref)
            continue;
        const QString s2 = start_key(other), e2 = end_key(other);
        // Both ends are inclusive. A period ending 2026-03-31 is clear of one starting 2026-04-01,
        // but overlaps one starting 2026-03-31.
        if (!(e1 < s2 || e2 < s1))
            return true;
    }
    return false;
}

// The dates come by value, so sorting them leaves the caller's list alone. The exceptions object
// is created if missing, even when the call only removes.
void assign_date_exceptions(TovraxProject& project, QList<QDate> dates, const QString& diagram_id) {
    if (!project.date_exceptions)
        project.date_exceptions = make_object();
    std::sort(dates.begin(), dates.end());
    for (const QDate& d : dates) {
        const QString key = d.toString(QStringLiteral("yyyy-MM-dd"));
        if (diagram_id.isEmpty())
            project.date_exceptions->erase(key);
        else
            project.date_exceptions->set(key, diagram_id);
    }
}

}  // namespace tovrax
