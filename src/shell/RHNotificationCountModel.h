// The notification counts of the signed-in user, read from the stored notifications:
//
// RHNotificationCountModel watches the view of unread notifications ("ntf_unread") of the user's
// key-value database and publishes the unread count and the unread count of important types
// (every type but 1, 2, 4 and 22; follow requests count), recounting after every commit that
// changes that view. fetchFromServer() stores the newest page of notifications (99) while a user is
// signed in; a notification read on this device stays read. markAllAsRead() marks every unread
// notification read in one queued write; before the view is set up it records error -11 of
// "hop.reel.kvstore" (a stored unread row without a string id: -10).
//
// RHFriendUnreadCountModel: the unread direct messages from people the user follows, as the messaging
// engine publishes them (RHMessagingEngine::friendUnreadCount, every value mirrored); 0 while no
// engine publishes a count.
//
// RHTabbarNotificationUnreadCountViewModel: the inbox tab's badge number = unread notifications +
// friends' unread messages, recomputed on each new value and on "NewNotifactionNumber".
//
// RHUserViewModelManager: the per-user holder of the shared count, housekeeping and follow-request
// models; dropped at sign-out
// (resetInstance) so the next user gets fresh objects. Making the holder and its members is
// serialised (any thread).
//
// Everything else: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/base/Observable.h"
#include "services/RHKVStoreViewModel.h"
#include "shell/RHNotificationViewModels.h"
#include "store/StoreSeams.h"

namespace rh {

class RHNotificationCountModel final : public RHKVStoreViewModel {
public:
    static constexpr int64_t kDownloadPageSize = 99;

    // A count model of the signed-in user's database (or of `database`), counted at once.
    static std::shared_ptr<RHNotificationCountModel> create(std::shared_ptr<KVDatabase> database = nullptr);

    std::string viewKey() const override;
    std::shared_ptr<KVExtension> databaseView() const override;
    void mappingDataModified() override { updateCount(); }

    void updateCount();
    const Observable<int64_t>& unreadNotificationCount() const { return unread_; }
    const Observable<int64_t>& unreadImportantNotificationCount() const { return unreadImportant_; }

    static void fetchFromServer();
    void markAllAsRead();

    explicit RHNotificationCountModel(std::shared_ptr<KVDatabase> database) : RHKVStoreViewModel(std::move(database)) {}

private:
    Observable<int64_t> unread_{0};
    Observable<int64_t> unreadImportant_{0};
};

class RHFriendUnreadCountModel {
public:
    // Bound to the count of the installed messaging engine (StoreSeams::messagingEngine()).
    RHFriendUnreadCountModel();
    // Bound to `engine`'s count when it publishes one (it stays 0 otherwise); the engine is kept
    // alive with this object.
    explicit RHFriendUnreadCountModel(std::shared_ptr<RHMessagingEngine> engine);

    const Observable<int64_t>& friendUnreadCount() const { return friendUnread_; }
    // Sets the count directly (an engine without a published count).
    void setFriendUnreadCount(int64_t count) { friendUnread_.set(count); }

private:
    std::shared_ptr<RHMessagingEngine> engine_;
    Observable<int64_t> friendUnread_{0};
    Subscription engineSubscription_;  // last: ends before the count it feeds
};

class RHTabbarNotificationUnreadCountViewModel final
    : public RHViewModel,
      public std::enable_shared_from_this<RHTabbarNotificationUnreadCountViewModel> {
public:
    static std::shared_ptr<RHTabbarNotificationUnreadCountViewModel> create();
    ~RHTabbarNotificationUnreadCountViewModel() override;

    const Observable<int64_t>& badgeNumber() const { return badge_; }
    const std::shared_ptr<RHFriendUnreadCountModel>& unreadVM() const { return unreadVM_; }
    const std::shared_ptr<RHNotificationCountModel>& notificationCountVM() const { return countVM_; }
    void updateBadge();

private:
    RHTabbarNotificationUnreadCountViewModel() = default;
    Observable<int64_t> badge_{0};
    std::shared_ptr<RHFriendUnreadCountModel> unreadVM_;
    std::shared_ptr<RHNotificationCountModel> countVM_;
    Subscription friendSubscription_;
    Subscription countSubscription_;
};

class RHUserViewModelManager {
public:
    static std::shared_ptr<RHUserViewModelManager> shareInstance();
    static void resetInstance();
    std::shared_ptr<RHNotificationCountModel> notificationCountVM();
    std::shared_ptr<RHNotificationManagerViewModel> notificationManagerVM();
    std::shared_ptr<RHFollowRequestNotificationManagerViewModel> followRequestNotificationManagerVM();

private:
    std::mutex mutex_;
    std::shared_ptr<RHNotificationCountModel> countVM_;
    std::shared_ptr<RHNotificationManagerViewModel> managerVM_;
    std::shared_ptr<RHFollowRequestNotificationManagerViewModel> followRequestVM_;
};

// Has the cache clean-up (RHVideoCacheUtil's message cleaner, run on its clean-up queue while a user
// is signed in) trim that user's notifications through the holder's notificationManagerVM(). A
// launch step.
void installNotificationTrimOnCacheCleanUp();

}  // namespace rh
