// The notification view models over the stored notifications of the signed-in user:
//
// RHNotificationViewModel: one per inbox row; the row's fields and its follow-request actions.
// accecptFollowRequire() posts "rest/v2/users/acceptFollow/<sender userId>" on the older pipeline
// and, on success, stores the notification as a new follower (type 1, now, sender following 1,
// no pending request) and marks the sender's `User` row following; rejectFollowRequire() posts
// "rest/v2/users/followdeny/<id>" and removes the notification after success only. Either shows
// its progress through displaySendStatus.
//
// RHNotificationManagerViewModel: clearMessages() trims the collection in one transaction (any
// thread): important notifications beyond the newest 500, and unimportant ones beyond the newest
// 1000 of all, go; follow requests are never trimmed.
//
// RHFollowRequestNotificationManagerViewModel: the observable number of pending follow requests
// ("ntf_userFollowRequire"), and turnAllFollowRequestToFollowing(), which rewrites every pending
// request as a read new-follower notification.
//
// Main thread only, apart from clearMessages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Observable.h"
#include "services/RHKVStoreViewModel.h"
#include "store/RHONotification.h"

namespace rh {

inline constexpr std::string_view RHNotificationViewModelFollowRequestAccept = "RHNotificationViewModelFollowRequestAccept";
inline constexpr std::string_view RHNotificationViewModelFollowRequestReject = "RHNotificationViewModelFollowRequestReject";
inline constexpr std::string_view RHNotificationViewModelSendStatusSending = "RHNotificationViewModelSendStatusSending";
inline constexpr std::string_view RHNotificationViewModelSendStatusSendSuccess = "RHNotificationViewModelSendStatusSendSuccess";
inline constexpr std::string_view RHNotificationViewModelSendStatusSendFailed = "RHNotificationViewModelSendStatusSendFailed";

class RHNotificationViewModel final : public RHViewModel, public std::enable_shared_from_this<RHNotificationViewModel> {
public:
    static std::shared_ptr<RHNotificationViewModel> initWithModel(std::shared_ptr<const RHONotification> model);

    const std::shared_ptr<const RHONotification>& object() const { return object_; }
    std::string notifyId() const { return object_->notifyId().value_or(""); }
    int64_t type() const { return object_->notifyTypeValue(); }
    std::optional<std::string> message() const { return object_->message(); }
    std::optional<std::string> truncatedMessage() const { return object_->message(); }
    // The sender's handle when not empty, else the nickname.
    std::string notifyByName() const;
    const std::optional<std::string>& followRequestDecided() const { return decided_; }
    const Observable<std::optional<std::string>>& displaySendStatus() const { return status_; }

    // Stores / removes the notification under its id.
    void save();
    void deleteFromDb();
    void accecptFollowRequire();
    void rejectFollowRequire();

private:
    explicit RHNotificationViewModel(std::shared_ptr<const RHONotification> model) : object_(std::move(model)) {}
    void decideFollowRequest(bool accept);

    std::shared_ptr<const RHONotification> object_;
    std::optional<std::string> decided_;
    Observable<std::optional<std::string>> status_;
};

class RHNotificationManagerViewModel final : public RHViewModel {
public:
    static constexpr size_t kImportantKept = 500;
    static constexpr size_t kAllKept = 1000;
    // Trims the stored notifications of the signed-in user (nothing without one).
    void clearMessages();
    void markAllAsRead() { RHONotification::markAllAsRead(); }
};

class RHFollowRequestNotificationManagerViewModel final : public RHKVStoreViewModel {
public:
    static std::shared_ptr<RHFollowRequestNotificationManagerViewModel> create(
        std::shared_ptr<KVDatabase> database = nullptr);
    explicit RHFollowRequestNotificationManagerViewModel(std::shared_ptr<KVDatabase> database)
        : RHKVStoreViewModel(std::move(database)) {}

    std::string viewKey() const override { return std::string(RHONotification::kViewUserFollowRequire); }
    std::shared_ptr<KVExtension> databaseView() const override { return RHONotification::databaseViewUserFollowRequire(); }
    void mappingDataModified() override { updateCount(); }
    void updateCount();
    const Observable<int64_t>& followRequestsCount() const { return count_; }
    void turnAllFollowRequestToFollowing();

private:
    Observable<int64_t> count_{0};
};

}  // namespace rh
