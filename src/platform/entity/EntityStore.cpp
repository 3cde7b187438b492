#include "platform/entity/EntityStore.h"

#include "platform/base/Log.h"
#include "platform/entity/ContextInternals.h"
#include "platform/entity/EntityError.h"

namespace rh {

namespace entity_detail {
StoreCore::~StoreCore() {
    // The file is closed on the root queue's thread's terms: drop it before the queue stops.
    if (rootQueue && sqlite) {
        auto* s = sqlite.release();
        rootQueue->post([s] { delete s; });
    }
    rootQueue.reset();
}
}  // namespace entity_detail

namespace {
std::atomic<uint32_t> gNextStoreNumber{1};
}

std::shared_ptr<EntityStore> EntityStore::open(const std::string& path, std::shared_ptr<const EntityModel> model,
                                               Options options) {
    auto core = std::make_shared<entity_detail::StoreCore>();
    core->model = model;
    core->number = gNextStoreNumber.fetch_add(1);
    core->path = path;
    for (auto& ed : model->entities()) {
        core->factories.push_back(EntityClassRegistry::factory(ed.name));
        core->pooledFactories.push_back(EntityClassRegistry::pooledFactory(ed.name));
    }
    // A caller that waits for the root (a fetch, a save-through) runs the root's work itself when
    // the queue is idle: the root's work depends only on its serial order, not on its thread.
    core->rootQueue = std::make_unique<SerialQueue>("entity.root." + std::to_string(core->number),
                                                    SerialQueue::SyncMode::OnCallerWhenIdle);
    core->memoryKeys.reset(new std::atomic<int64_t>[model->entities().size()]);
    for (size_t i = 0; i < model->entities().size(); ++i) core->memoryKeys[i].store(1);
    SqliteStore::Options so;
    so.busyTimeoutMs = options.busyTimeoutMs;
    // The file is opened on the root queue, which owns the connection from then on.
    std::optional<Result<std::unique_ptr<SqliteStore>>> opened;
    core->rootQueue->sync([&] { opened.emplace(SqliteStore::open(path, model, so)); });
    if (opened->ok()) {
        core->sqlite = std::move(*opened).value();
    } else {
        Error e = opened->error();
        Error wrapped(kEntityErrorDomain, EntityErrorCode::StoreUnavailable,
                      "entity store " + path + " is unavailable: " + e.localizedDescription());
        wrapped.userInfo().set(std::string(kUnderlyingErrorKey), e.userInfo());
        wrapped.userInfo().set("underlyingCode", e.code());
        core->openError = std::move(wrapped);
        RH_LOG(Warning) << "entity store " << path << " did not open: " << e.localizedDescription();
    }
    std::shared_ptr<EntityStore> store(new EntityStore());
    store->core_ = core;
    store->root_ = ManagedObjectContext::make(core, nullptr, ContextConcurrency::PrivateQueue);
    store->root_->setMergePolicy(options.rootMergePolicy);
    store->root_->setName("root");
    store->main_ = ManagedObjectContext::make(core, store->root_, ContextConcurrency::MainQueue);
    store->main_->setMergePolicy(options.mainMergePolicy);
    store->main_->setName("main");
    core->mainContext = store->main_;
    return store;
}

EntityStore::~EntityStore() = default;

const std::string& EntityStore::path() const { return core_->path; }
const EntityModel& EntityStore::model() const { return *core_->model; }
std::shared_ptr<const EntityModel> EntityStore::modelPtr() const { return core_->model; }
bool EntityStore::isUsable() const { return core_->sqlite != nullptr; }
const std::optional<Error>& EntityStore::openError() const { return core_->openError; }

}  // namespace rh
