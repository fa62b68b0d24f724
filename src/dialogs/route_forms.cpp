// The route editor's small forms: a new route's id and name, a segment's line and ends,
// and the entry at which a segment is split. They only choose; the editor writes.

#include "dialogs/route.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/keys.h"
#include "dialogs/route_segments.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>

namespace tovrax {

using namespace segments;

namespace {

const QString kErrorTitle = QStringLiteral("エラー");

// The class property gives style sheets something to select the button by, and setDefault lets
// Enter press it. The caller still has to connect clicked and hand the button to
// set_accept_button.
QPushButton* ok_styled(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setProperty("class", "ok_button");
    button->setDefault(true);
    return button;
}

// Shows an error through the prompts of the window that owns the form. It returns nothing, so a
// handler can write return warn(...) and leave before accept(), which keeps the form open with the
// user's choice.
void warn(QWidget* parent, const QString& text) {
    RouteEditorDialog::prompts_for(parent).message(parent, QMessageBox::Warning, kErrorTitle, text, QMessageBox::Ok,
                                                   QMessageBox::Ok);
}

// Fills a combo with the entries of a line: the station's name, the entry's id as data.
void add_entry_item(QComboBox* combo, const TovraxProject& project, const ObjectRef& entry) {
    // The data, not the shown name, identifies the choice. A station that occurs twice on a line
    // gives two rows with the same text, and the id tells them apart when the lookups and getters
    // read the combo.
    combo->addItem(station_display_name(project, text(entry, keys::station_id)), entry_choice_id(entry));
}

}  // namespace

// The walk starts at the widget itself and goes outwards, so the nearest WindowAccess wins. A null
// widget skips the loop and gets the standard prompts.
const AppPrompts& RouteEditorDialog::prompts_for(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* access = dynamic_cast<WindowAccess*>(w))
            return access->app_prompts();
    // Static because the function returns a reference: the object has to outlive the call, and
    // later calls share it.
    static const AppPrompts standard = AppPrompts::standard();
    return standard;
}

// ---- AddRouteDialog -------------------------------------------------------------------

AddRouteDialog::AddRouteDialog(QWidget* parent, TovraxProject& project_) : QDialog(parent), project(project_) {
    setWindowTitle(QStringLiteral("運行系統の追加"));
    setFixedSize(400, 240);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("運行系統ID:"), this));
    id_edit = new QLineEdit(this);
    id_edit->setPlaceholderText(QStringLiteral("例) midosuji_namboku"));
    layout->addWidget(id_edit);
    warning_label = new QLabel(this);
    warning_label->setTextFormat(Qt::PlainText);
    warning_label->setStyleSheet(QStringLiteral("color: #cc3333; margin-left: 5px;"));
    layout->addWidget(warning_label);
    layout->addWidget(new QLabel(QStringLiteral("運行系統名:"), this));
    name_edit = new QLineEdit(this);
    name_edit->setPlaceholderText(QStringLiteral("例) 御堂筋線・南北線系統"));
    layout->addWidget(name_edit);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    ok_button = ok_styled(QStringLiteral("追加"), this);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    set_accept_button(this, ok_button);

    connect(ok_button, &QPushButton::clicked, this, &AddRouteDialog::_on_ok_clicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The next edit removes the message and the tint, so a failure stays visible until the user
    // starts to correct it.
    connect(id_edit, &QLineEdit::textChanged, this, &AddRouteDialog::_clear_failure);
}

// Tests the id from the simplest condition to the project lookup and shows the first failure,
// leaving the form open. Nothing is written to the project here. The name is not tested, so an
// empty one is accepted, and the trimmed id stays local: the field keeps its text as typed.
void AddRouteDialog::_on_ok_clicked() {
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_]+$"));
    const QString id = id_edit->text().trimmed();
    if (id.isEmpty())
        return _show_failure(QStringLiteral("IDを指定してください"));
    // The anchors make the pattern cover the whole id: midosuji_2 passes, while midosuji-2 fails
    // on the hyphen.
    if (!pattern.match(id).hasMatch())
        return _show_failure(QStringLiteral("IDには半角英数字とアンダーバーのみが使用可能です"));
    // A project whose routes are null has no id to collide with, so the test is skipped rather
    // than failed.
    if (project.routes && project.routes->contains(id))
        return _show_failure(QStringLiteral("既に使用されているIDです"));
    accept();
}

// Sets the message and the tint of the field together; _clear_failure undoes both, so a change to
// one needs the same change in the other.
void AddRouteDialog::_show_failure(const QString& message) {
    warning_label->setText(message);
    id_edit->setStyleSheet(QStringLiteral("background-color: #ffeeee;"));
}

void AddRouteDialog::_clear_failure() {
    warning_label->clear();
    id_edit->setStyleSheet(QString());
}

// ---- SelectSegmentDialog --------------------------------------------------------------

SelectSegmentDialog::SelectSegmentDialog(QWidget* parent, TovraxProject& project_, bool is_add,
                                         const QString& initial_line, const QString& initial_start,
                                         const QString& initial_end, const Array* existing_segments,
                                         std::optional<qsizetype> editing_segment_index)
    : QDialog(parent),
      project(project_),
      existing(existing_segments ? *existing_segments : Array()),
      editing_index(editing_segment_index) {
    setWindowTitle(QStringLiteral("路線と区間の選択"));
    setFixedSize(480, 320);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();

    line_combo = new QComboBox(this);
    line_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Walks the stored order instead of the lines themselves, so the combo lists them as the
    // project arranges them. A missing order leaves the combo empty.
    for (const QString& id : project.lines_order ? project.lines_order->to_string_list() : QStringList()) {
        // An id in the order may have no line behind it, and a line with fewer than two entries
        // cannot give a segment two different ends. Neither is offered.
        ObjectRef line = object_or_null(project.lines, id);
        if (!line || items(line, keys::station_list).size() < 2)
            continue;
        const Value* name = line->find(keys::line_name);
        line_combo->addItem(name ? name->as_string() : id, id);
    }
    form->addRow(QStringLiteral("路線:"), line_combo);

    auto* ends = new QHBoxLayout();
    start_combo = new QComboBox(this);
    end_combo = new QComboBox(this);
    start_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    end_combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ends->addWidget(start_combo, 1);
    ends->addWidget(new QLabel(QStringLiteral("〜"), this));
    ends->addWidget(end_combo, 1);
    form->addRow(QStringLiteral("区間:"), ends);

    swap_button = new QPushButton(QStringLiteral("起点と終点の反転"), this);
    swap_button->setProperty("class", "text_button");
    swap_button->setCursor(Qt::PointingHandCursor);
    auto* swap_row = new QVBoxLayout();
    swap_row->addSpacing(10);
    swap_row->addWidget(swap_button, 0, Qt::AlignHCenter);
    swap_row->addSpacing(10);
    form->addRow(QString(), swap_row);

    warning_label = new QLabel(this);
    warning_label->setTextFormat(Qt::PlainText);
    warning_label->setStyleSheet(QStringLiteral("color: #cc6600;"));
    warning_label->setFixedHeight(50);
    warning_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    warning_label->setWordWrap(true);
    form->addRow(warning_label);
    layout->addLayout(form);

    auto* info = new QLabel(
        QStringLiteral(
            "区間を逆向きに設定することで、上り列車が別路線に下り列車として直通するような運行系統を設定できます"),
        this);
    info->setProperty("class", "informational_text");
    info->setWordWrap(true);
    layout->addWidget(info);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // Adding and editing differ here in the label alone; which segment is being edited comes from
    // editing_index.
    ok_button = ok_styled(is_add ? QStringLiteral("追加") : QStringLiteral("決定"), this);
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    set_accept_button(this, ok_button);

    // Connected after the line combo is filled, because the first added item becomes current and
    // would otherwise start a refill before the form is complete.
    connect(line_combo, &QComboBox::currentIndexChanged, this, &SelectSegmentDialog::_refill_stations);
    connect(start_combo, &QComboBox::currentIndexChanged, this, &SelectSegmentDialog::_validate_segment);
    connect(end_combo, &QComboBox::currentIndexChanged, this, &SelectSegmentDialog::_validate_segment);
    connect(swap_button, &QPushButton::clicked, this, &SelectSegmentDialog::_swap_ends);
    connect(ok_button, &QPushButton::clicked, this, &SelectSegmentDialog::_on_ok_clicked);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    if (!initial_line.isEmpty()) {
        // A line that was left out above is not found, and the form then stays on the first line
        // offered.
        const int at = line_combo->findData(initial_line);
        if (at >= 0) {
            // Blocked so that the stations are filled once, by the direct call below. That call is
            // needed anyway, since choosing the index that is already current sends no signal.
            const QSignalBlocker blocker(line_combo);
            line_combo->setCurrentIndex(at);
        }
    }
    // Has to come before the ends are chosen: it fills the combos that choose searches, and it
    // would overwrite a choice made earlier.
    _refill_stations();

    // An end stored as a station id shows as that station's entry.
    auto choose = [this](QComboBox* combo, const QString& value) {
        if (value.isEmpty())
            return;
        // An exact match on the entry's id comes first. The loop runs when that fails and stops at
        // its first hit, so a station id that occurs twice on the line picks the earlier entry.
        int at = combo->findData(value);
        for (int i = 0; at < 0 && i < combo->count(); ++i)
            if (project.station_entry_to_station_id &&
                text(project.station_entry_to_station_id, combo->itemData(i).toString()) == value)
                at = i;
        // A value that matches nothing leaves the default from the refill: the first entry as
        // start, the last as end.
        if (at >= 0)
            combo->setCurrentIndex(at);
    };
    choose(start_combo, initial_start);
    choose(end_combo, initial_end);
    _validate_segment();
}

// Both combos are blocked while they are rebuilt, so _validate_segment does not run on half-filled
// lists. It runs once at the end, when both ends are in place.
void SelectSegmentDialog::_refill_stations() {
    {
        const QSignalBlocker start_blocker(start_combo);
        const QSignalBlocker end_blocker(end_combo);
        start_combo->clear();
        end_combo->clear();
        ObjectRef line = object_or_null(project.lines, line_combo->currentData().toString());
        if (line_combo->currentIndex() >= 0 && line) {
            for (const Value& v : items(line, keys::station_list)) {
                ObjectRef entry = v.as_object();
                if (!entry)
                    continue;
                add_entry_item(start_combo, project, entry);
                add_entry_item(end_combo, project, entry);
            }
            // Filling leaves index 0 current in both combos, which would make the two ends equal.
            // With five entries the start stays at 0 and the end moves to 4, so the default is the
            // whole line.
            if (end_combo->count() >= 2)
                end_combo->setCurrentIndex(end_combo->count() - 1);
        }
    }
    _validate_segment();
}

// An index from one combo is good in the other because both hold the same entries in the same
// order. Swapping the ends turns the segment's direction round, since segment_stretch derives it
// from their positions.
void SelectSegmentDialog::_swap_ends() {
    const int start = start_combo->currentIndex();
    const int end = end_combo->currentIndex();
    {
        // With start 1 and end 4, both combos stand at 4 between the two steps. The blocker keeps
        // that pair from being validated.
        const QSignalBlocker start_blocker(start_combo);
        start_combo->setCurrentIndex(end);
    }
    end_combo->setCurrentIndex(start);
    _validate_segment();
}

// The segment being edited is itself in the existing list, and without this test it would count as
// overlapping its own new version.
bool SelectSegmentDialog::_skipped(qsizetype index) const { return editing_index && *editing_index == index; }

// Gives a hint and does not stop the user from accepting. It warns when another segment ends
// strictly inside the chosen stretch: with A to E chosen, an end at C warns, while an end at A or
// E does not. Stations are compared rather than entries, so an end on another line at the same
// station counts too.
void SelectSegmentDialog::_validate_segment() {
    const QString line_id = line_combo->currentData().toString();
    const QString start = start_combo->currentData().toString();
    const QString end = end_combo->currentData().toString();
    if (line_id.isEmpty() || start.isEmpty() || end.isEmpty() || start == end) {
        warning_label->clear();
        return;
    }
    // When a segment is being added there is none to leave out, and -1 equals no index.
    const QStringList ends = route_end_stations(project, existing, editing_index.value_or(-1));
    const SegmentStretch stretch = segment_stretch(project, line_id, start, end);
    // Two entries are just the ends, with nothing between them to test.
    if (stretch.size() <= 2) {
        warning_label->clear();
        return;
    }
    const QSet<QString> end_set(ends.begin(), ends.end());
    for (const QString& station : stretch.intermediate_stations(project)) {
        // One hit is enough, because the message names no station.
        if (end_set.contains(station)) {
            warning_label->setText(
                QStringLiteral("選択中の区間の途中に他の区間の末端駅が含まれます。\n"
                               "分岐駅が存在する場合はその駅で区間を分割してください。"));
            return;
        }
    }
    warning_label->clear();
}

// Refuses equal ends and a stretch that runs over track already used in the same direction. With
// no line to choose, both ends are empty and therefore equal, so the form cannot be accepted in
// that state either.
void SelectSegmentDialog::_on_ok_clicked() {
    const QString line_id = line_combo->currentData().toString();
    const QString start = start_combo->currentData().toString();
    const QString end = end_combo->currentData().toString();
    if (start == end)
        return warn(this, QStringLiteral("区間の起点と終点に同じ駅を設定することはできません。"));
    const SegmentStretch chosen = segment_stretch(project, line_id, start, end);
    const std::vector<StretchEdge> edges = stretch_edges(chosen);
    // Overlap is judged by edges, not by stations. A to C has the edges A-B and B-C, and C to E
    // has C-D and D-E, so segments that merely meet at C are allowed.
    const QSet<StretchEdge> chosen_edges(edges.begin(), edges.end());
    for (std::size_t i = 0; i < existing.size(); ++i) {
        ObjectRef other = existing[i].as_object();
        if (!other || _skipped(static_cast<qsizetype>(i)) || text(other, keys::line_id) != line_id)
            continue;
        const SegmentStretch theirs = segment_stretch(project, other);
        // The same track in the opposite direction may be registered as a separate segment, so it
        // is not compared.
        if (theirs.direction != chosen.direction)
            continue;
        for (const StretchEdge& edge : stretch_edges(theirs)) {
            if (chosen_edges.contains(edge))
                return warn(this, QStringLiteral("この区間は、既に登録されている他の区間と重複しています。"
                                                 "方向が同じ区間は重複できません。"));
        }
    }
    accept();
}

// An edited segment keeps its id, because the trains' stops refer to it by segment_id. Otherwise
// an id is generated on the spot, so when adding, call this once and keep the result: a second
// call generates another id.
ObjectRef SelectSegmentDialog::get_data() const {
    QString id;
    if (editing_index && *editing_index >= 0 && *editing_index < static_cast<qsizetype>(existing.size()))
        id = text(existing[static_cast<std::size_t>(*editing_index)].as_object(), keys::segment_id);
    if (id.isEmpty())
        id = generate_random_id(12);
    return make_object({{keys::segment_id, id},
                        {keys::line_id, line_combo->currentData().toString()},
                        {keys::start_station_entry, start_combo->currentData().toString()},
                        {keys::end_station_entry, end_combo->currentData().toString()}});
}

// ---- SplitSegmentDialog ---------------------------------------------------------------

SplitSegmentDialog::SplitSegmentDialog(QWidget* parent, TovraxProject& project, const QString& line_id,
                                       const QString& start_eid, const QString& end_eid)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("区間の分割"));
    setFixedSize(400, 150);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    station_combo = new QComboBox(this);
    form->addRow(QStringLiteral("分割点とする駅:"), station_combo);
    layout->addLayout(form);
    layout->addStretch(1);

    ObjectRef line = object_or_null(project.lines, line_id);
    const qsizetype from = position_on_line(line, start_eid);
    const qsizetype to = position_on_line(line, end_eid);
    // An end that is not on the line, or two ends at one entry, leaves the combo empty.
    if (from >= 0 && to >= 0 && from != to) {
        const Array& list = items(line, keys::station_list);
        const qsizetype step = from < to ? 1 : -1;
        // Starts one step past the first end and stops before the other, since a split at an end
        // would leave one part without track. From 6 to 3 the step is -1 and the rows are 5 and 4;
        // neighbouring ends give no rows.
        for (qsizetype i = from + step; i != to; i += step)
            if (ObjectRef entry = list[static_cast<std::size_t>(i)].as_object())
                add_entry_item(station_combo, project, entry);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    ok_button = ok_styled(QStringLiteral("分割"), this);
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    set_accept_button(this, ok_button);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Gives an entry id, or the station id where the entry has none. The result is empty when the
// combo has no rows.
QString SplitSegmentDialog::get_selected_station_entry_id() const { return station_combo->currentData().toString(); }

}  // namespace tovrax
