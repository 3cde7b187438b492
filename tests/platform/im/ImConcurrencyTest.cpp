// The client's threads under load: messages both ways while the main thread reads the counts the
// client's thread writes.
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/im/ImClient.h"
#include "support/TestHome.h"
#include "support/im/ImServiceDouble.h"

namespace rh {
namespace {

// Runs two clients against one service double and has each send the other 500 messages while the
// main thread keeps querying both. Callbacks add to the counters here, and the main thread polls
// those from the run loop until sends and receipts on both sides reach 500. The counters are
// atomic because callbacks and polling may be on different threads. Sign-in has to finish first,
// and the final checks wait until the loop is idle.
class Counter : public ImClientListener {
public:
    void didReceiveMessage(const ImMessagePtr&) override { ++received; }
    void didSendMessage(const ImMessagePtr&, const ImError& e) override {
        // A send that ends in an error is not counted, so one failure keeps the later wait from
        // reaching its total.
        if (!e) ++sent;
    }
    std::atomic<int> received{0};
    std::atomic<int> sent{0};
};

TEST(ImConcurrency, FiveHundredMessagesEachWayWhileMainReadsCounts) {
    test::TestHome home;
    test::ImServiceDouble service;
    service.addAccount("alice", "alice-secret-1");
    service.addAccount("bob", "bob-secret-22");
    UserDefaults::standard().setString(service.address(), "imServiceAddress");
    ImClient a(ImClientOptions{"a", {}});
    ImClient b(ImClientOptions{"b", {}});
    auto ca = std::make_shared<Counter>();
    auto cb = std::make_shared<Counter>();
    for (auto [client, counter] : {std::pair{&a, ca}, std::pair{&b, cb}}) {
        client->registerApp(test::ImServiceDouble::kAppKey, "av_jgfa_xivk");
        client->addListener(counter);
    }
    std::atomic<int> signedIn{0};
    // A failure adds 100, so it ends the wait below at once and still fails the equality check:
    // one success and one failure give 101, not 2.
    a.asyncLogin("alice", "alice-secret-1", [&](const Value&, const ImError& e) { signedIn += e ? 100 : 1; });
    b.asyncLogin("bob", "bob-secret-22", [&](const Value&, const ImError& e) { signedIn += e ? 100 : 1; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return signedIn.load() >= 2; }, 30));
    ASSERT_EQ(signedIn.load(), 2);

    constexpr int kCount = 500;
    std::vector<ImMessagePtr> mine;
    for (int i = 0; i < kCount; ++i) {
        mine.push_back(a.asyncSendMessage(ImMessage::make("bob", {ImMessageBody::textBody("a" + std::to_string(i))})));
        mine.push_back(b.asyncSendMessage(ImMessage::make("alice", {ImMessageBody::textBody("b" + std::to_string(i))})));
        // Queries both clients at i = 0, 50, up to 450, so that counts are read while sends are
        // still being queued.
        if (i % 50 == 0) {
            EXPECT_GE(a.totalUnreadCountFromDatabase(), 0);
            EXPECT_GE(b.totalUnreadCountFromDatabase(), 0);
        }
    }
    int64_t lastSeen = 0;
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            const int64_t unread = b.totalUnreadCountFromDatabase();
            EXPECT_GE(unread, lastSeen);  // only grows while nobody reads
            lastSeen = unread;
            // The values are thrown away: the calls are there to walk the conversations while
            // messages arrive.
            for (auto& c : a.conversations()) (void)c->unreadMessagesCount();
            return ca->received.load() == kCount && cb->received.load() == kCount && ca->sent.load() == kCount &&
                   cb->sent.load() == kCount;
        },
        120));
    RunLoop::main().runUntilIdle();
    for (auto& m : mine) EXPECT_EQ(m->deliveryState.get(), kImDeliveryDelivered);
    EXPECT_EQ(a.totalUnreadCountFromDatabase(), kCount);
    EXPECT_EQ(b.totalUnreadCountFromDatabase(), kCount);
    // Bob's chat holds both directions: 500 received and 500 sent make 1,000.
    EXPECT_EQ(b.conversationForChatter("alice")->loadMessages(2 * kCount).size(), size_t(2 * kCount));
}

}  // namespace
}  // namespace rh
