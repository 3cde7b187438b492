// AccountsSeams: what the profile screens need from the layers above them, installed at start-up by
// the layer that owns each piece (app/AppShellWiring; tests install fakes).
//
// - messaging(): the direct-messaging engine as the profile screens see it: whether its interface
//   shows at all (the message button), the connection's state, the check that a message may be sent
//   to a user (answering the peer to talk to), the chat screen for a peer, and dropping the cached
//   conversations home (the language chooser, after a new language). Unset (nullptr): the
//   interface is off, so no message button shows; the profile logs a message tap and hides its HUD.
// - invitations(): inviting friends through the sharing pipeline: the invitation sheet over a
//   screen (its Facebook choice opens the app-invite dialog with that screen as the dialog's
//   delegate, a `FacebookAppInviteDialogDelegate`), an invitation through one of the sharing kit's platforms,
//   an invitation of chosen friends on a network with a picture, and the profile card of a user.
//   Unset: each call is logged and does nothing; the card is none.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/graphics/Image.h"

namespace rh {

class User;
class ViewController;

// Someone the messaging engine can open a conversation with; the engine subclasses it.
class AccountsChatPeer {
public:
    virtual ~AccountsChatPeer() = default;
    std::string userId;
};

class AccountsMessaging {
public:
    using PeerCompletion =
        std::function<void(std::shared_ptr<AccountsChatPeer> peer, std::optional<Error> error)>;
    virtual ~AccountsMessaging() = default;
    // Whether the messaging interface shows (the remote switch); NO hides every message button.
    virtual bool shouldShowUI() const = 0;
    // 0 connected, anything else not connected.
    virtual int connectionStatus() const = 0;
    // Asks whether `userId` may get a message; the completion runs once on the main thread.
    virtual void shouldSendMessageWithUserId(const std::string& userId, PeerCompletion completion) = 0;
    // The conversation screen with `peer`, or nullptr.
    virtual std::shared_ptr<ViewController> chatScreen(const std::shared_ptr<AccountsChatPeer>& peer) = 0;
    // Drops the cached conversations home, so that it is built again (in a new language); by
    // default nothing.
    virtual void resetConversationsHome() {}
};

class AccountsInvitations {
public:
    virtual ~AccountsInvitations() = default;
    // The "invite friends via" sheet of the sharing pipeline over `screen`; the Facebook choice makes
    // `screen` (when it is a FacebookAppInviteDialogDelegate) the app-invite dialog's delegate.
    virtual void showInviteSheet(ViewController& screen) = 0;
    // An invitation through the sharing kit's platform `code` (22 WeChat chat, 23 WeChat moments, 24
    // QQ friends, 18 mail, 19 SMS), shown from `screen`.
    virtual void inviteBySharingKit(int code, ViewController& screen) = 0;
    // Invites the friends `uids` (entries {"userid", "nickname"}) on network `type` with the picture
    // at `imagePath`.
    virtual void inviteSocialType(int64_t type, ViewController& screen, const std::string& imagePath,
                                  const Value& uids) = 0;
    // The profile card of `user`; nullptr when none can be drawn.
    virtual ImagePtr profileCard(const std::shared_ptr<User>& user) = 0;
};

class AccountsSeams {
public:
    static void setInvitations(std::shared_ptr<AccountsInvitations> invitations);
    // nullptr when nobody installed it.
    static std::shared_ptr<AccountsInvitations> invitations();
    static void setMessaging(std::shared_ptr<AccountsMessaging> messaging);
    // nullptr when nobody installed it.
    static std::shared_ptr<AccountsMessaging> messaging();
    // The message button's question: the engine's shouldShowUI(), NO while unset.
    static bool messagingShouldShowUI();
    static void resetForTesting();
};

}  // namespace rh
