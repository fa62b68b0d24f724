#pragma once
// The route editor: the project's routes with their line segments, the forms that add a
// route, choose a segment and choose where to split one, and the preview of the stations
// in outbound order. Every change is written into the project at once; the rewrites of the
// trains' stops live in route_segments.h.

#include "core/editor_report.h"
#include "core/project.h"
#include "core/record.h"

#include <QDialog>
#include <QHash>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tovrax {

struct AppPrompts;

class AddRouteDialog : public QDialog {
    Q_OBJECT
public:
    AddRouteDialog(QWidget* parent, TovraxProject& project);

    QLineEdit* id_edit = nullptr;
    QLineEdit* name_edit = nullptr;
    QLabel* warning_label = nullptr;
    QPushButton* ok_button = nullptr;

    void _on_ok_clicked();

private:
    void _show_failure(const QString& message);
    void _clear_failure();

    TovraxProject& project;
};

class SelectSegmentDialog : public QDialog {
    Q_OBJECT
public:
    SelectSegmentDialog(QWidget* parent, TovraxProject& project, bool is_add = true, const QString& initial_line = {},
                        const QString& initial_start = {}, const QString& initial_end = {},
                        const Array* existing_segments = nullptr,
                        std::optional<qsizetype> editing_segment_index = std::nullopt);

    // The chosen segment: segment_id, line_id, start_station_entry, end_station_entry.
    ObjectRef get_data() const;

    QComboBox* line_combo = nullptr;
    QComboBox* start_combo = nullptr;
    QComboBox* end_combo = nullptr;
    QPushButton* swap_button = nullptr;
    QLabel* warning_label = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void _validate_segment();
    void _on_ok_clicked();

private:
    void _refill_stations();
    void _swap_ends();
    bool _skipped(qsizetype index) const;

    TovraxProject& project;
    Array existing;  // the route's segments as they stood when the form opened
    std::optional<qsizetype> editing_index;
};

class SplitSegmentDialog : public QDialog {
    Q_OBJECT
public:
    SplitSegmentDialog(QWidget* parent, TovraxProject& project, const QString& line_id, const QString& start_eid,
                       const QString& end_eid);

    QString get_selected_station_entry_id() const;
    QString get_selected_station_id() const { return get_selected_station_entry_id(); }

    QComboBox* station_combo = nullptr;
    QPushButton* ok_button = nullptr;
};

class RouteEditorDialog : public QDialog {
    Q_OBJECT
public:
    RouteEditorDialog(QWidget* parent, TovraxProject& project, const QString& initial_route_id = {});

    // The prompts of the window a widget belongs to (through its parents), else the real
    // ones; the editor and its forms ask through these.
    static const AppPrompts& prompts_for(QWidget* widget);

    // What this run removed or rewrote, for the window's edit history.
    EditorReport report;

    QListWidget* route_list_widget = nullptr;
    QPushButton* add_route_button = nullptr;
    QStackedWidget* page_stack = nullptr;  // 0 placeholder, 1 edit page
    QLineEdit* route_id_edit = nullptr;
    QLineEdit* route_name_edit = nullptr;
    QListWidget* segment_list_widget = nullptr;
    QPushButton* add_segment_button = nullptr;
    QPushButton* delete_route_button = nullptr;
    QLabel* direction_label = nullptr;
    QWidget* preview_content = nullptr;

    // The segment element behind a row (kept beside the rows: item data cannot carry it).
    Value segment_of(QListWidgetItem* item) const;

    void _populate_route_list();
    void _on_route_selected();
    void _on_route_name_changed(const QString& name);
    void _on_routes_reordered();
    void _populate_segment_list();
    void _populate_station_preview();
    void _on_segments_reordered();
    void _on_add_route();
    void _on_delete_route();
    void _on_add_segment();
    void _on_edit_segment(qsizetype k);
    void _on_split_segment(qsizetype k);
    void _on_delete_segment(qsizetype k);

private:
    QWidget* _build_sidebar();
    QWidget* _build_edit_page();
    QWidget* _build_segment_row(const Value& element, const QStringList& end_stations, QListWidgetItem* item);
    // The route of the selected row, or null.
    ObjectRef _selected_route() const;
    void _rebuild_segments_and_preview();
    void _mark_modified();
    // The row's position in line_segments; -1 once the row is gone.
    qsizetype _position_of(QListWidgetItem* item) const;

    TovraxProject& project;
    const QString initial_route_id;
    QVBoxLayout* preview_layout = nullptr;
    QHash<QListWidgetItem*, Value> segment_records;
    bool rebuild_pending = false;
    int row_operations = 0;  // row buttons whose handler is running
};

}  // namespace tovrax
