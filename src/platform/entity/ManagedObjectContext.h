// ManagedObjectContext: a scratch pad of objects over one entity store. Contexts form a chain:
//
//   root context        private queue of its own (the store's root queue); parent: the file
//   main-queue context  main thread; parent: the root context
//   per-thread context  owned by the thread that made it; parent: the main-queue context (or, for
//                       a mapping context, the root context)
//
// save() moves the context's changes exactly one level up (the root's go to the file, in one
// transaction); saveToPersistentStoreAndWait() saves this context and then each parent, to the
// file, synchronously. Every save of the root is merged into the main-queue context, so objects on
// the main thread see what a worker saved through, without a refetch. A fetch sees the context's own
// unsaved changes over its parent's.
//
// Threads: the root context's methods may be called from any thread (they run on the root queue).
// Main-queue and per-thread contexts are used only on their own thread. A save from another thread
// into the main-queue context runs on the main thread: the caller blocks on RunLoop::main().sync
// until the main loop ran it (the "main-queue save hop"). The main thread must therefore keep its
// run loop turning while a worker saves; a test that waits for a worker on the main thread waits
// with RunLoop::main().runUntil(...), never with a plain join or condition variable.
//
// Failed saves are logged and answered with their error; the changes stay in the context. A
// context of a store that failed to open answers that error to every fetch and save.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/base/Result.h"
#include "platform/entity/ManagedObject.h"
#include "platform/entity/ObjectRegistry.h"
#include "platform/entity/Predicate.h"

namespace rh {

namespace entity_detail {
struct StoreCore;
struct FetchPlan;
struct FetchRows;
struct ChangeSet;
struct SaveReply;
struct SaveResolution;
}  // namespace entity_detail

enum class ContextConcurrency { PrivateQueue, MainQueue, Confined };

// What happens when a save meets changes that another context made to the same object since this
// context read it.
enum class MergePolicy {
    Error,                       // the save fails with MergeConflict; nothing is saved
    MergeByPropertyStoreTrump,   // property by property, the parent's (store's) version wins
    MergeByPropertyObjectTrump,  // property by property, this context's (in-memory) version wins
    Overwrite,                   // every property of this context's objects is written
    Rollback,                    // this context's changes to conflicting objects are dropped
};

// Objects touched by one save or merge, as a context reports them to its observers.
struct ContextChanges {
    std::vector<ObjectID> inserted;
    std::vector<ObjectID> updated;
    std::vector<ObjectID> deleted;
    bool fromMerge = false;
    bool touchesEntity(uint32_t entity) const;
    bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    // A per-thread context over `parent`, owned by the calling thread.
    static std::shared_ptr<ManagedObjectContext> newChildContext(std::shared_ptr<ManagedObjectContext> parent);

    ContextConcurrency concurrency() const { return concurrency_; }
    const std::shared_ptr<ManagedObjectContext>& parentContext() const { return parent_; }
    const EntityModel& model() const;
    uint32_t storeNumber() const;
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    MergePolicy mergePolicy() const { return mergePolicy_.load(); }
    void setMergePolicy(MergePolicy p) { mergePolicy_.store(p); }
    // False when the store failed to open (then storeError() tells why).
    bool isStoreUsable() const;
    std::optional<Error> storeError() const;

    Result<std::shared_ptr<ManagedObject>> insertNewObject(std::string_view entityName);
    template <class T>
    Result<std::shared_ptr<T>> insertNew(std::string_view entityName) {
        RH_ASSIGN_OR_RETURN(auto o, insertNewObject(entityName));
        auto t = std::dynamic_pointer_cast<T>(o);
        if (!t) {
            (void)deleteObject(o);
            return Error::invalidArgument("entity class mismatch for " + std::string(entityName));
        }
        return t;
    }
    // Marks the object deleted (applying the delete rules of its relationships). Objects of
    // another context are ignored with a log line; a "deny" rule with related objects refuses.
    Status deleteObject(const std::shared_ptr<ManagedObject>& object);

    Result<std::vector<std::shared_ptr<ManagedObject>>> executeFetchRequest(const FetchRequest& request);
    template <class T>
    Result<std::vector<std::shared_ptr<T>>> fetch(const FetchRequest& request) {
        RH_ASSIGN_OR_RETURN(auto objects, executeFetchRequest(request));
        std::vector<std::shared_ptr<T>> out;
        out.reserve(objects.size());
        for (auto& o : objects)
            if (auto t = std::dynamic_pointer_cast<T>(o)) out.push_back(std::move(t));
        return out;
    }
    Result<size_t> countForFetchRequest(const FetchRequest& request);
    // The first object in the request's order, or null.
    Result<std::shared_ptr<ManagedObject>> fetchFirst(FetchRequest request);

    // The object for an id in this context, read from the parents or the file when needed;
    // ObjectNotFound when the row does not exist.
    Result<std::shared_ptr<ManagedObject>> existingObjectWithID(const ObjectID& id);
    // The object if this context has it already, else null.
    std::shared_ptr<ManagedObject> objectRegisteredForID(const ObjectID& id) const;

    bool hasChanges() const;
    std::vector<std::shared_ptr<ManagedObject>> insertedObjects() const;
    std::vector<std::shared_ptr<ManagedObject>> updatedObjects() const;
    std::vector<std::shared_ptr<ManagedObject>> deletedObjects() const;

    // Ids are permanent from insertion; kept for callers that ask before a save.
    Status obtainPermanentIDsForObjects(const std::vector<std::shared_ptr<ManagedObject>>&) { return okStatus(); }

    Status save();
    Status saveToPersistentStoreAndWait();
    // Drops every unsaved change.
    void rollback();
    // Forgets every object (their changes too); objects held elsewhere become invalid.
    void reset();
    // Re-reads the object from the parent; with mergeChanges its unsaved changes stay on top.
    void refreshObject(const std::shared_ptr<ManagedObject>& object, bool mergeChanges);

    // Runs `block` where this context may be used: on the root queue, on the main thread, or (for a
    // per-thread context) inline on its own thread. performBlock queues; AndWait blocks.
    void performBlock(std::function<void()> block);
    void performBlockAndWait(const std::function<void()>& block);

    // Called on the context's thread after each save of the context (its changes, as they went up)
    // and after each merge into it.
    [[nodiscard]] Subscription observeChanges(std::function<void(const ContextChanges&)> observer);

    // True on the thread (or queue) that owns this context.
    bool isOwnerThread() const;


private:
    friend class ManagedObject;
    friend class ContextBatch;
    friend class EntityStore;
    friend class FetchedResultsController;

    ManagedObjectContext(std::shared_ptr<entity_detail::StoreCore> core, std::shared_ptr<ManagedObjectContext> parent,
                         ContextConcurrency concurrency);
    static std::shared_ptr<ManagedObjectContext> make(std::shared_ptr<entity_detail::StoreCore> core,
                                                      std::shared_ptr<ManagedObjectContext> parent,
                                                      ContextConcurrency concurrency);

    bool isRoot() const { return !parent_; }
    void checkOwner(const char* what) const;
    // The innermost batch the calling thread holds (null when none), and whether it holds this one.
    static const ContextBatch* heldBatch();
    bool heldInBatch() const;
    Status checkUsable() const;
    // Runs on the root queue (root) or inline (others).
    template <class F>
    auto onRootQueue(F&& f) -> decltype(f());

    // Level operations: this context's view, with its lock held by the caller or taken here.
    Result<entity_detail::FetchRows> levelFetch(const entity_detail::FetchPlan& plan);
    Result<entity_detail::FetchRows> parentFetch(const entity_detail::FetchPlan& plan);
    // `only`: the properties the caller reads (the others come back null); null reads them all.
    Result<std::optional<std::vector<Value>>> levelRow(const ObjectID& id, const std::vector<uint32_t>* only = nullptr);
    // Root context only: the file's rows of the updates of `cs` that no object here holds, read a
    // list of keys per query (in the changed properties alone with `changedOnly`); readAhead[i]
    // tells which changes were read, ahead[i] their row (empty: no row).
    Status readRowsAheadLocked(const entity_detail::ChangeSet& cs, bool changedOnly,
                               std::vector<std::optional<std::vector<Value>>>& ahead, std::vector<bool>& readAhead);
    // Whether levelRow would find a row, without reading it (root context only).
    Result<bool> rootRowExists(const ObjectID& id);
    Result<std::vector<int64_t>> levelToMany(const ObjectID& id, uint32_t prop);
    Value levelProperty(uint32_t entity, int64_t pk, uint32_t prop);
    bool chainNeedsMemory(uint32_t entity, bool usesRelationships) const;
    Result<std::vector<std::shared_ptr<ManagedObject>>> fetchLocked(const FetchRequest& request, size_t* countOnly);
    // Partially loaded objects (FetchRequest::propertiesToLoad).
    bool readsPartially() const;
    Result<std::vector<uint32_t>> columnsToLoad(const EntityDescription& entity,
                                                const std::vector<std::string>& names) const;
    void markUnloadedLocked(ManagedObject& o, const std::vector<uint32_t>& loaded);
    // Fills the unloaded attributes of `o` that `row` holds (all of them when `loaded` is null).
    static void completeFromRowLocked(ManagedObject& o, const std::vector<Value>& row,
                                      const std::vector<uint32_t>* loaded);

    // Objects.
    std::shared_ptr<ManagedObject> registeredLocked(const ObjectID& id) const;
    Result<std::shared_ptr<ManagedObject>> materializeLocked(const ObjectID& id);
    std::shared_ptr<ManagedObject> adoptRowLocked(const ObjectID& id, std::vector<Value> values);
    void registerLocked(const std::shared_ptr<ManagedObject>& o);
    void markDirtyLocked(const std::shared_ptr<ManagedObject>& o);
    void unlistDirtyLocked(ManagedObject& o);
    void clearDirtyLocked();
    void compactDirtyLocked();
    void setPrimitiveLocked(ManagedObject& o, uint32_t prop, Value&& v);
    Status ensureToManyLoadedLocked(ManagedObject& o, uint32_t prop);
    Status deleteLocked(const std::shared_ptr<ManagedObject>& o, bool applyRules);
    void forgetLocked(ManagedObject& o);

    // Relationship edits (ManagedObject forwards here, lock held).
    Status setToOneLocked(ManagedObject& o, uint32_t prop, const std::shared_ptr<ManagedObject>& target);
    Status addToManyLocked(ManagedObject& o, uint32_t prop, ManagedObject& target);
    Status removeToManyLocked(ManagedObject& o, uint32_t prop, ManagedObject& target);
    Result<std::vector<std::shared_ptr<ManagedObject>>> toManyObjectsLocked(ManagedObject& o, uint32_t prop);
    Status checkSameContext(const ManagedObject& o) const;

    // Saving.
    entity_detail::ChangeSet collectChangesLocked();
    Result<entity_detail::SaveResolution> resolveChildChangesLocked(const entity_detail::ChangeSet& changes,
                                                                    MergePolicy policy);
    Result<entity_detail::SaveReply> acceptChildSave(const entity_detail::ChangeSet& changes, MergePolicy policy,
                                                     uint64_t origin);
    Result<std::pair<entity_detail::SaveReply, entity_detail::ChangeSet>> writeChildChangesToFile(
        const entity_detail::ChangeSet& changes, MergePolicy policy, uint64_t origin, bool forMerge);
    Status saveThroughRoot();
    void mergeIntoMain(entity_detail::ChangeSet changes);
    void finishSaveLocked(const entity_detail::ChangeSet& changes, const entity_detail::SaveReply& reply);
    Result<entity_detail::ChangeSet> saveRootToFile();
    Status saveRootAndMerge();
    void mergeChangesFromRootSave(const entity_detail::ChangeSet& changes);
    void notify(const ContextChanges& changes);
    // Tells the observers what a save moved (nothing is made when there are none).
    void notifySaved(const entity_detail::ChangeSet& changes);

    std::shared_ptr<entity_detail::StoreCore> core_;
    std::shared_ptr<ManagedObjectContext> parent_;
    ContextConcurrency concurrency_;
    std::thread::id owner_;
    uint64_t serial_;
    std::string name_;
    std::atomic<MergePolicy> mergePolicy_{MergePolicy::Error};
    std::atomic<const EntityDescription*> lastInserted_{nullptr};  // the entity of the last insert

    mutable std::recursive_mutex mu_;
    // The memory of the objects this context makes (taken under mu_); held until the context and
    // every object made in it are gone.
    entity_detail::ObjectPool* pool_;
    entity_detail::ObjectRegistry registry_;
    // Objects with unsaved changes: those whose listedDirty_ is set (entries of objects that became
    // clean stay until the next compaction).
    std::vector<std::shared_ptr<ManagedObject>> dirty_;
    size_t dirtyCount_ = 0;
    std::vector<uint32_t> dirtyPerEntity_;
    size_t registrationsSinceSweep_ = 0;

    struct ObserverEntry {
        std::function<void(const ContextChanges&)> fn;
        std::atomic<bool> alive{true};
    };
    std::mutex observersMu_;
    std::vector<std::shared_ptr<ObserverEntry>> observers_;
};

// Holds a context for a run of changes on its own thread: the owner check, the context's lock and
// the hold on the context are taken once for the run, so that inserting objects and setting their
// values inside it (setValueAt and every setter over it, insertNewObject) skip them. Other threads
// reading the context (its children's fetches) wait until the batch ends: keep a batch to the
// changes themselves and never wait for another thread inside one. Batches nest; inside a batch of
// another context, objects of this one take their usual path. The root context is held only on its
// own queue (elsewhere the batch holds nothing).
class ContextBatch {
public:
    explicit ContextBatch(std::shared_ptr<ManagedObjectContext> context);
    ~ContextBatch();
    ContextBatch(const ContextBatch&) = delete;
    ContextBatch& operator=(const ContextBatch&) = delete;

private:
    friend class ManagedObject;
    friend class ManagedObjectContext;
    std::shared_ptr<ManagedObjectContext> context_;
    std::unique_lock<std::recursive_mutex> lock_;
    const ContextBatch* outer_;
};

}  // namespace rh
