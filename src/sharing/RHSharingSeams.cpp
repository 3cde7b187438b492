/*
 * Connects the capture, discover and accounts layers to the sharing code through interfaces and a
 * callback, so those layers can share and invite without calling RHShareUtil themselves. The two
 * adapter classes hold no state and forward to RHShareUtil's shared instance or to static helpers.
 * installSharingSeams hands them over and has to run before those layers can reach this code
 * through the seams.
 */
#include "sharing/RHSharingSeams.h"

#include "accounts/AccountsSeams.h"
#include "capture/CaptureSeams.h"
#include "discover/DiscoverSeams.h"
#include "platform/ui/ViewController.h"
#include "sharing/RHImageUtil+Profile.h"
#include "sharing/RHInviteFriendsHelper.h"
#include "sharing/RHShareUtil.h"
#include "store/User.h"

namespace rh {

namespace sharing_seams {

class CaptureCardSharing final : public CaptureSharing {
public:
    // Without a user there is no card to draw, so the result is nullptr and the caller must check
    // for it.
    ImagePtr synthesizeProfileImageForUser(const std::shared_ptr<User>& user) override {
        return user ? RHImageUtilProfile::synthesizeProfileImageForUser(*user) : nullptr;
    }
    void shareProfileOrEventToShareType(int shareType, ViewController& fromVC, const std::string& imagePath,
                                        const std::string& link, const std::shared_ptr<User>& user,
                                        bool isProfile) override {
        RHShareUtil::sharedInstance()->shareProfileOrEventToShareType(shareType, fromVC, imagePath, link, user,
                                                                      isProfile);
    }
};

// Splits invitations between two helpers: the sheet and the sharing-kit codes go to
// RHInviteFriendsHelper, the social types with an image and user ids to RHShareUtil.
class Invitations final : public AccountsInvitations {
public:
    void showInviteSheet(ViewController& screen) override { RHInviteFriendsHelper::showActionSheetFromVC(screen); }
    void inviteBySharingKit(int code, ViewController& screen) override {
        RHInviteFriendsHelper::inviteBySharingKit(code, screen);
    }
    void inviteSocialType(int64_t type, ViewController& screen, const std::string& imagePath,
                          const Value& uids) override {
        RHShareUtil::sharedInstance()->inviteSocialType(type, screen, imagePath, uids);
    }
    // Uses the same drawing helper as the capture adapter, so both layers get the card from one
    // place; a null user gives nullptr.
    ImagePtr profileCard(const std::shared_ptr<User>& user) override {
        return user ? RHImageUtilProfile::synthesizeProfileImageForUser(*user) : nullptr;
    }
};

}  // namespace sharing_seams

// The adapters are passed as shared pointers and nothing is kept here, so their lifetime rests
// with the receiving seams.
void installSharingSeams() {
    RHShareUtil::installVideoHandoffs();
    CaptureSeams::setSharing(std::make_shared<sharing_seams::CaptureCardSharing>());
    DiscoverSharing::setShowShareProfileOrEventActionSheet(
        [](ViewController& from, const std::shared_ptr<User>& user, bool isProfile) {
            // Captures nothing and looks up the shared instance at each call, so the callback
            // holds no pointer that could go stale.
            RHShareUtil::sharedInstance()->showShareProfileOrEventActionSheetFromVC(from, user, isProfile);
        });
    AccountsSeams::setInvitations(std::make_shared<sharing_seams::Invitations>());
}

}  // namespace rh
