// The @-mention picker against the older service double on the virtual clock: opened as the caption
// editor opens it (the factory), searching by handle after the typing pause, closing and picking.
#include <gtest/gtest.h>

#include "PeopleTestSupport.h"
#include "accounts/RHFindAtFriendsViewController.h"
#include "platform/ui/Keyboard.h"
#include "widgets/UIHelpers.h"

namespace rh::test {
namespace {

// Each test puts a picker inside a navigation controller or stack, then types, taps or closes, and
// reads the outcome from two records: the handle searches logged by the service double, and the
// strings the selection block pushed into `chosen`. Clock steps are cut so that one check falls
// inside the typing pause and the next after it. A search is awaited through the growth of the log
// before the lists are read, because the lists swap and fill as a result of it.
class MentionPickerTest : public PeopleScreenTest {
protected:
    void SetUp() override {
        PeopleScreenTest::SetUp();
        // ClosingAndPicking waits for two rows and expects the tapped first one to be b1, so both
        // the number and the order of these people matter.
        api_->withModel([](OlderApiDouble::Model& m) { m.featured = {"b1", "b2"}; });
    }

    struct Opened {
        std::shared_ptr<NavigationController> nav;
        std::shared_ptr<RHFindAtFriendsViewController> picker;
    };
    // Presents the picker the way the caption editor does; `chosen` hears the block's calls.
    Opened openPicker(const std::shared_ptr<std::vector<std::string>>& chosen) {
        // A null user is written down as "nil", so one vector tells closing from picking and also
        // shows how often the block ran.
        auto made = RHFindAtFriendsViewController::makeForMention([chosen](std::shared_ptr<User> user) {
            chosen->push_back(user ? user->bid() : "nil");
        });
        // If the factory's result is no navigation controller, both pointers come back empty and
        // the caller's ASSERT_TRUE(picker) ends the test before anything is dereferenced.
        auto nav = std::dynamic_pointer_cast<NavigationController>(made);
        if (!nav) return {};
        base_->presentViewController(nav, false);
        settle();
        answer();
        return {nav, std::dynamic_pointer_cast<RHFindAtFriendsViewController>(nav->viewControllers().front())};
    }
    std::vector<std::string> handleSearches() const { return api_->model().handleSearches; }
    // Sets the bar's text and also makes the delegate call by hand, so the picker is told of the
    // change and finds the same text in the bar.
    void typeText(RHFindAtFriendsViewController& picker, const std::string& text) {
        picker.searchBar->setText(text);
        picker.searchBarTextDidChange(*picker.searchBar, text);
    }
};

TEST_F(MentionPickerTest, TypingSearchesAfterThePauseAndSwapsTheLists) {
    auto chosen = std::make_shared<std::vector<std::string>>();
    auto [nav, picker] = openPicker(chosen);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->navigationItem().title, "mention a friend");
    ASSERT_TRUE(waitFor([&] { return handleSearches().size() >= 1; }));
    answer();
    EXPECT_EQ(handleSearches(), std::vector<std::string>{""}) << "the first list asks for the empty handle";
    EXPECT_EQ(double_->service().requestsTo("rest/v2/users/findHandles").front().param("pageNo"), "1");
    // One child so far: the results list does not exist until a typed search needs it, and the
    // count becomes 2 after "ab".
    EXPECT_EQ(picker->childViewControllers().size(), 1u);
    keepScreenshot("mention-picker");

    // "a" then "ab" within the pause: one search, of "ab".
    typeText(*picker, "a");
    // "a" comes at 0, "ab" at 0.3, the check at 0.6 and the search by 0.9. The pause therefore
    // lasts more than 0.3 and at most 0.6 from the last change. A pause still counting from "a"
    // would have ended by the check, so each change must start it again.
    driver_.advance(0.3);
    typeText(*picker, "ab");
    driver_.advance(0.3);
    answer();
    EXPECT_EQ(handleSearches().size(), 1u) << "nothing before the pause ends";
    driver_.advance(0.3);
    ASSERT_TRUE(waitFor([&] { return handleSearches().size() >= 2; }));
    answer();
    EXPECT_EQ(handleSearches().back(), "ab");
    ASSERT_EQ(picker->childViewControllers().size(), 2u);
    auto first = picker->firstList();
    auto results = picker->resultsList();
    EXPECT_TRUE(first->view()->isHidden());
    EXPECT_FALSE(results->view()->isHidden());
    EXPECT_EQ(picker->lastSearchKey, std::optional<std::string>("ab"));

    // Cleared: the first list again, nothing sent.
    typeText(*picker, "");
    driver_.advance(0.6);
    answer();
    EXPECT_FALSE(first->view()->isHidden());
    EXPECT_TRUE(results->view()->isHidden());
    // The same text again: the lists swap, nothing sent.
    typeText(*picker, "ab");
    driver_.advance(0.6);
    answer();
    // Still two searches: the empty one and "ab". Clearing the bar in between did not make the
    // picker forget which text its results list already answers.
    EXPECT_EQ(handleSearches().size(), 2u);
    EXPECT_TRUE(first->view()->isHidden());
    EXPECT_FALSE(results->view()->isHidden());
    EXPECT_EQ(picker->childViewControllers().size(), 2u) << "the results list is made once";
    // Blanks only: not empty for the picker, an empty handle for the list.
    typeText(*picker, "  ");
    driver_.advance(0.6);
    ASSERT_TRUE(waitFor([&] { return handleSearches().size() >= 3; }));
    answer();
    // The handle sent is empty although two blanks were typed, so the trimming happens after the
    // picker has decided that there is something to search.
    EXPECT_EQ(handleSearches().back(), "");
    keepScreenshot("mention-picker-results");
}

TEST_F(MentionPickerTest, OverlayTapSearchesAfterThePause) {
    auto chosen = std::make_shared<std::vector<std::string>>();
    auto [nav, picker] = openPicker(chosen);
    ASSERT_TRUE(picker);
    ASSERT_TRUE(waitFor([&] { return handleSearches().size() >= 1; }));
    EXPECT_TRUE(picker->observesKeyboard());
    // The text is set without searchBarTextDidChange, so no typing pause is already running that
    // could account for the search of "bo".
    picker->searchBar->setText("bo");
    picker->searchBarTextDidBeginEditing(*picker->searchBar);
    // Beginning to edit is what puts the overlay into the view tree; the tap needs it there.
    ASSERT_TRUE(picker->searchOverlay->superview());
    ASSERT_TRUE(driver_.tap(*picker->searchOverlay).ok());
    driver_.advance(0.3);
    answer();
    EXPECT_EQ(handleSearches().size(), 1u);
    // 0.3 after the tap nothing has been sent; 1.1 after it the search is out.
    driver_.advance(0.8);
    ASSERT_TRUE(waitFor([&] { return handleSearches().size() >= 2; }));
    EXPECT_EQ(handleSearches().back(), "bo");
    EXPECT_EQ(picker->searchOverlay->superview(), nullptr);
}

TEST_F(MentionPickerTest, AFailedSearchShowsNobodyFoundAndCountsAsAnswered) {
    auto chosen = std::make_shared<std::vector<std::string>>();
    auto [nav, picker] = openPicker(chosen);
    ASSERT_TRUE(picker);
    ASSERT_TRUE(waitFor([&] { return handleSearches().size() >= 1; }));
    // The refusal is switched on once the first list's search is in the log, so it is aimed at
    // "zed".
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseHandleSearch = true; });
    typeText(*picker, "zed");
    driver_.advance(0.6);
    // The wait ends when the key is set, so a failed search has to set it as well; otherwise the
    // time runs out here.
    ASSERT_TRUE(waitFor([&] { return picker->lastSearchKey.has_value(); }));
    answer();
    auto results = picker->resultsList();
    ASSERT_TRUE(results);
    auto placeholder = results->placeholderView();
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->superview()) << "the empty view shows";
    EXPECT_TRUE(driver_.findByText("nobody found"));
    EXPECT_EQ(picker->lastSearchKey, std::optional<std::string>("zed"));
    EXPECT_TRUE(std::dynamic_pointer_cast<RHMentionPlaceHolderViewController>(picker->placeHolderVC));
}

TEST_F(MentionPickerTest, ClosingAndPicking) {
    // Presented: dismissed, then nil once.
    auto chosen = std::make_shared<std::vector<std::string>>();
    {
        // The inner block ends the test's own hold on the controllers, so the settle after it
        // gives a late second "nil" from their teardown a chance to appear.
        auto [nav, picker] = openPicker(chosen);
        ASSERT_TRUE(picker);
        picker->close();
        settle();
        EXPECT_EQ(base_->presentedViewController(), nullptr);
        EXPECT_EQ(*chosen, std::vector<std::string>{"nil"});
    }
    settle();
    EXPECT_EQ(*chosen, std::vector<std::string>{"nil"}) << "once";
    // A pick hands the user over and dismisses.
    chosen->clear();
    {
        auto [nav, picker] = openPicker(chosen);
        ASSERT_TRUE(picker);
        // The answers are delivered inside the wait, since the row can be tapped only after the
        // reply has been mapped into the results controller.
        ASSERT_TRUE(waitFor([&] {
            answer();
            auto list = picker->firstList();
            return list && list->fetchedResultsController() && list->fetchedResultsController()->numberOfFetchedObjects() == 2;
        }));
        ASSERT_TRUE(driver_.tapRow(*picker->firstList()->tableView(), IndexPath(0, 0)).ok());
        settle();
        EXPECT_EQ(*chosen, std::vector<std::string>{"b1"});
        EXPECT_EQ(base_->presentedViewController(), nullptr);
    }
    // In a stack of two: nil, popped.
    chosen->clear();
    auto picker = std::make_shared<RHFindAtFriendsViewController>();
    // Without the factory nothing has set the block or the results controller, so both are given
    // before the push brings the picker on screen.
    picker->selectWithUser = [chosen](const std::shared_ptr<User>& user) { chosen->push_back(user ? user->bid() : "nil"); };
    picker->fetchedResultsController = std::make_shared<RHUniqueHandlerSearchUserResultsController>();
    push(picker);
    ASSERT_TRUE(picker->navigationItem().leftBarButtonItem());
    picker->close();
    settle();
    EXPECT_EQ(*chosen, std::vector<std::string>{"nil"});
    // Closing pops here instead of dismissing, because the picker was pushed on top of base_.
    EXPECT_EQ(top(), base_);
}

TEST_F(MentionPickerTest, WithoutSearchTheBarCollapsesAndNoKeyboardObservers) {
    // Taken straight from the storyboard, the picker has not been through makeForMention, and so
    // it comes up without search.
    auto nav = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier("Friends", "atFriendsNav"));
    ASSERT_TRUE(nav);
    auto picker = std::dynamic_pointer_cast<RHFindAtFriendsViewController>(nav->viewControllers().front());
    ASSERT_TRUE(picker);
    // Read before the test sets anything, so these flags come from the storyboard or the class
    // itself.
    EXPECT_TRUE(picker->shouldInitWithInfiniteScroll && picker->shouldInitWithPullToRefresh);
    picker->fetchedResultsController = std::make_shared<RHUniqueHandlerSearchUserResultsController>();
    base_->presentViewController(nav, false);
    settle();
    EXPECT_FALSE(picker->observesKeyboard());
    EXPECT_TRUE(picker->searchBar->isHidden());
    EXPECT_EQ(picker->searchOverlay, nullptr);
    EXPECT_TRUE(picker->prefersStatusBarHidden());
    base_->dismissViewControllerAnimated(false);
    settle();
}

}  // namespace
}  // namespace rh::test
