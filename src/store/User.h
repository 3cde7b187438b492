// User: the local copy of one account of the service as the signed-in user sees it (both stores;
// identity `userID`): profile, counters, settings and the relation to the signed-in user. The
// actions that send requests (follow, block, best fan, ...) live with the request builders.
// Belongs to its context's thread.
#pragma once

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
};

}  // namespace rh
