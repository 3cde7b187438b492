// RHFindFriendsViewController2 ("Friends" "findFriendsTable2"; "findFriendsNav2" a navigation
// controller around it): find friends with a search bar. Its header (an invitation banner over a
// people search bar; from a profile or the discover tab only the bar) lies over the visible list:
// the friends list (the linked account with the highest network number, then featured users) or,
// after a search by name, a results list made at the first search and kept. Searching the text of
// the last answered search again only switches back to the results; an empty search shows the
// friends again. The keyboard's search key searches only texts longer than one character; a tap on
// the dimming overlay searches whatever the field holds.
//
// Links: "invitefriends" (`processScheme`: "present"), "invitefriendssheet" (`processActionSheet`:
// the invitation sheet of the sharing pipeline over the sender or the top-most screen).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "discover/DiscoverSeams.h"
#include "platform/kits/FacebookSharing.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "widgets/RHClickDetectedView.h"

namespace rh {

class Button;
class RHFetchResultsController;
class RHFindFriendsViewController;
class Value;

class RHFindFriendsViewController2 : public ViewController,
                                    public RHFindFriendsEntry,
                                    public SearchBarDelegate,
                                    public ClickEventDelegate,
                                    public FacebookAppInviteDialogDelegate {
public:
    static constexpr const char* kSceneIdentifier = "findFriendsTable2";
    static constexpr const char* kNavSceneIdentifier = "findFriendsNav2";
    static constexpr const char* kSchemeClassName = "RHFindFriendsViewController2";
    static constexpr double kBannerHeight = 110;
    static constexpr double kSearchBarHeight = 44;

    RHFindFriendsViewController2();

    std::shared_ptr<RHFetchResultsController> fetchedResultsController;
    bool allowSearch = false;
    bool isFromProfile = false;
    bool emedded = false, isSocialMediaList = false, preLoad = false;
    bool shouldInitWithPullToRefresh = true, shouldInitWithInfiniteScroll = true;
    std::shared_ptr<SearchBar> searchBar;
    std::shared_ptr<Button> inviteButton;
    std::shared_ptr<View> tableViewContainer;
    std::shared_ptr<View> headerView;
    std::shared_ptr<View> clonedHeaderView;
    std::shared_ptr<RHClickDetectedView> searchOverlay;
    std::optional<std::string> lastSearchKey;

    // RHFindFriendsEntry.
    void setIsFromProfile(bool fromProfile) override { isFromProfile = fromProfile; }
    void fillPreparedData() override;

    static void showMe(const std::shared_ptr<ViewController>& presenter, bool present);
    static void processScheme(const Value& argument);
    static void processActionSheet(const Value& argument);
    static void registerScenes();

    void inviteFriends();
    void close();
    void searchUserByNickName();
    // Places the header over `list` (the visible list when null).
    void switchHeaderView(const std::shared_ptr<RHFindFriendsViewController>& list = nullptr);
    // The friends list and the results list (nullptr before the first search).
    std::shared_ptr<RHFindFriendsViewController> friendsList() const;
    std::shared_ptr<RHFindFriendsViewController> resultsList() const;
    std::shared_ptr<RHFindFriendsViewController> visibleList() const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    void searchBarTextDidBeginEditing(SearchBar&) override;
    void searchBarSearchButtonClicked(SearchBar&) override;
    void singleClicked(RHClickDetectedView&) override { searchUserByNickName(); }
    void doubleClicked(RHClickDetectedView&) override { searchUserByNickName(); }
    unsigned clickEventsAnswered() const override { return SingleClicked | DoubleClicked; }

    void appInviteDialogDidCompleteWithResults(const Value&) override {}
    void appInviteDialogDidFailWithError(const Error& error) override;

private:
    void keyboardWillShow(const Value& userInfo);
    void keyboardWillHide(const Value& userInfo);
    void removeOverlay();
    std::weak_ptr<RHFindFriendsViewController2> weakSelf();
};

}  // namespace rh
