// The session's token, status and fields read on other threads while the main thread signs in and
// out and a kit answers a link on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/RHUserSocialMedia.h"
#include "store/SessionTestSupport.h"

namespace rh {
namespace {

class SessionConcurrencyTest : public test::SessionTest {};

// The main thread checks exact values for its own round, while the readers check only what must
// hold at any moment of a switch between rounds. That split keeps the outcome free of thread
// timing.
TEST_F(SessionConcurrencyTest, ReadersSeeWholeSessionsWhileMainSignsInAndOut) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto session = RHUserBasic::currentUser();
                auto token = session->getSliderShowCookie();
                bool signedIn = session->isLogin();
                std::string id = session->userId();
                // A signed-in session always has its account's token.
                if (signedIn && token) {
                    // With a start position of 0, rfind can match only at the front, so this is a
                    // prefix test. The round number is left out because the main thread may begin
                    // another round after the token was read.
                    EXPECT_EQ(token->rfind("tok-", 0), 0u);
                }
                (void)session->socialMedia(6)->isAuthenticated();
                (void)session->socialMedia(6)->socialToken();
                (void)id;
                ++reads;
            }
        });
    }

    for (int round = 0; round < 4; ++round) {
        std::string token = "tok-" + std::to_string(round);
        // The cookie has to be in shared storage before the login, since the session must give
        // this round's token straight after it. Round 2 pairs tok-2 with user id 8002.
        answerSignIn({validCookie(token)});
        auto returned = std::make_shared<RHUserBasic>();
        returned->setUserId(std::to_string(8000 + round));
        returned->setNickName("Round" + std::to_string(round));
        auto session = RHUserBasic::currentUser();
        session->loginWithReturnedUser(returned);
        EXPECT_TRUE(session->isLogin());
        EXPECT_EQ(session->userId(), std::to_string(8000 + round));
        EXPECT_EQ(session->getSliderShowCookie(), std::optional<std::string>(token));

        TwitterKit::shared().setScript(
            TwitterScript{TwitterSession{"tw", "tw-" + std::to_string(round), "tw-tok", "tw-sec"}, Error(),
                          KitAnswerThread::Worker});
        std::atomic<int> answered{0};
        session->socialMedia(6)->auth([&answered](bool ok) {
            EXPECT_TRUE(ok);
            ++answered;
        });
        // The callback counts into a local of this round, so the main loop runs until the answer
        // is in before the round goes on to log out.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return answered.load() == 1; }, 30));
        RunLoop::main().runUntilIdle();

        session->logoutNoAction();
        session->logout();
        RunLoop::main().runUntilIdle();
        EXPECT_FALSE(RHUserBasic::currentUser()->isLogin());
    }
    RunLoop::main().runUntil([&] { return reads.load() > 10; }, 10);
    // The readers leave their loops only once this flag is set, so it must come before the joins.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace rh
