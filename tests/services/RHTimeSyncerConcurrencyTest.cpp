// rh_threadsafeNetworkDate read from many threads while the offset changes (setDiff and real
// syncs against a loopback time answer). Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "services/RHConfigurationUtil.h"
#include "services/RHTimeSyncer.h"
#include "support/net/LoopbackServer.h"
#include "support/net/TestCertificates.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

class RHTimeSyncerConcurrencyTest : public test::ServicesTest {};

TEST_F(RHTimeSyncerConcurrencyTest, ReadersSeeWholeOffsetsWhileTheOffsetChanges) {
    // The clock reads only an HTTPS address.
    test::TestCertificateAuthority authority;
    RHTimeSyncer::setAdditionalTrustedCertificatesForTesting({authority.certificateDer()});
    test::LoopbackServer server(authority.issue({"127.0.0.1"}));
    server.route("GET", "/rest/v2/time", [](const httplib::Request&, httplib::Response& res) {
        Value answer{{"result", Value(Date::now().millisSince1970() + 2000 * 1000)}};
        res.set_content(answer.toJson(), "application/json");
    });
    RHTimeSyncer::setServerBaseURL(server.baseUrl());
    auto& clock = RHTimeSyncer::sharedInstance();

    // Every offset ever set is 0, 1000 or about 2000 (the sync): a torn read would fall outside.
    std::atomic<bool> stop{false};
    std::atomic<int> outside{0};
    std::atomic<int64_t> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 6; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                double skew = rh_threadsafeNetworkDate().secondsSince(Date::now());
                bool near0 = std::abs(skew) < 30, near1000 = std::abs(skew - 1000) < 30,
                     near2000 = std::abs(skew - 2000) < 30;
                if (!near0 && !near1000 && !near2000) outside.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) clock.setDiff(i % 2 ? 1000.0 : 0.0);
    });
    std::vector<std::future<void>> syncs;
    for (int i = 0; i < 4; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        syncs.push_back(done->get_future());
        clock.syncWithComplete([done] { done->set_value(); });
    }
    writer.join();
    for (auto& s : syncs) ASSERT_EQ(s.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    while (reads.load() < 1000) std::this_thread::yield();
    stop.store(true);
    for (auto& t : readers) t.join();

    EXPECT_EQ(outside.load(), 0);
    // Once nothing else writes, a sync leaves the service's offset.
    auto last = std::make_shared<std::promise<void>>();
    auto lastDone = last->get_future();
    clock.syncWithComplete([last] { last->set_value(); });
    ASSERT_EQ(lastDone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_NEAR(clock.diff(), 2000.0, 30.0);
    EXPECT_NEAR(RHConfigurationUtil::sharedInstance().serverTimeDifferences().doubleValue(), 2000.0, 30.0);
}

}  // namespace
}  // namespace rh
