// PerThread: each thread's own value in one table; a thread's value goes with the thread, and
// clear() takes every thread's at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/PerThread.h"

namespace rh {
namespace {

using Table = PerThread<std::shared_ptr<int>>;

TEST(PerThreadTest, EachThreadSeesItsOwnValueAndItEndsWithTheThread) {
    static auto* const table = new Table;  // never destroyed, as the product's are
    table->set(std::make_shared<int>(0));
    // A weak pointer tells whether the value still exists without keeping it alive itself.
    std::weak_ptr<int> others;
    std::thread([&] {
        EXPECT_FALSE(table->get()) << "a new thread starts without a value";
        auto mine = std::make_shared<int>(1);
        others = mine;
        // Moved in, so the table holds the only owning reference; a copy left in mine would keep
        // the value alive after it is replaced.
        table->set(std::move(mine));
        ASSERT_TRUE(table->get());
        // The first star follows the pointer returned by get(), which is null when the thread has
        // no value; the second follows the shared_ptr.
        EXPECT_EQ(**table->get(), 1);
        table->set(std::make_shared<int>(2));  // the replaced one is dropped
        EXPECT_TRUE(others.expired());
        others = *table->get();
    }).join();
    EXPECT_TRUE(others.expired()) << "the ended thread's value is still kept";
    ASSERT_TRUE(table->get());
    EXPECT_EQ(**table->get(), 0) << "the other thread's values never replace this one's";
    // Drops the calling thread's value, after which get() is null again.
    table->reset();
    EXPECT_FALSE(table->get());
}

TEST(PerThreadTest, ClearDropsTheValuesOfThreadsStillRunning) {
    static auto* const table = new Table;
    std::weak_ptr<int> kept;
    std::mutex mu;
    std::condition_variable cv;
    bool set = false, cleared = false;
    bool emptyAfterClear = false;
    std::thread worker([&] {
        auto value = std::make_shared<int>(7);
        kept = value;
        table->set(std::move(value));
        std::unique_lock lock(mu);
        set = true;
        cv.notify_all();
        // Keeps the worker running during clear(), so the value cannot have gone merely because
        // its thread ended.
        cv.wait(lock, [&] { return cleared; });
        emptyAfterClear = !table->get();
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return set; });
    }
    EXPECT_FALSE(kept.expired());
    table->clear();
    EXPECT_TRUE(kept.expired()) << "a running thread's value outlived clear()";
    {
        std::lock_guard lock(mu);
        cleared = true;
        cv.notify_all();
    }
    worker.join();
    // Written by the worker without a lock held for this read; join() has already made it visible
    // here.
    EXPECT_TRUE(emptyAfterClear);
}

}  // namespace
}  // namespace rh
