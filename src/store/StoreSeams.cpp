/*
 * Holds the process-wide slots through which the data layer calls parts of the app installed at
 * start-up. One mutex guards every slot. Setters replace a slot under it, and readers copy the
 * slot's pointer or function out under it and make the call only after it is released. An
 * installed object or callback may therefore call back into these functions or take its time. An
 * empty slot gives a null or empty answer, or a log line for requests and the sign-in bridge.
 */
#include "store/StoreSeams.h"

#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {
// Not recursive: calling an installed callback while holding it would deadlock as soon as that
// callback used a seam. Like the slots, it is built on first use, so installing from another
// file's static initialiser works.
std::mutex& seamMutex() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<StoreSessionSource>& sessionSlot() {
    static std::shared_ptr<StoreSessionSource> slot;
    return slot;
}
std::shared_ptr<StoreAnalytics>& analyticsSlot() {
    static std::shared_ptr<StoreAnalytics> slot;
    return slot;
}
struct OtherSlots {
    StoreSessionRequests requests;
    std::shared_ptr<RHMessagingEngine> messaging;
    std::function<void()> loginBridge;
    std::function<Value(std::string_view)> remoteSettings;
};
OtherSlots& otherSlots() {
    static OtherSlots slots;
    return slots;
}
}  // namespace

std::vector<std::string> StoreSeams::unsetSeams() {
    std::lock_guard lock(seamMutex());
    std::vector<std::string> out;
    if (!sessionSlot()) out.push_back("StoreSeams.sessionSource");
    if (!analyticsSlot()) out.push_back("StoreSeams.analytics");
    const auto& r = otherSlots().requests;
    // The three requests count as one seam: with logoutUser and editUser set but deleteMe empty,
    // the name is still listed.
    if (!r.logoutUser || !r.deleteMe || !r.editUser) out.push_back("StoreSeams.sessionRequests");
    if (!otherSlots().messaging) out.push_back("StoreSeams.messagingEngine");
    if (!otherSlots().loginBridge) out.push_back("StoreSeams.loginBridge");
    if (!otherSlots().remoteSettings) out.push_back("StoreSeams.remoteSettingProvider");
    return out;
}

void StoreSeams::setSessionSource(std::shared_ptr<StoreSessionSource> source) {
    std::lock_guard lock(seamMutex());
    sessionSlot() = std::move(source);
}

std::shared_ptr<StoreSessionSource> StoreSeams::sessionSource() {
    std::lock_guard lock(seamMutex());
    return sessionSlot();
}

void StoreSeams::setAnalytics(std::shared_ptr<StoreAnalytics> analytics) {
    std::lock_guard lock(seamMutex());
    analyticsSlot() = std::move(analytics);
}

std::shared_ptr<StoreAnalytics> StoreSeams::analytics() {
    std::lock_guard lock(seamMutex());
    return analyticsSlot();
}

std::optional<std::string> StoreSeams::currentUserId() {
    // The lock is already released here; the local shared pointer keeps the source alive through
    // the call even if another thread replaces it meanwhile.
    auto source = sessionSource();
    return source ? source->currentUserId() : std::nullopt;
}

std::shared_ptr<User> StoreSeams::sessionUserLocalData() {
    auto source = sessionSource();
    return source ? source->userLocalData() : nullptr;
}

void StoreSeams::logError(const Error& error) {
    if (auto a = analytics()) a->logError(error);
}

void StoreSeams::setSessionRequests(StoreSessionRequests requests) {
    std::lock_guard lock(seamMutex());
    // Replaces all three builders together, so a member left empty in the new struct removes the
    // one installed before.
    otherSlots().requests = std::move(requests);
}

void StoreSeams::logoutUser(std::shared_ptr<RHUserBasic> session) {
    std::function<void(std::shared_ptr<RHUserBasic>)> send;
    {
        std::lock_guard lock(seamMutex());
        // Copies the function, so a concurrent replacement or reset cannot destroy it while it
        // runs.
        send = otherSlots().requests.logoutUser;
    }
    if (!send) {
        RH_LOG(Warning) << "logoutUser: no request builder installed; the request is not sent";
        return;
    }
    send(std::move(session));
}

// Without a builder, `done` is called with NotInstalled before this returns, on the caller's
// thread, so a caller waiting for the outcome is not left hanging. An empty `done` is accepted on
// that path; otherwise it is passed on to the builder as it is.
void StoreSeams::deleteMe(std::function<void(Status)> done) {
    std::function<void(std::function<void(Status)>)> send;
    {
        std::lock_guard lock(seamMutex());
        send = otherSlots().requests.deleteMe;
    }
    if (!send) {
        RH_LOG(Warning) << "deleteMe: no request builder installed; the request is not sent";
        if (done) done(Error(kStoreSeamsErrorDomain, StoreSeamsErrorCode::NotInstalled, "deleteMe: no request builder installed"));
        return;
    }
    send(std::move(done));
}

void StoreSeams::editUser(std::shared_ptr<RHUserBasic> session) {
    std::function<void(std::shared_ptr<RHUserBasic>)> send;
    {
        std::lock_guard lock(seamMutex());
        send = otherSlots().requests.editUser;
    }
    if (!send) {
        RH_LOG(Warning) << "editUser: no request builder installed; the request is not sent";
        return;
    }
    send(std::move(session));
}

void StoreSeams::setMessagingEngine(std::shared_ptr<RHMessagingEngine> engine) {
    std::lock_guard lock(seamMutex());
    otherSlots().messaging = std::move(engine);
}

std::shared_ptr<RHMessagingEngine> StoreSeams::messagingEngine() {
    std::lock_guard lock(seamMutex());
    return otherSlots().messaging;
}

void StoreSeams::setLoginBridge(std::function<void()> bridge) {
    std::lock_guard lock(seamMutex());
    otherSlots().loginBridge = std::move(bridge);
}

void StoreSeams::runLoginBridge() {
    std::function<void()> bridge;
    {
        std::lock_guard lock(seamMutex());
        bridge = otherSlots().loginBridge;
    }
    if (!bridge) {
        // Only informational, unlike the unsent requests: sign-in carries on without a bridge.
        RH_LOG(Info) << "sign-in: no bridge into the newer data layer installed";
        return;
    }
    bridge();
}

void StoreSeams::setRemoteSettingProvider(std::function<Value(std::string_view)> provider) {
    std::lock_guard lock(seamMutex());
    otherSlots().remoteSettings = std::move(provider);
}

Value StoreSeams::remoteSetting(std::string_view key) {
    std::function<Value(std::string_view)> provider;
    {
        std::lock_guard lock(seamMutex());
        provider = otherSlots().remoteSettings;
    }
    // The key is a view handed straight through, so a provider that keeps it beyond the call must
    // copy it.
    return provider ? provider(key) : Value();
}

void StoreSeams::resetForTesting() {
    std::lock_guard lock(seamMutex());
    sessionSlot().reset();
    analyticsSlot().reset();
    // Assigning a fresh struct empties the requests, messaging engine, bridge and settings
    // provider at once; a member added to OtherSlots is reset with them, whereas a new separate
    // slot needs its own line here.
    otherSlots() = OtherSlots();
}
RH_TESTING_RESET(Stores, [] { StoreSeams::resetForTesting(); });

}  // namespace rh
