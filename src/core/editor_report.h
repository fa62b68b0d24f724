#pragma once
// What one run of an editor that works outside the history (the master-data editors, the
// vehicle operation editor) removed or rewrote. The editor fills it as it goes; after the
// run the window clears the history only when one of its steps names such a record, since
// only such a step can misapply. Renames, colours, flags, orders, running times, calendar
// periods and additions report nothing. Empty ids are never recorded and never match.

#include "core/events.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace tovrax {

struct EditorReport {
    QSet<QString> routes;       // removed
    QSet<QString> diagrams;     // removed
    QSet<QString> train_types;  // removed
    // Removed station entries, and removed stations (which older stops name).
    QSet<QString> stations;
    QSet<QString> segments;  // removed, split or edited
    // Removed tracks, under each entry of their station and under the station itself.
    QSet<std::pair<QString, QString>> tracks;
    QSet<std::pair<QString, QString>> operations;  // removed: (diagram id, operation id)
    // Trains whose stops, type, diagrams or operation links were rewritten or that went.
    QSet<QString> trains;  // train_key()

    static QString train_key(const QString& route_id, const QString& direction, const QString& train_id);

    void remove_route(const QString& id);
    void remove_diagram(const QString& id);
    void remove_train_type(const QString& id);
    void remove_station(const QString& id);
    void change_segment(const QString& id);
    // The track of a station, with the entries that stand for the station.
    void remove_track(const QString& station_id, const QStringList& entry_ids, const QString& track_id);
    void remove_operation(const QString& diagram_id, const QString& operation_id);
    void rewrite_train(const QString& route_id, const QString& direction, const QString& train_id);

    void merge(const EditorReport& other);
    bool empty() const;
    // True when the event names a record listed here.
    bool names(const EditEvent& event) const;
    bool names(const EventStep& step) const;
};

}  // namespace tovrax
