// Timetable model: cell input, time parsing, auto-fill and adjust-later, blank columns
// turned into trains, column moves and the refresh after undo and redo.

#include "core/events.h"
#include "core/history_manager.h"
#include "core/project.h"
#include "core/record.h"
#include "timetable/model.h"

#include <QColor>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QtTest>

using namespace tovrax;

namespace {

// TOVRAX_TEST_DATA has to be a string literal defined by the build, because it is joined to the
// file name at compile time.
const QString kFixture = QStringLiteral(TOVRAX_TEST_DATA "/timetable_example.tovrax");

// Rows of the fixture's outbound grid (positions in brackets): A [発] (0), B (1),
// C [着] (2), C [発] (2), D [着] (3), D [発] (4), E (5), F [着] (6).
enum Row { A_DEP = 7, B = 8, C_ARR = 9, C_DEP = 10, D_ARR = 11, D_DEP = 12, E = 13, F_ARR = 14, NOTE = 16 };

// An id that is not in the order list gives -1, which undo_refresh uses to check that a train has
// left the grid.
int column_of(const TimetableModel& m, const QString& id) {
    return static_cast<int>(m.train_ids->index_of(Value(id)));
}

// There is no range check, so the column must lie within train_ids.
QString id_at(const TimetableModel& m, int column) {
    return (*m.train_ids)[static_cast<std::size_t>(column)].as_string();
}

// The lookup uses the route and direction the model shows at that moment, so the result follows
// the last update_data. No diagram id goes in: the master record holds the number, type, note and
// stops, while d_train_at finds the diagram's own record with the car count, destination and
// to_be_saved flag.
ObjectRef master_at(const TimetableModel& m, int column) {
    return m.project->master_train(m.route_id, m.direction, id_at(m, column));
}

ObjectRef d_train_at(const TimetableModel& m, int column) {
    return m.project->diagram_train(m.route_id, m.diagram_id, m.direction, id_at(m, column));
}

// The position is a stop_idx, not a grid row. C's two rows share position 2, while D's two rows
// are positions 3 and 4. The result is null when the train has no stop there, and several tests
// rely on that.
ObjectRef stop_of(const TimetableModel& m, int column, int position) {
    return TimetableModel::stop_at(master_at(m, column), position);
}

// "arrival / departure" with "-" for null, as the tables of cases write them.
QString times(const ObjectRef& stop) {
    // A missing stop reads "none" and an existing stop without times reads "- / -". Undo of a
    // typed time leaves the second, so the tests must be able to tell them apart.
    if (!stop)
        return "none";
    auto t = [&](const char* key) {
        const Value v = stop->get(key);
        return v.is_null() ? QString("-") : v.as_string();
    };
    return t("arrival_time") + " / " + t("departure_time");
}

// A missing record, a missing flag and a flag that is not a bool all count as not saved, so the
// result is true only for a column that is definitely a train.
bool saved(const ObjectRef& d_train) {
    const Value* v = d_train ? d_train->find("to_be_saved") : nullptr;
    return v && v->is_bool() && v->as_bool();
}

// This is stricter than negating saved(): a column counts only if it has a diagram record whose
// flag is false. A column with no record is neither saved nor blank.
int blank_count(const TimetableModel& m) {
    int n = 0;
    for (int c = 0; c < m.columnCount(); ++c) {
        ObjectRef d = d_train_at(m, c);
        if (d && d->get("to_be_saved") == Value(false))
            ++n;
    }
    return n;
}

// The events keep their order in the step, so comparing the list checks the order as well as the
// kinds. The step must not be null.
QList<EventKind> kinds(const EventStepPtr& step) {
    QList<EventKind> out;
    for (const auto& e : *step)
        out << e->kind();
    return out;
}

// Erases straight from the record, past the model and the history, so no undo step appears. The
// index counts entries of the stops array; it equals the position only while the train has a stop
// at each earlier position, as tr1 does.
void remove_stop(TovraxProject& p, const QString& train, int index) {
    ArrayRef stops = p.master_train("R", "outbound", train)->get("stops").as_array();
    stops->erase(stops->begin() + index);
}

// The order of the members matters: the model is built from the project and the history, so both
// must be declared before it. They are destroyed in reverse, so the model goes first. Each test
// makes its own Fixture and gets a freshly loaded project.
struct Fixture {
    TovraxProject project = load_project(kFixture);
    HistoryManager history;
    TimetableModel model{project, &history};
    void show() { model.update_data("R", "wd", "outbound"); }
    // Gives null when nothing has been recorded. kinds() and the front() calls dereference the
    // result, so a test must make an edit that records a step first.
    EventStepPtr last_step() const { return history.undo_steps().empty() ? nullptr : history.undo_steps().back(); }
};

}  // namespace

// Qt Test runs the private slots in order of declaration. A slot whose name ends in _data fills
// the table for the slot of the same name without the suffix, which then runs once per row and
// reads its values with QFETCH.
class TestTimetableModelEdit : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and before each data row, so a generator set
    // during one case does not carry over to the next.
    void init() { set_random_index_generator({}); }

    void format_time_data();
    void format_time();
    void seconds_to_time();

    void time_in_blank_column();
    void time_edit_steps_data();
    void time_edit_steps();
    void time_resets_chosen_track();
    void unchanged_unreadable_time_is_no_change();
    void auto_fill();
    void adjust_later_data();
    void adjust_later();

    void whole_number_input_data();
    void whole_number_input();
    void field_rows();
    void refused_edits();

    void stop_type_creates_stop();
    void stop_type_at_junction_of_one_line();
    void track_role();

    void move_last_train_past_blanks();
    void move_without_conversion();
    void undo_refresh();
    void typed_times_survive_save_load_layout_save();
};

// ---- time input ---------------------------------------------------------------------

void TestTimetableModelEdit::format_time_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");  // empty: nothing
    // Digits without a colon are split from the right: up to two are minutes, three or four are
    // hours and minutes, five or six add seconds, and seven are refused. So "12345" is 1, 23, 45.
    // With colons, leading zeros in a part are dropped, so "00009:030" is 9 and 30. Hours run to
    // 99, minutes and seconds to 59. Full-width digits and colons count as plain ones.
    const QList<QPair<QString, QString>> cases = {
        {"", ""},
        {"5", "00:05:00"},
        {"45", "00:45:00"},
        {"930", "09:30:00"},
        {"0930", "09:30:00"},
        {"2405", "24:05:00"},
        {"12345", "01:23:45"},
        {"123456", "12:34:56"},
        {"1234567", ""},
        {"9:5", "09:05:00"},
        {"９：３０", "09:30:00"},
        {"１２３０", "12:30:00"},
        {"9：30", "09:30:00"},
        {"7:05:3", "07:05:03"},
        {"1260", ""},
        {"99:59:59", "99:59:59"},
        {"100:00", ""},
        {"00009:030", "09:30:00"},
        {"99999999999999999999:00", ""},
        {":30", ""},
        {"12:", ""},
        {"1:2:3:4", ""},
        {"9 30", ""},
        {"9.30", ""},
        {"9h30", ""},
        {"-930", ""},
        {"９　３０", ""},                // ideographic space
        {QString::fromUtf8("٩٣٠"), ""},  // digits of another script
        {"0:60", ""},
        {"0:0:60", ""},
    };
    // The typed text goes in as an argument, not as the format string, so a percent sign in a case
    // could not be misread. The empty input gets a visible row name.
    for (const auto& [typed, expected] : cases)
        QTest::addRow("%s", typed.isEmpty() ? "(empty)" : qPrintable(typed)) << typed << expected;
}

void TestTimetableModelEdit::format_time() {
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    const std::optional<QString> got = TimetableModel::_format_time(typed);
    QCOMPARE(got.value_or(QString()), expected);
    // An empty optional and an optional holding an empty string both pass the comparison above.
    // This one requires refused input to give no value at all.
    QCOMPARE(got.has_value(), !expected.isEmpty());
}

// The two conversions are wider than typed input: hours may pass 99, because adjusting later stops
// can push a time there. 100 * 3600 + 61 seconds is "100:01:01" and reads back as the same number.
// Negative seconds become midnight, and no value stays no value.
void TestTimetableModelEdit::seconds_to_time() {
    QCOMPARE(TimetableModel::_seconds_to_time(3661).value(), QString("01:01:01"));
    QCOMPARE(TimetableModel::_seconds_to_time(-5).value(), QString("00:00:00"));
    QCOMPARE(TimetableModel::_seconds_to_time(100 * 3600 + 61).value(), QString("100:01:01"));
    QVERIFY(!TimetableModel::_seconds_to_time(std::nullopt));
    QCOMPARE(TimetableModel::time_to_seconds(QString("100:01:01")).value(), 100 * 3600 + 61);
    // Reading a stored time needs three filled parts. "09:30" is valid typed input but not a valid
    // stored time, and "09::30" has an empty minute part.
    QVERIFY(!TimetableModel::time_to_seconds(QString("09:30")));
    QVERIFY(!TimetableModel::time_to_seconds(QString("09::30")));
    QVERIFY(!TimetableModel::time_to_seconds(Value()));
}

// ---- station cells ------------------------------------------------------------------------

void TestTimetableModelEdit::time_in_blank_column() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    // The fixture has one outbound train, tr1 in column 0, and the grid adds twenty blank columns
    // after it. Column 3 is therefore the third blank.
    QCOMPARE(m.columnCount(), 21);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);

    // B has a single row, so the one typed time becomes both arrival and departure. The new stop
    // also gets type 1, track "1" and the ids of its place on the route.
    QVERIFY(m.setData(m.index(B, 3), "930"));
    ObjectRef stop = stop_of(m, 3, 1);
    QCOMPARE(times(stop), QString("09:30:00 / 09:30:00"));
    QCOMPARE(stop->get("stop_type"), Value(1));
    QCOMPARE(stop->get("track_id"), Value("1"));
    QCOMPARE(text(stop, "segment_id"), QString("SEG100000000"));
    QCOMPARE(text(stop, "station_entry_id"), QString("L1B000000000"));
    // The lists are compared in order, so this fixes the sequence of the keys as well as their
    // names, with stop_idx last.
    QCOMPARE(stop->keys(), QStringList({"segment_id", "station_entry_id", "track_id", "arrival_time", "departure_time",
                                        "stop_type", "stop_idx"}));
    // The edited column and every blank left of it are trains now; the rest stay blank.
    for (int c = 1; c <= 3; ++c)
        QVERIFY(saved(d_train_at(m, c)));
    QVERIFY(!saved(d_train_at(m, 4)));
    // One step: the new stop recorded as a change from an empty stop.
    QCOMPARE(kinds(f.last_step()), QList<EventKind>({EventKind::ChangeTrainStop}));

    // The grid is rebuilt on the next turn with twenty blanks again, then the notice.
    QCOMPARE(changed.count(), 0);
    // setData only queues the rebuild, which is why the count above is still 0. QTRY_COMPARE runs
    // the event loop until the notice arrives. Its invalid indexes and empty role list mean the
    // whole grid, not one column.
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(resets.count(), 1);
    QVERIFY(!changed.at(0).at(0).toModelIndex().isValid());
    QVERIFY(!changed.at(0).at(1).toModelIndex().isValid());
    QVERIFY(changed.at(0).at(2).value<QList<int>>().isEmpty());
    QCOMPARE(blank_count(m), 20);
    // tr1 and the three converted columns make four trains. Seventeen of the old blanks are left
    // and three new ones are added, so 4 + 20 = 24.
    QCOMPARE(m.columnCount(), 24);
    QCOMPARE(m.data(m.index(B, 3)).toString(), QString("09:30"));

    // Undo takes the times back; the column stays a train.
    QVERIFY(f.history.undo(f.project));
    // The step was recorded as a change from an empty stop, so undo empties the stop but does not
    // remove it. The result is "- / -", not "none".
    QCOMPARE(times(stop_of(m, 3, 1)), QString("- / -"));
    QVERIFY(!m.data(m.index(B, 3)).isValid());
    QVERIFY(saved(d_train_at(m, 3)));
    QVERIFY(f.history.redo(f.project));
    QCOMPARE(m.data(m.index(B, 3)).toString(), QString("09:30"));
}

void TestTimetableModelEdit::time_edit_steps_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("before");  // "none" to remove the stop
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("after");
    // A one-row station writes both times together. Typing 932 over 09:28 / 09:30 replaces both,
    // and clearing the cell clears both.
    QTest::addRow("one-row station, no stop") << int(B) << "none"
                                              << "930" << true << "09:30:00 / 09:30:00";
    QTest::addRow("one-row station, change") << int(B) << "09:28:00 / 09:30:00"
                                             << "932" << true << "09:32:00 / 09:32:00";
    QTest::addRow("one-row station, cleared") << int(B) << "09:30:00 / 09:30:00"
                                              << "" << true << "- / -";
    // Text that is not a time acts like empty input: it clears a stop that has times. With no stop
    // there is nothing to clear, so the next case returns false and creates none.
    QTest::addRow("one-row station, letters") << int(B) << "09:30:00 / 09:30:00"
                                              << "abc" << true << "- / -";
    QTest::addRow("letters, no stop") << int(B) << "none"
                                      << "abc" << false << "none";
    QTest::addRow("empty, no stop") << int(B) << "none"
                                    << "" << false << "none";
    QTest::addRow("same time") << int(B) << "09:30:00 / 09:30:00"
                               << "0930" << false << "09:30:00 / 09:30:00";
    // Typing an arrival fills the departure too if that is empty. In the next case the departure
    // already holds 09:32:00 and is kept. The departure row works one way only: it leaves the
    // arrival alone.
    QTest::addRow("arrival row, no stop") << int(C_ARR) << "none"
                                          << "930" << true << "09:30:00 / 09:30:00";
    QTest::addRow("arrival row, change") << int(C_ARR) << "09:30:00 / 09:32:00"
                                         << "931" << true << "09:31:00 / 09:32:00";
    QTest::addRow("departure row of two") << int(C_DEP) << "09:30:00 / -"
                                          << "932" << true << "09:30:00 / 09:32:00";
    QTest::addRow("departure row cleared") << int(C_DEP) << "09:30:00 / 09:32:00"
                                           << "" << true << "09:30:00 / -";
    // Where a segment ends only the arrival is stored, and where one starts only the departure.
    // D's two rows are separate stops, so neither fills the other.
    QTest::addRow("segment end") << int(D_ARR) << "none"
                                 << "930" << true << "09:30:00 / -";
    QTest::addRow("segment start") << int(D_DEP) << "none"
                                   << "930" << true << "- / 09:30:00";
    QTest::addRow("full-width") << int(E) << "none"
                                << "９：３０" << true << "09:30:00 / 09:30:00";
}

void TestTimetableModelEdit::time_edit_steps() {
    QFETCH(int, row);
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(bool, result);
    QFETCH(QString, after);
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    // The tables name grid rows, while stops are found by position, so the model's own row map
    // does the conversion.
    const int position = m.station_row_at(row)->stop_idx;
    ArrayRef stops = master_at(m, c)->get("stops").as_array();
    ObjectRef stop = stop_of(m, c, position);
    if (before == "none") {
        stops->erase(stops->begin() + stops->index_of(Value(stop)));
    } else {
        const QStringList parts = before.split(" / ");
        stop->set("arrival_time", parts[0] == "-" ? Value() : Value(parts[0]));
        stop->set("departure_time", parts[1] == "-" ? Value() : Value(parts[1]));
    }
    // The stop was removed or changed directly on the record, so the list is put in the model's
    // normal form before the edit under test. Doing this before steps are counted keeps the setup
    // out of the comparison.
    m._normalize_train_stops(master_at(m, c));
    const std::size_t steps_before = f.history.undo_steps().size();

    QCOMPARE(m.setData(m.index(row, c), typed), result);
    QCOMPARE(times(stop_of(m, c, position)), after);
    // The return value and the history must agree: a refused or unchanged edit returns false and
    // records nothing, and an accepted one adds exactly one step.
    QCOMPARE(f.history.undo_steps().size(), steps_before + (result ? 1 : 0));
    if (result) {
        // Undo gives the stop back as it was (a created one stays without times).
        QVERIFY(f.history.undo(f.project));
        QCOMPARE(times(stop_of(m, c, position)), before == "none" ? QString("- / -") : before);
    }
}

void TestTimetableModelEdit::time_resets_chosen_track() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    QVERIFY(m.setData(m.index(B, c), "9", TrackIdRole));
    QCOMPARE(stop_of(m, c, 1)->get("track_id"), Value("9"));
    // The time must differ from the stored 09:05, or setData would return false as no change.
    // Typing it discards the chosen track "9" and puts back "1".
    QVERIFY(m.setData(m.index(B, c), "0906"));
    QCOMPARE(stop_of(m, c, 1)->get("track_id"), Value("1"));
}

void TestTimetableModelEdit::unchanged_unreadable_time_is_no_change() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    // Typed input stops at 99 hours, so this value can be stored but not typed. If it were parsed
    // again on commit it would be unreadable and the time would be cleared, so the unchanged text
    // has to be recognised before that.
    stop_of(m, c, 6)->set("arrival_time", "100:03:00");
    const QModelIndex index = m.index(F_ARR, c);
    // The editor shows what the cell holds; committing it unchanged keeps it.
    const QString shown = m.data(index, Qt::EditRole).toString();
    QCOMPARE(shown, QString("100:03:00"));
    QVERIFY(!m.setData(index, shown));
    QCOMPARE(stop_of(m, c, 6)->get("arrival_time"), Value("100:03:00"));
    QVERIFY(f.history.undo_steps().empty());
    // Any other unreadable input still clears the time.
    QVERIFY(m.setData(index, "100:03"));
    QVERIFY(stop_of(m, c, 6)->get("arrival_time").is_null());
}

// Covers a first time typed into an untimed train: the later stops are filled in with the same
// gaps as in tr1, the earlier ones are left out, and the edit and the fill form a single undo
// step.
void TestTimetableModelEdit::auto_fill() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    m.set_auto_fill_enabled(true);
    m.set_adjust_later_enabled(true);
    // Columns: tr1 (T1, the reference), then a T2 train with a time at C and a T1 train
    // without one there (both passed over), then the edited untimed T1 train.
    for (int c = 1; c <= 3; ++c)
        d_train_at(m, c)->set("to_be_saved", true);
    master_at(m, 1)->set("train_type_id", "T2");
    // The reference must share the edited train's type. Columns 2 and 3 are given T1, the type of
    // tr1, while column 1 gets T2.
    master_at(m, 2)->set("train_type_id", "T1");
    master_at(m, 3)->set("train_type_id", "T1");
    m.setData(m.index(C_DEP, 1), "1000");
    m.setData(m.index(B, 2), "1000");
    // A rebuild queued by the two edits runs here, so the columns are settled before the edit
    // under test.
    QCoreApplication::processEvents();

    // C's departure in tr1 is 09:11; typing 09:20 shifts tr1's later stops by 9 minutes.
    QVERIFY(m.setData(m.index(C_DEP, 3), "0920"));
    ObjectRef master = master_at(m, 3);
    QCOMPARE(times(stop_of(m, 3, 2)), QString("- / 09:20:00"));
    // The gaps after C's departure match tr1, which leaves C at 09:11 and has 09:15, 09:16, 09:20
    // and 09:25 later on. These lie 4, 5, 9 and 14 minutes after C, so from 09:20 they give 09:24,
    // 09:25, 09:29 and 09:34.
    QCOMPARE(times(stop_of(m, 3, 3)), QString("09:24:00 / -"));
    QCOMPARE(times(stop_of(m, 3, 4)), QString("- / 09:25:00"));
    QCOMPARE(times(stop_of(m, 3, 5)), QString("09:29:00 / 09:29:00"));
    QCOMPARE(times(stop_of(m, 3, 6)), QString("09:34:00 / -"));
    // Filling goes forward only. A and B, before the typed cell, get no stops, which leaves
    // positions 2 to 6: five in all.
    QVERIFY(!stop_of(m, 3, 0) && !stop_of(m, 3, 1));
    QCOMPARE(master->get("stops").as_array()->size(), std::size_t(5));
    // Position 4 starts the second line's segment. The filled stop must carry that segment's ids
    // and not those of the edited stop at C.
    ObjectRef d_start = stop_of(m, 3, 4);
    QCOMPARE(d_start->get("track_id"), Value("3"));
    QCOMPARE(text(d_start, "segment_id"), QString("SEG200000000"));
    QCOMPARE(text(d_start, "station_entry_id"), QString("L2D000000000"));
    // The edited stop comes first, as a change from an empty stop, followed by one addition for
    // each filled position from 3 to 6.
    QCOMPARE(kinds(f.last_step()),
             QList<EventKind>({EventKind::ChangeTrainStop, EventKind::AddTrainStop, EventKind::AddTrainStop,
                               EventKind::AddTrainStop, EventKind::AddTrainStop}));

    // The train has times now: a further edit does not fill but shifts the later times.
    QVERIFY(m.setData(m.index(C_DEP, 3), "0922"));
    QCOMPARE(times(stop_of(m, 3, 6)), QString("09:36:00 / -"));

    // The first undo takes back the shift to 09:22 and the second the typed 09:20 with its fill.
    // The four added stops go, but the edited one stays without times because it was recorded as a
    // change.
    QVERIFY(f.history.undo(f.project));
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(master->get("stops").as_array()->size(), std::size_t(1));
    QCOMPARE(times(stop_of(m, 3, 2)), QString("- / -"));
}

void TestTimetableModelEdit::adjust_later_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("setup");         // "position=arrival/departure" before the edit
    QTest::addColumn<QStringList>("expected");  // times of positions 0 to 6
    // tr1 has 09:10 / 09:11 at C, so 09:13 is a shift of 3 minutes. C's departure moves to 09:14
    // and the last arrival from 09:25 to 09:28, while positions 0 and 1 lie before the edit and
    // stay.
    QTest::addRow("arrival and later") << int(C_ARR) << "0913" << QString()
                                       << QStringList{"- / 09:00:00", "09:05:00 / 09:05:00", "09:13:00 / 09:14:00",
                                                      "09:18:00 / -", "- / 09:19:00",        "09:23:00 / 09:23:00",
                                                      "09:28:00 / -"};
    // Two rules act in turn. The empty departure is first filled with the typed 10:05, then the
    // shift of 5 minutes from the old 10:00 applies to it as well, giving 10:10. Later stops move
    // by the same 5 minutes.
    QTest::addRow("filled departure moves too")
        << int(C_ARR) << "1005"
        << "2=10:00:00/-" << QStringList{"- / 09:00:00", "09:05:00 / 09:05:00", "10:05:00 / 10:10:00", "09:20:00 / -",
                                         "- / 09:21:00", "09:25:00 / 09:25:00", "09:30:00 / -"};
    // B goes from 09:05 to 09:00, a shift of -5 minutes. 00:02 would become -3 minutes, so it
    // stops at 00:00:00 and does not wrap to the previous day.
    QTest::addRow("not before midnight") << int(B) << "0900"
                                         << "5=00:02:00/00:02:00"
                                         << QStringList{"- / 09:00:00", "09:00:00 / 09:00:00", "09:05:00 / 09:06:00",
                                                        "09:10:00 / -", "- / 09:11:00",        "00:00:00 / 00:00:00",
                                                        "09:20:00 / -"};
    // Five minutes added to 99:58 give 100:03. Adjusting neither wraps nor caps the hour, although
    // the same value could not be typed.
    QTest::addRow("past 99 hours") << int(B) << "0910"
                                   << "6=99:58:00/-"
                                   << QStringList{"- / 09:00:00", "09:10:00 / 09:10:00", "09:15:00 / 09:16:00",
                                                  "09:20:00 / -", "- / 09:21:00",        "09:25:00 / 09:25:00",
                                                  "100:03:00 / -"};
    // "9:20" lacks a seconds part and "bad" is no time, so neither can be shifted and both stay as
    // they are. The stop after them still moves, from 09:25 to 09:30.
    QTest::addRow("unreadable stays") << int(B) << "0910"
                                      << "5=9:20/bad"
                                      << QStringList{"- / 09:00:00", "09:10:00 / 09:10:00", "09:15:00 / 09:16:00",
                                                     "09:20:00 / -", "- / 09:21:00",        "9:20 / bad",
                                                     "09:30:00 / -"};
}

void TestTimetableModelEdit::adjust_later() {
    QFETCH(int, row);
    QFETCH(QString, typed);
    QFETCH(QString, setup);
    QFETCH(QStringList, expected);
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    m.set_auto_fill_enabled(true);  // the train has times: auto-fill stays out
    m.set_adjust_later_enabled(true);
    const int c = column_of(m, "tr1");
    if (!setup.isEmpty()) {
        // A setup such as "2=10:00:00/-" splits into position 2, arrival 10:00:00 and a null
        // departure. It is written straight to the record, so the edit that follows is the only
        // one to go through the model.
        const int position = setup.section('=', 0, 0).toInt();
        const QStringList parts = setup.section('=', 1).split('/');
        ObjectRef stop = stop_of(m, c, position);
        stop->set("arrival_time", parts[0] == "-" ? Value() : Value(parts[0]));
        stop->set("departure_time", parts[1] == "-" ? Value() : Value(parts[1]));
    }
    QVERIFY(m.setData(m.index(row, c), typed));
    QStringList got;
    // All seven positions are compared, so a stop before the edited one that moved by mistake
    // would show up too.
    for (int p = 0; p < 7; ++p)
        got << times(stop_of(m, c, p));
    QCOMPARE(got, expected);
}

// ---- header rows ------------------------------------------------------------------------

void TestTimetableModelEdit::whole_number_input_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QVariant>("typed");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("stored");  // JSON of the stored value after the call
    QTest::addRow("plain") << 3 << QVariant("12") << true << "12";
    QTest::addRow("blanks around") << 3 << QVariant(" 12 ") << true << "12";
    QTest::addRow("full-width") << 3 << QVariant("１２") << true << "12";
    QTest::addRow("ideographic blanks") << 3 << QVariant("　１２　") << true << "12";
    QTest::addRow("signed") << 3 << QVariant("-3") << true << "-3";
    QTest::addRow("plus") << 3 << QVariant("+4") << true << "4";
    // Number cells treat bad input differently from time cells: the text is refused and the stored
    // value stays, where a time cell would be cleared.
    QTest::addRow("with unit") << 3 << QVariant("12両") << false << "null";
    QTest::addRow("decimal") << 3 << QVariant("1.5") << false << "null";
    QTest::addRow("other script") << 3 << QVariant(QString::fromUtf8("٣")) << false << "null";
    QTest::addRow("too large") << 3 << QVariant("99999999999999999999") << false << "null";
    QTest::addRow("sign only") << 3 << QVariant("-") << false << "null";
    // The accepted range is that of a signed 64-bit integer, including both ends. The twenty nines
    // in the case above do not fit and are refused, not clamped.
    QTest::addRow("largest") << 3 << QVariant("9223372036854775807") << true << "9223372036854775807";
    QTest::addRow("smallest") << 3 << QVariant("-9223372036854775808") << true << "-9223372036854775808";
    QTest::addRow("empty, already null") << 3 << QVariant("") << false << "null";
    QTest::addRow("named number") << 5 << QVariant("７") << true << "7";
    QTest::addRow("named refused") << 5 << QVariant("7号") << false << "null";
}

void TestTimetableModelEdit::whole_number_input() {
    QFETCH(int, row);
    QFETCH(QVariant, typed);
    QFETCH(bool, result);
    QFETCH(QString, stored);
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    QCOMPARE(m.setData(m.index(row, c), typed), result);
    // Row 3 writes car_count to the diagram's record and row 5 writes named_train_number to the
    // master record, so the check has to look in the matching one.
    ObjectRef record = row == 3 ? d_train_at(m, c) : master_at(m, c);
    const QString key = row == 3 ? "car_count" : "named_train_number";
    // Comparing JSON text also checks the stored kind of value: a number reads 12, while a string
    // would carry quotes, and null is told apart from both.
    QCOMPARE(QString::fromStdString(to_json(record->get(key), false)), stored);
    QCOMPARE(f.history.undo_steps().size(), std::size_t(result ? 1 : 0));
    if (result) {
        QCOMPARE(kinds(f.last_step()),
                 QList<EventKind>({row == 3 ? EventKind::ChangeTrainCarCount : EventKind::ChangeTrainNamedNumber}));
        QVERIFY(f.history.undo(f.project));
        QVERIFY(record->get(key).is_null());
    }
}

void TestTimetableModelEdit::field_rows() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    ObjectRef master = master_at(m, c);
    ObjectRef d = d_train_at(m, c);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    QVERIFY(m.setData(m.index(0, c), " 201 "));
    // The train number is free text, so the blanks around it are kept, unlike in the number cells.
    QCOMPARE(master->get("train_number"), Value(" 201 "));
    // The notice arrives at once, without the event loop, and spans the train's whole column from
    // the first row to the last. Compare time_in_blank_column, where a conversion delays it and
    // covers the whole grid.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), m.index(0, c));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), m.index(m.rowCount() - 1, c));
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>({Qt::DisplayRole, Qt::ForegroundRole}));
    QVERIFY(!m.setData(m.index(0, c), " 201 "));

    QVERIFY(m.setData(m.index(4, c), "T2"));
    QCOMPARE(master->get("train_type_id"), Value("T2"));
    QVERIFY(m.setData(m.index(4, c), "unknown"));  // stored whether or not the type exists
    QVERIFY(m.setData(m.index(4, c), QVariant()));
    QVERIFY(master->get("train_type_id").is_null());

    QVERIFY(m.setData(m.index(6, c), "終点"));
    QCOMPARE(d->get("destination"), Value("終点"));
    QCOMPARE(m.data(m.index(6, c)).toString(), QString("終点"));
    // Empty input stores null, not an empty string. With no destination set, the cell shows F, the
    // last station of the grid.
    QVERIFY(m.setData(m.index(6, c), ""));
    QVERIFY(d->get("destination").is_null());
    QCOMPARE(m.data(m.index(6, c)).toString(), QString("F"));

    QVERIFY(m.setData(m.index(NOTE, c), "二行\n目"));
    QCOMPARE(master->get("note"), Value("二行\n目"));

    // Setting and clearing the car count leaves it null, so the cell takes its figure from the
    // operations instead. Those are set on the record directly and add no undo step.
    QVERIFY(m.setData(m.index(3, c), "8"));
    QVERIFY(m.setData(m.index(3, c), ""));
    d->set("operations", make_array({Value("op1"), Value("op2")}));
    QCOMPARE(m.data(m.index(3, c)).toString(), QString("10両"));

    QCOMPARE(kinds(f.history.undo_steps().at(0)), QList<EventKind>({EventKind::ChangeTrainNumber}));
    // The nine steps are one for the number, three for the type, two for the destination, one for
    // the note and two for the car count. The repeated " 201 " was refused and adds none.
    QCOMPARE(f.history.undo_steps().size(), std::size_t(9));
    while (f.history.can_undo())
        QVERIFY(f.history.undo(f.project));
    QCOMPARE(master->get("train_number"), Value("101"));
    QCOMPARE(master->get("train_type_id"), Value("T1"));
    QCOMPARE(master->get("note"), Value("備考1"));
    QVERIFY(d->get("destination").is_null());
}

void TestTimetableModelEdit::refused_edits() {
    Fixture f;
    TimetableModel& m = f.model;
    // Before update_data the grid is empty, so there is no valid index to edit.
    QVERIFY(!m.setData(m.index(0, 0), "x"));  // nothing shown
    f.show();
    const int c = column_of(m, "tr1");
    // Rows 1, 2 and 15 take no typed input. The calls below cover the other refusals: a role that
    // is not for editing, the stop type and track roles on a header row, and an invalid index.
    QVERIFY(!m.setData(m.index(1, c), "平"));
    QVERIFY(!m.setData(m.index(2, c), "A01"));
    QVERIFY(!m.setData(m.index(15, c), QVariant()));
    QVERIFY(!m.setData(m.index(0, c), "x", Qt::DisplayRole));
    QVERIFY(!m.setData(m.index(0, c), 0, StopTypeRole));
    QVERIFY(!m.setData(m.index(0, c), "1", TrackIdRole));
    QVERIFY(!m.setData(QModelIndex(), "x"));
    QVERIFY(f.history.undo_steps().empty());

    // An id in the order list without a record takes no edits.
    m.train_ids->insert(m.train_ids->begin(), Value("ghost"));
    QVERIFY(!m.setData(m.index(0, 0), "x"));

    // Blanks of a table the project lacks are shown but take no edits.
    f.project.route("R")->get("trains_by_diagram").as_object()->erase("hd");
    m.update_data("R", "hd", "outbound");
    QCOMPARE(m.columnCount(), 20);
    QVERIFY(!m.setData(m.index(0, 0), "x"));
    QVERIFY(!m.setData(m.index(B, 0), "930"));

    // Without a history the edit still applies.
    TimetableModel plain(f.project);
    plain.update_data("R", "wd", "outbound");
    // "ghost" was put into the order list directly, so tr1 is looked up instead of being assumed
    // to be in column 0.
    QVERIFY(plain.setData(plain.index(0, column_of(plain, "tr1")), "999"));
    QCOMPARE(f.project.master_train("R", "outbound", "tr1")->get("train_number"), Value("999"));
}

// ---- stop type and track --------------------------------------------------------------------

void TestTimetableModelEdit::stop_type_creates_stop() {
    Fixture f;
    // The stop is removed before show(), so the grid is laid out with B already empty.
    remove_stop(f.project, "tr1", 1);  // B
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    // Choosing a type in an empty cell adds an untimed stop and records it as AddTrainStop. A
    // typed time records a change from an empty stop instead. Undo therefore removes this stop
    // altogether, as the end of the test checks.
    QVERIFY(m.setData(m.index(B, c), 0, StopTypeRole));
    ObjectRef stop = stop_of(m, c, 1);
    QCOMPARE(times(stop), QString("- / -"));
    QCOMPARE(stop->get("stop_type"), Value(0));
    QCOMPARE(stop->get("track_id"), Value("1"));
    QCOMPARE(m.data(m.index(B, c), StopTypeRole).toInt(), 0);
    QCOMPARE(kinds(f.last_step()), QList<EventKind>({EventKind::AddTrainStop}));
    QVERIFY(!m.setData(m.index(B, c), 0, StopTypeRole));

    // D is the end of one line's segment and the start of another line's: its halves are
    // different entries and keep their own types.
    QVERIFY(m.setData(m.index(D_ARR, c), -1, StopTypeRole));
    QCOMPARE(stop_of(m, c, 3)->get("stop_type"), Value(-1));
    QCOMPARE(stop_of(m, c, 4)->get("stop_type"), Value(1));
    QCOMPARE(kinds(f.last_step()), QList<EventKind>({EventKind::ChangeTrainStop}));

    // Undo runs backwards: the first call restores D's type and the second removes the stop added
    // at B.
    QVERIFY(f.history.undo(f.project));
    QVERIFY(f.history.undo(f.project));
    QVERIFY(!stop_of(m, c, 1));
    QCOMPARE(stop_of(m, c, 3)->get("stop_type"), Value(1));
}

// The counterpart of the D case above: here both halves of the junction name the same station
// entry, L1B000000000, so their stop types have to stay equal.
void TestTimetableModelEdit::stop_type_at_junction_of_one_line() {
    Fixture f;
    // A route of two segments of line L1 that meet at B.
    ObjectRef route = make_object(
        {{"route_id", "R2"},
         {"route_name", "支線"},
         {"line_segments", make_array({Value(make_object({{"segment_id", "X1"},
                                                          {"line_id", "L1"},
                                                          {"start_station_entry", "L1A000000000"},
                                                          {"end_station_entry", "L1B000000000"}})),
                                       Value(make_object({{"segment_id", "X2"},
                                                          {"line_id", "L1"},
                                                          {"start_station_entry", "L1B000000000"},
                                                          {"end_station_entry", "L1D000000000"}}))})},
         {"inbound_trains", make_object()},
         {"outbound_trains", make_object()},
         {"trains_by_diagram", make_object({{"wd", make_object({{"inbound_trains", make_object()},
                                                                {"outbound_trains", make_object()},
                                                                {"inbound_trains_order", make_array()},
                                                                {"outbound_trains_order", make_array()}})}})}});
    // The route goes into both the map and the order list, as a route loaded from a file would,
    // before the model is asked to show it.
    f.project.routes->set("R2", route);
    f.project.routes_order->push_back(Value("R2"));
    TimetableModel& m = f.model;
    m.update_data("R2", "wd", "outbound");
    // Rows: A [発] (0), B [着] (1), B [発] (2), C [着] (3), C [発] (3), D [着] (4).
    QCOMPARE(m.station_row_count(), 6);
    QVERIFY(m.setData(m.index(8, 0), "1000"));
    QVERIFY(m.setData(m.index(9, 0), "1001"));
    // The route has no trains, so column 0 was a blank and the first time turned it into one. The
    // queued rebuild must run before the column is used again.
    QCoreApplication::processEvents();
    QCOMPARE(stop_of(m, 0, 1)->get("stop_type"), Value(1));

    // Setting the type on the arrival half changes the departure half too. Both changes belong to
    // one step, so a single undo restores the pair and they cannot end up different.
    QVERIFY(m.setData(m.index(8, 0), 0, StopTypeRole));
    QCOMPARE(stop_of(m, 0, 1)->get("stop_type"), Value(0));
    QCOMPARE(stop_of(m, 0, 2)->get("stop_type"), Value(0));
    QCOMPARE(kinds(f.last_step()), QList<EventKind>({EventKind::ChangeTrainStop, EventKind::ChangeTrainStop}));
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(stop_of(m, 0, 2)->get("stop_type"), Value(1));
    QCOMPARE(m.data(m.index(9, 0), StopTypeRole).toInt(), 1);

    // A new stop beside a typed half takes that half's type.
    QVERIFY(m.setData(m.index(8, 1), -1, StopTypeRole));
    QVERIFY(m.setData(m.index(9, 1), "1000"));
    // Without the typed half beside it, a typed time would give the stop type 1.
    QCOMPARE(stop_of(m, 1, 2)->get("stop_type"), Value(-1));
}

void TestTimetableModelEdit::track_role() {
    Fixture f;
    remove_stop(f.project, "tr1", 1);
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    // Choosing a track also creates a missing stop, with type 1 as for a typed time. Choosing the
    // same track again is no change.
    QVERIFY(m.setData(m.index(B, c), "2", TrackIdRole));
    ObjectRef stop = stop_of(m, c, 1);
    QCOMPARE(stop->get("track_id"), Value("2"));
    QCOMPARE(stop->get("stop_type"), Value(1));
    QVERIFY(!m.setData(m.index(B, c), "2", TrackIdRole));
    // An invalid QVariant clears the track to null but keeps the stop, so the step is a change and
    // not a removal.
    QVERIFY(m.setData(m.index(B, c), QVariant(), TrackIdRole));
    QVERIFY(stop_of(m, c, 1)->get("track_id").is_null());
    QCOMPARE(kinds(f.last_step()), QList<EventKind>({EventKind::ChangeTrainStop}));
}

// ---- columns and history ---------------------------------------------------------------------

void TestTimetableModelEdit::move_last_train_past_blanks() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    QSignalSpy reordered(&m, &TimetableModel::trainsReordered);
    // The ids must be read before the move, because afterwards the same column numbers hold other
    // trains.
    const QStringList blanks = [&] {
        QStringList ids;
        for (int c = 1; c <= 20; ++c)
            ids << id_at(m, c);
        return ids;
    }();
    ArrayRef order = f.project.diagram_timetable("R", "wd")->get("outbound_trains_order").as_array();

    // Moving tr1 to column 20 puts all twenty blanks to its left, and a blank left of a train has
    // to become a train itself. Twenty new blanks follow, so the grid grows from 21 to 41 columns.
    m.move_train(0, 20);
    QCOMPARE(reordered.count(), 1);
    QCOMPARE(column_of(m, "tr1"), 20);
    // The order list was fetched from the project before the move, so the model and the project
    // must still agree on the new order.
    QVERIFY(m.train_ids == order);
    QCOMPARE(m.columnCount(), 41);
    QCOMPARE(blank_count(m), 20);
    const auto* event = event_as<ReorderTrainsEvent>(f.last_step()->front().get());
    QVERIFY(event);
    QCOMPARE(event->old_index, 0);
    QCOMPARE(event->new_index, 20);
    // The event keeps the ids of the converted blanks. Undo needs them to turn those columns back,
    // since the indexes alone do not say which trains were blank before.
    QCOMPARE(event->converted_train_ids, blanks);

    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(column_of(m, "tr1"), 0);
    for (const QString& id : blanks)
        QVERIFY(!saved(f.project.diagram_train("R", "wd", "outbound", id)));
    // The twenty converted columns are blank again, and the twenty added by the move are still
    // there. Undo restores the flags but does not trim the surplus blanks.
    QCOMPARE(blank_count(m), 40);
}

void TestTimetableModelEdit::move_without_conversion() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    const QString moved = id_at(m, 5);
    // Both columns are blank and no saved train ends up to the right of a blank, so nothing is
    // converted and the grid keeps its 21 columns. The move is still recorded.
    m.move_train(5, 3);
    QCOMPARE(id_at(m, 3), moved);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(m.columnCount(), 21);
    QVERIFY(event_as<ReorderTrainsEvent>(f.last_step()->front().get())->converted_train_ids.isEmpty());
    // Moving a column onto itself must not add a step, so the history still holds only the first
    // move.
    m.move_train(4, 4);
    QCOMPARE(f.history.undo_steps().size(), std::size_t(1));
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(id_at(m, 5), moved);
}

void TestTimetableModelEdit::undo_refresh() {
    Fixture f;
    f.show();
    TimetableModel& m = f.model;
    const int c = column_of(m, "tr1");
    // A station time is drawn red when it is earlier than the time before it in the column. With B
    // at 09:12, C's arrival of 09:10 breaks the order although C itself was not edited.
    auto red = [&](int row) { return m.data(m.index(row, c), Qt::ForegroundRole).value<QColor>() == QColor(Qt::red); };
    QVERIFY(!red(C_ARR));
    QVERIFY(m.setData(m.index(B, c), "0912"));
    QVERIFY(red(C_ARR));  // 09:10 below 09:12
    // The spies are set up after the edit, so they count only what undo sends.
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);

    // A time edit refreshes only its train's column.
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), m.index(0, c));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), m.index(m.rowCount() - 1, c));
    // Undo announces more roles than the train number edit in field_rows does: the editor text,
    // the background and the stop type are included too.
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(),
             QList<int>({Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole, Qt::BackgroundRole, StopTypeRole}));
    QCOMPARE(m.data(m.index(B, c)).toString(), QString("09:05"));
    QVERIFY(!red(C_ARR));
    // After undo, the lookup must return the stop now held in the array. Index 1 matches position
    // 1 because tr1 has a stop at each position.
    QVERIFY(TimetableModel::stop_at(master_at(m, c), 1) == master_at(m, c)->get("stops").as_array()->at(1).as_object());

    // A step of temporary stablings only changes nothing in the grid.
    changed.clear();
    ObjectRef op = f.project.diagram("wd")->get("operations").as_object()->get("op1").as_object();
    ObjectRef stabling = make_object({{"stabled_location", "車庫"},
                                      {"start_time", "10:00:00"},
                                      {"end_time", "11:00:00"},
                                      {"formations_can_changed", false},
                                      {"note", QString()}});
    // The record is changed by hand first and the event describing it is pushed afterwards. Undo
    // then has something to take back, just as after a real edit.
    op->get("temporary_stabling_events").as_array()->push_back(Value(stabling));
    EventStep stabling_step;
    stabling_step.push_back(std::make_unique<AddTemporaryStablingEvent>("wd", "op1", 0, stabling));
    f.history.push_events(std::move(stabling_step));
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(resets.count(), 0);

    // A step adding a train rebuilds the grid.
    const QString id = id_at(m, 1);
    EventStep add;
    // The event describes a column that is already in the grid, so nothing needs inserting first.
    // Undo removes that column, and the rebuild tops the blanks up to twenty again.
    add.push_back(std::make_unique<AddTrainEvent>("R", "outbound", id, "wd", 1, d_train_at(m, 1), master_at(m, 1)));
    f.history.push_events(std::move(add));
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(column_of(m, id), -1);
    QCOMPARE(blank_count(m), 20);

    // Another route's edits do not touch this grid.
    changed.clear();
    EventStep other;
    // The step belongs to the same route R but to its inbound direction, and uses the id tr1 as
    // well. Matching on the route or the train id alone would refresh the outbound column by
    // mistake.
    other.push_back(std::make_unique<ChangeTrainNumberEvent>("R", "inbound", "tr1", Value("x"), Value("y")));
    f.history.push_events(std::move(other));
    // Puts an inbound tr1 with the new number in place, so that undo has a record to write the old
    // number to.
    f.project.route("R")->get("inbound_trains").as_object()->set("tr1", make_object({{"train_number", "y"}}));
    QVERIFY(f.history.undo(f.project));
    QCOMPARE(changed.count(), 0);

    // A changed project before the next layout is followed by the model's own members.
    TimetableModel other_model(f.project);
    // This model has shown nothing yet, so attaching and detaching a history must work without a
    // laid-out grid.
    other_model.set_history_manager(&f.history);
    other_model.set_history_manager(nullptr);
    QVERIFY(!other_model.history_manager);
}

// Whatever a user types into a train's station cells, opening the saved file, looking at
// its tables and saving again gives the same file: no stop is emptied or dropped later.
void TestTimetableModelEdit::typed_times_survive_save_load_layout_save() {
    // Bit i of the pattern stands for rows[i]. Counting from 1 to 255 tries each non-empty choice
    // of timed station rows, and pattern 5, for instance, types times at A_DEP and C_ARR only.
    const int rows[] = {A_DEP, B, C_ARR, C_DEP, D_ARR, D_DEP, E, F_ARR};
    constexpr int count = sizeof rows / sizeof rows[0];
    QTemporaryDir dir;
    auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (int pattern = 1; pattern < (1 << count); ++pattern) {
        const QString first = dir.filePath("first.tovrax");
        const QString second = dir.filePath("second.tovrax");
        {
            Fixture f;
            f.show();
            TimetableModel& m = f.model;
            int column = 0;
            // Finds the first column that is not a saved train. Everything to its left is already
            // a train, so no other blank is converted and the column number holds through the
            // rebuilds.
            while (column < m.columnCount() && saved(d_train_at(m, column)))
                ++column;
            const QString train_id = id_at(m, column);
            for (int i = 0; i < count; ++i) {
                if (!(pattern & (1 << i)))
                    continue;
                // Times rise by three minutes per row, from "900" for the first to "921" for the
                // last, so they are in order along the route whatever the pattern.
                m.setData(m.index(rows[i], column), QString::number(900 + 3 * i));
                // The first time typed turns the blank into a train and queues a rebuild, which
                // has to finish before the next cell is edited.
                QCoreApplication::processEvents();
            }
            // Pass marks on the untimed end rows: stops without times, which a save drops.
            for (int i : {0, count - 1})
                if (!(pattern & (1 << i)))
                    m.setData(m.index(rows[i], column), 0, StopTypeRole);
            QVERIFY(f.project.master_train("R", "outbound", train_id));
            f.project.save_project(first);
        }
        {
            TovraxProject again = load_project(first);
            TimetableModel m(again);
            // Laying out each diagram in both directions gives the model its chance to alter the
            // stops it reads. Any such change would reach the second file.
            for (const Value& did : *again.diagrams_order)
                for (const char* direction : {"outbound", "inbound"})
                    m.update_data("R", did.as_string(), direction);
            again.save_project(second);
        }
        // The files are compared byte by byte. The failure message gives the pattern in binary,
        // where the rightmost digit is the first row, A_DEP.
        QVERIFY2(read(first) == read(second), qPrintable(QString::number(pattern, 2)));
    }
}

// QTEST_MAIN creates the application object that the queued rebuilds and processEvents depend on.
// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestTimetableModelEdit)
#include "tst_model_edit.moc"
