// Keyed archiving: objects encode their fields by key into a small typed binary format, and are
// decoded back through a registry of class names.
//
// Format (little-endian): "RHKA", format version byte, payload length (u32), CRC-32 of the payload
// (u32), then the root node. A node is a tag byte and its body: null, bool, int32, int64, double,
// date (seconds since 1970 as a double), string, data, array of nodes, dictionary of nodes, or an
// object (class name, class version, fields by key). Any damage (truncation, a changed byte, a
// length past the end, nesting deeper than kMaxArchiveDepth) gives an Error, never a crash.
//
// Decoding: unknown keys are skipped; a missing key reads empty (0, false, "", no date, empty data,
// null, nullptr). Numbers convert among int32, int64, double and bool on read; other kinds
// mismatched read empty. An object whose class name is not registered fails the whole archive.
//
// Registration is explicit (static libraries drop unused self-registering objects):
//   ArchiveRegistry::registerClass<RHOUser>("RHOUser");   // needs RHOUser(KeyedUnarchiver&)
//
// An archiver or unarchiver belongs to the thread that made it; the registry is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class KeyedArchiver;
class KeyedUnarchiver;

inline constexpr int kMaxArchiveDepth = 200;

class Archivable {
public:
    virtual ~Archivable() = default;
    // The name under which the class is registered for decoding.
    virtual std::string className() const = 0;
    // Written with every object; read back by KeyedUnarchiver::classVersion() while decoding.
    virtual int32_t classVersion() const { return 0; }
    virtual void encode(KeyedArchiver& archiver) const = 0;
};

class ArchiveRegistry {
public:
    // Makes an object from its fields; nullptr (or failWithError) refuses the data.
    using Factory = std::function<std::shared_ptr<Archivable>(KeyedUnarchiver&)>;

    // Registering a name again replaces its factory.
    static void registerClass(std::string className, Factory factory);
    template <class T>
        requires(std::is_base_of_v<Archivable, T> && std::is_constructible_v<T, KeyedUnarchiver&>)
    static void registerClass(std::string className) {
        registerClass(std::move(className),
                      [](KeyedUnarchiver& u) -> std::shared_ptr<Archivable> { return std::make_shared<T>(u); });
    }
    static bool isRegistered(std::string_view className);
    static void unregisterClass(std::string_view className);
};

class KeyedArchiver {
public:
    KeyedArchiver();
    ~KeyedArchiver();
    KeyedArchiver(const KeyedArchiver&) = delete;
    KeyedArchiver& operator=(const KeyedArchiver&) = delete;

    // Encoding a key twice keeps the last value.
    void encodeInt32(int32_t value, std::string_view key);
    void encodeInt64(int64_t value, std::string_view key);
    void encodeDouble(double value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeString(std::string_view value, std::string_view key);
    void encodeDate(Date value, std::string_view key);
    void encodeData(const Bytes& value, std::string_view key);
    // Any Value: numbers, strings, dates, data, arrays and dictionaries of Values. References to
    // live objects are not archivable and are written as null.
    void encodeValue(const Value& value, std::string_view key);
    // A nested object (nullptr writes nothing: the key then reads nullptr).
    void encodeObject(const Archivable* object, std::string_view key);
    void encodeObject(const std::shared_ptr<const Archivable>& object, std::string_view key) {
        encodeObject(object.get(), key);
    }
    // An array of objects (null elements are skipped).
    void encodeObjects(const std::vector<const Archivable*>& objects, std::string_view key);
    template <class T>
        requires std::is_base_of_v<Archivable, T>
    void encodeObjects(const std::vector<std::shared_ptr<T>>& objects, std::string_view key) {
        std::vector<const Archivable*> raw;
        raw.reserve(objects.size());
        for (auto& o : objects) raw.push_back(o.get());
        encodeObjects(raw, key);
    }

    // The archive of a root object.
    static Bytes archivedData(const Archivable& root);
    // Writes the archive atomically (temporary file + fsync + rename). `mode` for the new file.
    static Status archiveRootObject(const Archivable& root, const std::string& path, unsigned mode = 0600);
    // A bare Value in the same format (the settings file uses it).
    static Bytes archivedValue(const Value& value);

    struct Impl;

private:
    KeyedArchiver(Impl* parent, int extraDepth);
    std::unique_ptr<Impl> impl_;
};

class KeyedUnarchiver {
public:
    struct Context;
    struct Node;
    KeyedUnarchiver(std::shared_ptr<Context> context, const Node* object);
    ~KeyedUnarchiver();
    KeyedUnarchiver(const KeyedUnarchiver&) = delete;
    KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

    bool containsValueForKey(std::string_view key) const;
    std::vector<std::string> allKeys() const;
    int32_t decodeInt32(std::string_view key) const;
    int64_t decodeInt64(std::string_view key) const;
    double decodeDouble(std::string_view key) const;
    bool decodeBool(std::string_view key) const;
    std::string decodeString(std::string_view key) const;
    std::optional<Date> decodeDate(std::string_view key) const;
    Bytes decodeData(std::string_view key) const;
    // Any non-object field as a Value (int32 reads as an integer); null when missing.
    Value decodeValue(std::string_view key) const;
    // A nested object; nullptr when missing or not an object. A failing nested decode fails the
    // whole archive.
    std::shared_ptr<Archivable> decodeObject(std::string_view key);
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
        return std::dynamic_pointer_cast<T>(decodeObject(key));
    }
    std::vector<std::shared_ptr<Archivable>> decodeObjects(std::string_view key);
    // Elements of another class are skipped.
    template <class T>
    std::vector<std::shared_ptr<T>> decodeObjectsOfClass(std::string_view key) {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : decodeObjects(key))
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }

    // Of the object being decoded.
    const std::string& className() const;
    int32_t classVersion() const;

    // A decoder that finds its data unusable reports it here; unarchiving then fails with it.
    void failWithError(Error error);
    bool hasFailed() const;

    static Result<std::shared_ptr<Archivable>> unarchiveObject(const Bytes& data);
    static Result<std::shared_ptr<Archivable>> unarchiveObjectWithFile(const std::string& path);
    // As above, failing (InvalidArgument) when the root is of another class.
    template <class T>
    static Result<std::shared_ptr<T>> unarchiveObjectOfClass(const Bytes& data) {
        RH_ASSIGN_OR_RETURN(auto root, unarchiveObject(data));
        return castRoot<T>(std::move(root));
    }
    template <class T>
    static Result<std::shared_ptr<T>> unarchiveObjectOfClassWithFile(const std::string& path) {
        RH_ASSIGN_OR_RETURN(auto root, unarchiveObjectWithFile(path));
        return castRoot<T>(std::move(root));
    }
    // A bare Value written by KeyedArchiver::archivedValue.
    static Result<Value> unarchiveValue(const Bytes& data);

private:
    template <class T>
    static Result<std::shared_ptr<T>> castRoot(std::shared_ptr<Archivable> root) {
        auto t = std::dynamic_pointer_cast<T>(root);
        if (!t) return wrongRootClass(root ? root->className() : std::string());
        return t;
    }
    static Error wrongRootClass(const std::string& found);
    const Node* field(std::string_view key) const;

    std::shared_ptr<Context> context_;
    const Node* object_;
};

}  // namespace rh
