// RHCollectionHeaderView: the block at the top of the profile screen, the section header of its
// klippet grid. It shows one `User` row as the signed-in user's own profile or as another user's:
// avatar, featured badge, @handle, the following / fans / likes counts, the Instagram link, the
// follow (or "edit profile") button, the post-notification bell, the message button, the bio, the
// private-account padlock, the empty-grid text, the grid's spinner and the statistics line.
//
// It has no actions of its own: the hosting screen wires the exposed controls (followTapped,
// togglePostNotification, viewInstagramProfile, sendMessageTapped, viewFollowings, viewFans,
// likesTapped) and toggles the empty text and the spinner. It sends nothing and saves nothing; the
// one change it makes is clamping negative counts of the shown row to 0 in memory.
//
// Layout: built in code; rows from the top (AccountsLook.h), the count columns placed by their
// centre-X constants (a column's centre lies `constant` points left of the header's middle), the
// bio area `bioHeightConstraint`'s constant high. The header's height is 266 plus that constant.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/ListView.h"
#include "platform/ui/View.h"
#include "widgets/SharedWidgets.h"

namespace rh {

class User;

enum RHFollowButtonStyle : unsigned {
    RHFollowButtonStyleFollow = 0,
    RHFollowButtonStyleFollowing = 1,
    RHFollowButtonStyleEditProfile = 2,
    RHFollowButtonStyleSelfAsOther = 3,
    RHFollowButtonStyleRequested = 4,
};

class RHCollectionHeaderView : public ReusableView {
public:
    explicit RHCollectionHeaderView(Rect frame = {});

    // The row shown (set by configHeaderView).
    std::shared_ptr<User> user;

    // Fills every element from the row (see the type's comment); the own-profile mode leaves the
    // empty text and the statistics line's visibility as they are.
    void configHeaderView(const std::shared_ptr<User>& user, bool isSelf);
    void setFollowButtonStyle(unsigned style);
    void setNofifyButtonStyle(bool on);
    // After a follow or unfollow tap (and again with the restored flag when it failed).
    void updateFollowStatus(bool followed);
    void updateFeaturedStatus();

    // The local klippets of a user counted in the statistics line: the own-data store's rows not
    // from the service, with a movie, by that author.
    static size_t localKlippetCount(int64_t userID);
    // The header's height for a bio area of `bioHeight`.
    static double heightForBioHeight(double bioHeight);

    // Outlets.
    std::shared_ptr<RHRoundImageView> userAvatarImageView;
    std::shared_ptr<ImageView> featuredMark;
    std::shared_ptr<Label> uniqueHandlerLabel;
    std::shared_ptr<Label> followNumLabel, fansNumLabel, likesNumLabel;
    std::shared_ptr<Label> followCaptionLabel, fansCaptionLabel, likesCaptionLabel;
    std::shared_ptr<View> followColumn, fansColumn, likesColumn;  // number and caption: the tap areas
    std::shared_ptr<LayoutConstraint> followCenterXAlignment, fansCenterXAlignment, likesCenterXAlignment,
        instagramCenterXAlignment;
    std::shared_ptr<Button> instagramButton;
    std::shared_ptr<RHBorderedButton> btnFollow;
    std::shared_ptr<RHBorderedButton> notifyButton;
    std::shared_ptr<RHBorderedButton> sendPrivateMessageButton;
    std::shared_ptr<Label> userDescLabel;
    std::shared_ptr<LayoutConstraint> bioHeightConstraint;
    std::shared_ptr<Label> lockIcon;
    std::shared_ptr<Label> noKlippetLabel;
    std::shared_ptr<RHActivityIndicator> klippetLoadIndicator;
    std::shared_ptr<Label> profileBottomStasticsLabel;
    std::shared_ptr<RHBorderedButton> findFriendButton, inboxButton;

    void layoutSubviews() override;

private:
    void build();
    void placeButtons();
};

}  // namespace rh
