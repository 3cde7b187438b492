// The engine under threads: the client's sign-in answers and its events come from its own thread
// while the main thread signs in and out again and again; everything reaches completions and
// listeners on main, each completion once.
#include "messaging/EngineTestSupport.h"

#include <thread>

namespace rh::test {
namespace {

using MQEngineConcurrencyTest = EngineTest;

TEST_F(MQEngineConcurrencyTest, SignInsAndOutsWhileTheClientRaisesEvents) {
    setUpEngine();
    signInHost();
    auto counts = MQUnreadCountViewModel::create();
    std::atomic<bool> stop{false};
    // Messages into the app user's mailbox from another thread: the client stores them and raises
    // its events on its own thread whenever it is connected.
    std::thread sender([&] {
        for (int i = 0; !stop.load(); ++i) {
            im_.deliver(Value{{"id", "c-" + std::to_string(i)},
                              {"from", "rh12"},
                              {"to", "rh4242"},
                              {"chatType", 0},
                              {"timestamp", int64_t(1000 + i)},
                              {"bodies", Value::array({Value{{"kind", 1}, {"text", "x"}}})},
                              {"ext", Value{{"mq_userid", "12"}}}});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int completions = 0;
    for (int round = 0; round < 50; ++round) {
        auto l = startLogin();
        ASSERT_TRUE(waitFor([&] { return l->calls > 0; })) << round;
        EXPECT_TRUE(l->onMain);
        completions += l->calls;
        bool out = false;
        MQEngine::sharedInstance().logoutWithCompletion([&](const std::optional<Error>&) { out = true; });
        EXPECT_TRUE(out);
        drain(0.01);
    }
    stop = true;
    sender.join();
    drain(0.3);
    EXPECT_EQ(completions, 50);
    EXPECT_TRUE(events_->allOnMain);
    EXPECT_GE(counts->refreshCount(), 3u);
}

}  // namespace
}  // namespace rh::test
