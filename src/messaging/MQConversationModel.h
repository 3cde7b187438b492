// MQConversationModel: one conversation of the instant-messaging client as the messaging screens
// use it. So far: making one for a user or chatter id (the client's one-to-one conversation, made
// when missing) and the friend test, which the unread counts and lists rely on.
//
// Friend test ("friend": the signed-in user follows the peer):
//   1. a conversation without a latest message is no friend conversation;
//   2. the peer's user id: "mq_userid" of the latest message from the peer, else the user id of
//      the chatter's stored MQUser;
//   3. when the relationship cache holds flags for that id: flag 2 of the cached flags (a stale
//      entry is refetched in the background);
//   4. else the latest message's "mq_relationship": flag 1 when the peer sent it (its own view),
//      flag 2 when the user sent it.
//
// Main thread (the client's reads block on its thread).
#pragma once

#include <memory>
#include <string>

#include "platform/im/ImMessage.h"

namespace rh {

class MQUser;

class MQConversationModel {
public:
    explicit MQConversationModel(ImConversationPtr conversation) : object_(std::move(conversation)) {}

    // Saves the user's record, then the conversation with its chatter id (none without one).
    static std::shared_ptr<MQConversationModel> startConversationWithUser(const MQUser& user);
    static std::shared_ptr<MQConversationModel> startConversationWithChatterID(const std::string& chatterId);

    static bool isFriendConversation(const ImConversationPtr& conversation);
    bool isFriendConversation() const { return isFriendConversation(object_); }

    const ImConversationPtr& object() const { return object_; }
    std::string chatter() const { return object_ ? object_->chatter() : std::string(); }

private:
    ImConversationPtr object_;
};

}  // namespace rh
