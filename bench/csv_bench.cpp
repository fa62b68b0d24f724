// tovrax_bench csv: export of the largest table of a project as CSV and its import back
// with the table's trains deleted first; checks that the import gives the exported trains.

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

#include <algorithm>
#include <vector>

namespace tovrax::bench {

namespace {

constexpr int kExportRuns = 9;
constexpr int kImportRuns = 5;

qsizetype saved_trains(const TimetableModel& model) {
    qsizetype n = 0;
    const ObjectRef records = model.shown_diagram_trains();
    for (const Value& id : *model.train_ids)
        if (ObjectRef r = object_or_null(records, id.as_string()); r && r->get(QStringLiteral("to_be_saved")) == Value(true))
            ++n;
    return n;
}

}  // namespace

int run_csv(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    static int argc = 1;
    static char name[] = "tovrax_bench";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString path = QString::fromStdString(args[0]);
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
        if (imported != exported)
            throw std::runtime_error("the import gave " + std::to_string(imported) + " trains, not " +
                                     std::to_string(exported));
    }
    print_figure("csv_import_median_ms", median_ms(import_times));
    print_figure("csv_train_count", std::string_view("same"));
    return 0;
}

}  // namespace tovrax::bench
