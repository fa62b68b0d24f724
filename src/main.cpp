// Start-up: application object, look, the project named on the command line (or an empty
// one), the main window, and the event loop.

#include "main_window.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);

    tovrax::set_application_language(app);

    app.setWindowIcon(QIcon(QStringLiteral(":/assets/app_icon.ico")));
    app.setStyle(QStringLiteral("Fusion"));
    QFile style_sheet(QStringLiteral(":/assets/style.css"));
    if (style_sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(style_sheet.readAll()));

    const tovrax::AppPrompts prompts = tovrax::AppPrompts::standard();
    tovrax::StartupProject start = tovrax::load_startup_project(app.arguments(), prompts);

    tovrax::MainWindow window(std::move(start.project), start.filepath, prompts);
    if (start.restored)
        window.set_modified(true);
    window.show();
    return app.exec();
}
