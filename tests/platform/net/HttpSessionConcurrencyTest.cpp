// Many tasks at once from several threads, with cancels racing completions.
#include <atomic>
#include <functional>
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

// A data task answered on an idle serial queue may have its transfer driven on that queue's thread
// while the session has nothing else to do. The thread is lent, not taken: a task posted to the
// queue, another task of the session, a cancel and the session's end each get it back at once, and
// a busy queue never holds a request back.
class QueueDrivenTransferTest : public HttpSessionConcurrencyTest {
protected:
    struct Answer {
        Semaphore done;
        std::optional<Result<HttpResult>> result;
        std::atomic<int> calls{0};
        std::atomic<bool> onItsQueue{false};
        std::string body() const { return std::string((*result)->body.begin(), (*result)->body.end()); }
    };

    void SetUp() override {
        HttpSessionConcurrencyTest::SetUp();
        // Shared with the route: the server may still run a cancelled request's handler after the
        // test's body ends.
        server_.route("GET", "/gate", [release = release_](const httplib::Request&, httplib::Response& res) {
            release->waitFor(30);
            res.set_content("late", "text/plain");
        });
        server_.routeText("GET", "/quick", 200, "quick", "text/plain");
        session_ = makeSession();
    }
    void TearDown() override {
        for (int i = 0; i < 4; ++i) release_->signal();  // no handler is left waiting
        session_.reset();
        HttpSessionConcurrencyTest::TearDown();
    }

    std::shared_ptr<HttpTask> start(const std::string& path, Executor& queue, Answer& answer) {
        TaskOptions options;
        options.completionQueue = &queue;
        auto task = session_->dataTask(
            HttpRequest(server_.url(path)),
            [&answer, &queue](Result<HttpResult> r) {
                answer.onItsQueue = queue.isCurrent();
                answer.result.emplace(std::move(r));
                answer.calls.fetch_add(1);
                answer.done.signal();
            },
            std::move(options));
        task->resume();
        return task;
    }
    // One answer through `queue` first: the session's network thread has started and is idle, so
    // the next task is driven on the queue.
    void warmUp(SerialQueue& queue) {
        Answer answer;
        start("/quick", queue, answer);
        ASSERT_TRUE(answer.done.waitFor(30));
        ASSERT_TRUE(answer.result->ok());
        queue.sync([] {});
        server_.clearRequests();
    }

    std::shared_ptr<Semaphore> release_ = std::make_shared<Semaphore>();
    std::shared_ptr<HttpSession> session_;
};

TEST_F(QueueDrivenTransferTest, ATaskPostedToTheQueueRunsWhileTheTransferItDrivesWaits) {
    SerialQueue completions("completions");
    warmUp(completions);
    Answer slow;
    start("/gate", completions, slow);
    ASSERT_TRUE(server_.waitForRequests(1, 30));
    Semaphore ran;
    std::atomic<bool> answeredFirst{true};
    completions.post([&] {
        answeredFirst = slow.calls.load() > 0;
        ran.signal();
    });
    const bool ranMeanwhile = ran.waitFor(30);
    release_->signal();
    ASSERT_TRUE(slow.done.waitFor(30));
    EXPECT_TRUE(ranMeanwhile);
    EXPECT_FALSE(answeredFirst.load());
    ASSERT_TRUE(slow.result->ok()) << slow.result->error().debugDescription();
    EXPECT_EQ(slow.body(), "late");
    EXPECT_TRUE(slow.onItsQueue.load());
    completions.sync([] {});
    EXPECT_EQ(slow.calls.load(), 1);
}

TEST_F(QueueDrivenTransferTest, AnotherTaskOfTheSessionRunsWhileAQueueDrivesATransfer) {
    SerialQueue completions("completions");
    SerialQueue others("others");
    warmUp(completions);
    Answer slow, quick;
    start("/gate", completions, slow);
    ASSERT_TRUE(server_.waitForRequests(1, 30));
    start("/quick", others, quick);
    const bool quickFirst = quick.done.waitFor(30);
    release_->signal();
    ASSERT_TRUE(slow.done.waitFor(30));
    ASSERT_TRUE(quickFirst);
    ASSERT_TRUE(quick.result->ok()) << quick.result->error().debugDescription();
    EXPECT_EQ(quick.body(), "quick");
    EXPECT_TRUE(quick.onItsQueue.load());
    ASSERT_TRUE(slow.result->ok()) << slow.result->error().debugDescription();
    EXPECT_EQ(slow.body(), "late");
    EXPECT_TRUE(slow.onItsQueue.load());
}

TEST_F(QueueDrivenTransferTest, ACancelAndTheSessionsEndReachATransferDrivenOnItsQueue) {
    SerialQueue completions("completions");
    warmUp(completions);

    // A cancel from another thread completes the task once, cancelled; the session goes on.
    Answer cancelled;
    auto task = start("/gate", completions, cancelled);
    ASSERT_TRUE(server_.waitForRequests(1, 30));
    task->cancel();
    ASSERT_TRUE(cancelled.done.waitFor(30));
    ASSERT_FALSE(cancelled.result->ok());
    EXPECT_TRUE(cancelled.result->error().isCancelled());
    release_->signal();
    Answer after;
    start("/quick", completions, after);
    ASSERT_TRUE(after.done.waitFor(30));
    ASSERT_TRUE(after.result->ok()) << after.result->error().debugDescription();
    EXPECT_EQ(after.body(), "quick");

    // Dropping the session cancels the transfer its queue drives, and returns.
    completions.sync([] {});
    Answer dropped;
    start("/gate", completions, dropped);
    ASSERT_TRUE(server_.waitForRequests(3, 30));
    session_.reset();
    ASSERT_TRUE(dropped.done.waitFor(30));
    ASSERT_FALSE(dropped.result->ok());
    EXPECT_TRUE(dropped.result->error().isCancelled());
    completions.sync([] {});
    EXPECT_EQ(cancelled.calls.load(), 1);
    EXPECT_EQ(dropped.calls.load(), 1);
}

TEST_F(QueueDrivenTransferTest, ABusyCompletionQueueDoesNotHoldItsRequestBack) {
    SerialQueue completions("completions");
    warmUp(completions);
    Semaphore blocked, unblock;
    completions.post([&] {
        blocked.signal();
        unblock.waitFor(30);
    });
    ASSERT_TRUE(blocked.waitFor(30));
    Answer answer;
    start("/quick", completions, answer);
    // Sent and answered, the answer queued behind the busy task.
    const bool sent = server_.waitForRequests(1, 30);
    const bool queued = RunLoop::main().runUntil([&] { return session_->activeTaskCount() == 0; }, 30);
    const int callsWhileBusy = answer.calls.load();
    unblock.signal();
    ASSERT_TRUE(answer.done.waitFor(30));
    EXPECT_TRUE(sent);
    EXPECT_TRUE(queued);
    EXPECT_EQ(callsWhileBusy, 0);
    ASSERT_TRUE(answer.result->ok()) << answer.result->error().debugDescription();
    EXPECT_EQ(answer.body(), "quick");
}

// Requests started from their own queue's completions, and a synchronous request from that queue's
// thread at the end, each get their answer.
TEST_F(QueueDrivenTransferTest, RequestsStartedFromTheirQueuesOwnCompletionsChainToTheEnd) {
    SerialQueue completions("completions");
    constexpr int kChain = 20;
    std::atomic<int> answered{0}, wrong{0};
    std::optional<Result<HttpResult>> synchronous;
    Semaphore finished;
    std::function<void(int)> next = [&](int i) {
        TaskOptions options;
        options.completionQueue = &completions;
        session_
            ->dataTask(HttpRequest(server_.url("/quick")),
                       [&, i](Result<HttpResult> r) {
                           if (!r.ok() || std::string(r->body.begin(), r->body.end()) != "quick") ++wrong;
                           ++answered;
                           if (i + 1 < kChain) return next(i + 1);
                           synchronous.emplace(session_->sendSynchronousRequest(HttpRequest(server_.url("/quick"))));
                           finished.signal();
                       },
                       std::move(options))
            ->resume();
    };
    next(0);
    ASSERT_TRUE(finished.waitFor(60));
    EXPECT_EQ(answered.load(), kChain);
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_TRUE(synchronous->ok()) << synchronous->error().debugDescription();
    EXPECT_EQ(server_.requestCount(), size_t(kChain + 1));
}

}  // namespace
}  // namespace rh::test
