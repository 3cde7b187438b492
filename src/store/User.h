// User: the local copy of one account of the service as the signed-in user sees it (both stores;
// identity `userID`): profile, counters, settings and the relation to the signed-in user. The
// actions that send requests (follow, block, best fan, ...) live with the request builders.
// Belongs to its context's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    // Laid out in two lines of memory: the texts in place (an unset one is empty, told apart by its
    // bit), the numbers and the marks after them.
    struct RowSummary {
        std::string nickName;
        std::string uniqueHandler;
        std::string icon;
        int64_t userID = 0;
        int64_t klippetLikedNum = 0;
        uint64_t valuesStamp = 0;  // the person's values stamp the summary was read at
        bool postNotify = false;
        bool featured = false;  // the int32 attribute, not 0
        bool followed = false;
        bool followRequested = false;
        bool hasNickName = false;
        bool hasUniqueHandler = false;
        bool hasIcon = false;
        bool hasUserID = false;

        std::optional<std::string_view> nickNameIfSet() const { return textIf(hasNickName, nickName); }
        std::optional<std::string_view> uniqueHandlerIfSet() const { return textIf(hasUniqueHandler, uniqueHandler); }
        std::optional<std::string_view> iconIfSet() const { return textIf(hasIcon, icon); }
        std::optional<int64_t> userIDIfSet() const { return hasUserID ? std::optional<int64_t>(userID) : std::nullopt; }

    private:
        static std::optional<std::string_view> textIf(bool set, const std::string& text) {
            return set ? std::optional<std::string_view>(text) : std::nullopt;
        }
    };
    // The summary as the values stand now, made again after a change. On the object's own thread;
    // the reference holds until the next call.
    const RowSummary& rowSummary() const;
    // Brings `summary` up to the values as they stand now: read again unless it was `made` from
    // this person at the stamp it records. A list that keeps copies of its rows' summaries checks
    // them all by the watched epoch: the person is watched from the first call on
    // (ManagedObject::watchValues). On the object's own thread.
    void refreshRowSummary(RowSummary& summary, bool made) const;

private:
    mutable bool summaryMade_ = false;
    mutable RowSummary summary_;
};

}  // namespace rh
