// The newer pipeline under several threads: racing first uses of the client registry make one
// instance per class, and requests enqueued from several threads each complete exactly once on the
// main thread.
#include <atomic>
#include <thread>

#include "ApiTestSupport.h"
#include "api/NQClient.h"
#include "api/RHORequest.h"

namespace rh::test {
namespace {

// Counts how many instances were made.
class CountedClient : public NQClient {
public:
    static inline std::atomic<int> made{0};

protected:
    friend class NQClient;
    CountedClient() { ++made; }
};
class OtherCountedClient : public CountedClient {
protected:
    friend class NQClient;
    OtherCountedClient() = default;
};

TEST(NQClientRegistryConcurrencyTest, RacingFirstUsesMakeOneInstancePerClass) {
    for (int round = 0; round < 20; ++round) {
        NQClient::resetForTesting();
        CountedClient::made = 0;
        constexpr int kThreads = 8;
        std::vector<std::shared_ptr<CountedClient>> first(kThreads);
        std::vector<std::shared_ptr<OtherCountedClient>> second(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                if (t % 2) {
                    second[size_t(t)] = NQClient::sharedInstance<OtherCountedClient>();
                    first[size_t(t)] = NQClient::sharedInstance<CountedClient>();
                } else {
                    first[size_t(t)] = NQClient::sharedInstance<CountedClient>();
                    second[size_t(t)] = NQClient::sharedInstance<OtherCountedClient>();
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(CountedClient::made.load(), 2) << "one per class, round " << round;
        for (int t = 1; t < kThreads; ++t) {
            EXPECT_EQ(first[size_t(t)], first[0]);
            EXPECT_EQ(second[size_t(t)], second[0]);
        }
        EXPECT_NE(static_cast<void*>(first[0].get()), static_cast<void*>(second[0].get()));
    }
    NQClient::resetForTesting();
}

}  // namespace
}  // namespace rh::test

namespace rh::test {
namespace {

class RHOClientConcurrencyTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        serveNewerDataLayer();
        double_->setConfigItem("probe", Value("x"));
        double_->withDataLayer([](SigningServiceDouble::DataLayerState& s) {
            s.songs.push_back(Value{{"title", "song"}});
        });
    }
};

// 50 requests from five threads on both newer clients: each completes exactly once, on the main
// thread, while the main thread keeps replacing the current user (whose token the own-API requests
// that need sign-in read on their enqueueing threads). Rejections, which run on the caller's thread,
// are the single-thread tests' business.
TEST_F(RHOClientConcurrencyTest, RequestsFromSeveralThreadsCompleteOnceOnMainWhileTheCurrentUserChanges) {
    for (int i = 0; i < 4; ++i) {
        double_->addSession("tok-" + std::to_string(i), Value{{"bid", "u" + std::to_string(i)}, {"userId", i + 1}});
    }
    auto makeUser = [](int i) {
        auto user = JSONAdapter::modelOfClass<RHOUser>(Value{{"bid", "u" + std::to_string(i)}, {"userId", i + 1}});
        return user.ok() ? *user : nullptr;
    };
    RHOUser::updateCurrentUser(makeUser(0));

    constexpr int kThreads = 5;
    constexpr int kPerThread = 10;
    std::atomic<int> completions{0};
    std::atomic<int> offMain{0};
    std::vector<std::unique_ptr<std::atomic<int>>> perRequest;
    for (int i = 0; i < kThreads * kPerThread; ++i) perRequest.push_back(std::make_unique<std::atomic<int>>(0));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::atomic<int>& count = *perRequest[size_t(t * kPerThread + i)];
                auto done = [&count, &completions, &offMain] {
                    if (!isMainThread()) ++offMain;
                    ++count;
                    ++completions;
                };
                auto request = RHORequest::requestWithSuccessBlock([done](const Value&) { done(); },
                                                                   [done](const Error&) { done(); });
                if (i % 3 == 2) {
                    request->listSongsWithKeyword("song", 5, 0);
                    RHOClient::musicClient()->enqueueRequest(request);
                } else {
                    request->getByItemKey("probe");
                    request->setLoginRequired(i % 2 == 0);
                    RHOClient::socialClient()->enqueueRequest(request);
                }
            }
        });
    }
    int swaps = 0;
    const bool finished = RunLoop::main().runUntil(
        [&] {
            RHOUser::updateCurrentUser(makeUser(swaps % 4));  // always somebody: no rejection
            ++swaps;
            return completions.load() == kThreads * kPerThread;
        },
        60);
    for (auto& th : threads) th.join();
    EXPECT_TRUE(finished);
    RunLoop::main().runUntil([] { return false; }, 0.1);
    EXPECT_EQ(completions.load(), kThreads * kPerThread);
    for (const auto& count : perRequest) EXPECT_EQ(count->load(), 1);
    EXPECT_EQ(offMain.load(), 0);
}

}  // namespace
}  // namespace rh::test
