// Shared foundation services used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class FoundationConcurrencyTest : public test::TestHomeTest {};

TEST_F(FoundationConcurrencyTest, PostsFromManyThreadsWhileObserversComeAndGo) {
    NotificationCenter center;
    // Handlers run on whichever thread posts, so both counters are atomic.
    std::atomic<int> steady{0}, nested{0};
    // Only the addresses of these two serve, as observer identities; their values are never read.
    int steadyTarget, nestedTarget;
    center.addObserver(&steadyTarget, "Tick", [&](const Notification&) { ++steady; });
    // A handler that posts and re-registers from inside a post, on whatever thread posted.
    center.addObserver(&nestedTarget, "Tick", [&](const Notification& n) {
        // Each poster sends depth 0, so each Tick gives exactly one Nested post made from inside a
        // running post.
        if (n.userInfo["depth"].int64Value() == 0) center.post("Nested", Value(), Value{{"depth", Value(1)}});
    });
    center.addObserver(&nestedTarget, "Nested", [&](const Notification&) { ++nested; });

    constexpr int kPosters = 4, kPosts = 500;
    std::atomic<bool> stop{false};
    // Registers and removes observers for as long as the posters run, so that the observer list
    // changes under posts in progress.
    std::thread churn([&] {
        int targets[8];
        for (int round = 0; !stop.load(); ++round) {
            // Eight addresses are used in turn: round 8 takes targets[0] again, which may still be
            // registered if no Tick has reached it since round 0.
            int* t = &targets[round % 8];
            // The handler removes its own target while it is being called. The pointer t is
            // captured by value because the next round has another one.
            center.addObserver(t, "Tick", [&center, t](const Notification&) { center.removeObserver(t); });
            // Rounds 0, 3, 6 and so on also remove from this thread, which can meet the handler's
            // own removal on a posting thread.
            if (round % 3 == 0) center.removeObserver(t, "Tick");
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) center.post("Tick", Value(), Value{{"depth", Value(0)}});
        });
    for (auto& t : posters) t.join();
    // Set only after the posters are joined, so the churn covers all their posts.
    stop = true;
    churn.join();
    // 4 threads times 500 posts make 2000. The exact count shows that the steady observer neither
    // missed a post nor got one twice while others came and went.
    EXPECT_EQ(steady.load(), kPosters * kPosts);
    EXPECT_EQ(nested.load(), kPosters * kPosts);
}

TEST_F(FoundationConcurrencyTest, DefaultsWrittenFromManyThreadsAllSurviveAReopen) {
    auto& d = UserDefaults::standard();
    constexpr int kThreads = 6, kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                // Thread and index are both in the key, so no two threads write the same one: t =
                // 3 and k = 7 give "k3_7" with the value 3007.
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
                d.setInteger(t * 1000 + k, key);
                EXPECT_EQ(d.integerForKey(key), t * 1000 + k);
                (void)d.objectForKey("serverTimeDifferences");
            }
        });
    for (auto& t : threads) t.join();
    // The reset comes after all writers are joined. The store is then fetched anew, so the checks
    // below read what was saved.
    test::TestHome::resetSharedState();
    auto& r = UserDefaults::standard();
    // 6 threads times 40 keys make 240, which also rules out any extra key.
    EXPECT_EQ(r.dictionaryRepresentation().size(), size_t(kThreads * kKeys));
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(r.integerForKey("k" + std::to_string(t) + "_" + std::to_string(k)), t * 1000 + k);
}

TEST_F(FoundationConcurrencyTest, KeychainWritesFromManyThreadsAllSurviveAReopen) {
    auto& k = Keychain::shared();
    std::vector<std::thread> threads;
    // Each thread has its own block of a hundred numbers, of which it uses twenty: t = 2 and i = 5
    // write "secret-205" under the account "a205".
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                EXPECT_TRUE(k.setString("secret-" + std::to_string(t * 100 + i), "svc", "a" + std::to_string(t * 100 + i)).ok());
        });
    for (auto& t : threads) t.join();
    test::TestHome::resetSharedState();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(Keychain::shared().string("svc", "a" + std::to_string(t * 100 + i)),
                      "secret-" + std::to_string(t * 100 + i));
}

// The smallest useful archivable object: one number, enough to tell whose archive was decoded.
struct Tiny : Archivable {
    int64_t n = 0;
    Tiny() = default;
    explicit Tiny(KeyedUnarchiver& u) : n(u.decodeInt64("n")) {}
    std::string className() const override { return "ConcTiny"; }
    void encode(KeyedArchiver& a) const override { a.encodeInt64(n, "n"); }
};

TEST_F(FoundationConcurrencyTest, ArchivesAreMadeAndReadOnManyThreadsWhileTheRegistryChanges) {
    ArchiveRegistry::registerClass<Tiny>("ConcTiny");
    std::atomic<bool> stop{false};
    std::thread registrar([&] {
        // Goes round sixteen names, ConcOther0 to ConcOther15, so the registry first grows and
        // then has known names registered again. ConcTiny is not touched, and the workers' lookups
        // of it must keep succeeding.
        for (int i = 0; !stop.load(); ++i) ArchiveRegistry::registerClass<Tiny>("ConcOther" + std::to_string(i % 16));
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < 300; ++i) {
                Tiny x;
                // Different for each worker and round, so an object mixed up between threads would
                // show as a wrong number.
                x.n = t * 1000 + i;
                auto r = KeyedUnarchiver::unarchiveObjectOfClass<Tiny>(KeyedArchiver::archivedData(x));
                // A failed ASSERT returns from this lambda only: it ends the one worker, and the
                // threads are still joined.
                ASSERT_TRUE(r.ok());
                EXPECT_EQ((*r)->n, x.n);
            }
        });
    for (auto& w : workers) w.join();
    stop = true;
    registrar.join();
}

TEST_F(FoundationConcurrencyTest, AppSharedKeychainIsMadeOnceWhateverThreadAsksFirst) {
    // Sized before the threads start and never resized; each thread writes just its own slot, so
    // no lock is needed.
    std::vector<KeychainStore*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = &KeychainStore::appSharedKeychain();
            EXPECT_TRUE(seen[i]->setString("t" + std::to_string(i), "token" + std::to_string(i)).ok());
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        // All eight threads must have been given the same object, and the tokens they wrote at the
        // same time must all be in it.
        EXPECT_EQ(seen[i], &KeychainStore::appSharedKeychain());
        EXPECT_EQ(KeychainStore::appSharedKeychain().stringForKey("token" + std::to_string(i)), "t" + std::to_string(i));
    }
}

}  // namespace
}  // namespace rh
