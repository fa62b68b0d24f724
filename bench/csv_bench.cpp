// tovrax_bench csv: export of the largest table of a project as CSV and its import back
// with the table's trains deleted first; checks that the import gives the exported trains.
// Then every table in turn goes through the same round trip on a fresh copy of the project:
// each of its trains must come back with every time it had (pass and operational-stop
// times aside, which the file does not carry back), and every other table must keep its
// train count and numbers. A failure ends with a non-zero exit after the figures.

#include "bench.h"
#include "bench_util.h"

#include "core/project.h"
#include "core/record.h"
#include "dialogs/export_csv.h"
#include "dialogs/import_csv.h"
#include "timetable/model.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <QMap>

#include <algorithm>
#include <string>
#include <vector>

namespace tovrax::bench {

namespace {

constexpr int kExportRuns = 9;
constexpr int kImportRuns = 5;

// Counts through the model what saved_ids() reads from the project: ids in train_ids without a
// record, or whose flag is not true, are left out.
qsizetype saved_trains(const TimetableModel& model) {
    qsizetype n = 0;
    const ObjectRef records = model.shown_diagram_trains();
    for (const Value& id : *model.train_ids)
        if (ObjectRef r = object_or_null(records, id.as_string()); r && r->get(QStringLiteral("to_be_saved")) == Value(true))
            ++n;
    return n;
}

const QString kSaved = QStringLiteral("to_be_saved");

struct Table {
    QString route_id;
    QString diagram_id;
    QString direction;
};

// The order is fixed by the project's own route and diagram order, so an index into this list
// names the same table for each copy loaded from the same file. run_csv() relies on that when it
// looks up numbers_before.
std::vector<Table> all_tables(const TovraxProject& project) {
    std::vector<Table> out;
    for (const QString& route_id : project.routes_order->to_string_list())
        for (const QString& diagram_id : project.diagrams_order->to_string_list())
            for (const QString& direction : {QStringLiteral("outbound"), QStringLiteral("inbound")})
                out.push_back({route_id, diagram_id, direction});
    return out;
}

// Saved train ids of a table in column order.
QStringList saved_ids(const TovraxProject& project, const Table& t) {
    QStringList out;
    const ObjectRef table = project.diagram_timetable(t.route_id, t.diagram_id);
    const ObjectRef records = object_or_null(table, direction_key(t.direction));
    // The order list decides the sequence and the records only filter it. run_csv() pairs trains
    // before and after the import by position, so this order matters.
    for (const Value& id : items(table, direction_order_key(t.direction)))
        if (ObjectRef r = object_or_null(records, id.as_string()); r && r->get(kSaved) == Value(true))
            out << id.as_string();
    return out;
}

// Sorting makes the comparison blind to column order but not to duplicates: two trains numbered
// 101 give two entries, and losing one of them shows.
QStringList sorted_numbers(const TovraxProject& project, const Table& t) {
    QStringList out;
    for (const QString& id : saved_ids(project, t))
        out << text(project.master_train(t.route_id, t.direction, id), QStringLiteral("train_number"));
    out.sort();
    return out;
}

// Stops whose times the file carries: "segment entry" -> arrival, departure.
QMap<QString, std::pair<Value, Value>> timed_stops(const ObjectRef& master) {
    QMap<QString, std::pair<Value, Value>> out;
    for (const Value& sv : items(master, QStringLiteral("stops"))) {
        ObjectRef s = sv.as_object();
        const Value arrival = s ? s->get(QStringLiteral("arrival_time")) : Value();
        const Value departure = s ? s->get(QStringLiteral("departure_time")) : Value();
        // A stop without a stop_type counts as 1 and stays in. One with neither time is dropped,
        // so it can't make two trains differ.
        if (!s || integer(s, QStringLiteral("stop_type"), 1) != 1 || !(arrival.truthy() || departure.truthy()))
            continue;
        // Should two stops share segment and entry, the later one replaces the earlier.
        out.insert(text(s, QStringLiteral("segment_id")) + QLatin1Char(' ') + text(s, QStringLiteral("station_entry_id")),
                   {arrival, departure});
    }
    return out;
}

// Every time the train had is back; an arrival it lacked may come back as a copy.
bool same_times(const ObjectRef& was, const ObjectRef& now) {
    const auto want = timed_stops(was);
    const auto got = timed_stops(now);
    // QMap returns its keys sorted, so comparing the lists compares the sets of stops. A timed
    // stop that was lost fails here, and so does one that was gained.
    if (got.keys() != want.keys())
        return false;
    for (auto it = want.cbegin(); it != want.cend(); ++it) {
        // value() returns a temporary pair; binding it to a const reference keeps it alive for the
        // rest of this pass.
        const auto& [arrival, departure] = got.value(it.key());
        // The departure must match even when it was null, while the arrival is checked only if
        // there was one. Null and 08:10 coming back as 08:10 and 08:10 passes; 08:09 and 08:10
        // coming back as 08:10 and 08:10 fails.
        if ((!it->first.is_null() && arrival != it->first) || departure != it->second)
            return false;
    }
    return true;
}

std::string table_name(const Table& t) {
    return (t.route_id + QLatin1Char('_') + t.diagram_id + QLatin1Char('_') + t.direction).toStdString();
}

}  // namespace

// Works in three parts: timed exports of the largest table, timed imports of the file they leave
// behind, then an untimed round trip of each table that has trains. The first two parts stop at
// the first failure, whereas the last collects changed tables and throws at the end.
int run_csv(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    static int argc = 1;
    static char name[] = "tovrax_bench";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString path = QString::fromStdString(args[0]);
    // Removed with the CSV file when the function ends, also when it ends by an exception.
    QTemporaryDir dir;
    const QString csv_path = dir.filePath(QStringLiteral("table.csv"));

    // Export: build the bytes and write the file.
    TovraxProject project = load_project(path);
    const LargestTable table = largest_table(project);
    if (table.trains <= 0)
        throw std::runtime_error("the project has no timetable with trains");
    qsizetype exported = 0;
    std::vector<double> export_times;
    {
        TimetableModel model(project);
        model.update_data(table.route_id, table.diagram_id, table.direction);
        exported = saved_trains(model);
        print_figure("csv_table_trains", static_cast<std::int64_t>(exported));
        print_figure("csv_table_rows", static_cast<std::int64_t>(model.rowCount()));
        ExportOptions options;
        options.show_seconds = true;
        // Each run writes to the same path, and the file left by the last one is what the timed
        // imports read.
        for (int i = 0; i < kExportRuns; ++i) {
            Stopwatch watch;
            write_export_file(csv_path, build_export(model, options));
            export_times.push_back(watch.seconds());
        }
    }
    print_figure("csv_file_bytes", static_cast<std::int64_t>(QFile(csv_path).size()));
    print_figure("csv_export_median_ms", median_ms(export_times));

    // Import with deletion, each run on a freshly loaded project: from the read of the file
    // to the grid laid out again.
    std::vector<double> import_times;
    for (int i = 0; i < kImportRuns; ++i) {
        // apply_import() changes the project, so a reused one would start the next run from
        // imported trains. Loading and filling the model stay outside the stopwatch.
        TovraxProject fresh = load_project(path);
        TimetableModel model(fresh);
        model.update_data(table.route_id, table.diagram_id, table.direction);
        ImportOptions options;
        options.delete_existing = true;
        Stopwatch watch;
        QFile file(csv_path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read the exported file");
        const QByteArray bytes = file.readAll();
        ImportPlanResult planned = plan_import(bytes, options, fresh, model);
        if (planned.outcome != ImportPlanResult::Outcome::Planned)
            throw std::runtime_error("import failed: " + planned.message.toStdString());
        apply_import(planned.plan, fresh, model);
        import_times.push_back(watch.seconds());
        const qsizetype imported = saved_trains(model);
        // Compares the number of trains alone; their numbers and times are checked in the round
        // trips below.
        if (imported != exported)
            throw std::runtime_error("the import gave " + std::to_string(imported) + " trains, not " +
                                     std::to_string(exported));
    }
    print_figure("csv_import_median_ms", median_ms(import_times));
    print_figure("csv_train_count", std::string_view("same"));

    // Every table's round trip.
    std::vector<std::string> faults;
    int tables = 0;
    const std::vector<Table> every = all_tables(project);
    for (const Table& shown : every) {
        TovraxProject fresh = load_project(path);
        TimetableModel model(fresh);
        model.update_data(shown.route_id, shown.diagram_id, shown.direction);
        const QStringList before = saved_ids(fresh, shown);
        // A table without saved trains has nothing to compare and is left out of the tables
        // figure.
        if (before.isEmpty())
            continue;
        ++tables;
        // Fetched before the import, because the old trains are deleted by it and their ids may
        // lead nowhere afterwards.
        std::vector<ObjectRef> masters;
        for (const QString& id : before)
            masters.push_back(fresh.master_train(shown.route_id, shown.direction, id));
        // Holds one list per entry of every, at the same index, including the shown table, whose
        // list is not used.
        std::vector<QStringList> numbers_before;
        for (const Table& t : every)
            numbers_before.push_back(sorted_numbers(fresh, t));

        ExportOptions export_options;
        // same_times() tests times for equality, so the file has to carry them to the second.
        export_options.show_seconds = true;
        // The bytes go straight to plan_import() without a file in between.
        const QByteArray bytes = build_export(model, export_options);
        ImportOptions options;
        options.delete_existing = true;
        ImportPlanResult planned = plan_import(bytes, options, fresh, model);
        // A refused plan ends the whole run at once, unlike a round trip that merely changes
        // something, which is noted in faults.
        if (planned.outcome != ImportPlanResult::Outcome::Planned)
            throw std::runtime_error("import of " + table_name(shown) + " failed: " + planned.message.toStdString());
        apply_import(planned.plan, fresh, model);

        const QStringList after = saved_ids(fresh, shown);
        int lost = 0;
        // Stops at the shorter list. With 120 trains before and 118 after, 118 pairs are compared
        // and the missing two are caught by the size test below. A train dropped in the middle
        // shifts all later pairs, so lost can be far larger than the number of trains missing.
        for (qsizetype i = 0; i < std::min(before.size(), after.size()); ++i) {
            const ObjectRef was = masters[static_cast<std::size_t>(i)];
            const ObjectRef now = fresh.master_train(shown.route_id, shown.direction, after[i]);
            // A train counts once, whether its number, its times or both differ.
            if (text(now, QStringLiteral("train_number")) != text(was, QStringLiteral("train_number")) ||
                !same_times(was, now))
                ++lost;
        }
        int other_changed = 0;
        std::string first_changed;
        for (std::size_t t = 0; t < every.size(); ++t) {
            const Table& other = every[t];
            if (other.route_id == shown.route_id && other.diagram_id == shown.diagram_id &&
                other.direction == shown.direction)
                continue;
            const QStringList now = sorted_numbers(fresh, other);
            if (now == numbers_before[t])
                continue;
            // Details are kept for the first changed table alone, for example 40 -> 38. Equal
            // sizes, such as 40 -> 40, mean that a number changed rather than the count.
            if (other_changed++ == 0)
                first_changed = " (" + table_name(other) + " " + std::to_string(numbers_before[t].size()) + " -> " +
                                std::to_string(now.size()) + ")";
        }
        const std::string name = table_name(shown);
        const std::string figure = "trains " + std::to_string(before.size()) + " -> " + std::to_string(after.size()) +
                                   ", trains without every time " + std::to_string(lost) +
                                   ", other tables changed " + std::to_string(other_changed) + first_changed;
        print_figure("csv_roundtrip_" + name, std::string_view(figure));
        // Recorded instead of thrown, so the remaining tables are still checked and their figures
        // printed.
        if (before.size() != after.size() || lost > 0 || other_changed > 0)
            faults.push_back(name);
    }
    print_figure("csv_roundtrip_tables", static_cast<std::int64_t>(tables));
    print_figure("csv_roundtrip_faulty_tables", static_cast<std::int64_t>(faults.size()));
    // Comes after the last figure, so the output is complete even when the run fails.
    if (!faults.empty())
        throw std::runtime_error("the round trip changed " + std::to_string(faults.size()) + " tables, the first " +
                                 faults.front());
    return 0;
}

}  // namespace tovrax::bench
