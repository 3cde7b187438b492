/*
 * Builds messages and their bodies, converts them to and from the JSON that travels in frames, and
 * gives conversations their view of the client's store. A message is either made here for sending
 * or read with fromWire(), which checks the whole message before handing it out. Fields that
 * matter only on this device, such as file paths and download statuses, stay out of the wire form.
 * Conversations hold no messages themselves: each call goes through a weak pointer to the client's
 * state and gives an empty answer once that state is gone.
 */
#include "platform/im/ImMessage.h"

#include <chrono>

#include "platform/base/Date.h"
#include "platform/base/Uuid.h"
#include "platform/im/ImClientInternal.h"

namespace rh {

// The size counts bytes. Refusing a leading dot also rules out "." and "..", which as folder names
// would lead out of the intended place; a slash fails the character check.
bool isValidImAccountName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

ImMessageBody ImMessageBody::textBody(std::string text) {
    ImMessageBody b;
    b.kind = ImBodyKind::Text;
    b.text = std::move(text);
    return b;
}

ImMessageBody ImMessageBody::commandBody(std::string action) {
    ImMessageBody b;
    b.kind = ImBodyKind::Command;
    b.action = std::move(action);
    return b;
}

ImMessageBody ImMessageBody::imageBody(std::string localPath, int width, int height) {
    ImMessageBody b;
    b.kind = ImBodyKind::Image;
    b.displayName = "image";
    b.localPath = std::move(localPath);
    b.width = width;
    b.height = height;
    return b;
}

// Image, Text and Command bodies carry their own fields; the other kinds send nothing but "kind".
// The store starts from this form and adds the local fields under further keys.
Value ImMessageBody::toWire() const {
    Value v = Value::dictionary();
    v.set("kind", int(kind));
    switch (kind) {
        case ImBodyKind::Text: v.set("text", text); break;
        case ImBodyKind::Command: v.set("action", action); break;
        case ImBodyKind::Image:
            v.set("name", displayName);
            v.set("width", width);
            v.set("height", height);
            v.set("length", fileLength);
            if (!remotePath.empty()) v.set("remote", remotePath);
            break;
        default: break;
    }
    return v;
}

std::optional<ImMessageBody> ImMessageBody::fromWire(const Value& v) {
    if (!v.isDictionary() || !v["kind"].isInt()) return std::nullopt;
    const int64_t k = *v["kind"].ifInt();
    // The range matches the enumerators 1 to 6, so the cast below yields a declared kind.
    if (k < 1 || k > 6) return std::nullopt;
    ImMessageBody b;
    b.kind = ImBodyKind(k);
    b.text = v["text"].stringValue();
    b.action = v["action"].stringValue();
    b.displayName = v["name"].stringValue();
    b.width = int(v["width"].int64Value());
    b.height = int(v["height"].int64Value());
    b.fileLength = v["length"].int64Value();
    b.remotePath = v["remote"].stringValue();
    return b;
}

// The sender is not known here, so from stays empty and must be filled in before the message is
// sent: fromWire() refuses a message with an empty sender.
std::shared_ptr<ImMessage> ImMessage::make(std::string to, std::vector<ImMessageBody> bodies, Value ext,
                                           ImChatType type) {
    auto m = std::make_shared<ImMessage>();
    m->messageId = makeUuid();
    // Copied, not moved, because the next line still needs the name.
    m->to = to;
    m->conversationChatter = std::move(to);
    m->bodies = std::move(bodies);
    m->ext = ext.isDictionary() ? std::move(ext) : Value::dictionary();
    m->chatType = type;
    m->isOutgoing = true;
    m->isRead = true;
    m->timestamp = Date::now().millisSince1970();
    return m;
}

Value ImMessage::toWire() const {
    Value v = Value::dictionary();
    v.set("id", messageId);
    v.set("from", from);
    v.set("to", to);
    v.set("chatType", int(chatType));
    v.set("groupSender", groupSenderName);
    v.set("timestamp", timestamp);
    Value::Array list;
    for (const auto& b : bodies) list.push_back(b.toWire());
    v.set("bodies", Value(std::move(list)));
    v.set("ext", ext);
    return v;
}

// Leaves isOutgoing and isRead at false, so a message read here is stored as unread unless it is a
// command.
std::optional<std::shared_ptr<ImMessage>> ImMessage::fromWire(const Value& v) {
    if (!v.isDictionary()) return std::nullopt;
    const auto* id = v["id"].ifString();
    const auto* from = v["from"].ifString();
    const auto* bodies = v["bodies"].ifArray();
    if (!id || id->empty() || !from || from->empty() || !bodies || bodies->empty()) return std::nullopt;
    auto m = std::make_shared<ImMessage>();
    m->messageId = *id;
    m->from = *from;
    m->to = v["to"].stringValue();
    const int64_t type = v["chatType"].int64Value();
    // An unknown type falls back to one-to-one: 2 stays ChatRoom, while 7 becomes Chat and so
    // files the message under its sender.
    m->chatType = (type == 1 || type == 2) ? ImChatType(type) : ImChatType::Chat;
    m->groupSenderName = v["groupSender"].stringValue();
    m->timestamp = v["timestamp"].int64Value();
    for (const auto& b : *bodies) {
        auto body = ImMessageBody::fromWire(b);
        // One unreadable body refuses the whole message, so that no message arrives with a part
        // silently missing.
        if (!body) return std::nullopt;
        m->bodies.push_back(std::move(*body));
    }
    m->ext = v["ext"].isDictionary() ? v["ext"] : Value::dictionary();
    // A group's messages belong to the group's conversation; a one-to-one message to its sender's.
    m->conversationChatter = m->chatType == ImChatType::Chat ? m->from : m->to;
    return m;
}

// The weak pointer lets the app keep a conversation without keeping the client's state alive; each
// method locks it for the length of its call.
ImConversation::ImConversation(std::weak_ptr<ImClientState> client, std::string chatter, ImChatType type)
    : client_(std::move(client)), chatter_(std::move(chatter)), type_(type) {}

// Null stands for a conversation without messages as well as for a client that is gone.
ImMessagePtr ImConversation::latestMessage() const {
    auto c = client_.lock();
    if (!c) return nullptr;
    auto list = c->loadMessages(chatter_, 1, {}, false);
    return list.empty() ? nullptr : list.back();
}

ImMessagePtr ImConversation::latestMessageFromOthers() const {
    auto c = client_.lock();
    if (!c) return nullptr;
    auto list = c->loadMessages(chatter_, 1, {}, true);
    return list.empty() ? nullptr : list.back();
}

int64_t ImConversation::unreadMessagesCount() const {
    auto c = client_.lock();
    return c ? c->unreadCount(chatter_) : 0;
}

std::vector<ImMessagePtr> ImConversation::loadMessages(size_t count, const std::string& beforeId) const {
    auto c = client_.lock();
    return c ? c->loadMessages(chatter_, count, beforeId, false) : std::vector<ImMessagePtr>{};
}

void ImConversation::markAllMessagesAsRead() {
    if (auto c = client_.lock()) c->markRead(chatter_);
}

bool ImConversation::removeMessage(const std::string& messageId) {
    auto c = client_.lock();
    return c && c->removeMessage(messageId);
}

}  // namespace rh
