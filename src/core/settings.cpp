/*
 * Maps each setting to one fixed key in a QSettings store and turns what comes back into a usable
 * type. Saving hands the value straight to the store; loading does the real work, because a
 * text-based store such as the INI file Qt uses on Unix returns numbers and booleans as text. The
 * private loaders therefore look at the type of the returned QVariant before converting it, and
 * fall back to a default when the key is absent. The recent files and recent colors share one
 * read, change and write path.
 */
#include "core/settings.h"

#include "version.h"

#include <QMetaType>
#include <QVariant>

namespace tovrax {

namespace {

// These texts are the stored format. If one is changed, values saved under the old key are no
// longer found and the setting falls back to its default.
const QString KEY_GEOMETRY = QStringLiteral("main_window/geometry");
const QString KEY_WINDOW_STATE = QStringLiteral("main_window/windowState");
const QString KEY_RECENT_FILES = QStringLiteral("recent_files/list");
const QString KEY_AUTO_FILL = QStringLiteral("edit/auto_fill");
const QString KEY_ADJUST_LATER = QStringLiteral("edit/adjust_later");
const QString KEY_RECENT_COLORS = QStringLiteral("color_history/list");
const QString KEY_TIMELINE_WIDTH = QStringLiteral("timeline/width_scale");
const QString KEY_DIAGRAM_WIDTH = QStringLiteral("diagram/width_scale");
const QString KEY_DIAGRAM_HEIGHT = QStringLiteral("diagram/height_scale");
const QString KEY_AUTOBACKUP = QStringLiteral("backup/autobackup_interval");
const QString DEFAULT_SCALE = QStringLiteral("standard");

// Tests the type actually held, not whether it could convert: a number also converts to QString,
// yet must take the numeric path in the loaders.
bool is_text(const QVariant& v) {
    const int id = v.typeId();
    return id == QMetaType::QString || id == QMetaType::QByteArray;
}

}  // namespace

AppSettings::AppSettings()
    : settings(QSettings::NativeFormat, QSettings::UserScope, ORGANIZATION_NAME, APP_NAME) {}

// Two separate keys, so either part can be absent on its own; load_window_settings tests each for
// emptiness before restoring it.
void AppSettings::save_window_geometry_and_state(const QByteArray& geometry, const QByteArray& state) {
    settings.setValue(KEY_GEOMETRY, geometry);
    settings.setValue(KEY_WINDOW_STATE, state);
}

QByteArray AppSettings::load_window_geometry() const {
    return settings.value(KEY_GEOMETRY).toByteArray();
}

QByteArray AppSettings::load_window_state() const {
    return settings.value(KEY_WINDOW_STATE).toByteArray();
}

QStringList AppSettings::_load_list(const QString& key) const {
    const QVariant v = settings.value(key);
    if (!v.isValid() || v.isNull())
        return {};
    // The store hands a one-entry list back as a plain text.
    if (is_text(v))
        return QStringList{v.toString()};
    return v.toStringList();
}

// Reads the stored list, changes it and writes it back whole. With a cap of 3, adding c to [a, b,
// c] gives [c, a, b], and adding d to that gives [d, c, a].
void AppSettings::_add_to_front(const QString& key, const QString& entry, int max_entries) {
    QStringList list = _load_list(key);
    // Removing first makes a known entry move to the front instead of appearing twice. The match
    // is exact and case-sensitive.
    list.removeAll(entry);
    list.prepend(entry);
    // A loop, because the stored list may already be longer than the cap: 14 stored entries and a
    // new one make 15, so five are dropped for a cap of 10.
    while (list.size() > max_entries)
        list.removeLast();
    settings.setValue(key, list);
}

void AppSettings::add_recent_file(const QString& path) {
    _add_to_front(KEY_RECENT_FILES, path, MAX_RECENT_FILES);
}

QStringList AppSettings::load_recent_files() const { return _load_list(KEY_RECENT_FILES); }

void AppSettings::add_recent_color(const QString& color) {
    _add_to_front(KEY_RECENT_COLORS, color, MAX_RECENT_COLORS);
}

QStringList AppSettings::load_recent_colors() const { return _load_list(KEY_RECENT_COLORS); }

bool AppSettings::_load_bool(const QString& key) const {
    const QVariant v = settings.value(key);
    if (!v.isValid() || v.isNull())
        return false;
    if (is_text(v)) {
        // Only these two texts are true; QVariant::toBool would also take "yes" and others.
        const QString s = v.toString().toLower();
        return s == QLatin1String("true") || s == QLatin1String("1");
    }
    // A list counts as true when it has at least one element, whatever that element says.
    if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList)
        return !v.toList().isEmpty();
    return v.toBool();
}

void AppSettings::save_auto_fill_enabled(bool enabled) { settings.setValue(KEY_AUTO_FILL, enabled); }
void AppSettings::save_adjust_later_enabled(bool enabled) { settings.setValue(KEY_ADJUST_LATER, enabled); }
bool AppSettings::load_auto_fill_enabled() const { return _load_bool(KEY_AUTO_FILL); }
bool AppSettings::load_adjust_later_enabled() const { return _load_bool(KEY_ADJUST_LATER); }

// Only an absent key gives the default. A stored text is returned as it is, even when empty, and
// is not compared with any set of known scales.
QString AppSettings::_load_scale(const QString& key) const {
    const QVariant v = settings.value(key);
    if (!v.isValid())
        return DEFAULT_SCALE;
    return v.toString();
}

void AppSettings::save_timeline_width_scale(const QString& key) { settings.setValue(KEY_TIMELINE_WIDTH, key); }
void AppSettings::save_diagram_width_scale(const QString& key) { settings.setValue(KEY_DIAGRAM_WIDTH, key); }
void AppSettings::save_diagram_height_scale(const QString& key) { settings.setValue(KEY_DIAGRAM_HEIGHT, key); }
QString AppSettings::load_timeline_width_scale() const { return _load_scale(KEY_TIMELINE_WIDTH); }
QString AppSettings::load_diagram_width_scale() const { return _load_scale(KEY_DIAGRAM_WIDTH); }
QString AppSettings::load_diagram_height_scale() const { return _load_scale(KEY_DIAGRAM_HEIGHT); }

void AppSettings::save_autobackup_interval(std::optional<int> minutes) {
    if (minutes)
        settings.setValue(KEY_AUTOBACKUP, *minutes);
    else
        settings.setValue(KEY_AUTOBACKUP, QStringLiteral("disabled"));
}

// Accepts both forms the value may come back in, text or integer. The number is not range-checked
// here, so a stored 0 is returned as 0, not as off.
std::optional<int> AppSettings::load_autobackup_interval() const {
    const QVariant v = settings.value(KEY_AUTOBACKUP);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    if (is_text(v)) {
        const QString s = v.toString().trimmed();
        const QString lower = s.toLower();
        if (lower.isEmpty() || lower == QLatin1String("disabled") || lower == QLatin1String("none"))
            return std::nullopt;
        bool ok = false;
        // The whole trimmed text must be an integer: " 15 " gives 15, while "15 min" and "7.5"
        // count as off.
        const int minutes = s.toInt(&ok);
        if (!ok)
            return std::nullopt;
        return minutes;
    }
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        bool ok = false;
        const int minutes = v.toInt(&ok);
        if (!ok)
            return std::nullopt;
        return minutes;
    }
    // Other types, such as a boolean or a floating-point number, are not read as minutes and mean
    // off.
    default:
        return std::nullopt;
    }
}

}  // namespace tovrax
