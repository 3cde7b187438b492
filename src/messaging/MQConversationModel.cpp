#include "messaging/MQConversationModel.h"

#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "platform/im/ImClient.h"

namespace rh {

std::shared_ptr<MQConversationModel> MQConversationModel::startConversationWithUser(const MQUser& user) {
    user.save();
    const auto chatter = user.murmoUsername();
    if (!chatter || chatter->empty()) return nullptr;
    return startConversationWithChatterID(*chatter);
}

std::shared_ptr<MQConversationModel> MQConversationModel::startConversationWithChatterID(const std::string& chatterId) {
    if (chatterId.empty()) return nullptr;
    auto conversation = ImClient::shared().conversationForChatter(chatterId, ImChatType::Chat, true);
    return conversation ? std::make_shared<MQConversationModel>(std::move(conversation)) : nullptr;
}

namespace {

std::optional<int64_t> peerUserId(const ImConversation& conversation) {
    if (auto fromPeer = conversation.latestMessageFromOthers()) {
        const Value& id = fromPeer->ext["mq_userid"];
        if (!id.isNull()) return id.int64Value();
    }
    if (auto user = MQUser::findUserWithMurmoUsername(conversation.chatter())) return user->userID;
    return std::nullopt;
}

}  // namespace

bool MQConversationModel::isFriendConversation(const ImConversationPtr& conversation) {
    if (!conversation) return false;
    auto latest = conversation->latestMessage();
    if (!latest) return false;
    auto cache = MQRelationshipManager::sharedInstance();
    if (auto id = peerUserId(*conversation); id && cache->hasRelationshipForUserID(*id))
        return (cache->relationshipBetweenMeAndUserWithUserID(*id) & 2) != 0;
    const int64_t flags = latest->ext["mq_relationship"].int64Value();
    const bool fromPeer = latest->conversationChatter == latest->from;
    return (flags & (fromPeer ? 1 : 2)) != 0;
}

}  // namespace rh
