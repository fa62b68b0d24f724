#pragma once
// The display scales the user chooses for the operation chart and the train graph: one
// table of four entries, and the builder of their choosers.

#include <QString>

#include <array>
#include <functional>

class QComboBox;
class QObject;

namespace tovrax {

struct ViewScale {
    QString key;            // stored in the settings
    QString text;           // the chooser's entry
    double chart_px_per_minute;
    double graph_px_per_minute;
    double graph_px_per_second;
};

const std::array<ViewScale, 4>& view_scales();
// The entry of a stored key; "standard" for any other text.
const ViewScale& view_scale(const QString& key);
inline const QString STANDARD_SCALE_KEY = QStringLiteral("standard");

// Fills the chooser with the four entries (data: the key), chooses the stored key or,
// for a key outside the table, "標準", and only then connects currentIndexChanged to the
// slot, so building it does not count as the user's choice.
void build_scale_combo(QComboBox* combo, const QString& stored_key, QObject* context,
                       const std::function<void(int)>& on_changed);
// The entry a chooser holds; "standard" without a chooser or entry.
const ViewScale& chosen_scale(const QComboBox* combo);

}  // namespace tovrax
