// Requests enqueued from several threads at once, each thread with its own session token and its own
// header fields, while the interface language changes: every request is answered exactly once on the main thread, carries its own thread's
// fields, and passes the server's signature check; several clients run side by side.
#include <atomic>
#include <thread>

#include "ApiTestSupport.h"

namespace rh::test {
namespace {

thread_local std::string tThreadToken;

class RHClientConcurrencyTest : public ApiServerTest {};

TEST_F(RHClientConcurrencyTest, ThreadsWithTheirOwnTokensAndFieldsGetTheirOwnAnswers) {
    double_->endpoint("POST", "rest/v2/echo", [](const RecordedRequest& r) {
        return ServiceDouble::ok(Value::dictionary({{"thread", r.header("X-Thread")}}));
    });
    double_->endpoint("GET", "rest/v2/echo", [](const RecordedRequest& r) {
        return ServiceDouble::ok(Value::dictionary({{"thread", r.header("X-Thread")}}));
    });
    for (const char* method : {"GET", "POST"}) {
        double_->answer(method, "search", answerOf(SigningServiceDouble::musicEnvelope("Success")));
    }
    RHSessionToken::setProvider([] { return tThreadToken; });

    constexpr int kThreads = 6;
    constexpr int kPerThread = 12;
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    std::atomic<int> offMain{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tThreadToken = t % 2 ? "token-" + std::to_string(t) : "";  // some threads signed out
            for (int i = 0; i < kPerThread; ++i) {
                auto client = i % 4 == 3 ? RHClient::musicServerClient() : RHClient::socialClient();
                auto request = RHRequest::requestWithSuccessBlock(
                    [&](const MappingResult&) {
                        if (!isMainThread()) ++offMain;
                        ++successes;
                    },
                    [&](const Error&) {
                        if (!isMainThread()) ++offMain;
                        ++failures;
                    });
                request->setPath(client == RHClient::socialClient() ? "rest/v2/echo" : "search");
                request->setRequestType(i % 2 ? RHRequestType::Post : RHRequestType::Get);
                request->setHeader({{"X-Thread", std::to_string(t)}});
                client->enqueueRequest(request);
            }
        });
    }
    // The interface language changes while the requests are built.
    std::atomic<bool> stopFlipping{false};
    std::thread flipper([&] {
        for (int n = 0; !stopFlipping; ++n) {
            Device::setPreferredLanguages({n % 2 ? "zh-Hans" : "pt-BR"});
            std::this_thread::yield();
        }
    });
    for (auto& th : threads) th.join();
    stopFlipping = true;
    flipper.join();
    ASSERT_TRUE(waitFor([&] { return successes + failures == kThreads * kPerThread; }, 60));
    drain(0.2);
    EXPECT_EQ(successes.load(), kThreads * kPerThread);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(offMain.load(), 0);

    auto requests = double_->server().requests();
    ASSERT_EQ(requests.size(), size_t(kThreads * kPerThread));
    for (const auto& r : requests) {
        const int t = std::stoi(r.header("X-Thread"));
        const bool own = r.path != "/search";
        const std::string expectedToken = own && t % 2 ? "token-" + std::to_string(t) : "";
        EXPECT_EQ(r.header("slider-show-cookie"), expectedToken) << r.target;
        // Each request's language fields agree with each other.
        EXPECT_EQ(r.hasHeader("Accept-Language"), r.header("language") == "zh-Hans") << r.header("language");
    }
    for (const auto& check : double_->checks()) EXPECT_TRUE(check.passed) << check.target << ": " << check.reason;
}

TEST_F(RHClientConcurrencyTest, ManySigningsAtOnceStartEveryRequestOnce) {
    double_->answerOk("POST", "rest/v2/ping");
    std::atomic<int> done{0};
    // More requests than signing slots, from the main thread and a worker together.
    auto enqueueBatch = [&done] {
        for (int i = 0; i < 20; ++i) {
            auto request = RHRequest::requestWithSuccessBlock([&done](const MappingResult&) { ++done; },
                                                              [&done](const Error&) { ++done; });
            request->setPath("rest/v2/ping");
            request->setRequestType(RHRequestType::Post);
            RHClient::socialClient()->enqueueRequest(request);
        }
    };
    std::thread worker(enqueueBatch);
    enqueueBatch();
    worker.join();
    ASSERT_TRUE(waitFor([&] { return done == 40; }, 60));
    drain(0.2);
    EXPECT_EQ(done.load(), 40);
    EXPECT_EQ(double_->server().requestCount(), 40u);
}

}  // namespace
}  // namespace rh::test
