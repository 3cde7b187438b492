// RHCoreDataManager: the owner of the two entity stores, both SQLite files in the private data
// folder that load the same model ("Model"):
//   the server-data store "RHRemote.sqlite"  rows mapped from the service's answers
//   the own-data store    "RHLocal.sqlite"   rows of the device (own klippets, drafts, upload queue)
// Which store a row lives in is decided by the code or mapping that creates it.
//
// Each store has a root context on its own queue (server store: property-level merge, the store's
// version wins; own store: the in-memory version wins), a main-queue context (store wins) whose
// parent is the root and which receives every root save, and per-thread child contexts (a
// conflicting save fails) handed out by AppContext. Writes become durable with
// saveToPersistentStoreAndWait() on the calling thread's context; a plain save() moves changes one
// level up. A store that fails to open is logged and kept unusable (its contexts answer the open
// error); set-up carries on.
//
// One instance per process, created under a lock on first use (concurrent first callers wait until
// both stores are open) and kept for the process; tests drop it with resetForTesting(). It also
// holds the eight object managers of the mapping layer, one per older API client, each with the
// client's base address (RHObjectManagers.h) and bound to one of the stores. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/entity/EntityStore.h"
#include "platform/mapping/ObjectManager.h"

namespace rh {

inline constexpr const char* kRemoteStoreFileName = "RHRemote.sqlite";
inline constexpr const char* kLocalStoreFileName = "RHLocal.sqlite";

class RHCoreDataManager {
public:
    // The shared instance; the first call opens the own-data store, then the server-data store.
    static std::shared_ptr<RHCoreDataManager> sharedManager();
    // Opens the stores at launch.
    static void setUp();
    // Resets the defaults that the active-record helpers keep (default store and context, root
    // saving context, their per-thread contexts). The stores and the contexts of AppContext stay.
    static void cleanUp();
    // Drops the shared instance and every per-thread context handed out so far, so the next call
    // opens the stores again (a relaunch, for tests).
    static void resetForTesting();

    const std::shared_ptr<EntityStore>& remoteStore() const { return remote_; }
    const std::shared_ptr<EntityStore>& localStore() const { return local_; }

    // The object managers of the older API clients (made with the stores; see RHObjectManagers.h).
    // Server-data store: objectManagerForSocial (socialClient), objectManagerOps (opsClient).
    // Own-data store: objectManager (echoNestClient), objectManagerForiTunes (itunesClient),
    // objectManagerForSocialLocal (serverLocalClient), objectManagerForMusicServer (musicServerClient),
    // objectManagerForMusicUnifiedServer (musicUnifiedServerClient),
    // objectManagerForMusicResourceServer (musicResourceServerClient).
    std::shared_ptr<ObjectManager> objectManagerForSocial() const;
    std::shared_ptr<ObjectManager> objectManagerOps() const;
    std::shared_ptr<ObjectManager> objectManager() const;
    std::shared_ptr<ObjectManager> objectManagerForiTunes() const;
    std::shared_ptr<ObjectManager> objectManagerForSocialLocal() const;
    std::shared_ptr<ObjectManager> objectManagerForMusicServer() const;
    std::shared_ptr<ObjectManager> objectManagerForMusicUnifiedServer() const;
    std::shared_ptr<ObjectManager> objectManagerForMusicResourceServer() const;

    // A number that changes whenever the shared instance is replaced (per-thread contexts of an
    // older instance are not reused).
    static uint64_t generation();

private:
    RHCoreDataManager() = default;
    static std::shared_ptr<EntityStore> openStore(const std::string& fileName, MergePolicy rootPolicy, bool logFailure);

    // Makes the object managers once both stores are open (RHObjectManagers.cpp).
    void makeObjectManagers();

    std::shared_ptr<EntityStore> local_;
    std::shared_ptr<EntityStore> remote_;
    std::shared_ptr<ObjectManager> managers_[8];
};

// The contexts a thread must use for each store (the context class's AppContext category).
class AppContext {
public:
    // On the main thread: the server-data store's main-queue context (opening the stores on first
    // use). Elsewhere: this thread's own child of that context, made on first use and kept for the
    // thread ("rh_remote_context").
    static std::shared_ptr<ManagedObjectContext> remoteContext();
    // The same for the own-data store ("rh_local_context"). Asked before the stores are open, it
    // opens them, so a thread never keeps a context that belongs to no store.
    static std::shared_ptr<ManagedObjectContext> localContext();
};

}  // namespace rh
