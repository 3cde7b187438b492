// EntityStore: one SQLite file with the contexts over it (the root context on the store's own
// queue and the main-queue context). Opening never fails outright: a store whose file could not be
// opened or migrated keeps its contexts, and every fetch and save on them answers openError().
//
//   auto model = EntityModel::loadResource("Model");
//   auto store = EntityStore::open(AppFolders::privateDataPath() + "/RHLocal.sqlite", *model);
//   auto main = store->mainQueueContext();                  // main thread
//   auto mine = ManagedObjectContext::newChildContext(main);  // a worker thread's own context
//
// Thread-safe. The store lives while any of its contexts lives.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/entity/EntityModel.h"
#include "platform/entity/ManagedObjectContext.h"

namespace rh {

class EntityStore {
public:
    struct Options {
        int busyTimeoutMs = 5000;
        MergePolicy rootMergePolicy = MergePolicy::MergeByPropertyStoreTrump;
        MergePolicy mainMergePolicy = MergePolicy::MergeByPropertyStoreTrump;
    };

    // `model` is this store's own copy (load it afresh for each store).
    static std::shared_ptr<EntityStore> open(const std::string& path, std::shared_ptr<const EntityModel> model,
                                             Options options);
    static std::shared_ptr<EntityStore> open(const std::string& path, std::shared_ptr<const EntityModel> model) {
        return open(path, std::move(model), Options{});
    }
    ~EntityStore();

    const std::string& path() const;
    const EntityModel& model() const;
    std::shared_ptr<const EntityModel> modelPtr() const;
    bool isUsable() const;
    const std::optional<Error>& openError() const;

    std::shared_ptr<ManagedObjectContext> rootContext() const { return root_; }
    std::shared_ptr<ManagedObjectContext> mainQueueContext() const { return main_; }

private:
    EntityStore() = default;
    std::shared_ptr<entity_detail::StoreCore> core_;
    std::shared_ptr<ManagedObjectContext> root_;
    std::shared_ptr<ManagedObjectContext> main_;
};

}  // namespace rh
