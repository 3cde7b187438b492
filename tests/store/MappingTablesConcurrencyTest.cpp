// The mapping tables under concurrent first use, and answers mapped while other threads read the
// tables (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "store/MappingTestSupport.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"

namespace rh {
namespace {

// Races eight threads through the first use of both mapping singletons, then maps twenty answers
// while a reader thread keeps deriving mappings from the shared table. Each test starts from reset
// tables, and the core data manager is created in SetUp, before a test starts its threads. Threads
// report through atomics or through a slot of their own, and the test's thread judges the outcome
// after joining them. The second test also pumps the main loop, because the answers come back
// through callbacks it has to wait for.
class MappingTablesConcurrencyTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        RHObjectMapping::resetForTesting();
        RHLocalObjectMapping::resetForTesting();
        (void)RHCoreDataManager::sharedManager();
    }
    void TearDown() override {
        RHObjectMapping::resetForTesting();
        RHLocalObjectMapping::resetForTesting();
        resetDefaultValueTransformerForTesting();
        StoreTest::TearDown();
    }
};

TEST_F(MappingTablesConcurrencyTest, ConcurrentCallersBuildOnceAndNeverSeeAHalfBuiltTable) {
    RHObjectMapping::setUp();        // created, unbuilt
    RHLocalObjectMapping::setUp();
    constexpr int kThreads = 8;
    // The threads spin on this flag, so starting them one by one does not let the first finish
    // building before the last exists.
    std::atomic<bool> go{false};
    std::atomic<int> halfBuilt{0};
    // Sized up front, with each thread writing only its own element, so the slots need no lock.
    // The raw pointers are only compared, never followed.
    std::vector<const void*> klippets(kThreads), tracks(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < 50; ++round) {
                auto& server = RHObjectMapping::sharedInstance();
                auto& local = RHLocalObjectMapping::sharedInstance();
                // A table that reports itself built must already hold its mappings. One that is
                // not yet built is no failure, which is why inited() is tested first.
                if (server.inited() && (!server.advItemMapping() || !server.serverKlippetMapping() ||
                                        !server.defaultSocialResponseDescriptor().mapping))
                    ++halfBuilt;
                if (local.inited() && (!local.serverTagsMapping() || !local.iTunesSongMapping())) ++halfBuilt;
                klippets[i] = server.serverKlippetMapping().get();
                tracks[i] = local.musicServerTrackMapping().get();
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(halfBuilt.load(), 0);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(klippets[i], nullptr);
        // One build yields one mapping object, so the addresses agree across threads; a second
        // build would show up as a different address.
        EXPECT_EQ(klippets[i], klippets[0]);
        EXPECT_EQ(tracks[i], tracks[0]);
    }
}

TEST_F(MappingTablesConcurrencyTest, AnswersMapOnTheMappingQueueWhileOtherThreadsReadTheTables) {
    RHObjectMapping::setUp();
    auto& table = RHObjectMapping::sharedInstance();
    ASSERT_TRUE(table.inited());
    auto manager = RHCoreDataManager::sharedManager()->objectManagerForSocial();
    std::atomic<bool> stop{false};
    // Derives a new mapping from the shared feedsMapping() over and over, so table reads overlap
    // with the mapping of the answers below.
    std::thread reader([&] {
        while (!stop) {
            auto copy = RHObjectMapping::sharedInstance().feedsMappingWithKlippet(table.feedsMapping());
            EXPECT_TRUE(copy);
        }
    });
    int done = 0;
    for (int i = 0; i < 20; ++i) {
        MappingRequest request;
        request.response = {200, RequestMethod::Get, "https://api.reelhop.test/rest/feeds"};
        // The id is i % 5, so twenty answers share the ids 0 to 4, four answers each: i = 7 gives
        // klippetId 2 with caption "c7". The author is user 1 throughout.
        request.body = R"({"success": "true", "result": {"content": [{"klippetId": )" + std::to_string(i % 5) +
                       R"(, "caption": "c)" + std::to_string(i) + R"(", "author": {"userId": 1}}]}})";
        request.descriptors = {table.defaultSocialResponseDescriptor(),
                               ResponseDescriptor::make(table.feedsMappingWithKlippet(table.feedsMapping()),
                                                        RequestMethod::Any, std::nullopt, std::string("result.content"))};
        manager->mapResponse(std::move(request), [&](Result<MappingResult> r) {
            EXPECT_TRUE(r.ok());
            ++done;
        });
    }
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return done == 20; }, 60.0));
    // The reader loops until this is set, so it has to come before the join.
    stop = true;
    reader.join();
    auto main = RHCoreDataManager::sharedManager()->remoteStore()->mainQueueContext();
    // Repeated ids must update the row they match: twenty answers leave five Feeds rows and a
    // single User.
    EXPECT_EQ(main->countForFetchRequest(FetchRequest("Feeds")).value(), 5u);
    EXPECT_EQ(main->countForFetchRequest(FetchRequest("User")).value(), 1u);
}

}  // namespace
}  // namespace rh
