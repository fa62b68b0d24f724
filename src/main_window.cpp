#include "main_window.h"

#include "core/history_manager.h"
#include "version.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <optional>

namespace tovrax {

namespace {

const QString TITLE_ERROR = QStringLiteral("エラー");

QString message_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// ---- prompts ---------------------------------------------------------------

AppPrompts AppPrompts::standard() {
    AppPrompts p;
    p.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
        QMessageBox box(icon, title, text, buttons, parent);
        box.setDefaultButton(default_button);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    p.open_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    p.save_file = [](QWidget* parent, const QString& caption, const QString& filters, QString* selected_filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filters, selected_filter);
    };
    p.start_instance = [](const QStringList& arguments) {
        // An argument list, never a shell: the path reaches the new process as it is.
        return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
    };
    return p;
}

QString with_project_extension(const QString& path, const QString& selected_filter) {
    const QString lower = path.toLower();
    if (lower.endsWith(QStringLiteral(".tovrax")) || lower.endsWith(QStringLiteral(".tovr")))
        return path;
    return path + (selected_filter == UNCOMPRESSED_SAVE_FILTER ? QStringLiteral(".tovrax") : QStringLiteral(".tovr"));
}

bool ask_restore_backup(const AppPrompts& prompts, QWidget* parent) {
    const auto answer = prompts.message(parent, QMessageBox::Question, QStringLiteral("バックアップの復元確認"),
                                        QStringLiteral("このプロジェクトファイルの自動バックアップが見つかりました。\n"
                                                       "バックアップされたデータを復元しますか？"),
                                        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    return answer == QMessageBox::Ok;
}

void show_newer_schema_message(const AppPrompts& prompts) {
    prompts.message(nullptr, QMessageBox::Critical, TITLE_ERROR, NEWER_SCHEMA_MESSAGE, QMessageBox::Ok,
                    QMessageBox::Ok);
}

StartupProject load_startup_project(const QStringList& arguments, const AppPrompts& prompts) {
    StartupProject start;
    const QString path = arguments.value(1);
    if (path.isEmpty())
        return start;

    QString to_load = path;
    bool restored = false;
    const QString backup = autobackup_path_for(path);
    if (QFileInfo::exists(backup) && ask_restore_backup(prompts, nullptr)) {
        to_load = backup;
        restored = true;
    }
    try {
        start.project = load_project(to_load);
    } catch (const SchemaVersionError&) {
        show_newer_schema_message(prompts);
        return start;
    } catch (const std::exception&) {
        prompts.message(nullptr, QMessageBox::Critical, TITLE_ERROR, QStringLiteral("このファイルは破損しています"),
                        QMessageBox::Ok, QMessageBox::Ok);
        return start;
    }
    // The window stands under the project file's path even when the backup was loaded.
    start.filepath = path;
    start.restored = restored;
    return start;
}

// ---- construction ----------------------------------------------------------

MainWindow::MainWindow(TovraxProject project_, const QString& filepath_, AppPrompts prompts_, QWidget* parent)
    : QMainWindow(parent), project(std::move(project_)), filepath(filepath_), prompts(std::move(prompts_)) {
    _init_history();

    autobackup_timer = new QTimer(this);
    connect(autobackup_timer, &QTimer::timeout, this, &MainWindow::_on_autobackup_timer);
    _update_autobackup_timer();

    _update_window_title();

    resize(1200, 700);
    app_settings.load_window_settings(*this);

    _init_menu_bar();
    _init_frame();

    _refresh_project_views();
}

MainWindow::~MainWindow() = default;

void MainWindow::_init_history() {
    history_manager = new HistoryManager(this);
    history_manager->set_error_presenter([this](const QString& title, const QString& text) {
        // The history's parent is this window, so the box belongs to its top-level window.
        prompts.message(window(), QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
    });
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
    _update_recent_files_menu();
    file_menu->addSeparator();
    exit_action = file_menu->addAction(QStringLiteral("終了(&Q)"));
    exit_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(exit_action, &QAction::triggered, this, &MainWindow::close);

    edit_menu = bar->addMenu(QStringLiteral("編集(&E)"));
    undo_action = edit_menu->addAction(QStringLiteral("元に戻す(&U)"));
    undo_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    undo_action->setEnabled(false);
    connect(undo_action, &QAction::triggered, this, &MainWindow::_on_undo);
    redo_action = edit_menu->addAction(QStringLiteral("やり直し(&R)"));
    redo_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Y")));
    redo_action->setEnabled(false);
    connect(redo_action, &QAction::triggered, this, &MainWindow::_on_redo);
    connect(history_manager, &HistoryManager::historyChanged, this, &MainWindow::_update_undo_redo_actions);
    edit_menu->addSeparator();
    auto_fill_action = new QAction(QStringLiteral("同じ種別の列車から時刻を補完"), this);
    auto_fill_action->setCheckable(true);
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

// The frame the pages go into: the sidebar at the left, then right_stack with the
// timetable page (tab bar and content pages) and the placeholder page.
void MainWindow::_init_frame() {
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sidebar = new QWidget(central);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(240);
    auto* sidebar_layout = new QVBoxLayout(sidebar);
    sidebar_layout->setContentsMargins(0, 0, 0, 0);
    sidebar_layout->setSpacing(0);
    layout->addWidget(sidebar);

    right_stack = new QStackedWidget(central);
    timetable_page = new QWidget(right_stack);
    auto* page_layout = new QVBoxLayout(timetable_page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(0);
    timetable_content_stack = new QStackedWidget(timetable_page);
    for (int i = 0; i < 3; ++i)
        timetable_content_stack->addWidget(new QWidget(timetable_content_stack));
    page_layout->addWidget(timetable_content_stack);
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

    setCentralWidget(central);
}

void MainWindow::_refresh_project_views() {
    _on_timetable_settings_changed(true);
}

void MainWindow::_on_timetable_settings_changed(bool reset) {
    Q_UNUSED(reset);
    const bool incomplete = !project.routes || project.routes->empty() || !project.diagrams || project.diagrams->empty();
    right_stack->setCurrentIndex(incomplete ? 1 : 0);
}

// ---- modified state and title ------------------------------------------------

void MainWindow::set_modified(bool modified) {
    has_modified_since_last_autobackup = true;
    if (modified != is_modified) {
        is_modified = modified;
        _update_window_title();
    }
}

void MainWindow::_update_op_group_combo() {}

TimetableModel* MainWindow::timetable_model() { return nullptr; }

void MainWindow::_update_window_title() {
    QString name = text(project.metadata, QStringLiteral("railroad_name"));
    if (name.isEmpty() && !filepath.isEmpty())
        name = QFileInfo(filepath).fileName();
    if (name.isEmpty())
        name = QStringLiteral("路線系統名未設定");
    setWindowTitle(name + (is_modified ? QStringLiteral("*") : QString()) + QStringLiteral(" - ") + APP_NAME +
                   QStringLiteral(" v") + APP_VERSION);
}

// ---- autobackup ------------------------------------------------------------

QString MainWindow::_get_autobackup_path(const QString& path) const {
    const QString target = path.isEmpty() ? filepath : path;
    if (target.isEmpty())
        return {};
    return autobackup_path_for(target);
}

void MainWindow::_delete_autobackup_file(const QString& path) {
    const QString backup = _get_autobackup_path(path);
    if (!backup.isEmpty() && QFileInfo::exists(backup))
        QFile::remove(backup);  // a failure is of no consequence to the user
}

void MainWindow::_update_autobackup_timer() {
    const std::optional<int> minutes = app_settings.load_autobackup_interval();
    if (minutes && *minutes > 0) {
        // The store may hold any number; keep the product within QTimer's int range.
        const long long ms = std::min<long long>(static_cast<long long>(*minutes) * 60000LL, INT_MAX);
        autobackup_timer->start(static_cast<int>(ms));
    } else {
        autobackup_timer->stop();
    }
}

void MainWindow::_on_autobackup_timer() {
    const std::optional<int> minutes = app_settings.load_autobackup_interval();
    if (!minutes || *minutes <= 0)
        return;
    if (filepath.isEmpty() || !has_modified_since_last_autobackup)
        return;
    try {
        project.save_project(_get_autobackup_path());
        has_modified_since_last_autobackup = false;
    } catch (const std::exception&) {
        // Silent: the flag stays set, so the next tick tries again.
    }
}

// ---- file menu ---------------------------------------------------------------

void MainWindow::_start_another_instance(const QStringList& arguments) {
    if (prompts.start_instance(arguments))
        return;
    prompts.message(this, QMessageBox::Critical, TITLE_ERROR,
                    QStringLiteral("アプリケーションの新しいウィンドウを起動できませんでした。"), QMessageBox::Ok,
                    QMessageBox::Ok);
}

void MainWindow::_on_new_project() { _start_another_instance({}); }

void MainWindow::_on_open_project() {
    const QString path = prompts.open_file(this, QStringLiteral("プロジェクトを開く"), PROJECT_OPEN_FILTER);
    if (path.isEmpty())
        return;
    if (filepath.isEmpty() && !is_modified)
        _load_project_in_current_window(path);
    else
        _start_another_instance({QFileInfo(path).absoluteFilePath()});
}

void MainWindow::_update_recent_files_menu() {
    recent_files_menu->clear();
    const QStringList files = app_settings.load_recent_files();
    if (files.isEmpty()) {
        QAction* none = recent_files_menu->addAction(QStringLiteral("最近開いたプロジェクトはありません"));
        none->setEnabled(false);
        return;
    }
    for (int i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i);
        QAction* action = recent_files_menu->addAction(
            QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        action->setToolTip(path);
        action->setData(path);
        connect(action, &QAction::triggered, this, &MainWindow::_open_recent_file);
    }
}

void MainWindow::_open_recent_file() {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString path = action->data().toString();
    if (path.isEmpty())
        return;
    if (is_modified)
        _start_another_instance({QFileInfo(path).absoluteFilePath()});
    else
        _load_project_in_current_window(path);
}

bool MainWindow::_save_project_to_path(const QString& path) {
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
    if (filepath.isEmpty()) {
        _on_save_as_project();
        return;
    }
    if (!_save_project_to_path(filepath))
        return;
    app_settings.add_recent_file(filepath);
    set_modified(false);
    has_modified_since_last_autobackup = false;
}

void MainWindow::_on_save_as_project() {
    QString selected = COMPRESSED_SAVE_FILTER;
    QString path = prompts.save_file(this, QStringLiteral("名前を付けて保存"),
                                     COMPRESSED_SAVE_FILTER + QStringLiteral(";;") + UNCOMPRESSED_SAVE_FILTER, &selected);
    if (path.isEmpty())
        return;
    path = with_project_extension(path, selected);
    if (!_save_project_to_path(path))
        return;
    filepath = path;
    set_modified(false);
    has_modified_since_last_autobackup = false;
    _update_window_title();
    app_settings.add_recent_file(path);
    _update_recent_files_menu();
}

void MainWindow::_load_project_in_current_window(const QString& path) {
    QString to_load = path;
    bool restored = false;
    const QString backup = _get_autobackup_path(path);
    if (!backup.isEmpty() && QFileInfo::exists(backup) && ask_restore_backup(prompts, this)) {
        to_load = backup;
        restored = true;
    }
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
    history_manager->clear();
    filepath = path;
    set_modified(restored);
    has_modified_since_last_autobackup = restored;
    _update_window_title();
    _refresh_project_views();
    app_settings.add_recent_file(path);
    _update_recent_files_menu();
}

// ---- close -------------------------------------------------------------------

void MainWindow::_store_close_state() {
    _delete_autobackup_file(filepath);
    app_settings.save_window_settings(*this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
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
        _on_save_project();
        if (is_modified) {
            event->ignore();  // the save failed or Save As was cancelled
            return;
        }
    } else if (answer != QMessageBox::Discard) {
        event->ignore();
        return;
    }
    _store_close_state();
    event->accept();
}

// ---- edit menu ---------------------------------------------------------------

void MainWindow::_on_undo() {
    if (history_manager->undo(project))
        set_modified(true);
}

void MainWindow::_on_redo() {
    if (history_manager->redo(project))
        set_modified(true);
}

void MainWindow::_update_undo_redo_actions() {
    undo_action->setEnabled(history_manager->can_undo());
    redo_action->setEnabled(history_manager->can_redo());
}

void MainWindow::_on_replay_failed() {
    // Events of the failed step may already have changed the project.
    _refresh_project_views();
    set_modified(true);
}

void MainWindow::_on_auto_fill_triggered(bool checked) { app_settings.save_auto_fill_enabled(checked); }

void MainWindow::_on_adjust_later_triggered(bool checked) { app_settings.save_adjust_later_enabled(checked); }

// ---- launchers wired where their dialogs and transfers are built ---------------

void MainWindow::_on_import_csv() {}
void MainWindow::_on_export_csv() {}
void MainWindow::_on_project_properties() {}
void MainWindow::_on_preferences() {}
void MainWindow::_on_about() {}

}  // namespace tovrax
