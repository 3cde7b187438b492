// RHDiscoverViewController: the discover tab, first screen of "Discovery" "segDiscoverViewCtrlNav"
// (tab slot 1). A thin host: the discovery grid ("Discovery" "discovery") fills `containerView` and
// loads itself; the search screen ("Discovery" "RHFindFriendsAndTagsViewController", an
// RHDiscoverSearchScreen) is a child laid over the grid only while the user searches; the bar
// carries the search field (`customSearchBar`), a cancel button shown while searching and a
// find-friends button shown while not.
//
// Search: beginning to edit opens it once ("search" "start search"; the white bar with the
// "search_barline" shadow, the dark status bar, the field's right margin 59 for the cancel button,
// find friends hidden, the field's editing look with "search people"). Every text change restarts
// a weak-target 0.5 s timer in the common modes; when it fires, an empty field resets the search
// screen and any other text is searched (`searchBykeyWord(text, false)`). Return only hides the
// keyboard. Cancel closes it (the "nav_bar_bg" bar, light status bar, margin 1, the resting look,
// the search screen hidden behind the grid, keyboard down, `reset`). Leaving the tab lowers the
// keyboard and sets the light status bar but keeps the search state.
//
// Find friends: "Friends" "findFriendsTable2" (an RHFindFriendsEntry: from-profile YES, then
// `fillPreparedData`) as the root of a new RHNavigationController, presented animated.
//
// Until the accounts screens register the search scene, RHDiscoverSearchStandIn stands in for it
// and records what it is asked.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "discover/DiscoverSeams.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHCustomSearchBar;
class RHDiscoveryViewController;
class Timer;

class RHDiscoverViewController : public ViewController,
                                 public TextFieldDelegate,
                                 public RHSchemeTarget,
                                 public RHSearchFieldHost {
public:
    static constexpr const char* kNavSceneIdentifier = "segDiscoverViewCtrlNav";
    static constexpr const char* kSearchSceneIdentifier = "RHFindFriendsAndTagsViewController";
    static constexpr double kSearchDelay = 0.5;
    static constexpr double kOpenMargin = 59;
    static constexpr double kClosedMargin = 1;

    RHDiscoverViewController();
    ~RHDiscoverViewController() override;
    // The tab's scene: a navigation controller around a new tab screen.
    static std::shared_ptr<NavigationController> makeNavScene();

    // Outlets.
    std::shared_ptr<RHCustomSearchBar> customSearchBar;
    std::shared_ptr<Button> cancelSearchButton;
    std::shared_ptr<Button> findFriendButton;
    std::shared_ptr<View> containerView;
    std::shared_ptr<SegmentedControl> seg;
    // The search field's right margin in the bar: 1 at rest, 59 while searching.
    double searchBarRightConstraints = kClosedMargin;

    bool isSearchOpen() const { return isSearchOpen_; }
    const std::shared_ptr<Timer>& timer() const { return timer_; }
    const std::shared_ptr<ViewController>& searchController() const { return searchController_; }
    RHDiscoverSearchScreen* searchScreen() const;
    const std::shared_ptr<RHDiscoveryViewController>& discoveryList() const { return discoveryList_; }
    // The bar's middle: the search field and the cancel button.
    const std::shared_ptr<View>& searchRow() const { return searchRow_; }

    void setUp();
    void addSearchController();
    void deleteSearchController();
    void setNavagationUI();
    void _delayedSearch(Timer& timer);

    // Actions.
    void customSearchBarContentChange();
    void handleCancelButtonClick();
    void findFriendTapped();

    // The search screen's view of the field.
    std::string searchFieldText() const override;
    void setSearchFieldPlaceholder(const std::string& placeholder) override;
    void resignSearchField() override;

    // Text-field delegate.
    void textFieldDidBeginEditing(TextField& field) override;
    std::optional<bool> textFieldShouldReturn(TextField& field) override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override {
        return isSearchOpen_ ? StatusBarStyle::Default : StatusBarStyle::LightContent;
    }

private:
    void layoutSearchRow();
    void embedDiscoveryList();

    bool isSearchOpen_ = false;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<ViewController> searchController_;
    std::shared_ptr<RHDiscoveryViewController> discoveryList_;
    std::shared_ptr<View> searchRow_;
};

// Stands in for the search screen until its scene is registered: records "father", "search <text>
// <hud>" and "reset".
class RHDiscoverSearchStandIn : public ViewController, public RHDiscoverSearchScreen {
public:
    void viewDidLoad() override;
    void setFatherController(const std::shared_ptr<ViewController>& father) override;
    void searchBykeyWord(const std::string& text, bool withHud) override;
    void reset() override;
    std::vector<std::string> calls;
    std::weak_ptr<ViewController> father;
};

}  // namespace rh
