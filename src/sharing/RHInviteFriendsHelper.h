// RHInviteFriendsHelper: the general invitation of friends, one per channel.
//
// - showActionSheetFromVC: the sheet "invite friends" over a screen: "wechat" (China mode) or
//   "facebook", then "sms", "email" and "cancel".
// - inviteBySharingKit: "invites" logged with the platform number; the text with the signed-in
//   user's handle and the download page, the title "Hi!" and the user's card written to
//   "<private>/<bid>.png" (a public id that is no plain file name: nothing written or sent). SMS (19)
//   opens the message composer with the card attached; any other platform posts through the
//   sharing kit (media type 2); a failure offers "retry".
// - showFacebookInviteWebviewFromVC: "invites" "10" and the Facebook kit's app-invite dialog with the
//   web site as its link; the screen is the dialog's delegate.
//
// Main thread.
#pragma once

#include <optional>
#include <string>

namespace rh {

class ViewController;

class RHInviteFriendsHelper {
public:
    static constexpr int kFacebookAppInvite = 10;
    static constexpr int kMail = 18;
    static constexpr int kSMS = 19;
    static constexpr int kWeChatSession = 22;

    static void showActionSheetFromVC(ViewController& screen);
    static void inviteBySharingKit(int platform, ViewController& screen);
    static void showFacebookInviteWebviewFromVC(ViewController& screen);
    // The general invitation's text for a handle.
    static std::string invitationText(const std::string& handle);
    // Writes the signed-in user's card; its path, or nullopt (logged) when it cannot be written.
    static std::optional<std::string> writeOwnCard();
};

}  // namespace rh
