// roundtrip IN OUT: the user's open-and-save cycle, timed phase by phase.

#include "bench.h"

#include "core/project.h"

#include <QFileInfo>
#include <QString>

namespace tovrax::bench {

int run_roundtrip(const Args& args) {
    if (args.size() != 2)
        throw UsageError("expects IN and OUT");
    const QString in = QString::fromStdString(args[0]);
    const QString out = QString::fromStdString(args[1]);

    // The whole load: read, decompress, parse, memory form, runtime keys and look-ups.
    Stopwatch load_clock;
    TovraxProject project = load_project(in);
    const double load_s = load_clock.seconds();
    print_figure("file", std::string_view(args[0]));
    print_figure("file_bytes", static_cast<std::int64_t>(QFileInfo(in).size()));
    print_figure("load_s", load_s);
    print_figure("peak_after_load_kib", peak_rss_kib());
    print_figure("rss_after_load_kib", current_rss_kib());

    // The two full rebuilds that editing commands fall back on (a diagram copy, the
    // operation editor's deletions, the CSV import).
    Stopwatch lookup_clock;
    project._build_operation_train_lookup();
    project.update_subsequent_reverse_lookup();
    print_figure("lookups_s", lookup_clock.seconds());

    Stopwatch save_clock;
    save_project(project, out);
    print_figure("save_s", save_clock.seconds());
    print_figure("out_bytes", static_cast<std::int64_t>(QFileInfo(out).size()));
    print_figure("peak_kib", peak_rss_kib());
    return 0;
}

}  // namespace tovrax::bench
