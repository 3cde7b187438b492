// The inbox's table over a notification's `notifyType` (the values are the store's RHNotifyType,
// store/Notification.h): for each value its row kind (reuse identifier) and its fixed texts (also
// the localisation keys). Values outside the table (24 and up, negatives) get the unknown row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/Notification.h"

namespace rh {

class RHONotification;

namespace InboxCellIdentifier {
inline constexpr const char* kBase = "inboxbaseCell";
inline constexpr const char* kFollowed = "followingNotification";
inline constexpr const char* kSystem = "systemNotification";
inline constexpr const char* kSystemWithButton = "systemNotificationWithBt";
inline constexpr const char* kComment = "klippetCommtedNotification";
inline constexpr const char* kMention = "klippetMentioned";
inline constexpr const char* kFollowRequestSummary = "userFollowRequire";
inline constexpr const char* kUnknown = "unknownNotification";
inline constexpr const char* kSimpleMessage = "simpleMessageCell";
}  // namespace InboxCellIdentifier

// One row of the type table: the reuse identifier and the untranslated fixed texts.
struct RHNotifyTypeInfo {
    const char* identifier;
    const char* title;        // nullptr: the type writes no title
    const char* description;  // nullptr: the type writes no description
    bool featuredBadge;       // 3, 6, 7: the "default_avartar" avatar and the featured badge
};

// nullopt for a type outside the table.
std::optional<RHNotifyTypeInfo> notifyTypeInfo(int64_t type);

// The reuse identifier of a stored notification: type 0 with a non-empty `url` and an empty
// `refImgPath` "systemNotificationWithBt"; a type the table knows its identifier; any other
// "unknownNotification".
std::string cellIdentifierForNotification(const RHONotification& notification);

}  // namespace rh
