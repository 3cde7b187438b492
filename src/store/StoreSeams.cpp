#include "store/StoreSeams.h"

#include <mutex>

namespace rh {

namespace {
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
}  // namespace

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

void StoreSeams::resetForTesting() {
    std::lock_guard lock(seamMutex());
    sessionSlot().reset();
    analyticsSlot().reset();
}

}  // namespace rh
