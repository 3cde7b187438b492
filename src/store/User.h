// User: the local copy of one account of the service as the signed-in user sees it (both stores;
// identity `userID`): profile, counters, settings and the relation to the signed-in user. The
// actions that send requests (follow, block, best fan, ...) live with the request builders.
// Belongs to its context's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/_User.h"

namespace rh {

// What the user actions report to the messaging engine (bits).
enum MQRelationshipFlags : int32_t {
    MQRelationshipFollowsMe = 1,
    MQRelationshipFollowedByMe = 2,
    MQRelationshipBlocked = 4,
};

class User : public _User {
public:
    // The stored public id, or `userID` as decimal text when unset; "" when both are unset.
    std::string bid() const;
    std::optional<std::string> storedBid() const { return _User::bid(); }

    // Copies every attribute of the other row (unset ones included); relationships are not copied.
    void copyFrom(const User& other) { copyAttributes(*this, other); }

    // `icon` when it begins with "http"; otherwise the signed-in user's own picture,
    // ownProfilePhotoPath().
    std::string iconSelfURL() const;
    // The one file the profile-photo step writes: private data folder / "avatar@2x.jpg".
    static std::string ownProfilePhotoPath();
    // `icon` unchanged when it begins with "http:" or "https:"; nullopt when unset or empty;
    // otherwise "<API host>/<icon>".
    std::optional<std::string> absoluteIconPath() const;
    // "<web site>/u/<bid>.html"; nullopt when the public id is empty (neither `bid` nor `userID` set).
    std::optional<std::string> profileLink() const;

    // The fields of the newer user model, by its property names ("userId", "name", "handle",
    // "isBFF", ...), from which that model is built. Not stored here.
    Value toNewUser() const;

    // What a person's row shows, read in one pass (each attribute by its place, in place, under one
    // hold of the context's lock, with the typed reads' conversions) and kept with the person until
    // any of its values changes (ManagedObject::valuesStamp): a list that shows the person again
    // reads these few lines, not each value spread over the row.
    struct RowSummary {
        std::optional<std::string> nickName;
        std::optional<std::string> uniqueHandler;
        std::optional<std::string> icon;
        std::optional<int64_t> userID;
        int64_t klippetLikedNum = 0;
        bool postNotify = false;
        bool featured = false;  // the int32 attribute, not 0
        bool followed = false;
        bool followRequested = false;
    };
    // The summary as the values stand now, made again after a change. On the object's own thread;
    // the reference holds until the next call.
    const RowSummary& rowSummary() const;

private:
    mutable uint64_t summaryStamp_ = 0;
    mutable bool summaryMade_ = false;
    mutable RowSummary summary_;
};

}  // namespace rh
