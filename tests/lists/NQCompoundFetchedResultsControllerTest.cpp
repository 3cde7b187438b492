// The stack of lists: its sections, how it merges its members' events into its own batches, and
// how it runs its members' refreshes and load-mores one after another.
#include "ListsServerSupport.h"
#include "lists/NQCompoundFetchedResultsController.h"

namespace rh::test {
namespace {

// An array list whose hooks wait until the test completes them; records when it was asked.
class HeldArrayList final : public NQOneSectionArrayBasedFetchedResultsController {
public:
    std::vector<std::string>* log = nullptr;
    std::string name;
    std::optional<Completion<>> pending;
    bool askedOnMainThread = true;

    void complete(NQObjectArray rows, std::optional<Error> error = std::nullopt) {
        ASSERT_TRUE(pending) << name << " was not asked";
        setPulledRefreshData(std::move(rows));
        setPulledMoreData(pulledRefreshData());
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
    void asked(const std::string& what, Completion<> completion) {
        askedOnMainThread = askedOnMainThread && isMainThread();
        if (log) log->push_back(name + " " + what);
        pending = std::move(completion);
    }
};

class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) members_.push_back(std::make_shared<ScriptedArrayList>());
        members_[0]->nextRefresh = NQObjectArray{itemRow("a0"), itemRow("a1")};
        members_[1]->nextRefresh = NQObjectArray{itemRow("b0"), itemRow("b1"), itemRow("b2")};
        for (auto& m : members_) m->refreshWithCompletion({});
        stack_ = RHInboxCompoundFetchedResultsController::initWithFetchedResultsControllers({members_[0], members_[1]});
        delegate_ = std::make_shared<RecordingDelegate>(false);
        stack_->setDelegate(delegate_);
    }
    void TearDown() override { EXPECT_TRUE(delegate_->problems().empty()) << delegate_->problemText(); }

    TestHome home_;
    std::vector<std::shared_ptr<ScriptedArrayList>> members_;
    std::shared_ptr<NQCompoundFetchedResultsController> stack_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

using Briefs = std::vector<std::string>;

TEST_F(StackTest, EachMemberIsOneSectionOfTheStack) {
    EXPECT_EQ(stack_->numberOfSections(), 2u);
    EXPECT_EQ(stack_->numberOfObjectsInSection(0), 2u);
    EXPECT_EQ(stack_->numberOfObjectsInSection(1), 3u);
    EXPECT_EQ(stack_->numberOfObjectsInSection(7), 0u);
    EXPECT_EQ(stack_->objectAtIndexPath(IndexPath{1, 1}), itemRow("b1"));
    EXPECT_TRUE(stack_->objectAtIndexPath(IndexPath{5, 0}).isNull());
    EXPECT_EQ(stack_->representingKeyForSection(1), Value("1"));
    EXPECT_EQ(stack_->representingObjectForSection(1).ifReference<NQBaseFetchedResultsController>(), members_[1]);
    EXPECT_EQ(stack_->indexPathForObject(itemRow("b2")), (IndexPath{1, 2}));
    EXPECT_EQ(stack_->indexPathForObject(itemRow("zz")), std::nullopt);
    EXPECT_EQ(stack_->fetchedObjects().size(), 5u);
    EXPECT_TRUE(stack_->hasContent());
    EXPECT_FALSE(stack_->hasMore());
    for (auto& m : members_) EXPECT_EQ(m->delegate(), std::static_pointer_cast<NQFetchResultsControllerDelegate>(stack_));
}

TEST_F(StackTest, AMemberReloadOutsideABatchBecomesABatchUpdatingItsSection) {
    members_[1]->setSkipDataDiffChange(true);
    members_[1]->nextRefresh = NQObjectArray{itemRow("b9")};
    members_[1]->refreshWithCompletion({});
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "section(1,update)", "did"}));
    EXPECT_FALSE(delegate_->events()[1].sectionObjectPresent);
    EXPECT_EQ(delegate_->events()[1].list, stack_.get());
    EXPECT_EQ(stack_->numberOfObjectsInSection(1), 1u);
}

TEST_F(StackTest, OverlappingMemberBatchesBecomeOneBatchWithRowsMovedIntoTheMembersSections) {
    auto& first = members_[0]->realDeleagte();
    auto& second = members_[1]->realDeleagte();
    first.willChangeContent();
    second.willChangeContent();
    first.didChangeObject(itemRow("a0"), IndexPath{0, 0}, NQFetchedResultsChangeType::Delete, std::nullopt);
    second.didChangeObject(itemRow("b5"), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{0, 3});
    first.didChangeSection(nullptr, 0, NQFetchedResultsChangeType::Update);  // a member's section event: ignored
    first.requestReload();  // inside the open batch: replayed with it
    second.didChangeObject(itemRow("b0"), IndexPath{0, 0}, NQFetchedResultsChangeType::Move, IndexPath{0, 2});
    first.didChangeContent();
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will"})) << "nothing replayed while a member's batch is open";
    EXPECT_EQ(stack_->willChangeCount(), 1u);
    second.didChangeObject(itemRow("b1"), IndexPath{0, 1}, NQFetchedResultsChangeType::Update, std::nullopt);
    second.didChangeContent();
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "delete(0,0)", "insert(3,1)", "section(0,update)", "move(0,1->2,1)",
                                           "update(1,1)", "did"}));
    for (const auto& e : delegate_->events()) {
        if (e.kind == RecordedEvent::Kind::Object) {
            EXPECT_TRUE(e.object.isNull()) << "the stack sends no row objects";
        }
    }
    EXPECT_EQ(stack_->willChangeCount(), 0u);
    EXPECT_FALSE(stack_->hasPendingChanges());
}

TEST_F(StackTest, AMemberRowEventOutsideABatchIsLost) {
    members_[1]->realDeleagte().didChangeObject(itemRow("c"), std::nullopt, NQFetchedResultsChangeType::Insert,
                                                IndexPath{0, 3});
    EXPECT_TRUE(delegate_->events().empty());
    // A real member batch still comes through whole.
    members_[1]->nextMore = NQObjectArray{itemRow("c0")};
    members_[1]->loadMoreWithCompletion({});
    EXPECT_EQ(delegate_->briefs(), (Briefs{"will", "insert(3,1)", "did"}));
}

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
        return RunLoop::main().runUntil([&] { return members_[i]->pending.has_value(); }, 20);
    }

    TestHome home_;
    std::vector<std::string> log_;
    std::vector<std::shared_ptr<HeldArrayList>> members_;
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
    const Case cases[] = {
        {"a refresh that succeeds", true, {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {"a refresh with two failures", true, {std::nullopt, second, third}, second.localizedDescription()},
        {"a load-more with a failure at the end", false, {std::nullopt, std::nullopt, third}, third.localizedDescription()},
    };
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
            for (size_t later = i + 1; later < members_.size(); ++later) {
                EXPECT_FALSE(members_[later]->pending) << "member " << later << " asked before member " << i << " ended";
            }
            EXPECT_FALSE(outcome.done());
            members_[i]->complete({itemRow("r" + std::to_string(i))}, c.errors[i]);
        }
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome.done(); }, 20));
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
    EXPECT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->isCancelled());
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
    stack->refreshWithCompletion(first.completion());
    ASSERT_TRUE(waitForHeld(1));
    CallOutcome direct;
    paged->refreshWithCompletion(direct.completion());  // supersedes the stack's request
    ASSERT_TRUE(waitForHeld(2));
    held_.release(1, usersPage({8}));
    ASSERT_TRUE(waitFor([&] { return direct.done(); }));
    held_.release(0, usersPage({9}));
    ASSERT_TRUE(waitFor([&] { return first.done(); }));
    ASSERT_TRUE(first.error);
    EXPECT_TRUE(first.error->isCancelled());
    EXPECT_EQ(userIdsOf(*stack), (std::vector<int64_t>{8}));

    CallOutcome second;
    stack->refreshWithCompletion(second.completion());
    ASSERT_TRUE(waitForHeld(3)) << "the stack's next refresh reached its member";
    held_.release(2, usersPage({10, 11}));
    ASSERT_TRUE(waitFor([&] { return second.done(); }));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(userIdsOf(*stack), (std::vector<int64_t>{10, 11}));
}

}  // namespace
}  // namespace rh::test
