// Internal: what the contexts of one store share, and the values that travel between levels of a
// context chain during fetches and saves.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/PredicateEngine.h"
#include "platform/entity/SqliteStore.h"

namespace rh::entity_detail {

// Shared by the contexts of one store. `sqlite` is used only on `rootQueue`.
struct StoreCore {
    std::shared_ptr<const EntityModel> model;
    std::vector<EntityClassRegistry::Factory> factories;  // per entity, resolved when the store opens
    std::vector<EntityClassRegistry::PooledFactory> pooledFactories;  // the same, made in a context's pool
    std::unique_ptr<SqliteStore> sqlite;  // null when opening failed
    std::optional<Error> openError;
    uint32_t number = 0;
    std::string path;
    std::unique_ptr<SerialQueue> rootQueue;
    std::unique_ptr<std::atomic<int64_t>[]> memoryKeys;  // row keys when there is no file
    std::weak_ptr<ManagedObjectContext> mainContext;      // receives the merge of every root save

    int64_t nextPrimaryKey(uint32_t entity) {
        return sqlite ? sqlite->nextPrimaryKey(entity) : memoryKeys[entity].fetch_add(1);
    }
    // An object of the entity's class in the memory of the context whose lock is held.
    std::shared_ptr<ManagedObject> makeObject(uint32_t entity, ObjectPool& pool) const {
        if (auto pooled = pooledFactories[entity]) return pooled(pool);
        if (auto& f = factories[entity]) {
            if (auto o = f()) return o;
        }
        return std::allocate_shared<ManagedObject>(PoolAllocator<ManagedObject>(pool));
    }
    ~StoreCore();
};

struct FetchPlan {
    uint32_t entity = 0;
    const ResolvedPredicate* predicate = nullptr;  // null: every row
    std::optional<SqlFragment> where;               // set when SQL filters
    std::string orderBy;
    bool memoryOnly = false;  // SQL does not filter; the requesting context evaluates every row
    bool pushDown = false;    // the file may apply order, limit and offset
    bool usesRelationships = false;
    bool countOnly = false;
    size_t limit = 0;
    size_t offset = 0;
    // Set when the fetch reads only some columns (FetchRequest::propertiesToLoad): the properties
    // read, in column order.
    const std::vector<uint32_t>* loadOnly = nullptr;
    // Keys (sorted) of rows the requesting context holds whole: when the file orders and slices,
    // their columns are not read (StoredRow::keyOnly).
    const std::vector<int64_t>* known = nullptr;
};

struct FetchRows {
    std::vector<StoredRow> rows;
    bool sliced = false;  // order, limit and offset already applied
    std::optional<size_t> count;
};

struct ObjectChange {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Insert;
    ObjectID id;
    // Values point into the saving context's object, which cannot change while the save runs (its
    // thread waits for it); detach() copies them before a change set outlives the save.
    std::shared_ptr<ManagedObject> source;
    const std::vector<Value>* valuesPtr = nullptr;  // every property (insert, update)
    const std::vector<Value>* basePtr = nullptr;    // update: the values the saving context started from
    std::vector<Value> owned;
    std::vector<uint32_t> changed;      // update: properties to apply (an insert applies every one)
    std::vector<uint32_t> loadedJoins;  // join to-manys present in the values
    uint64_t origin = 0;

    const std::vector<Value>& values() const { return valuesPtr ? *valuesPtr : owned; }
    const std::vector<Value>& base() const { return basePtr ? *basePtr : values(); }
    void detach() {
        if (!valuesPtr) return;
        owned = *valuesPtr;
        valuesPtr = nullptr;
        basePtr = nullptr;
        source.reset();
    }
};

struct ChangeSet {
    std::vector<ObjectChange> changes;
    // False when the set is known to hold no update (a save of inserts and removals), so that what
    // resolves updates need not walk it.
    bool mayHaveUpdates = true;
    bool empty() const { return changes.empty(); }
};

struct SaveReply;
struct SaveResolution;

struct SaveReply {
    // Properties where the parent's value won (merge by property, store trump).
    std::vector<std::pair<ObjectID, std::vector<std::pair<uint32_t, Value>>>> parentWon;
    // Objects whose changes were dropped (rollback policy): their parent row.
    std::vector<std::pair<ObjectID, std::vector<Value>>> rolledBack;
    // Objects whose row is gone from the parent.
    std::vector<ObjectID> vanished;
};

// How a parent takes each change of a child's save.
struct SaveResolution {
    std::vector<std::vector<uint32_t>> apply;  // per update: properties to apply
    std::vector<bool> skip;                    // changes dropped by the policy
    // Per update: the parent's row before the save. Empty when the policy needs only to know that
    // the row still exists (the child's values win property by property).
    std::vector<std::vector<Value>> current;
    SaveReply reply;
};

}  // namespace rh::entity_detail

namespace rh {

template <class F>
auto ManagedObjectContext::onRootQueue(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (!isRoot() || core_->rootQueue->isCurrent()) return f();
    if constexpr (std::is_void_v<R>) {
        core_->rootQueue->sync([&] { f(); });
    } else {
        std::optional<R> out;
        core_->rootQueue->sync([&] { out.emplace(f()); });
        return std::move(*out);
    }
}

}  // namespace rh
