// The people rows:
// - RHUserListCell ("UserDetail", "UserDetailAt"): round avatar, display name, "@handle", the hearts
//   line, the two featured marks, the post-notification bell and the follow button, whose picture
//   tells the relationship ("followed", "requested", "unfollowed"). A tap on the button is reported
//   to the delegate (held weakly); the row changes no state itself. An outside-network friend without
//   an account shows only the friend's name and picture, no button, and takes no touches; so does
//   the signed-in user's own row (its details shown, no button).
// - RHUserPostNotificationCell: the row of the post-notification list; a switch turns the person's
//   post notifications on or off. The switch is disabled until the request answers; a failure puts
//   the switch and the stored flag back.
// - RHInviteFriendsTableViewCell ("InviteDetail"): an outside-network friend who is not on the
//   service, with a button that invites that friend through `AccountsSeams::invitations()`.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lists/NQObject.h"
#include "platform/foundation/IndexPath.h"
#include "platform/ui/TableView.h"
#include "store/User.h"

namespace rh {

class Button;
class ImageView;
class Label;
class RHPeopleRowSummaries;
class RHRoundImageView;
class RHSocialMediaUser;
class RHSocialRelationship;
class RHUserListCell;
class Switch;
class User;

class RHUserListCellProtocal {
public:
    virtual ~RHUserListCellProtocal() = default;
    virtual void followUser(const std::shared_ptr<User>& user, RHUserListCell& cell) = 0;
    virtual void unFollowUser(const std::shared_ptr<User>& user, RHUserListCell& cell) = 0;
};

class RHUserListCell : public TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "UserDetail";
    static constexpr const char* kAtReuseIdentifier = "UserDetailAt";

    explicit RHUserListCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    // The person the row shows (nullptr for a friend without an account).
    std::shared_ptr<User> userRelation() const;
    std::shared_ptr<RHUserListCellProtocal> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RHUserListCellProtocal> delegate) { delegate_ = std::move(delegate); }
    bool isAt() const { return isAt_; }
    // The mention look of the picker: no follow button, a shorter row.
    void setIsAt(bool at);

    virtual void configureWithIndexPath(IndexPath indexPath, const NQObject& object);
    // The same row, read from the summaries its list's screen keeps for its rows.
    virtual void configurePersonRow(IndexPath indexPath, const NQObject& object, RHPeopleRowSummaries& rows);
    void refresh();
    void followButtonPressed();

    // The name of the follow button's picture ("" while none was set).
    const std::string& relationImageName() const {
        static const std::string none;
        return relationImage_ ? *relationImage_ : none;
    }

    std::shared_ptr<RHRoundImageView> userAvatar;
    std::shared_ptr<Label> nickname;
    std::shared_ptr<Label> lblRemark;
    std::shared_ptr<Label> hearts;
    std::shared_ptr<Button> relationButton;
    std::shared_ptr<RHRoundImageView> featuredUserImageView;
    std::shared_ptr<ImageView> featuredImageView;
    std::shared_ptr<Label> bellIconLabel;

    void layoutSubviews() override;

protected:
    // The object last configured (for refresh).
    std::shared_ptr<RHSocialRelationship> relationship_;
    // Shows or hides the follow button; the row keeps what it shows, so an unchanged one is not
    // touched (every change to the button's hidden state goes through here).
    void setButtonShown(bool shown);

private:
    void configureUser(const User::RowSummary& person);
    // After a configure: the name line set again, or a layout pass asked for (see the definition).
    void contentChanged();
    double nameLineTop(const Rect& contentBounds) const;
    // The name's frame and the featured mark's and bell's behind it.
    void layoutNameLine(const Rect& contentBounds);

    std::optional<IndexPath> indexPath_;
    // The person: the row's own object when it is one (kept as the list's row, whose hold the list's
    // answer brought in already), else the person a relationship names.
    NQObject personRow_;
    std::shared_ptr<User> userRelation_;
    std::weak_ptr<RHUserListCellProtocal> delegate_;
    bool isAt_ = false;
    bool laidOut_ = false;  // layoutSubviews ran at least once
    // What the featured marks and the bell show (the row alone hides and shows them).
    bool featuredShown_ = false;
    bool bellShown_ = false;
    const std::string* relationImage_ = nullptr;  // one of the three pictures' names
    bool buttonShown_ = true;
    // The avatar shows the placeholder and no load is under way (the last person had no picture).
    bool avatarPlaceholderOnly_ = false;
};

class RHUserPostNotificationCell : public RHUserListCell {
public:
    explicit RHUserPostNotificationCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);
    void configureWithIndexPath(IndexPath indexPath, const NQObject& object) override;
    void configurePersonRow(IndexPath indexPath, const NQObject& object, RHPeopleRowSummaries& rows) override;
    void switchValueChanged();

    std::shared_ptr<Switch> postNotifSwitch;

    void layoutSubviews() override;
};

class RHInviteFriendsTableViewCell : public TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "InviteDetail";

    explicit RHInviteFriendsTableViewCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    const std::shared_ptr<RHSocialRelationship>& relationShip() const { return relationShip_; }
    const std::shared_ptr<RHSocialMediaUser>& socialUser() const { return socialUser_; }

    void configureWithIndexPath(IndexPath indexPath, const NQObject& object);
    void refresh();
    // Invites the friend: the entry, the profile card written under the friend's id, the invitation.
    void followButtonPressed();

    std::shared_ptr<Label> nickname;
    std::shared_ptr<Label> lblRemark;
    std::shared_ptr<RHRoundImageView> userAvatar;
    std::shared_ptr<RHRoundImageView> featuredUserImageView;
    std::shared_ptr<Button> relationButton;

    void layoutSubviews() override;

private:
    std::optional<IndexPath> indexPath_;
    std::shared_ptr<RHSocialRelationship> relationShip_;
    std::shared_ptr<RHSocialMediaUser> socialUser_;
};

// The invitation entry of one friend: "userid" the friend's network id, "nickname" the friend's
// name on Instagram, else the screen name.
Value inviteEntryForFriend(const RHSocialMediaUser& friendUser);
// The network's display name in the interface language (Chinese names while it is Chinese).
std::string friendsLabelForType(int64_t type);
// Writes the signed-in user's profile card as "<socialUserId>.png" in the private data folder and
// answers its path; nullopt (logged, nothing written) when the id is not a plain file name or the
// card cannot be written.
std::optional<std::string> writeInviteCardForFriend(const RHSocialMediaUser& friendUser);

}  // namespace rh
