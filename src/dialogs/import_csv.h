#pragma once
// Import of a timetable CSV file into the timetable on screen: the options dialog, the
// plan (which reads the file and works everything out without touching the project), the
// apply (which cannot fail on the way) and the whole flow started from the File menu.

#include "core/record.h"
#include "core/timetable_csv.h"

#include <QByteArray>
#include <QDialog>
#include <QRegularExpression>
#include <QString>

#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;

namespace tovrax {

class TimetableModel;
class TovraxProject;

// Files larger than this are refused before they are read; more cells than this while
// the text is split. The largest tables hold well under a tenth of that.
inline constexpr qint64 IMPORT_MAX_FILE_BYTES = 16 * 1024 * 1024;
inline constexpr qsizetype IMPORT_MAX_CELLS = 2'000'000;

// A bracketed part of a station label: "新宿（東京都）".
inline const QRegularExpression _PAREN_RE{QStringLiteral("[(（][^)）]*[)）]")};

class ImportCsvSettingsDialog : public QDialog {
    Q_OBJECT

public:
    ImportCsvSettingsDialog(const QString& route_name, const QString& diagram_name, const QString& direction_text,
                            QWidget* parent = nullptr);

    CsvEncoding encoding() const;

    QComboBox* combo_encoding = nullptr;
    QCheckBox* chk_delete_existing = nullptr;
    QCheckBox* chk_skip_duplicate_number = nullptr;

private:
    void _on_delete_existing_changed(int state);
};

struct ImportOptions {
    CsvEncoding encoding = CsvEncoding::Utf8;
    bool delete_existing = false;
    bool skip_duplicate_number = false;
};

// Everything an import writes, worked out beforehand. Its records are fresh nodes that
// the apply hands to the project as they are.
struct ImportPlan {
    QString route_id;
    QString diagram_id;
    QString direction;
    // Saved trains of the shown table to delete first, in column order.
    QStringList deleted_train_ids;
    std::vector<ObjectRef> new_types;
    struct DiagramAdditions {
        QString diagram_id;
        QString group_id;       // the group the new operations join
        ObjectRef new_group;    // null when the diagram already has the group
        std::vector<std::pair<QString, ObjectRef>> new_operations;  // id, record
    };
    std::vector<DiagramAdditions> diagram_additions;
    struct NewTrain {
        QString train_id;
        ObjectRef master;
        std::vector<std::pair<QString, ObjectRef>> records;  // diagram id, diagram train
    };
    std::vector<NewTrain> trains;
    struct Links {
        QString diagram_id;
        QString train_id;
        ArrayRef links;
    };
    std::vector<Links> links;
    // Station-row cells of the imported columns that hold text but no time they can be read
    // as; the first of them in file order names its row's label, its column in the file
    // (the label column is 1) and its text.
    struct UnreadableTimes {
        qsizetype count = 0;
        QString label;
        qsizetype column = 0;
        QString cell;
    };
    UnreadableTimes unreadable;
};

struct ImportPlanResult {
    enum class Outcome { Planned, Empty, NoTrains, Failed };
    Outcome outcome = Outcome::Failed;
    QString message;  // the cause of a failure
    ImportPlan plan;
};

// Reads the file's bytes against the model's route, diagram and direction and plans the
// import. Changes nothing in the project or the model.
ImportPlanResult plan_import(const QByteArray& bytes, const ImportOptions& options, const TovraxProject& project,
                             const TimetableModel& model);
// Writes a plan into the project: the deletion, types, groups, operations, trains and
// links, then rebuilds the operation look-up and lays the grid out again.
void apply_import(const ImportPlan& plan, TovraxProject& project, TimetableModel& model);

// The whole import from the File menu; `window` is the main window.
void import_timetable_from_csv(QWidget* window);

}  // namespace tovrax
