// Record: a plain object that the mapper fills from JSON (an answer envelope, a page record, an
// upload ticket...), the counterpart of an entity row for classes that are not stored. A record
// class describes its properties once (RecordClass: names, kinds and types) and keeps their values
// in the base; its accessors read them by name. A property whose setter does more overrides
// setValueForKey and calls the base.
//
// MappedObject: what a mapping produces or reads, either an entity row (ManagedObject) or a record.
//
// A record is owned by one thread at a time: the mapping thread while it is filled, then the thread
// that receives the mapping result.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/entity/EntityModel.h"
#include "platform/entity/ManagedObject.h"
#include "platform/entity/ObjectID.h"

namespace rh {

class Record;

struct MappedObject {
    std::shared_ptr<ManagedObject> managed;
    std::shared_ptr<Record> record;
    // The row's id while a result travels from the mapping thread to its receiver (managed is
    // null then); resolved into `managed` on the receiving thread.
    ObjectID objectID;

    MappedObject() = default;
    MappedObject(std::shared_ptr<ManagedObject> m) : managed(std::move(m)) {}
    MappedObject(std::shared_ptr<Record> r) : record(std::move(r)) {}
    template <class T>
        requires(std::is_base_of_v<Record, T> && !std::is_same_v<T, Record>)
    MappedObject(std::shared_ptr<T> r) : record(std::move(r)) {}
    template <class T>
        requires(std::is_base_of_v<ManagedObject, T> && !std::is_same_v<T, ManagedObject>)
    MappedObject(std::shared_ptr<T> m) : managed(std::move(m)) {}

    bool isNull() const { return !managed && !record && !objectID.isValid(); }
    explicit operator bool() const { return !isNull(); }
    bool isManaged() const { return managed != nullptr || objectID.isValid(); }

    template <class T>
    std::shared_ptr<T> as() const {
        if constexpr (std::is_base_of_v<ManagedObject, T>) return std::dynamic_pointer_cast<T>(managed);
        else return std::dynamic_pointer_cast<T>(record);
    }
    bool operator==(const MappedObject& o) const {
        return managed == o.managed && record == o.record && objectID == o.objectID;
    }
};

enum class RecordPropertyKind { Attribute, ToOne, ToMany };

struct RecordProperty {
    std::string name;
    RecordPropertyKind kind = RecordPropertyKind::Attribute;
    // Attributes: the type their values are converted to. Transformable holds any JSON value whole.
    AttributeType type = AttributeType::String;
};

class RecordClass {
public:
    using Factory = std::function<std::shared_ptr<Record>()>;
    RecordClass(std::string name, std::vector<RecordProperty> properties, Factory factory);

    const std::string& name() const { return name_; }
    const std::vector<RecordProperty>& properties() const { return properties_; }
    const RecordProperty* property(std::string_view name) const;
    std::optional<size_t> propertyIndex(std::string_view name) const;
    std::shared_ptr<Record> make() const { return factory_(); }

private:
    std::string name_;
    std::vector<RecordProperty> properties_;
    std::map<std::string, size_t, std::less<>> byName_;
    Factory factory_;
};

class Record : public std::enable_shared_from_this<Record> {
public:
    explicit Record(const RecordClass& cls);
    virtual ~Record() = default;
    Record(const Record&) = default;
    Record& operator=(const Record&) = default;

    const RecordClass& recordClass() const { return *class_; }
    const std::string& className() const { return class_->name(); }

    // Attributes. A value of the wrong type for the property is an error (the rules of entity
    // attributes: int32 an Int in range, int64 Int, double Double or Int, bool Bool, string String,
    // date Date, transformable anything); null unsets. Unknown names read null and fail to write.
    Value valueForKey(std::string_view key) const;
    virtual Status setValueForKey(std::string_view key, Value value);
    bool hasValueForKey(std::string_view key) const { return !valueForKey(key).isNull(); }

    // Relationships: one related object (null clears) or a list.
    MappedObject objectForKey(std::string_view key) const;
    virtual Status setObjectForKey(std::string_view key, MappedObject object);
    std::vector<MappedObject> objectsForKey(std::string_view key) const;
    virtual Status setObjectsForKey(std::string_view key, std::vector<MappedObject> objects);

    // Every related object slot (the mapper hands rows between threads through them).
    std::vector<MappedObject*> relatedSlots();

protected:
    std::string stringFor(std::string_view key) const { return valueForKey(key).stringValue(); }
    int64_t int64For(std::string_view key) const { return valueForKey(key).int64Value(); }
    bool boolFor(std::string_view key) const { return valueForKey(key).boolValue(); }
    std::optional<Date> dateFor(std::string_view key) const;
    // Setters for the accessors of subclasses; a wrong type here is a programming error.
    void put(std::string_view key, Value value);
    // The stored value of the attribute at `index` (recordClass().propertyIndex of its name), read
    // in place: a reader that asks often resolves the name once.
    const Value& attributeAt(size_t index) const { return values_[index]; }

private:
    const RecordClass* class_;
    std::vector<Value> values_;
    std::vector<std::vector<MappedObject>> related_;
};

// Checks a value against an attribute type (shared by records and the mapper).
Status checkValueType(AttributeType type, const Value& value, std::string_view key);

}  // namespace rh
