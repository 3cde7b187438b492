/*
 * Ties together the instant-messaging client, the messaging API's requests and the host adapter.
 * Client events enter at the dispatcher, which copies its live delegates under a lock and posts a
 * delivery for each to the main queue; the engine hears the end of an automatic sign-in there
 * through a small listener object. Sign-in runs from the account request through
 * loginWithResponseObject to loginWithUsername and ends in handleLoginAnswer or, for a completion
 * that waits, in didAutoLoginWithInfo. Callbacks that touch the engine later test the weak token
 * alive_ first. setUpWithApp has to come before sign-in, since it registers the dispatcher with
 * the client.
 */
#include "messaging/MQEngine.h"

#include <utility>

#include "messaging/MQAppBase.h"
#include "messaging/MQClient.h"
#include "messaging/MQEMDelegateImp.h"
#include "messaging/MQKVStoreManager.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "messaging/MQViewModels.h"
#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"

namespace rh {

void MQEventDispatcher::add(std::weak_ptr<MQEngineDelegate> delegate) {
    std::lock_guard lock(mu_);
    delegates_.push_back(std::move(delegate));
}

// One call drops every entry of the delegate, even when it was added twice, and clears expired
// entries in the same pass. Deliveries already posted for it still run, because they hold the
// delegate themselves.
void MQEventDispatcher::remove(const MQEngineDelegate* delegate) {
    std::lock_guard lock(mu_);
    std::erase_if(delegates_, [&](const std::weak_ptr<MQEngineDelegate>& w) {
        auto d = w.lock();
        return !d || d.get() == delegate;
    });
}

// Counts live entries, not distinct delegates: one added twice counts as 2. Expired entries are
// skipped but stay in the list until the next event or removal.
size_t MQEventDispatcher::delegateCount() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& w : delegates_)
        if (!w.expired()) ++n;
    return n;
}

template <class F>
void MQEventDispatcher::fanOut(F f) {
    // The live delegates are collected under the lock and the deliveries posted after it is
    // released, so a delegate can call add or remove from its callback without blocking on mu_.
    // One added during an event gets only later events.
    std::vector<std::shared_ptr<MQEngineDelegate>> alive;
    {
        std::lock_guard lock(mu_);
        // Pruning on each event means a delegate that went away without calling remove leaves its
        // entry behind only until the next event.
        std::erase_if(delegates_, [](const std::weak_ptr<MQEngineDelegate>& w) { return w.expired(); });
        for (auto& w : delegates_)
            if (auto d = w.lock()) alive.push_back(std::move(d));
    }
    // One delivery per delegate, each holding its delegate until it has run.
    for (auto& d : alive) mainQueue().post([d, f] { f(*d); });
}

// The closures here capture their arguments by value: the references belong to the client's call,
// which may have returned by the time main runs the delivery.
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
// Each posted delivery has its own copy of the closure and so of the vector, while the
// conversation objects in it are shared by all delegates.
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
// Raised by the engine for failed sign-ins as well as good ones, so a listener has to look at the
// error before it takes the info as a sign-in.
void MQEventDispatcher::didLoginWithInfo(const Value& info, const ImError& e) {
    fanOut([info, e](MQEngineDelegate& d) { d.didLoginWithInfo(info, e); });
}

// The engine's own place in its fan-out: it hears the end of the client's automatic sign-in.
class MQEngineListener final : public MQEngineDelegate {
public:
    // The engine pointer is raw because the engine owns this object and an owning pointer back
    // would form a cycle. The token tells whether the pointer may still be used.
    MQEngineListener(MQEngine* engine, std::weak_ptr<int> alive) : engine_(engine), alive_(std::move(alive)) {}
    void didAutoLoginWithInfo(const Value& info, const ImError& error) override {
        // A posted delivery keeps this listener alive, possibly longer than the engine; without
        // the test it would call into a destroyed engine.
        if (alive_.lock()) engine_->didAutoLoginWithInfo(info, error);
    }

private:
    MQEngine* engine_;
    std::weak_ptr<int> alive_;
};

namespace {
std::mutex& engineMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<MQEngine>& engineSlot() {
    static std::unique_ptr<MQEngine> e;
    return e;
}

// Null when "result" is missing or holds something other than an MQUser. Completions can therefore
// get no user and no error together, and have to check the user itself.
std::shared_ptr<MQUser> userOf(const Value& answer) { return answer["result"].ifReference<MQUser>(); }

}  // namespace

// No error stays no error. Otherwise only the code and a string description survive: code 7 with a
// description that is not a string becomes MQErrorDomain 7 with "". The rest of the client's
// userInfo is dropped.
std::optional<Error> mqConvertedError(const ImError& error) {
    if (!error) return std::nullopt;
    const Value& description = error->userInfo()[std::string(kLocalizedDescriptionKey)];
    return Error(std::string(kMQErrorDomain), error->code(),
                 Value{{std::string(kLocalizedDescriptionKey), description.isString() ? description.stringValue() : std::string()}});
}

MQEngine::MQEngine() : dispatcher_(std::make_shared<MQEventDispatcher>()) {
    // Made in the body, not in the initializer list: listener_ is declared before alive_, so in
    // the list it would be built from a token that does not exist yet.
    listener_ = std::make_shared<MQEngineListener>(this, alive_);
}

MQEngine::~MQEngine() { NotificationCenter::defaultCenter().removeObserver(this); }

// The constructor runs under engineMutex, which is not recursive, so nothing it calls may come
// back to sharedInstance.
MQEngine& MQEngine::sharedInstance() {
    std::lock_guard lock(engineMutex());
    auto& slot = engineSlot();
    if (!slot) slot.reset(new MQEngine());
    return *slot;
}

void MQEngine::resetForTesting() {
    // The old engine is moved out under the lock and destroyed after it is released, so its
    // destructor does not run with engineMutex held.
    std::unique_ptr<MQEngine> old;
    {
        std::lock_guard lock(engineMutex());
        old = std::move(engineSlot());
    }
}
RH_TESTING_RESET(Services, [] {
    MQEngine::resetForTesting();
    MQRelationshipManager::resetForTesting();
});
RH_TESTING_RESET(Requests, [] { MQClient::resetForTesting(); });
RH_TESTING_RESET(Stores, [] { MQKVStoreManager::resetForTesting(); });
// The device's client, which the engine sets up.
RH_TESTING_RESET(Platform, [] { ImClient::resetSharedForTesting(); });

// Returns an owning copy, so the adapter stays alive for the caller even if setApp replaces it
// meanwhile.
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

// --- set-up

void MQEngine::setUpWithApp(std::shared_ptr<MQAppBase> app) {
    // 1-2: the adapter first: the messaging client reads its base address once, when it is made.
    setApp(app);
    MQClient::sharedInstance()->setErrorHandler(app);
    // 3-4
    ImClient& client = ImClient::shared();
    client.registerApp(app->appKey(), app->pushCertName(), Value{{"consoleLogging", false}});
    client.setAutoFetchBuddyList(true);
    // 5-6
    addDelegate(MQEMDelegateImp::sharedInstance());
    // Both delegates have to be in the dispatcher, and the dispatcher registered with the client,
    // before the launch call below, which can start an automatic sign-in; its events would
    // otherwise reach nobody. A second set-up would add listener_ again and deliver the end of a
    // sign-in twice.
    addDelegate(listener_);
    client.addListener(dispatcher_);
    // 7
    MQReachabilityManager::sharedInstance()->setUp();
    MQOfflineMessageFetchingManager::sharedInstance()->setUp();
    // 8-9
    client.applicationDidFinishLaunching(Value());
    setupNotifiers();
    setUp_ = true;
}

void MQEngine::setupNotifiers() {
    struct Hook {
        std::string_view name;
        void (ImClient::*hook)();
    };
    static const Hook hooks[] = {
        {kApplicationDidEnterBackgroundNotification, &ImClient::applicationDidEnterBackground},
        {kApplicationWillEnterForegroundNotification, &ImClient::applicationWillEnterForeground},
        {kApplicationDidBecomeActiveNotification, &ImClient::applicationDidBecomeActive},
        {kApplicationWillResignActiveNotification, &ImClient::applicationWillResignActive},
        {kApplicationDidReceiveMemoryWarningNotification, &ImClient::applicationDidReceiveMemoryWarning},
        {kApplicationWillTerminateNotification, &ImClient::applicationWillTerminate},
        {kApplicationProtectedDataWillBecomeUnavailableNotification,
         &ImClient::applicationProtectedDataWillBecomeUnavailable},
        {kApplicationProtectedDataDidBecomeAvailableNotification, &ImClient::applicationProtectedDataDidBecomeAvailable},
    };
    auto& center = NotificationCenter::defaultCenter();
    // Clears this engine's earlier observers first, so running the method again does not double
    // the hooks.
    center.removeObserver(this);
    for (const auto& h : hooks) {
        auto hook = h.hook;
        // The client is looked up when the notification arrives, not captured here, so after a
        // reset the hook reaches the current client instead of a dead one.
        center.addObserver(this, std::string(h.name), [hook](const Notification&) { (ImClient::shared().*hook)(); });
    }
    // Set-up told the client already; the app's own launch notice must not start a second
    // automatic sign-in while the first runs or after it succeeded.
    center.addObserver(this, std::string(kApplicationDidFinishLaunchingNotification), [](const Notification&) {
        ImClient& client = ImClient::shared();
        if (!client.isAutoLoggingIn() && !client.isLoggedIn()) client.applicationDidFinishLaunching(Value());
    });
}

// --- sign-in

void MQEngine::loginWithReelhopUserCompletion(MQLoginCompletion completion) {
    // Asks the API for the messaging account, then signs the client in with it. If the request
    // fails, the completion gets an empty Value and the API's error as it came, not converted to
    // MQErrorDomain. If the engine has gone before a good answer arrives, the completion is not
    // called.
    ImClient& client = ImClient::shared();
    if (client.isAutoLoginEnabled()) client.loadDataFromDatabase();
    std::weak_ptr<int> alive = alive_;
    auto request = NQRequest::requestWithSuccessBlock(
        [this, alive, completion](const Value& answer) {
            if (!alive.lock()) return;
            loginWithResponseObject(answer, completion);
        },
        [completion](const Error& error) {
            if (completion) completion(Value(), error);
        });
    request->setShouldAutoHandleError(false);
    MQRequest::fetchUsernameAndPassword(*request);
    MQClient::sharedInstance()->enqueueRequest(request);
}

void MQEngine::loginWithResponseObject(const Value& answer, MQLoginCompletion completion) {
    const std::string account = answer["result"]["directAccount"].stringValue();
    const std::string password = answer["result"]["directPassword"].stringValue();
    // The password is registered with the log as a secret before the sign-in uses it; an empty one
    // is not registered.
    if (!password.empty()) Log::addSecret(password);
    loginWithUsername(account, password, std::move(completion));
}

void MQEngine::loginWithUsername(const std::string& username, const std::string& password,
                                 MQLoginCompletion completion) {
    ImClient& client = ImClient::shared();
    MQRelationshipManager::sharedInstance()->clearCache();
    dispatcher_->willAutoReconnect();
    // Listeners hear this through the main queue, while the completion runs inside this call. On
    // the main thread the completion therefore comes before the listeners' didLoginWithInfo.
    if (client.isLoggedIn()) {
        const Value info = client.loginInfo();
        dispatcher_->didLoginWithInfo(info, std::nullopt);
        if (completion) completion(info, std::nullopt);
        return;
    }
    const Value info = client.loginInfo();
    // Name and password both have to match. If the API has issued a new password for the same
    // name, the running automatic sign-in does not answer this request and an explicit sign-in
    // with the new one follows.
    const bool same = info["username"].stringValue() == username && info["password"].stringValue() == password;
    // Only while the client is signing in by itself does its end answer this request; after a
    // failed or given-up sign-in nothing else would.
    if (client.isAutoLoginEnabled() && same && client.isAutoLoggingIn()) {
        // Run by didAutoLoginWithInfo, which the client's event reaches through the dispatcher and
        // MQEngineListener.
        loginBlock_ = std::move(completion);
        return;
    }
    std::weak_ptr<int> alive = alive_;
    client.asyncLogin(username, password, [this, alive, completion](const Value& answer, const ImError& error) {
        // The client answers on its own thread; the completion and the host's alerts need main.
        mainQueue().post([this, alive, completion, answer, error] {
            if (!alive.lock()) return;
            handleLoginAnswer(answer, error, completion);
        });
    });
}

// On success automatic sign-in is switched on and the stored data loaded before listeners are
// told, so they find both in place. A failure skips these steps, leaves the automatic sign-in
// setting as it was, and is still announced to listeners with its error.
void MQEngine::handleLoginAnswer(const Value& info, const ImError& error, const MQLoginCompletion& completion) {
    ImClient& client = ImClient::shared();
    if (!error) {
        client.setAutoLoginEnabled(true);
        client.loadDataFromDatabase();
        client.updatePushOptions(1);
    }
    dispatcher_->didLoginWithInfo(info, error);
    if (completion) finishWithCompletion(completion, info, error);
}

// The completion runs before the host's handler, and the adapter is fetched only after it, so an
// adapter the completion has just set is the one that gets the error.
void MQEngine::finishWithCompletion(const MQLoginCompletion& completion, const Value& info, const ImError& error) {
    const auto converted = mqConvertedError(error);
    completion(info, converted);
    if (converted)
        if (auto handler = app()) handler->handleError(*converted);
}

// Raises didLoginWithInfo, a different event from the one that led here, so the engine does not
// call itself in a loop. The waiting completion is taken out of loginBlock_ before it runs, so it
// may start another sign-in and leave a new completion there.
void MQEngine::didAutoLoginWithInfo(const Value& info, const ImError& error) {
    ImClient& client = ImClient::shared();
    client.loadDataFromDatabase();
    dispatcher_->didLoginWithInfo(info, error);
    client.updatePushOptions(1);
    // A waiting completion runs once.
    if (auto block = std::exchange(loginBlock_, nullptr)) finishWithCompletion(block, info, error);
}

// With automatic sign-in off, a later loginWithUsername cannot take the waiting branch: it either
// finds the client still signed in or signs in explicitly.
void MQEngine::logoutWithCompletion(std::function<void(const std::optional<Error>&)> completion) {
    ImClient& client = ImClient::shared();
    client.asyncLogoff(true);
    client.setAutoLoginEnabled(false);
    if (completion) completion(std::nullopt);
}

// --- users and relationships

void MQEngine::shouldSendMessageWithUserId(int64_t userId, MQUserCompletion completion) {
    auto request = NQRequest::requestWithSuccessBlock(
        [completion](const Value& answer) {
            if (completion) completion(userOf(answer), std::nullopt);
        },
        [completion](const Error& error) {
            if (completion) completion(nullptr, error);
        });
    request->setShouldAutoHandleError(true);
    MQRequest::canChatUserWithUserID(*request, userId);
    MQClient::sharedInstance()->enqueueRequest(request);
}

void MQEngine::updateProfileForUserWithId(int64_t userId, MQUserCompletion completion) {
    auto request = NQRequest::requestWithSuccessBlock(
        [completion](const Value& answer) {
            auto user = userOf(answer);
            // The user is saved before the completion is called; without a user in the answer
            // nothing is saved and the completion gets null.
            if (user) user->save();
            if (completion) completion(user, std::nullopt);
        },
        [completion](const Error& error) {
            if (completion) completion(nullptr, error);
        });
    request->setShouldAutoHandleError(false);
    MQRequest::fetchUserWithUserID(*request, userId);
    MQClient::sharedInstance()->enqueueRequest(request);
}

// With flags, say 3 for user 42, the cache takes 42 -> 3 at once, the profile is refreshed, and
// the peer is sent a command carrying 3. Without flags the cache is left alone, and after 60
// seconds the profile is refreshed and a command without flags sent. If the refresh brings no
// user, or one without a murmoUsername, there is no address and no command goes out.
void MQEngine::relationshipChangedWithUserId(std::optional<int64_t> userId, std::optional<int32_t> flags) {
    if (!userId) return;
    const int64_t id = *userId;
    std::weak_ptr<int> alive = alive_;
    if (flags) {
        MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(id, *flags);
        updateProfileForUserWithId(id, [this, alive, id, flags](std::shared_ptr<MQUser> user, const std::optional<Error>&) {
            if (!alive.lock() || !user || !user->murmoUsername() || user->murmoUsername()->empty()) return;
            // Set again because the cache may have changed while the request ran; the caller's
            // flags win.
            MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(id, *flags);
            sendRelationshipCommand(*user, flags);
        });
        return;
    }
    RunLoop::main().postAfter(kRelationshipRefreshDelay, [this, alive, id] {
        if (!alive.lock()) return;
        updateProfileForUserWithId(id, [this, alive](std::shared_ptr<MQUser> user, const std::optional<Error>&) {
            if (!alive.lock() || !user || !user->murmoUsername() || user->murmoUsername()->empty()) return;
            sendRelationshipCommand(*user, std::nullopt);
        });
    });
}

// The peer must have a murmoUsername, since it is dereferenced unchecked; both callers test it
// first. Without an adapter or a current user with an ID, "mq_userid" is sent as an empty string.
void MQEngine::sendRelationshipCommand(const MQUser& peer, std::optional<int32_t> flags) {
    auto app = this->app();
    auto me = app ? app->currentUser() : nullptr;
    Value ext{{"mq_userid", me && me->userID ? std::to_string(*me->userID) : std::string()}};
    // The key is left out when the flags are unknown, which differs from sending 0.
    if (flags) ext.set("mq_relationship", int64_t(*flags));
    auto message = ImMessage::make(*peer.murmoUsername(), {ImMessageBody::commandBody(kRelationshipCommand)},
                                   std::move(ext), ImChatType::Chat);
    ImClient::shared().asyncSendMessage(message);
}

void MQEngine::privateSettingChanged(std::optional<bool> privateChat) {
    if (!privateChat) return;
    // The sense is inverted: private chat on (true) stores false for strangers. No value leaves
    // the cache as it is.
    MQRelationshipManager::sharedInstance()->setAllowStrangerChat(!*privateChat);
}

// --- push

void MQEngine::didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) {
    // The raw bytes go over unchanged, not as hex text: a 32-byte token gives a string of length
    // 32, zero bytes included.
    ImClient::shared().didRegisterForRemoteNotifications(std::string(token.begin(), token.end()));
}

void MQEngine::didFailToRegisterForRemoteNotificationsWithError(const Error& error) {
    ImClient::shared().didFailToRegisterForRemoteNotifications(error);
}

bool MQEngine::shouldHandleRemoteNotification(const Value& payload) {
    // Looks only at whether the keys are present, not at their values. A payload with "f" and "t"
    // but no "m" is not a messaging push.
    return payload.isDictionary() && payload.contains("f") && payload.contains("t") && payload.contains("m");
}

void MQEngine::didReceiveRemoteNotification(const Value& payload) {
    // Goes to the host adapter, not the client; without an adapter the push is dropped.
    if (auto host = app()) host->didReceiveRemoteNotification(payload);
}

}  // namespace rh
