#pragma once
// The timetable CSV file: its reader and writer, strict decoding of the bytes, and the
// readers of times and whole numbers shared by the grid and the CSV transfer.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tovrax {

// A CSV file that cannot be read or decoded; the message is for the user, in Japanese.
class CsvError : public std::runtime_error {
public:
    explicit CsvError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// ---- writing -------------------------------------------------------------------------

// One field as the file holds it: quoted only when it holds a comma, a double quote, a
// carriage return or a line feed, inner double quotes doubled.
QString csv_quote(const QString& field);
// Appends one row, ending in CRLF, as UTF-8.
void append_csv_row(QByteArray& out, const QStringList& fields);
// A whole file: the UTF-8 byte-order mark, then every row ending in CRLF.
QByteArray write_csv(const QList<QStringList>& rows);

// ---- reading -------------------------------------------------------------------------

// Reads CSV text leniently: any line end, stray quotes kept as text, quoted fields may
// hold line breaks; lines without any field are skipped. Cells are not trimmed. An
// unterminated quoted field at the end throws CsvError naming the field's first line.
// With max_cells at 0 or above, the split stops at the first cell past it (CsvError):
// a refused file never costs more than an accepted one at the cap.
QList<QStringList> read_csv(const QString& text, qsizetype max_cells = -1);

enum class CsvEncoding { Utf8, ShiftJis };
// The name shown in the options dialog ("UTF-8", "Shift-JIS").
QString csv_encoding_label(CsvEncoding encoding);
// Decodes strictly: bytes the encoding does not define, or a character cut off at the end,
// throw CsvError. UTF-8 skips a leading byte-order mark.
QString decode_csv_bytes(const QByteArray& bytes, CsvEncoding encoding);

// ---- times and numbers --------------------------------------------------------------------

// A whole number in decimal digits, ASCII or full-width, with an optional sign; blanks
// around are ignored. Nothing for any other text, an empty one and one too large to store.
std::optional<std::int64_t> read_whole_number(const QString& text);

// Seconds of a text of exactly three colon-separated whole numbers H:M:S, else nothing.
std::optional<std::int64_t> time_to_seconds(const QString& time);
// The time with the seconds added, hours past 23 kept, two digits at least per part; text
// that is not three whole numbers (an empty one included) comes back unchanged.
QString _add_seconds_to_time(const QString& time, std::int64_t seconds);

struct CsvTime {
    std::optional<QString> time;  // "HH:MM:SS"
    bool passing = false;         // a trailing "?" marked the train as passing
};
// A time cell of an imported file: 930, 9:30, 12345, full-width digits, "12:34?" ...
CsvTime parse_csv_time(const QString& cell);

// A stored time as the export writes it: "HH:MM" or, with seconds, "HH:MM:SS"; without
// over_24 the hours are taken modulo 24. Text that is not three whole numbers is kept.
QString format_export_time(const QString& stored, bool show_seconds, bool over_24);

}  // namespace tovrax
