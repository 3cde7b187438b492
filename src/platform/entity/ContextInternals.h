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
    std::vector<Value> values;     // every property (insert, update)
    std::vector<uint32_t> changed;  // properties to apply (update; every stored one for insert)
    std::vector<Value> base;       // update: the values this context started from
    std::vector<uint32_t> loadedJoins;  // join to-manys present in `values`
    uint64_t origin = 0;
};

struct ChangeSet {
    std::vector<ObjectChange> changes;
    bool empty() const { return changes.empty(); }
};

struct SaveReply {
    // Properties where the parent's value won (merge by property, store trump).
    std::vector<std::pair<ObjectID, std::vector<std::pair<uint32_t, Value>>>> parentWon;
    // Objects whose changes were dropped (rollback policy): their parent row.
    std::vector<std::pair<ObjectID, std::vector<Value>>> rolledBack;
    // Objects whose row is gone from the parent.
    std::vector<ObjectID> vanished;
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
