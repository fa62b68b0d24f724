// AppSettings against a private store: each case points the store at its own folder, and
// "re-open" copies the written file into a fresh folder so that the values are parsed from
// disk exactly as a new process would see them.

#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace tovrax;

// The store is chosen through QSettings' process-wide path, not through an argument to
// AppSettings, so a helper must set the folder before a case creates its AppSettings. Cases either
// write through AppSettings and call reopen, or start from a hand-written file with
// use_store_with.
class TestSettings : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    // The folder in use, which belongs to the last entry of dirs. Earlier entries are kept because
    // a QTemporaryDir deletes its folder when destroyed, and reopen still has to copy from the
    // previous one.
    QString current;

    // On Unix, QSettings' native format uses the organisation as a folder and the application as
    // the name of a .conf file. Both names must match those reopen passes to QSettings.
    QString conf_file(const QString& dir) const { return dir + QStringLiteral("/Quenvar/Tovrax.conf"); }

    // setPath does not affect QSettings objects that already exist, so an AppSettings that should
    // use the new folder has to be created after this call.
    void use_new_store() {
        dirs.push_back(std::make_unique<QTemporaryDir>());
        QVERIFY(dirs.back()->isValid());
        current = dirs.back()->path();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, current);
    }

    // A store whose file holds exactly this text.
    void use_store_with(const QByteArray& ini) {
        use_new_store();
        // Opening a file for writing does not create its parent folder. The QFile closes at the
        // end of this function, so the text is on disk before a case reads it.
        QDir().mkpath(current + QStringLiteral("/Quenvar"));
        QFile f(conf_file(current));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }

    // Moves to a new folder holding a copy of the current file.
    void reopen() {
        // QSettings objects for the same file share their pending changes within a process, so
        // syncing this temporary one writes out what AppSettings set. It has to be created before
        // the path is switched, or it would refer to the new, empty folder.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Tovrax"))
            .sync();
        // Taken before use_new_store, which overwrites current.
        const QString old_file = conf_file(current);
        use_new_store();
        QDir().mkpath(current + QStringLiteral("/Quenvar"));
        QVERIFY(QFile::copy(old_file, conf_file(current)));
    }

    // A fake window for the template methods.
    struct FakeWindow {
        QByteArray geometry, state;
        QByteArray restored_geometry, restored_state;
        // Counts calls to both restore methods together: 0 means neither value was restored, 2
        // means both were.
        int restores = 0;
        QByteArray saveGeometry() const { return geometry; }
        QByteArray saveState() const { return state; }
        bool restoreGeometry(const QByteArray& g) { restored_geometry = g; ++restores; return true; }
        bool restoreState(const QByteArray& s) { restored_state = s; ++restores; return true; }
    };

private slots:
    // Qt Test calls this before each case and each data row, so nothing stored by one is seen by
    // the next.
    void init() { use_new_store(); }

    void defaults_of_an_empty_store() {
        AppSettings s;
        QCOMPARE(s.load_recent_files(), QStringList{});
        QCOMPARE(s.load_recent_colors(), QStringList{});
        QCOMPARE(s.load_auto_fill_enabled(), false);
        QCOMPARE(s.load_adjust_later_enabled(), false);
        QCOMPARE(s.load_timeline_width_scale(), QStringLiteral("standard"));
        QCOMPARE(s.load_diagram_width_scale(), QStringLiteral("standard"));
        QCOMPARE(s.load_diagram_height_scale(), QStringLiteral("standard"));
        QCOMPARE(s.load_autobackup_interval(), std::nullopt);
        FakeWindow w;
        s.load_window_settings(w);
        // With nothing stored the window is left alone, not restored from empty bytes.
        QCOMPARE(w.restores, 0);
    }

    // Stores a value of each kind, moves to a copy of the file and reads them all back. The inner
    // scope ends the first AppSettings before the file is copied.
    void values_read_back_in_a_reopened_store() {
        {
            AppSettings s;
            // A comma separates list items in the INI format, so this path checks that it is
            // quoted and not split in two; the folder and file names also cover non-ASCII text. It
            // is added first and therefore comes second in the list below.
            s.add_recent_file(QStringLiteral("/tmp/a,b/路線.tovrax"));
            s.add_recent_file(QStringLiteral("/tmp/x y.tovr"));
            s.add_recent_color(QStringLiteral("#ff0000"));
            s.save_auto_fill_enabled(true);
            s.save_adjust_later_enabled(false);
            s.save_timeline_width_scale(QStringLiteral("wide"));
            s.save_diagram_width_scale(QStringLiteral("narrow"));
            s.save_diagram_height_scale(QStringLiteral("slightly_wide"));
            s.save_autobackup_interval(15);
            FakeWindow w;
            // The explicit length is needed because of the zero byte in the middle: 2 control
            // bytes, "geo", the zero and "metry" make 11. Without it the array would end after
            // "geo".
            w.geometry = QByteArray("\x01\x02geo\0metry", 11);
            w.state = QByteArray("state");
            s.save_window_settings(w);
        }
        reopen();
        AppSettings s;
        QCOMPARE(s.load_recent_files(),
                 (QStringList{QStringLiteral("/tmp/x y.tovr"), QStringLiteral("/tmp/a,b/路線.tovrax")}));
        QCOMPARE(s.load_recent_colors(), QStringList{QStringLiteral("#ff0000")});
        QCOMPARE(s.load_auto_fill_enabled(), true);
        QCOMPARE(s.load_adjust_later_enabled(), false);
        QCOMPARE(s.load_timeline_width_scale(), QStringLiteral("wide"));
        QCOMPARE(s.load_diagram_width_scale(), QStringLiteral("narrow"));
        QCOMPARE(s.load_diagram_height_scale(), QStringLiteral("slightly_wide"));
        QCOMPARE(s.load_autobackup_interval(), std::optional<int>(15));
        FakeWindow w;
        s.load_window_settings(w);
        QCOMPARE(w.restored_geometry, QByteArray("\x01\x02geo\0metry", 11));
        QCOMPARE(w.restored_state, QByteArray("state"));

        // Saving "off" must replace the stored 15, and the reopened store shows that the change
        // reached the file.
        s.save_autobackup_interval(std::nullopt);
        reopen();
        QCOMPARE(AppSettings().load_autobackup_interval(), std::nullopt);
    }

    // The INI format writes a list of one item like a plain string, so nothing in the file marks
    // it as a list. The reader must still return one entry, even when that entry contains a comma.
    void a_single_recent_entry_reads_as_a_list_of_one() {
        {
            AppSettings s;
            s.add_recent_file(QStringLiteral("/only/one,with comma.tovrax"));
            s.add_recent_color(QStringLiteral("#123456"));
        }
        reopen();
        AppSettings s;
        QCOMPARE(s.load_recent_files(), QStringList{QStringLiteral("/only/one,with comma.tovrax")});
        QCOMPARE(s.load_recent_colors(), QStringList{QStringLiteral("#123456")});

        // The same check on a file written by hand, with no quotes round the value.
        use_store_with("[recent_files]\nlist=/plain/text.tovrax\n");
        QCOMPARE(AppSettings().load_recent_files(), QStringList{QStringLiteral("/plain/text.tovrax")});
    }

    // Adding /p/0 to /p/10 makes 11 entries, one over the limit. The newest is at the front, so
    // the cut falls on the end.
    void recent_lists_move_to_front_and_keep_ten() {
        AppSettings s;
        for (int i = 0; i < 11; ++i)
            s.add_recent_file(QStringLiteral("/p/%1").arg(i));
        QStringList files = s.load_recent_files();
        QCOMPARE(files.size(), AppSettings::MAX_RECENT_FILES);
        QCOMPARE(files.first(), QStringLiteral("/p/10"));
        QCOMPARE(files.last(), QStringLiteral("/p/1"));  // the oldest, /p/0, is gone

        // /p/5 is already listed, so it moves to the front: the size stays 10 and it appears once.
        s.add_recent_file(QStringLiteral("/p/5"));
        files = s.load_recent_files();
        QCOMPARE(files.size(), 10);
        QCOMPARE(files.first(), QStringLiteral("/p/5"));
        QCOMPARE(files.count(QStringLiteral("/p/5")), 1);

        // Colours compare as exact texts and go through a second instance at once.
        AppSettings other;
        s.add_recent_color(QStringLiteral("#aaaaaa"));
        other.add_recent_color(QStringLiteral("#AAAAAA"));
        s.add_recent_color(QStringLiteral("#aaaaaa"));
        // Adding the lower-case colour again moved it ahead of the upper-case one, and the two
        // stay separate entries. Reading through the other instance shows that it sees writes made
        // by s without a reopen.
        QCOMPARE(other.load_recent_colors(), (QStringList{QStringLiteral("#aaaaaa"), QStringLiteral("#AAAAAA")}));
        // Base 16 gives the last digits 0 to b, so 12 new colours join the 2 above. The list is
        // cut to its limit, with the last one added in front.
        for (int i = 0; i < 12; ++i)
            other.add_recent_color(QStringLiteral("#00000%1").arg(i, 1, 16));
        QCOMPARE(s.load_recent_colors().size(), AppSettings::MAX_RECENT_COLORS);
        QCOMPARE(s.load_recent_colors().first(), QStringLiteral("#00000b"));
    }

    // "True", "TRUE" and "1" read as on. Other words and numbers, such as "yes" and "2", read as
    // off and not as an error.
    void stored_boolean_texts_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("True") << QByteArray("True") << true;
        QTest::newRow("TRUE") << QByteArray("TRUE") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("on") << QByteArray("on") << false;
        QTest::newRow("2") << QByteArray("2") << false;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }
    void stored_boolean_texts() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, expected);
        // The same text goes under both keys, so one row checks both readers.
        use_store_with("[edit]\nauto_fill=" + stored + "\nadjust_later=" + stored + "\n");
        AppSettings s;
        QCOMPARE(s.load_auto_fill_enabled(), expected);
        QCOMPARE(s.load_adjust_later_enabled(), expected);
    }

    // 0 is a stored number and is kept apart from off. Text that is not a whole number reads as
    // off, and 1.5 is not cut to 1.
    void stored_interval_texts_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("expected");  // -1 stands for off
        QTest::newRow("15") << QByteArray("15") << 15;
        QTest::newRow("0") << QByteArray("0") << 0;
        QTest::newRow("disabled") << QByteArray("disabled") << -1;
        QTest::newRow("DISABLED") << QByteArray("DISABLED") << -1;
        QTest::newRow("None") << QByteArray("None") << -1;
        QTest::newRow("empty") << QByteArray("") << -1;
        QTest::newRow("not a number") << QByteArray("abc") << -1;
        QTest::newRow("fraction") << QByteArray("1.5") << -1;
    }
    void stored_interval_texts() {
        QFETCH(QByteArray, stored);
        QFETCH(int, expected);
        use_store_with("[backup]\nautobackup_interval=" + stored + "\n");
        const std::optional<int> got = AppSettings().load_autobackup_interval();
        QCOMPARE(got.value_or(-1), expected);
        // Needed beside the check above, because value_or(-1) gives -1 both for no value and for a
        // real -1.
        QCOMPARE(got.has_value(), expected != -1);
    }

    // The loaders do not check the key against the known scales, so a caller must handle unknown
    // ones. A key present with an empty value gives an empty text, while a missing key gives
    // "standard".
    void unknown_scale_key_is_returned_as_stored() {
        use_store_with("[timeline]\nwidth_scale=huge\n[diagram]\nwidth_scale=tiny\nheight_scale=\n");
        AppSettings s;
        QCOMPARE(s.load_timeline_width_scale(), QStringLiteral("huge"));
        QCOMPARE(s.load_diagram_width_scale(), QStringLiteral("tiny"));
        QCOMPARE(s.load_diagram_height_scale(), QString());
    }

    void empty_window_values_are_not_restored() {
        // @ByteArray(...) is how QSettings writes a byte array in an INI file. The geometry is
        // present but empty and is passed over; the state holds three bytes, so one restore is
        // counted.
        use_store_with("[main_window]\ngeometry=@ByteArray()\nwindowState=@ByteArray(abc)\n");
        AppSettings s;
        FakeWindow w;
        s.load_window_settings(w);
        QCOMPARE(w.restores, 1);
        QCOMPARE(w.restored_state, QByteArray("abc"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
