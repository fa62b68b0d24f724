#pragma once
// The editor of a train's subsequent trains in the shown diagram: the trains a passenger
// can stay aboard into. It writes every change of the named trains at once, one undo step
// each, and keeps the reverse links in step. An entry still without a train lives only in
// the editor: it is never written or recorded, and it goes when the editor closes.

#include "core/project.h"
#include "core/record.h"

#include <QDialog>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tovrax {

class TimetableModel;

class SubsequentTrainDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 480;
    static constexpr int HEIGHT = 720;
    static constexpr int ADD_BUTTON_HEIGHT = 40;
    static constexpr int DIRECTION_COMBO_WIDTH = 80;

    // The parent is the grid view: steps go to its model's history, notices to its model.
    SubsequentTrainDialog(QWidget* parent, TovraxProject& project, const ObjectRef& d_train, const ObjectRef& master,
                          const QString& diagram_id, const QString& route_id, const QString& direction);

    // One box per entry shown, in its order.
    struct EntryBox {
        QGroupBox* box = nullptr;
        QComboBox* route_combo = nullptr;
        QComboBox* direction_combo = nullptr;
        QPushButton* train_button = nullptr;
        QLabel* train_label = nullptr;
        QPushButton* delete_button = nullptr;
    };
    std::vector<EntryBox> entry_boxes;
    QLabel* info_label = nullptr;
    QScrollArea* scroll_area = nullptr;
    QPushButton* add_button = nullptr;

    // Rich text of an entry's train button; record texts escaped.
    QString entry_display_text(const Value& entry) const;
    // What the train chooser of an entry is given: the ids it leaves out and the earliest
    // first departure it lists.
    QSet<QString> excluded_train_ids(int entry_index) const;
    std::optional<QString> earliest_departure() const;

    void _on_add();
    // The combos' index as the user chose it; a choice equal to the entry changes nothing.
    void _on_route_activated(int entry_index, int combo_index);
    void _on_direction_activated(int entry_index, int combo_index);
    // Runs the train chooser under the entry's button; what it picks goes to _set_train.
    void _on_choose_train(int entry_index);
    void _set_train(int entry_index, const QString& train_id);
    void _on_delete(int entry_index);

    // Whenever the dialog closes: entries without a train that came with the record are
    // dropped from it. Always Rejected.
    void done(int result) override;

private:
    // The entries shown: the record's, then those added, with or without a train.
    ArrayRef _list() const { return _entries; }
    // The entry at a position as a record: a malformed element becomes one from what its
    // combos show, so that an edit has something to write into.
    ObjectRef _entry_record(int entry_index);
    // Runs one change of the entries. When it changes the trains they name, the record
    // takes those entries, as one undo step. With a picked train only that entry's label is
    // renewed; otherwise the boxes are rebuilt.
    void _record_change(const std::function<void()>& change, std::optional<int> picked_entry = std::nullopt);
    void _rebuild_entry_boxes();
    EntryBox _make_entry_box(int entry_index, const Value& entry);
    void _notify();
    TimetableModel* _model() const;

    TovraxProject& _project;
    ObjectRef _record;
    ArrayRef _entries;
    ObjectRef _master;
    QString _diagram_id;
    QString _route_id;
    QString _direction;
    QWidget* _entries_widget = nullptr;
    QVBoxLayout* _entries_layout = nullptr;
};

// Runs the editor modally where Qt places a dialog over its parent, then drops it.
void run_subsequent_train_dialog(QWidget* view, TovraxProject& project, const ObjectRef& d_train,
                                 const ObjectRef& master, const QString& diagram_id, const QString& route_id,
                                 const QString& direction);

}  // namespace tovrax
