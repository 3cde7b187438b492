// The stack of lists running its members one after another on its queue's thread: the order of the
// member calls, the completion and its error, tear-down while a member runs, and a superseded paged
// member that must not hold the stack's next refresh. Also: calls from other threads.
#include <atomic>
#include <thread>

#include "ListsServerSupport.h"
#include "lists/NQCompoundFetchedResultsController.h"

namespace rh::test {
namespace {

// An array list whose hooks wait until the test completes them; records when it was asked.
class HeldArrayList final : public NQOneSectionArrayBasedFetchedResultsController {
public:
    // Both point at the fixture's one vector, so the entries give the order across members, not
    // just within one. Null switches logging off.
    std::vector<std::string>* log = nullptr;
    std::string name;
    // Set from the hook call until complete() takes it, so it serves both as the "was asked"
    // signal and as the handle that lets the caller go on. A second ask before complete() would
    // overwrite the first completion.
    std::optional<Completion<>> pending;
    // Sticky: a single hook call off the main thread leaves it false for the rest of the test.
    bool askedOnMainThread = true;

    // Stages the rows for a refresh and a load-more alike, because it does not know which hook
    // asked. The second setter reads them back from the list since rows has been moved from by
    // then. The assertion leaves only this helper, not the calling test.
    void complete(NQObjectArray rows, std::optional<Error> error = std::nullopt) {
        ASSERT_TRUE(pending) << name << " was not asked";
        setPulledRefreshData(std::move(rows));
        setPulledMoreData(pulledRefreshData());
        // Taken out and cleared before it is called, so that a new ask arriving from inside the
        // completion finds an empty slot and is not wiped afterwards.
        Completion<> c = std::move(*pending);
        pending.reset();
        if (error) {
            c(*error);
        } else {
            c();
        }
    }

protected:
    void internalRefreshWithCompletion(Completion<> completion) override { asked("refresh", std::move(completion)); }
    void internalLoadMoreWithCompletion(Completion<> completion) override { asked("more", std::move(completion)); }

private:
    // Nothing here calls the completion, which keeps the member running until the test calls
    // complete().
    void asked(const std::string& what, Completion<> completion) {
        askedOnMainThread = askedOnMainThread && isMainThread();
        if (log) log->push_back(name + " " + what);
        pending = std::move(completion);
    }
};

class StackSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            auto m = std::make_shared<HeldArrayList>();
            m->log = &log_;
            m->name = "m" + std::to_string(i);
            members_.push_back(m);
        }
        stack_ = NQCompoundFetchedResultsController::initWithFetchedResultsControllers(
            {members_[0], members_[1], members_[2]});
    }
    // Turns the main loop until member i was asked (real time: the stack's queue is a thread).
    bool waitAsked(size_t i) {
        // The hooks are expected on the main thread, so merely blocking here would keep them from
        // running. The result is false when the time limit passes first, and callers assert on it.
        return RunLoop::main().runUntil([&] { return members_[i]->pending.has_value(); }, 20);
    }

    TestHome home_;
    std::vector<std::string> log_;
    std::vector<std::shared_ptr<HeldArrayList>> members_;
    // Declared last and so destroyed first, before the members it runs and the log they write to.
    std::shared_ptr<NQCompoundFetchedResultsController> stack_;
};

TEST_F(StackSequenceTest, MembersRunOneAfterAnotherAndTheCompletionCarriesTheFirstErrorInMemberOrder) {
    struct Case {
        const char* what;
        bool refresh;
        std::vector<std::optional<Error>> errors;
        std::optional<std::string> expected;  // the error's description
    };
    const Error second = Error::invalidArgument("second");
    const Error third = Error(std::string("test.lists"), 3, std::string_view("third"));
    // Errors match members by index. In the second case m1 fails with "second" and m2 with
    // "third", and the call must report "second"; m2 is still asked after m1 failed.
    const Case cases[] = {
        {"a refresh that succeeds", true, {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {"a refresh with two failures", true, {std::nullopt, second, third}, second.localizedDescription()},
        {"a load-more with a failure at the end", false, {std::nullopt, std::nullopt, third}, third.localizedDescription()},
    };
    // One stack serves all the cases in turn, so a failed refresh must also leave it able to run
    // the load-more that follows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.clear();
        CallOutcome outcome;
        if (c.refresh) {
            stack_->refreshWithCompletion(outcome.completion());
        } else {
            stack_->loadMoreWithCompletion(outcome.completion());
        }
        for (size_t i = 0; i < members_.size(); ++i) {
            ASSERT_TRUE(waitAsked(i));
            // With member 0 running this checks members 1 and 2, with member 1 running only member
            // 2, and with the last one nothing.
            for (size_t later = i + 1; later < members_.size(); ++later) {
                EXPECT_FALSE(members_[later]->pending) << "member " << later << " asked before member " << i << " ended";
            }
            EXPECT_FALSE(outcome.done());
            // Ending member i is what allows the stack to ask member i + 1, so the next turn of
            // the loop would time out without it.
            members_[i]->complete({itemRow("r" + std::to_string(i))}, c.errors[i]);
        }
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome.done(); }, 20));
        // The condition never holds, so the loop simply turns a little longer and gives a wrongly
        // repeated completion time to show in the call count.
        RunLoop::main().runUntil([] { return false; }, 0.05);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error ? std::optional<std::string>(outcome.error->localizedDescription()) : std::nullopt, c.expected);
        const std::string kind = c.refresh ? " refresh" : " more";
        EXPECT_EQ(log_, (std::vector<std::string>{"m0" + kind, "m1" + kind, "m2" + kind})) << "every member asked";
        for (auto& m : members_) EXPECT_TRUE(m->askedOnMainThread);
    }
}

TEST_F(StackSequenceTest, DestroyingTheStackWhileAMemberRunsCompletesTheCallCancelled) {
    CallOutcome outcome;
    stack_->refreshWithCompletion(outcome.completion());
    ASSERT_TRUE(waitAsked(0));
    stack_.reset();  // releases the waiting operation; must not hang
    // Checked without turning the loop: the cancelled completion has to arrive during the
    // tear-down itself.
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->isCancelled());
    // The fixture still owns member 0, which still holds the completion it was given, so it can be
    // called after the stack is gone.
    members_[0]->complete({});  // a late member completion goes nowhere
    RunLoop::main().runUntil([] { return false; }, 0.05);
    EXPECT_EQ(outcome.calls, 1);
}

// A paged member whose request a newer one superseded completes cancelled, so the stack's next
// refresh is not held behind it.
class StackOverPagedListTest : public ListServerTest {};

TEST_F(StackOverPagedListTest, ASupersededMemberDoesNotStallTheNextRefresh) {
    auto paged = makeHeldPagedList(PagedBinding::Newer);
    auto stack = RHCompoundFetchedResultsController::initWithFetchedResultsControllers({paged});
    CallOutcome first;
    // Held requests are numbered from 0 in order of arrival: this one is 0, the direct refresh is
    // 1 and the stack's second refresh is 2.
    stack->refreshWithCompletion(first.completion());
    ASSERT_TRUE(waitForHeld(1));
    CallOutcome direct;
    // Goes to the member directly, past the stack, whose own operation is still waiting for
    // request 0.
    paged->refreshWithCompletion(direct.completion());  // supersedes the stack's request
    ASSERT_TRUE(waitForHeld(2));
    // The newer request is answered first and the superseded one after it, so the late page with
    // user 9 has a chance to overwrite user 8 and must not.
    held_.release(1, usersPage({8}));
    ASSERT_TRUE(waitFor([&] { return direct.done(); }));
    held_.release(0, usersPage({9}));
    ASSERT_TRUE(waitFor([&] { return first.done(); }));
    ASSERT_TRUE(first.error);
    EXPECT_TRUE(first.error->isCancelled());
    EXPECT_EQ(userIdsOf(*stack), (std::vector<int64_t>{8}));

    CallOutcome second;
    stack->refreshWithCompletion(second.completion());
    // Calls on the stack run one after another, so request 2 could not appear if the first refresh
    // still occupied the queue.
    ASSERT_TRUE(waitForHeld(3)) << "the stack's next refresh reached its member";
    held_.release(2, usersPage({10, 11}));
    ASSERT_TRUE(waitFor([&] { return second.done(); }));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(userIdsOf(*stack), (std::vector<int64_t>{10, 11}));
}

// Records on which thread its hooks ran; delivers one row at once.
class ThreadNotingList final : public NQOneSectionArrayBasedFetchedResultsController {
public:
    // Atomic because the hooks would run on other threads in just the case this test is there to
    // detect.
    std::atomic<int> offMain{0};
    std::atomic<int> calls{0};

protected:
    void internalRefreshWithCompletion(Completion<> completion) override {
        note();
        // The rows are staged before the completion is called, since the completion is the signal
        // that they are ready.
        setPulledRefreshData(NQObjectArray{itemRow("r")});
        completion();
    }
    void internalLoadMoreWithCompletion(Completion<> completion) override {
        note();
        // note() has already raised the count, so each load-more names its row differently: a
        // load-more that is the second call delivers "m2".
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
        // t is captured by value because the loop goes on changing it while the threads start; the
        // counters are shared by reference.
        threads.emplace_back([&, t] {
            Completion<> done([&](Result<void> r) {
                if (!isMainThread()) ++completedOffMain;
                EXPECT_TRUE(r.ok());
                ++completed;
            });
            // Threads 0 and 2 refresh while 1 and 3 load more, so both kinds of call compete for
            // the stack.
            if (t % 2 == 0) {
                stack->refreshWithCompletion(std::move(done));
            } else {
                stack->loadMoreWithCompletion(std::move(done));
            }
        });
    }
    // The main loop does not turn during the joins, so the calls must return without waiting for
    // the main thread; otherwise this would hang.
    for (auto& th : threads) th.join();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed.load() == kThreads; }, 30));
    EXPECT_EQ(completedOffMain.load(), 0);
    EXPECT_EQ(a->offMain.load(), 0);
    EXPECT_EQ(b->offMain.load(), 0);
    // Calls are neither merged nor dropped: four calls on the stack mean four hook calls on each
    // member.
    EXPECT_EQ(a->calls.load(), kThreads);
    EXPECT_EQ(b->calls.load(), kThreads);
    EXPECT_TRUE(delegate->problems().empty()) << delegate->problemText();
}

}  // namespace
}  // namespace rh::test
