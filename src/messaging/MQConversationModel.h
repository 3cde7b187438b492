// MQConversationModel: one conversation between the signed-in user and one peer, as the messaging
// screens show it: the peer (its user view model), name and avatar, a preview and time text of the
// latest message, the unread count as text, the messages loaded so far (pages of 20, oldest first),
// and the edge flags that tell the chat screen a message arrived (`hasNewMessage`) or an attachment
// changed (`hasNewStatus`). It sends text and image messages tagged with the chat message fields:
//
//   "mq_nickname"      the host's current user's nickname ("" when none)
//   "mq_icon"          its avatar URL as text ("" when none)
//   "mq_userid"        its user id as decimal text ("" when none)
//   "mq_relationship"  the relationship cache's flags for the peer (a number; 0 when none cached)
//
// to the chatter id, one body, unencrypted, chat type 0. A peer whose cached flags hold 4 does not
// take the user's messages: the message is stored as failed (read, read-acknowledged) and never
// leaves the device; the sent event is raised through the engine's fan-out all the same.
//
// Friend test ("friend": the signed-in user follows the peer). Peers write the message fields, so
// they may start a look-up but never decide:
//   1. a conversation without a latest message is no friend conversation;
//   2. the peer is the MQUser stored under the chatter id (a messaging API answer made it); without
//      one the answer is NO and "user/directRelation" is asked for the latest peer message's
//      "mq_userid" (once per chatter id; again after a failure);
//   3. with flags cached for the peer's id: flag 2 of them;
//   4. else the user's own latest message decides by its "mq_relationship" flag 2; a latest message
//      from the peer gives NO.
//
// Models register with the engine's fan-out, which holds them weakly. `instanceWithObject` shares
// one model per chatter id through a discardable cache; the other makers give the caller its own.
//
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/MQViewModels.h"
#include "platform/base/Date.h"
#include "platform/base/Observable.h"
#include "platform/base/Url.h"
#include "platform/foundation/Geometry.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImMessage.h"

namespace rh {

class Image;
class MQUser;
class MQUserViewModel;
class MQMessageViewModel;

// A one-line description of a message: the text of a text message, "[image]", or "This message is
// not supported" (table "RHDirect"), by the message's last body.
std::string mqMessageTextDescription(const ImMessage& message);
// A peer's "mq_userid": decimal text of a 64-bit number, else none.
std::optional<int64_t> mqUserIdField(const Value& ext);

class MQConversationModel : public MQViewModel, public ImProgressListener,
                            public std::enable_shared_from_this<MQConversationModel> {
    struct Private {};

public:
    static constexpr size_t kPageSize = 20;
    static constexpr double kMaxImageWidth = 1280;
    static constexpr double kMaxImageHeight = 960;
    using LoadCompletion = std::function<void(const std::optional<Error>& error, bool more, size_t count)>;

    MQConversationModel(Private, ImConversationPtr conversation);
    ~MQConversationModel() override;

    // The shared model of the conversation's chatter id (made and cached on a miss).
    static std::shared_ptr<MQConversationModel> instanceWithObject(const ImConversationPtr& conversation);
    // A new model of the caller's own: first page loaded, peer looked up, display bound.
    static std::shared_ptr<MQConversationModel> initWithObject(ImConversationPtr conversation);
    // Saves the user's record, then the conversation with its chatter id (none without one).
    static std::shared_ptr<MQConversationModel> startConversationWithUser(const MQUser& user);
    static std::shared_ptr<MQConversationModel> startConversationWithChatterID(const std::string& chatterId);
    // Drops the shared models and the friend test's look-ups (tests).
    static void resetForTesting();

    static bool isFriendConversation(const ImConversationPtr& conversation);
    bool isFriendConversation() const { return isFriendConversation(object_); }

    const ImConversationPtr& object() const { return object_; }
    std::string identifier() const { return object_ ? object_->chatter() : std::string(); }
    std::string chatter() const { return identifier(); }
    float compressionQuality() const { return compressionQuality_; }
    // The peer: the record stored under the chatter id (none until one is).
    const std::shared_ptr<MQUserViewModel>& userViewModel() const { return userViewModel_; }
    // The peer's user id, from the record stored under the chatter id only.
    std::optional<int64_t> peerUserId() const;
    const std::vector<ImMessagePtr>& currentMessages() const { return currentMessages_; }

    const Observable<std::string>& displayName() const { return displayName_; }
    const Observable<std::string>& lastMessagePreviewText() const { return lastMessagePreviewText_; }
    const Observable<std::string>& unreadCountText() const { return unreadCountText_; }
    const Observable<std::string>& lastMessageTimeDisplayString() const { return lastMessageTimeDisplayString_; }
    const Observable<std::optional<Url>>& avatarURL() const { return avatarURL_; }
    // Edge flags: every set tells observers, even of an equal value.
    const Observable<bool>& hasNewMessage() const { return hasNewMessage_; }
    const Observable<bool>& hasNewStatus() const { return hasNewStatus_; }
    const Observable<bool>& hasMore() const { return hasMore_; }
    void markNewMessagesFetched() { hasNewMessage_.set(false); }
    void markNewStatusFetched() { hasNewStatus_.set(false); }

    // The loaded messages as view models (rebuilt only when their number changed).
    const std::vector<std::shared_ptr<MQMessageViewModel>>& messages();

    void loadMoreWithCompletionHandle(LoadCompletion completion);
    // The sent (or, for a peer that takes no messages, failed) message.
    ImMessagePtr sendTextMessage(const std::string& text);
    ImMessagePtr sendImage(const std::shared_ptr<const Image>& image);
    ImMessagePtr sendBody(ImMessageBody body);
    void markAllAsRead();
    void deleteConversation();
    void deleteMessage(const std::string& messageId);
    void bindData();

    // Whether a timestamp stands above the message at `index` of the loaded messages: the first
    // one, and any more than 60 s after the one before it. None past the end.
    std::optional<Date> timestampDateForIndex(size_t index) const;

    // The size an image is sent at: wider than 1280 -> 1280 wide; else taller than 960 -> 960 tall;
    // else unchanged (one rule only, so a tall image may stay above 960).
    static Size compressedSize(Size size);
    // The image redrawn at exactly `size` at scale 1.
    static std::shared_ptr<const Image> imageWithImage(const std::shared_ptr<const Image>& image, Size size);
    static std::shared_ptr<const Image> compressImage(const std::shared_ptr<const Image>& image);

    // Sending progress of a message this model sent, in units of 100 (none for other messages).
    std::optional<int64_t> sendingProgressUnits(const std::string& messageId) const;
    void setProgress(float progress, const ImMessagePtr& message, const ImMessageBody& body) override;

    // Engine events.
    void didSendMessage(const ImMessagePtr& message, const ImError& error) override;
    void didReceiveMessage(const ImMessagePtr& message) override;
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& messages) override;
    void didFinishedReceiveOfflineMessages() override { bindData(); }
    void didUnreadMessagesCountChanged() override { bindData(); }
    void didAutoReconnectFinishedWithError(const ImError& error) override;
    void didMessageAttachmentsStatusChanged(const ImMessagePtr& message, const ImError& error) override;
    void didLogoffWithError(const ImError& error) override;

private:
    void setUp();
    void findPeer();
    void adoptPeer(const std::shared_ptr<MQUser>& stored);
    bool isMine(const ImMessagePtr& message) const {
        return message && object_ && message->conversationChatter == object_->chatter();
    }
    bool holds(const ImMessagePtr& message) const;

    ImConversationPtr object_;
    float compressionQuality_ = 1.0f;
    std::shared_ptr<MQUserViewModel> userViewModel_;
    std::vector<ImMessagePtr> currentMessages_;
    std::vector<std::shared_ptr<MQMessageViewModel>> messagesCached_;
    Observable<std::string> displayName_;
    Observable<std::string> lastMessagePreviewText_;
    Observable<std::string> unreadCountText_;
    Observable<std::string> lastMessageTimeDisplayString_;
    Observable<std::optional<Url>> avatarURL_;
    Observable<bool> hasNewMessage_{false};
    Observable<bool> hasNewStatus_{false};
    Observable<bool> hasMore_{false};
    Subscription nameBinding_;
    Subscription avatarBinding_;
};

}  // namespace rh
