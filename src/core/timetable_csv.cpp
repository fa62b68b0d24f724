/*
 * Converts between rows of text cells and the bytes of a CSV file, and between typed times and the
 * stored H:M:S form. For reading, decode_csv_bytes first turns bytes into text and read_csv then
 * splits that text with a small state machine; both throw CsvError on failure. The time and number
 * readers work on single cells and do not throw for bad text: they return an empty optional, an
 * empty CsvTime or the input itself. Stored times go through one strict splitter, imported cells
 * through a much more lenient parser.
 */
#include "core/timetable_csv.h"

#include <QStringDecoder>

#include <array>

namespace tovrax {

// ---- writing -------------------------------------------------------------------------------

QString csv_quote(const QString& field) {
    // Quotes are added only when needed: a,b becomes "a,b" and 5"x becomes "5""x", while a field
    // with mere blanks around it is written bare.
    bool needs_quotes = false;
    for (QChar ch : field) {
        const char16_t c = ch.unicode();
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') {
            needs_quotes = true;
            break;
        }
    }
    if (!needs_quotes)
        return field;
    QString out;
    out.reserve(field.size() + 8);
    out.append(QLatin1Char('"'));
    for (QChar ch : field) {
        if (ch == QLatin1Char('"'))
            out.append(QLatin1Char('"'));
        out.append(ch);
    }
    out.append(QLatin1Char('"'));
    return out;
}

// The line is built as text and encoded once. A row holding a single empty field becomes a bare
// CRLF, which read_csv skips as a line without fields.
void append_csv_row(QByteArray& out, const QStringList& fields) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line.append(QLatin1Char(','));
        line.append(csv_quote(fields.at(i)));
    }
    out.append(line.toUtf8());
    out.append("\r\n", 2);
}

QByteArray write_csv(const QList<QStringList>& rows) {
    // The three bytes are the UTF-8 byte-order mark, by which spreadsheet programs recognise the
    // encoding; decoding as UTF-8 drops it again.
    QByteArray out("\xEF\xBB\xBF");
    for (const QStringList& row : rows)
        append_csv_row(out, row);
    return out;
}

// ---- reading -------------------------------------------------------------------------------

QList<QStringList> read_csv(const QString& text, qsizetype max_cells) {
    // FieldStart is the only state where a double quote opens a quoted field. QuoteInQuoted means
    // a quote was just seen inside one, and the next character decides whether it closed the field
    // or was half of a doubled quote.
    enum class State { FieldStart, InField, InQuoted, QuoteInQuoted };
    QList<QStringList> rows;
    QStringList row;
    QString field;
    State state = State::FieldStart;
    int line = 1;
    int quote_line = 0;
    qsizetype quote_start = 0;
    // Tells an empty line from a line with one empty field: a blank line yields no row, while a
    // line holding only "" yields a row with one empty cell.
    bool row_started = false;
    qsizetype cells = 0;

    // Counts over all rows together and runs before the cell is stored, so with a cap of 3 the
    // fourth cell throws. A negative cap turns the count off.
    auto count_cell = [&] {
        if (max_cells >= 0 && ++cells > max_cells)
            throw CsvError(QStringLiteral("セルが多すぎます（%1 個まで）").arg(max_cells));
    };
    auto end_field = [&] {
        count_cell();
        row.append(field);
        field.clear();
        row_started = true;
    };
    // The last field of a row has no comma after it, so it is added here: "a," gives the two cells
    // a and empty.
    auto end_row = [&] {
        if (row_started) {
            count_cell();
            row.append(field);
            rows.append(row);
        }
        row.clear();
        field.clear();
        row_started = false;
    };

    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        const bool line_end = ch == QLatin1Char('\n') || ch == QLatin1Char('\r');
        // Line numbers serve the error message and also advance inside quoted fields. For CRLF
        // only the line feed counts. Outside quotes the carriage return already ends the row, and
        // the line feed then finds row_started false and adds nothing.
        if (line_end && !(ch == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')))
            ++line;
        switch (state) {
        case State::FieldStart:
            if (ch == QLatin1Char('"')) {
                state = State::InQuoted;
                quote_line = line;
                quote_start = i + 1;
                row_started = true;
            } else if (ch == QLatin1Char(',')) {
                end_field();
            } else if (line_end) {
                end_row();
            } else {
                field.append(ch);
                row_started = true;
                state = State::InField;
            }
            break;
        case State::InField:
            if (ch == QLatin1Char(',')) {
                end_field();
                state = State::FieldStart;
            } else if (line_end) {
                end_row();
                state = State::FieldStart;
            } else {
                // A double quote lands here too, so ab"c keeps its quote as text.
                field.append(ch);
            }
            break;
        case State::InQuoted:
            if (ch == QLatin1Char('"'))
                state = State::QuoteInQuoted;
            else
                field.append(ch);
            break;
        case State::QuoteInQuoted:
            // A doubled quote stands for one: "a""b" reads as a"b.
            if (ch == QLatin1Char('"')) {
                field.append(ch);
                state = State::InQuoted;
            } else if (ch == QLatin1Char(',')) {
                end_field();
                state = State::FieldStart;
            } else if (line_end) {
                end_row();
                state = State::FieldStart;
            } else {
                // Text after a closing quote belongs to the field, as spreadsheets read it.
                field.append(ch);
                // From here the field goes on as unquoted, so the next comma ends it: "ab"c, reads
                // as abc.
                state = State::InField;
            }
            break;
        }
    }
    // Text that ends in QuoteInQuoted is complete, since its last quote was the closing one; only
    // InQuoted is an error.
    if (state == State::InQuoted) {
        // The field's first line, so the user can find it in the file.
        QString first = text.mid(quote_start, 40);
        // The excerpt is at most 40 characters and stops at the first line break, which keeps the
        // message on one line.
        for (qsizetype i = 0; i < first.size(); ++i)
            if (first.at(i) == QLatin1Char('\n') || first.at(i) == QLatin1Char('\r')) {
                first.truncate(i);
                break;
            }
        throw CsvError(QStringLiteral("%1行目で始まる引用符付きのフィールドが閉じられていません: \"%2\"")
                           .arg(quote_line)
                           .arg(first));
    }
    // Closes a last row without a line end; after a final line end it adds nothing.
    end_row();
    return rows;
}


QString csv_encoding_label(CsvEncoding encoding) {
    return encoding == CsvEncoding::ShiftJis ? QStringLiteral("Shift-JIS") : QStringLiteral("UTF-8");
}

QString decode_csv_bytes(const QByteArray& bytes, CsvEncoding encoding) {
    // Stateless: a character cut off at the end is an error, not something kept for a
    // next call that never comes. Shift_JIS is ICU's code page 932 mapping, so 0x5C stays
    // a backslash and the NEC extensions (circled digits) read.
    QStringDecoder decoder = encoding == CsvEncoding::ShiftJis
                                 ? QStringDecoder("Shift_JIS", QStringConverter::Flag::Stateless)
                                 : QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString label = csv_encoding_label(encoding);
    // Looking up a decoder by name can fail if Qt has no converter for it, so this is tested
    // before decoding.
    if (!decoder.isValid())
        throw CsvError(QStringLiteral("文字コード「%1」を読み込む機能がありません").arg(label));
    QString out = decoder.decode(bytes);
    // The error flag is set by decode, so it can only be tested afterwards. On an error the whole
    // text is dropped instead of returning it with replacement characters.
    if (decoder.hasError())
        throw CsvError(QStringLiteral("文字コード「%1」として読み込めないバイト列があります").arg(label));
    return out;
}

// ---- times and numbers -----------------------------------------------------------------------

std::optional<std::int64_t> read_whole_number(const QString& input) {
    const QString s = input.trimmed();
    if (s.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    bool negative = false;
    if (s.at(0) == QLatin1Char('+') || s.at(0) == QLatin1Char('-')) {
        negative = s.at(0) == QLatin1Char('-');
        i = 1;
    }
    // A sign with no digit after it is not a number.
    if (i >= s.size())
        return std::nullopt;
    std::int64_t n = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'\uFF10' && c <= u'\uFF19')
            digit = c - u'\uFF10';
        else
            return std::nullopt;
        // Accumulate negatively so that the smallest value fits too.
        if (__builtin_mul_overflow(n, 10, &n) || __builtin_sub_overflow(n, digit, &n))
            return std::nullopt;
    }
    if (!negative) {
        // 9223372036854775808 accumulates to INT64_MIN, which has no positive counterpart in 64
        // bits, so it is refused; with a minus sign the same digits are accepted.
        if (n == INT64_MIN)
            return std::nullopt;
        n = -n;
    }
    return n;
}

namespace {

// Three colon-separated runs of ASCII digits; each part at most nine digits, so that no
// sum overflows.
bool split_stored_time(const QString& time, std::array<std::int64_t, 3>& parts) {
    // On failure the parts may be half filled, so callers use them only when the result is true.
    parts = {0, 0, 0};
    int part = 0;
    int digits = 0;
    for (QChar ch : time) {
        if (ch == QLatin1Char(':')) {
            // Refuses an empty part such as in "1::2", and a third colon.
            if (digits == 0 || part == 2)
                return false;
            ++part;
            digits = 0;
            continue;
        }
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
        // With nine digits per part the largest total is about 3.7 trillion seconds, far inside 64
        // bits.
        if (++digits > 9)
            return false;
        parts[static_cast<std::size_t>(part)] = parts[static_cast<std::size_t>(part)] * 10 + (ch.unicode() - '0');
    }
    return part == 2 && digits > 0;
}

// Two is the least width, not a limit: 7 gives "07" and 100 gives "100".
QString two_digits(std::int64_t v) {
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// A run of ASCII digits as a number no larger than 999 (larger ones are out of every
// range here); nothing for other text.
std::optional<int> small_number(QStringView s) {
    if (s.isEmpty())
        return std::nullopt;
    int v = 0;
    for (QChar ch : s) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        v = v * 10 + (ch.unicode() - '0');
        if (v > 999)
            v = 1000;  // stays out of range, never overflows
    }
    return v;
}

}  // namespace

// Minutes and seconds are not limited to 59: "1:75:00" gives 3600 + 4500 = 8100.
std::optional<std::int64_t> time_to_seconds(const QString& time) {
    std::array<std::int64_t, 3> p;
    if (!split_stored_time(time, p))
        return std::nullopt;
    return p[0] * 3600 + p[1] * 60 + p[2];
}

// "23:50:00" plus 1200 is 85800 + 1200 = 87000 seconds, written as "24:10:00". Taking away more
// than the time holds gives "00:00:00".
QString _add_seconds_to_time(const QString& time, std::int64_t seconds) {
    const std::optional<std::int64_t> base = time_to_seconds(time);
    if (!base)
        return time;
    std::int64_t total = 0;
    if (__builtin_add_overflow(*base, seconds, &total) || total < 0)
        total = total < 0 ? 0 : *base;
    return two_digits(total / 3600) + QLatin1Char(':') + two_digits(total / 60 % 60) + QLatin1Char(':') +
           two_digits(total % 60);
}

// Normalises the characters, takes off the passing mark, then reads either the colon form or bare
// digits. Every failure returns a result without a time and with passing false, because both
// fields are set only at the very end.
CsvTime parse_csv_time(const QString& cell) {
    CsvTime out;
    QString s = cell.trimmed();
    if (s.isEmpty())
        return out;
    // Full-width digits, colons and question marks become ASCII first, so the later steps need to
    // know only one form of each.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c >= u'\uFF10' && c <= u'\uFF19')
            s[i] = QChar(u'0' + (c - u'\uFF10'));
        else if (c == u'\uFF1A')
            s[i] = QLatin1Char(':');
        else if (c == u'\uFF1F')
            s[i] = QLatin1Char('?');
    }
    bool passing = false;
    if (s.endsWith(QLatin1Char('?'))) {
        passing = true;
        s.chop(1);
        while (!s.isEmpty() && s.back().isSpace())
            s.chop(1);
        if (s.isEmpty())
            return out;
    }
    int h = 0, m = 0, sec = 0;
    if (s.contains(QLatin1Char(':'))) {
        const QStringList parts = s.split(QLatin1Char(':'));
        // A colon is present, so the split gives at least two parts. Blanks around a part are
        // allowed, a missing third part means 0 seconds, and an empty part is refused.
        std::optional<int> ph = small_number(QStringView(parts.at(0)).trimmed());
        std::optional<int> pm = small_number(QStringView(parts.at(1)).trimmed());
        std::optional<int> ps = parts.size() >= 3 ? small_number(QStringView(parts.at(2)).trimmed()) : 0;
        if (!ph || !pm || !ps)
            return out;
        h = *ph;
        m = *pm;
        sec = *ps;
    } else {
        // Checking for digits here is what lets num dereference its result without a test.
        for (QChar ch : s)
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
                return out;
        const qsizetype len = s.size();
        auto num = [&](qsizetype from, qsizetype count) { return *small_number(QStringView(s).mid(from, count)); };
        // Bare digits are grouped from the right: 5 gives 00:05:00, 930 gives 09:30:00 and 12345
        // gives 01:23:45. Seven digits or more are refused.
        if (len <= 2) {
            m = num(0, len);
        } else if (len <= 4) {
            h = num(0, len - 2);
            m = num(len - 2, 2);
        } else if (len <= 6) {
            h = num(0, len - 4);
            m = num(len - 4, 2);
            sec = num(len - 2, 2);
        } else {
            return out;
        }
    }
    // Hours up to 99 allow times after midnight such as 25:10. The 1000 that small_number gives
    // for larger values is rejected here.
    if (h < 0 || h > 99 || m < 0 || m > 59 || sec < 0 || sec > 59)
        return out;
    out.time = two_digits(h) + QLatin1Char(':') + two_digits(m) + QLatin1Char(':') + two_digits(sec);
    out.passing = passing;
    return out;
}

QString format_export_time(const QString& stored, bool show_seconds, bool over_24) {
    std::array<std::int64_t, 3> p;
    if (!split_stored_time(stored, p))
        return stored;
    // "25:10:00" gives "25:10" with over_24 and "01:10" without. Seconds that are not shown are
    // cut off, not rounded.
    const std::int64_t h = over_24 ? p[0] : p[0] % 24;
    QString out = two_digits(h) + QLatin1Char(':') + two_digits(p[1]);
    if (show_seconds)
        out += QLatin1Char(':') + two_digits(p[2]);
    return out;
}

}  // namespace tovrax
