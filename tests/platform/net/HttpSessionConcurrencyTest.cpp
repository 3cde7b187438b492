// Many tasks at once from several threads, with cancels racing completions.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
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

// A synchronous request may drive its transfer on its own thread while the session is idle. It
// must give the session back as soon as other work arrives: other tasks still run while it waits,
// and cancelAllTasks reaches it.
TEST_F(HttpSessionConcurrencyTest, SynchronousRequestLeavesTheSessionToOtherWorkWhileItWaits) {
    // Shared with the route: the server still runs the cancelled request's handler after this
    // body ends.
    auto release = std::make_shared<Semaphore>();
    server_.route("GET", "/gate", [release](const httplib::Request&, httplib::Response& res) {
        release->waitFor(30);
        res.set_content("late", "text/plain");
    });
    server_.routeText("GET", "/quick", 200, "quick", "text/plain");
    auto session = makeSession();
    SerialQueue completions("completions");
    auto bodyText = [](const HttpResult& r) { return std::string(r.body.begin(), r.body.end()); };

    // Another task started while the synchronous request waits completes first.
    std::optional<Result<HttpResult>> slow;
    std::thread waiter([&] { slow.emplace(session->sendSynchronousRequest(HttpRequest(server_.url("/gate")))); });
    ASSERT_TRUE(server_.waitForRequests(1, 30));
    Semaphore quickDone;
    std::optional<Result<HttpResult>> quick;
    TaskOptions options;
    options.completionQueue = &completions;
    session
        ->dataTask(HttpRequest(server_.url("/quick")),
                   [&](Result<HttpResult> r) {
                       quick.emplace(std::move(r));
                       quickDone.signal();
                   },
                   std::move(options))
        ->resume();
    bool quickFinished = quickDone.waitFor(30);
    release->signal();
    waiter.join();
    ASSERT_TRUE(quickFinished);
    ASSERT_TRUE(quick->ok()) << quick->error().debugDescription();
    EXPECT_EQ(bodyText(**quick), "quick");
    ASSERT_TRUE(slow->ok()) << slow->error().debugDescription();
    EXPECT_EQ(bodyText(**slow), "late");

    // cancelAllTasks cancels a synchronous request in flight.
    std::optional<Result<HttpResult>> cancelled;
    std::thread cancelledWaiter(
        [&] { cancelled.emplace(session->sendSynchronousRequest(HttpRequest(server_.url("/gate")))); });
    ASSERT_TRUE(server_.waitForRequests(3, 30));
    session->cancelAllTasks();
    cancelledWaiter.join();
    release->signal();
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_FALSE(cancelled->ok());
    EXPECT_TRUE(cancelled->error().isCancelled());
    RunLoop::main().runUntil([&] { return session->activeTaskCount() == 0; }, 10);
    EXPECT_EQ(session->activeTaskCount(), 0u);
}

// Synchronous requests from several threads mixed with tasks: each gets its own answer, once.
TEST_F(HttpSessionConcurrencyTest, SynchronousRequestsFromSeveralThreadsAmongTasksGetTheirOwnAnswers) {
    server_.route("GET", "/item/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("item " + std::string(req.matches[1]), "text/plain");
    });
    auto session = makeSession();
    constexpr int kSyncThreads = 4, kTaskThreads = 2, kPerThread = 15;
    SerialQueue completions("completions");
    std::atomic<int> wrongSync{0}, wrongTask{0}, extraCalls{0};
    DispatchGroup group;
    std::vector<std::thread> threads;
    for (int t = 0; t < kSyncThreads + kTaskThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                int id = t * 100 + i;
                std::string expected = "item " + std::to_string(id);
                HttpRequest request(server_.url("/item/" + std::to_string(id)));
                if (t < kSyncThreads) {
                    auto r = session->sendSynchronousRequest(std::move(request));
                    if (!r.ok() || std::string(r->body.begin(), r->body.end()) != expected) ++wrongSync;
                    continue;
                }
                group.enter();
                TaskOptions options;
                options.completionQueue = &completions;
                auto calls = std::make_shared<std::atomic<int>>(0);
                session
                    ->dataTask(std::move(request),
                               [&, expected, calls](Result<HttpResult> r) {
                                   if (calls->fetch_add(1) > 0) ++extraCalls;
                                   if (!r.ok() || std::string(r->body.begin(), r->body.end()) != expected) ++wrongTask;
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
    EXPECT_EQ(wrongSync.load(), 0);
    EXPECT_EQ(wrongTask.load(), 0);
    EXPECT_EQ(extraCalls.load(), 0);
    EXPECT_EQ(server_.requestCount(), size_t((kSyncThreads + kTaskThreads) * kPerThread));
    RunLoop::main().runUntil([&] { return session->activeTaskCount() == 0; }, 10);
    EXPECT_EQ(session->activeTaskCount(), 0u);
}

}  // namespace
}  // namespace rh::test
