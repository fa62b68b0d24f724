#pragma once
// The popup that assigns vehicle operations to a train in the shown diagram: one card per
// operation, front of the formation first, each with its reversed-formation flag. Every
// change of the assigned operations is written at once as one undo step; a card without
// an operation lives only in the popup and goes when it closes.

#include "core/project.h"
#include "core/record.h"

#include <QDialog>
#include <QHash>
#include <QListWidget>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDropEvent;
class QGroupBox;
class QLabel;
class QPushButton;

namespace tovrax {

class OperationPickerDialog;
class TimetableModel;

// The popup's list of cards; rows move by dragging within it.
class DragDropListWidget : public QListWidget {
    Q_OBJECT

public:
    explicit DragDropListWidget(OperationPickerDialog* popup);

protected:
    void dropEvent(QDropEvent* event) override;

private:
    OperationPickerDialog* _popup;
};

// One operation of the train: its group, the operation and "方反".
class OperationItemWidget : public QWidget {
    Q_OBJECT

public:
    OperationItemWidget(OperationPickerDialog* popup, int position, const std::optional<QString>& operation_id,
                        bool formation_is_reversed = false);

    std::optional<QString> operation_id;
    bool formation_is_reversed = false;

    QGroupBox* group_box = nullptr;
    QComboBox* group_combo = nullptr;
    QComboBox* operation_combo = nullptr;
    QCheckBox* reversed_check = nullptr;
    QPushButton* delete_button = nullptr;

    void set_position(int position);

    void _on_group_changed(int index);
    void _on_operation_changed(int index);
    void _on_reversed_toggled(bool checked);
    void _on_delete();

private:
    // Lists the group's operations, every operation for no group; no handler runs.
    void _fill_operations(int group_index);

    OperationPickerDialog* _popup;
};

class OperationPickerDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 300;
    static constexpr int HEIGHT = 360;
    static constexpr int ROW_WIDTH = 280;
    static constexpr int ROW_HEIGHT = 120;
    static constexpr int REBUILT_ROW_HEIGHT = 110;
    static constexpr int OperationIdRole = Qt::UserRole;
    static constexpr int ReversedRole = Qt::UserRole + 1;

    // The parent is the grid view: steps go to its model's history, notices to its model.
    OperationPickerDialog(QWidget* parent, TovraxProject& project, const QString& diagram_id, const QString& route_id,
                          const QString& direction, const QString& train_id);

    QLabel* title_label = nullptr;
    DragDropListWidget* list_widget = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* editor_button = nullptr;
    // Set by the editor button, which closes the popup; whoever runs the popup opens the
    // editor once exec() has returned.
    bool editor_requested = false;

    void add_item(const std::optional<QString>& operation_id, bool formation_is_reversed = false);
    void delete_item_widget(OperationItemWidget* card);
    void rebuild_item_widgets();
    void sync_operations_to_project();
    // What follows the list's own move of a dropped row.
    void _after_row_moved();
    OperationItemWidget* card_at(int row) const;

    // Whenever the popup closes: elements without an operation that came with the record
    // are dropped.
    void done(int result) override;

    // The diagram's groups and operations as the cards list them, read once at opening.
    struct Group {
        QString id;
        QString name;
        std::vector<std::pair<QString, QString>> operations;  // (id, number) of those that exist
    };
    const std::vector<Group>& groups() const { return _groups; }
    const std::vector<std::pair<QString, QString>>& all_operations() const { return _all_operations; }
    // Index in groups() of the first group listing the id, or -1.
    int group_index_of(const QString& operation_id) const { return _group_of.value(operation_id, -1); }

private:
    TimetableModel* _model() const;
    void _notify();
    void _on_add();
    void _on_editor();

    TovraxProject& _project;
    QString _diagram_id;
    QString _route_id;
    QString _direction;
    QString _train_id;
    ObjectRef _record;
    std::vector<Group> _groups;
    std::vector<std::pair<QString, QString>> _all_operations;
    QHash<QString, int> _group_of;
};

// Runs the popup at a global point (kept on screen); afterwards, when its editor button
// closed it, the window's vehicle operation editor of the diagram with the main window as
// parent.
void run_operation_picker(QWidget* view, TovraxProject& project, const QString& diagram_id, const QString& route_id,
                          const QString& direction, const QString& train_id, const QPoint& pos);

}  // namespace tovrax
