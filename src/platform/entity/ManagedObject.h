// ManagedObject: one row of an entity as one context sees it. Attributes are read and written by
// name (typed, optional: an unset attribute reads as null and is distinct from 0); relationships
// answer the related objects of the same context. Entity classes wrap it with named accessors and
// register a factory so that fetches answer instances of the class (EntityClassRegistry).
//
// An object belongs to its context's thread (the main thread for the main-queue context, the owning
// thread for a per-thread context, the root queue for the root context) and never travels to
// another thread: pass its objectID() and look it up in the other thread's context.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/entity/EntityModel.h"
#include "platform/entity/ObjectID.h"
#include "platform/entity/ObjectPool.h"

namespace rh {

class ManagedObjectContext;
class ContextBatch;

namespace entity_detail {

// One flag byte per property, kept inside the object for entities of up to kInline properties (all
// of the app's), so that making an object allocates once for its values only.
class PropertyFlags {
public:
    static constexpr size_t kInline = 48;
    PropertyFlags() = default;
    PropertyFlags(const PropertyFlags&) = delete;
    PropertyFlags& operator=(const PropertyFlags&) = delete;

    void assign(size_t n, uint8_t value) {
        if (n > kInline) {
            if (n > heapSize_) {
                heap_ = std::make_unique<uint8_t[]>(n);
                heapSize_ = n;
            }
            data_ = heap_.get();
        } else {
            data_ = inline_;
        }
        size_ = n;
        std::fill_n(data_, n, value);
    }
    size_t size() const { return size_; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    uint8_t operator[](size_t i) const { return data_[i]; }
    uint8_t* begin() { return data_; }
    uint8_t* end() { return data_ + size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

private:
    uint8_t* data_ = inline_;
    size_t size_ = 0;
    size_t heapSize_ = 0;
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t inline_[kInline] = {};
};

}  // namespace entity_detail

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    ManagedObject() = default;
    virtual ~ManagedObject() = default;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const ObjectID& objectID() const { return id_; }
    const EntityDescription& entity() const { return *entity_; }
    const std::string& entityName() const { return entity_->name; }
    // The context the object lives in (null once that context is gone).
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const { return context_.lock(); }

    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool hasChanges() const;
    // False once the row is gone from the context (its deletion was saved or merged in).
    bool isValid() const;

    // Attributes by name. Unknown names read null; writing one is an error. A value of the wrong
    // type is an error (int32: an Int in range; int64: Int; double: Double or Int; bool: Bool;
    // string: String; date: Date; binary: Data; transformable: anything). Null unsets.
    Value valueForKey(std::string_view key) const;
    Status setValueForKey(std::string_view key, Value value);
    Value valueAt(uint32_t propertyIndex) const;
    Status setValueAt(uint32_t propertyIndex, Value value);
    // Whether the attribute at `propertyIndex` holds `value` (unset equals null), without copying
    // the stored value.
    bool hasValueAt(uint32_t propertyIndex, const Value& value) const;

    // Several attributes read in place under one hold of the context's lock (a row that shows many
    // attributes of one object takes the lock once and copies only what it keeps):
    //   const auto hold = object.holdForReads();
    //   const Value& name = object.storedValueAt(hold, index);
    // A stored value is the one valueAt answers (unset for an index out of range or a to-many); the
    // reference stays good while the hold lives, as nothing else changes the object meanwhile.
    class ReadHold {
    public:
        ReadHold(ReadHold&&) = default;
        ReadHold& operator=(ReadHold&&) = default;

    private:
        friend class ManagedObject;
        ReadHold() = default;
        std::shared_ptr<ManagedObjectContext> context_;
        std::unique_lock<std::recursive_mutex> lock_;
    };
    ReadHold holdForReads() const;
    const Value& storedValueAt(const ReadHold& hold, uint32_t propertyIndex) const;

    // A count that moves whenever any stored value of this object may have changed: a set, a merge
    // of a save, a refresh, a rollback, a relationship loaded, a partly read object completed. What
    // is derived from the values and kept with this stamp is still current while the stamp is the
    // same (read it under holdForReads, on the object's own thread).
    uint64_t valuesStamp() const { return valuesStamp_; }
    // A watched object's stamp, when it moves, also moves one count shared by every watched object of
    // the process (watchedValuesEpoch). A reader that keeps what it derived from many objects (a
    // list's rows) and watched them can tell that none of them changed by that one count, without
    // touching the objects, and looks at an object's own stamp only after the count moved. Watch
    // under a hold of the object; the count may be read on any thread. Writes to objects nobody
    // watches leave the count alone.
    void watchValues(const ReadHold&) const { watched_ = true; }
    static uint64_t watchedValuesEpoch() { return watchedEpoch_.load(std::memory_order_acquire); }

    // Typed reads: nullopt when unset (or of another type).
    std::optional<int64_t> int64ForKey(std::string_view key) const;
    std::optional<double> doubleForKey(std::string_view key) const;
    std::optional<bool> boolForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Date> dateForKey(std::string_view key) const;
    std::optional<Bytes> dataForKey(std::string_view key) const;
    // The same typed reads by property index (an entity class resolves its names once, see
    // PropertySlots); an index out of range reads as unset.
    std::optional<int64_t> int64At(uint32_t propertyIndex) const;
    std::optional<double> doubleAt(uint32_t propertyIndex) const;
    std::optional<bool> boolAt(uint32_t propertyIndex) const;
    std::optional<std::string> stringAt(uint32_t propertyIndex) const;
    std::optional<Date> dateAt(uint32_t propertyIndex) const;
    std::optional<Bytes> dataAt(uint32_t propertyIndex) const;
    // Scalar views: unset reads 0 / NO.
    int64_t int64ValueForKey(std::string_view key) const { return int64ForKey(key).value_or(0); }
    int32_t int32ValueForKey(std::string_view key) const { return int32_t(int64ForKey(key).value_or(0)); }
    double doubleValueForKey(std::string_view key) const { return doubleForKey(key).value_or(0.0); }
    bool boolValueForKey(std::string_view key) const { return boolForKey(key).value_or(false); }

    // Relationships. Related objects must belong to the same context. Inverses are kept in step.
    std::shared_ptr<ManagedObject> objectForKey(std::string_view key) const;
    Status setObjectForKey(std::string_view key, const std::shared_ptr<ManagedObject>& object);
    std::vector<std::shared_ptr<ManagedObject>> objectsForKey(std::string_view key) const;
    Status addObjectForKey(std::string_view key, const std::shared_ptr<ManagedObject>& object);
    Status removeObjectForKey(std::string_view key, const std::shared_ptr<ManagedObject>& object);

    std::vector<std::string> attributeNames() const { return entity_->attributeNames(); }
    // Names and new values of the attributes and to-one relationships changed since the last save.
    Value changedValues() const;
    // The value as of the last save or fetch (the current value when unchanged).
    Value committedValueForKey(std::string_view key) const;

protected:
    // Called once after the object was inserted into its context.
    virtual void awakeFromInsert() {}
    // Called once after the object was made from a row of the parent or the file.
    virtual void awakeFromFetch() {}

private:
    friend class ManagedObjectContext;
    static constexpr uint8_t kChanged = 1;
    static constexpr uint8_t kLoaded = 2;  // a join to-many whose members are in values_
    static constexpr uint8_t kUnloaded = 4;  // an attribute not read yet (partially loaded object)

    // Shares ownership of the model: an object handed to a callback may outlive its store.
    std::shared_ptr<const EntityDescription> entity_;
    ObjectID id_;
    std::weak_ptr<ManagedObjectContext> context_;
    // Guarded by the context's mutex.
    std::vector<Value> values_;
    std::unique_ptr<std::vector<Value>> committed_;  // copy taken at the first change
    entity_detail::PropertyFlags flags_;
    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
    bool invalid_ = false;
    bool listedDirty_ = false;  // counted among the context's changed objects
    bool inDirtyList_ = false;  // present in the context's dirty_ vector
    mutable bool watched_ = false;  // watchValues(); guarded by the context's mutex
    uint64_t origin_ = 0;  // the child context whose save brought the latest change (root only)
    uint64_t valuesStamp_ = 0;  // moved by every write to values_ (valuesStamp()): moveValuesStamp()
    inline static std::atomic<uint64_t> watchedEpoch_{0};
    void moveValuesStamp() {
        ++valuesStamp_;
        if (watched_) watchedEpoch_.fetch_add(1, std::memory_order_acq_rel);
    }
    // Some attributes are not read yet (kUnloaded): the first read of one of them loads the row from
    // `faultFrom_`, the parent of the context the object was fetched in.
    bool partial_ = false;
    std::weak_ptr<ManagedObjectContext> faultFrom_;
    // Hands the stored value of `key` (an unset one for an unknown key or a to-many) to `read`
    // under the context's lock, faulting it in first; answers what `read` answers.
    template <class Read>
    auto readForKey(std::string_view key, Read&& read) const;
    template <class Read>
    auto readAt(uint32_t propertyIndex, Read&& read) const;
    // Whether `batch` holds this object's context; sets a value with the context's lock held.
    bool heldBy(const ContextBatch& batch) const;
    Status setLocked(ManagedObjectContext& ctx, uint32_t propertyIndex, Value&& value);
    // Reads the unloaded attributes (context lock held, or the context gone).
    void faultIfPartial() const;
    void faultIfUnloaded(uint32_t propertyIndex) const {
        if (partial_ && propertyIndex < flags_.size() && (flags_[propertyIndex] & kUnloaded)) faultIfPartial();
    }
};

// Entity name -> factory of its class. Entities without a registered class are plain
// ManagedObjects. Register at start-up, before stores open. Thread-safe.
class EntityClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<ManagedObject>()>;
    // The same class made in a context's memory (entity_detail::ObjectPool).
    using PooledFactory = std::shared_ptr<ManagedObject> (*)(entity_detail::ObjectPool&);
    static void registerClass(std::string entityName, Factory factory);
    template <class T>
    static void registerClass(std::string entityName) {
        registerClass(
            std::move(entityName), [] { return std::make_shared<T>(); },
            [](entity_detail::ObjectPool& pool) -> std::shared_ptr<ManagedObject> {
                return std::allocate_shared<T>(entity_detail::PoolAllocator<T>(pool));
            });
    }
    static void registerClass(std::string entityName, Factory factory, PooledFactory pooled);
    static std::shared_ptr<ManagedObject> make(std::string_view entityName);
    // The factory of an entity (empty when none is registered).
    static Factory factory(std::string_view entityName);
    // Its pooled form (null when none is registered or the class was registered by a factory alone).
    static PooledFactory pooledFactory(std::string_view entityName);
    static void resetForTesting();
};

}  // namespace rh
