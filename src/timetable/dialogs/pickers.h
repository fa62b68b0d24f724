#pragma once
// The small choosers of the timetable grid: a train of a timetable, the diagrams a train
// runs in, a train type, a track, and the note editor. Each is made for one click, run
// with exec() and dropped; only DiagramPicker changes records itself.

#include "core/project.h"
#include "core/record.h"
#include "timetable/delegate.h"

#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;

namespace tovrax {

// Rich text of one train as the train chooser lists it: number, type short name in the
// type's colour, and where and when it first departs. Record texts are escaped.
QString train_picker_row_text(const TovraxProject& project, const ObjectRef& master);

// Chooses one saved train of a route, direction and diagram.
class TrainPicker : public QDialog {
    Q_OBJECT

public:
    static constexpr int DEFAULT_WIDTH = 300;
    static constexpr int HEIGHT = 220;
    static constexpr int HEIGHT_WITH_LIMIT = 240;

    // With an earliest departure ("HH:MM:SS"), trains that first depart before it are
    // left out; trains without any departure are listed whatever the limit.
    TrainPicker(QWidget* parent, const TovraxProject& project, const QString& diagram_id, const QString& route_id,
                const QString& direction, const QSet<QString>& excluded_train_ids,
                const std::optional<QString>& current_train_id, const std::optional<QString>& earliest_departure);

    // Set by a click on a row; nothing before.
    std::optional<QString> selected_train_id;

    QLineEdit* search_edit = nullptr;
    QListWidget* list_widget = nullptr;
    QLabel* info_label = nullptr;  // only with an earliest departure

private:
    void _on_search_text_changed(const QString& text);
    void _on_item_clicked(QListWidgetItem* item);
};

// Sets the diagrams that the trains of the selected cells run in; OK changes the records
// and records one undo step when anything was added or removed.
class DiagramPicker : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 320;
    static constexpr int HEIGHT = 480;

    // The parent is the grid view: OK pushes to its model's history and tells the model.
    DiagramPicker(QWidget* parent, TovraxProject& project, const QStringList& train_ids, const QString& diagram_id,
                  const QString& route_id, const QString& direction);
    DiagramPicker(QWidget* parent, TovraxProject& project, const QString& train_id, const QString& diagram_id,
                  const QString& route_id, const QString& direction);

    // One box per diagram of diagrams_order, with its diagram id.
    std::vector<std::pair<QString, QCheckBox*>> check_boxes;
    QPushButton* select_all_button = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void _on_select_all();
    void _on_ok();

private:
    TovraxProject& _project;
    QStringList _train_ids;
    QString _diagram_id;
    QString _route_id;
    QString _direction;
};

// Chooses the train type of a column, or "設定しない".
class TrainTypePicker : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 200;
    static constexpr int ROW_HEIGHT = 32;
    static constexpr int MAX_HEIGHT = 400;

    TrainTypePicker(QWidget* parent, const TovraxProject& project, const std::optional<QString>& current_id);

    // After a click: the type id, or nullopt for "設定しない" (and before any click).
    std::optional<QString> selected_id;
    QListWidget* list_widget = nullptr;

private:
    void _on_item_clicked(QListWidgetItem* item);
};

// Chooses the track of a stop at one station, or "設定しない".
class TrackPicker : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 150;
    static constexpr int ROW_HEIGHT = 28;
    static constexpr int MAX_HEIGHT = 300;

    TrackPicker(QWidget* parent, const ObjectRef& station, const std::optional<QString>& current_track_id);

    std::optional<QString> selected_id;
    QListWidget* list_widget = nullptr;

private:
    void _on_item_clicked(QListWidgetItem* item);
};

// Edits a train's note.
class NotePopup : public QDialog {
    Q_OBJECT

public:
    static constexpr int SIZE = 200;

    NotePopup(QWidget* parent, const QString& note);

    QString get_text() const;

    QPlainTextEdit* text_edit = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

// The grid's choosers and popups: track, diagram, train type, note and operation choosers,
// each opened at the point the delegate gives and kept on that screen, and the
// subsequent-train editor at its own place.
TimetablePickers standard_timetable_pickers();

}  // namespace tovrax
