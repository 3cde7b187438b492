// ActiveRecord: the helper layer over one default store. Operations that take no context act on
// the default store: on the main thread in its main-queue context (the default context), on any
// other thread in a per-thread child of it that this layer keeps in a per-thread cache of its own
// (apart from any context the caller keeps per thread).
//
//   ActiveRecord::setDefaultStore(localStore);
//   auto k = ActiveRecord::createEntity("Klippet");
//   auto mine = ActiveRecord::findAllSortedBy("Klippet", "createDate", false, Predicate::isNotNil("movieURL"));
//   ActiveRecord::saveToPersistentStoreAndWait();
//
// Thread-safe. Without a default store every operation answers StoreUnavailable.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/entity/EntityStore.h"
#include "platform/entity/ManagedObjectContext.h"

namespace rh {

class ActiveRecord {
public:
    using ObjectPtr = std::shared_ptr<ManagedObject>;
    using ContextPtr = std::shared_ptr<ManagedObjectContext>;

    // Makes the store the default: its root context becomes the root saving context (and takes the
    // in-memory-wins merge policy), its main-queue context the default context.
    static void setDefaultStore(std::shared_ptr<EntityStore> store);
    static std::shared_ptr<EntityStore> defaultStore();
    static ContextPtr defaultContext();
    static ContextPtr rootSavingContext();
    // The calling thread's context of the default store (see above); null without a default store.
    static ContextPtr contextForCurrentThread();
    // Forgets the defaults and the per-thread contexts. Stores and contexts held elsewhere stay.
    static void cleanUp();

    static Result<ObjectPtr> createEntity(std::string_view entity, ContextPtr context = nullptr);
    static Status deleteEntity(const ObjectPtr& object);
    static Status deleteAllMatchingPredicate(std::string_view entity, const Predicate& predicate,
                                             ContextPtr context = nullptr);

    static Result<ObjectPtr> findFirstByAttribute(std::string_view entity, std::string_view attribute, Value value,
                                                  ContextPtr context = nullptr);
    static Result<ObjectPtr> findFirstWithPredicate(std::string_view entity, const Predicate& predicate,
                                                    ContextPtr context = nullptr);
    // The first row in the order of `attribute`.
    static Result<ObjectPtr> findFirstOrderedByAttribute(std::string_view entity, std::string_view attribute,
                                                         bool ascending, ContextPtr context = nullptr);
    static Result<std::vector<ObjectPtr>> findAll(std::string_view entity, ContextPtr context = nullptr);
    static Result<std::vector<ObjectPtr>> findAllWithPredicate(std::string_view entity, const Predicate& predicate,
                                                               ContextPtr context = nullptr);
    // `sortedBy` may list several keys: "score,trackID".
    static Result<std::vector<ObjectPtr>> findAllSortedBy(std::string_view entity, std::string_view sortedBy,
                                                          bool ascending, const Predicate& predicate = {},
                                                          ContextPtr context = nullptr);
    static Result<size_t> countOfEntities(std::string_view entity, ContextPtr context = nullptr);
    static Result<size_t> countOfEntitiesWithPredicate(std::string_view entity, const Predicate& predicate,
                                                       ContextPtr context = nullptr);

    // Saves the context (default: the calling thread's) through to the file; a failure is logged
    // and answered, and the changes stay in the context that failed.
    static Status saveToPersistentStoreAndWait(ContextPtr context = nullptr);
};

}  // namespace rh
