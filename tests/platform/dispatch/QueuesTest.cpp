// The dispatch layer across threads: sync to the main loop from other threads, serial queues,
// worker threads, operation queues, groups, semaphores, weak posts racing a target's death.
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rh {
namespace {

// Generous: only reached when something is broken.
constexpr double kPatience = 30;

class QueuesTest : public ::testing::Test {
protected:
    void SetUp() override { RunLoop::resetMainForTesting(true); }
    RunLoop& mainLoop() { return RunLoop::main(); }
};

TEST_F(QueuesTest, SyncFromOtherThreadsWhileMainRunsUntil) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    int total = 0;  // touched only on the main thread
    std::atomic<int> wrongThread{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                mainQueue().sync([&] {
                    if (!isMainThread()) ++wrongThread;
                    ++total;
                });
            }
            ++finished;
        });
    }
    // And from a worker thread's loop, as a download callback would.
    WorkerThread worker("rh.test.sync");
    worker.post([&] {
        for (int r = 0; r < kRounds; ++r) {
            mainQueue().sync([&] {
                if (!isMainThread() || worker.isCurrent()) ++wrongThread;
                ++total;
            });
        }
        ++finished;
    });
    EXPECT_TRUE(mainLoop().runUntil([&] { return finished == kThreads + 1; }, kPatience));
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, (kThreads + 1) * kRounds);
    EXPECT_EQ(wrongThread, 0);
}

TEST_F(QueuesTest, PostsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPosts = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < kPosts; ++n) mainQueue().post([&, i, n] { seen[i].push_back(n); });
        });
    }
    auto done = [&] {
        return std::all_of(seen.begin(), seen.end(), [](auto& v) { return v.size() == kPosts; });
    };
    EXPECT_TRUE(mainLoop().runUntil(done, kPatience));
    for (auto& t : threads) t.join();
    for (auto& v : seen) EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST_F(QueuesTest, SyncToARetiredLoopReturnsInsteadOfHanging) {
    RunLoop& old = mainLoop();
    RunLoop::resetMainForTesting(true);
    bool ran = false;
    std::thread([&] { old.sync([&] { ran = true; }); }).join();
    EXPECT_FALSE(ran);
}

TEST_F(QueuesTest, SerialQueueRunsInPostingOrderOneAtATime) {
    std::vector<int> order;  // touched only on the queue
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    {
        SerialQueue queue("rh.test.serial");
        std::vector<std::thread> posters;
        for (int n = 0; n < 300; ++n) {
            queue.post([&, n] {
                if (++inside > 1) ++overlap;
                order.push_back(n);
                --inside;
            });
        }
        bool insideIsCurrent = false;
        queue.sync([&] {
            insideIsCurrent = queue.isCurrent();
            queue.sync([&] { order.push_back(-1); });  // sync on its own queue runs inline
        });
        EXPECT_TRUE(insideIsCurrent);
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_EQ(order.size(), 301u);  // sync returned after everything posted before it
        queue.post([&] { order.push_back(1000); });
    }  // the destructor lets pending tasks run first
    ASSERT_EQ(order.size(), 302u);
    for (int n = 0; n < 300; ++n) EXPECT_EQ(order[n], n);
    EXPECT_EQ(order[300], -1);
    EXPECT_EQ(order[301], 1000);
    EXPECT_EQ(overlap, 0);
}

// A post that finds the queue's thread waiting wakes it; one that finds it busy is found when it
// looks again. Four threads each post a task and wait for it, 300 times: the queue goes idle
// between most posts, and none is lost or run twice.
TEST_F(QueuesTest, PostsWakeAnIdleSerialQueueAndNoneIsLost) {
    SerialQueue queue("rh.test.wake");
    std::atomic<int> ran{0};
    std::atomic<bool> stalled{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 300 && !stalled; ++i) {
                auto done = std::make_shared<Semaphore>();  // outlives a task that runs late
                queue.post([&ran, done] {
                    ++ran;
                    done->signal();
                });
                if (!done->waitFor(kPatience)) stalled = true;
            }
        });
    }
    for (auto& p : posters) p.join();
    EXPECT_FALSE(stalled);
    EXPECT_EQ(ran, 1200);
}

// An idle queue thread and a semaphore waiter look for work briefly before they park: work that
// comes while they look, just as they give up, or long after they parked is never lost. The
// poster varies its pace around the length of that look (back to back, tens and hundreds of
// microseconds, milliseconds); every task runs once, in order, and every wait() returns.
TEST_F(QueuesTest, WorkAtEveryPaceReachesAQueueThatLooksBeforeParking) {
    using namespace std::chrono_literals;
    const std::chrono::microseconds paces[] = {0us, 20us, 150us, 240us, 260us, 400us, 2ms};
    SerialQueue queue("rh.test.pace");
    Semaphore ran;
    std::vector<int> order;  // touched by the queue's tasks only
    int next = 0;
    std::thread poster([&] {
        for (int round = 0; round < 6; ++round) {
            for (auto pace : paces) {
                for (int burst = 0; burst < 3; ++burst) {
                    const int n = next++;
                    queue.post([&order, &ran, n] {
                        order.push_back(n);
                        ran.signal();
                    });
                }
                std::this_thread::sleep_for(pace);
            }
        }
    });
    // The waits on a thread of their own, so that a lost wake-up fails the test instead of hanging it.
    Semaphore allRan;
    std::thread waiter([&] {
        for (int i = 0; i < 6 * 7 * 3; ++i) ran.wait();
        allRan.signal();
    });
    const bool finished = allRan.waitFor(kPatience);
    EXPECT_TRUE(finished) << "a wait() missed its signal";
    if (!finished)
        for (int i = 0; i < 6 * 7 * 3; ++i) ran.signal();
    waiter.join();
    poster.join();
    queue.sync([] {});
    std::vector<int> expected(size_t(6 * 7 * 3));
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = int(i);
    EXPECT_EQ(order, expected);
    if (finished) {
        EXPECT_FALSE(ran.waitFor(0));  // every signal taken once
    }
}

// A queue may be destroyed as soon as its last task has run, even while the thread that posted it
// is still returning from post() (an HTTP completion posted from the network thread, its queue
// dropped by the waiter): the poster touches nothing of the queue by then.
TEST_F(QueuesTest, AQueueDestroyedRightAfterItsLastTaskRanIsNotTouchedByThePoster) {
    for (int round = 0; round < 200; ++round) {
        auto queue = std::make_unique<SerialQueue>("rh.test.drop");
        queue->sync([] {});  // the queue's thread is started and waits
        Semaphore ran;
        std::thread poster([&] { queue->post([&ran] { ran.signal(); }); });
        ASSERT_TRUE(ran.waitFor(kPatience));
        queue.reset();
        poster.join();
    }
}

// A queue that lets an idle sync() run on the caller keeps its serial order: a sync behind queued
// or running work waits on the queue's thread, and work posted during an inline sync waits for it.
TEST_F(QueuesTest, SyncOnTheCallerWhenIdleKeepsTheSerialOrder) {
    SerialQueue queue("rh.test.inline", SerialQueue::SyncMode::OnCallerWhenIdle);
    const auto me = std::this_thread::get_id();

    // Idle: the task runs here, and the queue answers isCurrent() inside it.
    std::thread::id ranOn;
    bool current = false;
    queue.sync([&] {
        ranOn = std::this_thread::get_id();
        current = queue.isCurrent();
    });
    EXPECT_EQ(ranOn, me);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.isCurrent());

    // Work posted from inside an inline sync (and from another thread meanwhile) runs after it.
    std::vector<int> order;  // touched only by tasks of the queue, one at a time
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    Semaphore posted;
    std::thread other;
    queue.sync([&] {
        ++inside;
        queue.post([&] {
            if (++inside > 1) ++overlap;
            order.push_back(2);
            --inside;
        });
        other = std::thread([&] {
            queue.post([&] {
                if (++inside > 1) ++overlap;
                order.push_back(3);
                --inside;
            });
            posted.signal();
        });
        ASSERT_TRUE(posted.waitFor(kPatience));
        order.push_back(1);
        --inside;
    });
    other.join();
    // With work queued or running, a sync waits its turn (on the queue's thread).
    queue.sync([&] {
        if (++inside > 1) ++overlap;
        order.push_back(4);
        --inside;
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(overlap, 0);

    // Many threads syncing at once: never two tasks at a time, every one runs.
    std::atomic<int> ran{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                queue.sync([&] {
                    if (++inside > 1) ++overlap;
                    ++ran;
                    --inside;
                });
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(ran, 800);
    EXPECT_EQ(overlap, 0);
}

// postIfIdle posts only to a queue with nothing queued or running (a running task that does not
// return within the wait counts as busy), never from the queue's own thread, and leaves a task it
// did not post to the caller.
TEST_F(QueuesTest, PostIfIdlePostsOnlyToAnIdleQueue) {
    SerialQueue queue("rh.test.lend");
    std::atomic<int> ran{0};
    auto counted = [&] { return Task([&] { ran.fetch_add(1); }); };

    Task first = counted();
    ASSERT_TRUE(queue.postIfIdle(first));  // not started yet: idle
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 1);

    Semaphore blocked, unblock;
    queue.post([&] {
        blocked.signal();
        unblock.waitFor(kPatience);
    });
    ASSERT_TRUE(blocked.waitFor(kPatience));
    Task whileRunning = counted();
    EXPECT_FALSE(queue.postIfIdle(whileRunning, std::chrono::microseconds(200)));
    queue.post(counted());  // queued behind the running task
    Task whileQueued = counted();
    EXPECT_FALSE(queue.postIfIdle(whileQueued));
    unblock.signal();
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 2);
    // The refused tasks are still the caller's.
    whileRunning();
    whileQueued();
    EXPECT_EQ(ran.load(), 4);

    std::optional<bool> fromItsOwnThread;
    queue.sync([&] {
        Task inner = counted();
        fromItsOwnThread = queue.postIfIdle(inner);
    });
    EXPECT_EQ(fromItsOwnThread, std::optional<bool>(false));

    // The sync above returned as its task ended, which may be before the queue's thread has
    // marked itself idle (on a busy machine that thread may wait for a core well past any short
    // wait): the look waits for that task's end as long as it takes.
    Task idle = counted();
    EXPECT_TRUE(queue.postIfIdle(idle, std::chrono::seconds(int(kPatience))));
    queue.sync([] {});
    EXPECT_EQ(ran.load(), 5);
}

// A task that lends its queue's thread is told once, by the first task posted from another thread
// (its own posts and those after unwatchPosts tell nothing), and is refused when work waits already.
TEST_F(QueuesTest, WatchPostsTellsALendingTaskOnceThatItsQueueHasWork) {
    struct Watch {
        std::atomic<int> calls{0};
        static void wake(void* self) { static_cast<Watch*>(self)->calls.fetch_add(1); }
    };
    SerialQueue queue("rh.test.watch");
    Watch watch;
    Semaphore watching, posted, stop;
    std::optional<bool> watched, afterOwnPost;
    std::atomic<int> ran{0};
    queue.post([&] {
        watched = queue.watchPosts(&Watch::wake, &watch);
        queue.post([&] { ran.fetch_add(1); });  // its own post
        afterOwnPost = watch.calls.load() == 0;
        watching.signal();
        posted.waitFor(kPatience);
        queue.unwatchPosts();
        stop.waitFor(kPatience);
    });
    ASSERT_TRUE(watching.waitFor(kPatience));
    queue.post([&] { ran.fetch_add(1); });
    queue.post([&] { ran.fetch_add(1); });
    const int callsAfterTwoPosts = watch.calls.load();
    posted.signal();
    stop.signal();
    queue.sync([] {});
    EXPECT_EQ(watched, std::optional<bool>(true));
    EXPECT_EQ(afterOwnPost, std::optional<bool>(true));
    EXPECT_EQ(callsAfterTwoPosts, 1);
    EXPECT_EQ(ran.load(), 3);

    // Not from another thread, nor with tasks waiting (queued, or later in the same batch).
    EXPECT_FALSE(queue.watchPosts(&Watch::wake, &watch));
    Semaphore blocked, unblock;
    std::optional<bool> withWorkWaiting;
    queue.post([&] {
        blocked.signal();
        unblock.waitFor(kPatience);
        withWorkWaiting = queue.watchPosts(&Watch::wake, &watch);
        queue.unwatchPosts();
    });
    ASSERT_TRUE(blocked.waitFor(kPatience));
    queue.post([] {});
    unblock.signal();
    queue.sync([] {});
    EXPECT_EQ(withWorkWaiting, std::optional<bool>(false));
    EXPECT_EQ(watch.calls.load(), 1);
}

// A queue destroyed while one of its tasks lends the thread tells that task, which can then return.
TEST_F(QueuesTest, DestroyingAQueueTellsItsLendingTask) {
    struct Watch {
        Semaphore told;
        static void wake(void* self) { static_cast<Watch*>(self)->told.signal(); }
    };
    Watch watch;
    auto queue = std::make_unique<SerialQueue>("rh.test.watch.end");
    Semaphore watching;
    std::atomic<bool> toldInTime{false};
    queue->post([&, q = queue.get()] {
        const bool ok = q->watchPosts(&Watch::wake, &watch);
        watching.signal();
        toldInTime = ok && watch.told.waitFor(kPatience);
        q->unwatchPosts();
    });
    ASSERT_TRUE(watching.waitFor(kPatience));
    queue.reset();
    EXPECT_TRUE(toldInTime.load());
}

TEST_F(QueuesTest, SerialQueueDestroyedByItsOwnTask) {
    auto queue = std::make_shared<SerialQueue>("rh.test.self");
    Semaphore done;
    queue->post([&, q = queue]() mutable { q.reset(); });
    queue->post([&] { done.signal(); });
    queue.reset();  // the first task now holds the last reference
    EXPECT_TRUE(done.waitFor(kPatience));
}

TEST_F(QueuesTest, WeakPostOnAQueueIsDroppedWhenTheTargetDiesFirst) {
    struct Target {
        std::atomic<int> calls{0};
    };
    SerialQueue queue("rh.test.weak");
    Semaphore gate;
    queue.post([&] { gate.wait(); });
    auto target = std::make_shared<Target>();
    auto survivor = std::make_shared<Target>();
    queue.post(target, [](Target& t) { ++t.calls; });
    queue.post(survivor, [](Target& t) { ++t.calls; });
    target.reset();
    gate.signal();
    queue.sync([] {});
    EXPECT_EQ(survivor->calls, 1);
}

TEST_F(QueuesTest, WorkerThreadRunsItsOwnLoop) {
    WorkerThread worker("rh.test.worker");
    RunLoop* seen = nullptr;
    bool mainThere = true;
    worker.sync([&] {
        seen = RunLoop::current();
        mainThere = isMainThread();
    });
    EXPECT_EQ(seen, &worker.loop());
    EXPECT_FALSE(mainThere);
    EXPECT_FALSE(worker.isCurrent());

    // A repeating timer scheduled from the worker lands on the worker's loop.
    std::atomic<int> ticks{0};
    Semaphore done;
    worker.post([&] {
        Timer::scheduled(0.001, true, [&](Timer& t) {
            if (++ticks == 3) {
                t.invalidate();
                done.signal();
            }
        });
    });
    EXPECT_TRUE(done.waitFor(kPatience));
    EXPECT_EQ(ticks, 3);
}

TEST_F(QueuesTest, WorkerThreadDropsWorkQueuedAtDestruction) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> lateRan{false};
    {
        WorkerThread worker("rh.test.drop");
        Semaphore gate;
        worker.post([&] { gate.wait(); });
        worker.loop().postAfter(3600, [held] {});
        worker.post([&] { worker.loop().stop(); });  // a stray stop does not end the thread
        worker.post([&, held] {});
        held.reset();
        gate.signal();
        worker.sync([] {});
        worker.loop().postAfter(3600, [&] { lateRan = true; });
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(lateRan);
}

// Each operation records how many run at once.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    void enter() {
        int n = ++now;
        int p = peak.load();
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
    }
    void leave() { --now; }
};

TEST_F(QueuesTest, OperationQueueNeverExceedsItsLimitAndReachesIt) {
    for (int limit : {1, 3, 5}) {
        OperationQueue queue("rh.test.ops", limit);
        Concurrency c;
        // The first `limit` operations wait until all of them run together: proof that the queue
        // does run `limit` at once.
        std::atomic<int> arrived{0};
        std::atomic<bool> reachedLimit{true};
        for (int i = 0; i < limit; ++i) {
            queue.addOperation([&] {
                c.enter();
                ++arrived;
                Semaphore spin;
                for (int t = 0; t < 10000 && arrived < limit; ++t) spin.waitFor(0.001);
                if (arrived < limit) reachedLimit = false;
                c.leave();
            });
        }
        std::atomic<int> ran{0};
        for (int i = 0; i < 200; ++i) {
            queue.addOperation([&] {
                c.enter();
                std::this_thread::yield();
                ++ran;
                c.leave();
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(ran, 200);
        EXPECT_TRUE(reachedLimit) << limit;
        EXPECT_EQ(c.peak, limit);
        EXPECT_EQ(queue.operationCount(), 0u);
    }
}

TEST_F(QueuesTest, LoweringTheLimitHoldsBackNewStarts) {
    OperationQueue queue("rh.test.lower", 4);
    queue.setMaxConcurrent(1);
    EXPECT_EQ(queue.maxConcurrent(), 1);
    Concurrency c;
    for (int i = 0; i < 50; ++i) {
        queue.addOperation([&] {
            c.enter();
            std::this_thread::yield();
            c.leave();
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(c.peak, 1);
}

TEST_F(QueuesTest, OperationsWaitForTheirDependenciesEvenAcrossQueues) {
    OperationQueue wide("rh.test.wide", 4);
    OperationQueue other("rh.test.other", 2);
    std::mutex mu;
    std::vector<std::string> order;
    auto op = [&](std::string name) {
        return BlockOperation::make([&, name] {
            std::lock_guard lock(mu);
            order.push_back(name);
        });
    };
    // A diamond: top -> (left, right) -> bottom, plus `last` on another queue after bottom.
    auto top = op("top"), left = op("left"), right = op("right"), bottom = op("bottom"), last = op("last");
    bottom->addDependency(left);
    bottom->addDependency(right);
    left->addDependency(top);
    right->addDependency(top);
    last->addDependency(bottom);
    other.addOperation(last);  // added first, yet must wait
    wide.addOperation(bottom);
    wide.addOperation(right);
    wide.addOperation(left);
    EXPECT_FALSE(last->isFinished());
    wide.addOperation(top);
    last->waitUntilFinished();
    ASSERT_EQ(order.size(), 5u);
    auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_EQ(at("top"), 0);
    EXPECT_LT(at("left"), at("bottom"));
    EXPECT_LT(at("right"), at("bottom"));
    EXPECT_EQ(at("last"), 4);
}

TEST_F(QueuesTest, ReadyOperationsStartInTheOrderTheyBecameReady) {
    OperationQueue queue("rh.test.ready", 1);
    std::vector<std::string> order;  // serial queue: one at a time
    Semaphore gate;
    auto blocker = BlockOperation::make([&] { gate.wait(); });
    auto prerequisite = BlockOperation::make([&] { order.push_back("prerequisite"); });
    auto waiting = BlockOperation::make([&] { order.push_back("waiting"); });
    auto later = BlockOperation::make([&] { order.push_back("later"); });
    waiting->addDependency(prerequisite);
    OperationQueue side("rh.test.side", 1);
    queue.addOperation(blocker);
    queue.addOperation(waiting);   // added before `later`, ready only after `prerequisite`
    queue.addOperation(later);     // ready at once
    side.addOperation(prerequisite);
    prerequisite->waitUntilFinished();
    gate.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<std::string>{"prerequisite", "later", "waiting"}));
}

TEST_F(QueuesTest, CancelledOperationsFinishWithoutRunning) {
    struct Watcher : Operation {
        Semaphore started;
        Semaphore gate;
        std::atomic<bool> sawCancel{false};
        void main() override {
            started.signal();
            gate.wait();
            sawCancel = isCancelled();
        }
    };
    OperationQueue queue("rh.test.cancel", 1);
    std::atomic<int> mainRuns{0};
    std::atomic<int> completions{0};
    auto watcher = std::make_shared<Watcher>();
    auto pending = BlockOperation::make([&] { ++mainRuns; });
    pending->setCompletion([&] { ++completions; });
    auto dependent = BlockOperation::make([&] { ++mainRuns; });
    dependent->addDependency(pending);  // a cancelled dependency counts as done
    auto dependency = BlockOperation::make([&] { ++mainRuns; });  // never queued
    auto blockedOnDependency = BlockOperation::make([&] { ++mainRuns; });
    blockedOnDependency->addDependency(dependency);

    queue.addOperation(watcher);  // takes the only slot until its gate opens
    watcher->started.wait();
    queue.addOperation(pending);
    queue.addOperation(dependent);
    queue.addOperation(blockedOnDependency);
    EXPECT_EQ(queue.operationCount(), 4u);

    // A cancelled operation waiting for a dependency that never runs finishes at once.
    blockedOnDependency->cancel();
    blockedOnDependency->waitUntilFinished();
    EXPECT_FALSE(dependency->isFinished());

    pending->cancel();
    pending->waitUntilFinished();  // finished while the watcher still holds the slot
    EXPECT_TRUE(watcher->isExecuting());
    EXPECT_EQ(completions, 1);

    queue.cancelAllOperations();  // reaches the running one too
    watcher->gate.signal();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(watcher->sawCancel);
    EXPECT_EQ(mainRuns, 0);  // `dependent` was cancelled before a slot freed up
    EXPECT_TRUE(dependent->isFinished());
}

TEST_F(QueuesTest, DependentOfACancelledOperationStillRuns) {
    OperationQueue queue("rh.test.dep-cancel", 2);
    std::atomic<bool> ran{false};
    auto cancelled = BlockOperation::make([] {});
    auto dependent = BlockOperation::make([&] { ran = true; });
    dependent->addDependency(cancelled);
    cancelled->cancel();
    queue.addOperation(dependent);
    queue.addOperation(cancelled);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(ran);
}

TEST_F(QueuesTest, AsynchronousOperationHoldsItsSlotUntilFinished) {
    struct Download : Operation {
        std::unique_ptr<std::thread> thread;
        std::atomic<bool> stopped{false};
        bool isAsynchronous() const override { return true; }
        void main() override {
            thread = std::make_unique<std::thread>([this] {
                while (!stopped) std::this_thread::yield();
                finish();
            });
        }
        void cancelRequested() override { stopped = true; }
        ~Download() override {
            if (!thread) return;
            // finish() may hold the last reference, on the download's own thread.
            if (thread->get_id() == std::this_thread::get_id()) {
                thread->detach();
            } else {
                thread->join();
            }
        }
    };
    OperationQueue queue("rh.test.async", 1);
    auto download = std::make_shared<Download>();
    std::atomic<bool> nextRan{false};
    queue.addOperation(download);
    queue.addOperation([&] { nextRan = true; });
    EXPECT_TRUE(mainLoop().runUntil([&] { return download->isExecuting(); }, kPatience));
    EXPECT_FALSE(nextRan);  // the slot is still taken after main() returned
    download->cancel();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(download->isFinished());
    EXPECT_TRUE(nextRan);
}

TEST_F(QueuesTest, OperationQueueDestructionCancelsPendingAndWaitsForRunning) {
    // Runs until the queue's destructor cancels it, so the destructor must wait for it.
    struct Slow : Operation {
        Semaphore started;
        std::atomic<bool> done{false};
        void main() override {
            started.signal();
            Semaphore pause;
            for (int i = 0; i < 30000 && !isCancelled(); ++i) pause.waitFor(0.001);
            done = true;
        }
    };
    std::atomic<int> runs{0};
    std::atomic<int> completions{0};
    std::vector<std::shared_ptr<Operation>> ops;
    auto slow = std::make_shared<Slow>();
    {
        OperationQueue queue("rh.test.destroy", 1);
        queue.addOperation(slow);
        for (int i = 0; i < 20; ++i) {
            auto op = BlockOperation::make([&] { ++runs; });
            op->setCompletion([&] { ++completions; });
            ops.push_back(op);
            queue.addOperation(op);
        }
        slow->started.wait();
    }
    EXPECT_TRUE(slow->done);
    EXPECT_TRUE(slow->isCancelled());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(completions, 20);
    for (auto& op : ops) EXPECT_TRUE(op->isFinished());
}

TEST_F(QueuesTest, OperationMisuseIsAProgrammingError) {
    OperationQueue a("rh.test.a", 1), b("rh.test.b", 1);
    auto op = BlockOperation::make([] {});
    EXPECT_THROW(op->addDependency(op), std::invalid_argument);
    a.addOperation(op);
    EXPECT_THROW(b.addOperation(op), std::logic_error);
    EXPECT_THROW(a.addOperation(std::shared_ptr<Operation>()), std::invalid_argument);
    op->waitUntilFinished();
    int late = 0;
    op->setCompletion([&] { ++late; });  // set after finishing: called at once
    EXPECT_EQ(late, 1);
}

TEST_F(QueuesTest, GroupNotifiesOnceAllWorkLeft) {
    DispatchGroup group;
    constexpr int kTasks = 40;
    std::atomic<int> done{0};
    int notified = 0;
    int doneWhenNotified = -1;
    for (int i = 0; i < kTasks; ++i) {
        group.enter();
        globalQueue().post([&] {
            ++done;
            group.leave();
        });
    }
    group.notify(mainQueue(), [&] {
        ++notified;
        doneWhenNotified = done;
    });
    EXPECT_TRUE(group.waitFor(kPatience));
    EXPECT_TRUE(mainLoop().runUntil([&] { return notified > 0; }, kPatience));
    EXPECT_EQ(doneWhenNotified, kTasks);
    mainLoop().runUntilIdle();
    EXPECT_EQ(notified, 1);

    // Already empty: the notification is posted at once (never run inline).
    bool soon = false;
    group.notify(mainQueue(), [&] { soon = true; });
    EXPECT_FALSE(soon);
    mainLoop().runUntilIdle();
    EXPECT_TRUE(soon);
    group.wait();
    EXPECT_THROW(group.leave(), std::logic_error);
}

TEST_F(QueuesTest, GroupWaitTimesOutWhileWorkIsPending) {
    DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.waitFor(0.01));
    std::thread([&] { group.leave(); }).join();
    EXPECT_TRUE(group.waitFor(0));
}

TEST_F(QueuesTest, SemaphoreCountsSignals) {
    Semaphore sem(1);
    EXPECT_TRUE(sem.waitFor(0));
    EXPECT_FALSE(sem.waitFor(0.01));
    std::thread([&] {
        sem.signal();
        sem.signal();
    }).join();
    sem.wait();
    EXPECT_TRUE(sem.waitFor(0));
    EXPECT_FALSE(sem.waitFor(0));
}

TEST_F(QueuesTest, EverySignalReleasesOneWaitWhetherTheWaitersLookOrSleep) {
    // Four waiters take 300 signals each, given back to back, a yield apart or a millisecond
    // apart (waiters then past their brief look, asleep in the kernel).
    struct Pace {
        const char* name;
        int pauseEvery;
        std::chrono::microseconds pause;
    };
    for (const Pace& pace : {Pace{"back to back", 0, {}}, Pace{"a yield apart", 1, {}},
                             Pace{"a millisecond apart now and then", 50, std::chrono::microseconds(1000)}}) {
        SCOPED_TRACE(pace.name);
        Semaphore sem;
        constexpr int kWaiters = 4, kEach = 300;
        std::atomic<int> taken{0};
        std::vector<std::thread> waiters;
        for (int w = 0; w < kWaiters; ++w)
            waiters.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    sem.wait();
                    ++taken;
                }
            });
        for (int i = 0; i < kWaiters * kEach; ++i) {
            sem.signal();
            if (pace.pauseEvery && i % pace.pauseEvery == 0) {
                if (pace.pause.count())
                    std::this_thread::sleep_for(pace.pause);
                else
                    std::this_thread::yield();
            }
        }
        for (auto& t : waiters) t.join();
        EXPECT_EQ(taken, kWaiters * kEach);
        EXPECT_FALSE(sem.waitFor(0));
    }
}

TEST_F(QueuesTest, ASemaphoreMayBeDestroyedAsSoonAsItsWaitReturns) {
    // The waiter frees the semaphore the moment its wait returns, while the signalling thread may
    // still be inside signal(): the signal must not touch it after handing the count over (the
    // sanitizer builds report a late touch).
    std::atomic<Semaphore*> next{nullptr};
    std::atomic<bool> over{false};
    std::thread signaller([&] {
        int round = 0;
        while (!over.load()) {
            Semaphore* sem = next.exchange(nullptr);
            if (!sem) {
                std::this_thread::yield();
                continue;
            }
            if (++round % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(400));
            sem->signal();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        auto* sem = new Semaphore;
        next = sem;
        sem->wait();
        delete sem;
    }
    over = true;
    signaller.join();
}

TEST_F(QueuesTest, GlobalQueueRunsConcurrentlyOffTheMainThread) {
    // Two tasks that each wait for the other can only both finish when they run at once.
    Semaphore a, b;
    std::atomic<int> ok{0};
    std::atomic<int> onMain{0};
    globalQueue().post([&] {
        if (isMainThread()) ++onMain;
        b.signal();
        if (a.waitFor(kPatience)) ++ok;
    });
    globalQueue().post([&] {
        a.signal();
        if (b.waitFor(kPatience)) ++ok;
    });
    EXPECT_TRUE(mainLoop().runUntil([&] { return ok == 2; }, kPatience));
    EXPECT_EQ(onMain, 0);
    bool inside = false;
    globalQueue().sync([&] { inside = globalQueue().isCurrent(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(globalQueue().isCurrent());
}

TEST_F(QueuesTest, TimerInvalidatedFromAnotherThreadStopsFiring) {
    RunLoop::resetMainForTesting(false);
    std::atomic<int> fired{0};
    auto timer = Timer::scheduled(0.001, true, [&](Timer&) { ++fired; }, TimerModes::Common);
    std::atomic<bool> invalidated{false};
    std::thread other([&] {
        while (fired < 3) std::this_thread::yield();
        timer->invalidate();
        invalidated = true;
    });
    EXPECT_TRUE(mainLoop().runUntil([&] { return invalidated.load(); }, kPatience));
    other.join();
    const int atInvalidation = fired;
    mainLoop().postAfter(0.02, [] {});
    bool waited = false;
    mainLoop().postAfter(0.02, [&] { waited = true; });
    EXPECT_TRUE(mainLoop().runUntil([&] { return waited; }, kPatience));
    EXPECT_EQ(fired, atInvalidation);
    EXPECT_FALSE(timer->isValid());
}

}  // namespace
}  // namespace rh
