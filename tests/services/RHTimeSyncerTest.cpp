// The server clock: the offset from a loopback time answer over HTTPS, kept in the setting
// `serverTimeDifferences` across a restart; failed and malformed answers change nothing.
#include <gtest/gtest.h>

#include <future>

#include "services/RHConfigurationUtil.h"
#include "services/RHTimeSyncer.h"
#include "support/net/LoopbackServer.h"
#include "support/net/TestCertificates.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

class RHTimeSyncerTest : public test::ServicesTest {
protected:
    void SetUp() override {
        test::ServicesTest::SetUp();
        RHTimeSyncer::setAdditionalTrustedCertificatesForTesting({authority_.certificateDer()});
    }
    // Tests that start the server also send it a request before it stops: a server stopped before
    // its accept loop has started never stops.
    void startServer() {
        server_ = std::make_unique<test::LoopbackServer>(authority_.issue({"127.0.0.1"}));
        RHTimeSyncer::setServerBaseURL(server_->baseUrl());
    }
    void TearDown() override {
        server_.reset();
        test::ServicesTest::TearDown();
    }

    // Runs one sync and waits (real time) for its completion; false when it never came.
    static bool syncAndWait() {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        RHTimeSyncer::sharedInstance().syncWithComplete([done] { done->set_value(); });
        return future.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    }

    static int64_t nowMillis() { return Date::now().millisSince1970(); }

    test::TestCertificateAuthority authority_;
    std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(RHTimeSyncerTest, FreshInstallUsesTheDeviceClock) {
    EXPECT_EQ(RHTimeSyncer::sharedInstance().diff(), 0.0);
    EXPECT_FALSE(RHTimeSyncer::sharedInstance().shouldUseNTP());
    double skew = rh_threadsafeNetworkDate().secondsSince(Date::now());
    EXPECT_LT(std::abs(skew), 5.0);
}

TEST_F(RHTimeSyncerTest, ServiceClockAheadGivesThatOffsetAndKeepsItAcrossARestart) {
    startServer();
    server_->route("GET", "/rest/v2/time", [](const httplib::Request&, httplib::Response& res) {
        Value answer{{"success", "true"}, {"result", Value(nowMillis() + 1000 * 1000)}};
        res.set_content(answer.toJson(), "application/json");
    });
    ASSERT_TRUE(syncAndWait());
    auto& clock = RHTimeSyncer::sharedInstance();
    EXPECT_NEAR(clock.diff(), 1000.0, 5.0);  // the answer's transit time is not corrected
    EXPECT_NEAR(rh_threadsafeNetworkDate().secondsSince(Date::now()), 1000.0, 5.0);
    EXPECT_NEAR(RHConfigurationUtil::sharedInstance().serverTimeDifferences().doubleValue(), clock.diff(), 1e-9);

    // A plain GET: no signature, no session cookie, no common headers.
    auto request = server_->lastRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "GET");
    for (const char* header : {"Cookie", "X-Request-Sign", "X-Request-Time", "slider-show-cookie", "version"}) {
        EXPECT_FALSE(request->hasHeader(header)) << header;
    }

    // A relaunch without network starts from the stored offset.
    double measured = clock.diff();
    server_.reset();
    RHTimeSyncer::resetForTesting();
    test::TestHome::resetSharedState();
    EXPECT_DOUBLE_EQ(RHTimeSyncer::sharedInstance().diff(), measured);
}

TEST_F(RHTimeSyncerTest, FailedOrMalformedAnswersChangeNothingAndStillComplete) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"no result", 200, R"({"success":"true"})"},
        {"not JSON", 200, "<html>busy</html>"},
        {"result is text", 200, R"({"result":"soon"})"},
        {"result is null", 200, R"({"result":null})"},
        {"result is zero", 200, R"({"result":0})"},
        {"empty body", 500, ""},
    };
    startServer();
    RHTimeSyncer::sharedInstance().setDiff(42.0);
    RHConfigurationUtil::sharedInstance().setServerTimeDifferences(Value(42.0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int status = c.status;
        std::string body = c.body;
        server_->route("GET", "/rest/v2/time", [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
        ASSERT_TRUE(syncAndWait());
        EXPECT_EQ(RHTimeSyncer::sharedInstance().diff(), 42.0);
        EXPECT_EQ(RHConfigurationUtil::sharedInstance().serverTimeDifferences(), Value(42.0));
    }
}

TEST_F(RHTimeSyncerTest, UnreachableServiceOrUntrustedCertificateChangesNothing) {
    RHTimeSyncer::sharedInstance().setDiff(7.0);
    auto stranger = std::make_unique<test::LoopbackServer>(test::TestCertificateAuthority::selfSigned({"127.0.0.1"}));
    stranger->routeJson("GET", "/rest/v2/time", Value{{"result", Value(nowMillis() + 500000)}});
    RHTimeSyncer::setServerBaseURL(stranger->baseUrl());
    ASSERT_TRUE(syncAndWait());
    EXPECT_EQ(RHTimeSyncer::sharedInstance().diff(), 7.0);

    RHTimeSyncer::setServerBaseURL("https://127.0.0.1:1/");  // nothing listens there
    ASSERT_TRUE(syncAndWait());
    EXPECT_EQ(RHTimeSyncer::sharedInstance().diff(), 7.0);
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().serverTimeDifferences().isNull());
}

TEST_F(RHTimeSyncerTest, APlainHttpClockSourceIsRefusedAndTheOffsetStays) {
    // A plain-HTTP server that would move the clock by a day; it must not be asked at all.
    test::LoopbackServer plain;
    plain.routeJson("GET", "/rest/v2/time", Value{{"result", Value(nowMillis() + 86400000)}});
    RHTimeSyncer::sharedInstance().setDiff(3.0);
    RHTimeSyncer::setServerBaseURL(plain.baseUrl());
    ASSERT_TRUE(syncAndWait());
    EXPECT_EQ(RHTimeSyncer::sharedInstance().diff(), 3.0);
    EXPECT_EQ(plain.requestCount(), 0u);
}

}  // namespace
}  // namespace rh
