// RHCoreDataToKVStoreMigrator: copies what the entity stores hold of the inbox notifications and the
// configuration items into the key-value databases, once per user database (flag "notification"
// in collection "migrator" of the user database) and once per device (flag "configItem" of the
// common database). Flags are never cleared; a copy interrupted before its last write runs again.
//
// Threads: each copy is one block on the global queue that reads the entity stores through that
// thread's own contexts (AppContext) and writes through the target database's background
// read-write connection, queued. The block holds the database it started with, so a sign-out while
// it runs never redirects its writes to another user's file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Completion.h"
#include "platform/base/Value.h"
#include "platform/entity/Predicate.h"

namespace rh {

class NotificationEntity;
class RHONotification;
class ManagedObjectContext;

class RHCoreDataToKVStoreMigrator {
public:
    static constexpr const char* kFlagCollection = "migrator";
    static constexpr const char* kNotificationFlag = "notification";
    static constexpr const char* kConfigItemFlag = "configItem";
    // Most notifications copied: the newest by `notifyTime`.
    static constexpr size_t kNotificationLimit = 500;
    // The key of a notification that has no id.
    static constexpr const char* kMissingNotifyId = "xxx";

    static RHCoreDataToKVStoreMigrator& shareInstance();

    // Start the copies on the global queue and return at once. `done` (optional, on the main queue)
    // follows the copy's last write, or its decision to copy nothing.
    void processNotificationMigrator(Completion<void> done = {});
    void processConfigItemMigrator(Completion<void> done = {});

    // `notifyTo` equals the user id.
    static Predicate myNotificationPredicate(const std::string& userId);
    // Notification rows of the user, newest `notifyTime` first, at most kNotificationLimit.
    static FetchRequest notificationCoredataFetchRequest(const std::string& userId);
    // All configuration items of a store, in descending `itemKey` order.
    static FetchRequest configItemFetchRequest();

    // The field copy of one notification row; causing users are looked up in `remote`.
    static std::shared_ptr<RHONotification> notificationFromRow(const NotificationEntity& row,
                                                                ManagedObjectContext& remote);

private:
    RHCoreDataToKVStoreMigrator() = default;
};

}  // namespace rh
