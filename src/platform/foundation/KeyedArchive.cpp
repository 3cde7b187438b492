/*
 * Turns objects and plain values into a checked binary archive and back, through a tree of tagged
 * nodes in between. When writing, each object encodes itself into the fields of its own node by
 * way of a child archiver, and the finished tree is flattened behind a header with length and
 * checksum. When reading, the whole archive is verified and parsed into nodes before any object is
 * built; then a factory, looked up by class name, makes each object from its node. The unarchivers
 * of one archive share a context that owns the tree and keeps the first error, which stops further
 * object decoding. Classes must therefore be registered before an archive that names them is
 * decoded.
 */
#include "platform/foundation/KeyedArchive.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"

namespace rh {

// Persisted: never renumber.
enum class ArchiveTag : uint8_t {
    Null = 0,
    False = 1,
    True = 2,
    Int32 = 3,
    Int64 = 4,
    Double = 5,
    Date = 6,
    String = 7,
    Data = 8,
    Array = 9,
    Dictionary = 10,
    // The highest tag: Reader::node rejects anything above it, so a new tag must also move that
    // bound.
    Object = 11,
};

// One value of the tree. Which members count depends on tag; the others keep their defaults and
// are not written.
struct KeyedUnarchiver::Node {
    ArchiveTag tag = ArchiveTag::Null;
    int64_t i = 0;
    // Holds a double, or for a date the seconds since 1970.
    double d = 0;
    std::string s;  // string value, or the class name of an object
    Bytes data;
    int32_t version = 0;
    std::vector<Node> items;
    // Sorted by key, so the same content gives the same bytes whatever the order of the encode
    // calls.
    std::map<std::string, Node, std::less<>> fields;  // dictionary entries, or an object's fields
};

using Node = KeyedUnarchiver::Node;

// Shared by all unarchivers of one archive. They point straight into root, so it must be in its
// final place before the first of them is made and must not change afterwards.
struct KeyedUnarchiver::Context {
    Node root;
    std::optional<Error> error;
};

// The object node being filled, and its level in the finished tree: 0 for the root, one more for
// an object in a field, two more for an object in a list, because the list is a level itself.
struct KeyedArchiver::Impl {
    Node node;
    int depth = 0;
};

namespace {

constexpr uint8_t kMagic[4] = {'R', 'H', 'K', 'A'};
constexpr uint8_t kFormatVersion = 1;
// Magic, version, payload length and checksum make 13 bytes, so the payload starts at byte 13.
constexpr size_t kHeaderSize = 4 + 1 + 4 + 4;

Error archiveError(FoundationErrorCode code, std::string what) {
    return foundationError(code, what);
}

// The common CRC-32 in its reflected, table-driven form; the bytes of "123456789" give CBF43926.
// Stored archives depend on it, so its results must not change.
uint32_t crc32(const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Takes one bit per round. For i = 128, seven shifts bring c to 1, and the eighth
            // finds the low bit set and leaves 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ---- Value <-> Node

Node nodeFromValue(const Value& v, int depth) {
    Node n;
    // The same limit and the same counting from 0 as in Reader::node, so that what is written here
    // is not refused for its depth when read back.
    if (depth > kMaxArchiveDepth) {
        RH_LOG(Error) << "archive: value nested too deeply, written as null";
        return n;
    }
    switch (v.kind()) {
    case Value::Kind::Null:
    // A reference has no archived form: it is written as null and comes back as null.
    case Value::Kind::Reference:
        break;
    case Value::Kind::Bool:
        n.tag = *v.ifBool() ? ArchiveTag::True : ArchiveTag::False;
        break;
    case Value::Kind::Int:
        // Values use the 64-bit tag for every integer; the 32-bit tag comes from encodeInt32.
        n.tag = ArchiveTag::Int64;
        n.i = *v.ifInt();
        break;
    case Value::Kind::Double:
        n.tag = ArchiveTag::Double;
        n.d = *v.ifDouble();
        break;
    case Value::Kind::String:
        n.tag = ArchiveTag::String;
        n.s = *v.ifString();
        break;
    case Value::Kind::Date:
        n.tag = ArchiveTag::Date;
        n.d = v.ifDate()->secondsSince1970();
        break;
    case Value::Kind::Data:
        n.tag = ArchiveTag::Data;
        n.data = *v.ifData();
        break;
    case Value::Kind::Array:
        n.tag = ArchiveTag::Array;
        for (auto& e : *v.ifArray()) n.items.push_back(nodeFromValue(e, depth + 1));
        break;
    case Value::Kind::Dictionary:
        n.tag = ArchiveTag::Dictionary;
        for (auto& [k, e] : *v.ifDictionary()) n.fields.emplace(k, nodeFromValue(e, depth + 1));
        break;
    }
    return n;
}

// The reverse of nodeFromValue. Both integer widths become one integer kind, and an object node
// becomes null, since a Value cannot hold an archived object. The recursion is bounded, because
// the reader has already limited the depth.
Value valueFromNode(const Node& n) {
    switch (n.tag) {
    case ArchiveTag::Null:
    case ArchiveTag::Object:
        return {};
    case ArchiveTag::False:
        return false;
    case ArchiveTag::True:
        return true;
    case ArchiveTag::Int32:
    case ArchiveTag::Int64:
        return Value(n.i);
    case ArchiveTag::Double:
        return Value(n.d);
    case ArchiveTag::Date:
        return Value(Date::fromSeconds(n.d));
    case ArchiveTag::String:
        return Value(n.s);
    case ArchiveTag::Data:
        return Value(n.data);
    case ArchiveTag::Array: {
        Value::Array a;
        a.reserve(n.items.size());
        for (auto& e : n.items) a.push_back(valueFromNode(e));
        return Value(std::move(a));
    }
    case ArchiveTag::Dictionary: {
        Value::Dictionary d;
        for (auto& [k, e] : n.fields) d.emplace(k, valueFromNode(e));
        return Value(std::move(d));
    }
    }
    return {};
}

// ---- Writing

class Writer {
public:
    void u8(uint8_t v) { out.push_back(v); }
    // Least significant byte first, whatever the machine's own order: 0x0102 in four bytes is 02
    // 01 00 00.
    void fixed(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
    // Seven bits per byte, low group first, with the high bit set while more follow. 300 is
    // written as AC 02: its low seven bits are 2C, plus the flag 80, and then the remaining 2.
    // Zero takes one byte.
    void varint(uint64_t v) {
        while (v >= 0x80) {
            out.push_back(uint8_t(v | 0x80));
            v >>= 7;
        }
        out.push_back(uint8_t(v));
    }
    // Length first, then the raw bytes: "ab" is 02 61 62. No terminator is needed, and zero bytes
    // may occur inside.
    void bytes(const void* p, size_t n) {
        varint(n);
        auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    // Copies the bit pattern, so the value comes back exactly, infinities and negative zero
    // included.
    void dbl(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        fixed(bits, 8);
    }
    // The tag, then a body whose layout follows from it. Reader::node must consume the same bytes
    // in the same order, so the two change together.
    void node(const Node& n) {
        u8(uint8_t(n.tag));
        switch (n.tag) {
        case ArchiveTag::Null:
        case ArchiveTag::False:
        case ArchiveTag::True:
            break;
        case ArchiveTag::Int32:
            // Through unsigned, so a negative number keeps its two's complement bits: -1 is FF FF
            // FF FF.
            fixed(uint32_t(int32_t(n.i)), 4);
            break;
        case ArchiveTag::Int64:
            fixed(uint64_t(n.i), 8);
            break;
        case ArchiveTag::Double:
        case ArchiveTag::Date:
            dbl(n.d);
            break;
        case ArchiveTag::String:
            bytes(n.s.data(), n.s.size());
            break;
        case ArchiveTag::Data:
            bytes(n.data.data(), n.data.size());
            break;
        case ArchiveTag::Array:
            varint(n.items.size());
            for (auto& e : n.items) node(e);
            break;
        case ArchiveTag::Object:
            // An object is a dictionary with its class name and version in front, hence the shared
            // code below.
            bytes(n.s.data(), n.s.size());
            fixed(uint32_t(n.version), 4);
            [[fallthrough]];
        case ArchiveTag::Dictionary:
            varint(n.fields.size());
            for (auto& [k, e] : n.fields) {
                bytes(k.data(), k.size());
                node(e);
            }
            break;
        }
    }
    Bytes out;
};

// The payload is built first because the header carries its length and checksum. A null value has
// a payload of one byte, 00, and so an archive of 14 bytes.
Bytes serialise(const Node& root) {
    Writer payload;
    payload.node(root);
    Writer w;
    w.out.insert(w.out.end(), kMagic, kMagic + 4);
    w.u8(kFormatVersion);
    w.fixed(payload.out.size(), 4);
    w.fixed(crc32(payload.out.data(), payload.out.size()), 4);
    w.out.insert(w.out.end(), payload.out.begin(), payload.out.end());
    // A member of a local object is not moved on return by itself; without std::move the whole
    // archive would be copied.
    return std::move(w.out);
}

// ---- Reading

class Reader {
public:
    // Borrows the bytes, which must outlive the reader. Each read checks what is left before it
    // touches them, and returns false after the first problem.
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    size_t left() const { return size_t(end_ - p_); }
    bool u8(uint8_t& v) {
        if (left() < 1) return fail("truncated");
        v = *p_++;
        return true;
    }
    bool fixed(uint64_t& v, int bytes) {
        if (left() < size_t(bytes)) return fail("truncated");
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(p_[i]) << (8 * i);
        p_ += bytes;
        return true;
    }
    // Takes at most ten bytes, the last at shift 63, and fails if that one still asks for more. AC
    // 02 gives 2C, which is 44, plus 2 shifted by 7, which is 256: 300.
    bool varint(uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!u8(b)) return false;
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return fail("bad length");
    }
    // A length or count: never more than the bytes left (each element takes at least one byte).
    bool count(size_t& n) {
        uint64_t v;
        if (!varint(v)) return false;
        if (v > left()) return fail("length past the end");
        n = size_t(v);
        return true;
    }
    // Reads a length and that many bytes into a string or a byte vector, replacing its content.
    // Length zero gives an empty one.
    template <class Out>
    bool chunk(Out& out) {
        size_t n;
        if (!count(n)) return false;
        out.assign(p_, p_ + n);
        p_ += n;
        return true;
    }
    bool node(Node& n, int depth) {
        // Checked before anything is read, so nested input cannot drive the recursion deeper than
        // the limit.
        if (depth > kMaxArchiveDepth) return fail("nested too deeply");
        uint8_t tag;
        if (!u8(tag)) return false;
        // Must come before the cast, so that the switch only meets tags that have a name.
        if (tag > uint8_t(ArchiveTag::Object)) return fail("unknown tag");
        n.tag = ArchiveTag(tag);
        uint64_t v;
        switch (n.tag) {
        case ArchiveTag::Null:
        case ArchiveTag::False:
        case ArchiveTag::True:
            return true;
        case ArchiveTag::Int32:
            if (!fixed(v, 4)) return false;
            // Narrowing through unsigned brings the sign back: FF FF FF FF becomes -1.
            n.i = int32_t(uint32_t(v));
            return true;
        case ArchiveTag::Int64:
            if (!fixed(v, 8)) return false;
            n.i = int64_t(v);
            return true;
        case ArchiveTag::Double:
        case ArchiveTag::Date:
            if (!fixed(v, 8)) return false;
            std::memcpy(&n.d, &v, 8);
            return true;
        case ArchiveTag::String:
            return chunk(n.s);
        case ArchiveTag::Data:
            return chunk(n.data);
        case ArchiveTag::Array: {
            size_t c;
            if (!count(c)) return false;
            // count() has bounded c by the bytes left, so the allocation depends on the size of
            // the input and not on a number the input merely claims.
            n.items.resize(c);
            for (auto& e : n.items)
                if (!node(e, depth + 1)) return false;
            return true;
        }
        case ArchiveTag::Object:
            if (!chunk(n.s)) return false;
            // The class name selects the factory, so an object without one could not be built.
            if (n.s.empty()) return fail("object without a class name");
            if (!fixed(v, 4)) return false;
            n.version = int32_t(uint32_t(v));
            [[fallthrough]];
        case ArchiveTag::Dictionary: {
            size_t c;
            if (!count(c)) return false;
            for (size_t i = 0; i < c; ++i) {
                std::string key;
                if (!chunk(key)) return false;
                Node child;
                if (!node(child, depth + 1)) return false;
                // emplace reports an existing key. The writer takes its keys from a map and cannot
                // repeat one, so a repetition means damage.
                if (!n.fields.emplace(std::move(key), std::move(child)).second) return fail("duplicate key");
            }
            return true;
        }
        }
        return fail("unknown tag");
    }
    const std::string& problem() const { return problem_; }

private:
    // Returns false so that callers can report and leave in one statement. The first message
    // stays, since it names the place where reading went wrong.
    bool fail(const char* what) {
        if (problem_.empty()) problem_ = what;
        return false;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    std::string problem_;
};

// Runs from the cheapest check to the dearest: size and magic, version, length, checksum, and only
// then the tree. The size test has to be first, because the header bytes are read by index below.
Result<Node> parse(const Bytes& data) {
    if (data.size() < kHeaderSize || std::memcmp(data.data(), kMagic, 4) != 0)
        return archiveError(FoundationErrorCode::Corrupt, "not an archive");
    // A higher version is reported as unsupported and a lower one as corrupt, so a caller can tell
    // a newer archive from a broken one.
    if (data[4] != kFormatVersion)
        return archiveError(data[4] > kFormatVersion ? FoundationErrorCode::Unsupported : FoundationErrorCode::Corrupt,
                            "archive format version " + std::to_string(data[4]));
    uint64_t length = 0, crc = 0;
    // Length is in bytes 5 to 8 and checksum in bytes 9 to 12, low byte first as Writer::fixed
    // puts them.
    for (int i = 0; i < 4; ++i) length |= uint64_t(data[5 + i]) << (8 * i);
    for (int i = 0; i < 4; ++i) crc |= uint64_t(data[9 + i]) << (8 * i);
    // Has to match exactly: an archive of 14 bytes must state a length of 1. Extra bytes at the
    // end fail as missing ones do.
    if (length != data.size() - kHeaderSize) return archiveError(FoundationErrorCode::Corrupt, "archive truncated");
    const uint8_t* payload = data.data() + kHeaderSize;
    if (crc32(payload, size_t(length)) != uint32_t(crc))
        return archiveError(FoundationErrorCode::Corrupt, "archive checksum mismatch");
    Reader r(payload, size_t(length));
    Node root;
    if (!r.node(root, 0)) return archiveError(FoundationErrorCode::Corrupt, "damaged archive: " + r.problem());
    // The root node must use up the payload; anything left over means the structure and the length
    // disagree.
    if (r.left() != 0) return archiveError(FoundationErrorCode::Corrupt, "damaged archive: trailing bytes");
    return root;
}

// ---- Registry

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, ArchiveRegistry::Factory, std::less<>>& registry() {
    // Built on first use, so classes can register from static initialisers in other source files.
    static std::map<std::string, ArchiveRegistry::Factory, std::less<>> r;
    return r;
}

// Hands out a copy, so the lock is free again before the factory runs. A factory may decode nested
// objects and come back here, which would deadlock if the mutex were still held. An unknown name
// gives an empty function.
ArchiveRegistry::Factory factoryFor(std::string_view name) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(name);
    return it == registry().end() ? ArchiveRegistry::Factory() : it->second;
}

}  // namespace

// Registering a name again replaces its factory.
void ArchiveRegistry::registerClass(std::string className, Factory factory) {
    std::lock_guard lock(registryMutex());
    registry()[std::move(className)] = std::move(factory);
}

bool ArchiveRegistry::isRegistered(std::string_view className) {
    std::lock_guard lock(registryMutex());
    return registry().find(className) != registry().end();
}

void ArchiveRegistry::unregisterClass(std::string_view className) {
    std::lock_guard lock(registryMutex());
    if (auto it = registry().find(className); it != registry().end()) registry().erase(it);
}

// ---- KeyedArchiver

KeyedArchiver::KeyedArchiver() : impl_(std::make_unique<Impl>()) { impl_->node.tag = ArchiveTag::Object; }
// Makes the archiver for a nested object. Only the depth comes from the parent; the child fills a
// node of its own, which the caller then moves into place.
KeyedArchiver::KeyedArchiver(Impl* parent, int extraDepth) : KeyedArchiver() {
    impl_->depth = parent->depth + extraDepth;
}
KeyedArchiver::~KeyedArchiver() = default;

namespace {
Node& slot(KeyedArchiver::Impl& impl, std::string_view key) {
    auto it = impl.node.fields.find(key);
    if (it == impl.node.fields.end()) it = impl.node.fields.emplace(std::string(key), Node{}).first;
    // Resets the node, so encoding a key twice keeps only the second value, with nothing left over
    // from a first one of another type.
    it->second = Node{};
    return it->second;
}
}  // namespace

void KeyedArchiver::encodeInt32(int32_t value, std::string_view key) {
    Node& n = slot(*impl_, key);
    n.tag = ArchiveTag::Int32;
    n.i = value;
}
void KeyedArchiver::encodeInt64(int64_t value, std::string_view key) {
    Node& n = slot(*impl_, key);
    n.tag = ArchiveTag::Int64;
    n.i = value;
}
void KeyedArchiver::encodeDouble(double value, std::string_view key) {
    Node& n = slot(*impl_, key);
    n.tag = ArchiveTag::Double;
    n.d = value;
}
void KeyedArchiver::encodeBool(bool value, std::string_view key) {
    // The slot starts as a fresh node, and a bool lives entirely in its tag.
    slot(*impl_, key).tag = value ? ArchiveTag::True : ArchiveTag::False;
}
void KeyedArchiver::encodeString(std::string_view value, std::string_view key) {
    Node& n = slot(*impl_, key);
    n.tag = ArchiveTag::String;
    n.s = value;
}
void KeyedArchiver::encodeDate(Date value, std::string_view key) {
    Node& n = slot(*impl_, key);
    n.tag = ArchiveTag::Date;
    n.d = value.secondsSince1970();
}
void KeyedArchiver::encodeData(const Bytes& value, std::string_view key) {
    Node& n = slot(*impl_, key);
    n.tag = ArchiveTag::Data;
    n.data = value;
}
void KeyedArchiver::encodeValue(const Value& value, std::string_view key) {
    // The value sits one level below this object, so its nesting is counted from there.
    slot(*impl_, key) = nodeFromValue(value, impl_->depth + 1);
}

// A null object removes the key, and decodeObject returns null for a missing key, so null survives
// the round trip without a tag of its own.
void KeyedArchiver::encodeObject(const Archivable* object, std::string_view key) {
    if (!object) {
        if (auto it = impl_->node.fields.find(key); it != impl_->node.fields.end()) impl_->node.fields.erase(it);
        return;
    }
    // Ends the recursion when objects refer to each other in a circle: each round adds a level
    // until the limit is passed, and that object is then left out.
    if (impl_->depth + 1 > kMaxArchiveDepth) {
        RH_LOG(Error) << "archive: objects nested too deeply (a cycle?) at class " << object->className();
        return;
    }
    KeyedArchiver child(impl_.get(), 1);
    // Name and version are set here, not by encode(): the name finds the factory on reading, and
    // the version lets it recognise older layouts.
    child.impl_->node.s = object->className();
    child.impl_->node.version = object->classVersion();
    object->encode(child);
    slot(*impl_, key) = std::move(child.impl_->node);
}

void KeyedArchiver::encodeObjects(const std::vector<const Archivable*>& objects, std::string_view key) {
    Node list;
    list.tag = ArchiveTag::Array;
    // The list takes one level and its objects the next, hence two. Past the limit an empty list
    // is written under the key.
    if (impl_->depth + 2 > kMaxArchiveDepth) {
        RH_LOG(Error) << "archive: objects nested too deeply (a cycle?)";
    } else {
        for (const Archivable* o : objects) {
            // Null entries are dropped, so positions can shift: a list of a, null, b is archived
            // as a, b.
            if (!o) continue;
            KeyedArchiver child(impl_.get(), 2);
            child.impl_->node.s = o->className();
            child.impl_->node.version = o->classVersion();
            o->encode(child);
            list.items.push_back(std::move(child.impl_->node));
        }
    }
    slot(*impl_, key) = std::move(list);
}

Bytes KeyedArchiver::archivedData(const Archivable& root) {
    KeyedArchiver a;
    a.impl_->node.s = root.className();
    a.impl_->node.version = root.classVersion();
    root.encode(a);
    return serialise(a.impl_->node);
}

Status KeyedArchiver::archiveRootObject(const Archivable& root, const std::string& path, unsigned mode) {
    return FileManager::writeFileAtomically(path, archivedData(root), mode_t(mode));
}

// Writes a bare value without a class, to be read with unarchiveValue. unarchiveObject refuses it,
// as its root is not an object.
Bytes KeyedArchiver::archivedValue(const Value& value) { return serialise(nodeFromValue(value, 0)); }

// ---- KeyedUnarchiver

KeyedUnarchiver::KeyedUnarchiver(std::shared_ptr<Context> context, const Node* object)
    : context_(std::move(context)), object_(object) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

// The pointer leads into the tree owned by the context and stays valid as long as that does.
const Node* KeyedUnarchiver::field(std::string_view key) const {
    auto it = object_->fields.find(key);
    return it == object_->fields.end() ? nullptr : &it->second;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return field(key) != nullptr; }

std::vector<std::string> KeyedUnarchiver::allKeys() const {
    std::vector<std::string> keys;
    for (auto& [k, v] : object_->fields) keys.push_back(k);
    return keys;
}

// Lenient about the stored type, so a field may change its numeric type between versions. A
// missing key, false, and types that are not numbers all give 0; containsValueForKey tells a
// missing key from a stored 0.
int64_t KeyedUnarchiver::decodeInt64(std::string_view key) const {
    const Node* n = field(key);
    if (!n) return 0;
    switch (n->tag) {
    case ArchiveTag::Int32:
    case ArchiveTag::Int64:
        return n->i;
    case ArchiveTag::True:
        return 1;
    case ArchiveTag::Double: {
        // Out-of-range doubles would be undefined behaviour to convert.
        if (!(n->d > -9.2e18 && n->d < 9.2e18)) return 0;
        // Cuts towards zero: 2.9 gives 2 and -2.9 gives -2. NaN fails both comparisons above and
        // has already returned 0.
        return int64_t(n->d);
    }
    default:
        return 0;
    }
}

// Keeps the low 32 bits of a wider number: 4294967297 comes back as 1.
int32_t KeyedUnarchiver::decodeInt32(std::string_view key) const { return int32_t(uint32_t(uint64_t(decodeInt64(key)))); }

double KeyedUnarchiver::decodeDouble(std::string_view key) const {
    const Node* n = field(key);
    if (!n) return 0;
    switch (n->tag) {
    case ArchiveTag::Double:
        return n->d;
    case ArchiveTag::Int32:
    case ArchiveTag::Int64:
        // Integers beyond 2 to the power of 53 may be rounded, as a double cannot hold them all.
        return double(n->i);
    case ArchiveTag::True:
        return 1;
    default:
        return 0;
    }
}

bool KeyedUnarchiver::decodeBool(std::string_view key) const {
    const Node* n = field(key);
    if (!n) return false;
    switch (n->tag) {
    case ArchiveTag::True:
        return true;
    case ArchiveTag::Int32:
    case ArchiveTag::Int64:
        return n->i != 0;
    case ArchiveTag::Double:
        return n->d != 0;
    default:
        return false;
    }
}

// No conversion here: a number stored under the key gives an empty string, just as a missing key
// does.
std::string KeyedUnarchiver::decodeString(std::string_view key) const {
    const Node* n = field(key);
    return n && n->tag == ArchiveTag::String ? n->s : std::string();
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) const {
    const Node* n = field(key);
    if (!n || n->tag != ArchiveTag::Date) return std::nullopt;
    return Date::fromSeconds(n->d);
}

Bytes KeyedUnarchiver::decodeData(std::string_view key) const {
    const Node* n = field(key);
    return n && n->tag == ArchiveTag::Data ? n->data : Bytes();
}

// Null can mean three things: a missing key, a stored null, or a field that holds an object, which
// decodeObject reads.
Value KeyedUnarchiver::decodeValue(std::string_view key) const {
    const Node* n = field(key);
    return n ? valueFromNode(*n) : Value();
}

namespace {
// Builds one object by running its class's factory on a child unarchiver that sees only this
// node's fields. Null always comes with an error in the context, which the caller of the whole
// decode gets to see.
std::shared_ptr<Archivable> decodeObjectNode(const std::shared_ptr<KeyedUnarchiver::Context>& context, const Node& n) {
    // After the first error no further factory runs, so a failure deep in the tree ends the rest
    // quickly.
    if (context->error) return nullptr;
    auto factory = factoryFor(n.s);
    if (!factory) {
        context->error = archiveError(FoundationErrorCode::UnknownClass, "archive names unknown class " + n.s);
        return nullptr;
    }
    KeyedUnarchiver child(context, &n);
    auto object = factory(child);
    // Tested before the null check, so that an error set by the factory or by a nested object is
    // not replaced by the vaguer message below.
    if (context->error) return nullptr;
    if (!object) {
        context->error = archiveError(FoundationErrorCode::Corrupt, "class " + n.s + " refused its archived data");
        return nullptr;
    }
    return object;
}
}  // namespace

std::shared_ptr<Archivable> KeyedUnarchiver::decodeObject(std::string_view key) {
    const Node* n = field(key);
    // A missing key or another type gives null without an error, so optional objects need no
    // special handling. A class that is not registered does set one.
    if (!n || n->tag != ArchiveTag::Object) return nullptr;
    return decodeObjectNode(context_, *n);
}

std::vector<std::shared_ptr<Archivable>> KeyedUnarchiver::decodeObjects(std::string_view key) {
    std::vector<std::shared_ptr<Archivable>> out;
    const Node* n = field(key);
    if (!n || n->tag != ArchiveTag::Array) return out;
    for (auto& e : n->items) {
        if (e.tag != ArchiveTag::Object) continue;
        auto o = decodeObjectNode(context_, e);
        // One failed element empties the whole result, so a caller does not take a partial list
        // for a complete one.
        if (!o) return {};
        out.push_back(std::move(o));
    }
    return out;
}

const std::string& KeyedUnarchiver::className() const { return object_->s; }
int32_t KeyedUnarchiver::classVersion() const { return object_->version; }

void KeyedUnarchiver::failWithError(Error error) {
    // The first error stays, being the nearest to the cause; later ones are often its
    // consequences.
    if (!context_->error) context_->error = std::move(error);
}

bool KeyedUnarchiver::hasFailed() const { return context_->error.has_value(); }

Result<std::shared_ptr<Archivable>> KeyedUnarchiver::unarchiveObject(const Bytes& data) {
    RH_ASSIGN_OR_RETURN(Node root, parse(data));
    if (root.tag != ArchiveTag::Object) return archiveError(FoundationErrorCode::Corrupt, "archive holds no object");
    auto context = std::make_shared<Context>();
    // Moved in before the address of root is taken below: unarchivers keep pointers to nodes
    // inside it.
    context->root = std::move(root);
    auto object = decodeObjectNode(context, context->root);
    // Factories return only an object or null, so the reason for a failure is fetched from the
    // context.
    if (context->error) return *context->error;
    return object;
}

Result<std::shared_ptr<Archivable>> KeyedUnarchiver::unarchiveObjectWithFile(const std::string& path) {
    RH_ASSIGN_OR_RETURN(Bytes data, FileManager::readFile(path));
    auto r = unarchiveObject(data);
    // Adds the path, since the errors from parsing know nothing of the file.
    if (!r.ok()) return r.error().withContext(path);
    return r;
}

// Needs no registered classes. An archive whose root is an object is accepted too, and gives null.
Result<Value> KeyedUnarchiver::unarchiveValue(const Bytes& data) {
    RH_ASSIGN_OR_RETURN(Node root, parse(data));
    return valueFromNode(root);
}

Error KeyedUnarchiver::wrongRootClass(const std::string& found) {
    return archiveError(FoundationErrorCode::InvalidArgument, "archive root is of class " + found);
}

}  // namespace rh
