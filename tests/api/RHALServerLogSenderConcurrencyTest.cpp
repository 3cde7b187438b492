// Reports from several threads at once: every one reaches the collector, whole.
#include <set>
#include <thread>

#include "ApiTestSupport.h"
#include "api/RHALClient.h"
#include "api/RHALServerLogSender.h"
#include "support/net/LogCollectorDouble.h"

namespace rh::test {
namespace {

// Four threads post five reports each through the one shared sender, mixing errors and exceptions.
// The test then counts what the collector recorded and checks the credentials on each request.
class RHALServerLogSenderConcurrencyTest : public ApiTest {};

TEST_F(RHALServerLogSenderConcurrencyTest, ReportsFromManyThreadsAllArrive) {
    LogCollectorDouble collector("reporter", "collector-pw-7781");
    auto& config = AppConfiguration::shared();
    config.set(kLogCollectorURLKey, collector.baseUrl());
    config.set(kLogCollectorUserKey, "reporter");
    config.set(kLogCollectorPasswordKey, "collector-pw-7781");
    constexpr int kThreads = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 2 == 0) {
                    // Gives each error its own code, e.g. thread 2 with i = 4 sends 204, so a lost
                    // or mixed-up report shows in the set of codes.
                    RHALServerLogSender::sharedInstance().logError(Error("thread", t * 100 + i));
                } else {
                    RHALServerLogSender::sharedInstance().logException(
                        std::make_exception_ptr(std::runtime_error("from " + std::to_string(t))));
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(collector.waitForRequests(kThreads * kEach, 20));
    drain(0.2);  // the completions on the main queue
    std::set<int64_t> codes;
    for (const auto& r : collector.requests()) {
        EXPECT_EQ(r.header("Authorization"), collector.expectedAuthorization());
        auto detail = Value::fromJson(r.param("detail"));
        ASSERT_TRUE(detail.ok());
        // Exception reports have no "error" object and are skipped here; the request count below
        // covers them.
        if ((*detail)["error"].isDictionary()) codes.insert((*detail)["error"]["code"].int64Value());
    }
    // i = 0, 2 and 4 send errors, so 4 threads give 12 distinct codes. A duplicate cannot hide a
    // missing one, because the set drops it.
    EXPECT_EQ(codes.size(), size_t(kThreads * 3));
    EXPECT_EQ(collector.requests().size(), size_t(kThreads * kEach));
}

}  // namespace
}  // namespace rh::test
