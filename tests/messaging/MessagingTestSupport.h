// The messaging tests' fixture: the request pipeline's HTTPS doubles (own host api.reelhop.test,
// plain res.reelhop.test) with the messaging API's routes, the instant-messaging double, and a host
// adapter of the tests' own whose current user the test chooses. The main loop runs on a virtual
// clock.
#pragma once

#include "api/ApiTestSupport.h"
#include "messaging/MQAppBase.h"
#include "messaging/MQClient.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQEngine.h"
#include "messaging/MQKVStoreManager.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "support/im/ImServiceDouble.h"
#include "support/im/MessagingApiDouble.h"

namespace rh::test {

class TestHost : public MQAppBase {
public:
    std::string serverBaseURL() const override {
        std::lock_guard lock(mu_);
        return base_;
    }
    std::shared_ptr<const MQUser> currentUser() const override {
        std::lock_guard lock(mu_);
        return user_;
    }
    void setBase(std::string base) {
        std::lock_guard lock(mu_);
        base_ = std::move(base);
    }
    void setUser(std::shared_ptr<const MQUser> user) {
        std::lock_guard lock(mu_);
        user_ = std::move(user);
    }

private:
    mutable std::mutex mu_;
    std::string base_;
    std::shared_ptr<const MQUser> user_;
};

inline void resetMessaging() {
    MQRelationshipManager::resetForTesting();
    MQClient::resetForTesting();
    MQEngine::resetForTesting();
    MQKVStoreManager::resetForTesting();
    MQConversationModel::resetForTesting();
}

class MessagingTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        RunLoop::resetMainForTesting(true);
        resetMessaging();
        NQClient::configureSessionsForTesting({authority_.certificateDer()},
                                              {{kOwnHost, "127.0.0.1"}, {kPlainOwnHost, "127.0.0.1"}});
        double_->serveDataLayer();
        plain_->serveDataLayer();
        api_ = std::make_unique<MessagingApiDouble>(*double_, im_);
        plainApi_ = std::make_unique<MessagingApiDouble>(*plain_, im_);
        host_ = std::make_shared<TestHost>();
        host_->setBase("https://" + std::string(kOwnHost) + ":" + std::to_string(double_->server().port()) +
                       "/rest/direct/");
        MQEngine::sharedInstance().setApp(host_);
        for (auto* d : {double_.get(), plain_.get()}) {
            d->withDataLayer([](SigningServiceDouble::DataLayerState& s) {
                s.users["me-bid"] = Value{{"bid", "me-bid"}, {"userId", 4242}, {"nickName", "Me"}};
                s.users["ann-bid"] = Value{{"bid", "ann-bid"}, {"userId", 12}, {"nickName", "Ann"}, {"name", "ann"}};
                s.users["abe-bid"] = Value{{"bid", "abe-bid"}, {"userId", 13}, {"nickName", "Abe"}};
                s.users["cy-bid"] = Value{{"bid", "cy-bid"}, {"userId", 14}, {"nickName", "Cy"}};
            });
        }
    }
    void TearDown() override {
        settleRequests();
        resetMessaging();
        ApiServerTest::TearDown();
    }

    // Lets the messaging API requests still on their way (a model's peer look-ups) end and their
    // blocks run, so nothing of them outlives the test.
    static void settleRequests() {
        auto client = MQClient::sharedInstance();
        EXPECT_TRUE(waitFor([&] { return client->manager()->activeTaskCount() == 0; }));
        RunLoop::main().runUntilIdle();
    }

    // The host's user 4242 with a session token the doubles know.
    void signInHost(const std::string& token = "tok-me", int64_t userId = 4242) {
        auto user = std::make_shared<MQUser>();
        user->userID = userId;
        user->token = token;
        user->nickname = "Me";
        host_->setUser(user);
        for (auto* d : {double_.get(), plain_.get()})
            d->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
                const std::string bid = userId == 4242 ? "me-bid" : "user-" + std::to_string(userId);
                s.users[bid] = Value{{"bid", bid}, {"userId", userId}};
                s.sessions[token] = bid;
            });
    }

    void follow(const std::string& who, const std::string& whom) {
        double_->withDataLayer([&](SigningServiceDouble::DataLayerState& s) { s.following[who].push_back(whom); });
    }

    size_t requestsTo(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : double_->server().requests())
            if (r.path.find(path) != std::string::npos) ++n;
        return n;
    }

    struct Outcome {
        int successes = 0;
        int failures = 0;
        Value result;
        std::optional<Error> error;
        bool done() const { return successes + failures > 0; }
    };
    // Sends a request built by `build` and waits for its outcome.
    Outcome send(const std::function<void(NQRequest&)>& build) {
        auto outcome = std::make_shared<Outcome>();
        auto request = NQRequest::requestWithSuccessBlock(
            [outcome](const Value& v) {
                ++outcome->successes;
                outcome->result = v;
            },
            [outcome](const Error& e) {
                ++outcome->failures;
                outcome->error = e;
            });
        request->setShouldAutoHandleError(false);
        build(*request);
        MQClient::sharedInstance()->enqueueRequest(request);
        EXPECT_TRUE(waitFor([&] { return outcome->done(); }));
        return *outcome;
    }

    ImServiceDouble im_;
    std::unique_ptr<MessagingApiDouble> api_;
    std::unique_ptr<MessagingApiDouble> plainApi_;
    std::shared_ptr<TestHost> host_;
};

}  // namespace rh::test
