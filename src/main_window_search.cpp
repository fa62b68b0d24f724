// The train-number search of the main window: a field at the right of the search bar, the
// rank of the current column among the matches, and two chevrons that step through them.

#include "main_window.h"

#include "core/keys.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

namespace tovrax {

namespace {

// The button belongs to the given parent, which deletes it; the image is copied into the icon and
// need not outlive the call.
QPushButton* chevron_button(const QImage& image, QWidget* parent) {
    auto* button = new QPushButton(QIcon(QPixmap::fromImage(image)), QString(), parent);
    button->setFixedSize(30, 30);
    button->setProperty("class", "borderless_button");
    return button;
}

}  // namespace

// The timetable view must already have its model: a view gets a new selection model with each
// setModel, and the connection to currentChanged made below would be left on the old one.
void MainWindow::_build_train_search(QHBoxLayout* bar) {
    train_search_edit = new QLineEdit(timetable_search_bar);
    train_search_edit->setFixedSize(160, 30);
    train_search_edit->setPlaceholderText(QStringLiteral("列車番号を検索"));
    train_search_label = new QLabel(timetable_search_bar);
    // 50 pixels hold the usual ranks; a large table's "1000/1370" widens it rather than
    // being cut to a wrong-looking "1000/13".
    train_search_label->setMinimumWidth(50);
    train_search_label->setProperty("class", "search_label");
    // The picture points right: as stored for next, mirrored for previous.
    const QImage chevron(QStringLiteral(":/assets/left.png"));
    btn_search_prev = chevron_button(chevron.mirrored(true, false), timetable_search_bar);
    btn_search_next = chevron_button(chevron, timetable_search_bar);
    bar->addWidget(train_search_edit);
    bar->addWidget(train_search_label);
    bar->addWidget(btn_search_prev);
    bar->addWidget(btn_search_next);

    connect(train_search_edit, &QLineEdit::textChanged, this, &MainWindow::_on_train_search_text_changed);
    connect(btn_search_prev, &QPushButton::clicked, this, &MainWindow::_on_search_prev_clicked);
    connect(btn_search_next, &QPushButton::clicked, this, &MainWindow::_on_search_next_clicked);
    // New table contents move or remove columns, so the count and rank are worked out again after
    // each reset.
    connect(_timetable_model, &QAbstractItemModel::modelReset, this, [this] { _update_train_search_state(); });
    connect(timetable_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::_on_timetable_cell_current_changed);
}

// Returns the matching columns in ascending order, which the binary searches of the two chevrons
// rely on. A match is any part of the number, with case respected: "12" finds "112M" as well as
// "1200".
QList<int> MainWindow::_get_matching_train_columns(const QString& query) const {
    QList<int> columns;
    const TimetableModel* model = _timetable_model;
    const QString needle = query.trimmed();
    // The numbers row 0 shows, read from the records: nothing while the model shows no
    // table, an empty number for a column without a master train.
    if (needle.isEmpty() || !model || model->route_id.isEmpty() || model->diagram_id.isEmpty() ||
        !model->project->route(model->route_id))
        return columns;
    const ObjectRef masters = model->shown_master_trains();
    const Array& ids = *model->train_ids;
    for (int column = 0; column < static_cast<int>(ids.size()); ++column) {
        const QString* id = ids[static_cast<std::size_t>(column)].string_ptr();
        // A column whose id is not a string, or has no master train, is skipped; it still counts
        // as a column, so the numbers returned stay valid for the view.
        const ObjectRef master = id ? object_or_null(masters, *id) : nullptr;
        if (master && text(master, keys::train_number).trimmed().contains(needle))
            columns.append(column);
    }
    return columns;
}

// Brings label and chevrons in line with the search text. With select_first the first match also
// becomes the current column; otherwise the selection stays and only its rank is shown.
void MainWindow::_update_train_search_state(bool select_first) {
    if (!train_search_edit)
        return;
    const QString query = train_search_edit->text().trimmed();
    const QList<int> matches = _get_matching_train_columns(query);
    if (query.isEmpty() || matches.isEmpty()) {
        if (query.isEmpty()) {
            train_search_label->clear();
        } else {
            train_search_label->setText(QStringLiteral("該当無し"));
            train_search_label->setStyleSheet(QStringLiteral("color: #cc3333;"));
        }
        btn_search_prev->setEnabled(false);
        btn_search_next->setEnabled(false);
        return;
    }
    btn_search_prev->setEnabled(true);
    btn_search_next->setEnabled(true);
    QString rank = QStringLiteral("-");
    if (select_first) {
        _select_train_column(matches.front());
        rank = QStringLiteral("1");
    } else {
        // With matches in columns 3, 7 and 12, current column 7 shows "2/3", while column 5 is no
        // match and shows "-/3".
        const QModelIndex current = timetable_view->currentIndex();
        const qsizetype at = current.isValid() ? matches.indexOf(current.column()) : -1;
        if (at >= 0)
            rank = QString::number(at + 1);
    }
    train_search_label->setText(rank + QLatin1Char('/') + QString::number(matches.size()));
    train_search_label->setStyleSheet(QStringLiteral("color: #333333;"));
}

void MainWindow::_select_train_column(int column) {
    // A column outside the table gives an invalid index, and the selection is left as it was.
    const QModelIndex index = _timetable_model->index(TimetableModel::TRAIN_NUMBER_ROW, column);
    if (!index.isValid())
        return;
    // Emits currentChanged when the index differs, and that handler writes the new rank. This is
    // why the chevron handlers do not touch the label.
    timetable_view->setCurrentIndex(index);
    timetable_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// Each edit of the text jumps to the first match, so the table follows the typing.
void MainWindow::_on_train_search_text_changed(const QString&) { _update_train_search_state(true); }

void MainWindow::_on_timetable_cell_current_changed(const QModelIndex& current, const QModelIndex&) {
    if (!train_search_edit)
        return;
    const QList<int> matches = _get_matching_train_columns(train_search_edit->text());
    // Without matches the label already says so, or is empty, and moving through the table must
    // not overwrite it.
    if (matches.isEmpty())
        return;
    const qsizetype at = current.isValid() ? matches.indexOf(current.column()) : -1;
    train_search_label->setText((at >= 0 ? QString::number(at + 1) : QStringLiteral("-")) + QLatin1Char('/') +
                                QString::number(matches.size()));
}

void MainWindow::_on_search_next_clicked() {
    const QList<int> matches = _get_matching_train_columns(train_search_edit->text());
    if (matches.isEmpty())
        return;
    const QModelIndex current = timetable_view->currentIndex();
    const int column = current.isValid() ? current.column() : -1;
    // Finds the first match strictly right of the current column, whether or not that column
    // matches itself. With 3, 7 and 12: from 5 to 7, from 7 to 12, and from 12 round to 3. Without
    // a current column, -1 leads to the first match.
    const auto next = std::upper_bound(matches.begin(), matches.end(), column);
    _select_train_column(next != matches.end() ? *next : matches.front());
}

void MainWindow::_on_search_prev_clicked() {
    const QList<int> matches = _get_matching_train_columns(train_search_edit->text());
    if (matches.isEmpty())
        return;
    const QModelIndex current = timetable_view->currentIndex();
    const int column = current.isValid() ? current.column() : -1;
    // The match before the first one not left of the current column. With 3, 7 and 12: from 7 to
    // 3, from 5 to 3, and from 3 round to 12. Without a current column, -1 leads to the last
    // match.
    const auto first_not_smaller = std::lower_bound(matches.begin(), matches.end(), column);
    _select_train_column(first_not_smaller != matches.begin() ? *(first_not_smaller - 1) : matches.back());
}

}  // namespace tovrax
