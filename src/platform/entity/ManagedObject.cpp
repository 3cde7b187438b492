/*
 * Reads and writes the property values of one object, kept in values_ by property number, and
 * holds the registry of factories that create objects by entity name. Calls by key find the number
 * first and then share the code of the calls by number. Attribute reads take the context's lock if
 * the context still exists, load the slot if needed, and answer unset for a to-many or unknown
 * property. Writes check the property and the value first, then the context and its owning thread,
 * and under the lock hand the change to the context, whose Locked methods carry it out.
 */
#include "platform/entity/ManagedObject.h"

#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"

namespace rh {

namespace {

Error unknownProperty(const EntityDescription& e, std::string_view key) {
    return Error(kEntityErrorDomain, EntityErrorCode::UnknownProperty,
                 "entity " + e.name + " has no property \"" + std::string(key) + "\"");
}

Error wrongType(const EntityDescription& e, const PropertyDescription& p, const Value& v) {
    return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType,
                 e.name + "." + p.name + " (" + std::string(attributeTypeName(p.type)) + ") cannot hold " +
                     v.debugDescription());
}

// Brings a value into the stored form of an attribute in place (an Int for a double attribute
// becomes a Double); false when the type does not fit.
bool normalizeInPlace(const PropertyDescription& p, Value& v) {
    // Null fits every type, because every attribute may be unset.
    if (v.isNull()) return true;
    switch (p.type) {
        // Out-of-range integers are refused, not truncated: 2147483647 fits, 2147483648 does not.
        case AttributeType::Int32: {
            auto* i = v.ifInt();
            return i && *i >= INT32_MIN && *i <= INT32_MAX;
        }
        case AttributeType::Int64: return v.isInt();
        // An Int 3 is rewritten as 3.0, so a double attribute holds one kind of value.
        case AttributeType::Double:
            if (v.isDouble()) return true;
            if (auto* i = v.ifInt()) {
                v = Value(double(*i));
                return true;
            }
            return false;
        case AttributeType::Bool: return v.isBool();
        case AttributeType::String: return v.isString();
        case AttributeType::Date: return v.isDate();
        case AttributeType::Binary: return v.isData();
        case AttributeType::Transformable: return true;
    }
    return false;
}

// Both maps are guarded by mu. The transparent comparator lets them be searched with a string_view
// without building a string.
struct Registry {
    std::mutex mu;
    std::map<std::string, EntityClassRegistry::Factory, std::less<>> factories;
    std::map<std::string, EntityClassRegistry::PooledFactory, std::less<>> pooled;
};

// Created on first use, which the language makes thread-safe, and never destroyed, so it can still
// be used while other statics are being torn down.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

// Reads go through the context's lock: a worker's context may read its parent's objects while the
// parent's thread changes them.
#define RH_OBJECT_LOCK()                                \
    auto ctx_ = context_.lock();                        \
    std::unique_lock<std::recursive_mutex> lock_;       \
    if (ctx_) lock_ = std::unique_lock(ctx_->mu_)

// The macro declares ctx_ before lock_, so on return the mutex is released before the context
// reference, which may be the last one. With the context gone the read goes ahead without a lock.
bool ManagedObject::isInserted() const { RH_OBJECT_LOCK(); return inserted_ && !invalid_; }
bool ManagedObject::isUpdated() const { RH_OBJECT_LOCK(); return updated_ && !invalid_; }
// Unlike its neighbours this does not look at invalid_, so an object that has left its context can
// still say it was deleted.
bool ManagedObject::isDeleted() const { RH_OBJECT_LOCK(); return deleted_; }
bool ManagedObject::hasChanges() const { RH_OBJECT_LOCK(); return !invalid_ && (inserted_ || updated_ || deleted_); }
bool ManagedObject::isValid() const { RH_OBJECT_LOCK(); return !invalid_ && ctx_ != nullptr; }

// Returns a copy taken under the lock, so the caller may keep it whatever happens to the object
// afterwards.
Value ManagedObject::valueAt(uint32_t prop) const {
    RH_OBJECT_LOCK();
    if (prop >= values_.size() || entity_->properties[prop].isToMany) return Value();
    faultIfUnloaded(prop);
    return values_[prop];
}

// Compares in place and spares the copy valueAt makes. A property without a value of its own, such
// as a to-many, equals only null.
bool ManagedObject::hasValueAt(uint32_t prop, const Value& value) const {
    RH_OBJECT_LOCK();
    if (prop >= values_.size() || entity_->properties[prop].isToMany) return value.isNull();
    faultIfUnloaded(prop);
    return values_[prop] == value;
}

// Takes the lock once for a series of storedValueAt calls and keeps the context alive meanwhile.
// If the context is gone the hold comes back empty.
ManagedObject::ReadHold ManagedObject::holdForReads() const {
    ReadHold hold;
    hold.context_ = context_.lock();
    if (hold.context_) hold.lock_ = std::unique_lock(hold.context_->mu_);
    return hold;
}

// Takes no lock itself: the ReadHold argument stands for the one the caller already has. The
// reference must not be used after the hold ends or the slot is written.
const Value& ManagedObject::storedValueAt(const ReadHold&, uint32_t prop) const {
    static const Value kUnset;
    if (prop >= values_.size() || entity_->properties[prop].isToMany) return kUnset;
    faultIfUnloaded(prop);
    return values_[prop];
}

// An unknown key reads as null here, whereas setValueForKey reports it as an error.
Value ManagedObject::valueForKey(std::string_view key) const {
    auto idx = entity_->propertyIndex(key);
    return idx ? valueAt(*idx) : Value();
}

Status ManagedObject::setValueAt(uint32_t prop, Value value) {
    if (prop >= entity_->properties.size()) return Error::invalidArgument("property index out of range");
    const auto& p = entity_->properties[prop];
    if (p.isRelationship)
        return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType,
                     entity_->name + "." + p.name + " is a relationship: set it with setObjectForKey");
    // Done before any lock is taken. A refused value is left as it was, so the error describes
    // what the caller passed.
    if (!normalizeInPlace(p, value)) return wrongType(*entity_, p, value);
    // A batch held on a different context fails heldBy and the write takes the ordinary path
    // below.
    if (const auto* batch = ManagedObjectContext::heldBatch(); batch && heldBy(*batch)) {
        // The calling thread holds this object's context: checked, locked and kept alive.
        if (invalid_) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object is no longer in a context");
        return setLocked(*batch->context_, prop, std::move(value));
    }
    auto ctx = context_.lock();
    if (!ctx || invalid_)
        return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object is no longer in a context");
    ctx->checkOwner("set a value");
    std::lock_guard lock(ctx->mu_);
    return setLocked(*ctx, prop, std::move(value));
}

// Neither side ordering before the other means both share one owner. No reference is taken, so the
// test leaves the reference count alone.
bool ManagedObject::heldBy(const ContextBatch& batch) const {
    // The same control block: the weak reference is to the held context (a control block stays
    // allocated while a weak reference names it, so its address is never another context's).
    return !context_.owner_before(batch.context_) && !batch.context_.owner_before(context_);
}

// The caller holds ctx.mu_ and has already normalized v.
Status ManagedObject::setLocked(ManagedObjectContext& ctx, uint32_t prop, Value&& v) {
    if (deleted_) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object was deleted");
    // Must come before the comparison, which would otherwise look at a slot that is not loaded and
    // could take an equal value for a change.
    faultIfUnloaded(prop);
    // "Unchanged is no change"; an unset slot (every slot of a new object) is told apart at once.
    const Value& now = values_[prop];
    // Unset and 0 differ: writing 0 to an unset slot is a change, writing null to it is not.
    if (now.isNull() ? v.isNull() : now == v) return okStatus();
    ctx.setPrimitiveLocked(*this, prop, std::move(v));
    return okStatus();
}

Status ManagedObject::setValueForKey(std::string_view key, Value value) {
    auto idx = entity_->propertyIndex(key);
    if (!idx) return unknownProperty(*entity_, key);
    return setValueAt(*idx, std::move(value));
}

// The typed reads look at the stored value under the lock and copy out only what they answer.
template <class Read>
auto ManagedObject::readAt(uint32_t prop, Read&& read) const {
    // Gives a missing property a null to hand to the reader by reference, the same way as a stored
    // slot; the readers below turn it into nullopt.
    static const Value kUnset;
    RH_OBJECT_LOCK();
    if (prop >= values_.size() || entity_->properties[prop].isToMany) return read(kUnset);
    faultIfUnloaded(prop);
    return read(values_[prop]);
}

template <class Read>
auto ManagedObject::readForKey(std::string_view key, Read&& read) const {
    auto idx = entity_->propertyIndex(key);
    // No entity has this many properties, so an unknown name fails the range check in readAt and
    // reads as unset.
    return readAt(idx ? *idx : UINT32_MAX, std::forward<Read>(read));
}

namespace {

// Bools answer 1 or 0 and doubles drop their fraction, 2.9 giving 2. Null and other types answer
// nullopt, which keeps unset apart from 0.
std::optional<int64_t> readInt64(const Value& v) {
    if (auto* i = v.ifInt()) return *i;
    if (auto* b = v.ifBool()) return *b ? 1 : 0;
    if (auto* d = v.ifDouble()) return int64_t(*d);
    return std::nullopt;
}

std::optional<double> readDouble(const Value& v) {
    if (v.isNumber()) return v.doubleValue();
    return std::nullopt;
}

std::optional<bool> readBool(const Value& v) {
    if (v.isNumber()) return v.boolValue();
    return std::nullopt;
}

// Numbers are not turned into text: an Int read as a string answers nullopt. The copy is made
// while readAt still holds the lock.
std::optional<std::string> readString(const Value& v) {
    if (auto* s = v.ifString()) return *s;
    return std::nullopt;
}

std::optional<Date> readDate(const Value& v) {
    if (auto* d = v.ifDate()) return *d;
    return std::nullopt;
}

std::optional<Bytes> readData(const Value& v) {
    if (auto* d = v.ifData()) return *d;
    return std::nullopt;
}

}  // namespace

std::optional<int64_t> ManagedObject::int64ForKey(std::string_view key) const { return readForKey(key, readInt64); }
std::optional<double> ManagedObject::doubleForKey(std::string_view key) const { return readForKey(key, readDouble); }
std::optional<bool> ManagedObject::boolForKey(std::string_view key) const { return readForKey(key, readBool); }
std::optional<std::string> ManagedObject::stringForKey(std::string_view key) const { return readForKey(key, readString); }
std::optional<Date> ManagedObject::dateForKey(std::string_view key) const { return readForKey(key, readDate); }
std::optional<Bytes> ManagedObject::dataForKey(std::string_view key) const { return readForKey(key, readData); }

// These skip the name lookup. The number must come from a description with the same layoutId, or
// it may name another property.
std::optional<int64_t> ManagedObject::int64At(uint32_t prop) const { return readAt(prop, readInt64); }
std::optional<double> ManagedObject::doubleAt(uint32_t prop) const { return readAt(prop, readDouble); }
std::optional<bool> ManagedObject::boolAt(uint32_t prop) const { return readAt(prop, readBool); }
std::optional<std::string> ManagedObject::stringAt(uint32_t prop) const { return readAt(prop, readString); }
std::optional<Date> ManagedObject::dateAt(uint32_t prop) const { return readAt(prop, readDate); }
std::optional<Bytes> ManagedObject::dataAt(uint32_t prop) const { return readAt(prop, readData); }

std::shared_ptr<ManagedObject> ManagedObject::objectForKey(std::string_view key) const {
    const auto* p = entity_->property(key);
    if (!p || !p->isToOne()) return nullptr;
    auto ctx = context_.lock();
    if (!ctx) return nullptr;
    ctx->checkOwner("read a relationship");
    std::lock_guard lock(ctx->mu_);
    if (invalid_) return nullptr;
    // A to-one slot holds just the primary key of its target; store and entity are filled in from
    // this object's ID and the model.
    auto* pk = values_[p->index].ifInt();
    if (!pk) return nullptr;
    auto r = ctx->materializeLocked(ObjectID{id_.store, p->destination, *pk});
    // A failed lookup also answers null, so null does not prove that the relationship is unset.
    return r.ok() ? r.value() : nullptr;
}

Status ManagedObject::setObjectForKey(std::string_view key, const std::shared_ptr<ManagedObject>& object) {
    const auto* p = entity_->property(key);
    if (!p) return unknownProperty(*entity_, key);
    if (!p->isToOne())
        return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType,
                     entity_->name + "." + p->name + " is not a to-one relationship");
    auto ctx = context_.lock();
    if (!ctx || invalid_) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object is no longer in a context");
    ctx->checkOwner("set a relationship");
    std::lock_guard lock(ctx->mu_);
    // Null clears the relationship and has no context to compare, so the check is only for a real
    // object.
    if (object) RH_TRY(ctx->checkSameContext(*object));
    return ctx->setToOneLocked(*this, p->index, object);
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObject::objectsForKey(std::string_view key) const {
    const auto* p = entity_->property(key);
    if (!p || !p->isToMany) return {};
    auto ctx = context_.lock();
    if (!ctx) return {};
    ctx->checkOwner("read a relationship");
    std::lock_guard lock(ctx->mu_);
    if (invalid_) return {};
    // The context's method wants a non-const object, hence the cast in a const read.
    auto r = ctx->toManyObjectsLocked(const_cast<ManagedObject&>(*this), p->index);
    // An error comes back as an empty list, so an empty answer does not prove there are no related
    // objects.
    return r.ok() ? std::move(r).value() : std::vector<std::shared_ptr<ManagedObject>>{};
}

Status ManagedObject::addObjectForKey(std::string_view key, const std::shared_ptr<ManagedObject>& object) {
    const auto* p = entity_->property(key);
    if (!p) return unknownProperty(*entity_, key);
    // Null is an error here, unlike in setObjectForKey, where it clears the relationship.
    if (!p->isToMany || !object)
        return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType, entity_->name + "." + p->name + " is not a to-many relationship");
    auto ctx = context_.lock();
    if (!ctx || invalid_) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object is no longer in a context");
    ctx->checkOwner("change a relationship");
    std::lock_guard lock(ctx->mu_);
    RH_TRY(ctx->checkSameContext(*object));
    return ctx->addToManyLocked(*this, p->index, *object);
}

Status ManagedObject::removeObjectForKey(std::string_view key, const std::shared_ptr<ManagedObject>& object) {
    const auto* p = entity_->property(key);
    if (!p) return unknownProperty(*entity_, key);
    // Applies the same conditions as addObjectForKey, with the same error for a null object as for
    // a property that is not to-many.
    if (!p->isToMany || !object)
        return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType, entity_->name + "." + p->name + " is not a to-many relationship");
    auto ctx = context_.lock();
    if (!ctx || invalid_) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object is no longer in a context");
    ctx->checkOwner("change a relationship");
    std::lock_guard lock(ctx->mu_);
    RH_TRY(ctx->checkSameContext(*object));
    return ctx->removeToManyLocked(*this, p->index, *object);
}

Value ManagedObject::changedValues() const {
    RH_OBJECT_LOCK();
    Value out = Value::dictionary();
    for (auto& p : entity_->properties) {
        if (p.isToMany) continue;
        // For a new object every value that is set counts as changed. For an existing one the flag
        // decides, so a value cleared to null still counts.
        bool changed = inserted_ ? !values_[p.index].isNull() : (flags_[p.index] & kChanged) != 0;
        if (changed) out.set(p.name, values_[p.index]);
    }
    return out;
}

Value ManagedObject::committedValueForKey(std::string_view key) const {
    auto idx = entity_->propertyIndex(key);
    if (!idx || entity_->properties[*idx].isToMany) return Value();
    RH_OBJECT_LOCK();
    faultIfUnloaded(*idx);
    // The order matters: a snapshot, if there is one, holds the committed values; without one a
    // new object has none yet, and any other object's current value is the committed one.
    if (committed_) return (*committed_)[*idx];
    if (inserted_) return Value();
    return values_[*idx];
}

void EntityClassRegistry::registerClass(std::string entityName, Factory factory) {
    // Passing null also removes a pooled factory registered earlier under this name.
    registerClass(std::move(entityName), std::move(factory), nullptr);
}

void EntityClassRegistry::registerClass(std::string entityName, Factory factory, PooledFactory pooled) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    // Kept in step with the plain factory, so a new registration never leaves the previous class's
    // pooled factory behind. This runs before entityName is moved from below.
    if (pooled)
        r.pooled[entityName] = pooled;
    else
        r.pooled.erase(entityName);
    r.factories[std::move(entityName)] = std::move(factory);
}

EntityClassRegistry::PooledFactory EntityClassRegistry::pooledFactory(std::string_view entityName) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.pooled.find(entityName);
    // Null means the entity has no pooled factory.
    return it == r.pooled.end() ? nullptr : it->second;
}

std::shared_ptr<ManagedObject> EntityClassRegistry::make(std::string_view entityName) {
    auto& r = registry();
    Factory f;
    {
        // The factory is copied under the lock and called after it is released, because a factory
        // that used the registry itself would block on this non-recursive mutex.
        std::lock_guard lock(r.mu);
        auto it = r.factories.find(entityName);
        if (it != r.factories.end()) f = it->second;
    }
    if (f) {
        // A factory that returns null is treated like a missing one: the caller gets a plain
        // ManagedObject.
        if (auto o = f()) return o;
    }
    return std::make_shared<ManagedObject>();
}

// Returns a copy, empty when nothing is registered. EntityStore::open collects these once per
// entity, so a class registered later does not reach the copies an open store holds.
EntityClassRegistry::Factory EntityClassRegistry::factory(std::string_view entityName) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.factories.find(entityName);
    return it == r.factories.end() ? Factory() : it->second;
}

// Empties the registry only; factories already copied out of it keep working.
void EntityClassRegistry::resetForTesting() {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    r.factories.clear();
    r.pooled.clear();
}

}  // namespace rh
