// EntitySupport: small pieces shared by the generated entity bases (typed attribute writes, typed
// relationship reads, the mutable-set accessor of a to-many) and the registration of every entity
// class with the entity layer. Used on the thread of the object's context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/Value.h"
#include "platform/entity/ManagedObject.h"
#include "platform/entity/PropertySlots.h"

namespace rh {

// Registers the class of every entity of the model (Klippet, User, ...), so that fetches answer
// instances of those classes. Called before the stores open; safe to call again.
void registerStoreEntityClasses();

// Copies every attribute that the entity description names from `from` to `to`, unset values
// included; relationships are not touched. Both objects are of the same entity (their stores may
// differ). Runs on the thread of `to`'s context.
void copyAttributes(ManagedObject& to, const ManagedObject& from);

template <class T>
Value optionalValue(std::optional<T> v) {
    return v ? Value(std::move(*v)) : Value();
}

// Writes an attribute of the generated type; a failure is a programming error and is logged.
inline void setAttribute(ManagedObject& object, std::string_view key, Value value) {
    auto status = object.setValueForKey(key, std::move(value));
    if (!status.ok()) RH_LOG(Error) << "entity write " << key << ": " << status.error().debugDescription();
}

// The same for an attribute whose index an entity class resolved (PropertySlots); an attribute the
// entity lacks fails by its name, as above.
inline void setAttributeAt(ManagedObject& object, uint32_t index, std::string_view key, Value value) {
    auto status = index == PropertySlots::kMissing ? object.setValueForKey(key, std::move(value))
                                                   : object.setValueAt(index, std::move(value));
    if (!status.ok()) RH_LOG(Error) << "entity write " << key << ": " << status.error().debugDescription();
}

template <class T>
void setRelated(ManagedObject& object, std::string_view key, const std::shared_ptr<T>& value) {
    auto status = object.setObjectForKey(key, std::static_pointer_cast<ManagedObject>(value));
    if (!status.ok()) RH_LOG(Error) << "entity link " << key << ": " << status.error().debugDescription();
}

template <class T>
std::vector<std::shared_ptr<T>> castObjects(const std::vector<std::shared_ptr<ManagedObject>>& objects) {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(objects.size());
    for (const auto& o : objects) {
        if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
    }
    return out;
}

// The mutable-set view of a to-many relationship (the `...Set` accessors).
template <class T>
class RelationshipSet {
public:
    RelationshipSet(ManagedObject& owner, std::string_view key) : owner_(owner), key_(key) {}
    std::vector<std::shared_ptr<T>> objects() const { return castObjects<T>(owner_.objectsForKey(key_)); }
    size_t count() const { return owner_.objectsForKey(key_).size(); }
    Status addObject(const std::shared_ptr<T>& object) {
        return owner_.addObjectForKey(key_, std::static_pointer_cast<ManagedObject>(object));
    }
    Status removeObject(const std::shared_ptr<T>& object) {
        return owner_.removeObjectForKey(key_, std::static_pointer_cast<ManagedObject>(object));
    }

private:
    ManagedObject& owner_;
    std::string_view key_;
};

}  // namespace rh
