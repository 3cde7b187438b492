// The object managers of RHCoreDataManager and their base addresses.
#include "store/RHObjectManagers.h"

#include <mutex>

#include "platform/foundation/AppConfiguration.h"
#include "store/RHCoreDataManager.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

// Made on first use and deliberately left on the heap, so the mutex exists for a caller that runs
// during static initialisation and is not destroyed while the process exits. The slot below is
// held the same way and must be touched only with this lock held.
std::mutex& providerLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<std::string(RHClientKind)>& providerSlot() {
    static auto* f = new std::function<std::string(RHClientKind)>;
    return *f;
}

// The fallback when no provider is installed. Kinds that share a server share one setting: Social
// and SocialLocal both give apiBaseURL(), and the two music server kinds both give musicBaseURL().
std::string configuredBaseURL(RHClientKind kind) {
    auto& config = AppConfiguration::shared();
    switch (kind) {
        case RHClientKind::Social:
        case RHClientKind::SocialLocal: return config.apiBaseURL();
        case RHClientKind::Ops: return config.opsBaseURL();
        case RHClientKind::MusicServer:
        case RHClientKind::MusicUnifiedServer: return config.musicBaseURL();
        case RHClientKind::EchoNest: return config.string("echoNestBaseURL");
        case RHClientKind::ITunes: return config.string("outsideCatalogueBaseURL");
        case RHClientKind::MusicResourceServer: return config.string("musicResourceBaseURL");
    }
    // Reached only by a value outside the enumerators, since each of them returns in the switch.
    return {};
}

// Slots of RHCoreDataManager::managers_.
enum Slot { kSocial, kOps, kEchoNest, kITunes, kSocialLocal, kMusicServer, kMusicUnified, kMusicResource };

}  // namespace

void RHObjectManagerAddresses::setProvider(std::function<std::string(RHClientKind)> provider) {
    std::lock_guard lock(providerLock());
    providerSlot() = std::move(provider);
}

std::string RHObjectManagerAddresses::baseURL(RHClientKind kind) {
    std::function<std::string(RHClientKind)> provider;
    {
        // The provider is copied under the lock and called after it is released. The mutex is not
        // recursive, so a provider that itself called baseURL() or setProvider() would otherwise
        // deadlock.
        std::lock_guard lock(providerLock());
        provider = providerSlot();
    }
    return provider ? provider(kind) : configuredBaseURL(kind);
}

// A null function counts as no provider, so baseURL() goes back to the configuration.
void RHObjectManagerAddresses::resetForTesting() { setProvider(nullptr); }
RH_TESTING_RESET(Stores, [] { RHObjectManagerAddresses::resetForTesting(); });

// Each address is read once, here, so a provider installed later does not reach managers already
// made. The stores local_ and remote_ must be set before this runs.
void RHCoreDataManager::makeObjectManagers() {
    auto make = [](RHClientKind kind, const std::shared_ptr<EntityStore>& store) {
        auto m = ObjectManager::managerWithBaseURL(RHObjectManagerAddresses::baseURL(kind));
        m->setManagedObjectStore(store);
        return m;
    };
    // Own-data store first, in the order the clients are set up, then the server-data store.
    managers_[kEchoNest] = make(RHClientKind::EchoNest, local_);
    managers_[kITunes] = make(RHClientKind::ITunes, local_);
    managers_[kSocialLocal] = make(RHClientKind::SocialLocal, local_);
    managers_[kMusicServer] = make(RHClientKind::MusicServer, local_);
    managers_[kMusicUnified] = make(RHClientKind::MusicUnifiedServer, local_);
    managers_[kMusicResource] = make(RHClientKind::MusicResourceServer, local_);
    // With the configured addresses Social talks to the same server as SocialLocal; what tells the
    // two managers apart is the store, remote_ here and local_ there.
    managers_[kSocial] = make(RHClientKind::Social, remote_);
    managers_[kOps] = make(RHClientKind::Ops, remote_);
}

std::shared_ptr<ObjectManager> RHCoreDataManager::objectManagerForSocial() const { return managers_[kSocial]; }
std::shared_ptr<ObjectManager> RHCoreDataManager::objectManagerOps() const { return managers_[kOps]; }
// The unqualified name means the EchoNest manager. RHObjectMapping::build() checks this one to
// decide whether the mappings can be built yet.
std::shared_ptr<ObjectManager> RHCoreDataManager::objectManager() const { return managers_[kEchoNest]; }
std::shared_ptr<ObjectManager> RHCoreDataManager::objectManagerForiTunes() const { return managers_[kITunes]; }
std::shared_ptr<ObjectManager> RHCoreDataManager::objectManagerForSocialLocal() const { return managers_[kSocialLocal]; }
std::shared_ptr<ObjectManager> RHCoreDataManager::objectManagerForMusicServer() const { return managers_[kMusicServer]; }
std::shared_ptr<ObjectManager> RHCoreDataManager::objectManagerForMusicUnifiedServer() const {
    return managers_[kMusicUnified];
}
std::shared_ptr<ObjectManager> RHCoreDataManager::objectManagerForMusicResourceServer() const {
    return managers_[kMusicResource];
}

}  // namespace rh
