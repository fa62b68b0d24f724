#pragma once
// The project document: the memory form of one project file, its runtime keys and the
// derived look-ups every editing component keeps in step.

#include "core/record.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace tovrax {

inline const QString PROJECT_SCHEMA_VERSION = QStringLiteral("2026.09.002");

class SchemaVersionError : public std::runtime_error {
public:
    SchemaVersionError() : std::runtime_error("Incompatible project schema version") {}
};

class ProjectFileNotFound : public std::runtime_error {
public:
    explicit ProjectFileNotFound(const QString& path)
        : std::runtime_error(("Project file not found: " + path).toStdString()) {}
};

// Any other failure to read, decode or walk a project file, or to write one.
class ProjectIoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool is_newer_schema_version(const Value& file_version, const QString& current = PROJECT_SCHEMA_VERSION);
bool is_older_schema_version(const Value& file_version, const QString& target = PROJECT_SCHEMA_VERSION);
// Works on the file form, before anything is split; changes the dictionary in place.
ObjectRef migrate_to_2026_09_002(const ObjectRef& data);

// Random ids of letters and digits. Tests may replace the generator.
QString generate_random_id(int length = 16);
using RandomIndexGenerator = std::function<int(int bound)>;  // uniform in [0, bound)
void set_random_index_generator(RandomIndexGenerator gen);   // empty function restores the default

// "inbound" picks inbound_trains; any other direction outbound_trains.
QString direction_key(const QString& direction);
inline QString direction_order_key(const QString& direction) { return direction_key(direction) + QStringLiteral("_order"); }

// The operation id an element of a diagram train's `operations` names (a record or a bare
// id text); empty when none.
QString operation_id_of(const Value& element);

// A stop's `stop_type`: 1 (stops) when it has none or none that fits an int.
int stop_type_of(const ObjectRef& stop);

// A train link {route_id, direction, train_id}.
ObjectRef make_train_link(const QString& route_id, const QString& direction, const QString& train_id);

class TovraxProject {
public:
    // Builds the memory form from a file's top-level dictionary, which it takes over and
    // changes in place. With nothing it builds an empty project. Throws ProjectIoError for
    // a structure it cannot walk.
    explicit TovraxProject(ObjectRef data = nullptr);

    TovraxProject(TovraxProject&&) = default;
    TovraxProject& operator=(TovraxProject&&) = default;
    TovraxProject(const TovraxProject&) = delete;
    TovraxProject& operator=(const TovraxProject&) = delete;

    ObjectRef metadata;
    ObjectRef lines;
    ArrayRef lines_order;
    ObjectRef stations;
    ObjectRef station_entry_to_station_id;
    ObjectRef routes;
    ArrayRef routes_order;
    ObjectRef train_types;
    ArrayRef train_types_order;
    ObjectRef diagrams;
    ArrayRef diagrams_order;
    ArrayRef calendar_periods;
    ObjectRef date_exceptions;
    // diagram_id -> operation_id -> array of train links
    ObjectRef operation_train_lookup;

    // ---- file -----------------------------------------------------------
    // Writes atomically (the previous file survives any failure), then removes the
    // autobackup file beside the path. Never changes the project. Throws ProjectIoError.
    void save_project(const QString& path) const;
    // The file form; shares record objects with the project but changes none of them.
    // Order ids whose record is missing are skipped.
    ObjectRef to_dict() const;
    // The file form written straight from the project, the same text as to_dict() would
    // give, without a copy of any train or stop (what a save uses).
    void write_file_form(JsonWriter& writer) const;

    // Split of an id'd array into a dictionary and an order list (one entry per id, at
    // its first position; a later record with the same id replaces the earlier one).
    static std::pair<ObjectRef, ArrayRef> _split_collection(const Value& array, const QString& id_key);
    // A master's file form; a last stop without departure at an entry not in
    // arrival_row_entries is saved as the next load will read it (see to_dict).
    static ObjectRef _clean_train_for_export(const ObjectRef& train, const QSet<QString>& arrival_row_entries = {});
    static ArrayRef _normalize_train_stops_for_save(const ArrayRef& stops);
    // The station entries, in the lines that a save writes, whose station shows arrivals in
    // a row of their own: there a last stop keeps no departure after a load.
    QSet<QString> saved_arrival_row_entries() const;

    // ---- look-ups ---------------------------------------------------------
    ObjectRef route(const QString& route_id) const;
    ObjectRef diagram(const QString& diagram_id) const;
    ObjectRef station(const QString& station_id) const;
    // The master train of a route and direction, or null.
    ObjectRef master_train(const QString& route_id, const QString& direction, const QString& train_id) const;
    // The route's diagram timetable for a diagram, or null.
    ObjectRef diagram_timetable(const QString& route_id, const QString& diagram_id) const;
    // The diagram train record, or null.
    ObjectRef diagram_train(const QString& route_id, const QString& diagram_id, const QString& direction,
                            const QString& train_id) const;
    // Station id for a station entry id (empty when unknown).
    QString station_id_for_entry(const QString& station_entry_id) const;

    void _build_operation_train_lookup();
    void update_operation_train_lookup(const QString& diagram_id, const QString& route_id, const QString& direction,
                                       const QString& train_id, const ArrayRef& old_operations,
                                       const ArrayRef& new_operations);
    void add_subsequent_link(const QString& from_route_id, const QString& from_direction,
                             const QString& from_train_id, const ObjectRef& target);
    void remove_subsequent_link(const QString& from_route_id, const QString& from_direction,
                                const QString& from_train_id, const ObjectRef& target);
    void update_train_subsequent_links(const QString& from_route_id, const QString& from_direction,
                                       const QString& from_train_id, const ArrayRef& old_list,
                                       const ArrayRef& new_list);
    void remove_all_train_links(const QString& route_id, const QString& direction, const QString& train_id);
    void update_subsequent_reverse_lookup();

    // Sorts a master's _diagram_ids by diagrams_order (unknown ids last, in their order).
    void sort_diagram_ids(const ArrayRef& diagram_ids) const;

    // ---- revision ---------------------------------------------------------
    // Changes with every change of the records, so a view can tell whether what it built
    // is still current. Bumped by the history's undo and redo (before their signals), by
    // the main window's set_modified(true) and on every change of its history (a push),
    // and taken fresh by every constructed project (a load).
    // All projects draw from one counter: a project loaded into the same object never
    // shows a revision that its earlier content had.
    std::uint64_t revision() const { return _revision; }
    void bump_revision();

private:
    std::uint64_t _revision;
};

// Reads, checks and builds a project. Throws ProjectFileNotFound, SchemaVersionError
// (for a newer schema; the caller - the application's start-up or the main window -
// shows the message box, since this library has no widgets) or ProjectIoError.
TovraxProject load_project(const QString& path);
void save_project(const TovraxProject& project, const QString& path);

// ".autobackup__" + file name, in the same folder.
QString autobackup_path_for(const QString& path);
// True when the lower-cased path ends in ".tovr" (gzip, compact layout).
bool is_compressed_path(const QString& path);

// The message of a refused newer file, shown by the caller.
inline const QString NEWER_SCHEMA_MESSAGE = QStringLiteral(
    "このプロジェクトファイルは現在ご利用の本アプリケーションより新しいバージョンで作成されたものです。\n"
    "このファイルを編集するには本アプリケーションを新しいバージョンに更新してください。");

}  // namespace tovrax
