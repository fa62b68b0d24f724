// tovrax_bench: measures the project file's load and save on large generated projects.
// Each measurement is a subcommand; add new ones to the table below.

#include "bench.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tovrax::bench {

namespace {

// Runs one measurement per process: the first command-line argument picks a row of this table, and
// the remaining arguments go to that row's function. The table also supplies the help text, so a
// new row is enough to make a subcommand both callable and listed. Results leave through the
// print_figure overloads as name=value lines on stdout, while errors go to stderr. The exit status
// is 2 for wrong usage, 1 for a failed run, and otherwise what the subcommand returns.
constexpr Subcommand kSubcommands[] = {
    {"generate", "generate OUT [--routes N] [--trains N] [--stations N] [--diagrams N] [--time-step S]\n"
                 "    writes a deterministic large project (gzip when OUT ends in .tovr);\n"
                 "    --trains counts the trains of one direction of one route (default 4 x 1500 x 40, 2 diagrams,\n"
                 "    times in steps of 15 seconds)",
     run_generate},
    {"roundtrip", "roundtrip IN OUT\n"
                  "    loads IN and saves OUT, printing load, look-up and save times and peak memory",
     run_roundtrip},
    {"gui", "gui IN\n"
            "    the main window offscreen at 1600 x 1000 on the largest table of IN: tab and route switch,\n"
            "    grid repaint, typing a time with Enter until the next editor is open (medians in ms)",
     run_gui},
    {"pickers", "pickers IN [LARGE_TABLE_IN]\n"
                "    on the largest table of IN, offscreen: a train-number search keystroke (handler, and with\n"
                "    the paint), the train chooser's opening and filtering, the diagram chooser's OK adding 100\n"
                "    trains to another diagram with the grid rebuilt; the search keystroke also on\n"
                "    LARGE_TABLE_IN (medians in ms)",
     run_pickers},
    {"line-station", "line-station IN\n"
                     "    the line and station editor offscreen on the first line of IN: opening (build, show, first\n"
                     "    paint), running times of the line (medians in ms), deleting a track, removing an entry and\n"
                     "    deleting the line (one run each, ms)",
     run_line_station},
    {"route", "route IN\n"
              "    the route editor offscreen on the route of IN with the most trains: opening it, and editing,\n"
              "    splitting and deleting its second segment with the rows and preview rebuilt (medians in ms)",
     run_route},
    {"csv", "csv IN\n"
            "    CSV export of the largest table of IN and its import back with deletion (medians in ms)",
     run_csv},
    {"editors", "editors IN\n"
                "    the train type and diagram editors offscreen on IN: opening each, the calendar's month repaint,\n"
                "    page turn and drag step (also with 100 periods and 2,000 exceptions), deleting a train type,\n"
                "    copying and deleting a diagram (medians in ms)",
     run_editors},
    {"columns", "columns IN\n"
                "    the grid's column commands in the main window offscreen on the largest table of IN: adding 20\n"
                "    columns, deleting 100 trains and every train, a split, duplicating one train 100 and 5000 times\n"
                "    (medians in ms; \"own\" ends where the grid's layout begins)",
     run_columns},
    {"diagram", "diagram IN\n"
                "    the train graph offscreen at 1600 x 1000 on the route with the most trains of IN: drawing, 120-px\n"
                "    pans, full repaints, and the busiest station's timetable (medians in ms)",
     run_diagram},
    {"fixpoint", "fixpoint IN OUT\n"
                 "    loads IN, lays out every table of every route, diagram and direction as the grid does,\n"
                 "    and saves OUT: for a project in its saved form OUT has IN's bytes",
     run_fixpoint},
    {"popups", "popups IN\n"
               "    on the largest table of IN, offscreen: the operation popup's opening with three cards, and each\n"
               "    change in the popup and in the subsequent-train editor until the grid has repainted\n"
               "    (medians in ms)",
     run_popups},
    {"operation-editor", "operation-editor IN\n"
                         "    the vehicle operation editor offscreen on the largest group of the first diagram of IN:\n"
                         "    deleting the group with its operations, deleting one operation, and the look-up rebuild\n"
                         "    alone (medians in ms)",
     run_operation_editor},
    {"timeline", "timeline IN [PICTURES]\n"
                 "    the vehicle-operation page offscreen on the diagram of IN with the most operations: the tab\n"
                 "    switch onto its largest group with its paint (nothing changed, and after an edit elsewhere),\n"
                 "    the undo of a grid step with no bar in that group, a rebuild of a group of all its\n"
                 "    operations, a drag step with its repaint, a one-bar move and its undo (medians in ms);\n"
                 "    with PICTURES, the largest group's chart at every width as PNG files in that folder",
     run_timeline},
};

// Each usage text starts with the subcommand's own name and carries the indentation of its further
// lines, so only the first line is indented here. The stream is a parameter because requested help
// goes to stdout and help after a mistake to stderr.
void print_usage(std::ostream& out) {
    out << "usage: tovrax_bench SUBCOMMAND [ARGS...]\n\nsubcommands:\n";
    for (const Subcommand& cmd : kSubcommands)
        out << "  " << cmd.usage << "\n";
}

// Reads one number from Linux's per-process status file. The result is 0 when the file cannot be
// opened or has no such field, so a caller cannot tell that from a real zero.
std::int64_t status_field_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon must follow the name directly, so a field whose name merely begins with the
        // wanted one does not match. The length test comes first to keep the index inside the
        // line.
        if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':') {
            // For "VmHWM:   20480 kB" the text after the colon is parsed: the extraction skips the
            // blanks, reads 20480 and stops before the unit.
            std::istringstream rest(line.substr(field.size() + 1));
            std::int64_t kib = 0;
            rest >> kib;
            return kib;
        }
    }
    return 0;
}

}  // namespace

// The kernel's high-water mark of resident memory covers the whole life of the process, so it
// includes everything done before the call and does not fall when memory is freed.
std::int64_t peak_rss_kib() { return status_field_kib("VmHWM"); }
std::int64_t current_rss_kib() { return status_field_kib("VmRSS"); }

// A string_view need not end in a null character, so the name is printed with an explicit length,
// which printf expects as an int. The value has six decimals: 1.5 prints as 1.500000.
void print_figure(std::string_view name, double value) {
    std::printf("%.*s=%.6f\n", static_cast<int>(name.size()), name.data(), value);
    // Flushing after each figure keeps those already measured visible when a later step fails or
    // the output is piped.
    std::fflush(stdout);
}

// Callers cast counts to std::int64_t because a plain int or size_t converts equally well to this
// overload and the double one, and the call would be ambiguous. The cast to long long matches %lld
// on platforms where std::int64_t is a plain long.
void print_figure(std::string_view name, std::int64_t value) {
    std::printf("%.*s=%lld\n", static_cast<int>(name.size()), name.data(), static_cast<long long>(value));
    std::fflush(stdout);
}

// Both lengths are passed explicitly, in the order length then pointer for each %.*s.
void print_figure(std::string_view name, std::string_view value) {
    std::printf("%.*s=%.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()),
                value.data());
    std::fflush(stdout);
}

}  // namespace tovrax::bench

int main(int argc, char** argv) {
    using namespace tovrax::bench;
    // This check also makes argv[1] and the start of the argument range at argv + 2 valid further
    // down.
    if (argc < 2) {
        print_usage(std::cerr);
        return 2;
    }
    const std::string_view name = argv[1];
    // Help is handled before the table is searched, so a row named "help" would never be reached.
    // Being asked for, it counts as success.
    if (name == "help" || name == "--help" || name == "-h") {
        print_usage(std::cout);
        return 0;
    }
    for (const Subcommand& cmd : kSubcommands) {
        if (cmd.name != name)
            continue;
        try {
            // The subcommand sees only what follows its name: "gui IN" gives a list with IN at
            // index 0, and "gui" alone gives an empty list. Checking the count is left to the
            // subcommand.
            return cmd.run(Args(argv + 2, argv + argc));
        } catch (const UsageError& e) {
            // Handlers are tried in order, so this one stands before the general one to keep
            // status 2 and the usage text for wrong arguments, even if UsageError derives from
            // std::exception.
            std::cerr << "tovrax_bench " << name << ": " << e.what() << "\nusage: tovrax_bench " << cmd.usage << "\n";
            return 2;
        } catch (const std::exception& e) {
            std::cerr << "tovrax_bench " << name << ": " << e.what() << "\n";
            return 1;
        }
    }
    // Reached only when no row matched, since a matching row returns from the try block or from
    // one of its handlers.
    std::cerr << "tovrax_bench: unknown subcommand '" << name << "'\n";
    print_usage(std::cerr);
    return 2;
}
