/*
 * Checks the JSON reader and writer and the record types built on them, by parsing short texts,
 * writing them back and comparing the results. Most cases go through parse_json and to_json, and
 * the chunked ones feed a JsonParser piece by piece and then call finish. Later cases build
 * objects with make_object, edit them and look at key order, index look-ups, typed readers with
 * defaults, and deep copies. The test class has no fields, so each case makes its own values and
 * the cases can run in any order.
 */
#include "core/record.h"

#include <QtTest>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace tovrax;

namespace {

// "[" + text + "]", built in place (GCC 12 warns falsely about the operator+ chain at -O3).
std::string bracketed(const std::string& text) {
    std::string out;
    // Room for the text and the two brackets, so the appends below need no second allocation.
    out.reserve(text.size() + 2);
    out.push_back('[');
    out.append(text);
    out.push_back(']');
    return out;
}

}  // namespace

// Qt Test runs each private slot as a case. A slot whose name ends in _data is not a case itself:
// it fills the table for the slot with the same name before the suffix, which then runs once per
// row.
class TestRecord : public QObject {
    Q_OBJECT

private slots:
    void numbers_round_trip_data();
    void numbers_round_trip();
    void shortest_doubles_read_back_exactly();
    void numbers_split_between_chunks_are_read_whole();
    void non_finite_double_is_not_written();
    void text_after_the_first_value_is_refused();
    void strings_are_escaped_as_json_requires();
    void indented_layout();
    void duplicate_keys_keep_first_position_and_last_value();
    void invalid_input_is_refused_data();
    void invalid_input_is_refused();
    void deep_nesting();
    void object_keeps_insertion_order();
    void large_object_index_follows_edits();
    void missing_is_not_null_and_readers_default();
    void whole_numbers_from_a_file_data();
    void whole_numbers_from_a_file();
    void int_fields_from_a_file_data();
    void int_fields_from_a_file();
    void deep_copy_is_independent_and_skips_stop_map();
    void interned_texts_share_storage();
};

// Each row is a JSON text and the exact compact text expected after reading and writing it. The
// rows differ where the spelling is normalised: a double keeps a decimal point or an exponent, so
// 1.0 does not turn into the integer 1.
void TestRecord::numbers_round_trip_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("integer") << "[42]" << "[42]";
    QTest::newRow("negative integer") << "[-7]" << "[-7]";
    QTest::newRow("one point zero") << "[1.0]" << "[1.0]";
    QTest::newRow("tenth") << "[0.1]" << "[0.1]";
    // Exponents are written with a sign and at least two digits. This row and the next mark the
    // lower switch between the two notations: 0.0001 is fixed, 0.00001 is not.
    QTest::newRow("small exponent") << "[0.00001]" << "[1e-05]";
    QTest::newRow("ten thousandth stays fixed") << "[0.0001]" << "[0.0001]";
    QTest::newRow("large exponent") << "[1e20]" << "[1e+20]";
    QTest::newRow("1e16 uses exponent") << "[1e16]" << "[1e+16]";
    // The upper switch: 1e15 is written out with all its zeros and a closing .0, while 1e16 above
    // keeps an exponent.
    QTest::newRow("1e15 stays fixed") << "[1e15]" << "[1000000000000000.0]";
    QTest::newRow("negative zero") << "[-0.0]" << "[-0.0]";
    // This is the double next to 0.3, so all 17 digits are needed; anything shorter would read
    // back as a different value.
    QTest::newRow("shortest digits") << "[0.30000000000000004]" << "[0.30000000000000004]";
    QTest::newRow("mantissa and exponent") << "[2.5E-7]" << "[2.5e-07]";
    // 2^64 - 1, the largest unsigned 64-bit value. It does not fit a signed 64-bit integer, and as
    // a double it would be rounded to 2^64.
    QTest::newRow("large unsigned") << "[18446744073709551615]" << "[18446744073709551615]";
    // Decimals the parser's own conversion rounds 1-2 ulp off.
    QTest::newRow("hard decimal 1") << "[990.1841843726787]" << "[990.1841843726787]";
    QTest::newRow("hard decimal 2") << "[10928588.983213553]" << "[10928588.983213553]";
    // This row and the next are neighbouring doubles on either side of the line between normal and
    // subnormal numbers, where a rounding slip would change the kind of number.
    QTest::newRow("smallest normal") << "[2.2250738585072014e-308]" << "[2.2250738585072014e-308]";
    QTest::newRow("largest subnormal") << "[2.225073858507201e-308]" << "[2.225073858507201e-308]";
    QTest::newRow("smallest subnormal") << "[5e-324]" << "[5e-324]";
    QTest::newRow("largest double") << "[1.7976931348623157e308]" << "[1.7976931348623157e+308]";
    // The decimal lies above the largest double but less than half a step above it, so it rounds
    // down and stays finite. The same number ending in 9, further below, is past the halfway point
    // and is kept as text.
    QTest::newRow("rounds down to the largest double") << "[1.7976931348623158e308]" << "[1.7976931348623157e+308]";
    // The exact decimal expansion of the double nearest to 0.1, so the shortest text that reads
    // back the same is 0.1.
    QTest::newRow("long mantissa") << "[0.1000000000000000055511151231257827021181583404541015625]" << "[0.1]";
    // Numbers that fit neither a double nor 64 bits keep their text.
    QTest::newRow("overflowing exponent") << "[1e400]" << "[1e400]";
    QTest::newRow("negative overflow") << "[-1E400]" << "[-1E400]";
    QTest::newRow("just above the largest double") << "[1.7976931348623159e308]" << "[1.7976931348623159e308]";
    // As a double this would become zero, so losing the value is treated like overflow and the
    // text is kept.
    QTest::newRow("underflow") << "[1e-400]" << "[1e-400]";
    // 2^64, one more than the "large unsigned" row, which still fits. The next row does the same
    // at the negative end with -2^63 - 1.
    QTest::newRow("integer beyond 64 bits") << "[18446744073709551616]" << "[18446744073709551616]";
    QTest::newRow("negative integer beyond 64 bits") << "[-9223372036854775809]" << "[-9223372036854775809]";
    // 400 digits pass both limits, since the largest double has 309 digits before the point. The
    // number sits in an object here, so member values are covered as well as array items.
    const QString digits400 = QStringLiteral("1") + QString(399, QLatin1Char('7'));
    QTest::newRow("400-digit integer") << "{\"x\":" + digits400 + "}" << "{\"x\":" + digits400 + "}";
}

// Compares text and not values, so a changed notation fails even when the number is equal. The
// names given to QFETCH must match the column names of the _data slot.
void TestRecord::numbers_round_trip() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    const Value v = parse_json(input.toStdString());
    QCOMPARE(QString::fromStdString(to_json(v, false)), output);
}

void TestRecord::shortest_doubles_read_back_exactly() {
    // Random bit patterns cover every exponent; each is written in its shortest form,
    // read back and written again: text and value must both survive.
    std::mt19937_64 random(20260921);
    // Counts finite values, not draws. Patterns with all exponent bits set are infinities or NaNs,
    // about one in 2048, and are drawn again, so the loop runs somewhat more than 5000 times.
    int checked = 0;
    while (checked < 5000) {
        const std::uint64_t bits = random();
        double d;
        // Copying the bytes reinterprets the 64 bits as a double; a cast would convert the
        // integer's value instead and give whole numbers.
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        ++checked;
        const std::string text = bracketed(format_double(d));
        const Value v = parse_json(text);
        const double back = v.as_array()->front().as_double();
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal. The text is compared
        // too, so a value that survives but is spelled differently the second time also fails.
        if (std::memcmp(&back, &d, sizeof d) != 0 || to_json(v, false) != text)
            QFAIL(qPrintable(QStringLiteral("not read back exactly: ") + QString::fromStdString(text)));
    }
    // Decimals of a few digits, as a user's numbers are.
    std::uniform_int_distribution<std::int64_t> mantissa(1, 99999999999LL);
    // The number of decimal places: a mantissa of 12345 with 2 places gives 123.45. With 0 places
    // the double is whole, and with 11 it can be as small as 1e-11.
    std::uniform_int_distribution<int> places(0, 11);
    for (int i = 0; i < 3000; ++i) {
        const double d = static_cast<double>(mantissa(random)) / std::pow(10.0, places(random));
        const std::string text = bracketed(format_double(d));
        QCOMPARE(to_json(parse_json(text), false), text);
    }
}

// Tries each cut that leaves both pieces non-empty, with a new parser each time. A cut at 10 ends
// the first piece at 990.1, which is a complete number by itself, so the parser must hold it back
// until it sees what follows. The three members cover a double, a number kept as text and an
// integer.
void TestRecord::numbers_split_between_chunks_are_read_whole() {
    const std::string text = R"({"a":990.1841843726787,"b":1e400,"c":123456789012})";
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        JsonParser parser;
        parser.feed(std::string_view(text).substr(0, cut));
        parser.feed(std::string_view(text).substr(cut));
        QCOMPARE(to_json(parser.finish(), false), text);
    }
}

// JSON has no spelling for infinity or NaN, so the writer throws instead of producing a text that
// could not be read back. The values are built in memory here because no JSON text yields them as
// plain doubles.
void TestRecord::non_finite_double_is_not_written() {
    for (double d : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        auto o = make_object({{"x", d}});
        QVERIFY_THROWS_EXCEPTION(JsonError, to_json(Value(o), true));
    }
    // A kept number reads as its nearest double and compares by its text.
    const Value big = parse_json("[1e400]").as_array()->front();
    QVERIFY(big.is_number());
    // 1e400 is beyond the largest double, so its nearest reading is infinity. Unlike the
    // infinities above it can still be written, because its text was kept.
    QVERIFY(std::isinf(big.as_double()));
    QVERIFY(big == parse_json("[1e400]").as_array()->front());
    QVERIFY(big != parse_json("[1E400]").as_array()->front());
}

void TestRecord::text_after_the_first_value_is_refused() {
    // A second text must not replace the first, in one piece or split anywhere.
    const std::string two = R"({"a":1} {"a":2})";
    QVERIFY_THROWS_EXCEPTION(JsonError, parse_json(two));
    // A cut at 7 puts the whole first object in one piece and the second object in the other. The
    // refusal may come from either feed or from finish, which is why all three calls are inside
    // the try.
    for (std::size_t cut = 1; cut < two.size(); ++cut) {
        JsonParser parser;
        bool refused = false;
        try {
            parser.feed(std::string_view(two).substr(0, cut));
            parser.feed(std::string_view(two).substr(cut));
            parser.finish();
        } catch (const JsonError&) {
            refused = true;
        }
        QVERIFY2(refused, std::to_string(cut).c_str());
    }
    QVERIFY_THROWS_EXCEPTION(JsonError, parse_json("1 2"));
    QVERIFY_THROWS_EXCEPTION(JsonError, parse_json("{}{}"));
    // White space after the value is fine.
    JsonParser parser;
    // The first piece ends exactly where the value closes, so the white space arrives when the
    // parser is already done with the value. Those are the four white space characters JSON
    // allows.
    parser.feed("{\"a\":1}");
    parser.feed(" \n\t\r ");
    QCOMPARE(to_json(parser.finish(), false), std::string(R"({"a":1})"));
}

void TestRecord::strings_are_escaped_as_json_requires() {
    auto o = make_object({{"k", QString::fromUtf8("a\"b\\c\nd\re\tf\bg\fh") + QChar(0x01) + QChar(0x1f) +
                                    QString::fromUtf8("日本語/é😀")}});
    const std::string out = to_json(Value(o), false);
    QCOMPARE(QString::fromStdString(out),
             QString::fromUtf8("{\"k\":\"a\\\"b\\\\c\\nd\\re\\tf\\bg\\fh\\u0001\\u001f日本語/é😀\"}"));
    // And back.
    QCOMPARE(text(parse_json(out).as_object(), "k"), text(o, "k"));
}

// Four spaces per level, a space after the colon and no line break at the end. Empty arrays and
// objects stay on one line as [] and {}, even when nested.
void TestRecord::indented_layout() {
    const Value v = parse_json(R"({"a":[1,{"b":[]}],"c":{},"d":"x"})");
    QCOMPARE(QString::fromStdString(to_json(v, true)), QStringLiteral("{\n"
                                                                      "    \"a\": [\n"
                                                                      "        1,\n"
                                                                      "        {\n"
                                                                      "            \"b\": []\n"
                                                                      "        }\n"
                                                                      "    ],\n"
                                                                      "    \"c\": {},\n"
                                                                      "    \"d\": \"x\"\n"
                                                                      "}"));
}

// The second "a" overwrites the value in the slot the first one made: the keys stay a, b while a
// goes from 1 to 3.
void TestRecord::duplicate_keys_keep_first_position_and_last_value() {
    const ObjectRef o = parse_json(R"({"a":1,"b":2,"a":3})").as_object();
    QCOMPARE(o->keys(), QStringList({"a", "b"}));
    QCOMPARE(integer(o, "a"), 3);
}

// The column holds QByteArray and not QString, because several inputs are not valid UTF-8 and
// would be altered by a conversion to QString.
void TestRecord::invalid_input_is_refused_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{}");
    // C3 opens a two-byte sequence, but 28 is a plain "(" and not a continuation byte.
    QTest::newRow("invalid utf-8 in text") << QByteArray("{\"a\":\"\xC3\x28\"}");
    // C0 AF is a two-byte spelling of "/", which UTF-8 requires to be the single byte 2F.
    QTest::newRow("overlong utf-8") << QByteArray("{\"a\":\"\xC0\xAF\"}");
    QTest::newRow("not json") << QByteArray("hello");
    QTest::newRow("truncated") << QByteArray("{\"a\":[1,2");
    QTest::newRow("trailing garbage") << QByteArray("{} x");
    QTest::newRow("trailing comma") << QByteArray("[1,]");
    QTest::newRow("comment") << QByteArray("[1 /* c */]");
    QTest::newRow("empty") << QByteArray("");
}

void TestRecord::invalid_input_is_refused() {
    QFETCH(QByteArray, input);
    QVERIFY_THROWS_EXCEPTION(JsonError, parse_json(std::string_view(input.constData(), input.size())));
}

// The limit is exactly 1000 levels: 1000 open arrays are read and written back, one more is
// refused. The writer has to cope with the same depth as the parser.
void TestRecord::deep_nesting() {
    const std::string ok = std::string(1000, '[') + std::string(1000, ']');
    const Value v = parse_json(ok);
    QVERIFY(v.is_array());
    QCOMPARE(to_json(v, false), ok);
    const std::string too_deep = std::string(1001, '[') + std::string(1001, ']');
    QVERIFY_THROWS_EXCEPTION(JsonError, parse_json(too_deep));
}

void TestRecord::object_keeps_insertion_order() {
    auto o = make_object({{"a", 1}, {"b", 2}, {"c", 3}});
    o->set("b", 20);     // existing key keeps its place
    o->set("d", 4);      // new key goes last
    o->erase("a");       // others keep their order
    QCOMPARE(o->keys(), QStringList({"b", "c", "d"}));
    QCOMPARE(integer(o, "b"), 20);
    // Inserting at 1 moves c and d one place back, and b at 0 stays.
    o->insert_at(1, "x", 9);
    QCOMPARE(o->keys(), QStringList({"b", "x", "c", "d"}));
}

// With 200 keys a look-up has to stay right after each kind of edit, since removing or inserting a
// key changes the position of those behind it.
void TestRecord::large_object_index_follows_edits() {
    auto o = make_object();
    for (int i = 0; i < 200; ++i)
        o->set(QString::number(i), i);
    QCOMPARE(integer(o, "150"), 150);
    o->erase("10");
    QVERIFY(!o->contains("10"));
    QCOMPARE(integer(o, "150"), 150);
    // Key "11" stood at 11 and moved up by one when "10" was erased.
    QCOMPARE(o->index_of("11"), 10);
    o->insert_at(0, "first", -1);
    QCOMPARE(o->index_of("first"), 0);
    QCOMPARE(integer(o, "199"), 199);
    // 200 keys, less the erased "10", plus "first".
    QCOMPARE(o->size(), 200);

    // Erasing the last keys and keys in between, one after another: every look-up still
    // finds its key at its place.
    o->erase("199");
    o->erase("198");
    // Erases 20, 23, 26 and so on up to 119, which is 34 keys, and leaves 21 and 22 in place.
    // Together with the two erased above, 164 keys remain.
    for (int i = 20; i < 120; i += 3)
        o->erase(QString::number(i));
    QVERIFY(!o->contains("199") && !o->contains("20") && o->contains("21"));
    for (qsizetype i = 0; i < o->size(); ++i)
        QCOMPARE(o->index_of(o->key_at(i)), i);
    // A key that was erased counts as new when set again, so it goes to the end and does not
    // return to its former place.
    o->set("199", 1);
    QCOMPARE(o->index_of("199"), o->size() - 1);
}

// A member holding null is found and an absent one is not, though is_null_or_missing treats both
// alike. The typed readers give their default for a wrong type instead of converting or throwing.
void TestRecord::missing_is_not_null_and_readers_default() {
    const ObjectRef o = parse_json(R"({"n":null,"s":5,"b":"yes","arr":"x","obj":[1]})").as_object();
    QVERIFY(o->find("n") && o->find("n")->is_null());
    QVERIFY(!o->find("missing"));
    QVERIFY(is_null_or_missing(o, "n"));
    QVERIFY(is_null_or_missing(o, "missing"));
    QCOMPARE(text(o, "s", "def"), QStringLiteral("def"));  // wrong type reads as the default
    QVERIFY(!opt_text(o, "n"));
    QCOMPARE(boolean(o, "b", false), false);
    QCOMPARE(integer(o, "b", 7), 7);
    QVERIFY(!array_or_null(o, "arr"));
    // For the same wrong-typed field, array_or_null gives null while array_or_empty gives an array
    // with no items, so its result can be used without a null check.
    QVERIFY(array_or_empty(o, "arr")->empty());
    QVERIFY(!object_or_null(o, "obj"));
    QVERIFY(items(o, "missing").empty());
    QVERIFY(members(o, "missing").empty());
    QCOMPARE(items(o, "obj").size(), std::size_t(1));
}

// Fractions are cut toward zero, and a value outside the signed 64-bit range gives no result
// instead of a clamped one. Where "read" is false the expected number is a filler that is not
// compared.
void TestRecord::whole_numbers_from_a_file_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("integer") << QByteArray("12") << true << qint64(12);
    QTest::newRow("negative") << QByteArray("-3") << true << qint64(-3);
    QTest::newRow("largest integer") << QByteArray("9223372036854775807") << true << qint64(INT64_MAX);
    QTest::newRow("integer past 64 bits") << QByteArray("18446744073709551615") << false << qint64(0);
    QTest::newRow("whole double") << QByteArray("6.0") << true << qint64(6);
    QTest::newRow("fraction cut") << QByteArray("6.9") << true << qint64(6);
    QTest::newRow("negative fraction cut") << QByteArray("-6.9") << true << qint64(-6);
    // -2^63 is exactly a double and is still in range. 2^63 in the next row is also exactly a
    // double but one past INT64_MAX, so the upper bound has to exclude it.
    QTest::newRow("smallest double in range") << QByteArray("-9223372036854775808.0") << true << qint64(INT64_MIN);
    QTest::newRow("first double past the range") << QByteArray("9223372036854775808.0") << false << qint64(0);
    QTest::newRow("1e300") << QByteArray("1e300") << false << qint64(0);
    QTest::newRow("-1e300") << QByteArray("-1e300") << false << qint64(0);
    QTest::newRow("past double") << QByteArray("1e400") << false << qint64(0);
    QTest::newRow("text") << QByteArray("\"12\"") << false << qint64(0);
    QTest::newRow("boolean") << QByteArray("true") << false << qint64(0);
    QTest::newRow("null") << QByteArray("null") << false << qint64(0);
}

void TestRecord::whole_numbers_from_a_file() {
    QFETCH(QByteArray, json);
    QFETCH(bool, read);
    QFETCH(qint64, expected);
    const std::optional<std::int64_t> n = whole_number_of(parse_json(json.toStdString()));
    QCOMPARE(n.has_value(), read);
    if (read)
        QCOMPARE(qint64(*n), expected);
}

// The same reading narrowed to int. The range must be checked before narrowing: 2^32 has 32 zero
// bits at the low end and would otherwise pass as a valid 0.
void TestRecord::int_fields_from_a_file_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("expected");
    QTest::newRow("largest int") << QByteArray("2147483647") << true << INT_MAX;
    QTest::newRow("smallest int") << QByteArray("-2147483648") << true << INT_MIN;
    QTest::newRow("past int") << QByteArray("2147483648") << false << 0;
    QTest::newRow("2^32, 0 when cut to 32 bits") << QByteArray("4294967296") << false << 0;
    QTest::newRow("below int") << QByteArray("-2147483649") << false << 0;
    QTest::newRow("fraction cut") << QByteArray("-1.5") << true << -1;
    QTest::newRow("1e300") << QByteArray("1e300") << false << 0;
}

void TestRecord::int_fields_from_a_file() {
    QFETCH(QByteArray, json);
    QFETCH(bool, read);
    QFETCH(int, expected);
    const std::optional<int> n = int_number_of(parse_json(json.toStdString()));
    QCOMPARE(n.has_value(), read);
    if (read)
        QCOMPARE(*n, expected);
}

void TestRecord::deep_copy_is_independent_and_skips_stop_map() {
    auto stop = make_object({{"stop_idx", 0}});
    // The same stop is reachable by two routes, through the list and through the map. The copy
    // drops the map, so it holds no way back to the original stop.
    auto train = make_object({{"stops", make_array({Value(stop)})}, {"_stop_map", make_object({{"0", stop}})}});
    ObjectRef copy = deep_copy(train);
    QVERIFY(!copy->contains("_stop_map"));
    ObjectRef copied_stop = items(copy, "stops").front().as_object();
    // The two stops have equal contents at this point, so this compares which record each ref
    // points to.
    QVERIFY(copied_stop != stop);
    copied_stop->set("stop_idx", 5);
    QCOMPARE(integer(stop, "stop_idx"), 0);
    // A shared ref is the same record.
    ArrayRef stops = array_or_null(train, "stops");
    // The counterpart of the check above: the original train's list refers to the very record that
    // stop does, so a write through the list shows up there.
    stops->front().as_object()->set("x", 1);
    QCOMPARE(integer(stop, "x"), 1);
}

void TestRecord::interned_texts_share_storage() {
    const ObjectRef o = parse_json(R"([{"t":"10:00:00"},{"t":"10:00:00"}])").as_array()->front().as_object();
    const ArrayRef a = parse_json(R"([{"t":"10:00:00"},{"t":"10:00:00"}])").as_array();
    const QString x = text((*a)[0].as_object(), "t");
    const QString y = text((*a)[1].as_object(), "t");
    // Equal addresses mean the two strings use one buffer; comparing the strings themselves would
    // pass without any sharing.
    QCOMPARE(x.constData(), y.constData());
    QVERIFY(o);
}

// The guiless main sets up a core application, so no display is needed. The class is defined in a
// .cpp file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestRecord)
#include "tst_record.moc"
