/*
 * Holds a project's data as a tree of JSON values and moves it between memory and text. Containers
 * are held through shared references, so readers hand out the stored container itself and an edit
 * through one shows wherever it is held. Objects keep their keys in insertion order, which
 * equality and the written text depend on. Text comes in through a chunked parser whose events
 * fill one scratch level per open container and build each record as it closes. It goes out
 * through a buffered writer that takes a whole tree or single pieces and yields the same layout
 * for both.
 */
#include "core/record.h"
#include "core/keys.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <locale.h>
#include <stdlib.h>

namespace tovrax {

// ---- Value --------------------------------------------------------------

Value::Value(ObjectRef o) {
    // A null reference leaves the value Null instead of storing an empty pointer. The rest of the
    // code relies on this: truthy(), operator== and the writer dereference the pointer of an Array
    // or Object value without testing it.
    if (o)
        v_ = std::move(o);
}

Value::Value(ArrayRef a) {
    if (a)
        v_ = std::move(a);
}

// Keeps the source text beside a rounded double. For "1e400" as_double() gives infinity, while the
// writer still puts out "1e400" from the text.
Value Value::big_number(std::string text) {
    Value v;
    // strtod saturates out of range where from_chars refuses; the C locale keeps the
    // point a point whatever the user's locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // Must run before the text is moved into the NumberText below.
    const double approx = strtod_l(text.c_str(), nullptr, c_locale);
    v.v_ = std::make_shared<const NumberText>(NumberText{std::move(text), approx});
    return v;
}

// Numbers and texts are not converted: an Int 1 gives the default, not true.
bool Value::as_bool(bool def) const {
    if (const bool* b = std::get_if<bool>(&v_))
        return *b;
    return def;
}

// Doubles are not converted: a stored 3.0 gives the default. whole_number_of() is the reader that
// accepts them.
std::int64_t Value::as_int(std::int64_t def) const {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_))
        return *i;
    // An unsigned number above INT64_MAX has no signed form, so it counts as not fitting and gives
    // the default rather than wrapping to a negative one.
    if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v_))
        return *u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(*u) : def;
    return def;
}

// Accepts every number form. Integers beyond 2^53 may be rounded, and a big number answers with
// its approximation, which can be infinite.
double Value::as_double(double def) const {
    if (const double* d = std::get_if<double>(&v_))
        return *d;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_))
        return static_cast<double>(*i);
    if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v_))
        return static_cast<double>(*u);
    if (const auto* n = std::get_if<std::shared_ptr<const NumberText>>(&v_))
        return (*n)->approx;
    return def;
}

QString Value::as_string(const QString& def) const {
    if (const QString* s = std::get_if<QString>(&v_))
        return *s;
    return def;
}

// Returns the stored reference, not a copy: a change made through it changes this value too.
ObjectRef Value::as_object() const {
    if (const ObjectRef* o = std::get_if<ObjectRef>(&v_))
        return *o;
    return nullptr;
}

ArrayRef Value::as_array() const {
    if (const ArrayRef* a = std::get_if<ArrayRef>(&v_))
        return *a;
    return nullptr;
}

bool Value::truthy() const {
    switch (type()) {
    case Type::Null:
        return false;
    case Type::Bool:
        return std::get<bool>(v_);
    case Type::Int:
        return std::get<std::int64_t>(v_) != 0;
    case Type::UInt:
        return std::get<std::uint64_t>(v_) != 0;
    case Type::Double:
        // Both zeros are false; a NaN would count as true, since it differs from 0.0.
        return std::get<double>(v_) != 0.0;
    case Type::String:
        return !std::get<QString>(v_).isEmpty();
    case Type::Array:
        return !std::get<ArrayRef>(v_)->empty();
    case Type::Object:
        return !std::get<ObjectRef>(v_)->empty();
    case Type::BigNumber:
        return true;  // never zero: zero fits a double
    }
    return false;
}

// Big numbers compare by text alone, so "1e400" and "10e399" differ and a big number never equals
// one of the other number types. Containers compare in depth, and object keys must also stand in
// the same order.
bool operator==(const Value& a, const Value& b) {
    const std::string* at = a.number_text();
    const std::string* bt = b.number_text();
    if (at || bt)
        return at && bt && *at == *bt;
    // Two numbers of the same integer type are compared exactly, because as doubles
    // 9007199254740992 and 9007199254740993 would become equal.
    if (a.is_number() && b.is_number()) {
        if (a.type() == Value::Type::Int && b.type() == Value::Type::Int)
            return std::get<std::int64_t>(a.v_) == std::get<std::int64_t>(b.v_);
        if (a.type() == Value::Type::UInt && b.type() == Value::Type::UInt)
            return std::get<std::uint64_t>(a.v_) == std::get<std::uint64_t>(b.v_);
        // Mixed number types meet as doubles, so an Int 1 equals a Double 1.0.
        return a.as_double() == b.as_double();
    }
    // JSON readers of this program treat true as a boolean, never as 1.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::Type::Null:
        return true;
    case Value::Type::Bool:
        return std::get<bool>(a.v_) == std::get<bool>(b.v_);
    case Value::Type::String:
        return std::get<QString>(a.v_) == std::get<QString>(b.v_);
    case Value::Type::Array: {
        const ArrayRef& x = std::get<ArrayRef>(a.v_);
        const ArrayRef& y = std::get<ArrayRef>(b.v_);
        // The same shared array is equal without a walk, even if it holds a NaN, which would not
        // equal itself.
        if (x == y)
            return true;
        if (x->size() != y->size())
            return false;
        for (std::size_t i = 0; i < x->size(); ++i)
            if ((*x)[i] != (*y)[i])
                return false;
        return true;
    }
    case Value::Type::Object:
        return deep_equal(std::get<ObjectRef>(a.v_), std::get<ObjectRef>(b.v_));
    default:
        return false;
    }
}

// ---- Array --------------------------------------------------------------

qsizetype Array::index_of(const Value& v) const {
    // A linear search with operator==, so looking for an Int 1 also finds a 1.0. The first match
    // wins.
    for (std::size_t i = 0; i < size(); ++i)
        if ((*this)[i] == v)
            return static_cast<qsizetype>(i);
    return -1;
}

// Elements that are not texts are left out, so positions can shift: ["a", 1, "b"] gives two texts,
// with "b" at 1.
QStringList Array::to_string_list() const {
    QStringList out;
    out.reserve(static_cast<qsizetype>(size()));
    for (const Value& v : *this)
        if (const QString* s = v.string_ptr())
            out.append(*s);
    return out;
}

ArrayRef make_string_array(const QStringList& list) {
    auto a = make_array();
    a->reserve(static_cast<std::size_t>(list.size()));
    for (const QString& s : list)
        a->emplace_back(s);
    return a;
}

// ---- Object -------------------------------------------------------------

Object::Object(std::initializer_list<Entry> init) {
    // Goes through set(), so a key listed twice keeps its first place and takes its last value.
    entries_.reserve(init.size());
    for (const Entry& e : init)
        set(e.first, e.second);
}

// Maps each key to its position in entries_. It runs from const look-ups, so a mere read of a
// large object may write index_.
void Object::build_index() const {
    index_ = std::make_unique<QHash<QString, qsizetype>>();
    index_->reserve(static_cast<qsizetype>(entries_.size() * 2));
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_->insert(entries_[i].first, static_cast<qsizetype>(i));
}

// Small objects are scanned; above kIndexThreshold the hash index is made at the first look-up. An
// object that shrinks below the threshold again keeps its index, unused for look-ups, so the
// methods that change entries_ must still update or drop it.
qsizetype Object::index_of(const QString& key) const {
    if (entries_.size() > kIndexThreshold) {
        if (!index_)
            build_index();
        auto it = index_->constFind(key);
        return it == index_->cend() ? -1 : it.value();
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (same_key(entries_[i].first, key))
            return static_cast<qsizetype>(i);
    return -1;
}

// The pointer leads into entries_ and holds only until the next entry is added or erased.
Value* Object::find(const QString& key) {
    qsizetype i = index_of(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

const Value* Object::find(const QString& key) const {
    qsizetype i = index_of(key);
    return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

// A missing key and a stored null both come back as Null; find() tells them apart.
Value Object::get(const QString& key) const {
    const Value* v = find(key);
    return v ? *v : Value();
}

// The caller must know that the key is new, as nothing here checks it. With a duplicate, the scan
// would find the first entry and a rebuilt index the last one.
void Object::append_unchecked(QString key, Value value) {
    // Runs before the append, while key is still intact and size() is the position the new entry
    // will get.
    if (index_)
        index_->insert(key, static_cast<qsizetype>(entries_.size()));
    entries_.emplace_back(std::move(key), std::move(value));
}

// An existing key keeps its position, so changing a value does not reorder the written file.
void Object::set(const QString& key, Value value) {
    if (Value* v = find(key)) {
        *v = std::move(value);
        return;
    }
    append_unchecked(key, std::move(value));
}

// A missing key is appended with a Null value, so even a read through this operator can add a
// member. The reference holds only until the next entry is added or erased.
Value& Object::operator[](const QString& key) {
    qsizetype i = index_of(key);
    if (i >= 0)
        return entries_[static_cast<std::size_t>(i)].second;
    append_unchecked(key, Value());
    return entries_.back().second;
}

bool Object::erase(const QString& key) {
    qsizetype i = index_of(key);
    if (i < 0)
        return false;
    if (index_) {
        // The index is kept rather than rebuilt: erasing many keys one by one (an undo of
        // thousands of added trains) would otherwise rebuild it for every key. Erasing the
        // last entry, what an undo of an addition does, shifts nothing.
        index_->remove(entries_[static_cast<std::size_t>(i)].first);
        // Entries behind the erased one move down by one. Erasing position 2 of 5 turns the
        // indexed positions 3 and 4 into 2 and 3.
        if (i + 1 < size())
            for (auto it = index_->begin(); it != index_->end(); ++it)
                if (it.value() > i)
                    --it.value();
    }
    entries_.erase(entries_.begin() + i);
    return true;
}

// For a key that is already there, only the value changes and pos is ignored; the entry does not
// move.
void Object::insert_at(qsizetype pos, const QString& key, Value value) {
    if (Value* v = find(key)) {
        *v = std::move(value);
        return;
    }
    // A negative position inserts at the front and one past the end appends.
    pos = std::clamp<qsizetype>(pos, 0, size());
    entries_.insert(entries_.begin() + pos, Entry(key, std::move(value)));
    // Positions behind the new entry have moved, so the index is dropped; the next look-up in a
    // large object builds it afresh.
    index_.reset();
}

QStringList Object::keys() const {
    QStringList out;
    out.reserve(size());
    for (const Entry& e : entries_)
        out.append(e.first);
    return out;
}

// ---- copies and equality -----------------------------------------------

Value deep_copy(const Value& v) {
    // Only containers need a copy of their own; other values are returned as they are, and a big
    // number goes on sharing its constant text.
    if (v.is_object())
        return Value(deep_copy(v.as_object()));
    if (v.is_array())
        return Value(deep_copy(v.as_array()));
    return v;
}

// Copies nested containers too, so the result shares no record or array with the source. A null
// reference gives null.
ObjectRef deep_copy(const ObjectRef& o) {
    if (!o)
        return nullptr;
    auto out = make_object();
    out->reserve(o->size());
    for (const auto& [key, value] : *o) {
        // This key is left out at every depth, so a copy of a seven-key object holding it has six
        // keys and is not deep_equal to its source.
        if (key == keys::_stop_map)
            continue;
        // Needs no duplicate check, because the keys come from one object, where they are already
        // unique.
        out->append_unchecked(key, deep_copy(value));
    }
    return out;
}

ArrayRef deep_copy(const ArrayRef& a) {
    if (!a)
        return nullptr;
    auto out = make_array();
    out->reserve(a->size());
    for (const Value& v : *a)
        out->push_back(deep_copy(v));
    return out;
}

// Two null references are equal, but null does not equal an empty object. {"a":1,"b":2} and
// {"b":2,"a":1} differ, because entries are compared place by place.
bool deep_equal(const ObjectRef& a, const ObjectRef& b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    if (a->size() != b->size())
        return false;
    // Key order matters for this program (it is what the file keeps).
    for (qsizetype i = 0; i < a->size(); ++i) {
        if (a->key_at(i) != b->key_at(i))
            return false;
        if (a->entries()[static_cast<std::size_t>(i)].second != b->entries()[static_cast<std::size_t>(i)].second)
            return false;
    }
    return true;
}

// ---- readers ------------------------------------------------------------

QString text(const ObjectRef& o, const QString& key, const QString& def) {
    // The default covers a null record, a missing key and a value that is not a text, null
    // included. A stored empty text is returned as it is.
    if (!o)
        return def;
    const Value* v = o->find(key);
    if (!v)
        return def;
    if (const QString* s = v->string_ptr())
        return *s;
    return def;
}

// Unlike text(), this tells a stored empty text from none at all.
std::optional<QString> opt_text(const ObjectRef& o, const QString& key) {
    if (!o)
        return std::nullopt;
    const Value* v = o->find(key);
    if (!v)
        return std::nullopt;
    if (const QString* s = v->string_ptr())
        return *s;
    return std::nullopt;
}

// Follows as_int(): a stored 3.0 or "3" gives the default.
std::int64_t integer(const ObjectRef& o, const QString& key, std::int64_t def) {
    if (!o)
        return def;
    const Value* v = o->find(key);
    return v ? v->as_int(def) : def;
}

// Lets a caller tell a stored 0 from a missing one, which integer() with a default of 0 cannot.
std::optional<std::int64_t> opt_integer(const ObjectRef& o, const QString& key) {
    if (!o)
        return std::nullopt;
    const Value* v = o->find(key);
    if (!v || !v->is_int())
        return std::nullopt;
    return v->as_int();
}

// The lenient integer reader: decimals are cut towards zero, so 3.9 gives 3 and -3.9 gives -3.
// Booleans, texts, null and numbers outside 64 bits give nothing.
std::optional<std::int64_t> whole_number_of(const Value& v) {
    switch (v.type()) {
    case Value::Type::Int:
        return v.as_int();
    case Value::Type::UInt:
        if (v.as_uint_raw() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v.as_uint_raw());
        return std::nullopt;
    case Value::Type::Double:
    case Value::Type::BigNumber: {
        // -2^63 is exact as a double; 2^63 is the first value past the range.
        const double d = v.as_double();
        // The range must be tested before the cast, since casting a double that does not fit is
        // undefined behaviour. NaN and the infinite approximation of a big number such as 1e400
        // end here as well.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Turns everything that is not a usable number into 0; a negative number passes through unchanged.
std::int64_t whole_count(const ObjectRef& o, const QString& key) {
    return o ? whole_number_of(o->get(key)).value_or(0) : 0;
}

// Stops at the limits of 64 bits: INT64_MAX - 1 plus 5 gives INT64_MAX.
void add_saturating(std::int64_t& sum, std::int64_t count) {
    // After an overflow sum already holds the wrapped result, so the direction is read from count.
    // That is enough, because two addends overflow only when they have the same sign.
    if (__builtin_add_overflow(sum, count, &sum))
        sum = count > 0 ? INT64_MAX : INT64_MIN;
}

// Narrows in two steps so that the cast never loses bits: 2147483647 passes, 2147483648 gives
// nothing.
std::optional<int> int_number_of(const Value& v) {
    const std::optional<std::int64_t> whole = whole_number_of(v);
    if (!whole || *whole < std::numeric_limits<int>::min() || *whole > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*whole);
}

bool boolean(const ObjectRef& o, const QString& key, bool def) {
    if (!o)
        return def;
    const Value* v = o->find(key);
    return v ? v->as_bool(def) : def;
}

ObjectRef object_or_null(const ObjectRef& o, const QString& key) {
    if (!o)
        return nullptr;
    const Value* v = o->find(key);
    return v ? v->as_object() : nullptr;
}

ArrayRef array_or_null(const ObjectRef& o, const QString& key) {
    if (!o)
        return nullptr;
    const Value* v = o->find(key);
    return v ? v->as_array() : nullptr;
}

// The empty array is not stored in the record, so anything appended to it is lost to the record.
// Use ensure_array() to add elements.
ArrayRef array_or_empty(const ObjectRef& o, const QString& key) {
    ArrayRef a = array_or_null(o, key);
    return a ? a : make_array();
}

// Returns a reference without sharing ownership: the local reference ends here, and the array
// lives on only because the record still holds it. Do not replace or erase that key while the
// result is in use. A missing or unfitting value gives one shared, constant empty array.
const Array& items(const ObjectRef& o, const QString& key) {
    static const Array empty;
    ArrayRef a = array_or_null(o, key);
    return a ? *a : empty;
}

// The same lifetime rule as for items() applies: the record must keep holding the object while the
// reference is in use.
const Object& members(const ObjectRef& o, const QString& key) {
    static const Object empty;
    ObjectRef r = object_or_null(o, key);
    return r ? *r : empty;
}

// The record must not be null. A value of another type under the key, such as null or a text, is
// replaced by a new empty object and lost.
ObjectRef ensure_object(const ObjectRef& o, const QString& key) {
    Value& v = (*o)[key];
    if (ObjectRef r = v.as_object())
        return r;
    auto r = make_object();
    v = Value(r);
    return r;
}

// Like ensure_object(), it overwrites a value of another type; an array made here is stored, so
// later appends reach the record.
ArrayRef ensure_array(const ObjectRef& o, const QString& key) {
    Value& v = (*o)[key];
    if (ArrayRef r = v.as_array())
        return r;
    auto r = make_array();
    v = Value(r);
    return r;
}

bool is_null_or_missing(const ObjectRef& o, const QString& key) {
    if (!o)
        return true;
    const Value* v = o->find(key);
    return !v || v->is_null();
}

// ---- parser ---------------------------------------------------------------

namespace {

// The transparent hash and comparison let the maps be searched with a string_view, without
// building a std::string for each look-up.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct StringEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Tied to Words, whose three 8-byte words can cover 24 bytes; a higher limit would let different
// texts compare as equal.
constexpr std::size_t kInternMaxBytes = 24;
// Deeper nesting is refused by the parser. For parsed data this also bounds the recursion of
// deep_copy(), operator== and the writer.
constexpr std::size_t kMaxDepth = 1000;
constexpr std::uint32_t kNoGuess = std::uint32_t(-1);

// Short texts for the life of the program, without a reference count: a load copies
// the same few dozen keys and a few thousand values (times, ids, tracks) millions of
// times, and each copy of a counted text is an atomic operation on memory shared by all
// its copies. The pool is capped (65,536 texts of up to 24 bytes: a few MiB at most);
// past the cap, texts are counted ones again.
class TextPool {
public:
    static TextPool& instance() {
        // Never destroyed: records still alive at exit may hold its texts.
        static TextPool* pool = new TextPool;
        return *pool;
    }
    // The lasting text, or nullopt when the pool is full.
    std::optional<QString> get(std::string_view key, const QString& text) {
        // The pool is shared by all parsers of the process, which may run on different threads.
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it != index_.end())
            return it->second;
        // Tested only after the search, so a full pool still hands out the texts it already has.
        if (owners_.size() >= kMaxKeys)
            return std::nullopt;
        const QString& owner = owners_.emplace_back(text);
        // The lasting text points at the owner's characters without counting them. It stays valid
        // because owners_ never drops or changes an entry.
        QString lasting = QString::fromRawData(owner.constData(), owner.size());
        index_.emplace(std::string(key), lasting);
        return lasting;
    }

private:
    static constexpr std::size_t kMaxKeys = 1 << 16;
    std::mutex mutex_;
    std::deque<QString> owners_;  // never shrinks: handed-out texts point into these
    std::unordered_map<std::string, QString, StringHash, StringEq> index_;
};

// Turns parser events into a tree from the inside out. open() starts a level, push_value() files
// each finished value in the innermost one, and the end of a container builds the record and files
// it one level up. The value that arrives with no container open becomes the result.
class Handler {
public:
    // The largest possible values, so that no length limit applies here; only the nesting depth is
    // limited.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Value result;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }

    bool on_object_begin(boost::system::error_code&) {
        open(true);
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        Scratch& sc = scratch_[depth_ - 1];
        ObjectRef o = make_object();
        o->reserve(static_cast<qsizetype>(sc.entries.size()));
        // push_value() has already merged duplicate keys, which append_unchecked() requires.
        for (auto& e : sc.entries)
            o->append_unchecked(std::move(e.first), std::move(e.second));
        // Clearing keeps the memory for the next container of this level. Entries or seen keys
        // left behind would leak into that next object.
        sc.entries.clear();
        sc.seen.clear();
        // Must come before push_value(), so that the finished object lands in its parent and not
        // in its own level.
        --depth_;
        push_value(Value(std::move(o)));
        return true;
    }
    bool on_array_begin(boost::system::error_code&) {
        open(false);
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        Scratch& sc = scratch_[depth_ - 1];
        // Moves the values out of the scratch list into an array built at its final size.
        ArrayRef a = std::make_shared<Array>(std::make_move_iterator(sc.items.begin()),
                                             std::make_move_iterator(sc.items.end()));
        sc.items.clear();
        --depth_;
        push_value(Value(std::move(a)));
        return true;
    }
    // Pieces of a text that does not arrive whole gather in buffer_. Keys and string values can
    // share it, because one is complete before the next begins.
    bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
        buffer_.append(s);
        return true;
    }
    bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
        Scratch& top = scratch_[depth_ - 1];
        // With nothing gathered, s is the whole key and is used without a copy.
        if (buffer_.empty()) {
            top.key = intern_guessed(s, top.key_guess, top.keys_seen);
        } else {
            buffer_.append(s);
            top.key = intern_guessed(buffer_, top.key_guess, top.keys_seen);
            buffer_.clear();
        }
        // Counts the key before its value arrives; text_value() relies on that when it subtracts
        // one. Duplicate keys count too, so this can exceed the number of entries.
        ++top.keys_seen;
        return true;
    }
    bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
        buffer_.append(s);
        return true;
    }
    bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
        if (buffer_.empty()) {
            push_value(Value(text_value(s)));
        } else {
            buffer_.append(s);
            push_value(Value(text_value(buffer_)));
            buffer_.clear();
        }
        return true;
    }
    // A number split over two chunks arrives in pieces before its last part.
    bool on_number_part(std::string_view s, boost::system::error_code&) {
        number_.append(s);
        return true;
    }
    bool on_int64(std::int64_t i, std::string_view, boost::system::error_code&) {
        // The parser hands over the finished integer, so gathered pieces are not needed; left in
        // place, they would be put in front of the next decimal.
        number_.clear();
        push_value(Value(static_cast<long long>(i)));
        return true;
    }
    bool on_uint64(std::uint64_t u, std::string_view, boost::system::error_code&) {
        number_.clear();
        push_value(Value(static_cast<unsigned long long>(u)));
        return true;
    }
    // The parser's own double is not always the correctly rounded one (1-2 ulp off for
    // some 17-digit texts), so the number is read again from its text.
    bool on_double(double, std::string_view s, boost::system::error_code&) {
        std::string_view text = s;
        if (!number_.empty()) {
            number_.append(s);
            text = number_;
        }
        // text may be a view of number_, so number_ is cleared only after the value has been read
        // from it.
        push_value(number_from_text(text));
        number_.clear();
        return true;
    }
    bool on_bool(bool b, boost::system::error_code&) {
        push_value(Value(b));
        return true;
    }
    bool on_null(boost::system::error_code&) {
        push_value(Value());
        return true;
    }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    // An integer that fits no 64 bits, or a decimal beyond a double's range, keeps its
    // text: written back as read, never as an infinity no reader accepts.
    static Value number_from_text(std::string_view text) {
        // An integer gets here only when it fits neither 64-bit form. It skips the double, so
        // 18446744073709551616 keeps all its 20 digits.
        const bool integral = text.find_first_of(".eE") == std::string_view::npos;
        if (!integral) {
            double d = 0.0;
            // Unlike strtod, from_chars ignores the locale. For 1e400 it reports an error, and the
            // text is kept instead.
            const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            if (ec == std::errc() && ptr == text.data() + text.size())
                return Value(d);
        }
        return Value::big_number(std::string(text));
    }

    std::string number_;

    // Short texts: an open-addressing table with one cache line per slot and the text in
    // the slot itself, so that a look-up costs one memory access (a node-based map costs
    // three: bucket, node, heap bytes). Longer texts (a few keys) use the map.
    // A text of up to 24 bytes is held as three words that together cover every byte
    // (overlapping where the length is not a multiple of eight): with the length they
    // tell texts apart, and comparing them needs no call.
    struct Words {
        std::uint64_t w[3];
        std::uint32_t len;
        std::uint32_t used;  // in a slot: taken; in a text's own words: 1
        // Leaves out used, which says nothing about the text. The length is needed because short
        // texts repeat bytes: "a" and "aa" yield the same words.
        bool same_text(const Words& o) const {
            return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && len == o.len;
        }
    };
    struct Slot {
        Words words{};
        std::uint64_t hash = 0;
        QString value;
    };
    // The words take 32 bytes and the hash 8, which leaves 24 for the QString. A new member would
    // break the one-line slot.
    static_assert(sizeof(Slot) <= 64);
    // Copies the bytes because p may have any alignment. The result depends on the machine's byte
    // order, which is harmless for values compared only within the process.
    static std::uint64_t load8(const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    // Expects at most 24 bytes. A text of 20 bytes gives bytes 0-7, 12-19 and 8-15; one of 5 gives
    // bytes 0-3 and 1-4 in the first word; one of 2 gives its first byte once and its second
    // twice. No read goes past the end of the text.
    static Words words_of(std::string_view s) {
        const char* p = s.data();
        const std::size_t n = s.size();
        Words out{{0, 0, 0}, static_cast<std::uint32_t>(n), 1};
        if (n >= 8) {
            out.w[0] = load8(p);
            if (n > 8)
                out.w[1] = load8(p + n - 8);
            if (n > 16)
                out.w[2] = load8(p + 8);
        } else if (n >= 4) {
            std::uint32_t a, b;
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + n - 4, 4);
            out.w[0] = a | (std::uint64_t(b) << 32);
        } else if (n > 0) {
            out.w[0] = std::uint64_t(std::uint8_t(p[0])) | (std::uint64_t(std::uint8_t(p[n / 2])) << 8) |
                       (std::uint64_t(std::uint8_t(p[n - 1])) << 16);
        }
        return out;
    }
    static std::uint64_t short_hash(const Words& k) {
        std::uint64_t h = (k.w[0] * 0x9e3779b97f4a7c15ULL) ^ (k.w[1] * 0xc2b2ae3d27d4eb4fULL) ^
                          (k.w[2] * 0x165667b19e3779f9ULL) ^ k.len;
        // The slot is picked by the low bits, so these steps carry the influence of the high bits
        // down to them.
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 32;
        return h;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        // The size starts at 4096 and doubles, so it stays a power of two and mask_ can stand in
        // for a remainder.
        slots_ = std::vector<Slot>(old.empty() ? 4096 : old.size() * 2);
        mask_ = slots_.size() - 1;
        for (Slot& o : old) {
            if (!o.words.used)
                continue;
            // Uses the stored hash, so the texts need not be hashed again, and probes on because
            // the new place may already be taken.
            std::size_t i = o.hash & mask_;
            while (slots_[i].words.used)
                i = (i + 1) & mask_;
            slots_[i] = std::move(o);
        }
        // Guesses name slots by place, and the places have changed.
        for (Scratch& sc : scratch_) {
            sc.key_guess.clear();
            sc.value_guess.clear();
        }
    }
    // The slot of a short text, made when new.
    std::uint32_t short_slot(std::string_view s, const Words& k) {
        // Keeps the table at most half full: with 4096 slots it grows once 2048 are taken. Free
        // slots therefore remain to end the probing below. The same test makes the first table,
        // when there are no slots yet.
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        const std::uint64_t h = short_hash(k);
        std::size_t i = h & mask_;
        for (;;) {
            Slot& slot = slots_[i];
            if (!slot.words.used) {
                slot.hash = h;
                slot.words = k;
                slot.value = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
                // If the pool is full, the slot keeps its own counted text, which works the same
                // way but costs an atomic operation per copy.
                if (!s.empty())
                    if (std::optional<QString> lasting = TextPool::instance().get(s, slot.value))
                        slot.value = std::move(*lasting);
                ++count_;
                return static_cast<std::uint32_t>(i);
            }
            // The hash is compared first, so most other texts met on the way are passed with one
            // comparison.
            if (slot.hash == h && slot.words.same_text(k))
                return static_cast<std::uint32_t>(i);
            i = (i + 1) & mask_;
        }
    }
    // One parser returns texts with the same character data for equal input, which push_value()
    // needs to find duplicate keys.
    QString intern(std::string_view s) {
        if (s.size() > kInternMaxBytes) {
            auto it = interned_.find(s);
            if (it != interned_.end())
                return it->second;
            QString q = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
            interned_.emplace(std::string(s), q);
            return q;
        }
        return slots_[short_slot(s, words_of(s))].value;
    }
    // Objects of one level mostly repeat the previous one's keys in the same order, and
    // often its values (a stop's segment, a track): the slot met at the same place last
    // time is tried first, which spares the hash and the probe into the large table.
    QString intern_guessed(std::string_view s, std::vector<std::uint32_t>& guess, std::size_t at) {
        if (s.size() > kInternMaxBytes)
            return intern(s);
        const Words k = words_of(s);
        // A guess needs no test for a free slot, since it only ever names a filled one and slots
        // are not emptied. Comparing the words makes a wrong guess cost time, never a wrong text.
        if (at < guess.size() && guess[at] != kNoGuess && slots_[guess[at]].words.same_text(k))
            return slots_[guess[at]].value;
        const std::uint32_t i = short_slot(s, k);
        // short_slot may have grown the table and cleared the guesses.
        if (at >= guess.size())
            guess.resize(at + 1, kNoGuess);
        guess[at] = i;
        return slots_[i].value;
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;

    // Long values, unlike long keys, are not interned: nothing compares values by pointer, and
    // storing each one would only fill the map.
    QString text_value(std::string_view s) {
        if (s.size() > kInternMaxBytes)
            return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
        if (depth_ > 0 && scratch_[depth_ - 1].is_object) {
            Scratch& top = scratch_[depth_ - 1];
            // The key before this value has already been counted, so its place is keys_seen - 1.
            // The guess is therefore the value that the previous object of this level had at the
            // same place.
            return intern_guessed(s, top.value_guess, top.keys_seen - 1);
        }
        return intern(s);
    }

    // Members of the open containers, one level each, reused from container to container:
    // a record is built once at its end with exactly its size, instead of growing its
    // vector 1, 2, 4, 8... (a stop of six keys held room for eight).
    struct Scratch {
        bool is_object = false;
        QString key;
        std::vector<Object::Entry> entries;
        std::vector<Value> items;
        std::unordered_map<const void*, std::size_t> seen;  // large objects: key data -> index
        std::size_t keys_seen = 0;                            // keys of the open object so far
        std::vector<std::uint32_t> key_guess, value_guess;    // slot per key place, see intern_guessed
    };
    void open(bool is_object) {
        // Levels are added but not removed, so a later container at this depth finds the guesses
        // of the one before it. Only the count of keys starts again.
        if (depth_ == scratch_.size())
            scratch_.emplace_back();
        Scratch& sc = scratch_[depth_++];
        sc.is_object = is_object;
        sc.keys_seen = 0;
    }
    void push_value(Value v) {
        // With no container open, this is the value of the whole document.
        if (depth_ == 0) {
            result = std::move(v);
            return;
        }
        Scratch& top = scratch_[depth_ - 1];
        if (!top.is_object) {
            top.items.push_back(std::move(v));
            return;
        }
        // Keys are interned, so equal keys share their data: duplicates are found by
        // pointer. Duplicate keys: the first position, the last value.
        const void* kp = top.key.constData();
        // The key's data pointer is taken above, before the key is moved into an entry. For
        // {"a":1,"b":2,"a":3} the third member matches the first, and the result is a = 3 followed
        // by b = 2.
        auto& en = top.entries;
        // Up to 16 entries a plain scan is enough. When the 16th is added, all of them go into
        // seen, and from then on each member costs one hash look-up.
        if (en.size() < 16) {
            for (auto& e : en)
                if (e.first.constData() == kp) {
                    e.second = std::move(v);
                    return;
                }
            en.emplace_back(std::move(top.key), std::move(v));
            if (en.size() == 16)
                for (std::size_t i = 0; i < en.size(); ++i)
                    top.seen.emplace(en[i].first.constData(), i);
            return;
        }
        // en.size() is the position the entry will get if the key is new: the 17th entry is
        // recorded as 16.
        auto [it, fresh] = top.seen.emplace(kp, en.size());
        if (!fresh) {
            en[it->second].second = std::move(v);
            return;
        }
        en.emplace_back(std::move(top.key), std::move(v));
    }

    std::vector<Scratch> scratch_;
    // The number of open containers. scratch_ can be longer, because finished levels are kept.
    std::size_t depth_ = 0;
    std::string buffer_;
    std::unordered_map<std::string, QString, StringHash, StringEq> interned_;
};

boost::json::parse_options parser_options() {
    boost::json::parse_options opt;
    opt.max_depth = kMaxDepth;
    opt.allow_comments = false;
    opt.allow_trailing_commas = false;
    // Broken UTF-8 is refused while parsing, so the conversions to QString work on valid text.
    opt.allow_invalid_utf8 = false;
    return opt;
}

}  // namespace

struct JsonParser::Impl {
    Impl() : parser(parser_options()) {}
    boost::json::basic_parser<Handler> parser;
    bool started = false;
    std::size_t fed = 0;  // bytes consumed so far, for error offsets
};

JsonParser::JsonParser() : impl_(std::make_unique<Impl>()) {}
JsonParser::~JsonParser() = default;

void JsonParser::feed(std::string_view chunk) {
    if (!impl_->started && !chunk.empty()) {
        impl_->started = true;
        // The first non-empty chunk decides. With fewer than three bytes in it the comparison is
        // skipped, and the parser refuses the mark itself, as no JSON text starts with it.
        if (chunk.size() >= 3 && std::memcmp(chunk.data(), "\xEF\xBB\xBF", 3) == 0)
            throw JsonError("Unexpected UTF-8 BOM");
    }
    if (chunk.empty())
        return;
    boost::system::error_code ec;
    // true tells the parser that more may follow, so a chunk may end anywhere, even inside a
    // number or a character.
    const std::size_t n = impl_->parser.write_some(true, chunk.data(), chunk.size(), ec);
    if (ec)
        throw JsonError("JSON: " + ec.message() + " (at byte offset about " + std::to_string(impl_->fed + n) + ")");
    // The parser stops after the first complete value and the white space behind it;
    // anything else there is a second text, which must not replace the first.
    if (n < chunk.size())
        throw JsonError("JSON: extra data after the JSON text (at byte offset " + std::to_string(impl_->fed + n) + ")");
    impl_->fed += n;
}

// To be called once, after the last chunk: the result is moved out of the parser.
Value JsonParser::finish() {
    boost::system::error_code ec;
    // Ends the input. A bare number such as 12 needs this, as until now another digit could have
    // followed.
    impl_->parser.write_some(false, nullptr, 0, ec);
    if (ec)
        throw JsonError("JSON: " + ec.message());
    if (!impl_->parser.done())
        throw JsonError("JSON: incomplete text");
    return std::move(impl_->parser.handler().result);
}

Value parse_json(std::string_view text) {
    JsonParser p;
    p.feed(text);
    return p.finish();
}

// ---- writer ---------------------------------------------------------------

std::string format_double(double d) {
    // Writes the shortest digits that read back as the same double, in plain form for middling
    // sizes and with an exponent otherwise. Zero comes out as 0.0.
    if (std::isnan(d) || std::isinf(d)) {
        // Not representable in JSON; the writer refuses these before calling here.
        if (std::isnan(d))
            return "NaN";
        return d > 0 ? "Infinity" : "-Infinity";
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci: [-]d[.ddd]e[+-]XX
    bool negative = false;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        negative = true;
        pos = 1;
    }
    std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < epos; ++i)
        if (sci[i] != '.')
            digits.push_back(sci[i]);
    // The exponent carries a sign and leading zeros: for 1500.0 the text is 1.5e+03, which leaves
    // the digits "15" and the exponent 3.
    int exponent = std::stoi(sci.substr(epos + 1));
    // Strip trailing zeros of the mantissa (keep one digit).
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int decpt = exponent + 1;  // position of the decimal point relative to the digits
    std::string out;
    if (negative)
        out.push_back('-');
    // 0.00015 has decpt -3 and is written plainly, while 0.00001 has -4 and becomes 1e-05. At the
    // other end 1e16 has decpt 17 and becomes 1e+16.
    if (-4 < decpt && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out += digits;
        } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
            // For 1500.0 decpt is 4 with two digits, so two zeros are added. The closing ".0"
            // makes a reader take the number as a double again, not as an integer.
            out += digits;
            out.append(static_cast<std::size_t>(decpt) - digits.size(), '0');
            out += ".0";
        } else {
            // The point falls among the digits: 12.5 has the digits "125" and decpt 2.
            out += digits.substr(0, static_cast<std::size_t>(decpt));
            out.push_back('.');
            out += digits.substr(static_cast<std::size_t>(decpt));
        }
    } else {
        // One digit goes before the point, and the exponent gets at least two places.
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        int e = decpt - 1;
        out.push_back('e');
        out.push_back(e < 0 ? '-' : '+');
        int ae = e < 0 ? -e : e;
        if (ae < 10)
            out.push_back('0');
        out += std::to_string(ae);
    }
    return out;
}

namespace {

// A threshold, not a limit: the buffer is handed on once it has reached this size, so a piece can
// be larger, above all after a long text.
constexpr std::size_t kFlushBytes = 1 << 20;

// Two ways to write share one buffer. write() walks a finished tree and is given its depth, while
// begin(), end(), key() and value() take the depth from the containers still open. Both lay out
// the text alike.
class Writer {
public:
    Writer(bool indent, const JsonSink& sink) : indent_(indent), sink_(sink) { buf_.reserve(kFlushBytes + 4096); }

    void write(const Value& v, int depth) {
        switch (v.type()) {
        case Value::Type::Null:
            buf_ += "null";
            break;
        case Value::Type::Bool:
            buf_ += v.as_bool() ? "true" : "false";
            break;
        case Value::Type::Int: {
            char tmp[32];
            auto r = std::to_chars(tmp, tmp + sizeof tmp, v.as_int());
            buf_.append(tmp, r.ptr);
            break;
        }
        case Value::Type::UInt: {
            char tmp[32];
            auto r = std::to_chars(tmp, tmp + sizeof tmp, v.as_uint_raw());
            buf_.append(tmp, r.ptr);
            break;
        }
        case Value::Type::Double: {
            const double d = v.as_double();
            // JSON has no form for these. The exception can come after earlier pieces have reached
            // the sink, so the caller must treat the output as incomplete.
            if (!std::isfinite(d))
                throw JsonError("JSON: a number that is not finite cannot be written");
            buf_ += format_double(d);
            break;
        }
        case Value::Type::BigNumber:
            buf_ += *v.number_text();
            break;
        case Value::Type::String:
            write_string(*v.string_ptr());
            break;
        case Value::Type::Array: {
            const ArrayRef a = v.as_array();
            // An empty container stays on one line even in the indented layout; end() does the
            // same for the piecewise way.
            if (a->empty()) {
                buf_ += "[]";
                break;
            }
            buf_.push_back('[');
            bool first = true;
            for (const Value& item : *a) {
                if (!first)
                    buf_.push_back(',');
                first = false;
                newline(depth + 1);
                write(item, depth + 1);
            }
            newline(depth);
            buf_.push_back(']');
            break;
        }
        case Value::Type::Object: {
            const ObjectRef o = v.as_object();
            if (o->empty()) {
                buf_ += "{}";
                break;
            }
            buf_.push_back('{');
            bool first = true;
            for (const auto& [key, item] : *o) {
                if (!first)
                    buf_.push_back(',');
                first = false;
                newline(depth + 1);
                write_string(key);
                buf_ += indent_ ? ": " : ":";
                write(item, depth + 1);
            }
            newline(depth);
            buf_.push_back('}');
            break;
        }
        }
        // Runs after each value, nested ones included, so a large tree is not held in memory as
        // one text.
        if (buf_.size() >= kFlushBytes)
            flush();
    }

    void flush() {
        if (!buf_.empty()) {
            sink_(buf_);
            buf_.clear();
        }
    }

    // ---- piece by piece ----
    void begin(char bracket) {
        // Counts the new container as a member of the one around it, before its own level is
        // opened.
        element_start();
        buf_.push_back(bracket);
        open_.push_back(0);
    }
    void end(char bracket) {
        const std::size_t members = open_.back();
        // The level is removed first, so that the closing bracket is indented like the line that
        // opened it. A container must be open here, and the caller picks the matching bracket.
        open_.pop_back();
        if (members > 0)
            newline(static_cast<int>(open_.size()));
        buf_.push_back(bracket);
        if (buf_.size() >= kFlushBytes)
            flush();
    }
    void key(const QString& k) {
        element_start();
        write_string(k);
        buf_ += indent_ ? ": " : ":";
        // Makes the next element_start() add nothing, so that the value follows its key on the
        // same line.
        after_key_ = true;
    }
    void value(const Value& v) {
        element_start();
        // With one container open the value is written at depth 1 and its members at depth 2, just
        // as in a walk of the whole tree.
        write(v, static_cast<int>(open_.size()));
    }

private:
    void element_start() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (open_.empty())
            return;
        // The count is read before it is raised: the first member sees 0 and gets no comma.
        if (open_.back()++ > 0)
            buf_.push_back(',');
        newline(static_cast<int>(open_.size()));
    }

    std::vector<std::size_t> open_;  // members written so far, per open container
    bool after_key_ = false;

    void newline(int depth) {
        if (!indent_)
            return;
        buf_.push_back('\n');
        buf_.append(static_cast<std::size_t>(depth) * 4, ' ');
    }

    void write_string(const QString& s) {
        static const char hex[] = "0123456789abcdef";
        const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
        const qsizetype n = s.size();
        const std::size_t old = buf_.size();
        // Makes room for the worst case, so the loop can write through a bare pointer without
        // checks. A control character takes six bytes for one unit, other units take at most
        // three, and the quotes add two: three units reserve 20 bytes.
        buf_.resize(old + 6 * static_cast<std::size_t>(n) + 2);
        char* out = buf_.data() + old;
        *out++ = '"';
        for (qsizetype i = 0; i < n; ++i) {
            char16_t c = p[i];
            if (c < 0x80) {
                if (c >= 0x20 && c != '"' && c != '\\') {
                    *out++ = static_cast<char>(c);
                    continue;
                }
                *out++ = '\\';
                switch (c) {
                case '"': *out++ = '"'; break;
                case '\\': *out++ = '\\'; break;
                case '\n': *out++ = 'n'; break;
                case '\r': *out++ = 'r'; break;
                case '\t': *out++ = 't'; break;
                case '\b': *out++ = 'b'; break;
                case '\f': *out++ = 'f'; break;
                default:
                    *out++ = 'u'; *out++ = '0'; *out++ = '0';
                    *out++ = hex[(c >> 4) & 0xF];
                    *out++ = hex[c & 0xF];
                }
                continue;
            }
            char32_t cp = c;
            // Joins a surrogate pair into one code point: D83D and DE00 give 0x10000 + 0xF400 +
            // 0x200 = 0x1F600, written in four bytes.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(p[i + 1]) - 0xDC00);
                // Steps over the second half, which has now been used.
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // Half a pair alone has no form in UTF-8, so the replacement character is written
                // and the text reads back changed.
                cp = 0xFFFD;
            }
            if (cp < 0x800) {
                *out++ = static_cast<char>(0xC0 | (cp >> 6));
                *out++ = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                *out++ = static_cast<char>(0xE0 | (cp >> 12));
                *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                *out++ = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                *out++ = static_cast<char>(0xF0 | (cp >> 18));
                *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                *out++ = static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
        *out++ = '"';
        // Cuts off the unused part of the reserved room; until then the buffer's size is not the
        // length of its text.
        buf_.resize(static_cast<std::size_t>(out - buf_.data()));
    }

    bool indent_;
    // Held by reference, so the sink must outlive the writer.
    const JsonSink& sink_;
    std::string buf_;
};

}  // namespace

// The order of the members matters: the writer refers to the sink beside it, so the sink must be
// built first and destroyed last.
struct JsonWriter::Impl {
    Impl(bool indent, JsonSink s) : sink(std::move(s)), writer(indent, sink) {}
    JsonSink sink;
    Writer writer;
};

JsonWriter::JsonWriter(bool indent, JsonSink sink) : impl_(std::make_unique<Impl>(indent, std::move(sink))) {}
JsonWriter::~JsonWriter() = default;
void JsonWriter::begin_object() { impl_->writer.begin('{'); }
void JsonWriter::end_object() { impl_->writer.end('}'); }
void JsonWriter::begin_array() { impl_->writer.begin('['); }
void JsonWriter::end_array() { impl_->writer.end(']'); }
void JsonWriter::key(const QString& key) { impl_->writer.key(key); }
void JsonWriter::value(const Value& v) { impl_->writer.value(v); }
// Must be called at the end: the destructor does not flush, so whatever is still in the buffer
// would be lost.
void JsonWriter::finish() { impl_->writer.flush(); }

void write_json(const Value& v, bool indent, const JsonSink& sink) {
    Writer w(indent, sink);
    w.write(v, 0);
    // Hands over the rest, which for a small tree is the whole text.
    w.flush();
}

std::string to_json(const Value& v, bool indent) {
    std::string out;
    write_json(v, indent, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace tovrax
