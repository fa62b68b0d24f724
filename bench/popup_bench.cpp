// tovrax_bench popups: the operation assignment popup and the subsequent-train editor on
// the largest table of a project, offscreen at 1600 x 1000: opening the popup for a train
// with three cards, and each change in either editor until the grid has repainted.

#include "bench.h"
#include "bench_util.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "core/record.h"
#include "main_window.h"
#include "timetable/dialogs/operation_picker.h"
#include "timetable/dialogs/subsequent_train_dialog.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace tovrax::bench {

namespace {

// Two editors are exercised in turn on the same window, each on a saved train near the middle of
// the table. Each measurement keeps a deep copy of the list it is about to change, runs rounds of
// edits through a common timing helper and collects the times by kind of change. Every round ends
// by deleting the entry it added, so the rounds start from a comparable state. Afterwards the undo
// history is cleared and the saved list is put back with its derived links, so the second
// measurement does not inherit the first one's edits.
constexpr int kOpenRuns = 10;
constexpr int kChangeRounds = 8;

// One change and the paint of the grid that its notice asks for.
double timed(const std::function<void()>& change) {
    // The event pass lies inside the timing because a repaint requested by the change is only
    // queued when the change returns.
    Stopwatch watch;
    change();
    QCoreApplication::processEvents();
    return watch.seconds();
}

using Figures = std::map<std::string, std::vector<double>>;

// The closing median and maximum pool every sample, so a kind measured twice per round weighs
// double. Eight popup rounds give 16 "pick" samples and 8 of each of the other five kinds, 56 in
// all. At least one sample is needed for the maximum.
void report(const Figures& figures, const char* prefix) {
    std::vector<double> all;
    for (const auto& [name, runs] : figures) {
        print_figure(std::string(prefix) + "_" + name + "_median_ms", median_ms(runs));
        all.insert(all.end(), runs.begin(), runs.end());
    }
    print_figure(std::string(prefix) + "_change_median_ms", median_ms(all));
    print_figure(std::string(prefix) + "_change_max_ms", *std::max_element(all.begin(), all.end()) * 1000.0);
}

// A saved train in the middle of the shown table.
QString middle_train(const TimetableModel* model) {
    const TovraxProject& project = *model->project;
    const int columns = model->columnCount();
    for (int i = 0; i < columns; ++i) {
        // The search starts at the middle column and wraps round, so every column is tried once: 5
        // columns are visited as 2, 3, 4, 0, 1.
        const QString id = model->train_ids->at(static_cast<std::size_t>((columns / 2 + i) % columns)).as_string();
        if (boolean(project.diagram_train(model->route_id, model->diagram_id, model->direction, id), keys::to_be_saved))
            return id;
    }
    throw std::runtime_error("the shown table has no saved train");
}

void measure_operation_popup(MainWindow& window) {
    TimetableModel* model = window.timetable_model();
    TovraxProject& project = window.project;
    const ObjectRef diagram = project.diagram(model->diagram_id);
    const ObjectRef groups = object_or_null(diagram, keys::operation_groups);
    print_figure("popup_diagram_operations", static_cast<std::int64_t>(members(diagram, keys::operations).size()));
    print_figure("popup_diagram_groups",
                 static_cast<std::int64_t>(items(diagram, keys::operation_groups_order).size()));

    // Three cards: the first operation of each of the first groups (more of the first
    // group when there are fewer than three).
    ArrayRef three = make_array();
    const QStringList order = items(diagram, keys::operation_groups_order).to_string_list();
    // Each round takes one operation from every group before any group gives a second. With group
    // A holding four and B one, the cards are A's first, B's first and A's second. Three rounds
    // are enough even for a single group, which then supplies one card per round.
    for (int round = 0; three->size() < 3 && round < 3; ++round)
        for (const QString& group_id : order) {
            const Array& ops = items(object_or_null(groups, group_id), keys::operations);
            if (static_cast<int>(ops.size()) > round && three->size() < 3)
                three->push_back(make_object({{keys::operation_id, ops[static_cast<std::size_t>(round)].as_string()},
                                              {keys::formation_is_reversed, false}}));
        }
    // Too little data is reported as a figure instead of an error, so the subsequent-train
    // measurement still runs. Nothing has been changed in the project at this point.
    if (three->size() < 3) {
        print_figure("popup_open", std::string_view("fewer than three operations in groups"));
        return;
    }
    const QString train_id = middle_train(model);
    const ObjectRef record = project.diagram_train(model->route_id, model->diagram_id, model->direction, train_id);
    // A deep copy keeps the original list out of reach of the edits made below.
    const ArrayRef before = deep_copy(array_or_empty(record, keys::operations));
    record->set(keys::operations, three);
    // The list was written straight into the record, so the look-up derived from it has to be
    // rebuilt before a popup is opened.
    project._build_operation_train_lookup();

    // The popup is shown without a modal loop, so control returns here. The explicit repaint makes
    // its first paint part of the opening time. The caller owns the returned popup and deletes it.
    auto open = [&] {
        auto* popup = new OperationPickerDialog(window.timetable_view, project, model->diagram_id, model->route_id,
                                                model->direction, train_id);
        popup->move(100, 100);
        popup->show();
        QCoreApplication::processEvents();
        popup->repaint();
        return popup;
    };
    std::vector<double> opening;
    for (int i = 0; i < kOpenRuns; ++i) {
        Stopwatch watch;
        OperationPickerDialog* popup = open();
        opening.push_back(watch.seconds());
        // Closing and deleting come after the sample is stored, and the event pass then clears
        // what they leave queued before the next opening is timed.
        popup->done(QDialog::Rejected);
        delete popup;
        QCoreApplication::processEvents();
    }
    print_figure("popup_open_three_cards_median_ms", median_ms(opening));

    Figures changes;
    // One popup serves all rounds, so these figures contain no opening cost.
    OperationPickerDialog* popup = open();
    for (int round = 0; round < kChangeRounds; ++round) {
        changes["add"].push_back(timed([&] { popup->add_button->click(); }));
        // The new card is looked up in the last row, and the pointer is used only within this
        // round because the card is deleted at its end.
        OperationItemWidget* card = popup->card_at(popup->list_widget->count() - 1);
        // The index runs 1, 2, 3, 1 and so on over the rounds, leaving out entry 0.
        changes["pick"].push_back(timed([&] { card->operation_combo->setCurrentIndex(1 + round % 3); }));
        // Another group than the one the pick showed.
        const int shown_group = card->group_combo->currentIndex();
        // This steps through entries 1 to count - 1 and never lands on 0. With four entries, 1
        // leads to 2, 2 to 3, and 3 back to 1, since 3 % 3 + 1 is 1.
        const int next_group = shown_group % (card->group_combo->count() - 1) + 1;
        changes["group"].push_back(timed([&] { card->group_combo->setCurrentIndex(next_group); }));
        changes["pick"].push_back(timed([&] { card->operation_combo->setCurrentIndex(1); }));
        changes["toggle"].push_back(timed([&] { card->reversed_check->click(); }));
        changes["drop"].push_back(timed([&] {
            // A drag is imitated by moving the last row to the top in the list's model. The
            // popup's own sync before the move and its follow-up after it are called by hand and
            // counted in the time.
            popup->sync_operations_to_project();
            popup->list_widget->model()->moveRow(QModelIndex(), popup->list_widget->count() - 1, QModelIndex(), 0);
            popup->_after_row_moved();
        }));
        // The move put this round's card in row 0, so it is fetched from there; deleting it leaves
        // the other cards for the next round.
        card = popup->card_at(0);
        changes["delete"].push_back(timed([&] { card->delete_button->click(); }));
        QCoreApplication::processEvents();
    }
    report(changes, "popup");
    popup->done(QDialog::Rejected);
    delete popup;

    // Recorded undo steps would refer to the edited list, which is replaced next without going
    // through the history.
    window.history_manager->clear();
    record->set(keys::operations, before);
    project._build_operation_train_lookup();
    QCoreApplication::processEvents();
}

void measure_subsequent_editor(MainWindow& window) {
    TimetableModel* model = window.timetable_model();
    TovraxProject& project = window.project;
    const QString train_id = middle_train(model);
    const ObjectRef record = project.diagram_train(model->route_id, model->diagram_id, model->direction, train_id);
    const ObjectRef master = project.master_train(model->route_id, model->direction, train_id);
    const ArrayRef before = deep_copy(array_or_empty(record, keys::subsequent_trains));
    // A later train of the same table to pick.
    const qsizetype at = model->train_ids->index_of(Value(train_id));
    // The target is the train in the column right after the edited one, hence on the same route
    // and in the same direction.
    const QString target = model->train_ids->at(static_cast<std::size_t>(at + 1)).as_string();
    const int other_route = project.routes_order->size() > 1 ? 1 : 0;

    SubsequentTrainDialog dialog(window.timetable_view, project, record, master, model->diagram_id, model->route_id,
                                 model->direction);
    dialog.show();
    QCoreApplication::processEvents();
    const int shown_route = static_cast<int>(project.routes_order->index_of(Value(model->route_id)));
    // These are the direction indexes passed to the dialog's handler, with outbound first.
    const int outbound = 0, inbound = 1;
    const int back = model->direction == QLatin1String("inbound") ? inbound : outbound;
    Figures changes;
    for (int round = 0; round < kChangeRounds; ++round) {
        changes["add"].push_back(timed([&] { dialog.add_button->click(); }));
        // The entry just added is the last one, and its index stays valid until the delete that
        // ends the round.
        const int last = static_cast<int>(dialog.entry_boxes.size()) - 1;
        changes["pick"].push_back(timed([&] { dialog._set_train(last, target); }));
        const int away = back == outbound ? inbound : outbound;
        // The handlers are called directly with an entry and an index. Direction and route each go
        // away and back, giving two samples per round and ending on the shown table's values.
        changes["direction"].push_back(timed([&] { dialog._on_direction_activated(last, away); }));
        changes["direction"].push_back(timed([&] { dialog._on_direction_activated(last, back); }));
        // Routes are given by position in the project's order. A table shown from route 0 switches
        // to 1, from 1 to 0 and from 2 to 1; with a single route the index stays 0.
        const int elsewhere = other_route == shown_route ? 0 : other_route;
        changes["route"].push_back(timed([&] { dialog._on_route_activated(last, elsewhere); }));
        changes["route"].push_back(timed([&] { dialog._on_route_activated(last, shown_route); }));
        // The target is set again after the switches, so the deletion is timed on an entry given
        // the same train in every round.
        changes["pick"].push_back(timed([&] { dialog._set_train(last, target); }));
        changes["delete"].push_back(timed([&] { dialog._on_delete(last); }));
        QCoreApplication::processEvents();
    }
    report(changes, "subsequent");
    dialog.done(QDialog::Rejected);

    window.history_manager->clear();
    // The current list must be copied before it is overwritten, because the link update takes both
    // the list being replaced and the one restored.
    const ArrayRef now = deep_copy(array_or_empty(record, keys::subsequent_trains));
    record->set(keys::subsequent_trains, before);
    project.update_train_subsequent_links(model->route_id, model->direction, train_id, now, before);
}

}  // namespace

int run_popups(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    BenchApplication app;

    // The window is declared after the application object and is therefore destroyed before it, as
    // Qt widgets require.
    std::unique_ptr<MainWindow> window = show_largest_table(QString::fromStdString(args[0]), quiet_prompts());
    print_figure("popup_table_columns", static_cast<std::int64_t>(window->timetable_model()->columnCount()));
    measure_operation_popup(*window);
    measure_subsequent_editor(*window);
    return 0;
}

}  // namespace tovrax::bench
