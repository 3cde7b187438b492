// The engine tests' fixture: the messaging fixture with the engine set up on the device's client
// (ImClient::shared()) against the instant-messaging double, a host whose key the double accepts
// and which records what the module asks of it, peers as other devices, and an event recorder.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/EngineTestHost.h"
#include "messaging/MQEMDelegateImp.h"
#include "messaging/MQModel.h"
#include "messaging/MQViewModels.h"
#include "messaging/MessagingTestSupport.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/PushCenter.h"

namespace rh::test {

// Records the engine's events as words, and whether each came on main.
class EngineEvents final : public MQEngineDelegate {
public:
    void willAutoReconnect() override { add("willAutoReconnect"); }
    void didLoginWithInfo(const Value& info, const ImError& e) override {
        add(e ? "didLogin:" + std::to_string(e->code()) : "didLogin " + info["username"].stringValue());
    }
    void didAutoLoginWithInfo(const Value&, const ImError& e) override {
        add(e ? "didAutoLogin:" + std::to_string(e->code()) : std::string("didAutoLogin"));
    }
    void didLoginFromOtherDevice() override { add("kicked"); }
    void didReceiveMessage(const ImMessagePtr&) override { add("message"); }
    void didReceiveCmdMessage(const ImMessagePtr&) override { add("command"); }
    void didUnreadMessagesCountChanged() override { add("unread"); }
    void didLogoffWithError(const ImError& e) override { add(e ? "logoff:" + std::to_string(e->code()) : "logoff"); }

    std::vector<std::string> list;
    bool allOnMain = true;
    size_t count(const std::string& e) const { return size_t(std::count(list.begin(), list.end(), e)); }

private:
    void add(std::string e) {
        if (!isMainThread()) allOnMain = false;
        list.push_back(std::move(e));
    }
};

// What a peer's device receives (its client's thread adds, the test reads).
class PeerInbox final : public ImClientListener {
public:
    void didReceiveMessage(const ImMessagePtr& m) override {
        std::lock_guard lock(mu);
        messages.push_back(m);
    }
    size_t count() {
        std::lock_guard lock(mu);
        return messages.size();
    }
    ImMessagePtr at(size_t i) {
        std::lock_guard lock(mu);
        return messages.at(i);
    }
    std::mutex mu;
    std::vector<ImMessagePtr> messages;
};

class EngineTest : public MessagingTest {
protected:
    static constexpr const char* kAppKey = "reelhop#reelhopchat";

    // The stored record of a peer: its chatter id "rh<id>" as a messaging API answer names it.
    static void storePeer(int64_t userId, const std::string& nickname = "Ann") {
        auto user = MQUser::fromJson(
            Value{{"userId", userId}, {"nickName", nickname}, {"directAccount", "rh" + std::to_string(userId)}});
        ASSERT_TRUE(user);
        user->save();
    }

    void SetUp() override {
        MessagingTest::SetUp();
        resetEngineWorld();
        UserDefaults::standard().setString(im_.address(), "imServiceAddress");
        im_.setAppKey(kAppKey);
        host_ = std::make_shared<EngineTestHost>();
        host_->setBase(MessagingTest::host_->serverBaseURL());
        MQEngine::sharedInstance().setApp(host_);
        MessagingTest::host_ = host_;
    }
    void TearDown() override {
        settleRequests();
        peers_.clear();
        resetEngineWorld();
        MessagingTest::TearDown();
    }
    static void resetEngineWorld() {
        MQEMDelegateImp::resetForTesting();
        MQReachabilityManager::resetForTesting();
        MQOfflineMessageFetchingManager::resetForTesting();
        resetMessaging();
        ImClient::resetSharedForTesting();
        Application::resetForTesting();
        PushCenter::resetForTesting();
    }

    void setUpEngine() {
        MQEngine::sharedInstance().setUpWithApp(host_);
        MQEngine::sharedInstance().addDelegate(events_);
    }

    struct Login {
        int calls = 0;
        Value info;
        std::optional<Error> error;
        bool onMain = true;
    };
    // Starts the app user's sign-in; the outcome fills in as it comes.
    std::shared_ptr<Login> startLogin() {
        auto login = std::make_shared<Login>();
        MQEngine::sharedInstance().loginWithReelhopUserCompletion(
            [login](const Value& info, const std::optional<Error>& error) {
                ++login->calls;
                login->info = info;
                login->error = error;
                login->onMain = login->onMain && isMainThread();
            });
        return login;
    }
    std::shared_ptr<Login> login() {
        auto l = startLogin();
        EXPECT_TRUE(waitFor([&] { return l->calls > 0; }));
        drain(0.05);
        return l;
    }
    void signedIn() {
        signInHost();
        auto l = login();
        ASSERT_FALSE(l->error) << l->error->debugDescription();
        ASSERT_TRUE(im_.waitFor([&] { return im_.isOnline("rh4242"); }));
        ASSERT_TRUE(waitFor([&] {
            return MQReachabilityManager::sharedInstance()->status().get() == MQReachabilityStatusConnected;
        }));
    }

    // Another device signed in as the messaging account of `userId`.
    ImClient& peer(int64_t userId) {
        auto [account, password] = im_.registerAccount(userId);
        auto client = std::make_unique<ImClient>(ImClientOptions{"peer" + std::to_string(userId), {}});
        client->registerApp(kAppKey, "av_jgfa_xivk");
        std::atomic<bool> done{false};
        ImError error;
        client->asyncLogin(account, password, [&](const Value&, const ImError& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }));
        EXPECT_FALSE(error);
        peers_.push_back(std::move(client));
        return *peers_.back();
    }
    // A text from a peer to the app user, with the module's extension fields.
    ImMessagePtr sendText(ImClient& from, int64_t fromUserId, const std::string& text, Value extra = Value::dictionary()) {
        Value ext{{"mq_userid", std::to_string(fromUserId)}, {"mq_nickname", "Ann"}};
        if (auto* d = extra.ifDictionary())
            for (const auto& [k, v] : *d) ext.set(k, v);
        auto m = from.asyncSendMessage(ImMessage::make("rh4242", {ImMessageBody::textBody(text)}, std::move(ext)));
        EXPECT_TRUE(waitFor([&] { return m->deliveryState.get() == kImDeliveryDelivered; }));
        return m;
    }
    size_t inboundLoginFrames() const {
        size_t n = 0;
        for (const auto& f : im_.frames("login"))
            if (f["dir"].stringValue() == "in") ++n;
        return n;
    }

    std::shared_ptr<EngineTestHost> host_;
    std::shared_ptr<EngineEvents> events_ = std::make_shared<EngineEvents>();
    std::vector<std::unique_ptr<ImClient>> peers_;
};

}  // namespace rh::test
