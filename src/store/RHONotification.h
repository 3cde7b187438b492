// RHONotification: the newer data layer's inbox notification and the store views over them.
//
// Notifications live in collection "RHONotification" of the signed-in user's key-value database,
// keyed by `notifyId`. The view of all of them ("ntf_all": group "all", largest id first, ids
// compared as 64-bit integers) is registered on every user database as it opens (the app's start-up
// installs databaseViewAll through RHOKVStoreManager::setNotificationViewAllFactory); the five
// filtered views over it are registered by the lists that show them. Views are in memory only,
// rebuilt after each launch, and tagged with the app's build number.
//
// Models are values (see RHOModel.h); view and mapping builders may be called on any thread; the
// two writers queue on the user database's read-write connection in the order they are called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kvstore/KVView.h"
#include "platform/kvstore/KVViewMappings.h"
#include "store/RHOUser.h"

namespace rh {

class RHONotification final : public RHOModelBase<RHONotification> {
public:
    static constexpr std::string_view kClassName = "RHONotification";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t {
        kRefBidField = 0,
        kRefImgPathField = 1,
        kCheckedField = 2,
        kNotifyIdField = 3,
        kNotifyToField = 4,
        kNotifyTimeField = 5,
        kRefIdField = 6,
        kNotifyTypeField = 7,
        kNotifyByField = 8,
        kMessageField = 9,
        kUrlField = 10,
        kSubjectField = 11
    };

    // A new notification's `notifyTime` is now (one read from JSON without "notifyTime" keeps it).
    RHONotification();
    explicit RHONotification(KeyedUnarchiver& unarchiver);
    RHONotification(const RHONotification&) = default;
    RHONotification& operator=(const RHONotification&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();
    static JSONValueTransformerPtr notifyIdJSONTransformer();
    static JSONValueTransformerPtr notifyToJSONTransformer();
    static JSONValueTransformerPtr refIdJSONTransformer();
    static JSONValueTransformerPtr notifyByJSONTransformer();

    static constexpr std::string_view kViewAll = "ntf_all";
    static constexpr std::string_view kViewWithoutFollowRequest = "ntf_AllWithoutFollowRequest";
    static constexpr std::string_view kViewImportant = "ntf_important";
    static constexpr std::string_view kViewUnimportant = "ntf_unimportant";
    static constexpr std::string_view kViewUnread = "ntf_unread";
    static constexpr std::string_view kViewUserFollowRequire = "ntf_userFollowRequire";
    static constexpr std::string_view kGroupAll = "all";
    // Persisted by the service: the follow-request notification type.
    static constexpr int64_t kFollowRequestType = 15;

    // Important unless `notifyType` is 1 (new follower), 2 (like), 4 (inspired by your klippet) or
    // 22 (profile viewed); a missing type is important.
    bool isImportantType() const;
    // `notifyType` as an integer, 0 when missing.
    int64_t notifyTypeValue() const { return notifyType().int64Value(); }
    // `checked` is YES (a number equal to 1).
    bool isChecked() const { return checked().isNumber() && checked().doubleValue() == 1.0; }
    // `checked` is absent or NO.
    bool isUnread() const { return checked().isNull() || (checked().isNumber() && checked().doubleValue() == 0.0); }

    // Each call builds a new object. The filtered views need "ntf_all" registered first.
    static std::shared_ptr<KVView> databaseViewAll();
    static std::shared_ptr<KVFilteredView> databaseViewWithoutFollowRequest();
    static std::shared_ptr<KVFilteredView> databaseViewImportant();
    static std::shared_ptr<KVFilteredView> databaseViewUnimportant();
    static std::shared_ptr<KVFilteredView> databaseViewUnread();
    static std::shared_ptr<KVFilteredView> databaseViewUserFollowRequire();
    // Mappings over the single group "all" of "ntf_all", "ntf_unread", "ntf_important", "ntf_unimportant".
    static KVViewMappings allNotificationMapping();
    static KVViewMappings unreadNotificationMapping();
    static KVViewMappings importantNoficationMapping();
    static KVViewMappings unimportantNoficationMapping();

    // Stores each notification under its `notifyId` (a notification without one is skipped),
    // queued on the user database's read-write connection. Nothing without a user database.
    static void saveNotifications(const std::vector<std::shared_ptr<const RHONotification>>& notifications);
    // Marks every stored notification read in one queued write: only those whose `checked` is not
    // YES are rewritten (as copies with `checked` YES). Nothing without a user database.
    static void markAllAsRead();

    std::optional<std::string> refBid() const { return stringAt(kRefBidField); }
    void setRefBid(const std::optional<std::string>& value) { setStringAt(kRefBidField, value); }
    std::optional<std::string> refImgPath() const { return stringAt(kRefImgPathField); }
    void setRefImgPath(const std::optional<std::string>& value) { setStringAt(kRefImgPathField, value); }
    const Value& checked() const { return valueAt(kCheckedField); }
    void setChecked(Value value) { setValueAt(kCheckedField, std::move(value)); }
    std::optional<std::string> notifyId() const { return stringAt(kNotifyIdField); }
    void setNotifyId(const std::optional<std::string>& value) { setStringAt(kNotifyIdField, value); }
    std::shared_ptr<const RHOUser> notifyTo() const { return modelAt<RHOUser>(kNotifyToField); }
    void setNotifyTo(std::shared_ptr<const RHOUser> value) { setModelAt(kNotifyToField, std::move(value)); }
    std::optional<Date> notifyTime() const { return dateAt(kNotifyTimeField); }
    void setNotifyTime(const std::optional<Date>& value) { setDateAt(kNotifyTimeField, value); }
    std::optional<std::string> refId() const { return stringAt(kRefIdField); }
    void setRefId(const std::optional<std::string>& value) { setStringAt(kRefIdField, value); }
    const Value& notifyType() const { return valueAt(kNotifyTypeField); }
    void setNotifyType(Value value) { setValueAt(kNotifyTypeField, std::move(value)); }
    std::shared_ptr<const RHOUser> notifyBy() const { return modelAt<RHOUser>(kNotifyByField); }
    void setNotifyBy(std::shared_ptr<const RHOUser> value) { setModelAt(kNotifyByField, std::move(value)); }
    std::optional<std::string> message() const { return stringAt(kMessageField); }
    void setMessage(const std::optional<std::string>& value) { setStringAt(kMessageField, value); }
    std::optional<std::string> url() const { return stringAt(kUrlField); }
    void setUrl(const std::optional<std::string>& value) { setStringAt(kUrlField, value); }
    std::optional<std::string> subject() const { return stringAt(kSubjectField); }
    void setSubject(const std::optional<std::string>& value) { setStringAt(kSubjectField, value); }
};

}  // namespace rh
