#pragma once
// Typed access to the values kept between runs. Every instance opens the same store and
// caches nothing, so a value written through one instance is read by all others at once.

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrax {

class AppSettings {
public:
    static constexpr int MAX_RECENT_FILES = 10;
    static constexpr int MAX_RECENT_COLORS = 10;

    AppSettings();

    // Templates over any window offering Qt's saveGeometry/saveState and
    // restoreGeometry/restoreState, so this library needs no widget header.
    template <typename Window>
    void save_window_settings(const Window& window) {
        save_window_geometry_and_state(window.saveGeometry(), window.saveState());
    }
    template <typename Window>
    void load_window_settings(Window& window) {
        const QByteArray geometry = load_window_geometry();
        if (!geometry.isEmpty())
            window.restoreGeometry(geometry);
        const QByteArray state = load_window_state();
        if (!state.isEmpty())
            window.restoreState(state);
    }
    void save_window_geometry_and_state(const QByteArray& geometry, const QByteArray& state);
    // Empty when absent.
    QByteArray load_window_geometry() const;
    QByteArray load_window_state() const;

    void add_recent_file(const QString& path);
    QStringList load_recent_files() const;

    void save_auto_fill_enabled(bool enabled);
    void save_adjust_later_enabled(bool enabled);
    bool load_auto_fill_enabled() const;
    bool load_adjust_later_enabled() const;

    void add_recent_color(const QString& color);
    QStringList load_recent_colors() const;

    void save_timeline_width_scale(const QString& key);
    void save_diagram_width_scale(const QString& key);
    void save_diagram_height_scale(const QString& key);
    QString load_timeline_width_scale() const;
    QString load_diagram_width_scale() const;
    QString load_diagram_height_scale() const;

    // Nothing means off.
    void save_autobackup_interval(std::optional<int> minutes);
    std::optional<int> load_autobackup_interval() const;

private:
    QStringList _load_list(const QString& key) const;
    void _add_to_front(const QString& key, const QString& entry, int max_entries);
    bool _load_bool(const QString& key) const;
    QString _load_scale(const QString& key) const;

    mutable QSettings settings;
};

}  // namespace tovrax
