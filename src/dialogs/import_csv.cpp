/*
 * Turns a CSV timetable into trains of the route, diagram and direction on screen.
 * import_timetable_from_csv runs the flow: it picks the file and options, reads the bytes, has
 * plan_import work out an ImportPlan and, unless the user declines over unreadable times, passes
 * that plan to apply_import. Planning only reads the project and collects new types, operations,
 * trains and links in the plan, so a refused or failed plan leaves the timetable as it was. Within
 * planning, StopBuilder matches the CSV's station rows with the route's positions and builds the
 * stops of one train column at a time. A plan fits just the table and project state it was made
 * from, so the flow looks the model up again after each step that ran the event loop.
 */
#include "dialogs/import_csv.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/keys.h"
#include "core/project.h"
#include "timetable/model.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <unordered_map>

namespace tovrax {

namespace {

const QString kCsvFilter = QStringLiteral("CSVファイル (*.csv)");
// Compared as it stands with the group names of a diagram, so that a second import adds to the
// group of the first. Changing the text makes later imports open another group beside the old one.
const QString kImportedGroupName = QStringLiteral("インポートされた運用");
constexpr std::int64_t kDay = 24 * 3600;

// ---- what the rows hold ---------------------------------------------------------------------

enum class HeaderKind { Number, Days, Operations, CarCount, Type, NamedNumber, Destination, Subsequent, Note };

// Tested in this order; the first keyword a label begins with decides.
const std::vector<std::pair<QString, HeaderKind>>& header_keywords() {
    // No keyword of one kind begins a keyword of another kind, so the order matters little today:
    // "運用" also begins "運用番号", but both lead to Operations. A new keyword that starts with an
    // existing one of a different kind has to stand before it.
    static const std::vector<std::pair<QString, HeaderKind>> table = {
        {QStringLiteral("列車番号"), HeaderKind::Number},
        {QStringLiteral("列番"), HeaderKind::Number},
        {QStringLiteral("運転日"), HeaderKind::Days},
        {QStringLiteral("運用番号"), HeaderKind::Operations},
        {QStringLiteral("運番"), HeaderKind::Operations},
        {QStringLiteral("運用"), HeaderKind::Operations},
        {QStringLiteral("両数"), HeaderKind::CarCount},
        {QStringLiteral("種別"), HeaderKind::Type},
        {QStringLiteral("列車種別"), HeaderKind::Type},
        {QStringLiteral("号数"), HeaderKind::NamedNumber},
        {QStringLiteral("行き先"), HeaderKind::Destination},
        {QStringLiteral("行先"), HeaderKind::Destination},
        {QStringLiteral("連続する列車"), HeaderKind::Subsequent},
        {QStringLiteral("備考"), HeaderKind::Note},
    };
    return table;
}
// Sizes header_rows, which is indexed by the enum's value. It has to grow with HeaderKind, or the
// last kind would index past the end.
constexpr int kHeaderKindCount = 9;

// A prefix is enough, so a label with more text after the keyword, such as "両数(編成)", is still a
// header row. Rows that give nullopt are then tried as station rows.
std::optional<HeaderKind> header_kind(const QString& label) {
    for (const auto& [keyword, kind] : header_keywords())
        if (label.startsWith(keyword))
            return kind;
    return std::nullopt;
}

// Both stands for a row that carries no arrival or departure mark. What its time means is settled
// later in StopBuilder, from the position of the stop along the train.
enum class RowKind { Arrival, Departure, Both };

// One CSV row whose label was matched to a station of the route. Its cells keep the row's own
// length, while times is widened to the number of trains once all rows are read, so times can be
// indexed with any column but cells cannot.
struct ReadStationRow {
    QString station_id;
    RowKind kind;
    QStringList cells;  // train cells
    std::vector<CsvTime> times;
    // The label as written in the file, mark included, for the question about unreadable times.
    QString label;
};

// Rows of a CSV may differ in length; a cell beyond the end counts as blank.
QString cell_at(const QStringList& cells, qsizetype k) {
    return k < cells.size() ? cells.at(k) : QString();
}

// A character outside the basic plane takes two QChars. Cutting after the first would leave half a
// surrogate pair, which would match no day text properly, so the pair is returned whole.
QString first_character(const QString& s) {
    if (s.isEmpty())
        return {};
    if (s.size() >= 2 && s.at(0).isHighSurrogate() && s.at(1).isLowSurrogate())
        return s.left(2);
    return s.left(1);
}

// A missing key, a null or a value of another type is neither exactly false nor exactly true. Both
// tests are therefore needed: a record without the flag must not be taken for one whose flag is
// off.
bool exactly_false(const ObjectRef& record, const QString& key) {
    const Value* v = record ? record->find(key) : nullptr;
    return v && v->is_bool() && !v->as_bool();
}

bool exactly_true(const ObjectRef& record, const QString& key) {
    const Value* v = record ? record->find(key) : nullptr;
    return v && v->is_bool() && v->as_bool();
}

// Gives nullopt for a null stop, a value that is no string, an empty string and a text that
// time_to_seconds cannot read, so callers need one test for all of them.
std::optional<std::int64_t> stop_seconds(const ObjectRef& stop, const QString& key) {
    const Value v = stop ? stop->get(key) : Value();
    const QString* s = v.string_ptr();
    if (!s || s->isEmpty())
        return std::nullopt;
    return time_to_seconds(*s);
}

// The first stop that has a departure decides. If its text cannot be read the result is nullopt;
// later stops are not tried, since their times would not be the train's start.
std::optional<std::int64_t> first_departure(const ObjectRef& master) {
    for (const Value& sv : items(master, keys::stops)) {
        ObjectRef stop = sv.as_object();
        if (stop && stop->get(keys::departure_time).truthy())
            return stop_seconds(stop, keys::departure_time);
    }
    return std::nullopt;
}

// Walks back from the end and takes the arrival of a stop before its departure, so a train that
// has both at its last timed stop counts as there from its arrival. As in first_departure, the
// first value found decides even when it cannot be read.
std::optional<std::int64_t> last_time(const ObjectRef& master) {
    const Array& stops = items(master, keys::stops);
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
        ObjectRef stop = it->as_object();
        if (!stop)
            continue;
        if (stop->get(keys::arrival_time).truthy())
            return stop_seconds(stop, keys::arrival_time);
        if (stop->get(keys::departure_time).truthy())
            return stop_seconds(stop, keys::departure_time);
    }
    return std::nullopt;
}

// ---- the stops of one column -----------------------------------------------------------------

struct TimeTaken {
    // Empty when the cell was blank or unreadable. The passing flag counts only together with a
    // time.
    std::optional<QString> time;
    bool passing = false;
};

// The stop being worked out for one position of the route. The position indexes configs_ and
// rank_, not the list of drafts, which starts at the train's first timed position.
struct StopDraft {
    int position;
    TimeTaken arrival;
    TimeTaken departure;
};

// Maps the rows of the CSV onto the positions of the route. The two don't pair up one to one: a
// station can stand at several positions, as where one segment ends and the next begins, and can
// have one row or more. Configs and rows are held by reference, so both must outlive the builder
// and keep their order. One builder serves all columns, because what it stores depends on the
// route and rows alone.
class StopBuilder {
public:
    StopBuilder(const TovraxProject& project, const std::vector<StopConfig>& configs,
                const std::vector<ReadStationRow>& rows)
        : configs_(configs), rows_(rows) {
        for (std::size_t r = 0; r < rows.size(); ++r)
            rows_of_station_[rows[r].station_id].push_back(static_cast<int>(r));
        // The rank is the number of earlier positions with the same station. A route A, B, B, C
        // has the ranks 0, 0, 1, 0, which tells the two Bs apart when their rows are shared out.
        rank_.resize(configs.size());
        for (std::size_t p = 0; p < configs.size(); ++p) {
            std::vector<int>& positions = positions_of_station_[configs[p].station_id];
            rank_[p] = static_cast<int>(positions.size());
            positions.push_back(static_cast<int>(p));
        }
        show_arrival_.resize(configs.size());
        for (std::size_t p = 0; p < configs.size(); ++p) {
            // The station is looked up through the entry first and falls back to the config's own
            // station id when the entry leads nowhere. A station without the flag counts as not
            // showing arrivals.
            QString station_id = project.station_id_for_entry(configs[p].station_entry_id.as_string());
            if (station_id.isEmpty())
                station_id = configs[p].station_id;
            show_arrival_[p] = exactly_true(project.station(station_id), keys::show_arrival_time);
        }
    }

    // Builds the stops of one train column; the column must lie below the train count the times
    // were widened to. Drafts are filled from the rows first, then moved across midnight, then
    // completed or cut by the rules of station and segment, and last reduced to the stops worth
    // keeping. The stages rely on this order: the midnight pass needs the times as read, and the
    // cuts need the copies made before them.
    ArrayRef build(qsizetype column, bool after_midnight) const {
        // 1-2: the first and last positions whose station has a time in this column.
        auto station_has_time = [&](const QString& station_id) {
            auto it = rows_of_station_.find(station_id);
            if (it == rows_of_station_.end())
                return false;
            for (int r : it->second)
                if (rows_[static_cast<std::size_t>(r)].times[static_cast<std::size_t>(column)].time)
                    return true;
            return false;
        };
        // The test goes by station, so all positions of a timed station count. With the route A,
        // B, B, C and times at A and B, first is 0 and last is 2, the second B; that surplus
        // position is dropped at the end of the build.
        int first = -1, last = -1;
        for (std::size_t p = 0; p < configs_.size(); ++p) {
            if (station_has_time(configs_[p].station_id)) {
                if (first < 0)
                    first = static_cast<int>(p);
                last = static_cast<int>(p);
            }
        }
        ArrayRef stops = make_array();
        // A column without a single time gives a train with an empty list of stops, not a failure.
        if (first < 0)
            return stops;

        // 3: one draft per position, filled from its station's rows.
        std::vector<StopDraft> drafts;
        drafts.reserve(static_cast<std::size_t>(last - first + 1));
        for (int p = first; p <= last; ++p) {
            const StopConfig& config = configs_[static_cast<std::size_t>(p)];
            StopDraft draft{p, {}, {}};
            // An empty list to refer to when the station has no row, so that rows can be a
            // reference in both cases without copying.
            static const std::vector<int> no_rows;
            auto rit = rows_of_station_.find(config.station_id);
            const std::vector<int>& rows = rit == rows_of_station_.end() ? no_rows : rit->second;
            // n counts the station's positions on the whole route, also those outside this train's
            // range, and k is the place of this position among them.
            const std::size_t n = positions_of_station_.at(config.station_id).size();
            const int k = rank_[static_cast<std::size_t>(p)];
            auto take = [&](int r) {
                const CsvTime& t = rows_[static_cast<std::size_t>(r)].times[static_cast<std::size_t>(column)];
                return TimeTaken{t.time, t.passing};
            };
            auto kind_of = [&](int r) { return rows_[static_cast<std::size_t>(r)].kind; };
            // The station stands at one position, so its rows can only describe that stop.
            if (n == 1) {
                if (rows.size() == 1) {
                    const int r = rows[0];
                    if (kind_of(r) == RowKind::Arrival) {
                        draft.arrival = take(r);
                    } else if (kind_of(r) == RowKind::Departure) {
                        draft.departure = take(r);
                    } else {
                        // An unmarked row gives one time for both sides, but a train has no
                        // arrival where it starts and no departure where it ends. In between, a
                        // cell of 10:05 becomes arrival 10:05 and departure 10:05.
                        if (p != first)
                            draft.arrival = take(r);
                        if (p != last)
                            draft.departure = take(r);
                    }
                } else if (rows.size() == 2) {
                    // With two rows the marks decide where present. Of two unmarked rows the first
                    // is compared with itself and becomes the arrival; the second becomes the
                    // departure if its text differs. So 10:00 and 10:02 give arrival 10:00 and
                    // departure 10:02, while 10:00 twice gives just an arrival, from which the
                    // departure may be copied further down.
                    const ReadStationRow& head = rows_[static_cast<std::size_t>(rows[0])];
                    for (int r : rows) {
                        const ReadStationRow& row = rows_[static_cast<std::size_t>(r)];
                        if (row.kind == RowKind::Arrival) {
                            draft.arrival = take(r);
                        } else if (row.kind == RowKind::Departure) {
                            draft.departure = take(r);
                        } else if (row.kind == head.kind && cell_at(row.cells, column) == cell_at(head.cells, column)) {
                            draft.arrival = take(r);
                        } else {
                            draft.departure = take(r);
                        }
                    }
                }
            } else if (rows.size() >= n) {
                // There are enough rows for each position to have its own, and the k-th row goes
                // to the k-th position. Where B ends one segment and starts the next, its first
                // row describes the end and its second row the start.
                const int r = rows[static_cast<std::size_t>(k)];
                if (kind_of(r) == RowKind::Arrival) {
                    draft.arrival = take(r);
                } else if (kind_of(r) == RowKind::Departure) {
                    draft.departure = take(r);
                } else {
                    // An unmarked row gives no arrival at the start of a segment and no departure
                    // at its end, as those sides belong to the neighbouring position of the same
                    // junction.
                    if (!config.is_segment_start)
                        draft.arrival = take(r);
                    if (!config.is_segment_end)
                        draft.departure = take(r);
                }
            } else if (!rows.empty()) {
                // Fewer rows than positions: the first row serves all of them, whatever its mark,
                // and the position chooses the side. A single B row with 10:10 in the middle of a
                // train gives arrival 10:10 at the first B and departure 10:10 at the second. The
                // test for the last position comes before the others, so a train ending there gets
                // an arrival.
                const int r = rows[0];
                if (p == last)
                    draft.arrival = take(r);
                else if (p == first)
                    draft.departure = take(r);
                else if (k == 0)
                    draft.arrival = take(r);
                else
                    draft.departure = take(r);
            }
            // Unmarked rows count as arrival rows here; only a station whose rows are all marked
            // as departures passes the test below.
            bool has_arrival_row = false;
            for (int r : rows)
                if (kind_of(r) != RowKind::Departure)
                    has_arrival_row = true;
            // This copy must come before the station fixes. At a last stop whose station shows
            // arrivals the departure is cleared, and a time read from a departure row would be
            // lost if it had not been copied to the arrival here. The passing flag goes along with
            // the time.
            if (!has_arrival_row && draft.departure.time && !draft.arrival.time && p != first)
                draft.arrival = draft.departure;
            drafts.push_back(draft);
        }
        // 0 marks a stop where the train passes, 1 one where it halts. This is settled before the
        // fixes because they copy and clear the time alone: a passing arrival moved to the
        // departure at a segment start would lose its flag.
        std::vector<int> stop_types(drafts.size());
        for (std::size_t i = 0; i < drafts.size(); ++i)
            stop_types[i] = (drafts[i].arrival.time && drafts[i].arrival.passing) ||
                                    (drafts[i].departure.time && drafts[i].departure.passing)
                                ? 0
                                : 1;

        // 4: an after-midnight column runs a day later.
        if (after_midnight)
            for (StopDraft& d : drafts)
                for (TimeTaken* t : {&d.arrival, &d.departure})
                    if (t->time)
                        t->time = _add_seconds_to_time(*t->time, kDay);

        // 5: times rise along the train; one that falls back crossed midnight.
        std::optional<std::int64_t> previous;
        // Goes through arrival and departure of each stop in travel order and compares in seconds.
        // After 23:50 (85800) a 00:10 (600) falls back and becomes 87000; the next 00:20 (1200) is
        // compared with 87000, falls back too and becomes 87600. Equal times are left alone, so a
        // stop with the same arrival and departure does not jump a day.
        for (StopDraft& d : drafts) {
            for (TimeTaken* t : {&d.arrival, &d.departure}) {
                if (!t->time)
                    continue;
                std::optional<std::int64_t> secs = time_to_seconds(*t->time);
                // A time that cannot be turned into seconds is left as it is and doesn't become
                // the value the next one is measured against.
                if (!secs)
                    continue;
                if (previous && *secs < *previous) {
                    t->time = _add_seconds_to_time(*t->time, kDay);
                    *secs += kDay;
                }
                previous = secs;
            }
        }

        // 6: fixes by station and segment.
        for (std::size_t i = 0; i < drafts.size(); ++i) {
            StopDraft& d = drafts[i];
            const std::size_t p = static_cast<std::size_t>(d.position);
            // First and last refer to the drafts of this train, not to the ends of the route.
            const bool is_first = i == 0;
            const bool is_last = i + 1 == drafts.size();
            // The clearing at the train's two ends comes before the copying, and the checks below
            // repeat the condition, so that the side just cleared is not filled again from the
            // other.
            if (is_first && show_arrival_[p])
                d.arrival.time.reset();
            if (is_last && show_arrival_[p])
                d.departure.time.reset();
            // From here a stop with one time gets it on both sides, except that the first stop is
            // given no arrival.
            if (!is_first && d.departure.time && !d.arrival.time)
                d.arrival.time = d.departure.time;
            if (!(is_last && show_arrival_[p]) && d.arrival.time && !d.departure.time)
                d.departure.time = d.arrival.time;
            // The segment's own limits come last. A segment start that was read with just an
            // arrival of 10:05 has by now received departure 10:05, so clearing the arrival keeps
            // the time; with the order turned round it would be lost.
            if (configs_[p].is_segment_start)
                d.arrival.time.reset();
            if (configs_[p].is_segment_end)
                d.departure.time.reset();
        }

        // 7: only timed stops. A stop alone in its segment goes when the stop before or
        // after it is at the same station: the other position of a junction, holding only a
        // copy of that time. A lone stop at a station of its own (a deadhead timed at the
        // route's two ends) stays.
        std::vector<std::size_t> timed;
        // Counts timed stops per segment before any is dropped, so the outcome for one stop does
        // not depend on the dropping of another.
        QHash<QString, int> per_segment;
        for (std::size_t i = 0; i < drafts.size(); ++i)
            if (drafts[i].arrival.time || drafts[i].departure.time) {
                timed.push_back(i);
                ++per_segment[configs_[static_cast<std::size_t>(drafts[i].position)].segment_id];
            }
        // Takes an index into timed, not into drafts, so that t - 1 and t + 1 are the neighbouring
        // timed stops even with untimed positions between them.
        auto station_of = [&](std::size_t t) -> const QString& {
            return configs_[static_cast<std::size_t>(drafts[timed[t]].position)].station_id;
        };
        for (std::size_t t = 0; t < timed.size(); ++t) {
            const std::size_t i = timed[t];
            const StopDraft& d = drafts[i];
            const StopConfig& config = configs_[static_cast<std::size_t>(d.position)];
            // Example: the route is A, B in one segment and B, C in the next, and a train is timed
            // at A and B. The second B holds a copy of the time and is alone in its segment, and
            // the timed stop before it is B as well, so it is skipped and the train ends at the
            // first B. An empty station id never counts as the same station.
            if (per_segment.value(config.segment_id) < 2) {
                const QString& station = config.station_id;
                const bool beside_itself = !station.isEmpty() && ((t > 0 && station_of(t - 1) == station) ||
                                                                  (t + 1 < timed.size() && station_of(t + 1) == station));
                if (beside_itself)
                    continue;
            }
            ObjectRef stop = make_object();
            stop->set(keys::segment_id, config.segment_id);
            stop->set(keys::station_entry_id, config.station_entry_id);
            // Both time keys are written in each stop; a side without a time is stored as null,
            // not as an empty string.
            stop->set(keys::arrival_time, d.arrival.time ? Value(*d.arrival.time) : Value());
            stop->set(keys::departure_time, d.departure.time ? Value(*d.departure.time) : Value());
            stop->set(keys::track_id, config.track_id);
            // The types were collected per draft, hence the index i and not t.
            stop->set(keys::stop_type, stop_types[i]);
            stops->push_back(stop);
        }
        return stops;
    }

private:
    const std::vector<StopConfig>& configs_;
    const std::vector<ReadStationRow>& rows_;
    std::unordered_map<QString, std::vector<int>> rows_of_station_;
    std::unordered_map<QString, std::vector<int>> positions_of_station_;
    std::vector<int> rank_;
    std::vector<std::uint8_t> show_arrival_;
};

// Draws until the caller's test calls the id free. The id is unique only within what that test
// looks at, so it has to cover the ids already planned as well as those in the project.
QString draw_free_id(int length, const std::function<bool(const QString&)>& taken) {
    QString id;
    do
        id = generate_random_id(length);
    while (taken(id));
    return id;
}

}  // namespace

// ---- dialog -----------------------------------------------------------------------------------

ImportCsvSettingsDialog::ImportCsvSettingsDialog(const QString& route_name, const QString& diagram_name,
                                                 const QString& direction_text, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("インポートオプション"));
    resize(420, 280);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("インポート対象:"), this));
    auto* target = new QLabel(route_name + QStringLiteral(" / ") + diagram_name + QLatin1Char(' ') + direction_text,
                              this);
    // Names come from records: never read as rich text.
    target->setTextFormat(Qt::PlainText);
    QFont font = target->font();
    font.setPixelSize(16);
    target->setFont(font);
    target->setContentsMargins(10, 0, 0, 0);
    layout->addWidget(target);
    layout->addSpacing(20);
    layout->addWidget(new QLabel(QStringLiteral("CSVファイルの文字コード:"), this));
    // The order of the entries matters: encoding() goes by the index.
    combo_encoding = new QComboBox(this);
    combo_encoding->addItem(QStringLiteral("UTF-8"));
    combo_encoding->addItem(QStringLiteral("Shift-JIS"));
    layout->addWidget(combo_encoding);
    layout->addSpacing(20);
    chk_delete_existing = new QCheckBox(QStringLiteral("既存の列車を全て削除してからインポート"), this);
    layout->addWidget(chk_delete_existing);
    chk_skip_duplicate_number = new QCheckBox(QStringLiteral("既存の列車と列車番号が重複する列車を除外"), this);
    layout->addWidget(chk_skip_duplicate_number);
    // Deleting the existing trains leaves nothing to compare numbers with, so ticking that box
    // greys out the other.
    connect(chk_delete_existing, &QCheckBox::stateChanged, this, &ImportCsvSettingsDialog::_on_delete_existing_changed);
    layout->addStretch();

    // Made without a parent; addLayout below hands it to the dialog's layout, which then owns it.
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

// Any index other than 1, also that of a box without a selection, means UTF-8.
CsvEncoding ImportCsvSettingsDialog::encoding() const {
    return combo_encoding->currentIndex() == 1 ? CsvEncoding::ShiftJis : CsvEncoding::Utf8;
}

// The box is disabled but keeps its tick, which comes back into force when the deletion is
// unticked. Whoever reads it has to check isEnabled() too.
void ImportCsvSettingsDialog::_on_delete_existing_changed(int state) {
    chk_skip_duplicate_number->setEnabled(state == Qt::Unchecked);
}

// ---- the plan ----------------------------------------------------------------------------------

ImportPlanResult plan_import(const QByteArray& bytes, const ImportOptions& options, const TovraxProject& project,
                             const TimetableModel& model) {
    // Planning works against the project as it stands plus what the plan has gathered so far, and
    // writes into the plan alone. A CsvError becomes a Failed result; other exceptions pass to the
    // caller.
    ImportPlanResult result;
    // Puts an empty plan in place of the half-filled one, so that a failed result holds nothing
    // that could be applied.
    auto failed = [&](const QString& message) {
        result.outcome = ImportPlanResult::Outcome::Failed;
        result.message = message;
        result.plan = ImportPlan();
        return result;
    };

    ImportPlan& plan = result.plan;
    plan.route_id = model.route_id;
    plan.diagram_id = model.diagram_id;
    // Anything but "inbound" counts as outbound. The flow compares directions in the same way when
    // it checks that the plan still fits.
    plan.direction = model.direction == QLatin1String("inbound") ? QStringLiteral("inbound")
                                                                : QStringLiteral("outbound");
    const QString dkey = direction_key(plan.direction);
    ObjectRef route = project.route(plan.route_id);
    if (!route)
        return failed(QStringLiteral("運行系統が見つかりません。"));
    if (bytes.size() > IMPORT_MAX_FILE_BYTES)
        return failed(QStringLiteral("ファイルが大きすぎます（16 MiB まで）"));

    // ---- 5-6: read and recognise the rows
    QList<QStringList> rows;
    try {
        const QString text = decode_csv_bytes(bytes, options.encoding);
        // A file without text is a result of its own, reported as a warning rather than as an
        // error.
        if (text.isEmpty()) {
            result.outcome = ImportPlanResult::Outcome::Empty;
            return result;
        }
        rows = read_csv(text, IMPORT_MAX_CELLS);
    } catch (const CsvError& e) {
        return failed(e.message());
    }
    for (QStringList& row : rows)
        for (QString& cell : row)
            cell = cell.trimmed();

    // Station names at the route's positions; of two stations with one name the later wins.
    // Trimmed as the cells are, so a name typed with a blank after it still matches.
    QHash<QString, QString> station_by_name;
    for (const StopConfig& config : model.full_stop_configs) {
        ObjectRef station = project.station(config.station_id);
        // A station without a name can be found in the file by its id.
        const QString name = text(station, keys::station_name).trimmed();
        station_by_name.insert(name.isEmpty() ? config.station_id : name, config.station_id);
    }
    // The full name is tried first, so a station whose own name contains a part matching _PAREN_RE
    // is found under it. Only when that fails are such parts taken out and the rest looked up. An
    // empty result means the route has no such station.
    auto find_station = [&](const QString& name) -> QString {
        auto it = station_by_name.constFind(name);
        if (it != station_by_name.cend())
            return *it;
        if (!name.contains(_PAREN_RE))
            return {};
        QString bare = name;
        bare.remove(_PAREN_RE);
        return station_by_name.value(bare.trimmed());
    };

    const QString arrival_mark = QStringLiteral("[着]");
    const QString departure_mark = QStringLiteral("[発]");
    // A station label's name and its suffix's kind (none: a "both" row, or the column decides).
    auto split_label = [&](const QString& label) -> std::pair<QString, std::optional<RowKind>> {
        if (!label.endsWith(arrival_mark) && !label.endsWith(departure_mark))
            return {label, std::nullopt};
        const RowKind kind = label.endsWith(arrival_mark) ? RowKind::Arrival : RowKind::Departure;
        // Both marks are three characters long, so the length of one serves for either. "A [着]"
        // becomes "A", the blank before the mark going too.
        QString name = label.left(label.size() - arrival_mark.size());
        while (!name.isEmpty() && name.back().isSpace())
            name.chop(1);
        return {name, kind};
    };

    bool any_header = false;
    bool header_second_blank = true;
    // A station row with a time in its second cell: that cell is the first train's, in a
    // file without the column whose first train is blank in every header row.
    bool station_second_is_time = false;
    // A first pass over the whole file, because where the trains start must be known before any
    // row can be split. Some files have a column between label and trains holding 着 or 発; it shows
    // as a second cell that is blank in all header rows.
    for (const QStringList& row : rows) {
        const QString second = row.size() >= 2 ? row.at(1) : QString();
        // Taking the first cell relies on read_csv giving each row at least one cell.
        if (!header_kind(row.at(0))) {
            // Just rows of stations on this route may prove that the second column belongs to a
            // train. A foreign row with something like a time there has no say.
            if (!station_second_is_time && parse_csv_time(second).time &&
                !find_station(split_label(row.at(0)).first).isEmpty())
                station_second_is_time = true;
            continue;
        }
        any_header = true;
        if (!second.isEmpty())
            header_second_blank = false;
    }
    // Without any header row there is no evidence for the extra column, and the trains are taken
    // to start right after the label.
    const bool has_mark_column = any_header && header_second_blank && !station_second_is_time;
    // The number of cells before the first train. It also turns a train's index back into a column
    // of the file when an unreadable cell is reported.
    const qsizetype lead = has_mark_column ? 2 : 1;

    std::vector<std::vector<QStringList>> header_rows(kHeaderKindCount);
    std::vector<ReadStationRow> station_rows;
    qsizetype train_count = 0;
    for (const QStringList& row : rows) {
        const QString second = row.size() >= 2 ? row.at(1) : QString();
        // A row with other text in the mark column is not one of the timetable's. Header rows
        // cannot be caught by this, since the mark column is assumed only when their second cells
        // are all blank.
        if (has_mark_column && !second.isEmpty() && second != QStringLiteral("着") && second != QStringLiteral("発"))
            continue;
        const QStringList cells = row.mid(lead);
        const QString label = row.at(0);
        if (const std::optional<HeaderKind> kind = header_kind(label)) {
            // Several rows of one kind are kept in file order, on which header_value relies for
            // choosing between them.
            header_rows[static_cast<std::size_t>(*kind)].push_back(cells);
            train_count = std::max(train_count, cells.size());
            continue;
        }
        // A mark in the label outranks the mark column. With neither, the row stays Both.
        const auto [name, suffix] = split_label(label);
        RowKind kind = RowKind::Both;
        if (suffix) {
            kind = *suffix;
        } else if (has_mark_column && second == QStringLiteral("着")) {
            kind = RowKind::Arrival;
        } else if (has_mark_column && second == QStringLiteral("発")) {
            kind = RowKind::Departure;
        }
        const QString station_id = find_station(name);
        // A row of a station that is not on the route is ignored, and does not widen the train
        // count either.
        if (station_id.isEmpty())
            continue;
        station_rows.push_back({station_id, kind, cells, {}, label});
        train_count = std::max(train_count, cells.size());
    }

    // ---- 7
    if (train_count == 0) {
        result.outcome = ImportPlanResult::Outcome::NoTrains;
        return result;
    }
    // Runs once the train count is final. Columns beyond a row's last cell keep a default entry
    // without a time, so the loops below can index all rows with any train.
    for (ReadStationRow& row : station_rows) {
        row.times.resize(static_cast<std::size_t>(train_count));
        for (qsizetype k = 0; k < row.cells.size(); ++k)
            row.times[static_cast<std::size_t>(k)] = parse_csv_time(row.cells.at(k));
    }

    // ---- 8-10: the shown table as it stands, what the deletion takes out
    const ObjectRef masters = object_or_null(route, dkey);
    // A table not yet there comes back as null here, and the steps below test for it; planning
    // creates none.
    const ObjectRef shown_table = object_or_null(object_or_null(route, keys::trains_by_diagram), plan.diagram_id);
    const ObjectRef shown_records = object_or_null(shown_table, dkey);
    const ArrayRef shown_order = array_or_null(shown_table, direction_order_key(plan.direction));
    QSet<QString> deleted;
    if (options.delete_existing && shown_order && shown_records) {
        for (const Value& idv : *shown_order) {
            const QString id = idv.as_string();
            // Only records explicitly marked to_be_saved are taken out, the others stay in the
            // table. An id listed twice in the order is planned once.
            if (exactly_true(object_or_null(shown_records, id), keys::to_be_saved) && !deleted.contains(id)) {
                plan.deleted_train_ids.append(id);
                deleted.insert(id);
            }
        }
    }
    QSet<QString> skip_numbers;
    // Pointless after a deletion, so that option switches it off here as well, whatever the dialog
    // passed. The set is not extended by the file's own trains: two columns with the same number
    // are both imported if the table did not have it.
    if (options.skip_duplicate_number && !options.delete_existing && shown_records) {
        for (const auto& [id, rv] : *shown_records) {
            if (!exactly_true(rv.as_object(), keys::to_be_saved))
                continue;
            const QString number = text(object_or_null(masters, id), keys::train_number).trimmed();
            // A train without a number is a duplicate of nothing.
            if (!number.isEmpty())
                skip_numbers.insert(number);
        }
    }

    // ---- 11: after-midnight columns. A file that writes any time as 24:00 or later (as the
    // export does by default) writes its late trains so itself; its morning trains stay
    // where they are, wherever their columns stand.
    std::vector<std::uint8_t> after_midnight(static_cast<std::size_t>(train_count), 0);
    // A single such time anywhere in the file switches off the guess for all columns.
    bool past_midnight_written = false;
    for (const ReadStationRow& row : station_rows)
        for (const CsvTime& t : row.times)
            if (t.time && time_to_seconds(*t.time).value_or(0) >= kDay)
                past_midnight_written = true;
    if (!past_midnight_written) {
        bool evening_seen = false;
        // Example: columns whose first times are 17:50, 18:10, 23:30, 00:15 and 06:10. 18:10 sets
        // evening_seen, so 00:15 is moved to the next day, while 06:10 is not below 6:00 and
        // stays.
        for (qsizetype k = 0; k < train_count; ++k) {
            std::optional<std::int64_t> first;
            // The first time is that of the topmost station row with a time in the column, which
            // is where the train starts when the rows follow the direction of travel.
            for (const ReadStationRow& row : station_rows)
                if (const std::optional<QString>& t = row.times[static_cast<std::size_t>(k)].time) {
                    first = time_to_seconds(*t);
                    break;
                }
            if (!first)
                continue;
            // Tested before the column's own time can set evening_seen, so a column is judged by
            // the ones to its left.
            if (evening_seen && *first < 6 * 3600)
                after_midnight[static_cast<std::size_t>(k)] = 1;
            if (*first >= 18 * 3600)
                evening_seen = true;
        }
    }

    // ---- 12: the overlay the columns are planned against
    // The file's cells are trimmed: the project's names and numbers are compared trimmed
    // too, so one typed with a blank after it is found again.
    QHash<QString, QString> type_by_text;  // name, short name or nickname -> first type
    // Where two types share a text, the one met first keeps it. Types planned further down are
    // added here too, so that a text new to the project creates one type and not one per column.
    for (const auto& [id, tv] : *project.train_types) {
        ObjectRef type = tv.as_object();
        for (const QString& key : {keys::train_type_name, keys::train_type_short_name, keys::train_name}) {
            const QString t = text(type, key).trimmed();
            if (!t.isEmpty() && !type_by_text.contains(t))
                type_by_text.insert(t, id);
        }
    }
    QSet<QString> planned_type_ids;

    // An index and not a pointer, since diagram_additions grows and may move its elements.
    QHash<QString, std::size_t> additions_of;  // diagram id -> index in plan.diagram_additions
    QHash<QString, QHash<QString, QString>> operation_by_number;  // diagram -> number -> id
    QHash<QString, QSet<QString>> planned_operation_ids;
    QHash<QString, QSet<QString>> numbers_of_table;  // diagram -> numbers in its table of the route and direction
    QSet<QString> planned_train_ids;
    // A train whose following trains are still to be found, one entry per diagram it goes into.
    // They are resolved after all columns are planned, because a number may belong to a column
    // further right.
    struct Queued {
        QString diagram_id;
        std::size_t train;
        QStringList numbers;
    };
    std::vector<Queued> queued;

    auto table_records = [&](const QString& diagram_id) {
        return object_or_null(project.diagram_timetable(plan.route_id, diagram_id), dkey);
    };
    // Collected from the project on first use and then extended with the planned trains, so the
    // check for a number already present in a diagram covers the columns done so far. Use the
    // returned reference at once: another diagram's entry may move it.
    auto numbers_in = [&](const QString& diagram_id) -> QSet<QString>& {
        auto it = numbers_of_table.find(diagram_id);
        if (it != numbers_of_table.end())
            return *it;
        QSet<QString> numbers;
        if (ObjectRef records = table_records(diagram_id))
            for (const auto& [id, rv] : *records) {
                const QString number = text(object_or_null(masters, id), keys::train_number).trimmed();
                if (!number.isEmpty())
                    numbers.insert(number);
            }
        return *numbers_of_table.insert(diagram_id, numbers);
    };
    // Gives the id of the operation with this number in the diagram and plans a new one if there
    // is none. The answer is remembered, so ten trains with operation 12 share one new operation.
    // Diagrams are kept apart: the same number stands for a different operation in each.
    auto operation_for = [&](const QString& diagram_id, const QString& number) -> QString {
        auto dit = operation_by_number.find(diagram_id);
        if (dit == operation_by_number.end()) {
            QHash<QString, QString> by_number;
            for (const auto& [id, ov] : members(project.diagram(diagram_id), keys::operations)) {
                const QString n = text(ov.as_object(), keys::operation_number).trimmed();
                // Of several operations with one number the first wins.
                if (!by_number.contains(n))
                    by_number.insert(n, id);
            }
            dit = operation_by_number.insert(diagram_id, by_number);
        }
        if (auto it = dit->constFind(number); it != dit->cend())
            return *it;
        // A new operation, in the diagram's imported group.
        ObjectRef diagram = project.diagram(diagram_id);
        // The entry for a diagram is made with its first new operation, so diagrams whose numbers
        // are all known get no group.
        if (!additions_of.contains(diagram_id)) {
            ImportPlan::DiagramAdditions adds;
            adds.diagram_id = diagram_id;
            const ObjectRef groups = object_or_null(diagram, keys::operation_groups);
            for (const auto& [gid, gv] : members(diagram, keys::operation_groups))
                if (text(gv.as_object(), keys::operation_group_name) == kImportedGroupName) {
                    adds.group_id = gid;
                    break;
                }
            if (adds.group_id.isEmpty()) {
                // Checking the existing groups is enough, as a diagram gets at most one new group
                // in a plan.
                adds.group_id = draw_free_id(12, [&](const QString& id) { return groups && groups->contains(id); });
                adds.new_group = make_object({{keys::operation_group_id, adds.group_id},
                                              {keys::operation_group_name, kImportedGroupName},
                                              {keys::main_color, QStringLiteral("#ffffff")},
                                              {keys::operations, make_array()}});
            }
            additions_of.insert(diagram_id, plan.diagram_additions.size());
            plan.diagram_additions.push_back(std::move(adds));
        }
        const ObjectRef operations = object_or_null(diagram, keys::operations);
        QSet<QString>& planned = planned_operation_ids[diagram_id];
        const QString id = draw_free_id(16, [&](const QString& candidate) {
            return (operations && operations->contains(candidate)) || planned.contains(candidate);
        });
        planned.insert(id);
        // The file tells nothing but the number; counts start at 0, places empty and times null.
        ObjectRef op = make_object({{keys::operation_number, number},
                                    {keys::car_count, 0},
                                    {keys::min_car_count, 0},
                                    {keys::max_car_count, 0},
                                    {keys::main_color, QStringLiteral("#ffffff")},
                                    {keys::start_location, QString()},
                                    {keys::start_track, Value()},
                                    {keys::start_time, Value()},
                                    {keys::end_location, QString()},
                                    {keys::end_track, Value()},
                                    {keys::end_time, Value()},
                                    {keys::note, QString()},
                                    {keys::temporary_stabling_events, make_array()}});
        plan.diagram_additions[additions_of.value(diagram_id)].new_operations.emplace_back(id, op);
        // Remembers the new operation for the columns still to come.
        dit->insert(number, id);
        return id;
    };

    // The project's order of diagrams, without ids that lead to no diagram.
    QStringList diagram_ids;
    for (const Value& v : *project.diagrams_order)
        if (project.diagram(v.as_string()))
            diagram_ids.append(v.as_string());

    // Made here because station_rows has its final content; the builder keeps references to it and
    // to the model's stop configs.
    const StopBuilder stop_builder(project, model.full_stop_configs, station_rows);
    auto header_value = [&](HeaderKind kind, qsizetype k) {
        QString value;
        // The lowest row with a value wins.
        for (const QStringList& cells : header_rows[static_cast<std::size_t>(kind)])
            if (k < cells.size() && !cells.at(k).isEmpty())
                value = cells.at(k);
        return value;
    };

    // Marks the columns that become trains. Unreadable cells of skipped columns are of no concern
    // and are left out of the count.
    std::vector<std::uint8_t> imported(static_cast<std::size_t>(train_count), 0);
    for (qsizetype k = 0; k < train_count; ++k) {
        const QString number = header_value(HeaderKind::Number, k);
        if (!number.isEmpty() && skip_numbers.contains(number))
            continue;
        imported[static_cast<std::size_t>(k)] = 1;

        // Train type.
        QString type_text = header_value(HeaderKind::Type, k);
        // A column without a type is a local train. The project's own word for it is used if it
        // has one of the three; if not, type_text stays "普通" and a type of that name is planned
        // below.
        if (type_text.isEmpty()) {
            type_text = QStringLiteral("普通");
            for (const QString& candidate :
                 {QStringLiteral("普通"), QStringLiteral("各駅停車"), QStringLiteral("各停")})
                if (type_by_text.contains(candidate)) {
                    type_text = candidate;
                    break;
                }
        }
        QString type_id = type_by_text.value(type_text);
        if (type_id.isEmpty()) {
            type_id = draw_free_id(12, [&](const QString& id) {
                return project.train_types->contains(id) || planned_type_ids.contains(id);
            });
            planned_type_ids.insert(type_id);
            plan.new_types.push_back(make_object({{keys::train_type_id, type_id},
                                                  {keys::train_type_name, type_text},
                                                  {keys::train_type_short_name, type_text},
                                                  {keys::train_name, Value()},
                                                  {keys::is_in_service, true},
                                                  {keys::main_color, QStringLiteral("#333333")},
                                                  {keys::background_color, QStringLiteral("#ffffff")},
                                                  {keys::line_weight, QStringLiteral("normal")},
                                                  {keys::line_style, QStringLiteral("solid")}}));
            type_by_text.insert(type_text, type_id);
        }

        // Target diagrams.
        QStringList targets;
        const QString days = header_value(HeaderKind::Days, k);
        // The shown diagram is a target whatever the day text says, and the only one when that
        // text is blank.
        targets.append(plan.diagram_id);
        if (!days.isEmpty()) {
            const bool every_day = days == QStringLiteral("(毎日)");
            for (const QString& did : diagram_ids) {
                if (did == plan.diagram_id)
                    continue;
                if (!every_day) {
                    ObjectRef diagram = project.diagram(did);
                    // A diagram is meant when its initial or the first character of its name
                    // occurs in the day text: "平土" takes in diagrams named 平日 and 土曜 but not 休日.
                    // The tests for emptiness are needed because contains() is true for an empty
                    // string, which would match any day text.
                    const QString initial = text(diagram, keys::diagram_initial);
                    const QString name_initial = first_character(text(diagram, keys::diagram_name));
                    const bool named = (!initial.isEmpty() && days.contains(initial)) ||
                                       (!name_initial.isEmpty() && days.contains(name_initial));
                    if (!named)
                        continue;
                }
                // Also for "(毎日)": re-importing one's own export with deletion empties
                // only the shown table, and the other tables still hold these trains.
                if (!number.isEmpty() && numbers_in(did).contains(number))
                    continue;
                targets.append(did);
            }
        }

        // A new id, free in the route's direction, in every target table and in the plan.
        const QString train_id = draw_free_id(16, [&](const QString& id) {
            if ((masters && masters->contains(id)) || planned_train_ids.contains(id))
                return true;
            for (const QString& did : targets)
                if (ObjectRef records = table_records(did); records && records->contains(id))
                    return true;
            return false;
        });
        planned_train_ids.insert(train_id);

        ImportPlan::NewTrain train;
        train.train_id = train_id;
        const QString car_text = header_value(HeaderKind::CarCount, k);
        // Reads the part before 両, so "10両" and "10両編成" both give 10, and a bare "10" is read
        // whole. A count that is blank or no whole number is stored as null.
        const qsizetype cars_end = car_text.indexOf(QStringLiteral("両"));
        const std::optional<std::int64_t> car_count = car_text.isEmpty()
                                                          ? std::nullopt
                                                          : read_whole_number(cars_end < 0 ? car_text
                                                                                           : car_text.left(cars_end));
        QString named_text = header_value(HeaderKind::NamedNumber, k);
        named_text.remove(QStringLiteral("号"));
        const std::optional<std::int64_t> named = read_whole_number(named_text);
        const QString destination = header_value(HeaderKind::Destination, k);
        const QString operations_text = header_value(HeaderKind::Operations, k);
        const QString subsequent_text = header_value(HeaderKind::Subsequent, k);

        // The diagrams the train runs in. A later import with deletion uses this list to see
        // whether the master is still needed elsewhere.
        ArrayRef train_diagrams = make_array();
        for (const QString& did : targets)
            train_diagrams->push_back(did);
        project.sort_diagram_ids(train_diagrams);
        // The master holds what is the same in all diagrams: number, type, note and stops.
        // Operations, car count, destination and following trains go into a record per diagram.
        train.master = make_object({{keys::train_number, number},
                                    {keys::train_type_id, type_id},
                                    {keys::named_train_number, named ? Value(static_cast<long long>(*named)) : Value()},
                                    {keys::note, header_value(HeaderKind::Note, k)},
                                    {keys::stops, stop_builder.build(k, after_midnight[static_cast<std::size_t>(k)])},
                                    {keys::_diagram_ids, train_diagrams}});

        QStringList pieces;
        // "12+ 34" names two operations, 12 and 34; blank pieces, as from a trailing plus, are
        // dropped.
        for (const QString& piece : operations_text.split(QLatin1Char('+'))) {
            const QString p = piece.trimmed();
            if (!p.isEmpty())
                pieces.append(p);
        }
        // The index this train gets when it is appended below, so it has to be taken before that.
        const std::size_t train_index = plan.trains.size();
        for (const QString& did : targets) {
            ArrayRef links = make_array();
            for (const QString& piece : pieces)
                links->push_back(make_object({{keys::operation_id, operation_for(did, piece)},
                                              {keys::formation_is_reversed, false}}));
            ObjectRef record = make_object(
                {{keys::train_id, train_id},
                 {keys::operations, links},
                 {keys::car_count, car_count ? Value(static_cast<long long>(*car_count)) : Value()},
                 {keys::destination, destination.isEmpty() ? Value() : Value(destination)},
                 {keys::subsequent_trains, make_array()},
                 {keys::to_be_saved, true}});
            train.records.emplace_back(did, record);
            // Lets a later column with the same number see that this diagram is already served.
            if (!number.isEmpty())
                numbers_in(did).insert(number);
            // The numbers are filled in below, the same list for all diagrams of the train.
            if (!subsequent_text.isEmpty())
                queued.push_back({did, train_index, {}});
        }
        plan.trains.push_back(std::move(train));
        if (!subsequent_text.isEmpty()) {
            QStringList numbers;
            for (const QString& n : subsequent_text.split(QRegularExpression(QStringLiteral("\\s+"))))
                if (!n.isEmpty())
                    numbers.append(n);
            for (Queued& q : queued)
                if (q.train == train_index)
                    q.numbers = numbers;
        }
    }

    // Text that reads as no time would import as a train without that time: counted here,
    // so the user is asked before anything changes. Blank cells mean no time.
    for (const ReadStationRow& row : station_rows)
        for (qsizetype k = 0; k < row.cells.size(); ++k) {
            // A column counted here was imported, its cell holds text, and no time came of it.
            if (!imported[static_cast<std::size_t>(k)] || row.cells.at(k).isEmpty() ||
                row.times[static_cast<std::size_t>(k)].time)
                continue;
            ImportPlan::UnreadableTimes& u = plan.unreadable;
            // The count covers all such cells, but just the first, going row by row, is described
            // to the user.
            if (u.count++ == 0) {
                u.label = row.label;
                // Counted from 1 as a spreadsheet shows it: with the mark column present lead is
                // 2, so the first train is column 3.
                u.column = lead + k + 1;
                u.cell = row.cells.at(k);
            }
        }

    // ---- 13: subsequent trains by number and first departure, built once per diagram
    struct Candidate {
        std::int64_t departure;
        QString route_id;
        QString direction;
        QString train_id;
    };
    QHash<QString, QHash<QString, std::vector<Candidate>>> candidates_of;
    // Lists the trains of one diagram by number, over all routes and both directions, as the table
    // will look after the import: existing trains without the deleted ones, plus the planned ones.
    // The order of the list decides between trains that leave at the same time.
    auto candidates_in = [&](const QString& diagram_id) -> QHash<QString, std::vector<Candidate>>& {
        auto it = candidates_of.find(diagram_id);
        if (it != candidates_of.end())
            return *it;
        QHash<QString, std::vector<Candidate>> by_number;
        auto add = [&](const QString& route_id, const QString& direction, const QString& train_id,
                       const ObjectRef& master) {
            const QString number = text(master, keys::train_number).trimmed();
            if (number.isEmpty())
                return;
            // A train without a readable first departure cannot be placed after another and is no
            // candidate.
            if (const std::optional<std::int64_t> departure = first_departure(master))
                by_number[number].push_back({*departure, route_id, direction, train_id});
        };
        auto add_planned = [&] {
            for (const ImportPlan::NewTrain& train : plan.trains)
                for (const auto& [did, record] : train.records)
                    if (did == diagram_id)
                        add(plan.route_id, plan.direction, train.train_id, train.master);
        };
        bool shown_seen = false;
        for (const Value& rv : *project.routes_order) {
            const QString route_id = rv.as_string();
            ObjectRef r = project.route(route_id);
            if (!r)
                continue;
            ObjectRef table = object_or_null(object_or_null(r, keys::trains_by_diagram), diagram_id);
            for (const QString& direction : {QStringLiteral("inbound"), QStringLiteral("outbound")}) {
                const QString key = direction_key(direction);
                const ObjectRef route_masters = object_or_null(r, key);
                const bool shown = route_id == plan.route_id && direction == plan.direction;
                for (const auto& [id, recv] : members(table, key)) {
                    // The deletion touches the shown table alone; the same train in another
                    // diagram remains a candidate there.
                    if (shown && diagram_id == plan.diagram_id && deleted.contains(id))
                        continue;
                    add(route_id, direction, id, object_or_null(route_masters, id));
                }
                // The planned trains follow the existing ones of their own route and direction.
                if (shown) {
                    add_planned();
                    shown_seen = true;
                }
            }
        }
        // Covers a route that routes_order does not list, whose planned trains would otherwise be
        // no candidates at all.
        if (!shown_seen)
            add_planned();
        return *candidates_of.insert(diagram_id, by_number);
    };
    for (const Queued& q : queued) {
        const ImportPlan::NewTrain& train = plan.trains[q.train];
        // Without a time at the end there is nothing to measure the next departure against, so the
        // train gets no links.
        const std::optional<std::int64_t> arrives = last_time(train.master);
        if (!arrives)
            continue;
        const QHash<QString, std::vector<Candidate>>& by_number = candidates_in(q.diagram_id);
        ArrayRef links = make_array();
        for (const QString& number : q.numbers) {
            auto it = by_number.constFind(number);
            if (it == by_number.cend())
                continue;
            // Takes the earliest departure not before the arrival. For an arrival at 10:30 and
            // trains of that number leaving at 10:20, 10:35 and 12:00 it is the one at 10:35; a
            // departure at 10:30 itself would do as well. On equal departures the first listed
            // stays. A number without a match is left out.
            const Candidate* best = nullptr;
            for (const Candidate& c : *it)
                if (c.departure >= *arrives && (!best || c.departure < best->departure))
                    best = &c;
            if (best)
                links->push_back(make_train_link(best->route_id, best->direction, best->train_id));
        }
        if (!links->empty())
            plan.links.push_back({q.diagram_id, train.train_id, links});
    }

    result.outcome = ImportPlanResult::Outcome::Planned;
    return result;
}

// ---- the apply ----------------------------------------------------------------------------------

void apply_import(const ImportPlan& plan, TovraxProject& project, TimetableModel& model) {
    // The plan must have been made from this very state of the project, since ids were drawn and
    // trains chosen against it. The order counts: deletions first, then trains, and links once all
    // records they may point to exist. If the route is gone nothing is written, but the derived
    // data is still refreshed.
    ObjectRef route = project.route(plan.route_id);
    if (route) {
        const QString dkey = direction_key(plan.direction);
        const QString okey = direction_order_key(plan.direction);
        const ObjectRef masters = ensure_object(route, dkey);
        const ObjectRef by_diagram = ensure_object(route, keys::trains_by_diagram);
        // Creates a diagram's table if the route has none yet.
        auto table_of = [&](const QString& diagram_id) { return ensure_object(by_diagram, diagram_id); };

        // 1: the deletion, each collection rebuilt once.
        const ObjectRef shown_table = table_of(plan.diagram_id);
        const ObjectRef shown_records = ensure_object(shown_table, dkey);
        const ArrayRef shown_order = ensure_array(shown_table, okey);
        if (!plan.deleted_train_ids.isEmpty()) {
            const QSet<QString> deleted(plan.deleted_train_ids.cbegin(), plan.deleted_train_ids.cend());
            // Keeps hold of the records, because their links and masters are dealt with after they
            // have left the table.
            std::vector<std::pair<QString, ObjectRef>> removed;
            for (const QString& id : plan.deleted_train_ids)
                if (ObjectRef record = object_or_null(shown_records, id))
                    removed.emplace_back(id, record);
            shown_order->erase(std::remove_if(shown_order->begin(), shown_order->end(),
                                              [&](const Value& v) { return deleted.contains(v.as_string()); }),
                               shown_order->end());
            // Refilled in the old order and put back in one go, which spares a search and a shift
            // for each deleted train.
            Object kept;
            kept.reserve(shown_records->size());
            for (const auto& [id, v] : *shown_records)
                if (!deleted.contains(id))
                    kept.append_unchecked(id, v);
            *shown_records = kept;
            QSet<QString> gone_masters;
            for (const auto& [id, record] : removed) {
                // Takes back the entries that add_subsequent_link makes, so the trains that
                // followed do not go on pointing at a deleted one.
                for (const Value& link : items(record, keys::subsequent_trains))
                    if (ObjectRef l = link.as_object())
                        project.remove_subsequent_link(plan.route_id, plan.direction, id, l);
                ObjectRef master = object_or_null(masters, id);
                if (!master)
                    continue;
                // A master is shared by the diagrams listed in it. With the shown diagram A, a
                // list A, B shrinks to B and the master stays; a list of just A becomes empty and
                // the master goes.
                ArrayRef ids = ensure_array(master, keys::_diagram_ids);
                ids->erase(std::remove(ids->begin(), ids->end(), Value(plan.diagram_id)), ids->end());
                if (ids->empty())
                    gone_masters.insert(id);
            }
            if (!gone_masters.isEmpty()) {
                Object kept_masters;
                kept_masters.reserve(masters->size());
                for (const auto& [id, v] : *masters)
                    if (!gone_masters.contains(id))
                        kept_masters.append_unchecked(id, v);
                *masters = kept_masters;
            }
        }

        // 2: types, groups, operations, masters and records.
        for (const ObjectRef& type : plan.new_types) {
            const QString id = text(type, keys::train_type_id);
            project.train_types->set(id, type);
            // New types go to the end of the order, in the sequence in which the file first used
            // them.
            project.train_types_order->push_back(id);
        }
        for (const ImportPlan::DiagramAdditions& adds : plan.diagram_additions) {
            ObjectRef diagram = project.diagram(adds.diagram_id);
            if (!diagram)
                continue;
            const ObjectRef operations = ensure_object(diagram, keys::operations);
            const ObjectRef groups = ensure_object(diagram, keys::operation_groups);
            const ArrayRef group_order = ensure_array(diagram, keys::operation_groups_order);
            // Set only when planning found no group of that name; otherwise group_id names the
            // existing one, which is extended below.
            if (adds.new_group) {
                groups->set(adds.group_id, adds.new_group);
                group_order->push_back(adds.group_id);
            }
            const ArrayRef group_operations = ensure_array(ensure_object(groups, adds.group_id), keys::operations);
            for (const auto& [id, op] : adds.new_operations) {
                // An operation is entered twice, in the diagram's map and in its group's list, and
                // both entries must use the same id.
                operations->set(id, op);
                group_operations->push_back(id);
            }
        }
        // Found once per diagram and then moved on with each insertion, which keeps the trains in
        // the order of the file's columns.
        QHash<QString, qsizetype> insert_at;  // diagram -> where the next new column goes
        for (const ImportPlan::NewTrain& train : plan.trains) {
            masters->set(train.train_id, train.master);
            for (const auto& [did, record] : train.records) {
                const ObjectRef table = table_of(did);
                const ObjectRef records = ensure_object(table, dkey);
                const ArrayRef order = ensure_array(table, okey);
                auto it = insert_at.find(did);
                if (it == insert_at.end()) {
                    qsizetype pos = static_cast<qsizetype>(order->size());
                    // New trains go before the first one whose to_be_saved is exactly false, or to
                    // the end if there is none. With T1, T2, X and X marked false the place is 2;
                    // two new trains go to 2 and 3, giving T1, T2, N1, N2, X.
                    for (qsizetype i = 0; i < static_cast<qsizetype>(order->size()); ++i)
                        if (exactly_false(object_or_null(records, (*order)[static_cast<std::size_t>(i)].as_string()),
                                          keys::to_be_saved)) {
                            pos = i;
                            break;
                        }
                    it = insert_at.insert(did, pos);
                }
                // Keeps the place within the order, as inserting past its end would be undefined.
                const qsizetype pos = std::min(*it, static_cast<qsizetype>(order->size()));
                order->insert(order->begin() + pos, Value(train.train_id));
                *it = pos + 1;
                records->set(train.train_id, record);
            }
        }

        // 3: links, with their reverse entries.
        for (const ImportPlan::Links& links : plan.links) {
            ObjectRef record = object_or_null(ensure_object(table_of(links.diagram_id), dkey), links.train_id);
            if (!record)
                continue;
            // The record was planned with an empty list, so nothing is overwritten here.
            record->set(keys::subsequent_trains, links.links);
            for (const Value& link : *links.links)
                project.add_subsequent_link(plan.route_id, plan.direction, links.train_id, link.as_object());
        }
    }

    // 4: derived data once.
    project._build_operation_train_lookup();
    // The model is given its own ids again, so it takes in the changed table without moving to
    // another one.
    model.update_data(model.route_id, model.diagram_id, model.direction);
}

// ---- the flow -------------------------------------------------------------------------------------

namespace {

// The busy indicator; closed before any box and whenever the import ends.
class BusyIndicator {
public:
    explicit BusyIndicator(QWidget* parent) {
        // A range of 0 to 0 makes Qt show a bar without a percentage. There is no cancel button,
        // as the import does not stop halfway.
        dialog_ = new QProgressDialog(QStringLiteral("CSVからデータをインポートしています..."), QString(), 0, 0,
                                      parent);
        dialog_->setWindowTitle(QStringLiteral("インポート中"));
        dialog_->setCancelButton(nullptr);
        dialog_->setWindowModality(Qt::WindowModal);
        // Shows at once; by default Qt waits a few seconds first.
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->show();
        // Once, so the indicator paints; never again during the import, so no timer (the
        // autobackup) runs while the project is half written.
        QCoreApplication::processEvents();
    }
    ~BusyIndicator() { close(); }
    BusyIndicator(const BusyIndicator&) = delete;
    BusyIndicator& operator=(const BusyIndicator&) = delete;

    // May be called repeatedly: the QPointer turns null when the dialog is deleted, also if the
    // parent window deleted it first.
    void close() {
        if (dialog_) {
            dialog_->close();
            delete dialog_.data();
        }
    }

private:
    QPointer<QProgressDialog> dialog_;
};

}  // namespace

// Cancelling a dialog or declining the question ends the flow without a message. The project is
// marked as modified from the moment apply_import has run, whether it finished or threw.
void import_timetable_from_csv(QWidget* window) {
    WindowAccess* access = find_window_access(window);
    if (!access)
        return;
    const AppPrompts& prompts = access->app_prompts();
    auto box = [&](QMessageBox::Icon icon, const QString& title, const QString& text) {
        prompts.message(window, icon, title, text, QMessageBox::Ok, QMessageBox::Ok);
    };
    // Gives the model only while a timetable with a route and a diagram is on screen. It is asked
    // again after each dialog, since an earlier pointer may no longer be the one shown.
    auto shown = [&]() -> TimetableModel* {
        TimetableModel* model = access->timetable_model();
        if (!access->is_timetable_on_screen() || !model || model->route_id.isEmpty() || model->diagram_id.isEmpty())
            return nullptr;
        return model;
    };
    TimetableModel* model = shown();
    if (!model) {
        box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("インポート先の時刻表が表示されていません"));
        return;
    }
    const QString path = prompts.open_file(window, QStringLiteral("時刻表をCSVからインポート"), kCsvFilter);
    if (path.isEmpty())
        return;
    // Lives outside the block so that the choices outlast the dialog, which is gone before the
    // busy indicator opens.
    ImportOptions options;
    {
        model = shown();
        if (!model)
            return;
        const QString direction_text =
            model->direction == QLatin1String("inbound") ? QStringLiteral("上り") : QStringLiteral("下り");
        ImportCsvSettingsDialog dialog(access->current_route_text(), access->current_diagram_text(), direction_text,
                                       window);
        if (dialog.exec() != QDialog::Accepted)
            return;
        options.encoding = dialog.encoding();
        options.delete_existing = dialog.chk_delete_existing->isChecked();
        // A greyed-out box can still carry its tick, hence the test of both states.
        options.skip_duplicate_number =
            dialog.chk_skip_duplicate_number->isEnabled() && dialog.chk_skip_duplicate_number->isChecked();
    }

    // Optional so that it can be taken down before a message box and put up again afterwards.
    std::optional<BusyIndicator> busy;
    busy.emplace(window);
    auto fail = [&](const QString& cause) {
        // Comes first so that the modal indicator does not stand in the way of the box.
        busy.reset();
        std::cerr << "CSV import failed: " << cause.toStdString() << std::endl;
        box(QMessageBox::Critical, QStringLiteral("エラー"), QStringLiteral("CSVインポート中にエラーが発生しました:\n") + cause);
    };
    // The dialogs and the indicator ran the event loop: look again.
    model = shown();
    if (!model) {
        fail(QStringLiteral("インポート先の時刻表が表示されていません"));
        return;
    }
    TovraxProject& project = *model->project;

    QByteArray bytes;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Passing both texts in one arg() call replaces the markers in a single pass, so a
            // path that contains %2 is shown as it is.
            fail(QStringLiteral("%1 を開けません: %2").arg(path, file.errorString()));
            return;
        }
        // Turns an oversized file away before any of it is read.
        if (file.size() > IMPORT_MAX_FILE_BYTES) {
            fail(QStringLiteral("ファイルが大きすぎます（16 MiB まで）"));
            return;
        }
        // Bounded as well, so a device that never ends cannot fill the memory.
        bytes = file.read(IMPORT_MAX_FILE_BYTES + 1);
        // One byte more than the limit was asked for, so getting it shows that the content is too
        // long even where size() reported less.
        if (bytes.size() > IMPORT_MAX_FILE_BYTES) {
            fail(QStringLiteral("ファイルが大きすぎます（16 MiB まで）"));
            return;
        }
        // A read that breaks off still returns the bytes it got; without this test part of a
        // timetable would be imported as the whole.
        if (file.error() != QFileDevice::NoError) {
            fail(QStringLiteral("%1 を読み込めません: %2").arg(path, file.errorString()));
            return;
        }
    }

    ImportPlanResult planned;
    // Nothing has been written yet, so a failure here needs no repair.
    try {
        planned = plan_import(bytes, options, project, *model);
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
        return;
    }
    // All outcomes but Planned end the flow here, with the project untouched.
    switch (planned.outcome) {
    case ImportPlanResult::Outcome::Failed:
        fail(planned.message);
        return;
    case ImportPlanResult::Outcome::Empty:
        busy.reset();
        box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("CSVファイルが空です。"));
        return;
    case ImportPlanResult::Outcome::NoTrains:
        busy.reset();
        box(QMessageBox::Information, QStringLiteral("情報"),
            QStringLiteral("インポートする列車データが見つかりませんでした。"));
        return;
    case ImportPlanResult::Outcome::Planned:
        break;
    }

    if (const ImportPlan::UnreadableTimes& u = planned.plan.unreadable; u.count > 0) {
        busy.reset();
        // A cell may hold anything; the box names only its start.
        auto excerpt = [](const QString& s) { return s.size() > 40 ? s.left(40) + QStringLiteral("...") : s; };
        // All four texts go into one arg() call, so a percent sign in a label or cell is not taken
        // for a marker.
        const QString question =
            QStringLiteral("時刻として読み取れないセルが %1 個あります（最初のセル: 「%2」の %3 列目「%4」）。"
                           "これらのセルを時刻なしとしてインポートを続けますか？")
                .arg(QString::number(u.count), excerpt(u.label), QString::number(u.column), excerpt(u.cell));
        // No is the default button, and any answer but Yes ends the import with nothing changed.
        // The indicator is already closed by then.
        if (prompts.message(window, QMessageBox::Warning, QStringLiteral("警告"), question,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        busy.emplace(window);
        // The box and the indicator ran the event loop: the plan fits only the table it
        // was made for.
        TimetableModel* again = shown();
        // Compares the model, its route, diagram, project and direction with what the plan was
        // made for. If any differs the import stops rather than write into another table.
        if (again != model || again->route_id != planned.plan.route_id ||
            again->diagram_id != planned.plan.diagram_id || again->project != &project ||
            (again->direction == QLatin1String("inbound")) != (planned.plan.direction == QLatin1String("inbound"))) {
            fail(QStringLiteral("インポート先の時刻表が表示されていません"));
            return;
        }
    }

    try {
        apply_import(planned.plan, project, *model);
    } catch (const std::exception& e) {
        // Whatever was written must not be left stale or unmarked.
        try {
            // Part of the plan may already be in the project, so the derived data is brought in
            // line with it. A second failure in this attempt is swallowed, so that the user is
            // told the first cause.
            project._build_operation_train_lookup();
            model->update_data(model->route_id, model->diagram_id, model->direction);
        } catch (...) {
        }
        // Also after a failure, as there may be changes that the saved file does not have.
        access->set_modified(true);
        fail(QString::fromUtf8(e.what()));
        return;
    }
    access->set_modified(true);
    busy.reset();
    box(QMessageBox::Information, QStringLiteral("情報"), QStringLiteral("CSVインポートが完了しました。"));
}

}  // namespace tovrax
