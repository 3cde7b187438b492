// Many tasks at once from several threads, with cancels racing completions.
#include <atomic>
#include <thread>

#include "NetTestUtil.h"
#include "platform/dispatch/Queues.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

class HttpSessionConcurrencyTest : public NetTest {
protected:
    LoopbackServer server_;
};

TEST_F(HttpSessionConcurrencyTest, FiftyRequestsFromSeveralThreadsEachCompleteOnce) {
    server_.route("GET", "/item/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
        server_.sleepFor(0.02);
        res.set_content("{\"id\":" + std::string(req.matches[1]) + "}", "application/json");
    });
    auto session = makeSession();
    constexpr int kThreads = 5, kPerThread = 10, kTotal = kThreads * kPerThread;
    SerialQueue completions("completions");
    std::vector<std::atomic<int>> calls(kTotal);
    std::vector<std::atomic<bool>> right(kTotal);
    DispatchGroup group;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int id = t * kPerThread + i;
                group.enter();
                TaskOptions options;
                options.completionQueue = &completions;
                session
                    ->jsonTask(HttpRequest(server_.url("/item/" + std::to_string(id))),
                               [&, id](Result<JsonResult> r) {
                                   right[id] = r.ok() && r->json["id"].int64Value() == id;
                                   calls[id].fetch_add(1);
                                   group.leave();
                               },
                               std::move(options))
                    ->resume();
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(group.waitFor(60));
    completions.sync([] {});
    for (int i = 0; i < kTotal; ++i) {
        EXPECT_EQ(calls[i].load(), 1) << i;
        EXPECT_TRUE(right[i].load()) << i;
    }
    EXPECT_EQ(server_.requestCount(), size_t(kTotal));
}

TEST_F(HttpSessionConcurrencyTest, CancelsRacingCompletionsStillCompleteEachTaskOnce) {
    server_.routeBlob("/b", 20000);
    auto session = makeSession();
    constexpr int kTasks = 40;
    SerialQueue completions("completions");
    std::vector<std::atomic<int>> calls(kTasks);
    std::vector<std::shared_ptr<HttpTask>> tasks;
    DispatchGroup group;
    for (int i = 0; i < kTasks; ++i) {
        group.enter();
        TaskOptions options;
        options.completionQueue = &completions;
        tasks.push_back(session->dataTask(HttpRequest(server_.url("/b")),
                                          [&, i](Result<HttpResult> r) {
                                              if (r.ok()) {
                                                  EXPECT_EQ(r->body.size(), 20000u);
                                              } else {
                                                  EXPECT_TRUE(r.error().isCancelled());
                                              }
                                              calls[i].fetch_add(1);
                                              group.leave();
                                          },
                                          std::move(options)));
    }
    for (auto& t : tasks) t->resume();
    std::vector<std::thread> cancellers;
    for (int c = 0; c < 3; ++c) {
        cancellers.emplace_back([&, c] {
            for (int i = c; i < kTasks; i += 2) tasks[i]->cancel();
        });
    }
    for (auto& t : cancellers) t.join();
    ASSERT_TRUE(group.waitFor(60));
    completions.sync([] {});
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    RunLoop::main().runUntil([&] { return session->activeTaskCount() == 0; }, 10);
    EXPECT_EQ(session->activeTaskCount(), 0u);
}

}  // namespace
}  // namespace rh::test
