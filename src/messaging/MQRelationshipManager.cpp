#include "messaging/MQRelationshipManager.h"

#include "messaging/MQAppBase.h"
#include "messaging/MQClient.h"
#include "messaging/MQKVStoreManager.h"
#include "messaging/MQModel.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVObject.h"
#include "platform/kvstore/KVTransaction.h"

namespace rh {

namespace {

std::mutex& relationshipMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<MQRelationshipManager>& relationshipSlot() {
    static std::shared_ptr<MQRelationshipManager> m;
    return m;
}

std::optional<std::string> currentUserKey() {
    auto app = MQEngine::sharedInstance().app();
    auto user = app ? app->currentUser() : nullptr;
    if (!user || !user->userID) return std::nullopt;
    return std::to_string(*user->userID);
}

}  // namespace

std::shared_ptr<MQRelationshipManager> MQRelationshipManager::sharedInstance() {
    std::shared_ptr<MQRelationshipManager> made;
    {
        std::lock_guard lock(relationshipMutex());
        auto& slot = relationshipSlot();
        if (slot) return slot;
        slot.reset(new MQRelationshipManager());
        made = slot;
    }
    MQEngine::sharedInstance().addDelegate(made);
    return made;
}

void MQRelationshipManager::resetForTesting() {
    std::shared_ptr<MQRelationshipManager> old;
    std::lock_guard lock(relationshipMutex());
    old = std::move(relationshipSlot());
}

int32_t MQRelationshipManager::swapFlags(int32_t flags) {
    return (flags & 4) | ((flags & 1) << 1) | ((flags & 2) >> 1);
}

int32_t MQRelationshipManager::relationshipBetweenMeAndUserWithUserID(int64_t userId) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(mu_);
        auto it = cached_.find(userId);
        if (it != cached_.end()) entry = it->second;
    }
    // Every look-up of a missing or stale entry starts its own request.
    if (!entry || Date::now().secondsSince(entry->d) > kStaleAfterSeconds) fetchForUserID(userId);
    return entry ? entry->r : 0;
}

bool MQRelationshipManager::hasRelationshipForUserID(int64_t userId) const {
    std::lock_guard lock(mu_);
    return cached_.count(userId) > 0;
}

void MQRelationshipManager::store(int64_t userId, int32_t flags) {
    std::lock_guard lock(mu_);
    cached_[userId] = Entry{flags, Date::now()};
}

void MQRelationshipManager::raiseConversationListChanged() {
    MQEngine::sharedInstance().eventDispatcher()->didUpdateConversationList({});
}

void MQRelationshipManager::setRelationshipWithUserID(int64_t userId, int32_t flags) {
    store(userId, flags & ~4);  // a holder never keeps its own blocking of a peer
    raiseConversationListChanged();
}

void MQRelationshipManager::updateWithDictionary(const Value& relationship) {
    if (!relationship.isDictionary() || !relationship.contains("userId")) return;
    const int64_t userId = relationship["userId"].int64Value();
    int32_t flags = 0;
    if (relationship["isBlockedMe"].boolValue()) flags |= 4;
    if (relationship["isFollowed"].boolValue()) flags |= 2;
    if (relationship["isFollowedMe"].boolValue()) flags |= 1;
    store(userId, flags);
    persist();
    raiseConversationListChanged();
}

void MQRelationshipManager::persist() {
    const auto key = currentUserKey();
    if (!key) return;  // nobody signed in: nothing to store under
    auto kv = MQKVStoreManager::sharedInstance();
    if (!kv || !kv->bgReadwriteConnection()) return;
    std::weak_ptr<MQRelationshipManager> weak = weak_from_this();
    kv->bgReadwriteConnection()->asyncReadWrite([weak, key = *key](KVReadWriteTransaction& t) {
        auto self = weak.lock();
        if (!self) return;
        // The copy is taken under the lock when the write runs, so it may include later changes.
        t.setObject(self->cached(), key, kRelationCollection);
    });
}

void MQRelationshipManager::waitForPersisting() {
    auto kv = MQKVStoreManager::sharedInstance();
    if (kv && kv->bgReadwriteConnection()) (void)kv->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {});
}

Value MQRelationshipManager::cached() const {
    Value out = Value::dictionary();
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : cached_)
        out.set(std::to_string(id), Value{{"r", e.r}, {"d", e.d.secondsSince1970()}});
    return out;
}

void MQRelationshipManager::setCached(const Value& cache) {
    std::lock_guard lock(mu_);
    cached_.clear();
    if (const auto* d = cache.ifDictionary())
        for (const auto& [key, entry] : *d) {
            const auto id = Value(key).exactInt64();
            if (!id || !entry.isDictionary()) continue;
            cached_[*id] = Entry{int32_t(entry["r"].int64Value()), Date::fromSeconds(entry["d"].doubleValue())};
        }
}

void MQRelationshipManager::fetchForUserID(int64_t userId) {
    auto request = NQRequest::requestWithSuccessBlock([](const Value&) {}, [](const Error&) {});
    request->setShouldAutoHandleError(false);
    MQRequest::fetchUserWithUserID(*request, userId);
    MQClient::sharedInstance()->enqueueRequest(request);
}

void MQRelationshipManager::clearCache() {
    {
        std::lock_guard lock(mu_);
        cached_.clear();
    }
    const auto key = currentUserKey();
    if (!key) return;
    auto kv = MQKVStoreManager::sharedInstance();
    if (!kv || !kv->bgReadonlyConnection()) return;
    Value snapshot;
    (void)kv->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
        if (auto object = t.object(*key, kRelationCollection)) snapshot = object->value();
    });
    setCached(snapshot);
}

void MQRelationshipManager::didReceiveCmdMessage(const ImMessagePtr& message) {
    if (!message || !message->isCommand() || message->firstBody()->action != kCommandAction) return;
    const int64_t peerId = message->ext["mq_userid"].int64Value();
    if (!message->ext.contains("mq_relationship")) return;  // the event handling refreshes the peer
    // Only the peer itself may report its flags: the sending chatter's stored record must carry
    // the user id the command names. Anything else is checked with the messaging API instead.
    auto sender = MQUser::findUserWithMurmoUsername(message->from);
    if (!sender || !sender->userID || *sender->userID != peerId) {
        RH_LOG(Info) << "messaging: a relationship command from " << message->from << " for another user, checking";
        fetchForUserID(peerId);
        return;
    }
    store(peerId, swapFlags(int32_t(message->ext["mq_relationship"].int64Value())));
    raiseConversationListChanged();
    std::weak_ptr<MQRelationshipManager> weak = weak_from_this();
    RunLoop::main().postAfter(kRecheckAfterSeconds, [weak, peerId] {
        if (auto self = weak.lock()) self->fetchForUserID(peerId);
    });
}

void MQRelationshipManager::setAllowStrangerChat(bool allow) {
    allowStrangerChat_.set(allow);
}

}  // namespace rh
