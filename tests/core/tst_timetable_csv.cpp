// The CSV file's reader and writer, strict decoding and the time and number readers.

#include "core/timetable_csv.h"

#include <QStringDecoder>
#include <QTest>

using namespace tovrax;

// Feeds short literals to the CSV functions and compares the exact bytes, rows, values or error
// messages that come back. Bytes go through decode_csv_bytes to read_csv and back through
// write_csv, and single cells are then read as whole numbers or times. A broken file or encoding
// must end in a CsvError, while a cell that cannot be read gives an empty optional. Each slot
// ending in _data fills the table for the slot named like it, which Qt Test runs once per row. The
// tests share no state, so their order does not matter.
class TestTimetableCsv : public QObject {
    Q_OBJECT

private slots:
    void writer_quotes_only_where_needed() {
        const QByteArray bytes = write_csv({{QStringLiteral("甲"), QStringLiteral("a,b"), QStringLiteral("say \"hi\"")},
                                            {QStringLiteral("x\ny"), QString(), QStringLiteral("cr\r")}});
        // E7 94 B2 is 甲 in UTF-8, after the byte-order mark. A comma, a quote, LF or CR each put a
        // field in quotes, a quote inside is doubled, and the null string writes nothing between
        // its commas. Rows end in CRLF, but a break inside a field keeps its own bytes.
        QCOMPARE(bytes, QByteArray("\xEF\xBB\xBF"
                                   "\xE7\x94\xB2,\"a,b\",\"say \"\"hi\"\"\"\r\n"
                                   "\"x\ny\",,\"cr\r\"\r\n"));
    }

    void reader_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::newRow("crlf") << QStringLiteral("a,b\r\nc,d\r\n") << QList<QStringList>{{"a", "b"}, {"c", "d"}};
        QTest::newRow("lf, no final end") << QStringLiteral("a,b\nc") << QList<QStringList>{{"a", "b"}, {"c"}};
        QTest::newRow("cr alone") << QStringLiteral("a\rb\r") << QList<QStringList>{{"a"}, {"b"}};
        // Lines without a character give no row, before, between or after the data, so four line
        // ends around one "a" leave a single row.
        QTest::newRow("blank lines skipped") << QStringLiteral("\r\n\na\r\n\r\n")
                                             << QList<QStringList>{{"a"}};
        // A comma alone is two empty fields, and a quoted nothing is a row of one empty field.
        // Neither counts as a blank line.
        QTest::newRow("empty fields kept") << QStringLiteral(",\n\"\"") << QList<QStringList>{{"", ""}, {""}};
        QTest::newRow("quoted break and doubled quote")
            << QStringLiteral("\"x\r\ny\",\"a\"\"b\"\nz") << QList<QStringList>{{"x\r\ny", "a\"b"}, {"z"}};
        // A quote opens a quoted field only as its first character, so ab"c keeps it. Text after
        // the closing quote is joined on: "d"e reads as de.
        QTest::newRow("stray quotes are text") << QStringLiteral("ab\"c,\"d\"e")
                                               << QList<QStringList>{{"ab\"c", "de"}};
        QTest::newRow("formula-like stays text") << QStringLiteral("=9:30,+1,-2,@x")
                                                 << QList<QStringList>{{"=9:30", "+1", "-2", "@x"}};
    }
    void reader() {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, rows);
        QCOMPARE(read_csv(text), rows);
    }

    void writer_and_reader_round_trip() {
        // The row of three empty strings is written as two commas, so the reader does not take it
        // for a blank line and it survives the trip.
        const QList<QStringList> rows = {{"a,b", "\"q\"", "x\r\ny", " 空白 "}, {"", "", ""}};
        QByteArray bytes = write_csv(rows);
        QCOMPARE(read_csv(decode_csv_bytes(bytes, CsvEncoding::Utf8)), rows);
    }

    void unterminated_quote_names_its_first_line() {
        try {
            read_csv(QStringLiteral("a,b\r\nc,\"open field\nmore"));
            QFAIL("no error");
        } catch (const CsvError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("2行目")), qPrintable(e.message()));
            QVERIFY(e.message().contains(QStringLiteral("open field")));
            QVERIFY(!e.message().contains(QStringLiteral("more")));
        }
    }

    void cell_cap_stops_the_split() {
        // Four cells with a cap of 4 pass, so the cap is the largest count allowed. In the text
        // below, the fifth cell goes past it.
        QCOMPARE(read_csv(QStringLiteral("a,b\r\nc,d\r\n"), 4), (QList<QStringList>{{"a", "b"}, {"c", "d"}}));
        // Past the cap the split stops there: the unterminated quote further on is never reached.
        try {
            read_csv(QStringLiteral("a,b\r\nc,d\r\ne,\"open"), 4);
            QFAIL("no error");
        } catch (const CsvError& e) {
            QCOMPARE(e.message(), QStringLiteral("セルが多すぎます（4 個まで）"));
        }
    }

    void utf8_skips_bom() {
        // The literal is split because a hex escape takes every hex digit that follows: the "a"
        // would become part of \xBF.
        QCOMPARE(decode_csv_bytes("\xEF\xBB\xBF" "a", CsvEncoding::Utf8), QStringLiteral("a"));
        QCOMPARE(decode_csv_bytes("\xEF\xBB\xBF", CsvEncoding::Utf8), QString());
    }

    void shift_jis_reads_code_page_932() {
        // Shift_JIS is not among the encodings QStringDecoder has built in, so it depends on how
        // Qt was built. Checking it first tells a missing codec from a wrong decoding.
        QVERIFY(QStringDecoder("Shift_JIS", QStringConverter::Flag::Stateless).isValid());
        // 0x5C stays a backslash, 0x8740 is a circled one, 0x93 0x8C is 東.
        QCOMPARE(decode_csv_bytes("\x5C\x87\x40\x93\x8C", CsvEncoding::ShiftJis), QStringLiteral("\\①東"));
    }

    void undefined_bytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        const int sjis = int(CsvEncoding::ShiftJis);
        const int utf8 = int(CsvEncoding::Utf8);
        // The valid "a" in front shows that a single bad byte fails the whole text instead of
        // turning into a replacement character.
        QTest::newRow("sjis 0x80") << QByteArray("a\x80") << sjis;
        QTest::newRow("sjis 0xA0") << QByteArray("a\xA0") << sjis;
        QTest::newRow("sjis 0xFD") << QByteArray("a\xFD") << sjis;
        // A well-formed pair of lead and trail byte, but with no character assigned to it.
        QTest::newRow("sjis 0x85 0x40") << QByteArray("a\x85\x40") << sjis;
        QTest::newRow("sjis trailing lead byte") << QByteArray("a\x93") << sjis;
        QTest::newRow("sjis utf-8 bom") << QByteArray("\xEF\xBB\xBF" "a") << sjis;
        // E6 9D are the first two bytes of 東, whose UTF-8 form has three.
        QTest::newRow("utf8 truncated") << QByteArray("a\xE6\x9D") << utf8;
        // These bytes are 東京 in Shift_JIS. 0x93 is a continuation byte in UTF-8 and cannot start a
        // character.
        QTest::newRow("utf8 from sjis") << QByteArray("\x93\x8C\x8B\x9E") << utf8;
        // The length is given because the text holds a zero byte, at which QByteArray would
        // otherwise stop reading the literal.
        QTest::newRow("utf16 with bom") << QByteArray("\xFF\xFE" "a\0", 4) << utf8;
    }
    void undefined_bytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        const CsvEncoding enc = CsvEncoding(encoding);
        try {
            decode_csv_bytes(bytes, enc);
            QFAIL("decoded");
        } catch (const CsvError& e) {
            QCOMPARE(e.message(),
                     QStringLiteral("文字コード「%1」として読み込めないバイト列があります").arg(csv_encoding_label(enc)));
        }
    }

    void whole_numbers_data() {
        QTest::addColumn<QString>("text");
        // As -1 stands for no value, a row of this table cannot expect a negative number.
        QTest::addColumn<qlonglong>("value");  // -1: nothing
        QTest::newRow("plain") << "12" << 12LL;
        QTest::newRow("blanks and ideographic space") << QStringLiteral("\u3000 12 ") << 12LL;
        QTest::newRow("full-width") << QStringLiteral("１２") << 12LL;
        QTest::newRow("signed") << "+3" << 3LL;
        // The largest signed 64-bit number is still read. One more must give nothing rather than
        // wrap round to a negative value.
        QTest::newRow("largest") << "9223372036854775807" << 9223372036854775807LL;
        QTest::newRow("too large") << "9223372036854775808" << -1LL;
        QTest::newRow("thirty digits") << "123456789012345678901234567890" << -1LL;
        QTest::newRow("not whole") << "1.5" << -1LL;
        QTest::newRow("unit") << QStringLiteral("6両") << -1LL;
        QTest::newRow("sign alone") << "-" << -1LL;
        QTest::newRow("empty") << "" << -1LL;
        QTest::newRow("byte-order mark is no blank") << QStringLiteral("\uFEFF1") << -1LL;
    }
    void whole_numbers() {
        QFETCH(QString, text);
        QFETCH(qlonglong, value);
        const std::optional<std::int64_t> got = read_whole_number(text);
        if (value < 0)
            QVERIFY(!got);
        else
            QCOMPARE(got.value_or(-1), value);
    }

    void csv_time_data() {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("time");  // empty: nothing
        QTest::addColumn<bool>("passing");
        // Without colons the digits are grouped from the right: 930 is 9 and 30, 5 is minute 5.
        // With five or six digits the last two are seconds, so 12345 is 1, 23 and 45.
        QTest::newRow("930") << "930" << "09:30:00" << false;
        QTest::newRow("5") << "5" << "00:05:00" << false;
        QTest::newRow("12345") << "12345" << "01:23:45" << false;
        QTest::newRow("123456") << "123456" << "12:34:56" << false;
        QTest::newRow("9:30") << "9:30" << "09:30:00" << false;
        QTest::newRow("25:10") << "25:10" << "25:10:00" << false;
        // A fourth part is ignored here, whereas time_to_seconds refuses such a text.
        QTest::newRow("1:2:3:4") << "1:2:3:4" << "01:02:03" << false;
        QTest::newRow("full-width") << QStringLiteral("１２：３４") << "12:34:00" << false;
        QTest::newRow("pass") << "12:34?" << "12:34:00" << true;
        QTest::newRow("pass with blank, full-width mark") << QStringLiteral("1234 ？") << "12:34:00" << true;
        QTest::newRow("blanks around") << QStringLiteral("\u3000 930 ") << "09:30:00" << false;
        // Minute 60 is refused, not carried over into the next hour.
        QTest::newRow("12:60") << "12:60" << "" << false;
        QTest::newRow("1234567") << "1234567" << "" << false;
        // A pass mark without a time sets neither the time nor the passing flag.
        QTest::newRow("lone mark") << "?" << "" << false;
        QTest::newRow("formula") << "=9:30" << "" << false;
        QTest::newRow("export's pass mark") << "|05:41" << "" << false;
        // A cell's hour ends at 99, although _add_seconds_to_time can produce 100:00:00.
        QTest::newRow("hour 100") << "100:00" << "" << false;
        QTest::newRow("thirty digits") << "123456789012345678901234567890" << "" << false;
        QTest::newRow("thirty-digit hour") << "123456789012345678901234567890:00" << "" << false;
        QTest::newRow("empty part") << "9:" << "" << false;
        QTest::newRow("empty") << "" << "" << false;
    }
    void csv_time() {
        QFETCH(QString, cell);
        QFETCH(QString, time);
        QFETCH(bool, passing);
        const CsvTime t = parse_csv_time(cell);
        QCOMPARE(t.time.value_or(QString()), time);
        QCOMPARE(t.passing, passing);
    }

    void seconds_and_added_seconds() {
        QCOMPARE(time_to_seconds(QStringLiteral("25:10:30")).value_or(-1), 25 * 3600 + 10 * 60 + 30);
        QVERIFY(!time_to_seconds(QStringLiteral("25:10")));
        QVERIFY(!time_to_seconds(QStringLiteral("1:2:3:4")));
        QVERIFY(!time_to_seconds(QStringLiteral("1234567890:00:00")));
        // Hours run on past midnight: 23:50 plus a day of 86400 seconds is 47:50, not 23:50 again.
        QCOMPARE(_add_seconds_to_time(QStringLiteral("23:50:00"), 86400), QStringLiteral("47:50:00"));
        QCOMPARE(_add_seconds_to_time(QStringLiteral("99:59:59"), 1), QStringLiteral("100:00:00"));
        QCOMPARE(_add_seconds_to_time(QString(), 60), QString());
        // Text that is not in three parts comes back unchanged, as does the empty string.
        QCOMPARE(_add_seconds_to_time(QStringLiteral("9:30"), 60), QStringLiteral("9:30"));
    }

    void export_time_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("seconds");
        QTest::addColumn<bool>("over24");
        QTest::addColumn<QString>("written");
        // Seconds are cut off, not rounded: 25:10:30 is written as 25:10. Without over24 the hour
        // is taken modulo 24, so 25 becomes 01.
        QTest::newRow("default") << "25:10:30" << false << true << "25:10";
        QTest::newRow("modulo") << "25:10:30" << false << false << "01:10";
        QTest::newRow("modulo with seconds") << "25:10:30" << true << false << "01:10:30";
        QTest::newRow("short parts padded") << "5:3:1" << true << true << "05:03:01";
        QTest::newRow("not a time") << "9:30" << false << true << "9:30";
    }
    void export_time() {
        QFETCH(QString, stored);
        QFETCH(bool, seconds);
        QFETCH(bool, over24);
        QFETCH(QString, written);
        QCOMPARE(format_export_time(stored, seconds, over24), written);
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTimetableCsv)
#include "tst_timetable_csv.moc"
