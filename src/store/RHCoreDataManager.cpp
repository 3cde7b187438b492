/*
 * Opens the two entity stores once per process and hands each thread the context it works with.
 * Asking AppContext for a context goes through sharedManager() first, so that alone is enough to
 * open the stores. Contexts of background threads are cached with the generation they were made
 * in, and resetting the instance raises that number, which is how a context of a dropped instance
 * is recognised.
 */
#include "store/RHCoreDataManager.h"

#include <atomic>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/PerThread.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/ActiveRecord.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "store/EntitySupport.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

// Allocated once and never freed, so a thread still running at process exit cannot lock a
// destroyed mutex.
std::mutex& classLock() {
    static auto* m = new std::mutex;
    return *m;
}

// Takes no lock itself: read or change the slot only while holding classLock().
std::shared_ptr<RHCoreDataManager>& instanceSlot() {
    static auto* slot = new std::shared_ptr<RHCoreDataManager>;
    return *slot;
}

// Starts at 1 because an empty ThreadContext carries 0, which therefore never matches a real
// generation.
std::atomic<uint64_t> gGeneration{1};

// A thread's own context of each store, for the instance of one generation. They are kept outside
// the threads' own storage (PerThread.h) and dropped for every thread when the instance is reset.
struct ThreadContext {
    uint64_t generation = 0;
    std::shared_ptr<ManagedObjectContext> context;
};

PerThread<ThreadContext>& threadContexts(bool remote) {
    static auto* local = new PerThread<ThreadContext>;
    static auto* remoteOnes = new PerThread<ThreadContext>;
    return remote ? *remoteOnes : *local;
}

std::shared_ptr<ManagedObjectContext> threadContext(const char* key, bool remote) {
    auto manager = RHCoreDataManager::sharedManager();
    const auto& store = remote ? manager->remoteStore() : manager->localStore();
    if (isMainThread()) return store->mainQueueContext();
    const uint64_t generation = RHCoreDataManager::generation();
    auto& contexts = threadContexts(remote);
    // A cached context is reused only within its own generation: after a reset moves the number
    // from 1 to 2, a context stamped 1 is passed over and replaced below.
    if (auto mine = contexts.get(); mine && mine->generation == generation && mine->context) return mine->context;
    ThreadContext made{generation, ManagedObjectContext::newChildContext(store->mainQueueContext())};
    made.context->setName(key);
    contexts.set(made);
    return made.context;
}

}  // namespace

uint64_t RHCoreDataManager::generation() { return gGeneration.load(); }

std::shared_ptr<EntityStore> RHCoreDataManager::openStore(const std::string& fileName, MergePolicy rootPolicy,
                                                          bool logFailure) {
    std::shared_ptr<const EntityModel> model;
    auto loaded = EntityModel::loadResource("Model");
    if (loaded.ok()) {
        model = loaded.value();
    } else {
        RH_LOG(Error) << "CoreDataStack " << loaded.error().debugDescription() << ", "
                      << loaded.error().userInfo().debugDescription();
        // An empty model keeps the store's contexts answering errors instead of crashing.
        model = EntityModel::fromJson(R"({"version":"0","entities":[]})").value();
    }
    EntityStore::Options options;
    options.rootMergePolicy = rootPolicy;
    options.mainMergePolicy = MergePolicy::MergeByPropertyStoreTrump;
    auto store = EntityStore::open(FileManager::joinPath(AppFolders::privateDataPath(), fileName), model, options);
    // `logFailure` covers the open error only; a model that cannot be loaded is logged above for
    // either store.
    if (!store->isUsable() && logFailure) {
        const Error& error = *store->openError();
        RH_LOG(Error) << "CoreDataStack " << error.debugDescription() << ", " << error.userInfo().debugDescription();
    }
    store->rootContext()->setName(fileName + " root");
    store->mainQueueContext()->setName(fileName + " main");
    return store;
}

std::shared_ptr<RHCoreDataManager> RHCoreDataManager::sharedManager() {
    // Held until the slot is filled, so no caller sees a half-built manager. The mutex is not
    // recursive: nothing called from here, makeObjectManagers() included, may call sharedManager()
    // again.
    std::lock_guard lock(classLock());
    auto& slot = instanceSlot();
    if (!slot) {
        registerStoreEntityClasses();
        auto manager = std::shared_ptr<RHCoreDataManager>(new RHCoreDataManager);
        manager->local_ = openStore(kLocalStoreFileName, MergePolicy::MergeByPropertyObjectTrump, true);
        // Calls of the active-record helpers without a context act on the own-data store.
        ActiveRecord::setDefaultStore(manager->local_);
        manager->remote_ = openStore(kRemoteStoreFileName, MergePolicy::MergeByPropertyStoreTrump, false);
        manager->makeObjectManagers();
        slot = std::move(manager);
    }
    return slot;
}

void RHCoreDataManager::setUp() { (void)sharedManager(); }

// sharedManager() sets the default store only while building an instance, so later calls do not
// set it again after this.
void RHCoreDataManager::cleanUp() { ActiveRecord::cleanUp(); }

void RHCoreDataManager::resetForTesting() {
    // Declared outside the locked block so that, if this is the last reference, the old manager is
    // destroyed after the lock is released and the per-thread contexts are dropped.
    std::shared_ptr<RHCoreDataManager> old;
    {
        std::lock_guard lock(classLock());
        old = std::move(instanceSlot());
        instanceSlot().reset();
        // Raised in the same locked step that empties the slot, so the next instance is always
        // built under a new number.
        gGeneration.fetch_add(1);
    }
    ActiveRecord::cleanUp();
    threadContexts(false).clear();
    threadContexts(true).clear();
}
RH_TESTING_RESET(Stores, [] { RHCoreDataManager::resetForTesting(); });

std::shared_ptr<ManagedObjectContext> AppContext::remoteContext() { return threadContext("rh_remote_context", true); }

std::shared_ptr<ManagedObjectContext> AppContext::localContext() { return threadContext("rh_local_context", false); }

}  // namespace rh
