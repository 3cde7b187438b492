// Value: the dynamic value of JSON documents, user-info dictionaries, defaults and archives.
// Immutable-by-convention value type; safe to copy between threads.
#pragma once

#include <cstddef>
#include <atomic>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/Date.h"

namespace rh {

class Error;
class Value;
template <class T> class Result;

using Bytes = std::vector<uint8_t>;

// A reference to a live object (a database, a model, a list of change records) carried by a
// notification or a user-info dictionary. Compared by identity; never serialised.
struct Reference {
    std::shared_ptr<void> object;
    std::type_index type{typeid(void)};
    bool operator==(const Reference& o) const { return object == o.object; }
};

namespace value_detail {

// The list or dictionary of a Value, shared by the copies of that Value until one of them is
// changed (that copy then takes a copy of its own), so copying a whole document costs one count.
// A container handed out for changes in place (a pointer or reference into it that the holder may
// write through later) is never shared again: copies of it copy its elements, as plain containers
// would, so a write through such a reference reaches this Value alone.
template <class T>
class Shared {
public:
    explicit Shared(T value) : node_(new Node(std::move(value))) {}
    Shared(const Shared& o) : node_(o.share()) {}
    Shared(Shared&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
    Shared& operator=(const Shared& o) {
        if (this != &o) {
            Node* n = o.share();
            release();
            node_ = n;
        }
        return *this;
    }
    Shared& operator=(Shared&& o) noexcept {
        if (this != &o) {
            release();
            node_ = std::exchange(o.node_, nullptr);
        }
        return *this;
    }
    ~Shared() { release(); }

    const T& get() const { return node_ ? node_->value : empty(); }
    // The container for a change, this Value's alone; `handedOut`: the caller keeps a way to
    // change it later (it is then never shared).
    T& change(bool handedOut) {
        if (!node_) {
            node_ = new Node(T());
        } else if (node_->refs.load(std::memory_order_acquire) != 1) {
            Node* own = new Node(node_->value);
            release();
            node_ = own;
        }
        if (handedOut) node_->handedOut = true;
        return node_->value;
    }
    bool operator==(const Shared& o) const { return node_ == o.node_ || get() == o.get(); }

private:
    struct Node {
        explicit Node(T v) : value(std::move(v)) {}
        std::atomic<uint32_t> refs{1};
        bool handedOut = false;
        T value;
    };
    Node* share() const {
        if (!node_) return nullptr;
        if (node_->handedOut) return new Node(node_->value);
        node_->refs.fetch_add(1, std::memory_order_relaxed);
        return node_;
    }
    void release() {
        if (node_ && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
        node_ = nullptr;
    }
    static const T& empty() {
        static const T none;
        return none;
    }
    Node* node_;
};

// The dictionary of a Value, shared by its copies as above, in one of two forms. A dictionary
// built by changes is a map. A small dictionary made whole at once (Value::SmallDictionary, as a
// stored object is read back) keeps its entries sorted side by side after the node, in the node's
// one allocation: made and freed at once, and a look-up reads neighbouring memory instead of a node
// per entry. Read as a map (`get`), it builds the map once and keeps it beside the entries (threads
// may race to build it: one map wins, the others are dropped); its first change makes it a map.
class SharedDict {
public:
    using Map = std::map<std::string, Value, std::less<>>;
    struct Node;

    explicit SharedDict(Map value);
    SharedDict(const SharedDict& o) : node_(o.share()) {}
    SharedDict(SharedDict&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
    SharedDict& operator=(const SharedDict& o) {
        if (this != &o) {
            Node* n = o.share();
            release();
            node_ = n;
        }
        return *this;
    }
    SharedDict& operator=(SharedDict&& o) noexcept {
        if (this != &o) {
            release();
            node_ = std::exchange(o.node_, nullptr);
        }
        return *this;
    }
    ~SharedDict() { release(); }
    // Takes a node made by Value::SmallDictionary.
    static SharedDict adopt(Node* node) {
        SharedDict d;
        d.node_ = node;
        return d;
    }

    const Map& get() const;
    Map& change(bool handedOut);  // as Shared<T>::change
    const Value* find(std::string_view key) const;
    size_t size() const;
    // Every entry in key order, without building a map.
    void forEach(void (*fn)(void* context, const std::string& key, const Value& value), void* context) const;
    bool operator==(const SharedDict& o) const;

private:
    SharedDict() : node_(nullptr) {}
    Node* share() const;
    void release() {
        if (node_) releaseNode(node_);
        node_ = nullptr;
    }
    static void releaseNode(Node* node);
    Node* node_;
};

}  // namespace value_detail

class Value {
public:
    enum class Kind { Null, Bool, Int, Double, String, Date, Data, Array, Dictionary, Reference };
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(int64_t(i)) {}
    Value(unsigned i) : v_(int64_t(i)) {}
    Value(long i) : v_(int64_t(i)) {}
    Value(long long i) : v_(int64_t(i)) {}
    Value(unsigned long i) : v_(int64_t(i)) {}
    Value(unsigned long long i) : v_(int64_t(i)) {}
    Value(double d) : v_(d) {}
    Value(float d) : v_(double(d)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Date d) : v_(d) {}
    Value(Bytes b) : v_(std::move(b)) {}
    Value(Array a) : v_(SharedArray(std::move(a))) {}
    Value(Dictionary d) : v_(SharedDictionary(std::move(d))) {}
    Value(std::initializer_list<std::pair<const std::string, Value>> d) : v_(SharedDictionary(Dictionary(d))) {}
    Value(rh::Reference r) : v_(std::move(r)) {}

    template <class T>
    static Value reference(std::shared_ptr<T> object) {
        return Value(rh::Reference{std::static_pointer_cast<void>(std::move(object)), typeid(T)});
    }
    static Value array(Array a = {}) { return Value(std::move(a)); }
    static Value dictionary(Dictionary d = {}) { return Value(std::move(d)); }

    // A dictionary of a few entries made whole at once (a stored object read back): up to
    // kMaxEntries entries live side by side in one allocation, read as a `Dictionary` only when
    // asked for one (ifDictionary, iteration); more entries make a plain dictionary. Entries may
    // come in any order; a key added twice keeps its last value, as `set` would. The Value behaves
    // as any other dictionary: equal to the same entries built by `set`, changed the same way.
    class SmallDictionary;

    Kind kind() const { return Kind(v_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isBool() || isInt() || isDouble(); }
    bool isString() const { return kind() == Kind::String; }
    bool isDate() const { return kind() == Kind::Date; }
    bool isData() const { return kind() == Kind::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }
    bool isReference() const { return kind() == Kind::Reference; }

    // Exact accessors: nullptr when the kind differs.
    const bool* ifBool() const { return std::get_if<bool>(&v_); }
    const int64_t* ifInt() const { return std::get_if<int64_t>(&v_); }
    const double* ifDouble() const { return std::get_if<double>(&v_); }
    const std::string* ifString() const { return std::get_if<std::string>(&v_); }
    const Date* ifDate() const { return std::get_if<Date>(&v_); }
    const Bytes* ifData() const { return std::get_if<Bytes>(&v_); }
    // Copies of a Value share its list or dictionary; the non-const accessors below give this
    // Value its own first (see value_detail::Shared).
    const Array* ifArray() const {
        auto* a = std::get_if<SharedArray>(&v_);
        return a ? &a->get() : nullptr;
    }
    Array* ifArray() {
        auto* a = std::get_if<SharedArray>(&v_);
        return a ? &a->change(true) : nullptr;
    }
    const Dictionary* ifDictionary() const {
        auto* d = std::get_if<SharedDictionary>(&v_);
        return d ? &d->get() : nullptr;
    }
    Dictionary* ifDictionary() {
        auto* d = std::get_if<SharedDictionary>(&v_);
        return d ? &d->change(true) : nullptr;
    }
    template <class T>
    std::shared_ptr<T> ifReference() const {
        auto* r = std::get_if<rh::Reference>(&v_);
        if (!r || r->type != typeid(T)) return nullptr;
        return std::static_pointer_cast<T>(r->object);
    }

    // Converting reads, as the platform's number and string objects answer them:
    // - boolValue: numbers are true when non-zero; a string is true when, after leading blanks,
    //   a sign and leading zeros, it begins with Y, y, T, t or a digit 1-9. Anything else is false.
    // - int64Value / doubleValue: numbers convert; a string reads its leading decimal number
    //   (locale-independent), 0 when it has none; other kinds read 0.
    // - stringValue: strings as they are; integers in decimal; doubles in shortest round-trip form;
    //   booleans "1"/"0" (the platform's number description); other kinds "".
    bool boolValue() const;
    int64_t int64Value() const;
    int32_t int32Value() const { return int32_t(int64Value()); }
    double doubleValue() const;
    std::string stringValue() const;
    // A number or numeric string as an exact 64-bit integer; nullopt for anything else
    // (a fractional double, text that is not wholly a number, null).
    std::optional<int64_t> exactInt64() const;

    // Dictionary and array access. Reading a missing key or index answers a shared null.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](size_t index) const;
    const Value& operator[](int index) const { return (*this)[size_t(index < 0 ? SIZE_MAX : size_t(index))]; }
    const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
    const Value& operator[](const std::string& key) const { return (*this)[std::string_view(key)]; }
    // Writes a key, making this a dictionary when null. Throws std::logic_error on other kinds.
    void set(std::string key, Value v);
    // The slot of a key for in-place changes, created null when missing (same rules as set).
    Value& slot(const std::string& key);
    bool contains(std::string_view key) const;
    // A dotted key path ("userSettingDTO.secret") through nested dictionaries.
    const Value& atPath(std::string_view dottedPath) const;
    size_t size() const;                               // elements of an array or dictionary, else 0
    // Every entry of a dictionary in key order, f(const std::string&, const Value&), without
    // building a `Dictionary` for one that was made small; nothing for other kinds.
    template <class F>
    void forEachEntry(F&& f) const {
        auto* d = std::get_if<SharedDictionary>(&v_);
        if (!d) return;
        using Fn = std::remove_reference_t<F>;
        d->forEach([](void* context, const std::string& k, const Value& v) { (*static_cast<Fn*>(context))(k, v); },
                   const_cast<void*>(static_cast<const void*>(&f)));
    }
    void push_back(Value v);                           // makes this an array when null

    bool operator==(const Value& o) const { return v_ == o.v_; }
    bool operator!=(const Value& o) const { return !(v_ == o.v_); }

    // JSON. Integers stay 64-bit integers (a number with a fraction or exponent is a double; an
    // integer beyond 64 bits reads as a double). Documents nested deeper than kMaxJsonDepth are
    // refused. Written JSON: dates as milliseconds since 1970, data as Base64 text, references as
    // null; dictionary keys in sorted order, no spaces unless pretty.
    static constexpr int kMaxJsonDepth = 256;
    static Result<Value> fromJson(std::string_view text);
    std::string toJson(bool pretty = false) const;

    // A short human-readable form for logs and test failures.
    std::string debugDescription() const;

private:
    using SharedArray = value_detail::Shared<Array>;
    using SharedDictionary = value_detail::SharedDict;
    // The dictionary to change (made when null; throws std::logic_error naming `what` on other kinds).
    Dictionary& dictionaryToChange(bool handedOut, const char* what);
    std::variant<std::nullptr_t, bool, int64_t, double, std::string, Date, Bytes, SharedArray, SharedDictionary,
                 rh::Reference>
        v_;
};

class Value::SmallDictionary {
public:
    static constexpr size_t kMaxEntries = 16;
    explicit SmallDictionary(size_t capacity);
    SmallDictionary(const SmallDictionary&) = delete;
    SmallDictionary& operator=(const SmallDictionary&) = delete;
    ~SmallDictionary();
    // At most `capacity` distinct keys (std::logic_error past it).
    void add(std::string key, Value value);
    // The entry of `key`, null (a key it has is set back to null), for its value to be made in
    // place; the reference holds until the next add or emplace.
    Value& emplace(std::string key);
    Value take();

private:
    value_detail::SharedDict::Node* node_ = nullptr;
    Dictionary map_;  // past kMaxEntries
};

}  // namespace rh
