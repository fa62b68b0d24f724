#pragma once
// The read-only preview of one vehicle operation's day: its number on a band of its
// colour, its car counts, a button that opens the operation editor on it, and from top to
// bottom the exit from the depot, its trains and temporary stablings in time order
// (neighbouring trains of one type and number as one row) and the entry into the depot.
// A press on a train row opens that train's detail preview.

#include "core/project.h"
#include "core/record.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace tovrax {

namespace operation_detail {

// "HH:MM" of a time text for display: "--:--" when unset or unreadable; a text without
// ":" comes back unchanged; hours past 23 stay (25:04).
QString _format_time_hhmm(const Value& time);
// Seconds of "H:M:S" or "H:M"; nothing for any other form ("10" has none, unlike in the
// operation form) or an unset text.
std::optional<int> _time_to_seconds(const Value& time);
// Order of two texts by code point (UTF-16 order differs above U+FFFF).
int compare_code_points(const QString& a, const QString& b);
// The first code point of a text (a surrogate pair stays whole); empty for an empty text.
QString first_code_point(const QString& text);

// A train or stabling whose leading time gives no seconds sorts here: one second after
// 24:00:00.
inline constexpr int kUnknownTimeSortKey = 86401;

}  // namespace operation_detail

// One row between the exit and the entry line.
struct OperationPreviewRow {
    QString route_id;  // of the row's first train; empty for a stabling
    QString direction;
    QString train_id;
    QString html_text;  // record texts escaped
    bool is_stabling = false;
};

class OperationDetailPreviewDialog : public QDialog {
    Q_OBJECT
public:
    // The operation record is held (it stays readable after the editor deleted it); with
    // an operation id the shown record follows the project's record under it.
    OperationDetailPreviewDialog(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                                 ObjectRef operation, const QString& operation_id = {}, const QString& group_id = {});

    void _build_content();
    QList<OperationPreviewRow> _collect_assigned_trains() const;
    QString _get_station_initial_or_first_char(const QString& station_entry_id, const QString& station_id) const;
    void _open_editor();

    TovraxProject& project;
    const QString diagram_id;
    ObjectRef operation;
    const QString operation_id;
    const QString group_id;

    QScrollArea* scroll_area = nullptr;
    // The parts of the content built last.
    QWidget* content = nullptr;
    QLabel* header_label = nullptr;
    QPushButton* edit_button = nullptr;
};

// Opens the preview modally on the diagram's record of the operation (an empty record
// when it has none).
void run_operation_preview(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                           const QString& operation_id);

}  // namespace tovrax
