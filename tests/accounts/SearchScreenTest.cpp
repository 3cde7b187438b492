// The people, hashtag and sound search under a recording host field, against the older service
// double on the virtual clock.
#include <gtest/gtest.h>

#include "PeopleTestSupport.h"
#include "accounts/RHFindFriendsAndTagsViewController.h"
#include "feed/FeedSeams.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

// The discover tab as the search screen sees it: a field with text and a placeholder.
class RecordingSearchHost final : public ViewController, public RHSearchFieldHost {
public:
    // Returns whatever the test last put in text, so assigning host_->text stands in for typing
    // into the field.
    std::string searchFieldText() const override { return text; }
    void setSearchFieldPlaceholder(const std::string& p) override { placeholder = p; }
    void resignSearchField() override { ++resigned; }
    std::string text, placeholder;
    int resigned = 0;
};

// "Music" "songDetailCollectionView".
class RecordingSongPage final : public ViewController, public RHSongPageScreen {
public:
    // The setters only store what the search screen hands over, so the tests can check it after
    // the tap.
    void setSongPageList(std::shared_ptr<RHFetchResultsController> l) override { list = std::move(l); }
    void setSongPageEntranceType(int t) override { entrance = t; }
    void setSongPageTrack(std::shared_ptr<Track> t) override { track = std::move(t); }
    void setSongPageKlippet(std::shared_ptr<Klippet>) override {}
    std::shared_ptr<RHFetchResultsController> list;
    // Starts at -1, so an entrance that was never set can't pass for the expected 2.
    int entrance = -1;
    std::shared_ptr<Track> track;
};

// Seeds one tag and one track, and puts the search screen inside a recording host. Tests drive the
// screen by taps or searchBykeyWord, then compare the queries the service double logged with what
// the host and the lists show.
class SearchScreenTest : public PeopleScreenTest {
protected:
    void SetUp() override {
        PeopleScreenTest::SetUp();
        // The values are picked to be told apart later: the tag is stored in capitals but expected
        // on screen as "#summer", 12 becomes "12 klippets", and track id 77 differs from song id
        // 7, so the song page check shows which of the two was passed on.
        api_->withModel([](OlderApiDouble::Model& m) {
            m.tags["SUMMER"] = Value{{"tag", "SUMMER"}, {"klippetNum", 12}};
            m.tracks.push_back(Value{{"trackId", 77}, {"song", Value{{"songId", 7}, {"title", "Blue"}}}});
        });
        // Tapping a sound opens this scene, so it has to be registered before the tap for the
        // recording page to appear.
        Storyboard::registerScene("Music", "songDetailCollectionView", [] { return std::make_shared<RecordingSongPage>(); });
        host_ = std::make_shared<RecordingSearchHost>();
    }
    void TearDown() override {
        // Storyboard registrations are static and would outlast the fixture, so they are removed
        // before the base class tears down.
        Storyboard::unregisterStoryboard("Music");
        Storyboard::unregisterStoryboard("Discovery");
        PeopleScreenTest::TearDown();
    }
    // Returns null when the storyboard gives no screen, so callers assert on the result before
    // using it. The father controller is set before view() is first asked for here.
    std::shared_ptr<RHFindFriendsAndTagsViewController> open() {
        auto screen = RHFindFriendsAndTagsViewController::loadFromStoryboard();
        if (!screen) return nullptr;
        screen->setFatherController(host_);
        // As the discover tab holds it: a child laid out below the bar.
        push(host_);
        host_->addChildViewController(screen);
        // The child fills what the bar leaves of a 320 by 568 screen: a bar ending at 64 would
        // give a height of 504.
        const double top = root_->navigationBar().frame().maxY();
        screen->view()->setFrame(Rect(0, top, 320, 568 - top));
        host_->view()->addSubview(screen->view());
        // Follows the UIKit containment order: add the child, add its view, then tell it that the
        // move is complete.
        screen->didMoveToParentViewController(host_.get());
        settle();
        answer();
        return screen;
    }
    OlderApiDouble::Model model() const { return api_->model(); }
    // Each tab wraps its list controller in subChildVC. An index past the last tab gives null
    // instead of reading out of range.
    std::shared_ptr<RHSearchResultsViewController> results(RHFindFriendsAndTagsViewController& screen, size_t tab) {
        return screen.slideSegmentController->tabs().size() > tab
                   ? std::dynamic_pointer_cast<RHSearchTabViewController>(screen.slideSegmentController->tabs()[tab])->subChildVC
                   : nullptr;
    }
    std::shared_ptr<RecordingSearchHost> host_;
};

TEST_F(SearchScreenTest, TabsStartListsAndTheOneCharacterRule) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto tabs = screen->slideSegmentController;
    ASSERT_EQ(tabs->tabs().size(), 3u);
    EXPECT_EQ(tabs->tabButton(0)->titleForState(ControlStates::Normal), std::optional<std::string>("people"));
    EXPECT_EQ(tabs->tabButton(1)->titleForState(ControlStates::Normal), std::optional<std::string>("tags"));
    EXPECT_EQ(tabs->tabButton(2)->titleForState(ControlStates::Normal), std::optional<std::string>("sounds"));
    EXPECT_EQ(tabs->indicatorColor, Color::rgb255(255, 15, 18));
    // Three tabs share the width without rounding to whole points, about 106.67 each.
    EXPECT_EQ(tabs->tabButton(1)->frame().size.width, 320.0 / 3);
    // Waits for both logs to fill, because front() on an empty one is undefined. The empty query
    // is what asks for a start list.
    ASSERT_TRUE(waitFor([&] { return !model().tagSearches.empty() && !model().songSearches.empty(); }));
    EXPECT_EQ(model().tagSearches.front(), "");
    EXPECT_EQ(model().songSearches.front(), "");
    // One character: nothing sent, rows kept.
    answer();
    // Counted once the opening requests are answered, so only searches made from here on can
    // change it: "a" leaves the count alone, "an" raises it by one.
    const size_t people = model().searches.size();
    screen->searchBykeyWord("a", false);
    answer();
    EXPECT_EQ(model().searches.size(), people);
    screen->searchBykeyWord("an", false);
    ASSERT_TRUE(waitFor([&] { return model().searches.size() == people + 1; }));
    EXPECT_EQ(model().searches.back(), "an");
    keepScreenshot("search-people");
}

TEST_F(SearchScreenTest, SwitchingTabsResetsOrSearchesTheFieldsText) {
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitFor([&] { return !model().songSearches.empty(); }));
    answer();
    // Clears earlier events, so the labels checked at the end come from the two taps below alone.
    AnalyticsKit::resetForTesting();
    // Empty field: the placeholder of the new tab and its start list.
    const size_t songs = model().songSearches.size();
    const Status tapped = driver_.tap(*screen->slideSegmentController->tabButton(2));
    ASSERT_TRUE(tapped.ok()) << tapped.error().debugDescription();
    answer();
    EXPECT_EQ(host_->placeholder, "search sounds");
    EXPECT_EQ(host_->resigned, 1);
    EXPECT_EQ(screen->currentController, screen->searchSongsVC);
    ASSERT_TRUE(waitFor([&] { return model().songSearches.size() > songs; }));
    EXPECT_EQ(model().songSearches.back(), "");
    // With text: searched in the new tab under a HUD.
    host_->text = "summer";
    ASSERT_TRUE(driver_.tap(*screen->slideSegmentController->tabButton(1)).ok());
    auto tags = results(*screen, 1);
    ASSERT_TRUE(tags);
    // Checked before any answer is delivered, while the search is still under way.
    EXPECT_TRUE(ProgressHUD::HUDForView(*tags->view()));
    ASSERT_TRUE(waitFor([&] { return model().tagSearches.back() == "summer"; }));
    answer();
    settle();
    // Passes both when the HUD is gone and when it is still attached but no longer shown.
    EXPECT_FALSE(ProgressHUD::HUDForView(*tags->view()) && ProgressHUD::HUDForView(*tags->view())->isShownToUser());
    auto cell = tags->tableView()->cellForRowAtIndexPath(IndexPath(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(driver_.findByText("#summer"));
    EXPECT_TRUE(driver_.findByText("12 klippets"));
    keepScreenshot("search-tags");
    // Each switch is recorded with the tab that was left.
    std::vector<std::string> left;
    for (auto& e : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
        if (e.name == "search" && e.label) left.push_back(*e.label);
    // The path is people, sounds, tags, so the tabs left are the first two. The label for sounds
    // is "song", not the button title.
    EXPECT_EQ(left, (std::vector<std::string>{"people", "song"}));
}

TEST_F(SearchScreenTest, TapsOpenTheOwnProfileAndTheSongPage) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // The space and the ampersand must be percent-encoded: a bare "&" would end tagName after "a
    // b" and start a new parameter.
    EXPECT_EQ(RHSearchResultsViewController::tagLink("a b&c"), "reelhop://tag?tagName=a%20b%26c&entranceType=2");
    // The signed-in user among the people found: the own profile.
    screen->searchBykeyWord("kim", false);
    auto people = results(*screen, 0);
    // Answers inside the condition, so replies to requests sent while waiting are delivered too.
    ASSERT_TRUE(waitFor([&] {
        answer();
        return people->fetchedResultsController()->numberOfObjectsInSection(0) >= 1;
    }));
    ASSERT_TRUE(driver_.tapRow(*people->tableView(), IndexPath(0, 0)).ok());
    settle();
    auto profile = std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(top());
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->isSelf);
    // Pops without animation, so the search screen is back on top before the next tap.
    root_->popViewControllerAnimated(false);
    settle();
    // A sound: the song page with its id and the search entrance.
    screen->slideSegmentController->setSelectedIndex(2, true);
    screen->searchBykeyWord("Blue", false);
    auto songs = results(*screen, 2);
    ASSERT_TRUE(waitFor([&] {
        answer();
        return songs->fetchedResultsController()->numberOfObjectsInSection(0) == 1;
    }));
    ASSERT_TRUE(driver_.tapRow(*songs->tableView(), IndexPath(0, 0)).ok());
    settle();
    auto page = std::dynamic_pointer_cast<RecordingSongPage>(top());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->entrance, 2);
    auto list = std::dynamic_pointer_cast<RHSongDetailsFetchResultsController>(page->list);
    ASSERT_TRUE(list);
    // The numeric trackId 77 arrives as a string, and it is not the songId 7.
    EXPECT_EQ(list->trackID(), std::optional<std::string>("77"));
}

TEST_F(SearchScreenTest, EmptyViewsByType) {
    struct Case {
        int type;
        const char* text;
    };
    // Type 7 stands for a value outside the known 0 to 2, which must give empty texts rather than
    // fail.
    for (const auto& c : std::vector<Case>{{0, "no klipster found..."}, {1, "no tag found..."}, {2, "no sound found..."}, {7, ""}}) {
        SCOPED_TRACE(c.type);
        RHNotFoundUserView view(Rect(0, 0, 320, 400), c.type);
        EXPECT_EQ(view.contentLabel->text(), c.text);
        EXPECT_EQ(view.backgroundColor(), std::optional<Color>(Color::white()));
        // An unknown type has no icon or message to measure, so the layout and font checks are
        // skipped.
        if (c.type > 2) {
            EXPECT_EQ(view.iconLabel->text(), "");
            continue;
        }
        EXPECT_EQ(view.iconLabel->frame().y(), 50);
        EXPECT_EQ(view.contentLabel->frame().y(), 96);
        // Centred in the 320 wide view: 320 / 2 = 160, compared with a tolerance because the
        // middle is computed from origin and width.
        EXPECT_DOUBLE_EQ(view.contentLabel->frame().midX(), 160);
        EXPECT_EQ(view.contentLabel->font().name, "AvenirNext-UltraLight");
        EXPECT_EQ(view.contentLabel->font().pointSize, 21);
        // front() needs at least one run, and the font and colour are optionals dereferenced
        // below, hence assertions here. A failure ends the whole test, so later types are not
        // tried.
        ASSERT_FALSE(view.iconLabel->attributedText().runs().empty());
        const auto& icon = view.iconLabel->attributedText().runs().front().attributes;
        ASSERT_TRUE(icon.font && icon.color);
        EXPECT_EQ(icon.font->pointSize, 36);
        EXPECT_EQ(*icon.color, Color::rgb255(221, 221, 221));
    }
}

}  // namespace
}  // namespace rh::test
