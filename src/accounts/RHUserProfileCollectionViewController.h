// RHUserProfileCollectionViewController ("Profile" "userProfileColletion", and the first screen of
// "userProfileColletionNav"): one user's profile, the header (RHCollectionHeaderView) above a grid of
// the user's klippets (RHUserKlippetCollectionCell).
//
// Two roles:
// - the own profile (`isSelf`): the root of the profile tab, or any profile opened for the signed-in
//   user. Its grid is every own klippet of the own-data store (drafts and uploads included, newest
//   first); the store alone decides the rows and the own-library repair (fetchRemoteLibraryToLocal)
//   fills it from the service when the counts disagree or a published klippet lacks its song. The
//   follow button opens the editor, the bar button the sheet "settings" / "share profile...", the
//   left button (tab root only) the find-friends screen. No bell.
// - another user's profile: the grid pages "rest/v2/klippets/owned"; follow, request and withdraw
//   (the button moves at once, a failure moves it back), the post-notification bell (bar and header)
//   with its 2 s hint under the bar bell, the actions sheet (best fan, notifications, share, block,
//   report), and a message through AccountsSeams::messaging().
//
// Both: the counts open the relationship lists ("Profile" "userRelations", RHRelationshipListScreen)
// and the viewer over the liked klippets, a cell opens the stand-alone viewer ("Shared" "nonfeeds",
// RHKlippetViewerScreen) over the grid's list, the Instagram button the Instagram app.
//
// Opening: showMe (a row), showMeBid (stored row or a fetch under a HUD), showMeHandler (the own
// profile for the own handle, else a fetch), and the deep-link handlers processScheme ("profile":
// "bid", "userID" or "uniqueHandler", "present") and processActionSheet ("shareprofile": "bid").
// Unknown users are logged and nothing opens.
//
// Kept choices: a failed first page leaves the spinner turning; turning notifications on marks the
// row followed; a failed report shows nothing of the screen's own; an own profile outside the tab
// asks its list to refresh, which the list refuses (app error 7) without a row changing.
//
// Main thread only, except the repair's counting, which runs on the global queue in that thread's
// own-data context with the values it needs read on the main thread first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "platform/ui/Dialogs.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class AccountsChatPeer;
class RHCollectionHeaderView;
class User;

enum RHProfileLoadStatus : int {
    RHProfileLoadStatusLoading = 1,
    RHProfileLoadStatusEmpty = 2,
    RHProfileLoadStatusFilled = 3,
};

class RHUserProfileCollectionViewController : public RHFetchResultsCollectionViewController, public RHProfileScreen {
public:
    static constexpr const char* kSceneIdentifier = "userProfileColletion";
    static constexpr const char* kNavSceneIdentifier = "userProfileColletionNav";
    static constexpr const char* kPopoverSceneIdentifier = "popover";
    static constexpr const char* kSchemeClassName = "RHUserProfileCollectionViewController";
    static constexpr const char* kShareSchemeMethod = "processActionSheet:";
    static constexpr double kHintSeconds = 2.0;

    // "userProfileColletion", "userProfileColletionNav" (an RHNavigationController around it) and
    // "popover" of "Profile", and the two link handlers; once.
    static void registerScenes();
    static std::shared_ptr<RHUserProfileCollectionViewController> makeFromScene();

    RHUserProfileCollectionViewController();

    std::shared_ptr<User> user;
    bool isSelf = false;
    bool needPopBack = false;
    bool needReload = false;
    std::shared_ptr<RHCollectionHeaderView> headerView;
    std::shared_ptr<BarButtonItem> moreBarButton;
    std::shared_ptr<BarButtonItem> notifyBarButton;

    void setUser(std::shared_ptr<User> row) { user = std::move(row); }
    void setIsSelf(bool self) { isSelf = self; }
    void setNeedPopBack(bool pop) { needPopBack = pop; }
    void setNeedReload(bool reload) override { needReload = reload; }

    bool followed() const { return followed_; }
    const std::shared_ptr<PopoverController>& popover() const { return popover_; }
    // Whether the last closing of a hint was animated (a scroll closes it without animation).
    bool lastHintCloseAnimated() const { return lastHintCloseAnimated_; }
    int loadStatus() const { return loadStatus_; }

    // --- Lifecycle ---
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    // --- Actions ---
    void back();
    void showMore();
    void togglePostNotification();
    void followTapped();
    void viewFollowings();
    void viewFans();
    void likesTapped();
    void viewInstagramProfile();
    void inboxTapped();
    void sendMessageTapped();
    void startConversationWithUser(const std::shared_ptr<AccountsChatPeer>& peer);
    void settingsTapped();

    void turnOnPostNotification();
    void turnOffPostNotification();
    void updateNotifyButton();
    void showBellNotificationPopover();
    void dismissBellNotificationPopoverAnimated(bool animated);
    void reportAbuse();
    void reportAbuseWithCategory(int category);

    void configureHeaderView();
    void updateProfileLoadStatus(int status);
    // On the main queue, later: filled when the list holds rows, else empty. Any thread.
    void updateStatusAfterDataLoading();
    std::shared_ptr<RHFetchResultsController> produceFetchResultsControllerByUserType();

    // The own-library repair (see the type's comment).
    void fetchRemoteLibraryToLocal();
    // No published own klippet of the own-data store (this thread's context) lacks its song.
    static bool validateRemoteLocalCopy(const std::string& sessionBid);
    // The published own klippets of the own-data store (this thread's context).
    static size_t publishedLocalKlippetCount(const std::string& sessionBid);

    // --- Opening ---
    static void showMe(const std::shared_ptr<ViewController>& from, const std::shared_ptr<User>& user, bool present,
                       bool isSelf);
    static void showMeBid(const std::shared_ptr<ViewController>& from, const std::string& bid, bool present);
    static void showMeHandler(const std::shared_ptr<ViewController>& from, const std::string& handle, bool present);
    static void processScheme(const Value& argument);
    static void processActionSheet(const Value& argument);

    // --- Grid ---
    std::optional<std::string> cellIdentifier() override { return std::string("collectionCell"); }
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath,
                                                      const NQObject& object) override;
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView& grid,
                                                                                  std::string_view kind,
                                                                                  IndexPath path) override;
    std::optional<Size> collectionViewReferenceSizeForHeaderInSection(CollectionView& grid, size_t section) override;
    std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    void scrollViewDidScroll(ScrollView& scrollView) override;
    void controllerDidChangeContent(RHFetchResultsController& controller) override;

private:
    std::shared_ptr<RHUserProfileCollectionViewController> self();
    void wireHeader(RHCollectionHeaderView& header);
    void fetchDetail(bool startRepair, bool popWhenDisabled);
    void pushRelationshipList(bool followings);
    void openShareSheet();
    void sendPostNotify(bool on);
    void runBestFan(bool make);
    void runBlock(bool block);
    void sendMessagePermissionCheck();
    void popDisabledProfile();
    void pushOrLog(const std::shared_ptr<ViewController>& screen, const char* what);

    bool followed_ = false;
    // Detail fetches sent and not yet answered: a follow tapped meanwhile asks again once its
    // request is through, since the pending answer was worked out before the tap.
    int detailsInFlight_ = 0;
    int loadStatus_ = 0;
    std::shared_ptr<PopoverController> popover_;
    bool lastHintCloseAnimated_ = false;
    std::weak_ptr<ProgressHUD> messageHud_;
};

}  // namespace rh
