// RHFindFriendsViewController ("Friends" "findFriendsTable"): the table of people to follow on the
// older table screen. Its host sets the list source and the flags before the view loads:
// - RHFindFriendsDefaultFetchResultsController: the linked account's friends ("people you may
//   know"), then featured users ("featured klipsters");
// - RHSocialMediaFriendsFetchResultsController (`isSocialMediaList`): a network's friends on the
//   service ("on reelhop") and not on it ("not on reelhop"; those rows are invite rows);
// - RHSearchUserResultsController: one section of users found by name.
// `emedded` (inside a host's container: no scroll indicator, no pull past the top, headers only
// over sections with rows), `isAt` (the mention picker's pick mode: 65-point rows, a tap hands the
// user to `selectWithUser` and closes), `isFromProfile` (the first section has no header and takes
// no taps).
//
// Each section header (320 x 30, light grey, its label at (10, 0, 200, 30) in medium 13) carries the
// section's follow-all button. Follow-all marks the section's users followed (not rows without a
// user, not the signed-in user, not those followed already), saves, and asks the service to follow
// them all ("followAllFeatured" / "followAllSocialFriends", 50), under a HUD shown after 0.2 s; on
// success the button hides, on failure the marks go back and are saved. Unfollow-all (no control
// offers it) asks "unFollowUsers" with the users it changed. Invite-all invites the second section's
// friends with the signed-in user's profile card written under the first friend's network id.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/RHUserListCell.h"
#include "lists/screens/RHFetchResultsTableViewController.h"
#include "platform/kits/FacebookSharing.h"

namespace rh {

class Button;
class ProgressHUD;
class User;

// The keys of an app-invite error's user info that carry the kit's own texts.
inline constexpr const char* kAppInviteErrorTitleKey = "appInviteErrorTitle";
inline constexpr const char* kAppInviteErrorMessageKey = "appInviteErrorMessage";

// Logs the failure and shows the alert: the kit's title or "Oops!", its message or the default one,
// one button "OK".
void showAppInviteFailure(const Error& error);

class RHFindFriendsViewController : public RHFetchResultsTableViewController,
                                   public RHUserListCellProtocal,
                                   public FacebookAppInviteDialogDelegate {
public:
    static constexpr const char* kSceneIdentifier = "findFriendsTable";
    static constexpr double kHeaderHeight = 30;
    static constexpr double kRowHeight = 75;
    static constexpr double kPickRowHeight = 65;

    RHFindFriendsViewController();

    bool emedded = false;
    bool isAt = false;
    bool isSocialMediaList = false;
    bool isFromProfile = false;
    std::function<void(const std::shared_ptr<User>&)> selectWithUser;

    std::shared_ptr<View> socialMediaUserSectionView, featuredUserSectionView;
    std::string friendsLabel;
    std::shared_ptr<Button> btnFollowAllSocialFriends, btnFollowAllFeaturedUsers;
    std::shared_ptr<ProgressHUD> hud;

    void followAllSocialFriends();
    void followAllFeaturedUsers();
    void unFollowAllSocialFriends();
    void unFollowAllFeaturedUsers();
    void inviteAllFriends();
    void inviteFriends();
    void close();
    // Marks the section's users, saves, asks the service; `completion` after a success.
    void changeFollowStatusTo(bool followed, size_t section, std::function<void()> completion);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void firstLoadCompletion() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::optional<std::string> cellIdentifierForIndexPath(IndexPath indexPath) override;
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                                 const NQObject& object) override;
    void updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath, const NQObject& object) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t) override { return 0.0; }
    std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, size_t section) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
    void scrollViewDidScroll(ScrollView& scrollView) override;

    void followUser(const std::shared_ptr<User>& person, RHUserListCell& cell) override;
    void unFollowUser(const std::shared_ptr<User>& person, RHUserListCell& cell) override;

    void appInviteDialogDidCompleteWithResults(const Value&) override {}
    void appInviteDialogDidFailWithError(const Error& error) override { showAppInviteFailure(error); }

private:
    std::shared_ptr<Button> followAllButtonOfSection(size_t section) const;
    std::shared_ptr<Button> makeFollowAllButton(size_t section);
    size_t sectionCount();
};

}  // namespace rh
