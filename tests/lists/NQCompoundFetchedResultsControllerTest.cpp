// The stack of lists: its sections and how it merges its members' events into its own batches.
// (How it runs its members, on its queue's thread: NQCompoundFetchedResultsControllerConcurrencyTest.)
#include "ListsTestSupport.h"
#include "lists/NQCompoundFetchedResultsController.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// A stack over two members that already hold two and three rows, with a recorder as the stack's
// delegate. Expected sections and row numbers in the tests build on these sizes.
class StackTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) members_.push_back(std::make_shared<ScriptedArrayList>());
        members_[0]->nextRefresh = NQObjectArray{itemRow("a0"), itemRow("a1")};
        members_[1]->nextRefresh = NQObjectArray{itemRow("b0"), itemRow("b1"), itemRow("b2")};
        // Loaded before the stack and its delegate exist, so these refreshes leave no events in
        // the recorder.
        for (auto& m : members_) m->refreshWithCompletion({});
        stack_ = RHInboxCompoundFetchedResultsController::initWithFetchedResultsControllers({members_[0], members_[1]});
        delegate_ = std::make_shared<RecordingDelegate>(false);
        stack_->setDelegate(delegate_);
    }
    // Holds every test to a consistent event sequence as the recorder judges it, on top of the
    // events the test itself compares.
    void TearDown() override { EXPECT_TRUE(delegate_->problems().empty()) << delegate_->problemText(); }

    TestHome home_;
    std::vector<std::shared_ptr<ScriptedArrayList>> members_;
    std::shared_ptr<NQCompoundFetchedResultsController> stack_;
    std::shared_ptr<RecordingDelegate> delegate_;
};

using StackBriefs = std::vector<std::string>;

TEST_F(StackTest, EachMemberIsOneSectionOfTheStack) {
    EXPECT_EQ(stack_->numberOfSections(), 2u);
    EXPECT_EQ(stack_->numberOfObjectsInSection(0), 2u);
    EXPECT_EQ(stack_->numberOfObjectsInSection(1), 3u);
    // Sections past the end answer empty instead of failing: no rows for section 7, a null object
    // for section 5.
    EXPECT_EQ(stack_->numberOfObjectsInSection(7), 0u);
    EXPECT_EQ(stack_->objectAtIndexPath(IndexPath{1, 1}), itemRow("b1"));
    EXPECT_TRUE(stack_->objectAtIndexPath(IndexPath{5, 0}).isNull());
    // A section's key is its member's index as text, and its representing object is the member
    // list itself.
    EXPECT_EQ(stack_->representingKeyForSection(1), Value("1"));
    EXPECT_EQ(stack_->representingObjectForSection(1).ifReference<NQBaseFetchedResultsController>(), members_[1]);
    // The member finds the row and the stack supplies the section: b2 is row 2 of member 1, hence
    // {1, 2}.
    EXPECT_EQ(stack_->indexPathForObject(itemRow("b2")), (IndexPath{1, 2}));
    EXPECT_EQ(stack_->indexPathForObject(itemRow("zz")), std::nullopt);
    EXPECT_EQ(stack_->fetchedObjects().size(), 5u);
    EXPECT_TRUE(stack_->hasContent());
    EXPECT_FALSE(stack_->hasMore());
    // The stack hears of changes as its members' delegate, so giving a member another delegate
    // would cut the stack off from its events.
    for (auto& m : members_) EXPECT_EQ(m->delegate(), std::static_pointer_cast<NQFetchResultsControllerDelegate>(stack_));
}

TEST_F(StackTest, AMemberReloadOutsideABatchBecomesABatchUpdatingItsSection) {
    members_[1]->setSkipDataDiffChange(true);
    members_[1]->nextRefresh = NQObjectArray{itemRow("b9")};
    members_[1]->refreshWithCompletion({});
    EXPECT_EQ(delegate_->briefs(), (StackBriefs{"will", "section(1,update)", "did"}));
    // Event 1 is the section update between "will" and "did". It carries no section object and
    // names the stack, not the member, as its list.
    EXPECT_FALSE(delegate_->events()[1].sectionObjectPresent);
    EXPECT_EQ(delegate_->events()[1].list, stack_.get());
    EXPECT_EQ(stack_->numberOfObjectsInSection(1), 1u);
}

TEST_F(StackTest, OverlappingMemberBatchesBecomeOneBatchWithRowsMovedIntoTheMembersSections) {
    auto& first = members_[0]->realDeleagte();
    auto& second = members_[1]->realDeleagte();
    // Sent by hand because the two batches must overlap, with the second one opening before the
    // first has closed.
    first.willChangeContent();
    second.willChangeContent();
    first.didChangeObject(itemRow("a0"), IndexPath{0, 0}, NQFetchedResultsChangeType::Delete, std::nullopt);
    second.didChangeObject(itemRow("b5"), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{0, 3});
    first.didChangeSection(nullptr, 0, NQFetchedResultsChangeType::Update);  // a member's section event: ignored
    first.requestReload();  // inside the open batch: replayed with it
    second.didChangeObject(itemRow("b0"), IndexPath{0, 0}, NQFetchedResultsChangeType::Move, IndexPath{0, 2});
    first.didChangeContent();
    EXPECT_EQ(delegate_->briefs(), (StackBriefs{"will"})) << "nothing replayed while a member's batch is open";
    // Counts the member batches still open: two opened and one closed leaves 1. The replay waits
    // for 0.
    EXPECT_EQ(stack_->willChangeCount(), 1u);
    second.didChangeObject(itemRow("b1"), IndexPath{0, 1}, NQFetchedResultsChangeType::Update, std::nullopt);
    second.didChangeContent();
    // Events replay in the order they arrived, across both members. The briefs print the row
    // before the section, so the second member's insert at {0, 3} becomes insert(3,1). The reload
    // request turns into section(0,update); the ignored section event adds nothing of its own.
    EXPECT_EQ(delegate_->briefs(), (StackBriefs{"will", "delete(0,0)", "insert(3,1)", "section(0,update)", "move(0,1->2,1)",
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
    // No "will" came first, so there is no open batch to hold the event and it is dropped.
    members_[1]->realDeleagte().didChangeObject(itemRow("c"), std::nullopt, NQFetchedResultsChangeType::Insert,
                                                IndexPath{0, 3});
    EXPECT_TRUE(delegate_->events().empty());
    // A real member batch still comes through whole.
    members_[1]->nextMore = NQObjectArray{itemRow("c0")};
    members_[1]->loadMoreWithCompletion({});
    // A single insert: c0 lands behind b0 to b2, at row 3 of section 1. Had the lost event been
    // kept for later, a second insert would show up in this batch.
    EXPECT_EQ(delegate_->briefs(), (StackBriefs{"will", "insert(3,1)", "did"}));
}

}  // namespace
}  // namespace rh::test
