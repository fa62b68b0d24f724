// The operating calendar's rules: public holidays from date arithmetic, the diagram in force
// on a date, and the period rules the calendar editor relies on.

#include "core/calendar.h"
#include "core/keys.h"
#include "core/project.h"

#include <QTest>

using namespace tovrax;

namespace {

// Month and day of the holidays that keep their date from year to year; the data rows list only
// what a year adds to them.
const QStringList FIXED = {"01-01", "02-11", "02-23", "04-29", "05-03", "05-04",
                           "05-05", "08-11", "11-03", "11-23"};

// Weekdays left out of the list get no key at all, and a Value() as a bound leaves that side open.
ObjectRef period(const Value& start, const Value& end, std::initializer_list<std::pair<QString, QString>> days) {
    ObjectRef p = make_object({{keys::start_date, start}, {keys::end_date, end}});
    for (const auto& [key, id] : days)
        p->set(key, id);
    return p;
}

// Periods: 2026 gives every weekday its own diagram; a later overlapping period that
// would say otherwise; 2027 names nothing on Wednesdays.
TovraxProject calendar_project() {
    TovraxProject p;
    p.calendar_periods->push_back(period("2026-01-01", "2026-12-31",
                                         {{keys::sunday, "sun"},
                                          {keys::monday, "mon"},
                                          {keys::tuesday, "tue"},
                                          {keys::wednesday, "wed"},
                                          {keys::thursday, "thu"},
                                          {keys::friday, "fri"},
                                          {keys::saturday, "sat"}}));
    // The first period holding a date decides, so this one matters only after 2026. It names just
    // Wednesday and Sunday, which leaves a Thursday such as 2027-06-03 without a diagram.
    p.calendar_periods->push_back(period("2026-06-01", Value(), {{keys::wednesday, "late"}, {keys::sunday, "late"}}));
    p.calendar_periods->push_back(period("2021-01-01", "2021-12-31", {{keys::wednesday, "wed21"}, {keys::sunday, "sun21"}}));
    p.date_exceptions->set("2026-11-03", "special");
    // A Wednesday that the open-ended period would give to "late", so the exception has to win
    // over it.
    p.date_exceptions->set("2030-01-09", "far");
    return p;
}

}  // namespace

class TestCalendar : public QObject {
    Q_OBJECT

private slots:
    void holidays_of_worked_years_data() {
        QTest::addColumn<int>("year");
        QTest::addColumn<QStringList>("beyond_fixed");
        // Before 2022 the set is empty, without even the fixed days.
        QTest::newRow("2021 before the rule") << 2021 << QStringList{};
        QTest::newRow("2022") << 2022 << QStringList{"03-21", "09-23", "01-10", "07-18", "09-19", "10-10"};
        // Each row lists the two equinoxes, the four Monday holidays, then the derived days. In
        // 2024, 02-11, 05-05, 08-11, 09-22 and 11-03 are Sundays, so the Monday after each is a
        // holiday too.
        QTest::newRow("2024 substitutes") << 2024
                                          << QStringList{"03-20", "09-22", "01-08", "07-15", "09-16", "10-14",
                                                         "02-12", "05-06", "08-12", "11-04", "09-23"};
        // 05-04 is a Sunday and 05-05 is already a holiday, so the substitute moves on to 05-06.
        QTest::newRow("2025") << 2025
                              << QStringList{"03-20", "09-23", "01-13", "07-21", "09-15", "10-13", "02-24", "05-06",
                                             "11-24"};
        // 09-22 lies between the holidays of 09-21 and 09-23 and so becomes one itself. 05-03 is a
        // Sunday, and its substitute passes over 05-04 and 05-05 to 05-06.
        QTest::newRow("2026 day between") << 2026
                                          << QStringList{"03-20", "09-23", "01-12", "07-20", "09-21", "10-12",
                                                         "05-06", "09-22"};
    }
    void holidays_of_worked_years() {
        QFETCH(int, year);
        QFETCH(QStringList, beyond_fixed);
        const HolidaySet expected =
            year < 2022 ? HolidaySet{} : HolidaySet(FIXED.begin(), FIXED.end()) + HolidaySet(beyond_fixed.begin(), beyond_fixed.end());
        QCOMPARE(get_holiday_set(year), expected);
    }

    void far_years_give_well_formed_days() {
        for (int year : {2100, 3400, 5000, 9999}) {
            const HolidaySet set = get_holiday_set(year);
            for (const QString& day : set) {
                // Five characters means both parts are padded: "3-09" would fail here, and a day
                // that doesn't exist fails the date check after it.
                QCOMPARE(day.size(), 5);
                QVERIFY2(QDate::fromString(QString::number(year) + "-" + day, "yyyy-MM-dd").isValid(),
                         qPrintable(QString::number(year) + " " + day));
            }
            QVERIFY(set.size() >= FIXED.size());
        }
        // The vernal equinox falls below the 10th and is written with two digits.
        QVERIFY(get_holiday_set(3400).contains(QStringLiteral("03-09")));
        QVERIFY(!get_holiday_set(9999).contains(QStringLiteral("03-00")));
        // The last days a calendar shows, through the cache (9999-12-26 is a Sunday).
        const TovraxProject p = calendar_project();
        HolidayCache cache;
        // The period from 2026-06-01 has no end, so it still holds this Sunday.
        QCOMPARE(get_diagram_for_date(p, "9999-12-26", false, &cache), QStringLiteral("late"));
        QCOMPARE(get_diagram_for_date(p, "10000-01-01", false, &cache), QString());
    }

    void diagram_for_date_data() {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("ignore_exceptions");
        QTest::addColumn<bool>("with_cache");
        QTest::addColumn<QString>("expected");
        QTest::newRow("holiday takes sunday") << "2026-11-23" << false << true << "sun";
        // Holidays are looked up only through a cache; with a null pointer this Monday keeps its
        // weekday's diagram.
        QTest::newRow("holiday without cache") << "2026-11-23" << false << false << "mon";
        QTest::newRow("before 2022 no holiday") << "2021-11-03" << false << true << "wed21";
        QTest::newRow("substitute without cache") << "2026-05-06" << false << false << "wed";
        QTest::newRow("substitute with cache") << "2026-05-06" << false << true << "sun";
        QTest::newRow("exception on a holiday") << "2026-11-03" << false << true << "special";
        // With the exception set aside, the ordinary rules apply again, and 11-03 is a holiday
        // that takes Sunday's diagram.
        QTest::newRow("exception ignored") << "2026-11-03" << true << true << "sun";
        QTest::newRow("exception outside every period") << "2030-01-09" << false << true << "far";
        // Both the 2026 period and the one from June hold this Wednesday; the earlier in the list
        // gives "wed", not "late".
        QTest::newRow("first period decides") << "2026-06-03" << false << true << "wed";
        // Run without a cache because 01-01 is a holiday and would otherwise give "sun", hiding
        // which weekday was found.
        QTest::newRow("start bound inclusive") << "2026-01-01" << false << false << "thu";
        QTest::newRow("end bound inclusive") << "2026-12-31" << false << false << "thu";
        QTest::newRow("open end holds later dates") << "2027-06-02" << false << true << "late";
        QTest::newRow("holding period names nothing") << "2027-06-03" << false << true << "";
        QTest::newRow("no period holds it") << "2020-06-03" << false << true << "";
        // Has the right shape but names no real day, so it must not roll over into March.
        QTest::newRow("not a date") << "2026-02-30" << false << true << "";
        QTest::newRow("not a date either") << "garbage" << false << true << "";
    }
    void diagram_for_date() {
        QFETCH(QString, date);
        QFETCH(bool, ignore_exceptions);
        QFETCH(bool, with_cache);
        QFETCH(QString, expected);
        const TovraxProject p = calendar_project();
        // A new cache for each row, so that no row relies on a year computed by another.
        HolidayCache cache;
        QCOMPARE(get_diagram_for_date(p, date, ignore_exceptions, with_cache ? &cache : nullptr), expected);
    }

    void periods_edge_cases() {
        TovraxProject p;
        p.date_exceptions->set("2026-03-04", "x");
        // An exception without periods; nothing else without periods.
        QCOMPARE(get_diagram_for_date(p, "2026-03-04"), QStringLiteral("x"));
        QCOMPARE(get_diagram_for_date(p, "2026-03-05"), QString());
        // A period with its end before its start holds nothing; one without bounds all.
        p.calendar_periods->push_back(period("2026-05-01", "2026-04-01", {{keys::thursday, "never"}}));
        p.calendar_periods->push_back(period(Value(), "", {{keys::thursday, "always"}}));
        // This Thursday lies between the reversed bounds of the first period, so a lookup that
        // swapped them would answer "never". A missing start and an empty end both count as open.
        QCOMPARE(get_diagram_for_date(p, "2026-04-16"), QStringLiteral("always"));
        QCOMPARE(get_diagram_for_date(p, "1999-04-15"), QStringLiteral("always"));
    }

    void cache_computes_a_year_once() {
        const TovraxProject p = calendar_project();
        HolidayCache cache;
        get_diagram_for_date(p, "2026-05-06", false, &cache);
        get_diagram_for_date(p, "2026-07-01", false, &cache);
        // The key is the year as text, and the second date of 2026 adds no further entry.
        QCOMPARE(cache.keys(), QStringList{"2026"});
        // A stored set is taken as it stands, not computed again.
        cache["2026"] = {"07-02"};
        // 07-02 is a holiday only in the planted set and so takes Sunday's diagram, while 05-06 is
        // missing from it and falls back to Wednesday.
        QCOMPARE(get_diagram_for_date(p, "2026-07-02", false, &cache), QStringLiteral("sun"));
        QCOMPARE(get_diagram_for_date(p, "2026-05-06", false, &cache), QStringLiteral("wed"));
    }

    void overlaps_by_identity_and_bounds() {
        Array periods;
        periods.push_back(period(Value(), "2026-03-31", {}));
        periods.push_back(period("2026-04-01", Value(), {}));
        // Neighbours that meet at 03-31 and 04-01 share no day. Bounds are inclusive, so moving
        // the end to 04-01 below creates a one-day overlap, seen from either period.
        QVERIFY(!period_overlaps(periods, 0));
        QVERIFY(!period_overlaps(periods, 1));
        periods[0].as_object()->set(keys::end_date, "2026-04-01");
        QVERIFY(period_overlaps(periods, 0));
        QVERIFY(period_overlaps(periods, 1));
        // Equal contents are still two periods; one record listed twice is one.
        Array open;
        open.push_back(period(Value(), Value(), {}));
        open.push_back(period(Value(), Value(), {}));
        QVERIFY(period_overlaps(open, 0));
        Array same;
        same.push_back(open[0]);
        same.push_back(open[0]);
        QVERIFY(!period_overlaps(same, 0));
    }

    void sort_is_stable_with_open_start_first() {
        Array periods;
        const ObjectRef a = period("2026-04-01", Value(), {});
        const ObjectRef b = period("2025-04-01", Value(), {});
        const ObjectRef c = period("2026-04-01", "2026-05-01", {});
        const ObjectRef d = period(Value(), Value(), {});
        // a and c start on the same day and go in as a, then c; a stable sort must keep them so. d
        // has no start and comes before every dated one.
        for (const ObjectRef& r : {a, b, c, d})
            periods.push_back(r);
        QVERIFY(!periods_in_start_order(periods));
        sort_calendar_periods(periods);
        QCOMPARE(periods[0].as_object(), d);
        QCOMPARE(periods[1].as_object(), b);
        QCOMPARE(periods[2].as_object(), a);
        QCOMPARE(periods[3].as_object(), c);
        QVERIFY(periods_in_start_order(periods));
    }

    void next_start_and_new_keys() {
        TovraxProject p;
        const QDate today(2026, 12, 21);
        QCOMPARE(next_period_start(p, today), QStringLiteral("2026-12-21"));
        p.calendar_periods->push_back(period(Value(), "2026-03-31", {}));
        // The day after the period's end is proposed, even though it lies before today.
        QCOMPARE(next_period_start(p, today), QStringLiteral("2026-04-01"));
        p.calendar_periods->push_back(period("2020-01-01", "no date", {}));
        // An end that can't be read gives no following day, so the answer falls back to today
        // although the earlier period still has a valid end.
        QCOMPARE(next_period_start(p, today), QStringLiteral("2026-12-21"));
        // A new period carries all nine keys in this order from the outset, including weekdays
        // that have no diagram yet.
        QCOMPARE(make_calendar_period("2026-04-01")->keys(),
                 (QStringList{"start_date", "end_date", "sunday", "monday", "tuesday", "wednesday", "thursday",
                              "friday", "saturday"}));
        QCOMPARE(period_title(period(Value(), "2026-03-31", {})), QStringLiteral("未定義 〜 2026-03-31"));

        p.date_exceptions->set("2026-01-05", "old");
        // The dates come unsorted, yet the keys end up in date order, and the entry already there
        // for 01-05 is overwritten.
        assign_date_exceptions(p, {QDate(2026, 1, 9), QDate(2026, 1, 5), QDate(2026, 1, 7)}, "new");
        QCOMPARE(p.date_exceptions->keys(), (QStringList{"2026-01-05", "2026-01-07", "2026-01-09"}));
        QCOMPARE(text(p.date_exceptions, "2026-01-05"), QStringLiteral("new"));
        // An empty diagram removes exceptions: 01-07 goes, and 02-01, which had none, isn't added.
        assign_date_exceptions(p, {QDate(2026, 1, 7), QDate(2026, 2, 1)}, QString());
        QCOMPARE(p.date_exceptions->keys(), (QStringList{"2026-01-05", "2026-01-09"}));
    }
};

// Only dates and plain data are involved, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestCalendar)
#include "tst_calendar.moc"
