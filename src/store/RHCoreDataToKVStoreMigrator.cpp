/*
 * Copies notifications and configuration items from the entity stores into the key-value
 * databases. Each public call posts one block to the global queue; the block checks its flag,
 * reads the rows, turns them into models and queues the writes on the target database's background
 * connection. The flag is written with or after the data, so a set flag means the copy was queued
 * ahead of it. Every path that copies nothing still reports through finishMigration(), while a
 * real copy passes `done` to its last write.
 */
#include "store/RHCoreDataToKVStoreMigrator.h"

#include <utility>
#include <vector>

#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/ConfigItem.h"
#include "store/Notification.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh {

namespace kv_migrator_detail {

// Used by the paths that write nothing. The completion is posted rather than called here, because
// the copies run on a global queue thread and callers expect it on the main queue.
void finishMigration(Completion<void> done) {
    if (!done) return;
    mainQueue().post([done = std::move(done)]() mutable { done(); });
}

// A flag of collection "migrator", read in a read transaction (missing reads as NO).
bool readMigrationFlag(RHOKVStoreManager& manager, const char* flag) {
    // Stays false when the read fails, so an unreadable flag leads to another copy rather than to
    // a skipped one.
    bool set = false;
    Status read = manager.bgReadonlyConnection()->read([&set, flag](KVReadTransaction& tx) {
        if (auto object = tx.object(flag, RHCoreDataToKVStoreMigrator::kFlagCollection)) {
            set = object->value().boolValue();
        }
    });
    if (!read.ok()) RH_LOG(Error) << "reading migration flag " << flag << ": " << read.error().localizedDescription();
    return set;
}

// The newer user of a `User` row of the server-data store found by one attribute, or nullptr.
std::shared_ptr<RHOUser> storedUserBy(ManagedObjectContext& remote, const char* attribute, Value value) {
    FetchRequest request(User::kEntityName, Predicate::equal(attribute, std::move(value)));
    request.fetchLimit = 1;
    auto found = remote.fetch<User>(request);
    // A failed fetch and a missing user give the same answer, so one unreadable user does not stop
    // the copy of the notification.
    if (!found.ok() || found.value().empty()) return nullptr;
    return RHOUser::fromPropertyDictionary(found.value().front()->toNewUser());
}

// Tries the user id first, then the bid, and builds a user from the row's own fields only when
// both are unset or empty. A non-empty id that finds nobody gives nullptr; the bid is not tried
// after it.
std::shared_ptr<RHOUser> causingUser(const NotificationEntity& row, ManagedObjectContext& remote) {
    auto by = row.notifyBy();
    auto byBid = row.notifyByBid();
    if (by && !by->empty()) {
        // An id that is no whole number matches no row.
        auto id = Value(*by).exactInt64();
        return id ? storedUserBy(remote, "userID", Value(*id)) : nullptr;
    }
    if (byBid && !byBid->empty()) return storedUserBy(remote, "bid", Value(*byBid));
    // No lookup is possible here, so the name and secret kept in the row are what remains of the
    // causing user. With `notifyBy` unset the user id becomes 0.
    auto user = std::make_shared<RHOUser>();
    user->setBid(byBid);
    user->setUserId(Value(by ? Value(*by).int64Value() : int64_t(0)));
    user->setNickName(row.notifyByName());
    if (auto secret = row.notifyBySecret()) user->setSecret(Value(*secret));
    return user;
}

// A configuration item's content as parsed JSON, when the item is stored and parses.
std::optional<Value> configItemContent(std::string_view key) {
    // Callers get nullopt both for an item that is not stored and for one that does not parse, and
    // treat the two alike.
    auto item = ConfigItem::getByItemKeyLocal(key);
    if (!item) return std::nullopt;
    return item->toJson();
}

// The chart or list entries of an item read as models; entries that cannot be read, or lack their
// key field, are skipped (never stored under an empty key).
template <class T, class KeyOf>
std::vector<std::pair<std::string, std::shared_ptr<const T>>> configItemModels(std::string_view itemKey, KeyOf keyOf) {
    std::vector<std::pair<std::string, std::shared_ptr<const T>>> out;
    auto content = configItemContent(itemKey);
    // Content that is missing or not an array gives an empty list, so the caller still queues its
    // write and the migration goes on to its flag.
    if (!content || !content->isArray()) return out;
    for (const auto& entry : *content->ifArray()) {
        auto model = JSONAdapter::modelOfClass<T>(entry);
        if (!model.ok()) continue;
        std::optional<std::string> key = keyOf(*model.value());
        if (!key || key->empty()) continue;
        // Entries keep their order and duplicates are not removed; when two share a key, the later
        // one is written last and replaces the earlier.
        out.emplace_back(std::move(*key), std::move(model).value());
    }
    return out;
}

template <class T>
void queueModelWrites(KVConnection& connection, std::vector<std::pair<std::string, std::shared_ptr<const T>>> models,
                      std::string collection) {
    // The block may run after this function has returned, so it owns the models and the collection
    // name instead of referring to them. All entries of one call share one transaction.
    connection.asyncReadWrite(
        [models = std::move(models), collection = std::move(collection)](KVReadWriteTransaction& tx) {
            for (const auto& [key, model] : models) {
                tx.setObject(std::static_pointer_cast<const Archivable>(model), key, collection);
            }
        });
}

void copyNotifications(Completion<void> done) {
    // The database this copy started with; it is held to the end whatever the session does.
    auto manager = RHOKVStoreManager::userInstance();
    auto userId = StoreSeams::currentUserId();
    // Stops when there is no user database, when nobody is signed in, or when the database belongs
    // to a different id than the session, as can happen while the user is changing.
    if (!manager || !userId || manager->userId() != userId) {
        // Never copy one user's notifications into another user's database.
        finishMigration(std::move(done));
        return;
    }
    // Checked before the fetch, so a finished migration costs one small read and never touches the
    // entity store.
    if (readMigrationFlag(*manager, RHCoreDataToKVStoreMigrator::kNotificationFlag)) {
        finishMigration(std::move(done));
        return;
    }
    auto remote = AppContext::remoteContext();
    // A missing context is turned into an error result, so it takes the same logged exit as a
    // failed fetch and leaves the flag unset.
    auto rows = remote ? remote->fetch<NotificationEntity>(RHCoreDataToKVStoreMigrator::notificationCoredataFetchRequest(*userId))
                       : Result<std::vector<std::shared_ptr<NotificationEntity>>>(Error::invalidArgument("no store"));
    if (!rows.ok()) {
        // The flag stays unset: an unreadable store is copied at the next chance, not skipped for good.
        RH_LOG(Error) << "notification migration: " << rows.error().debugDescription();
        finishMigration(std::move(done));
        return;
    }
    std::vector<std::shared_ptr<const RHONotification>> copies;
    copies.reserve(rows.value().size());
    // Rows belong to this thread's context, so they are converted here; the write block, which
    // runs later, receives only the finished models.
    for (const auto& row : rows.value()) {
        copies.push_back(RHCoreDataToKVStoreMigrator::notificationFromRow(*row, *remote));
    }
    manager->bgReadwriteConnection()->asyncReadWrite(
        [copies = std::move(copies)](KVReadWriteTransaction& tx) {
            for (const auto& n : copies) {
                tx.setObject(std::static_pointer_cast<const Archivable>(n),
                             n->notifyId().value_or(RHCoreDataToKVStoreMigrator::kMissingNotifyId),
                             RHONotification::collectionName());
            }
            // Set in the same transaction as the copies, so the flag is not stored apart from
            // them. It is also set when there were no rows, and an empty inbox is not fetched
            // again.
            tx.setObject(Value(true), RHCoreDataToKVStoreMigrator::kNotificationFlag,
                         RHCoreDataToKVStoreMigrator::kFlagCollection);
        },
        std::move(done));
}

void copyConfigItems(Completion<void> done) {
    auto common = RHOKVStoreManager::commonInstance();
    if (!common || readMigrationFlag(*common, RHCoreDataToKVStoreMigrator::kConfigItemFlag)) {
        finishMigration(std::move(done));
        return;
    }
    KVConnection& writer = *common->bgReadwriteConnection();

    // "parameters": each key and value of a JSON object; any other content contributes nothing.
    Value parameters = Value::dictionary();
    if (auto content = configItemContent("parameters"); content && content->isDictionary()) parameters = *content;
    writer.asyncReadWrite([parameters = std::move(parameters)](KVReadWriteTransaction& tx) {
        for (const auto& [key, value] : *parameters.ifDictionary()) tx.setObject(value, key, "parameters");
    });

    queueModelWrites(writer,
                     configItemModels<RHOTopSong>("topSong",
                                                  [](const RHOTopSong& s) -> std::optional<std::string> {
                                                      // Tests the field itself because trackId() yields a
                                                      // plain number, which cannot show that the field was
                                                      // absent. A track id of 42 is stored under the key
                                                      // "42".
                                                      if (s.fieldValue(RHOTopSong::kTrackIdField).isEmpty()) {
                                                          return std::nullopt;
                                                      }
                                                      return std::to_string(s.trackId());
                                                  }),
                     RHOTopSong::collectionName());
    queueModelWrites(writer, configItemModels<RHOUser>("topUser", [](const RHOUser& u) { return u.bid(); }),
                     "topUser");
    queueModelWrites(writer, configItemModels<RHOBanner>("banners", [](const RHOBanner& b) { return b.tag(); }),
                     RHOBanner::collectionName());

    // Must remain the last write queued: the data goes out in four separate transactions before
    // it, and a flag stored earlier could mark an interrupted copy as complete. Running again
    // writes the same keys, so entries are replaced, not doubled.
    writer.asyncReadWrite(
        [](KVReadWriteTransaction& tx) {
            tx.setObject(Value(true), RHCoreDataToKVStoreMigrator::kConfigItemFlag,
                         RHCoreDataToKVStoreMigrator::kFlagCollection);
        },
        std::move(done));
}

}  // namespace kv_migrator_detail

// Never destroyed, so it stays usable for code that still runs while the process exits.
RHCoreDataToKVStoreMigrator& RHCoreDataToKVStoreMigrator::shareInstance() {
    static auto* const instance = new RHCoreDataToKVStoreMigrator();
    return *instance;
}

void RHCoreDataToKVStoreMigrator::processNotificationMigrator(Completion<void> done) {
    globalQueue().post([done = std::move(done)]() mutable { kv_migrator_detail::copyNotifications(std::move(done)); });
}

void RHCoreDataToKVStoreMigrator::processConfigItemMigrator(Completion<void> done) {
    globalQueue().post([done = std::move(done)]() mutable { kv_migrator_detail::copyConfigItems(std::move(done)); });
}

Predicate RHCoreDataToKVStoreMigrator::myNotificationPredicate(const std::string& userId) {
    return Predicate::equal("notifyTo", Value(userId));
}

FetchRequest RHCoreDataToKVStoreMigrator::notificationCoredataFetchRequest(const std::string& userId) {
    // The descending sort is what makes the limit keep the newest rows: of 620 notifications, the
    // 500 latest are copied and the 120 oldest are left out.
    FetchRequest request(NotificationEntity::kEntityName, myNotificationPredicate(userId),
                         {SortDescriptor{"notifyTime", false}});
    request.fetchLimit = kNotificationLimit;
    return request;
}

FetchRequest RHCoreDataToKVStoreMigrator::configItemFetchRequest() {
    return FetchRequest(ConfigItem::kEntityName, Predicate(), {SortDescriptor{"itemKey", false}});
}

std::shared_ptr<RHONotification> RHCoreDataToKVStoreMigrator::notificationFromRow(const NotificationEntity& row,
                                                                                  ManagedObjectContext& remote) {
    auto n = std::make_shared<RHONotification>();
    auto id = row.notifyId();
    // An empty id is treated like a missing one, so the write step always has a non-empty key.
    n->setNotifyId(id && !id->empty() ? *id : std::string(kMissingNotifyId));
    // An unset flag stays an empty value instead of becoming NO, so the copy still shows that the
    // row never held one. The type below is handled the same way.
    n->setChecked(row.checked() ? Value(*row.checked()) : Value());
    n->setMessage(row.message());
    n->setNotifyBy(kv_migrator_detail::causingUser(row, remote));
    // A row without a time gets the epoch, second 0, so the copy always carries a date.
    n->setNotifyTime(row.notifyTime().value_or(Date::fromSeconds(0)));
    auto to = std::make_shared<RHOUser>();
    // The recipient is not looked up: only the id and image path from the row are filled in. The
    // id is text in the row and a number in the model, so "77" becomes 77, and an unset one
    // becomes 0.
    to->setUserId(Value(row.notifyTo() ? Value(*row.notifyTo()).int64Value() : int64_t(0)));
    to->setIcon(row.notifyToImgPath());
    n->setNotifyTo(std::move(to));
    n->setNotifyType(row.notifyType() ? Value(int64_t(*row.notifyType())) : Value());
    n->setRefBid(row.refBid());
    n->setRefId(row.refId());
    n->setRefImgPath(row.refImgPath());
    n->setSubject(row.subject());
    n->setUrl(row.url());
    return n;
}

}  // namespace rh
