/*
 * Keeps one process-wide provider of remote settings and looks keys up through it. setProvider
 * swaps the shared pointer under a mutex, and itemForKey copies that pointer under the same mutex
 * before calling it, so a provider replaced during a call stays alive until the call returns.
 */
#include "media/RHMediaRemoteSettings.h"

#include <memory>
#include <mutex>
#include "platform/base/TestingResets.h"

namespace rh {

namespace {
std::mutex& providerMutex() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<RHMediaRemoteSettings::Provider>& providerSlot() {
    static std::shared_ptr<RHMediaRemoteSettings::Provider> slot;
    return slot;
}
}  // namespace

void RHMediaRemoteSettings::setProvider(Provider provider) {
    // An empty function is stored as null, so itemForKey has a single test for "no provider".
    auto p = provider ? std::make_shared<Provider>(std::move(provider)) : nullptr;
    std::lock_guard<std::mutex> lock(providerMutex());
    providerSlot() = std::move(p);
}

std::optional<Value> RHMediaRemoteSettings::itemForKey(std::string_view key) {
    std::shared_ptr<Provider> p;
    {
        std::lock_guard<std::mutex> lock(providerMutex());
        p = providerSlot();
    }
    if (!p) return std::nullopt;
    return (*p)(key);  // called outside the lock: a provider may take its own
}

void RHMediaRemoteSettings::resetForTesting() { setProvider(nullptr); }
RH_TESTING_RESET(Features, [] { RHMediaRemoteSettings::resetForTesting(); });

}  // namespace rh
