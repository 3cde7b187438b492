/*
 * Puts entity operations on top of one process-wide default store. An operation that takes an
 * optional context passes it through resolve, which keeps the caller's context or picks one for
 * the calling thread, and then hands the work to that context; failures come back as the Result or
 * Status. The store and a generation number change together under one mutex, and contexts cached
 * per thread count only while their generation matches. A default store must therefore be set
 * before the first call that names no context.
 */
#include "platform/entity/ActiveRecord.h"

#include <atomic>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/PerThread.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/EntityError.h"

namespace rh {

namespace {

// The mutex guards the store and its generation as a pair. The generation starts at 1, so a
// default ThreadContext, whose generation is 0, never matches.
struct Defaults {
    std::mutex mu;
    std::shared_ptr<EntityStore> store;
    std::atomic<uint64_t> generation{1};
};

// Allocated once and never deleted, so it stays usable while other static objects are destroyed at
// exit.
Defaults& defaults() {
    static auto* d = new Defaults;
    return *d;
}

// This layer's per-thread contexts, valid while their generation is current. They are dropped for
// every thread when the store changes, and kept outside the threads' own storage (PerThread.h).
struct ThreadContext {
    // The value of Defaults::generation read together with the store this context was made from.
    uint64_t generation = 0;
    std::shared_ptr<ManagedObjectContext> context;
};

PerThread<ThreadContext>& threadContexts() {
    static auto* contexts = new PerThread<ThreadContext>;
    return *contexts;
}

Error noStore() {
    return Error(kEntityErrorDomain, EntityErrorCode::StoreUnavailable, "no default entity store");
}

// A given context is used as it is, even when no default store is set; only a null one needs the
// store and can end in StoreUnavailable.
Result<ActiveRecord::ContextPtr> resolve(ActiveRecord::ContextPtr context) {
    if (context) return context;
    auto c = ActiveRecord::contextForCurrentThread();
    if (!c) return noStore();
    return c;
}

}  // namespace

void ActiveRecord::setDefaultStore(std::shared_ptr<EntityStore> store) {
    auto& d = defaults();
    {
        // A null store is accepted and leaves no default. The merge policy is set before the store
        // is published, so no thread gets it from here without that policy.
        std::lock_guard lock(d.mu);
        if (store) store->rootContext()->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
        d.store = std::move(store);
        d.generation.fetch_add(1);
    }
    // No thread keeps a context of the store replaced.
    threadContexts().clear();
}

std::shared_ptr<EntityStore> ActiveRecord::defaultStore() {
    auto& d = defaults();
    std::lock_guard lock(d.mu);
    return d.store;
}

ActiveRecord::ContextPtr ActiveRecord::defaultContext() {
    auto s = defaultStore();
    return s ? s->mainQueueContext() : nullptr;
}

ActiveRecord::ContextPtr ActiveRecord::rootSavingContext() {
    auto s = defaultStore();
    return s ? s->rootContext() : nullptr;
}

ActiveRecord::ContextPtr ActiveRecord::contextForCurrentThread() {
    auto& d = defaults();
    uint64_t gen;
    std::shared_ptr<EntityStore> store;
    {
        // Both are read under one lock, so a context is never labelled with the generation of
        // another store.
        std::lock_guard lock(d.mu);
        store = d.store;
        gen = d.generation.load();
    }
    if (!store) return nullptr;
    if (isMainThread()) return store->mainQueueContext();
    auto& contexts = threadContexts();
    // The generation check covers a thread that stores its context just after another thread has
    // cleared the cache. For example, a context made under generation 2 is left in the cache while
    // the store changes to generation 3; the next call sees 2 != 3 and makes a new one.
    if (auto mine = contexts.get(); mine && mine->generation == gen && mine->context) return mine->context;
    // A child of the main-queue context, so the same thread gets the same context again until the
    // store changes.
    ThreadContext made{gen, ManagedObjectContext::newChildContext(store->mainQueueContext())};
    made.context->setName("active-record thread");
    contexts.set(made);
    return made.context;
}

void ActiveRecord::cleanUp() {
    auto& d = defaults();
    {
        std::lock_guard lock(d.mu);
        d.store.reset();
        // The generation moves on here too, so a context cached late for the forgotten store is
        // not taken up when another store is set.
        d.generation.fetch_add(1);
    }
    threadContexts().clear();
}

Result<ActiveRecord::ObjectPtr> ActiveRecord::createEntity(std::string_view entity, ContextPtr context) {
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    return ctx->insertNewObject(entity);
}

// Works in the object's own context, not the calling thread's, and needs no default store. A null
// object counts as already deleted.
Status ActiveRecord::deleteEntity(const ObjectPtr& object) {
    if (!object) return okStatus();
    auto ctx = object->managedObjectContext();
    if (!ctx) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object is no longer in a context");
    return ctx->deleteObject(object);
}

Status ActiveRecord::deleteAllMatchingPredicate(std::string_view entity, const Predicate& predicate, ContextPtr context) {
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    RH_ASSIGN_OR_RETURN(auto objects, ctx->executeFetchRequest(FetchRequest(std::string(entity), predicate)));
    // Stops at the first failure; the objects before it have already been deleted in the context,
    // and nothing here undoes that.
    for (auto& o : objects) RH_TRY(ctx->deleteObject(o));
    return okStatus();
}

Result<ActiveRecord::ObjectPtr> ActiveRecord::findFirstByAttribute(std::string_view entity, std::string_view attribute,
                                                                   Value value, ContextPtr context) {
    return findFirstWithPredicate(entity, Predicate::equal(std::string(attribute), std::move(value)), std::move(context));
}

Result<ActiveRecord::ObjectPtr> ActiveRecord::findFirstWithPredicate(std::string_view entity, const Predicate& predicate,
                                                                     ContextPtr context) {
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    return ctx->fetchFirst(FetchRequest(std::string(entity), predicate));
}

Result<ActiveRecord::ObjectPtr> ActiveRecord::findFirstOrderedByAttribute(std::string_view entity,
                                                                          std::string_view attribute, bool ascending,
                                                                          ContextPtr context) {
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    return ctx->fetchFirst(FetchRequest(std::string(entity), {}, {{std::string(attribute), ascending}}));
}

Result<std::vector<ActiveRecord::ObjectPtr>> ActiveRecord::findAll(std::string_view entity, ContextPtr context) {
    return findAllWithPredicate(entity, {}, std::move(context));
}

Result<std::vector<ActiveRecord::ObjectPtr>> ActiveRecord::findAllWithPredicate(std::string_view entity,
                                                                                const Predicate& predicate,
                                                                                ContextPtr context) {
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    return ctx->executeFetchRequest(FetchRequest(std::string(entity), predicate));
}

Result<std::vector<ActiveRecord::ObjectPtr>> ActiveRecord::findAllSortedBy(std::string_view entity,
                                                                           std::string_view sortedBy, bool ascending,
                                                                           const Predicate& predicate,
                                                                           ContextPtr context) {
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    // The one ascending flag is passed along with the whole key list.
    return ctx->executeFetchRequest(
        FetchRequest(std::string(entity), predicate, sortDescriptorsFromList(sortedBy, ascending)));
}

Result<size_t> ActiveRecord::countOfEntities(std::string_view entity, ContextPtr context) {
    return countOfEntitiesWithPredicate(entity, {}, std::move(context));
}

Result<size_t> ActiveRecord::countOfEntitiesWithPredicate(std::string_view entity, const Predicate& predicate,
                                                          ContextPtr context) {
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    return ctx->countForFetchRequest(FetchRequest(std::string(entity), predicate));
}

Status ActiveRecord::saveToPersistentStoreAndWait(ContextPtr context) {
    // With neither a context nor a default store this returns before the log line below, so
    // StoreUnavailable is answered but not logged here.
    RH_ASSIGN_OR_RETURN(auto ctx, resolve(std::move(context)));
    auto st = ctx->saveToPersistentStoreAndWait();
    if (!st.ok()) RH_LOG(Error) << "active record save failed: " << st.error().debugDescription();
    return st;
}

}  // namespace rh
