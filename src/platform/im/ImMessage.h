// Messages, bodies and conversations of the instant-messaging client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

enum class ImChatType : int { Chat = 0, GroupChat = 1, ChatRoom = 2 };
enum class ImBodyKind : int { Text = 1, Image = 2, Video = 3, Location = 4, Voice = 5, Command = 6 };

// A message's delivery state: stored, written to the service, held by the service, failed.
inline constexpr int kImDeliveryPending = 0;
inline constexpr int kImDeliveryDelivering = 1;
inline constexpr int kImDeliveryDelivered = 2;
inline constexpr int kImDeliveryFailed = 3;

// An attachment's download status.
inline constexpr int kImAttachmentDownloading = 0;
inline constexpr int kImAttachmentDone = 1;
inline constexpr int kImAttachmentFailed = 2;
inline constexpr int kImAttachmentNotStarted = 3;

// Whether an account name may name a folder: 1-64 of [A-Za-z0-9_.-], no leading ".".
bool isValidImAccountName(std::string_view name);

struct ImMessageBody {
    ImBodyKind kind = ImBodyKind::Text;
    std::string text;    // Text
    std::string action;  // Command
    // Image: the file on this device, its thumbnail, the service's name for it, its size.
    std::string displayName;
    std::string localPath;
    std::string thumbnailLocalPath;
    std::string remotePath;
    int width = 0;
    int height = 0;
    int64_t fileLength = 0;
    int thumbnailDownloadStatus = kImAttachmentNotStarted;
    int attachmentDownloadStatus = kImAttachmentNotStarted;

    static ImMessageBody textBody(std::string text);
    static ImMessageBody commandBody(std::string action);
    // An image to send from a file on this device.
    static ImMessageBody imageBody(std::string localPath, int width, int height);

    Value toWire() const;
    static std::optional<ImMessageBody> fromWire(const Value& v);
};

// One message. The client changes `deliveryState` and the attachment statuses on the main queue,
// before it raises the event that tells of the change; everything else is fixed once the message
// is handed to the client (or read from the service).
class ImMessage {
public:
    std::string messageId;  // the sender's UUID
    std::string from;
    std::string to;
    std::string conversationChatter;
    ImChatType chatType = ImChatType::Chat;
    std::string groupSenderName;
    std::vector<ImMessageBody> bodies;
    Value ext = Value::dictionary();
    int64_t timestamp = 0;  // ms since 1970
    bool isRead = false;
    bool isReadAcked = false;
    bool isOutgoing = false;
    bool requireEncryption = false;
    Observable<int> deliveryState{kImDeliveryPending};

    // A new message to `to` (one-to-one unless told).
    static std::shared_ptr<ImMessage> make(std::string to, std::vector<ImMessageBody> bodies,
                                           Value ext = Value::dictionary(),
                                           ImChatType type = ImChatType::Chat);

    const ImMessageBody* firstBody() const { return bodies.empty() ? nullptr : &bodies.front(); }
    bool isCommand() const { return firstBody() && firstBody()->kind == ImBodyKind::Command; }

    // {id, from, to, chatType, groupSender, timestamp, bodies, ext}
    Value toWire() const;
    // Nullopt for a message without id, sender or body.
    static std::optional<std::shared_ptr<ImMessage>> fromWire(const Value& v);
};
using ImMessagePtr = std::shared_ptr<ImMessage>;

class ImClient;
struct ImClientState;

// One conversation of the signed-in account: reads answer from the client's store.
class ImConversation {
public:
    ImConversation(std::weak_ptr<ImClientState> client, std::string chatter, ImChatType type);
    const std::string& chatter() const { return chatter_; }
    ImChatType type() const { return type_; }
    ImMessagePtr latestMessage() const;
    ImMessagePtr latestMessageFromOthers() const;
    int64_t unreadMessagesCount() const;
    // Up to `count` messages in time order: the newest, or the newest before `beforeId`.
    std::vector<ImMessagePtr> loadMessages(size_t count, const std::string& beforeId = {}) const;
    void markAllMessagesAsRead();
    bool removeMessage(const std::string& messageId);

private:
    std::weak_ptr<ImClientState> client_;
    std::string chatter_;
    ImChatType type_;
};
using ImConversationPtr = std::shared_ptr<ImConversation>;

}  // namespace rh
