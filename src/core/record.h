#pragma once
// The record tree: JSON-like values whose arrays and objects are shared nodes.
// Copying a Value or a ref copies the reference; every component that holds a record
// holds the very record. deep_copy() is the only way to copy contents.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovrax {

class Object;
class Array;
using ObjectRef = std::shared_ptr<Object>;
using ArrayRef = std::shared_ptr<Array>;

// A number read from a file that fits neither a double nor 64 bits (1e400, a 30-digit
// integer): its text is kept so that saving writes it back exactly as it was read.
struct NumberText {
    std::string text;
    double approx;  // for readers: the nearest double, infinite or zero where it is out of range
};

class Value {
public:
    enum class Type { Null, Bool, Int, UInt, Double, String, Array, Object, BigNumber };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned int u) : v_(static_cast<std::int64_t>(u)) {}
    Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}
    Value(double d) : v_(d) {}
    Value(const QString& s) : v_(s) {}
    Value(QString&& s) : v_(std::move(s)) {}
    Value(const char* utf8) : v_(QString::fromUtf8(utf8)) {}
    Value(const char16_t* s) : v_(QString::fromUtf16(s)) {}
    Value(QLatin1String s) : v_(QString(s)) {}
    Value(ObjectRef o);
    Value(ArrayRef a);
    // A number kept as its source text (see NumberText).
    static Value big_number(std::string text);

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_int() const { return type() == Type::Int || type() == Type::UInt; }
    bool is_double() const { return type() == Type::Double; }
    bool is_number() const { return is_int() || is_double() || type() == Type::BigNumber; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    // Readers with defaults: a value of another type reads as the default.
    bool as_bool(bool def = false) const;
    std::int64_t as_int(std::int64_t def = 0) const;  // integers only (not 1.0, not true)
    double as_double(double def = 0.0) const;         // integers and doubles
    QString as_string(const QString& def = {}) const;
    const QString* string_ptr() const { return std::get_if<QString>(&v_); }
    ObjectRef as_object() const;  // null ref when not an object
    // The object without taking a reference (for hot read-only loops), null when not one.
    const Object* object_ptr() const {
        const ObjectRef* o = std::get_if<ObjectRef>(&v_);
        return o ? o->get() : nullptr;
    }
    ArrayRef as_array() const;    // null ref when not an array
    std::uint64_t as_uint_raw() const { return std::get<std::uint64_t>(v_); }
    // The source text of a kept number, else null.
    const std::string* number_text() const {
        const auto* p = std::get_if<std::shared_ptr<const NumberText>>(&v_);
        return p ? &(*p)->text : nullptr;
    }

    // Python-like truthiness: null, false, 0, "", [] and {} are false.
    bool truthy() const;

    // Deep equality (numbers compare by value, int 1 equals double 1.0 as in JSON readers).
    friend bool operator==(const Value& a, const Value& b);
    friend bool operator!=(const Value& a, const Value& b) { return !(a == b); }

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, QString, ArrayRef, ObjectRef,
                 std::shared_ptr<const NumberText>>
        v_;
};

class Array : public std::vector<Value> {
public:
    using std::vector<Value>::vector;
    Array() = default;
    Array(std::initializer_list<Value> init) : std::vector<Value>(init) {}
    // Index of the first element equal to v, or -1.
    qsizetype index_of(const Value& v) const;
    bool contains(const Value& v) const { return index_of(v) >= 0; }
    QStringList to_string_list() const;  // the text elements, others skipped
};

// An insertion-ordered map. Assigning an existing key keeps its place, a new key goes
// last, erasing keeps the order of the rest. Large objects (id-keyed collections) keep a
// hash index so a look-up by id is O(1).
class Object {
public:
    using Entry = std::pair<QString, Value>;

    Object() = default;
    Object(std::initializer_list<Entry> init);
    Object(const Object& other) : entries_(other.entries_) {}
    Object& operator=(const Object& other) {
        entries_ = other.entries_;
        index_.reset();
        return *this;
    }

    qsizetype size() const { return static_cast<qsizetype>(entries_.size()); }
    bool empty() const { return entries_.empty(); }

    Value* find(const QString& key);
    const Value* find(const QString& key) const;
    bool contains(const QString& key) const { return find(key) != nullptr; }
    qsizetype index_of(const QString& key) const;
    // The value under key, or null when missing (a copy of the reference for nodes).
    Value get(const QString& key) const;
    void set(const QString& key, Value value);
    // Reference to the value under key, inserted as null when missing. Invalidated by the
    // next insertion or erase.
    Value& operator[](const QString& key);
    bool erase(const QString& key);
    void clear() {
        entries_.clear();
        index_.reset();
    }
    // Inserts a new key at a position (clamped); an existing key is only assigned.
    void insert_at(qsizetype pos, const QString& key, Value value);

    QStringList keys() const;
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    // Mutable access to values in order (keys are not to be changed through this).
    Value& value_at(qsizetype i) { return entries_[static_cast<std::size_t>(i)].second; }
    const QString& key_at(qsizetype i) const { return entries_[static_cast<std::size_t>(i)].first; }

    void reserve(qsizetype n) { entries_.reserve(static_cast<std::size_t>(n)); }
    // Appends without checking for an existing key (the caller knows it is new).
    void append_unchecked(QString key, Value value);

private:
    static constexpr std::size_t kIndexThreshold = 12;
    void build_index() const;

    std::vector<Entry> entries_;
    mutable std::unique_ptr<QHash<QString, qsizetype>> index_;
};

// ---- construction -------------------------------------------------------

inline ObjectRef make_object() { return std::make_shared<Object>(); }
inline ObjectRef make_object(std::initializer_list<Object::Entry> init) {
    return std::make_shared<Object>(init);
}
inline ArrayRef make_array() { return std::make_shared<Array>(); }
inline ArrayRef make_array(std::initializer_list<Value> init) { return std::make_shared<Array>(init); }
ArrayRef make_string_array(const QStringList& list);

// Deep copies. Runtime stop maps ("_stop_map") hold references to records elsewhere in
// the same tree and are never copied: they are rebuilt by whoever lays out the table.
Value deep_copy(const Value& v);
ObjectRef deep_copy(const ObjectRef& o);
ArrayRef deep_copy(const ArrayRef& a);

bool deep_equal(const ObjectRef& a, const ObjectRef& b);

// ---- readers with defaults ---------------------------------------------

QString text(const ObjectRef& o, const QString& key, const QString& def = {});
// Whether a record's key is `wanted`: keys read on load mostly share their data with the
// key table, and then the pointer decides at once; otherwise the size decides most and the
// bytes the rest, without the ordering compare of operator==.
inline bool same_key(const QString& key, const QString& wanted) {
    return key.size() == wanted.size() &&
           (key.isEmpty() || key.constData() == wanted.constData() ||
            std::memcmp(key.constData(), wanted.constData(), static_cast<std::size_t>(key.size()) * sizeof(QChar)) == 0);
}
// The text under key; nullopt when missing, null or not a text.
std::optional<QString> opt_text(const ObjectRef& o, const QString& key);
std::int64_t integer(const ObjectRef& o, const QString& key, std::int64_t def = 0);
std::optional<std::int64_t> opt_integer(const ObjectRef& o, const QString& key);
// A whole number read from a record's number: an integer as it is, a number of another
// form cut to its whole part; nothing when that does not fit 64 bits (a file may hold
// 1e300) or the value is no number. Never cast a record's double to an integer directly.
std::optional<std::int64_t> whole_number_of(const Value& v);
// A count under key as it is shown: its whole number, 0 when missing or unreadable.
std::int64_t whole_count(const ObjectRef& o, const QString& key);
// Adds a count from a file to a sum, saturating rather than overflowing.
void add_saturating(std::int64_t& sum, std::int64_t count);
// The same for a field held as an int: nothing past int's range either.
std::optional<int> int_number_of(const Value& v);
bool boolean(const ObjectRef& o, const QString& key, bool def = false);
// The object under key, or a null ref.
ObjectRef object_or_null(const ObjectRef& o, const QString& key);
// The array under key, or a null ref.
ArrayRef array_or_null(const ObjectRef& o, const QString& key);
// The array under key, or a fresh empty array that is not attached to o.
ArrayRef array_or_empty(const ObjectRef& o, const QString& key);
// For range-for loops: the array / object under key, or a shared empty one. Prefer these
// to `*array_or_empty(...)` in a range-for, where the temporary ref would die before the
// loop body runs.
const Array& items(const ObjectRef& o, const QString& key);
const Object& members(const ObjectRef& o, const QString& key);
// The object / array under key, created (and attached) when missing or of another type.
ObjectRef ensure_object(const ObjectRef& o, const QString& key);
ArrayRef ensure_array(const ObjectRef& o, const QString& key);
// True when the key is missing or holds null.
bool is_null_or_missing(const ObjectRef& o, const QString& key);

// ---- JSON ---------------------------------------------------------------

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Incremental parser: feed() chunks, then finish(). Strict UTF-8, a byte-order mark is
// refused, nesting up to 1000 levels, duplicate keys keep the first position and the
// last value, keys and short texts are interned.
class JsonParser {
public:
    JsonParser();
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;
    void feed(std::string_view chunk);
    Value finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

Value parse_json(std::string_view text);

// Writer for both file layouts. indent: compact (",", ":") or 4 blanks with ": ".
// The sink gets the output in pieces; it may throw to abort. A double that is not finite
// has no JSON form: the writer throws JsonError when it meets one.
using JsonSink = std::function<void(std::string_view)>;
void write_json(const Value& v, bool indent, const JsonSink& sink);

// The same writer, fed piece by piece: a file form written straight from records that
// are reshaped on the way, without building the reshaped records first.
class JsonWriter {
public:
    JsonWriter(bool indent, JsonSink sink);
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Inside an object: the next member's key; its value follows.
    void key(const QString& key);
    // A whole value: an array element or the value of the last key.
    void value(const Value& v);
    // Hands what is left to the sink.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
std::string to_json(const Value& v, bool indent);

// Shortest text that reads back as the same double, always with a point or an exponent.
// A value that is not finite gives "NaN", "Infinity" or "-Infinity" (for display only).
std::string format_double(double d);

}  // namespace tovrax
