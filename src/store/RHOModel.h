// RHOModel: the base of the newer data layer's models — small value objects read from the
// service's JSON by the JSON-to-model adapter (platform/mapping/JSONAdapter.h), compared by value,
// copied, and archived whole into the key-value databases (RHOKVStoreManager), each field under
// its own name. Each model class names the key-value collection of its objects (its class name).
//
// A model is changed only by the code that made it, before handing it on; afterwards it is shared
// as shared_ptr<const T> and changed only in a copy (a chart's `order`, a notification's `checked`).
// Safe to read and copy on any thread.
//
// registerRHOModelClasses() registers every model class with ArchiveRegistry (idempotent;
// RHOKVStoreManager calls it before it opens any database, so stored models always decode).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mapping/JSONAdapter.h"

namespace rh {

class RHOModel : public JSONModel {
public:
    static constexpr std::string_view kClassName = "RHOModel";

    RHOModel();
    explicit RHOModel(KeyedUnarchiver& unarchiver);
    RHOModel(const RHOModel&) = default;
    RHOModel& operator=(const RHOModel&) = default;

    // No fields and the empty key map: a class that declares no key map reads nothing from JSON.
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey() { return {}; }
    static std::string collectionName() { return std::string(kClassName); }
    std::shared_ptr<JSONModel> clone() const override { return std::make_shared<RHOModel>(*this); }

    // The collection of this object's class (its class name).
    std::string collection() const { return className(); }

protected:
    explicit RHOModel(const JSONModelClass& cls) : JSONModel(cls) {}
    RHOModel(const JSONModelClass& cls, KeyedUnarchiver& unarchiver) : JSONModel(cls, unarchiver) {}
};

// What every concrete model class answers the same way: its collection name, copies of its own
// class. `Derived` declares kClassName; `Base` is RHOModel or a model class it extends.
template <class Derived, class Base = RHOModel>
class RHOModelBase : public Base {
public:
    static std::string collectionName() { return std::string(Derived::kClassName); }
    std::shared_ptr<JSONModel> clone() const override { return copy(); }
    std::shared_ptr<Derived> copy() const { return std::make_shared<Derived>(static_cast<const Derived&>(*this)); }

protected:
    using Base::Base;
    RHOModelBase(const RHOModelBase&) = default;
    RHOModelBase& operator=(const RHOModelBase&) = default;
};

// The field table of model class T: `declare` adds the fields (after the superclass's) and the
// per-field transformers; the key map is T::JSONKeyPathsByPropertyKey(). Built once per class.
template <class T, class Declare>
const JSONModelClass* newRHOModelClass(const JSONModelClass* superclass, Declare declare) {
    JSONModelClass::Builder b(
        std::string(T::kClassName), []() -> std::shared_ptr<JSONModel> { return std::make_shared<T>(); }, superclass);
    declare(b);
    b.keyPaths(T::JSONKeyPathsByPropertyKey());
    return new JSONModelClass(b.build());
}

// Registers every model class of the newer data layer for decoding. Safe to call again.
void registerRHOModelClasses();

// A model of class T read from JSON, or nullptr when it cannot be read (callers treat it as no object).
template <class T>
std::shared_ptr<T> modelOrNull(const Value& json) {
    auto r = JSONAdapter::modelOfClass<T>(json);
    return r.ok() ? std::move(r).value() : nullptr;
}

}  // namespace rh
