/*
 * Builds the application's main window and carries its life cycle: start-up loading, menus,
 * sidebar, timetable pages, saving, autobackup and closing. Selections, tab changes, sidebar drags
 * and editors all lead to _on_timetable_settings_changed, which picks the visible page and feeds
 * the grid model with route, diagram and direction. Changes are recorded through set_modified,
 * which raises the project's revision, drives the title's asterisk and tells the autobackup that
 * there is something to write. Construction order matters: the history comes before the menus, and
 * menus and editors before the frame. The project object stays the same for the window's life;
 * loading replaces only its content.
 */
#include "main_window.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "dialogs/about.h"
#include "dialogs/export_csv.h"
#include "dialogs/import_csv.h"
#include "dialogs/line_station.h"
#include "dialogs/preferences.h"
#include "dialogs/project_meta.h"
#include "previews/station_timetable.h"
#include "timetable/delegate.h"
#include "timetable/dialogs/column_commands.h"
#include "timetable/dialogs/pickers.h"
#include "timetable/model.h"
#include "timetable/view.h"
#include "timeline/view.h"
#include "version.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <optional>

namespace tovrax {

namespace {

const QString TITLE_ERROR = QStringLiteral("エラー");

// Tabs of the main tab bar.
constexpr int TAB_OUTBOUND = 0;
constexpr int TAB_INBOUND = 1;
constexpr int TAB_DIAGRAM = 2;
constexpr int TAB_OPERATIONS = 3;
// Pages of timetable_content_stack.
constexpr int PAGE_GRID = 0;
// Both timetable tabs share page 0, so tab 2 shows page 1 and tab 3 shows page 2. Tab and page
// numbers are therefore not interchangeable.
constexpr int PAGE_DIAGRAM = 1;
constexpr int PAGE_OPERATIONS = 2;

// Constructing the layout with the widget installs it there, so the widget owns it and callers
// only add to it.
QVBoxLayout* bare_vbox(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// One row per id of the order list: the record's name, or the id when the record has no
// such key. Signals stay blocked, so the rebuild itself refreshes nothing.
void fill_sidebar_list(QListWidget* list, const ObjectRef& records, const ArrayRef& order, const QString& name_key,
                       const QIcon& icon) {
    const QSignalBlocker blocker(list);
    // Cleared before the null test, so a project without an order gets an empty list rather than
    // the rows of the previous one.
    list->clear();
    if (!order)
        return;
    for (const QString& id : order->to_string_list()) {
        const ObjectRef record = records ? records->get(id).as_object() : ObjectRef();
        // A null record table, a null record and a missing key all end as a null name here. The
        // row is still made, so a drag does not lose its id from the order.
        const Value* name = record ? record->find(name_key) : nullptr;
        auto* item = new QListWidgetItem(icon, name ? name->as_string() : id);
        // The id travels with the row because the visible text may be a name, and names need not
        // be unique. current_id, list_ids and the editor slots read it back from this role.
        item->setData(Qt::UserRole, id);
        list->addItem(item);
    }
}

// Gives an empty string when no row is current, and the grid's refresh is called with that.
QString current_id(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// The ids of all rows, top to bottom.
ArrayRef list_ids(const QListWidget* list) {
    // A new array each time, so the reorder slots may move its contents into the project's own
    // order array.
    ArrayRef ids = make_array();
    for (int i = 0; i < list->count(); ++i)
        ids->push_back(list->item(i)->data(Qt::UserRole).toString());
    return ids;
}

QPushButton* small_button(const QIcon& icon, const QString& tooltip, const char* css_class, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setIcon(icon);
    button->setFixedSize(30, 30);
    button->setToolTip(tooltip);
    // Style sheet rules can select on this property. It is set before the button is first shown,
    // since Qt does not restyle a widget by itself when a property changes later.
    button->setProperty("class", css_class);
    return button;
}

// Reads the exception text as UTF-8, so that Japanese text in it reaches the message box intact.
QString message_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// ---- prompts ---------------------------------------------------------------

QString with_project_extension(const QString& path, const QString& selected_filter) {
    // Only the test uses the lower-case copy. "Line.TOVR" counts as complete and is returned
    // exactly as typed.
    const QString lower = path.toLower();
    if (lower.endsWith(QStringLiteral(".tovrax")) || lower.endsWith(QStringLiteral(".tovr")))
        return path;
    // The extension is appended, never exchanged: "plan.txt" becomes "plan.txt.tovrax" with the
    // uncompressed filter and "plan.txt.tovr" with any other.
    return path + (selected_filter == UNCOMPRESSED_SAVE_FILTER ? QStringLiteral(".tovrax") : QStringLiteral(".tovr"));
}

// Only OK means restore. With any other answer the callers go on to load the project file itself,
// and the backup stays on disk.
bool ask_restore_backup(const AppPrompts& prompts, QWidget* parent) {
    const auto answer = prompts.message(parent, QMessageBox::Question, QStringLiteral("バックアップの復元確認"),
                                        QStringLiteral("このプロジェクトファイルの自動バックアップが見つかりました。\n"
                                                       "バックアップされたデータを復元しますか？"),
                                        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    return answer == QMessageBox::Ok;
}

// The box has no parent because this also runs from load_startup_project, before a window exists.
void show_newer_schema_message(const AppPrompts& prompts) {
    prompts.message(nullptr, QMessageBox::Critical, TITLE_ERROR, NEWER_SCHEMA_MESSAGE, QMessageBox::Ok,
                    QMessageBox::Ok);
}

// The result is filled in only as loading succeeds. Without an argument or after a failed load the
// window starts without a path, so its first save goes through Save As and cannot overwrite the
// file that failed to load.
StartupProject load_startup_project(const QStringList& arguments, const AppPrompts& prompts) {
    StartupProject start;
    // Entry 0 is the program itself. value() gives an empty string when there is no entry 1, so
    // the list needs no length check.
    const QString path = arguments.value(1);
    if (path.isEmpty())
        return start;

    QString to_load = path;
    bool restored = false;
    const QString backup = autobackup_path_for(path);
    // The file test stands first, so the question is asked only when there is a backup to restore.
    if (QFileInfo::exists(backup) && ask_restore_backup(prompts, nullptr)) {
        to_load = backup;
        restored = true;
    }
    try {
        start.project = load_project(to_load);
    } catch (const SchemaVersionError&) {
        // A file from a newer schema is not damaged, so it gets a message of its own.
        show_newer_schema_message(prompts);
        return start;
    } catch (const std::exception&) {
        prompts.message(nullptr, QMessageBox::Critical, TITLE_ERROR, QStringLiteral("このファイルは破損しています"),
                        QMessageBox::Ok, QMessageBox::Ok);
        return start;
    }
    // The window stands under the project file's path even when the backup was loaded.
    // Absolute, so that the recent-projects entry a save adds still opens from another
    // working directory.
    start.filepath = QFileInfo(path).absoluteFilePath();
    // main marks the window modified on this flag. Without that, closing would take the unmodified
    // path and delete the backup before its content had reached the project file.
    start.restored = restored;
    return start;
}

// Called from main before any window or dialog is made, so that Qt's own texts and default locale
// are in place when they are built.
void set_application_language(QApplication& app) {
    // Parented to the application because installTranslator does not take ownership, and the
    // translator must live as long as it is installed.
    auto* qt_translator = new QTranslator(&app);
    if (qt_translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt_translator);
    else
        delete qt_translator;
    // Applies even when the translation could not be loaded. It affects QLocale objects that are
    // default-constructed from now on.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
}

// ---- construction ----------------------------------------------------------

MainWindow::MainWindow(TovraxProject project_, const QString& filepath_, AppPrompts prompts_, QWidget* parent)
    : QMainWindow(parent), project(std::move(project_)), filepath(filepath_), prompts(std::move(prompts_)) {
    // First, because the menus connect to the history's signals and the grid model is built with
    // it.
    _init_history();

    autobackup_timer = new QTimer(this);
    connect(autobackup_timer, &QTimer::timeout, this, &MainWindow::_on_autobackup_timer);
    _update_autobackup_timer();

    _update_window_title();

    resize(1200, 700);
    // Runs after resize, so that a stored geometry can replace the 1200 by 700 default.
    app_settings.load_window_settings(*this);

    // Before the frame, which reads the checked state of the two edit toggles. The editors are set
    // before the frame too, since the sidebar enables its buttons by them.
    _init_menu_bar();
    _editors = standard_master_data_editors();
    _init_frame();

    // Last, because it touches the lists, the tab bar, the stacks and the model at once.
    _refresh_project_views();
}

MainWindow::~MainWindow() {
    // The views and the model read the project, which as a member dies before the Qt
    // children: take them down while it still lives.
    delete centralWidget();
    // Deleted after the widgets, so that no view is left reading a dead model. Deleting a child
    // also takes it off its parent's list, so Qt does not delete it again.
    delete _timetable_model;
}

void MainWindow::_init_history() {
    history_manager = new HistoryManager(this);
    // The history has its errors shown through the window's prompts, the same channel the other
    // messages use, instead of opening boxes of its own.
    history_manager->set_error_presenter([this](const QString& title, const QString& text) {
        // The history's parent is this window, so the box belongs to its top-level window.
        prompts.message(window(), QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
    });
    // The presenter above tells the user; this signal lets the window show the project again in
    // whatever state the failed step left it.
    connect(history_manager, &HistoryManager::replayFailed, this, &MainWindow::_on_replay_failed);
}

void MainWindow::_init_menu_bar() {
    QMenuBar* bar = menuBar();

    file_menu = bar->addMenu(QStringLiteral("ファイル(&F)"));
    new_action = file_menu->addAction(QStringLiteral("新規プロジェクト(&N)"));
    new_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    connect(new_action, &QAction::triggered, this, &MainWindow::_on_new_project);
    open_action = file_menu->addAction(QStringLiteral("プロジェクトを開く(&O)"));
    open_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open_action, &QAction::triggered, this, &MainWindow::_on_open_project);
    file_menu->addSeparator();
    save_action = file_menu->addAction(QStringLiteral("上書き保存(&S)"));
    save_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    connect(save_action, &QAction::triggered, this, &MainWindow::_on_save_project);
    save_as_action = file_menu->addAction(QStringLiteral("名前を付けて保存(&A)"));
    save_as_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    connect(save_as_action, &QAction::triggered, this, &MainWindow::_on_save_as_project);
    import_csv_action = file_menu->addAction(QStringLiteral("時刻表をCSVからインポート"));
    connect(import_csv_action, &QAction::triggered, this, &MainWindow::_on_import_csv);
    export_csv_action = file_menu->addAction(QStringLiteral("時刻表をCSVにエクスポート"));
    connect(export_csv_action, &QAction::triggered, this, &MainWindow::_on_export_csv);
    file_menu->addSeparator();
    project_properties_action = file_menu->addAction(QStringLiteral("プロジェクトのプロパティ"));
    connect(project_properties_action, &QAction::triggered, this, &MainWindow::_on_project_properties);
    file_menu->addSeparator();
    recent_files_menu = file_menu->addMenu(QStringLiteral("最近開いたプロジェクト(&R)"));
    // Filled once here and again after a load or Save As in this window.
    _update_recent_files_menu();
    file_menu->addSeparator();
    exit_action = file_menu->addAction(QStringLiteral("終了(&Q)"));
    exit_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    // Goes through close(), so closeEvent can still ask about unsaved changes or refuse.
    connect(exit_action, &QAction::triggered, this, &MainWindow::close);

    edit_menu = bar->addMenu(QStringLiteral("編集(&E)"));
    undo_action = edit_menu->addAction(QStringLiteral("元に戻す(&U)"));
    undo_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    // There are no steps yet. From now on _update_undo_redo_actions sets the enabled state of undo
    // and redo whenever the history changes.
    undo_action->setEnabled(false);
    connect(undo_action, &QAction::triggered, this, &MainWindow::_on_undo);
    redo_action = edit_menu->addAction(QStringLiteral("やり直し(&R)"));
    redo_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Y")));
    redo_action->setEnabled(false);
    connect(redo_action, &QAction::triggered, this, &MainWindow::_on_redo);
    connect(history_manager, &HistoryManager::historyChanged, this, &MainWindow::_update_undo_redo_actions);
    // A push follows a change of the records that not every caller marks at once.
    connect(history_manager, &HistoryManager::historyChanged, this, [this] { project.bump_revision(); });
    edit_menu->addSeparator();
    auto_fill_action = new QAction(QStringLiteral("同じ種別の列車から時刻を補完"), this);
    auto_fill_action->setCheckable(true);
    // setChecked does not emit triggered, so restoring the stored state does not write it back to
    // the settings. _init_frame hands the state to the model.
    auto_fill_action->setChecked(app_settings.load_auto_fill_enabled());
    connect(auto_fill_action, &QAction::triggered, this, &MainWindow::_on_auto_fill_triggered);
    edit_menu->addAction(auto_fill_action);
    edit_menu->addSeparator();
    adjust_later_action = new QAction(QStringLiteral("発着時刻の変更時に後の駅の発着時刻も増減"), this);
    adjust_later_action->setCheckable(true);
    adjust_later_action->setChecked(app_settings.load_adjust_later_enabled());
    connect(adjust_later_action, &QAction::triggered, this, &MainWindow::_on_adjust_later_triggered);
    edit_menu->addAction(adjust_later_action);

    settings_menu = bar->addMenu(QStringLiteral("設定(&S)"));
    preferences_action = settings_menu->addAction(QStringLiteral("環境設定"));
    connect(preferences_action, &QAction::triggered, this, &MainWindow::_on_preferences);

    help_menu = bar->addMenu(QStringLiteral("ヘルプ(&H)"));
    about_action = help_menu->addAction(APP_NAME + QStringLiteral("について(&A)"));
    connect(about_action, &QAction::triggered, this, &MainWindow::_on_about);
}

// The frame: the sidebar at the left, then right_stack with the timetable page (tab bar
// and content pages) and the placeholder page. The grid comes first, in the order its
// model needs: built with the project and the history, the edit rules of the two Edit
// menu toggles, then the view with its row header and delegate.
void MainWindow::_init_frame() {
    _timetable_model = new TimetableModel(project, history_manager, this);
    // Copies the starting state of the toggles; later changes reach the model through the two
    // triggered slots.
    _timetable_model->set_auto_fill_enabled(auto_fill_action->isChecked());
    _timetable_model->set_adjust_later_enabled(adjust_later_action->isChecked());
    // Every edit through the grid, its pickers, popups and column commands ends in one of
    // these; a layout (a model reset) does not.
    connect(_timetable_model, &QAbstractItemModel::dataChanged, this, [this] { set_modified(true); });
    connect(_timetable_model, &TimetableModel::trainsReordered, this, [this] { set_modified(true); });

    // Made without a parent, because its page does not exist yet. _build_grid_page adopts it.
    timetable_view = new TimetableView();
    timetable_view->setModel(_timetable_model);
    timetable_view->setVerticalHeader(new TimetableVerticalHeader(timetable_view));
    timetable_delegate = new TimetableDelegate(timetable_view);
    timetable_view->setItemDelegate(timetable_delegate);
    timetable_delegate->pickers = standard_timetable_pickers();
    // The row header's "駅情報を編集": the editor on that row's line and entry. The header
    // lays the grid out again afterwards.
    timetable_view->commands.edit_station_info = [this](QWidget* window, TovraxProject& p, const QString& line_id,
                                                        const QString& entry_id) {
        // Goes through the same wrapper as the sidebar's editors, so the revision is raised and
        // the history is checked against the report here as well.
        _run_master_data_editor(
            [&](EditorReport& report) { run_line_station_editor(window, p, line_id, entry_id, &report); });
    };
    install_column_commands(timetable_view->commands, prompts);
    timetable_view->commands.show_station_timetable = [](QWidget* parent, TovraxProject& shown, const QString& station,
                                                         const QString& diagram, const QString& route,
                                                         const QString& direction) {
        // The dialog lives on the stack and exec() blocks until it closes, so the references
        // passed in stay valid for its whole life.
        StationTimetablePreviewDialog dialog(parent, shown, station, diagram, route, direction);
        dialog.exec();
    };

    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The slots connected in here use right_stack and the tab bar, which do not exist yet. That
    // works because the lists stay empty, and so emit no selection, until _refresh_project_views
    // fills them.
    layout->addWidget(_build_sidebar(central));

    right_stack = new QStackedWidget(central);
    timetable_page = _build_timetable_page(right_stack);
    // Must be added before the placeholder: _on_timetable_settings_changed and
    // is_timetable_on_screen address the two by number, 0 for the timetable and 1 for the
    // placeholder.
    right_stack->addWidget(timetable_page);

    placeholder_page = new QWidget(right_stack);
    auto* placeholder_layout = new QVBoxLayout(placeholder_page);
    auto* placeholder =
        new QLabel(QStringLiteral("時刻表を編集するには、路線情報・運行系統・ダイヤの設定を完了してください"), placeholder_page);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setProperty("class", "placeholder_label");
    placeholder_layout->addWidget(placeholder);
    right_stack->addWidget(placeholder_page);
    layout->addWidget(right_stack, 1);

    // The window takes ownership here, and the destructor relies on this one widget holding all
    // the views.
    setCentralWidget(central);
}

QWidget* MainWindow::_build_sidebar(QWidget* parent) {
    sidebar = new QWidget(parent);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(240);
    QVBoxLayout* layout = bare_vbox(sidebar);

    auto editor_button = [this](const QString& label, const QString& icon) {
        auto* button = new QPushButton(QIcon(icon), label, sidebar);
        button->setFixedHeight(50);
        button->setIconSize(QSize(30, 30));
        button->setProperty("class", "sidebar_button");
        return button;
    };
    btn_lines = editor_button(QStringLiteral("路線・駅情報"), QStringLiteral(":/assets/line.png"));
    btn_types = editor_button(QStringLiteral("種別情報"), QStringLiteral(":/assets/train_type.png"));
    layout->addWidget(btn_lines);
    layout->addWidget(btn_types);

    // The last two parameters are references to pointers, so each call sets the window's own
    // members. Both sections have stretch 1 and share the height left below the buttons.
    auto section = [this, layout](const QString& title, int bottom_margin, QPushButton*& edit_button,
                                  QListWidget*& list) {
        auto* box = new QVBoxLayout();
        box->setContentsMargins(10, 0, 10, bottom_margin);
        box->addSpacing(10);
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(title, sidebar));
        edit_button = new QPushButton(QStringLiteral("編集"), sidebar);
        edit_button->setFixedWidth(60);
        edit_button->setProperty("class", "text_button");
        row->addWidget(edit_button);
        box->addLayout(row);
        list = new QListWidget(sidebar);
        list->setIconSize(QSize(24, 24));
        // Limits dragging to moves within the same list. A drop changes only the widget's rows;
        // the reorder slots carry the new order into the project.
        list->setDragDropMode(QAbstractItemView::InternalMove);
        box->addWidget(list);
        layout->addLayout(box, 1);
    };
    section(QStringLiteral("運行系統"), 5, btn_edit_routes, route_list_widget);
    section(QStringLiteral("ダイヤ"), 10, btn_edit_diagrams, diagram_list_widget);

    // An editor that does not exist yet leaves its button disabled.
    btn_lines->setEnabled(static_cast<bool>(_editors.lines_stations));
    btn_types->setEnabled(static_cast<bool>(_editors.train_types));
    btn_edit_routes->setEnabled(static_cast<bool>(_editors.routes));
    btn_edit_diagrams->setEnabled(static_cast<bool>(_editors.diagrams));
    connect(btn_lines, &QPushButton::clicked, this, &MainWindow::_on_edit_lines_stations);
    connect(btn_types, &QPushButton::clicked, this, &MainWindow::_on_edit_train_types);
    connect(btn_edit_routes, &QPushButton::clicked, this, &MainWindow::_on_edit_routes);
    connect(btn_edit_diagrams, &QPushButton::clicked, this, &MainWindow::_on_edit_diagrams);

    // rowsMoved arrives after the row has moved, so the slot can read the final order straight
    // from the list.
    connect(route_list_widget->model(), &QAbstractItemModel::rowsMoved, this, &MainWindow::_on_routes_reordered);
    // A new route passes false, so the graph is not reset for it; a new diagram passes true
    // through its own slot.
    connect(route_list_widget, &QListWidget::itemSelectionChanged, this,
            [this] { _on_timetable_settings_changed(false); });
    connect(diagram_list_widget->model(), &QAbstractItemModel::rowsMoved, this, &MainWindow::_on_diagrams_reordered);
    connect(diagram_list_widget, &QListWidget::itemSelectionChanged, this,
            &MainWindow::_on_diagram_selected_in_main_window);
    return sidebar;
}

QWidget* MainWindow::_build_timetable_page(QWidget* parent) {
    auto* page = new QWidget(parent);
    QVBoxLayout* layout = bare_vbox(page);

    main_tab_bar = new QTabBar(page);
    main_tab_bar->setObjectName(QStringLiteral("main_tab_bar"));
    main_tab_bar->setExpanding(false);
    // The tabs must be added in the order of the TAB_ constants, as the refresh compares the
    // current index with them.
    main_tab_bar->addTab(QIcon(QStringLiteral(":/assets/outbound.png")), QStringLiteral("下り時刻表"));
    main_tab_bar->addTab(QIcon(QStringLiteral(":/assets/inbound.png")), QStringLiteral("上り時刻表"));
    main_tab_bar->addTab(QIcon(QStringLiteral(":/assets/diagram.png")), QStringLiteral("ダイヤグラム"));
    main_tab_bar->addTab(QIcon(QStringLiteral(":/assets/timeline.png")), QStringLiteral("車両運用表"));
    layout->addWidget(main_tab_bar);

    timetable_content_stack = new QStackedWidget(page);
    // The pages must be added in the order of the PAGE_ constants: grid, train graph, operations.
    timetable_content_stack->addWidget(_build_grid_page(timetable_content_stack));
    // The train graph and the vehicle operations fill these areas.
    diagram_area_widget = new QWidget(timetable_content_stack);
    _build_diagram_page();
    timetable_content_stack->addWidget(diagram_area_widget);
    operation_area_widget = new QWidget(timetable_content_stack);
    _build_operation_page(operation_area_widget);
    timetable_content_stack->addWidget(operation_area_widget);
    layout->addWidget(timetable_content_stack, 1);

    // Connected once the tabs are in, so that adding them refreshes nothing. The new
    // index stands as the reset flag: coming to the graph tab scrolls it to 04:00.
    connect(main_tab_bar, &QTabBar::currentChanged, this,
            [this](int index) { _on_timetable_settings_changed(index != 0); });
    return page;
}

QWidget* MainWindow::_build_grid_page(QWidget* parent) {
    auto* page = new QWidget(parent);
    QVBoxLayout* layout = bare_vbox(page);

    timetable_search_bar = new QWidget(page);
    timetable_search_bar->setFixedHeight(40);
    timetable_search_bar->setProperty("class", "header_bar");
    auto* bar = new QHBoxLayout(timetable_search_bar);
    bar->setContentsMargins(5, 0, 5, 0);
    bar->setSpacing(0);
    const QImage undo_image(QStringLiteral(":/assets/undo.png"));
    btn_undo = small_button(QIcon(QPixmap::fromImage(undo_image)), QStringLiteral("元に戻す"), "borderless_button",
                            timetable_search_bar);
    // The same picture mirrored left to right serves as the redo icon, so there is no second image
    // to keep in step.
    btn_redo = small_button(QIcon(QPixmap::fromImage(undo_image.mirrored(true, false))), QStringLiteral("やり直し"),
                            "borderless_button", timetable_search_bar);
    // Same starting state as the menu actions; _update_undo_redo_actions then changes the buttons
    // along with them.
    btn_undo->setEnabled(false);
    btn_redo->setEnabled(false);
    connect(btn_undo, &QPushButton::clicked, this, &MainWindow::_on_undo);
    connect(btn_redo, &QPushButton::clicked, this, &MainWindow::_on_redo);
    bar->addWidget(btn_undo);
    bar->addWidget(btn_redo);
    bar->addStretch(1);
    _build_train_search(bar);
    layout->addWidget(timetable_search_bar);

    // Brings the view under the central widget, which the destructor deletes ahead of the model
    // and the project.
    timetable_view->setParent(page);
    layout->addWidget(timetable_view, 1);
    return page;
}

void MainWindow::_refresh_project_views() {
    _populate_route_list();
    _populate_diagram_list();
    // The first rows are made current quietly, so that the grid is laid out once, below,
    // rather than once per list as well.
    {
        // Needed although the lists were filled quietly: the fill function's blocker ended with
        // it, and setCurrentRow would emit a selection change.
        const QSignalBlocker routes_blocker(route_list_widget);
        const QSignalBlocker diagrams_blocker(diagram_list_widget);
        if (route_list_widget->count() > 0)
            route_list_widget->setCurrentRow(0);
        if (diagram_list_widget->count() > 0)
            diagram_list_widget->setCurrentRow(0);
    }
    // Called even when both lists are empty, since it is also what brings up the placeholder page.
    _on_timetable_settings_changed(true);
}

void MainWindow::_populate_route_list() {
    fill_sidebar_list(route_list_widget, project.routes, project.routes_order, keys::route_name,
                      QIcon(QStringLiteral(":/assets/route.png")));
}

void MainWindow::_populate_diagram_list() {
    fill_sidebar_list(diagram_list_widget, project.diagrams, project.diagrams_order, keys::diagram_name,
                      QIcon(QStringLiteral(":/assets/dia.png")));
}

// The single refresh path of the window. It chooses timetable or placeholder, then the page for
// the tab, then lays out the grid, and last updates the graph or the operations. The reset flag is
// read only on the graph tab, so passing true from elsewhere has no effect there.
void MainWindow::_on_timetable_settings_changed(bool reset) {
    // Lines are not tested: a route needs them anyway.
    const bool incomplete = !project.routes || project.routes->empty() || !project.diagrams || project.diagrams->empty();
    // Routes and diagrams must both have at least one record. With 3 routes and no diagram, for
    // example, index 1 shows the placeholder.
    right_stack->setCurrentIndex(incomplete ? 1 : 0);

    const int tab = main_tab_bar->currentIndex();
    switch (tab) {
    case TAB_DIAGRAM:
        timetable_content_stack->setCurrentIndex(PAGE_DIAGRAM);
        _update_diagram_line_combo();
        _update_diagram_type_combo();
        // The route list can be used on this tab only while the graph is drawn for a route.
        route_list_widget->setEnabled(_diagram_target() == QLatin1String("route"));
        break;
    case TAB_OPERATIONS:
        timetable_content_stack->setCurrentIndex(PAGE_OPERATIONS);
        // Disabled, not cleared: the current route stays set, and the grid below is still laid out
        // for it.
        route_list_widget->setEnabled(false);
        break;
    default:
        timetable_content_stack->setCurrentIndex(PAGE_GRID);
        route_list_widget->setEnabled(true);
        break;
    }

    // The grid is laid out on every tab, also while the graph or the operations show.
    const QString direction = tab == TAB_INBOUND ? QStringLiteral("inbound") : QStringLiteral("outbound");
    // Only the inbound tab gives "inbound", so on the graph and operations tabs the grid is laid
    // out as outbound. With no current row the id passed is empty.
    _timetable_model->refresh_data(current_id(route_list_widget), current_id(diagram_list_widget), direction);

    if (tab == TAB_DIAGRAM)
        _update_diagram_view(reset);
    else if (tab == TAB_OPERATIONS) {
        _update_op_group_combo();
        // The header is a view of its own with its own scroll bar, so it is brought to the body's
        // position here.
        timeline_header_view->horizontalScrollBar()->setValue(timeline_view->horizontalScrollBar()->value());
    }
}

void MainWindow::_on_diagram_selected_in_main_window() { _on_timetable_settings_changed(true); }

// A sidebar drag rewrites the order at once; it is not an undo step.
void MainWindow::_on_routes_reordered() {
    *project.routes_order = std::move(*list_ids(route_list_widget));
    // The order written above cannot be null, since the list has rows to drag only when an order
    // was there to fill it. Marking comes before the refresh because it raises the revision, and
    // pages keep what they built while the revision stands.
    set_modified(true);
    _on_timetable_settings_changed(true);
}

void MainWindow::_on_diagrams_reordered() {
    *project.diagrams_order = std::move(*list_ids(diagram_list_widget));
    // Same order as for routes: the new sequence first, then the raised revision, then the layout
    // that depends on both.
    set_modified(true);
    _on_timetable_settings_changed(true);
}

// ---- master-data editors -------------------------------------------------------
// The editors change the project in place and mark it modified themselves; whatever they
// return, the window shows the project anew.

void MainWindow::_run_master_data_editor(const std::function<void(EditorReport&)>& run) {
    // A fresh report for each run, so the history is judged only by what this editor did. The
    // editor runs to its end inside run(), which is why callers may pass lambdas that capture
    // their locals by reference. Refreshing the views is left to the caller.
    EditorReport report;
    run(report);
    // The pages keep what they built while the revision stands; after an editor that
    // writes in place they lay out anew, whatever it marked.
    project.bump_revision();
    // Undo steps may refer to records the editor has removed or rewritten. The report names those,
    // and the history uses it to decide whether to empty itself.
    clear_history_if_named(report);
}

void MainWindow::clear_history_if_named(const EditorReport& report) { history_manager->clear_if_named(report); }

void MainWindow::_on_edit_lines_stations() {
    // The button is disabled in this case, but calling an empty std::function would throw, so the
    // slot tests it too.
    if (!_editors.lines_stations)
        return;
    _run_master_data_editor([this](EditorReport& report) { _editors.lines_stations(this, project, report); });
    _on_timetable_settings_changed(true);
}

void MainWindow::_on_edit_train_types() {
    if (!_editors.train_types)
        return;
    _run_master_data_editor([this](EditorReport& report) { _editors.train_types(this, project, report); });
    _on_timetable_settings_changed(true);
}

void MainWindow::_on_edit_routes() {
    if (!_editors.routes)
        return;
    // The id is copied out before the editor runs, because the list is rebuilt afterwards and its
    // items are deleted. Without a selection the editor gets an empty id.
    const QList<QListWidgetItem*> selected = route_list_widget->selectedItems();
    const QString initial = selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
    _run_master_data_editor([&](EditorReport& report) { _editors.routes(this, project, initial, report); });
    // Rebuilding emits nothing, so the refresh comes from _after_list_editor. The rebuild is
    // needed because names, order and number of rows may all have changed.
    _populate_route_list();
    _after_list_editor(route_list_widget);
}

void MainWindow::_on_edit_diagrams() {
    if (!_editors.diagrams)
        return;
    // Taken before the editor for the same reason as the route id: the items do not outlive the
    // rebuild.
    const QList<QListWidgetItem*> selected = diagram_list_widget->selectedItems();
    const QString initial = selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
    _run_master_data_editor([&](EditorReport& report) { _editors.diagrams(this, project, initial, report); });
    _populate_diagram_list();
    _after_list_editor(diagram_list_widget);
}

// A rebuilt list has no selection, so the first row is shown whichever was before.
void MainWindow::_after_list_editor(QListWidget* list) {
    if (list->count() > 0 && list->selectedItems().isEmpty())
        list->setCurrentRow(0);
    // Still needed when setCurrentRow has already refreshed through the selection signal: a list
    // that has become empty emits nothing, and the placeholder must then appear.
    _on_timetable_settings_changed(true);
}

// ---- modified state and title ------------------------------------------------

void MainWindow::set_modified(bool modified) {
    // Set even for modified == false, so callers that have just saved or loaded must assign this
    // flag after the call, not before it.
    has_modified_since_last_autobackup = true;
    // Clearing the state after a save changes no content, so the revision stays and built pages
    // remain valid.
    if (modified)
        project.bump_revision();
    // The title is rewritten only when the state flips. A caller that also changes the path, such
    // as Save As, therefore updates the title itself.
    if (modified != is_modified) {
        is_modified = modified;
        _update_window_title();
    }
}

TimetableModel* MainWindow::timetable_model() { return _timetable_model; }

MasterDataEditors& MainWindow::editors() { return _editors; }

const AppPrompts& MainWindow::app_prompts() { return prompts; }

// Page 0 of both stacks: the timetable page outside, the grid inside. The null tests allow a call
// before the frame is built.
bool MainWindow::is_timetable_on_screen() {
    return right_stack && timetable_content_stack && right_stack->currentIndex() == 0 &&
           timetable_content_stack->currentIndex() == 0;
}

// Gives the text as the row shows it, which is the id for a record without a name, and an empty
// string without a list or a current row.
QString MainWindow::current_route_text() {
    QListWidgetItem* item = route_list_widget ? route_list_widget->currentItem() : nullptr;
    return item ? item->text() : QString();
}

QString MainWindow::current_diagram_text() {
    QListWidgetItem* item = diagram_list_widget ? diagram_list_widget->currentItem() : nullptr;
    return item ? item->text() : QString();
}

void MainWindow::_update_window_title() {
    // The first non-empty of three wins: the name in the metadata, the file name, a fixed text. An
    // unnamed project in "/data/a.tovr" with changes starts the title with "a.tovr*".
    QString name = text(project.metadata, keys::railroad_name);
    if (name.isEmpty() && !filepath.isEmpty())
        name = QFileInfo(filepath).fileName();
    if (name.isEmpty())
        name = QStringLiteral("路線系統名未設定");
    setWindowTitle(name + (is_modified ? QStringLiteral("*") : QString()) + QStringLiteral(" - ") + APP_NAME +
                   QStringLiteral(" v") + APP_VERSION);
}

// ---- autobackup ------------------------------------------------------------

QString MainWindow::_get_autobackup_path(const QString& path) const {
    // An empty argument stands for the window's own file. When that is empty as well the result is
    // empty, which callers must take as no backup.
    const QString target = path.isEmpty() ? filepath : path;
    if (target.isEmpty())
        return {};
    return autobackup_path_for(target);
}

void MainWindow::_delete_autobackup_file(const QString& path) {
    // With an empty argument this removes the backup of the window's own file; a project without a
    // file has none to remove.
    const QString backup = _get_autobackup_path(path);
    if (!backup.isEmpty() && QFileInfo::exists(backup))
        QFile::remove(backup);  // a failure is of no consequence to the user
}

void MainWindow::_update_autobackup_timer() {
    // Starting a running timer restarts it with the new interval, so this can be called again
    // after the preferences change. No value, zero or a negative number stops it.
    const std::optional<int> minutes = app_settings.load_autobackup_interval();
    if (minutes && *minutes > 0) {
        // The store may hold any number; keep the product within QTimer's int range.
        const long long ms = std::min<long long>(static_cast<long long>(*minutes) * 60000LL, INT_MAX);
        // 35791 minutes give 2147460000 ms and still fit; 36000 minutes would give 2160000000 and
        // are cut to 2147483647. The product is formed in long long, so it cannot overflow before
        // the cut.
        autobackup_timer->start(static_cast<int>(ms));
    } else {
        autobackup_timer->stop();
    }
}

void MainWindow::_on_autobackup_timer() {
    // Read again at each tick, so a setting switched off since the timer started already counts.
    const std::optional<int> minutes = app_settings.load_autobackup_interval();
    if (!minutes || *minutes <= 0)
        return;
    // A project that has no file yet gets no autobackup, as the backup's path is derived from the
    // file's. Without changes since the last backup there is nothing new to write.
    if (filepath.isEmpty() || !has_modified_since_last_autobackup)
        return;
    try {
        // Leaves is_modified alone: the project file itself is still behind, and closing must
        // still ask.
        project.save_project(_get_autobackup_path());
        has_modified_since_last_autobackup = false;
    } catch (const std::exception&) {
        // Silent: the flag stays set, so the next tick tries again.
    }
}

// ---- file menu ---------------------------------------------------------------

void MainWindow::_start_another_instance(const QStringList& arguments) {
    // Each further project gets a process of its own, so a failure to start one is reported and
    // leaves this window as it is.
    if (prompts.start_instance(arguments))
        return;
    prompts.message(this, QMessageBox::Critical, TITLE_ERROR,
                    QStringLiteral("アプリケーションの新しいウィンドウを起動できませんでした。"), QMessageBox::Ok,
                    QMessageBox::Ok);
}

// Without arguments the new instance finds no path to load and starts with an empty project. This
// window keeps its own.
void MainWindow::_on_new_project() { _start_another_instance({}); }

void MainWindow::_on_open_project() {
    const QString path = prompts.open_file(this, QStringLiteral("プロジェクトを開く"), PROJECT_OPEN_FILTER);
    if (path.isEmpty())
        return;
    // This window is reused only while it is blank: no file and no changes. Otherwise a new
    // instance gets the absolute path, which does not depend on its working directory.
    if (filepath.isEmpty() && !is_modified)
        _load_project_in_current_window(path);
    else
        _start_another_instance({QFileInfo(path).absoluteFilePath()});
}

void MainWindow::_update_recent_files_menu() {
    // Rebuilt from the settings each time. clear() deletes the actions the menu owns, so pointers
    // to them must not be kept.
    recent_files_menu->clear();
    const QStringList files = app_settings.load_recent_files();
    if (files.isEmpty()) {
        // A disabled entry keeps the submenu from opening empty.
        QAction* none = recent_files_menu->addAction(QStringLiteral("最近開いたプロジェクトはありません"));
        none->setEnabled(false);
        return;
    }
    for (int i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i);
        // Only the leading digit is a mnemonic: an "&" in the file name shows as itself.
        QString name = QFileInfo(path).fileName();
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // The two-argument form of arg() fills both places in one pass, so a "%1" inside a file
        // name is left as it is. The first entry for "a&b.tovr" reads "&1 a&&b.tovr".
        QAction* action = recent_files_menu->addAction(QStringLiteral("&%1 %2").arg(QString::number(i + 1), name));
        action->setToolTip(path);
        // The full path travels in the action, since the label shows only the file name, with its
        // "&" doubled.
        action->setData(path);
        connect(action, &QAction::triggered, this, &MainWindow::_open_recent_file);
    }
}

void MainWindow::_open_recent_file() {
    // All entries share this slot, so the sender tells which was chosen. Called in any other way
    // there is no action, and nothing happens.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    // Copied out of the action, because a successful load rebuilds the menu and deletes the action
    // that was clicked.
    const QString path = action->data().toString();
    if (path.isEmpty())
        return;
    // No dialog comes first here that would end the typing: a value still being typed in
    // counts as a change, or the load would replace it unasked.
    _commit_open_cell_editor();
    // Unlike the Open command, this reuses a window that already has a file, as long as nothing in
    // it is unsaved.
    if (is_modified)
        _start_another_instance({QFileInfo(path).absoluteFilePath()});
    else
        _load_project_in_current_window(path);
}

bool MainWindow::_save_project_to_path(const QString& path) {
    // Writes and reports, nothing more. The path, the modified state and the recent list are the
    // caller's to change, and only after true is returned.
    try {
        project.save_project(path);
        return true;
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, QStringLiteral("保存エラー"),
                        QStringLiteral("プロジェクトの保存中にエラーが発生しました:\n") + message_of(e),
                        QMessageBox::Ok, QMessageBox::Ok);
        return false;
    }
}

void MainWindow::_on_save_project() {
    // Save As does its own bookkeeping, so nothing below may run after it; it may also have been
    // cancelled.
    if (filepath.isEmpty()) {
        _on_save_as_project();
        return;
    }
    if (!_save_project_to_path(filepath))
        return;
    app_settings.add_recent_file(filepath);
    set_modified(false);
    // After set_modified, which has just raised this flag. In the other order the next timer tick
    // would back up a project that is already saved.
    has_modified_since_last_autobackup = false;
}

void MainWindow::_on_save_as_project() {
    // Goes in as the preselected filter and comes back as the user's choice, which decides the
    // extension to add.
    QString selected = COMPRESSED_SAVE_FILTER;
    QString path = prompts.save_file(this, QStringLiteral("名前を付けて保存"),
                                     COMPRESSED_SAVE_FILTER + QStringLiteral(";;") + UNCOMPRESSED_SAVE_FILTER, &selected);
    // Cancelled: path and modified state stay as they were, and closeEvent reads from the latter
    // that the save did not happen.
    if (path.isEmpty())
        return;
    const QString typed = path;
    path = with_project_extension(path, selected);
    // The dialog asked about the name as typed; the completed name may be another file.
    if (path != typed && QFileInfo::exists(path)) {
        // Uses the source text and context of Qt's own file dialog, so an installed Qt translation
        // supplies the wording; otherwise it appears in English.
        const QString question = QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(path).fileName());
        if (prompts.message(this, QMessageBox::Warning, QStringLiteral("名前を付けて保存"), question,
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    // The window moves to the new path only after the write has succeeded. After a failure it
    // still stands under its old file.
    if (!_save_project_to_path(path))
        return;
    filepath = path;
    set_modified(false);
    has_modified_since_last_autobackup = false;
    // Needed as well as set_modified: saving an unmodified project under another name changes the
    // file name but flips no state.
    _update_window_title();
    app_settings.add_recent_file(path);
    _update_recent_files_menu();
}

void MainWindow::_load_project_in_current_window(const QString& path) {
    QString to_load = path;
    bool restored = false;
    // Looks for the backup of the file to be opened, not of the one the window holds now.
    const QString backup = _get_autobackup_path(path);
    if (!backup.isEmpty() && QFileInfo::exists(backup) && ask_restore_backup(prompts, this)) {
        to_load = backup;
        restored = true;
    }
    // Loaded aside first, so that a failure leaves the current project, its history and its path
    // untouched.
    std::optional<TovraxProject> loaded;
    try {
        loaded.emplace(load_project(to_load));
    } catch (const SchemaVersionError&) {
        show_newer_schema_message(prompts);
        return;
    } catch (const std::exception& e) {
        prompts.message(this, QMessageBox::Critical, TITLE_ERROR,
                        QStringLiteral("プロジェクトファイルの読み込み中にエラーが発生しました:\n") + message_of(e) +
                            QStringLiteral("\nファイルが破損している可能性があります。"),
                        QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Same object, new content: views and dialogs holding the project stay valid.
    project = std::move(*loaded);
    // The old steps describe records of the project just replaced and must not be replayed on the
    // new content.
    history_manager->clear();
    filepath = path;
    // Restored content exists only in the backup so far, so it counts as unsaved and closing will
    // ask about it.
    set_modified(restored);
    // Replaces the true that set_modified has just left, so a project read from its own file is
    // not backed up before its first change.
    has_modified_since_last_autobackup = restored;
    _update_window_title();
    // After the project and the history are in place: the sidebar lists are rebuilt from the new
    // content and their first rows shown.
    _refresh_project_views();
    app_settings.add_recent_file(path);
    _update_recent_files_menu();
}

// ---- close -------------------------------------------------------------------

void MainWindow::_store_close_state() {
    // Reached after a save, after discarding and without changes. A backup left behind would make
    // the next opening of this file offer to restore it, even after the user chose to discard.
    _delete_autobackup_file(filepath);
    app_settings.save_window_settings(*this);
}

// A cell being typed in is a change the user has made: it goes into the project (and so
// into the modified state) before the close decides. Left open, it would be written only
// once the window has gone.
void MainWindow::_commit_open_cell_editor() {
    // Null only if the frame has not been built.
    if (timetable_view)
        timetable_view->commit_open_editor();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    _commit_open_cell_editor();
    // Read after the commit above, which may itself have set the flag through the model's
    // dataChanged.
    if (!is_modified) {
        _store_close_state();
        event->accept();
        return;
    }
    const auto answer =
        prompts.message(this, QMessageBox::Question, QStringLiteral("プロジェクトを保存しますか？"),
                        APP_NAME + QStringLiteral("を閉じる前に現在のプロジェクトへの変更を保存しますか？"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save) {
        // May lead into Save As when there is no file. The call returns nothing, so the modified
        // flag tells whether the project was really written.
        _on_save_project();
        if (is_modified) {
            event->ignore();  // the save failed or Save As was cancelled
            return;
        }
    } else if (answer != QMessageBox::Discard) {
        // Cancel, or any answer other than Save and Discard, keeps the window open with its backup
        // and settings untouched.
        event->ignore();
        return;
    }
    _store_close_state();
    event->accept();
}

// ---- edit menu ---------------------------------------------------------------

// The grid refreshes itself from the history's undone and redone signals, before these
// return; a failed step has already warned and emptied the history.
void MainWindow::_on_undo() {
    // Taken before the step, since set_modified below raises the revision. The graph's follow-up
    // needs the number that stood before.
    const std::uint64_t before = project.revision();
    // False means that no step was undone, so nothing is marked here.
    if (!history_manager->undo(project))
        return;
    set_modified(true);
    // The step just undone is now the last one on the redo side, which is where its description
    // can be found for the graph.
    if (!history_manager->redo_steps().empty())
        _diagram_after_history_step(before, *history_manager->redo_steps().back());
    if (main_tab_bar->currentIndex() == TAB_DIAGRAM)
        _update_diagram_view(false);
}

void MainWindow::_on_redo() {
    // The mirror image of undo: the revision is taken first, and the step just repeated is then
    // the last one on the undo side.
    const std::uint64_t before = project.revision();
    if (!history_manager->redo(project))
        return;
    set_modified(true);
    if (!history_manager->undo_steps().empty())
        _diagram_after_history_step(before, *history_manager->undo_steps().back());
    if (main_tab_bar->currentIndex() == TAB_DIAGRAM)
        _update_diagram_view(false);
}

void MainWindow::_update_undo_redo_actions() {
    const bool can_undo = history_manager->can_undo();
    const bool can_redo = history_manager->can_redo();
    undo_action->setEnabled(can_undo);
    redo_action->setEnabled(can_redo);
    // The history exists before the toolbar buttons do, so a change arriving during construction
    // finds them null.
    if (btn_undo)
        btn_undo->setEnabled(can_undo);
    if (btn_redo)
        btn_redo->setEnabled(can_redo);
}

void MainWindow::_on_replay_failed() {
    // Events of the failed step may already have changed the project: lay the shown page
    // out anew from it, keeping the shown route, diagram and tab.
    _on_timetable_settings_changed(false);
    set_modified(true);
}

// Receives the new state from the user's click. The model applies it from now on, and the stored
// copy sets the toggle at the next start.
void MainWindow::_on_auto_fill_triggered(bool checked) {
    _timetable_model->set_auto_fill_enabled(checked);
    app_settings.save_auto_fill_enabled(checked);
}

void MainWindow::_on_adjust_later_triggered(bool checked) {
    _timetable_model->set_adjust_later_enabled(checked);
    app_settings.save_adjust_later_enabled(checked);
}

// ---- dialogs -------------------------------------------------------------------

void MainWindow::_on_import_csv() {
    import_timetable_from_csv(this);
}

void MainWindow::_on_export_csv() {
    export_timetable_to_csv(this);
}

void MainWindow::_on_project_properties() {
    ProjectPropertiesDialog dialog(this, project);
    // Marks the project modified only when the dialog was accepted; a cancelled one leaves state
    // and revision alone.
    if (dialog.exec() == QDialog::Accepted)
        set_modified(true);
}

void MainWindow::_on_preferences() {
    PreferencesDialog dialog(this, &app_settings);
    // The timer keeps the interval it was started with, so a changed setting takes effect only by
    // starting it again.
    if (dialog.exec() == QDialog::Accepted)
        _update_autobackup_timer();
}

void MainWindow::_on_about() {
    AboutDialog dialog(this);
    dialog.exec();
}

}  // namespace tovrax
