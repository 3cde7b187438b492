// MQRelationshipManager: the follow and block relationship between the signed-in user and each
// peer, as MQRelationshipFlags bits by the peer's app user id, with the time they were learned.
// Entries older than 600 s are refetched on their next look-up; flags from a peer's command message
// are checked with the messaging API 60 s later; server answers are persisted per signed-in account
// (collection "MQRelation", key = the user id as decimal text). Every access to the cache takes its
// lock, the persisting write included (it copies the cache under the lock when it runs).
//
// A peer's command "invalid_relationship_cache" reports that peer's new flags. They are taken only
// when the sending chatter's stored user record carries the user id the command names; any other
// command makes the cache ask the messaging API about that id at once instead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "messaging/MQEngine.h"
#include "platform/base/Date.h"
#include "platform/base/Observable.h"

namespace rh {

class MQRelationshipManager final : public MQEngineDelegate,
                                    public std::enable_shared_from_this<MQRelationshipManager> {
public:
    static constexpr double kStaleAfterSeconds = 600;
    static constexpr double kRecheckAfterSeconds = 60;
    static constexpr const char* kCommandAction = "invalid_relationship_cache";
    static constexpr const char* kRelationCollection = "MQRelation";

    // Made on first use; registers with the engine's fan-out.
    static std::shared_ptr<MQRelationshipManager> sharedInstance();
    static void resetForTesting();

    // Bits 1 and 2 exchanged, bit 4 kept: a peer's view turned into ours.
    static int32_t swapFlags(int32_t flags);

    int32_t relationshipBetweenMeAndUserWithUserID(int64_t userId);
    bool hasRelationshipForUserID(int64_t userId) const;
    void setRelationshipWithUserID(int64_t userId, int32_t flags);
    void updateWithDictionary(const Value& relationship);
    void fetchForUserID(int64_t userId);
    void clearCache();
    void didReceiveCmdMessage(const ImMessagePtr& message) override;

    const Observable<bool>& allowStrangerChat() const { return allowStrangerChat_; }
    void setAllowStrangerChat(bool allow);

    // A copy of the cache: {"<id>": {"r": flags, "d": seconds since 1970}}.
    Value cached() const;
    void setCached(const Value& cache);
    // Blocks until the persisting writes queued so far are done (tests).
    void waitForPersisting();

private:
    struct Entry {
        int32_t r = 0;
        Date d;
    };
    MQRelationshipManager() = default;
    void store(int64_t userId, int32_t flags);
    void persist();
    void raiseConversationListChanged();

    mutable std::mutex mu_;
    std::map<int64_t, Entry> cached_;
    Observable<bool> allowStrangerChat_{true};
};

}  // namespace rh
