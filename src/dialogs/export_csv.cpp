/*
 * Writes the timetable on screen to a CSV file. The flow at the end checks that a timetable is
 * shown, asks for the path and then the options, builds the whole content in memory and only then
 * writes it. The builder first picks the trains to export and then adds row after row, each going
 * through that same list of columns, so every row has to yield one cell per train even where there
 * is nothing to show. Failures on the way are thrown and end up in a single error message.
 */
#include "dialogs/export_csv.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/keys.h"
#include "core/project.h"
#include "core/timetable_csv.h"
#include "timetable/model.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <exception>

namespace tovrax {

namespace {

const QString kCsvFilter = QStringLiteral("CSVファイル (*.csv)");
const QString kArrivalMark = QStringLiteral("[着]");
const QString kDepartureMark = QStringLiteral("[発]");

// The label of a station row and its arrival/departure mark, for the split layout.
std::pair<QString, QString> split_station_label(const QString& name) {
    // A name ending in a mark is cut before it, and any spaces left at the end go too: "東京 [着]"
    // becomes "東京" and "着". A name with neither mark is returned whole with an empty second part.
    for (const QString& mark : {kArrivalMark, kDepartureMark}) {
        if (name.endsWith(mark)) {
            QString base = name.left(name.size() - mark.size());
            while (!base.isEmpty() && base.back().isSpace())
                base.chop(1);
            return {base, mark == kArrivalMark ? QStringLiteral("着") : QStringLiteral("発")};
        }
    }
    return {name, QString()};
}

bool is_exported(const ObjectRef& d_train, const ObjectRef& master, const TovraxProject& project,
                 bool include_not_in_service) {
    const Value* saved = d_train ? d_train->find(keys::to_be_saved) : nullptr;
    // Only a stored boolean true counts. A missing train, a missing key or a value of another type
    // keeps the train out of the file, whatever the options say.
    if (!saved || !saved->is_bool() || !saved->as_bool())
        return false;
    // Returns before the train's master record is looked at, so a train without one can still be
    // exported. build_export allows for that.
    if (include_not_in_service)
        return true;
    ObjectRef type = object_or_null(project.train_types, text(master, keys::train_type_id));
    const Value* in_service = type ? type->find(keys::is_in_service) : nullptr;
    // A train whose type is missing or carries no such flag counts as not in service.
    return in_service && in_service->is_bool() && in_service->as_bool();
}

QString subsequent_numbers(const ObjectRef& d_train, const TovraxProject& project) {
    QStringList numbers;
    for (const Value& lv : items(d_train, keys::subsequent_trains)) {
        ObjectRef link = lv.as_object();
        const QString train_id = text(link, keys::train_id);
        // Links without a train id, and links to trains that do not exist, are left out. A train
        // that exists but has no number gets a placeholder, so the reader can still see that a
        // train follows.
        if (train_id.isEmpty())
            continue;
        ObjectRef master = project.master_train(text(link, keys::route_id), text(link, keys::direction), train_id);
        if (!master)
            continue;
        const QString number = text(master, keys::train_number);
        numbers.append(number.isEmpty() ? QStringLiteral("(番号なし)") : number);
    }
    return numbers.join(QLatin1Char(' '));
}

}  // namespace

// ---- dialog ----------------------------------------------------------------------------------

ExportCsvSettingsDialog::ExportCsvSettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("エクスポートオプション"));
    resize(320, 480);
    auto* layout = new QVBoxLayout(this);
    // The boxes start from a default ExportOptions, so the defaults are kept in one place, the
    // struct.
    const ExportOptions defaults;
    auto add = [&](const QString& label, bool checked) {
        auto* box = new QCheckBox(label, this);
        box->setChecked(checked);
        layout->addWidget(box);
        return box;
    };
    // When checked, trains that are not in service are exported too, the reverse of what the
    // member's name suggests. options() reads it in the same sense.
    chk_in_service_only = add(QStringLiteral("営業列車以外も出力する"), defaults.include_not_in_service);
    chk_split_station = add(QStringLiteral("発/着の区別を駅名とは別の列に出力"), defaults.split_station);
    chk_train_number = add(QStringLiteral("列車番号を出力"), defaults.train_number);
    chk_operation_day = add(QStringLiteral("運転日を出力"), defaults.operation_day);
    chk_operation_number = add(QStringLiteral("運用番号を出力"), defaults.operation_number);
    chk_car_count = add(QStringLiteral("両数を出力"), defaults.car_count);
    chk_train_type = add(QStringLiteral("種別・愛称を出力"), defaults.train_type);
    chk_named_number = add(QStringLiteral("号数を出力"), defaults.named_number);
    chk_destination = add(QStringLiteral("行き先を出力"), defaults.destination);
    chk_resolve_destination =
        add(QStringLiteral("各列車の行き先に連続する列車の行き先を反映"), defaults.resolve_destination);
    chk_subsequent = add(QStringLiteral("連続する列車を出力"), defaults.subsequent);
    chk_note = add(QStringLiteral("備考を出力"), defaults.note);
    chk_include_pass = add(QStringLiteral("通過・運転停車の時刻も出力する"), defaults.include_pass);
    chk_show_seconds = add(QStringLiteral("発着時刻は秒まで出力する"), defaults.show_seconds);
    chk_over24 = add(QStringLiteral("24時以降の時刻表記を使用する"), defaults.over24);

    auto* button_row = new QHBoxLayout;
    button_row->addStretch();
    auto* ok_button = new QPushButton(QStringLiteral("OK"), this);
    ok_button->setProperty("class", QStringLiteral("ok_button"));
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    button_row->addWidget(ok_button);
    auto* cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    button_row->addWidget(cancel_button);
    layout->addLayout(button_row);
    set_accept_button(this, ok_button);
}

ExportOptions ExportCsvSettingsDialog::options() const {
    // Each box from the constructor is read back into the field it was filled from. A new option
    // needs its line in both places; without the one here it would stay at its default whatever
    // the user ticks.
    ExportOptions o;
    o.include_not_in_service = chk_in_service_only->isChecked();
    o.split_station = chk_split_station->isChecked();
    o.train_number = chk_train_number->isChecked();
    o.operation_day = chk_operation_day->isChecked();
    o.operation_number = chk_operation_number->isChecked();
    o.car_count = chk_car_count->isChecked();
    o.train_type = chk_train_type->isChecked();
    o.named_number = chk_named_number->isChecked();
    o.destination = chk_destination->isChecked();
    o.resolve_destination = chk_resolve_destination->isChecked();
    o.subsequent = chk_subsequent->isChecked();
    o.note = chk_note->isChecked();
    o.include_pass = chk_include_pass->isChecked();
    o.show_seconds = chk_show_seconds->isChecked();
    o.over24 = chk_over24->isChecked();
    return o;
}

// ---- helpers -----------------------------------------------------------------------------------

QString _format_time(const QString& stored, const ExportOptions& options) {
    return format_export_time(stored, options.show_seconds, options.over24);
}

std::optional<std::int64_t> _time_str_to_seconds(const QString& text) {
    return time_to_seconds(text);
}

std::pair<ObjectRef, ObjectRef> _get_train_pair_for_export(const ObjectRef& link, const TovraxProject& project,
                                                           const QString& diagram_id) {
    const QString route_id = text(link, keys::route_id);
    const QString direction = text(link, keys::direction);
    const QString train_id = text(link, keys::train_id);
    // An incomplete link or an unknown route gives two nulls. Past this test either half can still
    // be null by itself, for example when the train exists but does not run in this diagram, so a
    // caller that tests only the first must allow for a null second.
    if (route_id.isEmpty() || direction.isEmpty() || train_id.isEmpty() || !project.route(route_id))
        return {nullptr, nullptr};
    return {project.diagram_train(route_id, diagram_id, direction, train_id),
            project.master_train(route_id, direction, train_id)};
}

QString _get_terminal_station_name_for_export(const ObjectRef& master, const TovraxProject& project) {
    const Array& stops = items(master, keys::stops);
    // Searched from the end for the last stop that has a time. If a train's list goes on for three
    // more stops without times, the stop before them is its terminal.
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
        ObjectRef stop = it->as_object();
        if (!stop || !(stop->get(keys::arrival_time).truthy() || stop->get(keys::departure_time).truthy()))
            continue;
        // The station comes from the stop's entry id where that leads to one, and otherwise from
        // the station id stored in the stop.
        QString station_id = project.station_id_for_entry(text(stop, keys::station_entry_id));
        if (station_id.isEmpty())
            station_id = text(stop, keys::station_id);
        // The last timed stop decides even when it names no station. The search does not go back
        // to an earlier one.
        if (station_id.isEmpty())
            return QString();
        ObjectRef station = project.station(station_id);
        const Value* name = station ? station->find(keys::station_name) : nullptr;
        // Without a usable name the station's id is returned, so the cell is not left blank.
        if (name && name->is_string())
            return name->as_string();
        return station_id;
    }
    return QString();
}

// A train's own destination wins. Without one, the trains that follow it are asked in turn, and a
// train with no successor gives its terminal station. If A and B link to each other without
// destinations and A is at depth 0, depth 5 falls on B and B's terminal is the answer.
QString _resolve_destination_for_export(const ObjectRef& d_train, const ObjectRef& master,
                                        const TovraxProject& project, const QString& diagram_id, int depth,
                                        bool single_branch) {
    const Value dest = d_train ? d_train->get(keys::destination) : Value();
    if (dest.is_string() && !dest.string_ptr()->isEmpty())
        return dest.as_string();
    // The depth limit also ends a cycle of links.
    if (depth >= 5)
        return _get_terminal_station_name_for_export(master, project);
    const Array& links = items(d_train, keys::subsequent_trains);
    if (links.empty())
        return _get_terminal_station_name_for_export(master, project);
    // Only a train that is not itself being followed as a single branch splits into several
    // destinations. In that state just the first link counts, which keeps the joined text short.
    if (links.size() > 1 && !single_branch) {
        QStringList parts;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const auto [next, next_master] = _get_train_pair_for_export(links[i].as_object(), project, diagram_id);
            if (!next)
                continue;
            // The first branch may split again further down, while the later ones are followed
            // along their first link only.
            const QString part =
                _resolve_destination_for_export(next, next_master, project, diagram_id, depth + 1, i > 0);
            if (!part.isEmpty())
                parts.append(part);
        }
        return parts.join(QLatin1Char('/'));
    }
    // Reached with one link, or with several when only one branch is wanted. The true passed below
    // means that a split further along this chain is not expanded.
    const auto [next, next_master] = _get_train_pair_for_export(links.front().as_object(), project, diagram_id);
    if (next)
        return _resolve_destination_for_export(next, next_master, project, diagram_id, depth + 1, true);
    return _get_terminal_station_name_for_export(master, project);
}

// ---- the file ------------------------------------------------------------------------------------

QByteArray build_export(const TimetableModel& model, const ExportOptions& options) {
    const TovraxProject& project = *model.project;
    const ObjectRef d_trains = model.shown_diagram_trains();
    const ObjectRef masters = model.shown_master_trains();

    struct Column {
        // The position in the grid, which is needed to ask the model for a cell. It differs from
        // the position in the file once a train is skipped: with the second of three trains left
        // out, the columns keep 0 and 2.
        int index;
        ObjectRef d_train;
        ObjectRef master;
    };
    std::vector<Column> columns;
    const Array& order = *model.train_ids;
    for (std::size_t c = 0; c < order.size(); ++c) {
        const QString id = order[c].as_string();
        ObjectRef d_train = object_or_null(d_trains, id);
        ObjectRef master = object_or_null(masters, id);
        // A missing master is replaced by an empty object, so the rows below can read from it
        // without testing for null.
        if (is_exported(d_train, master, project, options.include_not_in_service))
            columns.push_back({static_cast<int>(c), d_train, master ? master : make_object()});
    }

    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding. Without it,
    // some of them garble Japanese text.
    QByteArray out("\xEF\xBB\xBF");
    const int lead = options.split_station ? 2 : 1;
    QStringList row;
    // Every row begins here. With the split layout a second cell always follows the label, empty
    // on rows that are not stations, so the train columns stay aligned.
    auto start_row = [&](const QString& label, const QString& mark) {
        row.clear();
        row.reserve(lead + static_cast<qsizetype>(columns.size()));
        row.append(label);
        if (options.split_station)
            row.append(mark);
    };

    auto header_row = [&](bool on, int grid_row) {
        if (!on)
            return;
        start_row(model.row_headers.at(grid_row), QString());
        // These cells take the model's display text and so read as they do on screen.
        for (const Column& col : columns)
            row.append(model.data(model.index(grid_row, col.index), Qt::DisplayRole).toString());
        append_csv_row(out, row);
    };
    header_row(options.train_number, TimetableModel::TRAIN_NUMBER_ROW);
    header_row(options.operation_day, TimetableModel::RUNNING_DAYS_ROW);
    header_row(options.operation_number, TimetableModel::OPERATION_ROW);
    header_row(options.car_count, TimetableModel::CAR_COUNT_ROW);
    header_row(options.train_type, TimetableModel::TRAIN_TYPE_ROW);
    header_row(options.named_number, TimetableModel::NAMED_NUMBER_ROW);
    if (options.destination) {
        // The resolved destination follows linked trains and is worked out from the records.
        // Without that option the row is taken from the grid like the other header rows.
        if (options.resolve_destination) {
            start_row(model.row_headers.at(TimetableModel::DESTINATION_ROW), QString());
            for (const Column& col : columns)
                row.append(_resolve_destination_for_export(col.d_train, col.master, project, model.diagram_id));
            append_csv_row(out, row);
        } else {
            header_row(true, TimetableModel::DESTINATION_ROW);
        }
    }

    for (int s = 0; s < model.station_row_count(); ++s) {
        const StationRow& station_row = model.station_rows[static_cast<std::size_t>(s)];
        if (options.split_station) {
            const auto [label, mark] = split_station_label(station_row.name);
            start_row(label, mark);
        } else {
            start_row(station_row.name, QString());
        }
        // Station rows come after the header rows in the grid, so station 0 is at
        // HEADER_ROW_COUNT.
        const int grid_row = TimetableModel::HEADER_ROW_COUNT + s;
        for (const Column& col : columns) {
            ObjectRef stop = TimetableModel::stop_at(col.master, station_row.stop_idx);
            // The edit role gives the time as stored and not as the grid displays it, so the
            // seconds and 24-hour options can be applied below.
            const QString stored = stop ? model.data(model.index(grid_row, col.index), Qt::EditRole).toString() : QString();
            if (stored.isEmpty()) {
                // A train without a time here still needs its cell. Skipping it would shift the
                // later trains one column to the left.
                row.append(QString());
                continue;
            }
            const int type = stop_type_of(stop);
            const QString shown = _format_time(stored, options);
            // Stop types 0 and -1 are governed by the pass option: their times get a leading bar
            // when it is on and stay blank when it is off. Other stops show the plain time.
            if (type == 0 || type == -1)
                row.append(options.include_pass ? QStringLiteral("|") + shown : QString());
            else
                row.append(shown);
        }
        append_csv_row(out, row);
    }

    if (options.subsequent) {
        start_row(QStringLiteral("連続する列車"), QString());
        for (const Column& col : columns)
            row.append(subsequent_numbers(col.d_train, project));
        append_csv_row(out, row);
    }
    if (options.note) {
        start_row(QStringLiteral("備考"), QString());
        // Line breaks in a note become spaces, so a note does not spread over several lines of the
        // file.
        for (const Column& col : columns)
            row.append(text(col.master, keys::note).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        append_csv_row(out, row);
    }
    return out;
}

void write_export_file(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failed write
    // normally leaves an earlier export intact.
    QSaveFile file(path);
    // A writable file in a folder the user cannot write still saves, in place.
    file.setDirectWriteFallback(true);
    // Unbuffered: a buffered device reports a short write at flush time as success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw CsvError(QStringLiteral("%1 を書き込めません: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size()) {
        // Read before the cancel, so the message gives the reason for the failed write itself.
        const QString reason = file.errorString();
        file.cancelWriting();
        throw CsvError(QStringLiteral("%1 を書き込めません: %2").arg(path, reason));
    }
    // The target is replaced only at this point, so it can still fail after all bytes were
    // written.
    if (!file.commit())
        throw CsvError(QStringLiteral("%1 を書き込めません: %2").arg(path, file.errorString()));
}

// ---- the flow -------------------------------------------------------------------------------------

void export_timetable_to_csv(QWidget* window) {
    WindowAccess* access = find_window_access(window);
    if (!access)
        return;
    const AppPrompts& prompts = access->app_prompts();
    TimetableModel* model = access->timetable_model();
    // A model may exist while no timetable is on screen or while no route or diagram is chosen.
    // All of these end in the same warning.
    if (!access->is_timetable_on_screen() || !model || model->route_id.isEmpty() || model->diagram_id.isEmpty()) {
        prompts.message(window, QMessageBox::Warning, QStringLiteral("警告"),
                        QStringLiteral("エクスポート対象の時刻表が表示されていません"), QMessageBox::Ok,
                        QMessageBox::Ok);
        return;
    }
    QString selected_filter = kCsvFilter;
    const QString path = prompts.save_file(window, QStringLiteral("時刻表をCSVにエクスポート"), kCsvFilter,
                                           &selected_filter);
    // An empty path means the user cancelled, which ends the export without a message.
    if (path.isEmpty())
        return;
    ExportOptions options;
    {
        ExportCsvSettingsDialog dialog(window);
        if (dialog.exec() != QDialog::Accepted)
            return;
        options = dialog.options();
    }
    // The dialogs ran the event loop: read the model again.
    model = access->timetable_model();
    // Filled by either handler and shown after the try block, so every kind of failure leads to
    // the same message box.
    QString failure;
    try {
        // A timetable that went away while the dialogs were open is reported like any other failed
        // export.
        if (!model)
            throw CsvError(QStringLiteral("時刻表が見つかりません"));
        // The content is complete before write_export_file starts, so an error while building it
        // leaves the chosen file untouched.
        write_export_file(path, build_export(*model, options));
    } catch (const CsvError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        prompts.message(window, QMessageBox::Critical, QStringLiteral("エラー"),
                        QStringLiteral("CSVエクスポート中にエラーが発生しました:\n") + failure, QMessageBox::Ok,
                        QMessageBox::Ok);
        return;
    }
    prompts.message(window, QMessageBox::Information, QStringLiteral("情報"),
                    QStringLiteral("CSVエクスポートが完了しました。"), QMessageBox::Ok, QMessageBox::Ok);
}

}  // namespace tovrax
