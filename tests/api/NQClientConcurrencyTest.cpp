// The newer pipeline under several threads: racing first uses of the client registry make one
// instance per class, and requests enqueued from several threads each complete exactly once on the
// main thread.
#include <atomic>
#include <thread>

#include "ApiTestSupport.h"
#include "api/NQClient.h"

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
