/*
 * Shows the application's name and version and the libraries behind it, in a fixed-size dialog
 * with two tabs. The constructor builds both tabs, then looks up the OK button that the overview
 * tab made. On the libraries tab each button opens its own box: the runtime and JSON parser boxes
 * go through one shared text dialog, while Qt brings its own. Compiler and library versions are
 * read from preprocessor macros, so they describe the build and not the machine it runs on.
 */
#include "dialogs/about.h"

#include "common/gui_utils.h"
#include "dialogs/about_licenses.h"
#include "version.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include <boost/version.hpp>

// Anything that declares the standard library's version macros will do.
#include <version>

namespace tovrax {

namespace {

// Two steps are needed: # turns its argument into text unexpanded, so the outer macro first lets
// the argument expand to its value. With one step the text would be the macro's name,
// "__GLIBCXX__", and not its number.
#define TOVRAX_STRINGIFY_IMPL(x) #x
#define TOVRAX_STRINGIFY(x) TOVRAX_STRINGIFY_IMPL(x)

// What runs this program besides Qt: the C++ compiler's support code and its standard
// library, both linked into the executable.
struct RuntimeInfo {
    QString name;
    QString major_version;
    QString full_version;
    // This and license_text stay empty unless the build uses libstdc++.
    QString notice;
    QString license_text;
};

// Puts the record together from what the compiler predefines, so each call in one build returns
// the same texts and callers need not keep the result.
RuntimeInfo runtime_info() {
    RuntimeInfo info;
    QString compiler;
#if defined(__clang__)
    // Clang has to be tested first: it commonly defines __GNUC__ as well, and would otherwise be
    // reported as GCC.
    compiler = QStringLiteral("Clang");
    info.major_version = QString::number(__clang_major__);
#elif defined(__GNUC__)
    compiler = QStringLiteral("GCC");
    info.major_version = QString::number(__GNUC__);
#else
    compiler = QStringLiteral("C++");
#endif

#if defined(__VERSION__)
    info.full_version = QStringLiteral(__VERSION__);
#endif
    // Opens a bracket that is closed only after the library part, so every path between has to
    // leave it open. With __cplusplus at 202002 the text grows by " (C++ 202002", then the
    // libstdc++ number if there is one, then ")".
    info.full_version += QStringLiteral(" (C++ ") + QString::number(__cplusplus);

#if defined(__GLIBCXX__)
    info.name = compiler + QStringLiteral(" / libstdc++");
    // The number has to be a string literal here, because the compiler joins it to the literal
    // before it; a runtime conversion could not stand inside QStringLiteral.
    info.full_version += QStringLiteral(", libstdc++ " TOVRAX_STRINGIFY(__GLIBCXX__));
    info.notice = QStringLiteral(
        "Copyright (C) Free Software Foundation, Inc.\n"
        "The GNU C++ library (libstdc++) and the GCC support library (libgcc) are free software, "
        "distributed under the terms of the GNU General Public License, version 3, "
        "with the GCC Runtime Library Exception, version 3.1.");
    // The exception comes before the GPL text it modifies. Both are trimmed so that the gap
    // between them is exactly the two blank lines added here.
    info.license_text = QString::fromUtf8(GCC_RUNTIME_LIBRARY_EXCEPTION_TEXT).trimmed() + QStringLiteral("\n\n\n") +
                        QString::fromUtf8(GPL3_TEXT).trimmed();
#else
    // A standard library whose licence this build does not carry: name it and no more.
    info.name = compiler;
#endif
    info.full_version += QStringLiteral(")");
    return info;
}

#undef TOVRAX_STRINGIFY
#undef TOVRAX_STRINGIFY_IMPL

// The JSON parser that reads every project file.
const QString BINDING_NAME = QStringLiteral("Boost.JSON");
const QString BINDING_LICENSE_NAME = QStringLiteral("Boost Software License 1.0");

// BOOST_VERSION packs major * 100000 + minor * 100 + patch. A value of 108300 gives 108300 /
// 100000 = 1 and 1083 % 1000 = 83, so "1.83"; the patch level is dropped.
QString binding_version() {
    return QString::number(BOOST_VERSION / 100000) + QLatin1Char('.') + QString::number(BOOST_VERSION / 100 % 1000);
}

// The caller still has to connect the click and put the button into a layout.
QPushButton* make_library_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("class", QStringLiteral("text_button"));
    button->setStyleSheet(QStringLiteral("color: #0066cc;"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(APP_NAME + QStringLiteral(" について"));
    setFixedSize(540, 360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(_build_overview_tab(), QStringLiteral("概要"));
    tabs->addTab(_build_libraries_tab(), QStringLiteral("ライブラリ"));
    layout->addWidget(tabs);
    // Has to follow the addTab calls: the search runs through this dialog's descendants, and the
    // overview tab becomes one only when the tab widget takes it over.
    set_accept_button(this, findChild<QPushButton*>(QStringLiteral("ok_button")));
}

QWidget* AboutDialog::_build_overview_tab() {
    // Made without a parent; addTab gives it one, and with it an owner.
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(40, 40, 40, 20);

    auto* icon_label = new QLabel(tab);
    icon_label->setPixmap(QIcon(QStringLiteral(":/assets/app_icon.ico")).pixmap(128, 128));
    icon_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_label);

    auto* name_label = new QLabel(APP_NAME, tab);
    name_label->setAlignment(Qt::AlignCenter);
    name_label->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    layout->addWidget(name_label);

    auto* version_label = new QLabel(QStringLiteral("Version ") + APP_VERSION, tab);
    version_label->setAlignment(Qt::AlignCenter);
    version_label->setStyleSheet(QStringLiteral("font-size: 16px; color: #555555;"));
    layout->addWidget(version_label);

    layout->addStretch();

    auto* button_row = new QHBoxLayout;
    button_row->addStretch();
    auto* copy_button = new QPushButton(QStringLiteral("コピー(&C)"), tab);
    connect(copy_button, &QPushButton::clicked, this, &AboutDialog::_copy_version_to_clipboard);
    button_row->addWidget(copy_button);
    auto* ok_button = new QPushButton(QStringLiteral("OK"), tab);
    // The constructor finds the button by this object name, so the two strings must stay equal.
    ok_button->setObjectName(QStringLiteral("ok_button"));
    ok_button->setProperty("class", QStringLiteral("ok_button"));
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    button_row->addWidget(ok_button);
    layout->addLayout(button_row);
    return tab;
}

QWidget* AboutDialog::_build_libraries_tab() {
    auto* tab = new QWidget;
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* notice = new QLabel(QStringLiteral("このアプリケーションは以下のサードパーティライブラリを使用して動作しています。\n"
                                             "これらのライブラリはアプリケーション本体とは独立したライセンスの条件下で利用可能です。"),
                              tab);
    notice->setWordWrap(true);
    layout->addWidget(notice);
    layout->addSpacing(20);

    const RuntimeInfo runtime = runtime_info();
    QString runtime_text = runtime.name;
    // The major version is empty for a compiler that is neither Clang nor GCC-compatible; the
    // check keeps a trailing space off the button.
    if (!runtime.major_version.isEmpty())
        runtime_text += QLatin1Char(' ') + runtime.major_version;

    auto* button_row = new QHBoxLayout;
    // With the stretch after the last button, this one keeps the three centred.
    button_row->addStretch();
    auto* runtime_button = make_library_button(runtime_text, tab);
    connect(runtime_button, &QPushButton::clicked, this, &AboutDialog::_show_runtime_info);
    button_row->addWidget(runtime_button);
    auto* qt_button = make_library_button(QStringLiteral("Qt 6"), tab);
    connect(qt_button, &QPushButton::clicked, this, &AboutDialog::_show_about_qt);
    button_row->addWidget(qt_button);
    auto* binding_button = make_library_button(BINDING_NAME + QLatin1Char(' ') + binding_version(), tab);
    connect(binding_button, &QPushButton::clicked, this, &AboutDialog::_show_binding_info);
    button_row->addWidget(binding_button);
    button_row->addStretch();
    layout->addLayout(button_row);

    layout->addStretch();
    return tab;
}

void AboutDialog::_copy_version_to_clipboard() {
    QGuiApplication::clipboard()->setText(APP_NAME + QStringLiteral(" v") + APP_VERSION);
}

void AboutDialog::_show_runtime_info() {
    const RuntimeInfo runtime = runtime_info();
    const QString text = runtime.name + QLatin1Char(' ') + runtime.full_version + QStringLiteral("\n\n") +
                         runtime.notice + QStringLiteral("\n\n") + QStringLiteral("ライセンス:\n") +
                         runtime.license_text;
    _show_text_dialog(runtime.name + QStringLiteral("について"), QSize(480, 480), text, true);
}

void AboutDialog::_show_about_qt() {
    QMessageBox::aboutQt(parentWidget(), QStringLiteral("Qtについて"));
}

void AboutDialog::_show_binding_info() {
    // Only the licence's name: the binary carries no obligation to reproduce its text.
    _show_text_dialog(BINDING_NAME + QStringLiteral("について"), QSize(480, 240),
                      QStringLiteral("ライセンス: ") + BINDING_LICENSE_NAME, false);
}

// Runs a modal dialog and returns once it is closed. The dialog lives on the stack and deletes its
// children when it goes, so every widget in it is made with new and must end up under it.
void AboutDialog::_show_text_dialog(const QString& title, const QSize& size, const QString& text, bool scrolled) {
    QDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setFixedSize(size);
    auto* layout = new QVBoxLayout(&dialog);

    // Has no parent yet, because its owner depends on the branch below: the scroll area takes it
    // over in setWidget, otherwise the dialog becomes its parent.
    auto* label = new QLabel(text);
    // Licence texts hold "<...>" addresses: never let the label guess rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (scrolled) {
        auto* scroll = new QScrollArea(&dialog);
        scroll->setFrameShape(QFrame::NoFrame);
        // Lets the label follow the width of the scroll area, so the wrapped text breaks to fit
        // and long licences scroll downwards.
        scroll->setWidgetResizable(true);
        scroll->setWidget(label);
        layout->addWidget(scroll);
    } else {
        label->setParent(&dialog);
        layout->addWidget(label);
    }

    auto* button_row = new QHBoxLayout;
    button_row->addStretch();
    auto* ok_button = new QPushButton(QStringLiteral("OK"), &dialog);
    ok_button->setFixedWidth(100);
    ok_button->setProperty("class", QStringLiteral("ok_button"));
    connect(ok_button, &QPushButton::clicked, &dialog, &QDialog::accept);
    button_row->addWidget(ok_button);
    layout->addLayout(button_row);
    set_accept_button(&dialog, ok_button);

    dialog.exec();
}

}  // namespace tovrax
