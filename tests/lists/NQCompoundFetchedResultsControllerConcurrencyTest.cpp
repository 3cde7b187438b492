// The stack of lists called from other threads: each call moves to the main thread, where the
// members are asked and the completion runs.
#include <atomic>
#include <thread>

#include "ListsTestSupport.h"
#include "lists/NQCompoundFetchedResultsController.h"
#include "platform/dispatch/RunLoop.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// Records on which thread its hooks ran; delivers one row at once.
class ThreadNotingList final : public NQOneSectionArrayBasedFetchedResultsController {
public:
    std::atomic<int> offMain{0};
    std::atomic<int> calls{0};

protected:
    void internalRefreshWithCompletion(Completion<> completion) override {
        note();
        setPulledRefreshData(NQObjectArray{itemRow("r")});
        completion();
    }
    void internalLoadMoreWithCompletion(Completion<> completion) override {
        note();
        setPulledMoreData(NQObjectArray{itemRow("m" + std::to_string(calls.load()))});
        completion();
    }

private:
    void note() {
        ++calls;
        if (!isMainThread()) ++offMain;
    }
};

TEST(StackConcurrencyTest, CallsFromOtherThreadsRunOnTheMainThread) {
    TestHome home;
    auto a = std::make_shared<ThreadNotingList>();
    auto b = std::make_shared<ThreadNotingList>();
    auto stack = NQCompoundFetchedResultsController::initWithFetchedResultsControllers({a, b});
    auto delegate = std::make_shared<RecordingDelegate>(false);
    stack->setDelegate(delegate);

    constexpr int kThreads = 4;
    std::atomic<int> completed{0};
    std::atomic<int> completedOffMain{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Completion<> done([&](Result<void> r) {
                if (!isMainThread()) ++completedOffMain;
                EXPECT_TRUE(r.ok());
                ++completed;
            });
            if (t % 2 == 0) {
                stack->refreshWithCompletion(std::move(done));
            } else {
                stack->loadMoreWithCompletion(std::move(done));
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed.load() == kThreads; }, 30));
    EXPECT_EQ(completedOffMain.load(), 0);
    EXPECT_EQ(a->offMain.load(), 0);
    EXPECT_EQ(b->offMain.load(), 0);
    EXPECT_EQ(a->calls.load(), kThreads);
    EXPECT_EQ(b->calls.load(), kThreads);
    EXPECT_TRUE(delegate->problems().empty()) << delegate->problemText();
}

}  // namespace
}  // namespace rh::test
