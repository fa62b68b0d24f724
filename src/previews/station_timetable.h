#pragma once
// The departure board of one station in one diagram, for one route or one line and one
// direction: one row per hour, each departure a link to the train's details.

#include "core/project.h"

#include <QDialog>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QTabBar;
class QTextBrowser;
class QTextDocument;

namespace tovrax {

bool is_station_in_route(const TovraxProject& project, const QString& route_id, const QString& station_id);
bool is_station_in_line(const TovraxProject& project, const QString& line_id, const QString& station_id);
// The one-character mark of where a train is bound; empty when there is none. `visited`
// holds the trains already followed (train_link_key).
QString get_train_destination_char(const TovraxProject& project, const QString& route_id, const QString& direction,
                                   const QString& train_id, const QString& diagram_id, QSet<QString>* visited = nullptr);
QString train_link_key(const QString& route_id, const QString& direction, const QString& train_id);

struct StationDeparture {
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    std::int64_t second = 0;
    QString route_id;
    QString direction;
    QString train_id;
    QString train_number;
    QString color;  // "#rrggbb"
    QString mark;
};

// What one board shows.
struct StationBoardQuery {
    QString station_id;
    QString diagram_id;
    bool line_mode = false;
    QString target_id;                          // the route or the line
    QString direction = QStringLiteral("outbound");  // of the tab
    bool show_all_types = false;                // "営業列車以外も表示"
};

// The departures of a board, sorted by time and then train number.
std::vector<StationDeparture> collect_station_departures(const TovraxProject& project, const StationBoardQuery& query);
// Fills the board's document: one table row per hour from the first departure's to the
// last one's, or the note that no train departs. The even hours' background is the
// diagram's colour. Built with a cursor rather than from markup: parsing the markup of a
// busy station took longer than laying the board out.
void fill_station_timetable(QTextDocument& document, const std::vector<StationDeparture>& departures,
                            const QString& even_hour_color);

class StationTimetablePreviewDialog : public QDialog {
    Q_OBJECT

public:
    StationTimetablePreviewDialog(QWidget* parent, TovraxProject& project, const QString& station_id,
                                  const QString& diagram_id, const QString& initial_route_id,
                                  const QString& initial_direction = QStringLiteral("outbound"));

    TovraxProject& project;
    QString station_id;
    QString diagram_id;

    QLabel* label_kana = nullptr;
    QLabel* label_name = nullptr;
    QRadioButton* radio_route = nullptr;
    QRadioButton* radio_line = nullptr;
    QComboBox* combo_target = nullptr;
    QCheckBox* check_show_all = nullptr;
    QTabBar* tab_direction = nullptr;
    QTextBrowser* text_browser = nullptr;

    std::vector<StationDeparture> _collect_trains() const;
    void _update_preview();

public slots:
    void _on_anchor_clicked(const QUrl& url);

private:
    void _fill_targets();
    StationBoardQuery _query() const;

    QString _initial_route_id;
};

}  // namespace tovrax
