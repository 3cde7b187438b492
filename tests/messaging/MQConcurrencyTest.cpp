// The engine's fan-out and the relationship cache under threads: events raised from other threads
// while delegates go away, and server answers stored while the main thread reads the cache and the
// persisting writes copy it.
#include <gtest/gtest.h>

#include <thread>

#include "messaging/MQAppBase.h"
#include "messaging/MQEngine.h"
#include "messaging/MQKVStoreManager.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "platform/dispatch/RunLoop.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Puts the engine's shared managers under load from worker threads while the test's own thread
// plays the main thread. Events raised on a worker reach the delegates only when the test turns
// the main run loop. The cache test needs this host because answers are persisted for a signed-in
// user; the user is built once in the constructor and never changed. Both tests reset the
// singletons before and after, since these outlive a single test.
class SignedInHost : public MQAppBase {
public:
    SignedInHost() {
        auto u = std::make_shared<MQUser>();
        u->userID = 4242;
        user_ = u;
    }
    std::shared_ptr<const MQUser> currentUser() const override { return user_; }

private:
    std::shared_ptr<const MQUser> user_;
};

class Counting : public MQEngineDelegate {
public:
    void didUnreadMessagesCountChanged() override {
        EXPECT_TRUE(isMainThread());
        ++calls;
    }
    std::atomic<int> calls{0};
};

TEST(MQConcurrency, AThousandEventsToTwentyDelegatesSomeReleasedMeanwhile) {
    test::TestHome home;
    MQEngine::resetForTesting();
    std::vector<std::shared_ptr<Counting>> delegates;
    // Weak references show at the end that the engine kept no released delegate alive.
    std::vector<std::weak_ptr<Counting>> weak;
    for (int i = 0; i < 20; ++i) {
        delegates.push_back(std::make_shared<Counting>());
        weak.push_back(delegates.back());
        MQEngine::sharedInstance().addDelegate(delegates.back());
    }
    auto dispatcher = MQEngine::sharedInstance().eventDispatcher();
    std::atomic<bool> done{false};
    std::thread raiser([&] {
        for (int i = 0; i < 1000; ++i) dispatcher->didUnreadMessagesCountChanged();
        done = true;
    });
    // Release every other delegate while events are raised and delivered.
    for (int i = 0; i < 20; i += 2) {
        // Delivers what has been queued so far, then drops a delegate on the same thread that
        // calls it, while the worker goes on raising.
        RunLoop::main().runUntilIdle();
        delegates[size_t(i)].reset();
    }
    raiser.join();
    RunLoop::main().runUntil([&] { return done.load(); }, 30);
    // Deliveries can still be queued after the worker has ended. Draining them first lets the
    // survivors reach 1000 calls each and frees anything a pending delivery holds before the
    // expiry check.
    RunLoop::main().runUntilIdle();
    for (int i = 1; i < 20; i += 2) EXPECT_EQ(delegates[size_t(i)]->calls.load(), 1000) << i;
    for (int i = 0; i < 20; i += 2) EXPECT_TRUE(weak[size_t(i)].expired()) << i;
    delegates.clear();
    MQEngine::resetForTesting();
}

TEST(MQConcurrency, ServerAnswersWhileMainReadsAndTheCacheIsPersisted) {
    test::TestHome home;
    MQRelationshipManager::resetForTesting();
    MQEngine::resetForTesting();
    MQKVStoreManager::resetForTesting();
    MQEngine::sharedInstance().setApp(std::make_shared<SignedInHost>());  // so every answer is persisted
    auto cache = MQRelationshipManager::sharedInstance();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // The four ranges do not overlap: 0-249, 1000-1249, 2000-2249 and 3000-3249. That
            // makes 1000 distinct users, the size expected below. Even ids are followed, so user 2
            // ends with relationship 2.
            for (int i = 0; i < 250; ++i)
                cache->updateWithDictionary(Value{{"userId", t * 1000 + i}, {"isFollowed", (i % 2) == 0}});
        });
    int reads = 0;
    while (reads < 2000) {
        (void)cache->hasRelationshipForUserID(reads % 1000);
        (void)cache->cached();
        ++reads;
    }
    // Join before waiting for the persisting, or a writer could queue another write after the wait
    // was over.
    for (auto& w : writers) w.join();
    cache->waitForPersisting();
    EXPECT_EQ(cache->cached().size(), 1000u);
    EXPECT_EQ(int32_t(cache->cached()["2"]["r"].int64Value()), 2);
    // The last persisted copy holds every entry.
    MQRelationshipManager::resetForTesting();
    auto again = MQRelationshipManager::sharedInstance();
    // Drops what the new manager holds in memory, so the 1000 entries counted next can only come
    // from the store.
    again->clearCache();
    EXPECT_EQ(again->cached().size(), 1000u);
    RunLoop::main().runUntilIdle();
    MQRelationshipManager::resetForTesting();
    MQEngine::resetForTesting();
    MQKVStoreManager::resetForTesting();
}

}  // namespace
}  // namespace rh
