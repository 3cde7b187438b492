// NQObject: one row of a list, whatever the list kind holds: a plain Value (a decoded JSON row, a
// dictionary), a mapped row of the older pipeline (an entity row or a record), a stored object of a
// key-value database (KVObjectPtr) or a model of the newer data layer (JSONModel).
//
// Two tests, both needed by the lists:
//   - equality (==, isEqual): the object's own test. A Value by content (a Value holding a
//     reference to a live object compares that object's identity); a model by its fields; an
//     entity row or record by identity; a key-value object by what it holds (its value by content,
//     its model by fields).
//   - identity (isIdenticalTo): the very same object. Copies of one NQObject are identical; two
//     NQObjects made from equal Values are equal but not identical.
//
// A null row (made from nothing, a null Value, a null mapped object or pointer) is what a list
// answers for a row it cannot give; lists leave null rows out of their fetched objects.
//
// Immutable; safe to copy between threads (the objects it points to keep their own rules).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/base/Value.h"
#include "platform/kvstore/KVObject.h"
#include "platform/mapping/JSONAdapter.h"
#include "platform/mapping/Record.h"

namespace rh {

class NQObject {
public:
    enum class Kind { Null, Value, Mapped, KeyValue, Model };

    NQObject() = default;
    NQObject(std::nullptr_t) {}
    // A Value row. A reference to a model of a type registered with registerModelType becomes that
    // model (compared by fields); a null Value is a null row.
    NQObject(Value value);
    NQObject(const char* text) : NQObject(Value(text)) {}
    NQObject(MappedObject object);
    NQObject(KVObjectPtr object);
    NQObject(JSONModelPtr model);
    template <class T>
        requires(std::is_base_of_v<JSONModel, T> && !std::is_same_v<T, JSONModel>)
    NQObject(std::shared_ptr<T> model) : NQObject(JSONModelPtr(std::move(model))) {}
    template <class T>
        requires(std::is_base_of_v<ManagedObject, T> || std::is_base_of_v<Record, T>)
    NQObject(std::shared_ptr<T> row) : NQObject(MappedObject(std::move(row))) {}

    // Lets Value references of model class T (as the newer pipeline's mapping blocks make them,
    // Value::reference(shared_ptr<T>)) become model rows. Any thread; idempotent.
    template <class T>
        requires std::is_base_of_v<JSONModel, T>
    static void registerModelType() {
        registerModelCast(typeid(T), [](const Value& value) -> JSONModelPtr { return value.ifReference<T>(); });
    }
    // Registers the models that the newer pipeline's builders put into answers.
    static void registerNewerPipelineModels();

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    explicit operator bool() const { return !isNull(); }

    // The held object; an empty answer for another kind.
    const Value& value() const;
    const MappedObject& mapped() const;
    const KVObjectPtr& keyValueObject() const { return kv_; }
    const JSONModelPtr& model() const { return model_; }
    template <class T>
    std::shared_ptr<const T> modelAs() const {
        return std::dynamic_pointer_cast<const T>(model_);
    }

    bool isEqual(const NQObject& other) const;
    bool operator==(const NQObject& other) const { return isEqual(other); }
    bool isIdenticalTo(const NQObject& other) const;

    // A short form for logs and test failures.
    std::string debugDescription() const;

private:
    // The model a Value references when it references a T; nullptr otherwise.
    using ModelCast = JSONModelPtr (*)(const Value&);
    static void registerModelCast(std::type_index type, ModelCast cast);
    // What identity compares: the held object's address.
    const void* identity() const;

    Kind kind_ = Kind::Null;
    std::shared_ptr<const Value> value_;
    std::shared_ptr<const MappedObject> mapped_;
    KVObjectPtr kv_;
    JSONModelPtr model_;
};

using NQObjectArray = std::vector<NQObject>;

// The identity comparator of the lists: whether two rows stand for the same item.
using NQItemComparator = std::function<bool(const NQObject&, const NQObject&)>;

}  // namespace rh
