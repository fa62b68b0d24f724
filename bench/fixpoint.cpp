// fixpoint IN OUT: opening a project, looking at every table and saving it must not
// change the file; a generated preset has to stand that, or the figures of a roundtrip
// describe a file no user would keep.

#include "bench.h"

#include "core/history_manager.h"
#include "core/project.h"
#include "timetable/model.h"

#include <QGuiApplication>
#include <QString>

namespace tovrax::bench {

int run_fixpoint(const Args& args) {
    if (args.size() != 2)
        throw UsageError("expects IN and OUT");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tovrax_bench";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    TovraxProject project = load_project(QString::fromStdString(args[0]));
    HistoryManager history;
    TimetableModel model(project, &history);
    std::int64_t tables = 0;
    // Copies of the ids: a layout may add blank trains but never routes or diagrams.
    const QStringList route_ids = project.routes_order->to_string_list();
    const QStringList diagram_ids = project.diagrams_order->to_string_list();
    for (const QString& route_id : route_ids) {
        for (const QString& diagram_id : diagram_ids) {
            if (!project.diagram_timetable(route_id, diagram_id))
                continue;
            for (const QString& direction : {QStringLiteral("outbound"), QStringLiteral("inbound")}) {
                model.update_data(route_id, diagram_id, direction);
                ++tables;
            }
        }
    }
    print_figure("fixpoint_tables", tables);
    save_project(project, QString::fromStdString(args[1]));
    return 0;
}

}  // namespace tovrax::bench
