/*
 * Turns a notification's type number into the kind of row that shows it and that row's fixed
 * texts. A stored notification is checked first for a numeric type, then for the one case that
 * depends on its other fields, and last against a constant table, where a miss means the unknown
 * row. The table is the only state and is never changed after it is built.
 */
#include "inbox/RHNotifyType.h"

#include <unordered_map>

#include "store/RHONotification.h"

namespace rh {

namespace {

const std::unordered_map<int64_t, RHNotifyTypeInfo>& notifyTypeTable() {
    using namespace InboxCellIdentifier;
    // Built on the first call and shared by later ones, so lookups get a reference and copy no
    // map.
    static const std::unordered_map<int64_t, RHNotifyTypeInfo> table = {
        {0, {kSystem, "Congratulations!", nullptr, false}},
        {1, {kFollowed, nullptr, "is now following you", false}},
        {2, {kBase, nullptr, "liked your klippet", false}},
        {3, {kSystem, "Congratulations!", "Your klippet is featured", true}},
        {4, {kBase, nullptr, "is inspired by your klippet", false}},
        {5, {kFollowed, nullptr, "your friend joined reelhop", false}},
        {6, {kSystem, "Congratulations!", "You are featured klipster now", true}},
        {7, {kSystem, "Congratulations!", "Your klippet is in top 3 of it's song", true}},
        {8, {kBase, nullptr, "liked your comment", false}},
        {9, {kComment, nullptr, "also commented on this klippet", false}},
        {10, {kComment, nullptr, "commented on your klippet", false}},
        {11, {kSystem, "You Rock!", "You ranked #9 in daily leaderboard", false}},
        {12, {kComment, nullptr, "mentioned you in a comment", false}},
        {13, {kMention, nullptr, "mentioned you in a klippet", false}},
        {14, {kBase, nullptr, "created a duet with you", false}},
        {15, {kFollowRequestSummary, nullptr, "approve/ignore requests", false}},
        {16, {kSimpleMessage, nullptr, "approved your follow request", false}},
        {17, {kBase, nullptr, "reklipped your original sound", false}},
        {18, {kBase, nullptr, "just posted a new klippet", false}},
        {19, {kSimpleMessage, nullptr, "You are my Best Fan Forever. Please duet with me now!", false}},
        {20, {kMention, nullptr, "invited you to do a duet", false}},
        {21, {kBase, nullptr, "mentioned you in a klippet", false}},
        {22, {kSimpleMessage, nullptr, "viewed your profile", false}},
        {23, {kBase, nullptr, "promoted your comment", false}},
    };
    return table;
}

// An absent value and an empty string count alike, so a stored "" acts as no url or no path.
bool emptyUrlOrPath(const std::optional<std::string>& value) { return !value || value->empty(); }

}  // namespace

std::optional<RHNotifyTypeInfo> notifyTypeInfo(int64_t type) {
    const auto& table = notifyTypeTable();
    auto it = table.find(type);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::string cellIdentifierForNotification(const RHONotification& notification) {
    const auto& type = notification.notifyType();
    // A missing or non-numeric type is no type the table knows.
    if (!type.isNumber()) return InboxCellIdentifier::kUnknown;
    const int64_t value = notification.notifyTypeValue();
    // Has to run before the table lookup, because the table also knows type 0 and would answer
    // with the plain system row. Type 0 with a url and no image path gets the row with the button;
    // add an image path and it falls through to "systemNotification".
    if (value == 0 && !emptyUrlOrPath(notification.url()) && emptyUrlOrPath(notification.refImgPath()))
        return InboxCellIdentifier::kSystemWithButton;
    auto info = notifyTypeInfo(value);
    return info ? info->identifier : InboxCellIdentifier::kUnknown;
}

}  // namespace rh
