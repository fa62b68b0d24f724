// tovrax_bench pickers: the train-number search and the grid's choosers on the largest
// table of a project, offscreen at 1600 x 1000: a search keystroke with and without the
// repaint that follows, the train chooser's opening and filtering, and the diagram
// chooser's OK that adds 100 trains to another diagram (the grid rebuilt).
// With a second project (one large table), the search keystroke on it too.

#include "bench.h"
#include "bench_util.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "core/record.h"
#include "main_window.h"
#include "timetable/dialogs/pickers.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace tovrax::bench {

namespace {

constexpr int kSearchNumbers = 12;
constexpr int kPickerRuns = 10;
constexpr int kDiagramRuns = 5;
constexpr int kAddedTrains = 100;

// A main window showing the table with the most trains of its project.
struct Shown {
    std::unique_ptr<MainWindow> window;
    QString route_id, diagram_id, direction;

    explicit Shown(const QString& path) : window(show_largest_table(path, quiet_prompts())) {
        TimetableModel* model = window->timetable_model();
        route_id = model->route_id;
        diagram_id = model->diagram_id;
        direction = model->direction;
    }

    void settle() const { settle_and_paint(*window); }
    TimetableModel* model() const { return window->timetable_model(); }
    // Numbers of saved trains spread over the table.
    QStringList numbers(int count) const {
        QStringList out;
        const int columns = model()->columnCount();
        for (int i = 0; i < count; ++i) {
            const int column = static_cast<int>((static_cast<qint64>(i) * 7919 + columns / 3) % columns);
            const QString number =
                model()->data(model()->index(TimetableModel::TRAIN_NUMBER_ROW, column)).toString().trimmed();
            if (!number.isEmpty())
                out << number;
        }
        return out;
    }
};

// Typing each number into the search field, one character at a time, after an empty
// field: the handler alone, then the handler with the paint it leads to.
void measure_search(const Shown& shown, const char* prefix) {
    QLineEdit* field = shown.window->train_search_edit;
    const QStringList numbers = shown.numbers(kSearchNumbers);
    std::vector<double> handler, with_paint;
    for (const bool paint : {false, true}) {
        for (const QString& number : numbers) {
            field->clear();
            shown.settle();
            for (qsizetype n = 1; n <= number.size(); ++n) {
                Stopwatch watch;
                field->setText(number.left(n));
                if (paint)
                    QCoreApplication::processEvents();
                (paint ? with_paint : handler).push_back(watch.seconds());
                if (!paint)
                    shown.settle();
            }
        }
    }
    field->clear();
    shown.settle();
    // The matching alone, over every column.
    std::vector<double> scan;
    for (const QString& number : numbers) {
        Stopwatch watch;
        shown.window->_get_matching_train_columns(number.left(2));
        scan.push_back(watch.seconds());
    }
    print_figure(std::string(prefix) + "_scan_median_ms", median_ms(scan));
    print_figure(std::string(prefix) + "_keystroke_median_ms", median_ms(handler));
    print_figure(std::string(prefix) + "_keystroke_max_ms", *std::max_element(handler.begin(), handler.end()) * 1000.0);
    print_figure(std::string(prefix) + "_keystroke_paint_median_ms", median_ms(with_paint));
}

void measure_train_picker(const Shown& shown) {
    QPushButton button(QStringLiteral("train"));
    button.resize(300, 30);
    std::vector<double> open, keys;
    const QStringList numbers = shown.numbers(3);
    for (int i = 0; i < kPickerRuns; ++i) {
        Stopwatch watch;
        TrainPicker picker(&button, shown.window->project, shown.diagram_id, shown.route_id, shown.direction, {},
                           std::nullopt, std::nullopt);
        picker.move(100, 100);
        picker.show();
        QCoreApplication::processEvents();
        picker.repaint();
        open.push_back(watch.seconds());
        if (i == 0)
            print_figure("picker_train_rows", static_cast<std::int64_t>(picker.list_widget->count()));
        if (i < 3) {
            const QString number = numbers.value(i).toLower();
            for (qsizetype n = 1; n <= number.size(); ++n) {
                Stopwatch key;
                picker.search_edit->setText(number.left(n));
                QCoreApplication::processEvents();
                picker.repaint();
                keys.push_back(key.seconds());
            }
            // Back to every row, as deleting the text does.
            Stopwatch key;
            picker.search_edit->clear();
            QCoreApplication::processEvents();
            picker.repaint();
            keys.push_back(key.seconds());
        }
        picker.close();
    }
    print_figure("picker_train_open_median_ms", median_ms(open));
    print_figure("picker_train_keystroke_median_ms", median_ms(keys));
    print_figure("picker_train_keystroke_max_ms", *std::max_element(keys.begin(), keys.end()) * 1000.0);
}

// OK on 100 trains of the shown table that the other diagram lacks, then the rebuild the
// grid makes; undone between runs.
void measure_diagram_picker(const Shown& shown) {
    TovraxProject& project = shown.window->project;
    QString other;
    for (const Value& v : *project.diagrams_order)
        if (v.as_string() != shown.diagram_id)
            other = v.as_string();
    if (other.isEmpty()) {
        print_figure("picker_diagram_ok", std::string_view("no other diagram"));
        return;
    }
    QStringList ids;
    for (const Value& v : *shown.model()->train_ids) {
        const ObjectRef master = project.master_train(shown.route_id, shown.direction, v.as_string());
        if (master && !items(master, keys::_diagram_ids).contains(Value(other)) &&
            boolean(project.diagram_train(shown.route_id, shown.diagram_id, shown.direction, v.as_string()),
                    keys::to_be_saved))
            ids << v.as_string();
        if (ids.size() == kAddedTrains)
            break;
    }
    print_figure("picker_diagram_trains", static_cast<std::int64_t>(ids.size()));
    std::vector<double> runs;
    for (int i = 0; i < kDiagramRuns; ++i) {
        DiagramPicker picker(shown.window->timetable_view, project, ids, shown.diagram_id, shown.route_id,
                             shown.direction);
        for (const auto& [id, box] : picker.check_boxes)
            if (id == other)
                box->setChecked(true);
        Stopwatch watch;
        picker.ok_button->click();
        shown.model()->update_data(shown.route_id, shown.diagram_id, shown.direction);
        shown.settle();
        runs.push_back(watch.seconds());
        shown.window->_on_undo();
        shown.settle();
    }
    print_figure("picker_diagram_ok_median_ms", median_ms(runs));
}

}  // namespace

int run_pickers(const Args& args) {
    if (args.empty() || args.size() > 2)
        throw UsageError("expected IN [LARGE_TABLE_IN]");
    BenchApplication app;

    {
        const Shown shown(QString::fromStdString(args[0]));
        print_figure("search_table_columns", static_cast<std::int64_t>(shown.model()->columnCount()));
        measure_search(shown, "search");
        measure_train_picker(shown);
        measure_diagram_picker(shown);
    }
    if (args.size() == 2) {
        const Shown shown(QString::fromStdString(args[1]));
        print_figure("search_large_table_columns", static_cast<std::int64_t>(shown.model()->columnCount()));
        measure_search(shown, "search_large");
    }
    return 0;
}

}  // namespace tovrax::bench
