/*
 * Drives the preferences, project properties and about dialogs by finding their child widgets and
 * clicking their buttons, then checks what ended up in the settings store, the project's metadata
 * or the clipboard. The dialogs are built on the stack and not run with exec(), so a click
 * finishes them at once and result() can be read on the next line. The settings store is the state
 * the preferences tests share: it is moved to a temporary directory once, then emptied before each
 * test and data row. Library boxes opened from the about dialog do block, so their inspection is
 * queued before the click.
 */
#include "core/project.h"
#include "core/settings.h"
#include "dialogs/about.h"
#include "dialogs/preferences.h"
#include "dialogs/project_meta.h"
#include "version.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tovrax;

namespace {

// Used with plain QSettings, so the tests see the raw stored value and not what AppSettings makes
// of it.
const QString INTERVAL_KEY = QStringLiteral("backup/autobackup_interval");

// Compares the whole text, mnemonic marker included, which is why the copy button is asked for as
// "コピー(&C)". The first match wins; nullptr means no button has the text.
QPushButton* button_with_text(QWidget* parent, const QString& text) {
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Library buttons carry a version after the name, so a prefix such as "Boost.JSON 1." finds one
// without pinning the full version.
QPushButton* button_starting_with(QWidget* parent, const QString& prefix) {
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text().startsWith(prefix))
            return button;
    return nullptr;
}

}  // namespace

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void preferences_loading_and_ok_data();
    void preferences_loading_and_ok();
    void preferences_cancel_stores_nothing();

    void properties_keep_texts_as_typed();
    void properties_edit_and_cancel();

    void about_copy_puts_name_and_version_on_clipboard();
    void about_library_buttons_data();
    void about_library_buttons();

private:
    // A member, so the directory outlives the test functions; it is removed when the test object
    // is destroyed.
    QTemporaryDir settings_dir;
};

void TestDialogs::initTestCase() {
    // Keep the user's own settings out of reach, and other test processes' too.
    QStandardPaths::setTestModeEnabled(true);
    // A failure in initTestCase makes Qt Test skip the test functions, so nothing is cleared or
    // written without the redirection.
    QVERIFY(settings_dir.isValid());
    // Has to come before the first QSettings object, because existing objects keep the path they
    // were opened with.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
}

// Qt Test calls this before each data row too, so the "absent" row really starts without the key.
void TestDialogs::init() {
    QSettings(ORGANIZATION_NAME, APP_NAME).clear();
}

void TestDialogs::preferences_loading_and_ok_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QVariant>("stored_after_ok");

    // An invalid QVariant tells the test not to write the key at all.
    const QVariant absent;
    const QVariant disabled = QStringLiteral("disabled");
    // Confirming an untouched dialog still writes: a missing key becomes "disabled".
    QTest::newRow("absent") << absent << false << 5 << disabled;
    QTest::newRow("disabled") << disabled << false << 5 << disabled;
    // A number outside 1 to 60 counts as enabled and is clamped on loading; OK then stores the
    // clamped value, so 0 becomes 1.
    QTest::newRow("0 pulled up to 1") << QVariant(0) << true << 1 << QVariant(1);
    QTest::newRow("100 pulled down to 60") << QVariant(100) << true << 60 << QVariant(60);
    // A settings file may hand a number back as text, so "15" has to load like 15.
    QTest::newRow("text 15") << QVariant(QStringLiteral("15")) << true << 15 << QVariant(15);
}

void TestDialogs::preferences_loading_and_ok() {
    QFETCH(QVariant, stored);
    QFETCH(bool, checked);
    QFETCH(int, shown);
    QFETCH(QVariant, stored_after_ok);

    // QSettings objects for the same location share changes within a process, so the dialog sees
    // this value without a sync.
    QSettings store(ORGANIZATION_NAME, APP_NAME);
    if (stored.isValid())
        store.setValue(INTERVAL_KEY, stored);

    PreferencesDialog dialog(nullptr);
    auto* check = dialog.findChild<QCheckBox*>();
    auto* spin = dialog.findChild<QSpinBox*>();
    QCOMPARE(check->isChecked(), checked);
    QCOMPARE(spin->value(), shown);
    QCOMPARE(spin->isEnabled(), checked);

    button_with_text(&dialog, QStringLiteral("OK"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    store.sync();
    // Compared as text because the type may change on the way through the store, while "disabled"
    // and 15 both have a clear text form.
    QCOMPARE(store.value(INTERVAL_KEY).toString(), stored_after_ok.toString());
}

void TestDialogs::preferences_cancel_stores_nothing() {
    AppSettings settings;
    PreferencesDialog dialog(nullptr, &settings);
    auto* check = dialog.findChild<QCheckBox*>();
    auto* spin = dialog.findChild<QSpinBox*>();

    check->setChecked(true);
    QVERIFY(spin->isEnabled());
    spin->setValue(30);
    button_with_text(&dialog, QStringLiteral("キャンセル"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Checks for the key itself, since even a stored "disabled" would mean that Cancel had written
    // something.
    QVERIFY(!QSettings(ORGANIZATION_NAME, APP_NAME).contains(INTERVAL_KEY));

    // The same edits confirmed go through the settings the dialog was given.
    PreferencesDialog again(nullptr, &settings);
    again.findChild<QCheckBox*>()->setChecked(true);
    again.findChild<QSpinBox*>()->setValue(30);
    button_with_text(&again, QStringLiteral("OK"))->click();
    QCOMPARE(settings.load_autobackup_interval(), std::optional<int>(30));
}

void TestDialogs::properties_keep_texts_as_typed() {
    TovraxProject project;
    // Results are read through this reference after OK. The licence text goes in with "\r\n" and
    // comes back with "\n", which shows that the dialog writes into this same object.
    const ObjectRef metadata = project.metadata;
    metadata->set(QStringLiteral("railroad_name"), QStringLiteral("  東西線 "));
    metadata->set(QStringLiteral("description"), QStringLiteral("一行目\n<b>二行目</b>\n\n  四行目"));
    metadata->set(QStringLiteral("license_text"), QStringLiteral("CC BY 4.0\r\nhttps://example.org/?a=1&b=2"));
    // List comparison covers order, so OK may neither add, drop nor reorder keys.
    const QStringList keys_before = metadata->keys();

    ProjectPropertiesDialog dialog(nullptr, project);
    QCOMPARE(dialog.findChild<QLineEdit*>()->text(), QStringLiteral("  東西線 "));
    const auto edits = dialog.findChildren<QPlainTextEdit*>();
    QCOMPARE(edits.size(), 2);
    QCOMPARE(edits.at(0)->toPlainText(), QStringLiteral("一行目\n<b>二行目</b>\n\n  四行目"));

    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(project.metadata, metadata);
    QCOMPARE(text(metadata, QStringLiteral("railroad_name")), QStringLiteral("  東西線 "));
    QCOMPARE(text(metadata, QStringLiteral("description")), QStringLiteral("一行目\n<b>二行目</b>\n\n  四行目"));
    // A plain text editor hands line breaks back as "\n".
    QCOMPARE(text(metadata, QStringLiteral("license_text")), QStringLiteral("CC BY 4.0\nhttps://example.org/?a=1&b=2"));
    QCOMPARE(metadata->keys(), keys_before);
}

void TestDialogs::properties_edit_and_cancel() {
    TovraxProject project;
    project.metadata->set(QStringLiteral("railroad_name"), QStringLiteral("南北線"));
    // With the key gone, the dialog has to show an empty editor, and Cancel must not create the
    // key.
    project.metadata->erase(QStringLiteral("description"));

    {
        ProjectPropertiesDialog dialog(nullptr, project);
        QCOMPARE(dialog.findChildren<QPlainTextEdit*>().at(0)->toPlainText(), QString());
        dialog.findChild<QLineEdit*>()->setText(QStringLiteral("変更"));
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QCOMPARE(text(project.metadata, QStringLiteral("railroad_name")), QStringLiteral("南北線"));
    QVERIFY(!project.metadata->contains(QStringLiteral("description")));

    ProjectPropertiesDialog dialog(nullptr, project);
    dialog.findChild<QLineEdit*>()->clear();
    // Confirms without the button. The emptied name and the untouched, missing description are
    // both stored as empty strings.
    dialog.accept();
    const Value* name = project.metadata->find(QStringLiteral("railroad_name"));
    QVERIFY(name && name->is_string());
    QCOMPARE(name->as_string(), QString());
    // The fallback "missing" tells an absent key from a stored empty string.
    QCOMPARE(text(project.metadata, QStringLiteral("description"), QStringLiteral("missing")), QString());
}

void TestDialogs::about_copy_puts_name_and_version_on_clipboard() {
    // Known content first, so a leftover clipboard text cannot pass for the copied one.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    AboutDialog dialog(nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tovrax について"));
    // Shown for the last check: a dialog that was never visible could not prove that copying
    // leaves it open.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    button_with_text(&dialog, QStringLiteral("コピー(&C)"))->click();
    // The version is spelled out, so it has to change along with the application's.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Tovrax v26.09-3"));
    QVERIFY(dialog.isVisible());
}

void TestDialogs::about_library_buttons_data() {
    QTest::addColumn<QString>("button_prefix");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QSize>("size");

    // The compiler's own macros supply the version, so this row follows the toolchain that builds
    // the test.
    QTest::newRow("runtime") << QStringLiteral("GCC / libstdc++ ") + QString::number(__GNUC__)
                             << QStringLiteral("GCC / libstdc++について")
                             << QStringList{QStringLiteral(__VERSION__), QStringLiteral("ライセンス:"),
                                            QStringLiteral("GCC RUNTIME LIBRARY EXCEPTION"),
                                            QStringLiteral("GNU GENERAL PUBLIC LICENSE")}
                             << QSize(480, 480);
    QTest::newRow("json parser") << QStringLiteral("Boost.JSON 1.")
                                 << QStringLiteral("Boost.JSONについて")
                                 << QStringList{QStringLiteral("ライセンス: Boost Software License 1.0")}
                                 << QSize(480, 240);
    // An empty list and an invalid QSize switch off the text and size checks; the title alone is
    // compared.
    QTest::newRow("qt") << QStringLiteral("Qt 6") << QStringLiteral("Qtについて") << QStringList{} << QSize();
}

void TestDialogs::about_library_buttons() {
    QFETCH(QString, button_prefix);
    QFETCH(QString, title);
    QFETCH(QStringList, shown);
    QFETCH(QSize, size);

    AboutDialog dialog(nullptr);
    QPushButton* button = button_starting_with(&dialog, button_prefix);
    QVERIFY2(button, qPrintable(button_prefix));

    QString seen_title;
    QString seen_text;
    QSize seen_size;
    // click() returns only after the modal box closes, so this is queued first and runs inside the
    // box's event loop. Capturing locals by reference works because they outlive that loop.
    QTimer::singleShot(0, this, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // With no box open the strings stay empty and the title comparison below fails.
        if (!modal || modal == &dialog)
            return;
        seen_title = modal->windowTitle();
        seen_size = modal->size();
        for (QLabel* label : modal->findChildren<QLabel*>())
            seen_text += label->text() + QLatin1Char('\n');
        // Ends the box's event loop and lets click() return; without it the test would hang.
        modal->close();
    });
    button->click();

    QCOMPARE(seen_title, title);
    for (const QString& part : shown)
        QVERIFY2(seen_text.contains(part), qPrintable(part));
    if (size.isValid())
        QCOMPARE(seen_size, size);
    // The binding's box names its licence and nothing more.
    if (title == QStringLiteral("Boost.JSONについて"))
        QCOMPARE(seen_text.trimmed(), shown.first());
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
