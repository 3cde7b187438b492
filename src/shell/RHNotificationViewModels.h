// The notification view models over the stored notifications of the signed-in user:
//
// RHNotificationViewModel: one per inbox row; the row's fields (read from the notification when
// asked; the relation to the sender from the sender's `User` row, cachedNotifyBy), its
// follow-request actions and the follow-back toggle.
// accecptFollowRequire() posts "rest/v2/users/acceptFollow/<sender userId>" on the older pipeline
// and, on success, stores the notification as a new follower (type 1, now, sender following 1,
// no pending request) and marks the sender's `User` row following; rejectFollowRequire() posts
// "rest/v2/users/followdeny/<id>" and removes the notification after success only. Either shows
// its progress through displaySendStatus.
//
// RHNotificationManagerViewModel: mappings of the important and of all notifications, and
// clearMessages(), which trims the collection in one transaction (any thread): important
// notifications beyond the newest 500, and unimportant ones beyond the newest 1000 of all, go;
// follow requests are never trimmed.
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
#include "platform/base/Value.h"
#include "services/RHKVStoreViewModel.h"
#include "store/RHONotification.h"

namespace rh {

class User;
class _User;

inline constexpr std::string_view RHNotificationViewModelFollowRequestAccept = "RHNotificationViewModelFollowRequestAccept";
inline constexpr std::string_view RHNotificationViewModelFollowRequestReject = "RHNotificationViewModelFollowRequestReject";
inline constexpr std::string_view RHNotificationViewModelSendStatusSending = "RHNotificationViewModelSendStatusSending";
inline constexpr std::string_view RHNotificationViewModelSendStatusSendSuccess = "RHNotificationViewModelSendStatusSendSuccess";
inline constexpr std::string_view RHNotificationViewModelSendStatusSendFailed = "RHNotificationViewModelSendStatusSendFailed";

class RHNotificationViewModel final : public RHViewModel, public std::enable_shared_from_this<RHNotificationViewModel> {
public:
    static std::shared_ptr<RHNotificationViewModel> initWithModel(std::shared_ptr<const RHONotification> model);

    // The wrapped notification; checked and follow-back changes replace it with an edited copy.
    const std::shared_ptr<const RHONotification>& object() const { return object_; }

    // Read from the notification each time they are asked.
    std::string notifyId() const { return object_->notifyId().value_or(""); }
    int64_t type() const { return object_->notifyTypeValue(); }
    std::optional<std::string> url() const { return object_->url(); }
    std::optional<std::string> message() const { return object_->message(); }
    // The whole message: the cells shorten it themselves.
    std::optional<std::string> truncatedMessage() const { return object_->message(); }
    std::optional<std::string> subject() const { return object_->subject(); }
    std::optional<std::string> refId() const { return object_->refId(); }
    std::optional<std::string> refBid() const { return object_->refBid(); }
    // Stored paths made absolute (convertToAbosolutePath); nullopt when missing or refused.
    std::optional<std::string> refImgURL() const;

    // The sender ("notifyBy").
    std::optional<std::string> notifyByBid() const;
    Value notifyByUserId() const;
    // The sender's handle when not empty, else the nickname.
    std::string notifyByName() const;
    std::optional<std::string> notifyByImgURL() const;
    bool isNotifyBySecret() const;
    // The relation to the sender: from the sender's `User` row when it resolves (followed,
    // following, followRequested, featured), else from the notification's sender (featuredScope
    // for the last). Null when unknown.
    Value notifyByFollowed();
    Value notifyByFollowing();
    Value notifyByfollowRequested();
    Value notifyByFeaturedScope();
    // The three relations together, {"followed", "following", "followRequested"} (each a bool or
    // null), told again whenever the shown sender changes (followBack's optimistic change, its
    // outcome). Set on the main thread.
    const Observable<Value>& notifyByRelation();

    // The recipient ("notifyTo").
    Value notifyToUserId() const;
    std::optional<std::string> notifyToImgURL() const;
    Value notifyToFeaturedScope() const;
    bool isFeatured() const { return notifyToFeaturedScope().int64Value() > 0; }
    // Never set.
    std::optional<std::string> notifyToUserBId() const { return std::nullopt; }

    bool checked() const { return object_->isChecked(); }
    // In memory only; save() stores it.
    void setChecked(bool checked);

    // The sender's row of the server-data store, found by `userID` (else by `bid`) on first use
    // and made from the sender (saved at once) when there is none; kept for this object's life.
    // nullptr without a server-data store or a sender.
    std::shared_ptr<User> cachedNotifyBy();

    const std::optional<std::string>& followRequestDecided() const { return decided_; }
    const Observable<std::optional<std::string>>& displaySendStatus() const { return status_; }

    // Stores / removes the notification under its id.
    void save();
    void deleteFromDb();
    void accecptFollowRequire();
    void rejectFollowRequire();
    // Toggles the user's follow of the sender: a followed sender or a pending request is undone,
    // otherwise the sender is followed (UserActions, optimistic). The shown sender changes at once;
    // a success stores the notification, a failure shows the reverted row without storing.
    void followBack();

private:
    explicit RHNotificationViewModel(std::shared_ptr<const RHONotification> model) : object_(std::move(model)) {}
    void decideFollowRequest(bool accept);
    void showSender(const User& row);
    Value senderRelation(std::optional<bool> (_User::*fromRow)() const, const Value& (RHOUser::*fromSender)() const);

    std::shared_ptr<const RHONotification> object_;
    std::optional<std::string> decided_;
    Observable<std::optional<std::string>> status_;
    Observable<Value> relation_;
    bool relationKnown_ = false;
    Value currentRelation();
    std::shared_ptr<User> cachedNotifyBy_;
    bool notifyByResolved_ = false;
};

// Per-user housekeeping of the stored notifications. Made with create() (any thread): it registers
// the views of important and of all notifications when missing and keeps a mapping of each (group
// "all") on a read-only connection of its own, moved to the newest commit on every change
// notification of the database (on the main thread).
class RHNotificationManagerViewModel final : public RHViewModel,
                                             public std::enable_shared_from_this<RHNotificationManagerViewModel> {
public:
    static constexpr size_t kImportantKept = 500;
    static constexpr size_t kAllKept = 1000;

    // nullptr: the signed-in user's database (none: no connection, empty mappings).
    static std::shared_ptr<RHNotificationManagerViewModel> create(std::shared_ptr<KVDatabase> database = nullptr);
    ~RHNotificationManagerViewModel() override;

    const std::shared_ptr<KVViewMappings>& priorityMapping() const { return priorityMapping_; }
    const std::shared_ptr<KVViewMappings>& allMapping() const { return allMapping_; }
    const std::shared_ptr<KVConnection>& uiReadonlyConnection() const { return uiReadonlyConnection_; }

    // Trims the stored notifications of the signed-in user (nothing without one).
    void clearMessages();
    void markAllAsRead() { RHONotification::markAllAsRead(); }

private:
    RHNotificationManagerViewModel() = default;
    void setUp(std::shared_ptr<KVDatabase> database);
    void updateMappings();

    std::shared_ptr<KVDatabase> database_;
    std::shared_ptr<KVViewMappings> priorityMapping_;
    std::shared_ptr<KVViewMappings> allMapping_;
    std::shared_ptr<KVConnection> uiReadonlyConnection_;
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
