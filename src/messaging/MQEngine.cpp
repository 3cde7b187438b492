#include "messaging/MQEngine.h"

#include "messaging/MQAppBase.h"
#include "platform/dispatch/Queues.h"

namespace rh {

void MQEventDispatcher::add(std::weak_ptr<MQEngineDelegate> delegate) {
    std::lock_guard lock(mu_);
    delegates_.push_back(std::move(delegate));
}

void MQEventDispatcher::remove(const MQEngineDelegate* delegate) {
    std::lock_guard lock(mu_);
    std::erase_if(delegates_, [&](const std::weak_ptr<MQEngineDelegate>& w) {
        auto d = w.lock();
        return !d || d.get() == delegate;
    });
}

size_t MQEventDispatcher::delegateCount() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& w : delegates_)
        if (!w.expired()) ++n;
    return n;
}

template <class F>
void MQEventDispatcher::fanOut(F f) {
    std::vector<std::shared_ptr<MQEngineDelegate>> alive;
    {
        std::lock_guard lock(mu_);
        std::erase_if(delegates_, [](const std::weak_ptr<MQEngineDelegate>& w) { return w.expired(); });
        for (auto& w : delegates_)
            if (auto d = w.lock()) alive.push_back(std::move(d));
    }
    // One delivery per delegate, each holding its delegate until it has run.
    for (auto& d : alive) mainQueue().post([d, f] { f(*d); });
}

void MQEventDispatcher::didReceiveMessage(const ImMessagePtr& m) {
    fanOut([m](MQEngineDelegate& d) { d.didReceiveMessage(m); });
}
void MQEventDispatcher::didReceiveCmdMessage(const ImMessagePtr& m) {
    fanOut([m](MQEngineDelegate& d) { d.didReceiveCmdMessage(m); });
}
void MQEventDispatcher::didSendMessage(const ImMessagePtr& m, const ImError& e) {
    fanOut([m, e](MQEngineDelegate& d) { d.didSendMessage(m, e); });
}
void MQEventDispatcher::didMessageAttachmentsStatusChanged(const ImMessagePtr& m, const ImError& e) {
    fanOut([m, e](MQEngineDelegate& d) { d.didMessageAttachmentsStatusChanged(m, e); });
}
void MQEventDispatcher::didUnreadMessagesCountChanged() {
    fanOut([](MQEngineDelegate& d) { d.didUnreadMessagesCountChanged(); });
}
void MQEventDispatcher::didUpdateConversationList(const std::vector<ImConversationPtr>& list) {
    fanOut([list](MQEngineDelegate& d) { d.didUpdateConversationList(list); });
}
void MQEventDispatcher::willReceiveOfflineMessages() {
    fanOut([](MQEngineDelegate& d) { d.willReceiveOfflineMessages(); });
}
void MQEventDispatcher::didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) {
    fanOut([list](MQEngineDelegate& d) { d.didReceiveOfflineMessages(list); });
}
void MQEventDispatcher::didReceiveOfflineCmdMessages(const std::vector<ImMessagePtr>& list) {
    fanOut([list](MQEngineDelegate& d) { d.didReceiveOfflineCmdMessages(list); });
}
void MQEventDispatcher::didFinishedReceiveOfflineMessages() {
    fanOut([](MQEngineDelegate& d) { d.didFinishedReceiveOfflineMessages(); });
}
void MQEventDispatcher::willAutoLoginWithInfo(const Value& info, const ImError& e) {
    fanOut([info, e](MQEngineDelegate& d) { d.willAutoLoginWithInfo(info, e); });
}
void MQEventDispatcher::didAutoLoginWithInfo(const Value& info, const ImError& e) {
    fanOut([info, e](MQEngineDelegate& d) { d.didAutoLoginWithInfo(info, e); });
}
void MQEventDispatcher::didLogoffWithError(const ImError& e) {
    fanOut([e](MQEngineDelegate& d) { d.didLogoffWithError(e); });
}
void MQEventDispatcher::didLoginFromOtherDevice() {
    fanOut([](MQEngineDelegate& d) { d.didLoginFromOtherDevice(); });
}
void MQEventDispatcher::willAutoReconnect() {
    fanOut([](MQEngineDelegate& d) { d.willAutoReconnect(); });
}
void MQEventDispatcher::didAutoReconnectFinishedWithError(const ImError& e) {
    fanOut([e](MQEngineDelegate& d) { d.didAutoReconnectFinishedWithError(e); });
}
void MQEventDispatcher::didConnectionStateChanged(int state) {
    fanOut([state](MQEngineDelegate& d) { d.didConnectionStateChanged(state); });
}
void MQEventDispatcher::didLoginWithInfo(const Value& info, const ImError& e) {
    fanOut([info, e](MQEngineDelegate& d) { d.didLoginWithInfo(info, e); });
}

namespace {
std::mutex& engineMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<MQEngine>& engineSlot() {
    static std::unique_ptr<MQEngine> e;
    return e;
}
}  // namespace

MQEngine::MQEngine() : dispatcher_(std::make_shared<MQEventDispatcher>()) {}

MQEngine& MQEngine::sharedInstance() {
    std::lock_guard lock(engineMutex());
    auto& slot = engineSlot();
    if (!slot) slot.reset(new MQEngine());
    return *slot;
}

void MQEngine::resetForTesting() {
    std::unique_ptr<MQEngine> old;
    {
        std::lock_guard lock(engineMutex());
        old = std::move(engineSlot());
    }
}

std::shared_ptr<MQAppBase> MQEngine::app() const {
    std::lock_guard lock(mu_);
    return app_;
}

void MQEngine::setApp(std::shared_ptr<MQAppBase> app) {
    std::lock_guard lock(mu_);
    app_ = std::move(app);
}

void MQEngine::addDelegate(std::weak_ptr<MQEngineDelegate> delegate) {
    dispatcher_->add(std::move(delegate));
}

void MQEngine::removeDelegate(const MQEngineDelegate* delegate) {
    dispatcher_->remove(delegate);
}

}  // namespace rh
