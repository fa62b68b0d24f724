#pragma once
// What the chart's source files share beyond the scene's own header.

#include "core/events.h"
#include "core/keys.h"

#include <QString>

namespace tovrax {

class TovraxProject;

namespace timeline_detail {

// "inbound" for "inbound_trains", otherwise "outbound".
inline QString direction_of_key(const QString& key) {
    return key == keys::inbound_trains ? QStringLiteral("inbound") : QStringLiteral("outbound");
}

// Takes every link to an operation off a train, one event per link (highest position
// first). False when the train or its link list is gone.
bool unlink_train(TovraxProject& project, const QString& diagram_id, const QString& route_id,
                  const QString& direction, const QString& train_id, const QString& op, EventStep& step);

}  // namespace timeline_detail

}  // namespace tovrax
