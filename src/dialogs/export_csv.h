#pragma once
// Export of the timetable on screen as a CSV file: the options dialog, the pure builder of
// the file's bytes and the whole flow started from the File menu.

#include "core/record.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <optional>
#include <utility>

class QCheckBox;

namespace tovrax {

class TimetableModel;
class TovraxProject;

struct ExportOptions {
    bool include_not_in_service = true;
    bool split_station = false;
    bool train_number = true;
    bool operation_day = true;
    bool operation_number = true;
    bool car_count = true;
    bool train_type = true;
    bool named_number = true;
    bool destination = true;
    bool resolve_destination = true;
    bool subsequent = true;
    bool note = true;
    bool include_pass = true;
    bool show_seconds = false;
    bool over24 = true;
};

class ExportCsvSettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit ExportCsvSettingsDialog(QWidget* parent = nullptr);

    // The boxes' states; read them only after the dialog was accepted.
    ExportOptions options() const;

    QCheckBox* chk_in_service_only = nullptr;
    QCheckBox* chk_split_station = nullptr;
    QCheckBox* chk_train_number = nullptr;
    QCheckBox* chk_operation_day = nullptr;
    QCheckBox* chk_operation_number = nullptr;
    QCheckBox* chk_car_count = nullptr;
    QCheckBox* chk_train_type = nullptr;
    QCheckBox* chk_named_number = nullptr;
    QCheckBox* chk_destination = nullptr;
    QCheckBox* chk_resolve_destination = nullptr;
    QCheckBox* chk_subsequent = nullptr;
    QCheckBox* chk_note = nullptr;
    QCheckBox* chk_include_pass = nullptr;
    QCheckBox* chk_show_seconds = nullptr;
    QCheckBox* chk_over24 = nullptr;
};

// The file's bytes for the model's current route, diagram and direction: a byte-order
// mark, then every row ending in CRLF. Changes nothing.
QByteArray build_export(const TimetableModel& model, const ExportOptions& options);

// Writes the bytes through a save file, so a failed write leaves the old file as it was.
// Throws CsvError with the cause.
void write_export_file(const QString& path, const QByteArray& bytes);

// The whole export from the File menu; `window` is the main window.
void export_timetable_to_csv(QWidget* window);

// A destination through subsequent trains: the record's own when set, else the linked
// trains' (joined by "/" where the first branch splits), else the terminal station.
QString _resolve_destination_for_export(const ObjectRef& d_train, const ObjectRef& master,
                                        const TovraxProject& project, const QString& diagram_id, int depth = 0,
                                        bool single_branch = false);
// The linked train's record in the diagram and its master (either null when missing).
std::pair<ObjectRef, ObjectRef> _get_train_pair_for_export(const ObjectRef& link, const TovraxProject& project,
                                                           const QString& diagram_id);
// The name of the station of the train's last timed stop (empty when none).
QString _get_terminal_station_name_for_export(const ObjectRef& master, const TovraxProject& project);
QString _format_time(const QString& stored, const ExportOptions& options);
std::optional<std::int64_t> _time_str_to_seconds(const QString& text);

}  // namespace tovrax
