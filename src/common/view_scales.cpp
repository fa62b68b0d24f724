/*
 * Holds the fixed table of display scales and ties combo boxes to it by key, so stored settings
 * and choosers lead back to the same records.
 */
#include "common/view_scales.h"

#include <QComboBox>

namespace tovrax {

const std::array<ViewScale, 4>& view_scales() {
    // A function-local static: the references handed out stay valid until the program ends.
    static const std::array<ViewScale, 4> table{{
        {QStringLiteral("narrow"), QStringLiteral("狭め"), 1.0, 3.0, 1.0 / 6.0},
        {QStringLiteral("standard"), QStringLiteral("標準"), 2.0, 6.0, 1.0 / 3.0},
        {QStringLiteral("slightly_wide"), QStringLiteral("やや広め"), 3.0, 15.0, 1.0 / 2.0},
        {QStringLiteral("wide"), QStringLiteral("広め"), 4.0, 30.0, 1.0},
    }};
    return table;
}

const ViewScale& view_scale(const QString& key) {
    for (const ViewScale& scale : view_scales())
        if (scale.key == key)
            return scale;
    // The fallback is by position, as in build_scale_combo: index 1 must stay the standard entry.
    return view_scales()[1];
}

void build_scale_combo(QComboBox* combo, const QString& stored_key, QObject* context,
                       const std::function<void(int)>& on_changed) {
    for (const ViewScale& scale : view_scales())
        combo->addItem(scale.text, scale.key);
    const int index = combo->findData(stored_key);
    combo->setCurrentIndex(index >= 0 ? index : 1);
    QObject::connect(combo, &QComboBox::currentIndexChanged, context, on_changed);
}

const ViewScale& chosen_scale(const QComboBox* combo) {
    if (!combo)
        return view_scale(STANDARD_SCALE_KEY);
    // Without a current entry currentData() gives an empty text, which matches no key and falls
    // back to the standard.
    return view_scale(combo->currentData().toString());
}

}  // namespace tovrax
