// The plain lists of people on the older table screen ("Profile" "userRelations"): a user's fans or
// followings, the signed-in user's post-notification people, blocked users and best fans. The list
// source the opener sets decides which. Rows are RHUserListCell ("UserDetail", 65 points; the
// post-notification list RHUserPostNotificationCell), made from the summaries the screen keeps for
// its rows (RHPeopleRowSummaries); a tap opens the person's profile.
//
// - Title and empty text: fans / following lists read "fans" / "following" and "no fans yet" / "no
//   following yet"; the settings lists keep their title and read "no following yet" (post
//   notifications), "no blocked users", "no BFF yet". A count other than 0 removes the empty text
//   until the first load answers (the opener's count at view load, the service's total after).
// - Following from a row is optimistic (UserActions); on the signed-in user's own list the owner's
//   following count rises by one for a public account and falls by one when a follow ends (a
//   withdrawn request to a private account leaves it alone); a failure puts the count back.
// - Swipe-to-delete: the own fans list blocks the fan (no acting user; not awaited); the blocked list
//   unblocks; the best-fans list removes the best fan. The row leaves at once.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "accounts/RHPeopleRowSummaries.h"
#include "accounts/RHRelationshipListScreen.h"
#include "accounts/RHUserListCell.h"
#include "lists/screens/RHFetchResultsTableViewController.h"

namespace rh {

class RHUserTableViewPlaceHolderViewController;

class RHUserRelationshipViewController : public RHFetchResultsTableViewController,
                                         public RHRelationshipListScreen,
                                         public RHUserListCellProtocal {
public:
    static constexpr double kRowHeight = 65;

    RHUserRelationshipViewController();

    std::optional<int64_t> userCount;
    std::shared_ptr<User> user() const { return user_.lock(); }
    std::shared_ptr<RHUserTableViewPlaceHolderViewController> placeHolderViewController;

    // RHRelationshipListScreen.
    void setUser(std::shared_ptr<User> user) override { user_ = user; }
    void setUserCount(int64_t count) override { userCount = count; }

    void setUpTitleWithCount(std::optional<int64_t> count);
    void backTapped();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void firstLoadCompletion() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::optional<std::string> cellIdentifier() override { return std::string(RHUserListCell::kReuseIdentifier); }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                                 const NQObject& object) override;
    void updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath, const NQObject& object) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return kRowHeight; }
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(TableView&, IndexPath path) override;
    bool tableViewCommitsEditing() const override { return true; }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, TableViewCellEditingStyle style, IndexPath path) override;

    // RHUserListCellProtocal.
    void followUser(const std::shared_ptr<User>& person, RHUserListCell& cell) override;
    void unFollowUser(const std::shared_ptr<User>& person, RHUserListCell& cell) override;

protected:
    // Whether the row may be swiped away, and what removing it sends.
    virtual bool canRemoveRows();
    virtual void removePerson(const std::shared_ptr<User>& person);
    // The list belongs to the signed-in user.
    bool isOwnList() const;

private:
    std::shared_ptr<User> personAt(IndexPath path);
    std::weak_ptr<User> user_;
    RHPeopleRowSummaries personRows_;
};

class RHBlockedUserViewController : public RHUserRelationshipViewController {
protected:
    bool canRemoveRows() override { return true; }
    void removePerson(const std::shared_ptr<User>& person) override;
};

class RHBFFViewController : public RHUserRelationshipViewController {
public:
    void viewDidLoad() override;

protected:
    bool canRemoveRows() override { return true; }
    void removePerson(const std::shared_ptr<User>& person) override;
};

// Opens a person's profile ("Profile" "userProfileColletion", needPopBack) on `from`'s navigation
// controller; nothing without one.
void pushProfileOfPerson(ViewController& from, const std::shared_ptr<User>& person);
// The person is the signed-in user.
bool isSignedInPerson(const User& person);

}  // namespace rh
