// AccountsSeams: what the profile screens need from the layers above them, installed at start-up by
// the layer that owns each piece (app/AppShellWiring; tests install fakes).
//
// - messaging(): the direct-messaging engine as the profile screens see it: whether its interface
//   shows at all (the message button), the connection's state, the check that a message may be sent
//   to a user (answering the peer to talk to), and the chat screen for a peer. Unset (nullptr): the
//   interface is off, so no message button shows; the profile logs a message tap and hides its HUD.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"

namespace rh {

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
};

class AccountsSeams {
public:
    static void setMessaging(std::shared_ptr<AccountsMessaging> messaging);
    // nullptr when nobody installed it.
    static std::shared_ptr<AccountsMessaging> messaging();
    // The message button's question: the engine's shouldShowUI(), NO while unset.
    static bool messagingShouldShowUI();
    static void resetForTesting();
};

}  // namespace rh
