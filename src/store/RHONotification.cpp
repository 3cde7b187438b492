/*
 * Describes a notification's fields, defines the database views that sort and split the stored
 * notifications, and writes notifications to the current user's database. One view holds every
 * notification, newest id number first, and the others filter that view, so it has to be present
 * before they can be used. Saving and marking as read both queue a transaction on the read-write
 * connection and return before it has run. Without a user database both do nothing.
 */
#include "store/RHONotification.h"

#include "platform/foundation/Bundle.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHOKVStoreManager.h"

namespace rh {

// The factory in the class table uses this constructor too, so a notification made there starts
// with the present time. The unarchiving constructor sets no time of its own.
RHONotification::RHONotification() : RHOModelBase(jsonModelClass()) { setNotifyTime(Date::now()); }
RHONotification::RHONotification(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHONotification::JSONKeyPathsByPropertyKey() {
    return {
        {"refBid", "refBid"},     {"refImgPath", "refImgPath"}, {"checked", "checked"}, {"notifyId", "notifyId"},
        {"notifyTo", "notifyTo"}, {"notifyTime", "notifyTime"}, {"refId", "refId"},     {"notifyType", "notifyType"},
        {"notifyBy", "notifyBy"}, {"message", "message"},       {"url", "url"},         {"subject", "subject"}};
}

// The id has to end up as a string because saveNotifications() uses it as the database key.
JSONValueTransformerPtr RHONotification::notifyIdJSONTransformer() { return JSONAdapter::stringValueJSONTransformer(); }
JSONValueTransformerPtr RHONotification::notifyToJSONTransformer() {
    return JSONAdapter::dictionaryTransformerWithModelClass(RHOUser::jsonModelClass());
}
JSONValueTransformerPtr RHONotification::refIdJSONTransformer() { return JSONAdapter::stringValueJSONTransformer(); }
JSONValueTransformerPtr RHONotification::notifyByJSONTransformer() {
    return JSONAdapter::dictionaryTransformerWithModelClass(RHOUser::jsonModelClass());
}

const JSONModelClass& RHONotification::jsonModelClass() {
    static const JSONModelClass* const cls = newRHOModelClass<RHONotification>(nullptr, [](JSONModelClass::Builder& b) {
        b.field("refBid", JSONFieldKind::String);
        b.field("refImgPath", JSONFieldKind::String);
        b.field("checked", JSONFieldKind::Number);
        b.field("notifyId", JSONFieldKind::String);
        b.modelField("notifyTo", RHOUser::jsonModelClass());
        b.field("notifyTime", JSONFieldKind::Date);
        b.field("refId", JSONFieldKind::String);
        b.field("notifyType", JSONFieldKind::Number);
        b.modelField("notifyBy", RHOUser::jsonModelClass());
        b.field("message", JSONFieldKind::String);
        b.field("url", JSONFieldKind::String);
        b.field("subject", JSONFieldKind::String);
        b.transformer("notifyId", notifyIdJSONTransformer());
        b.transformer("notifyTo", notifyToJSONTransformer());
        b.transformer("refId", refIdJSONTransformer());
        b.transformer("notifyBy", notifyByJSONTransformer());
    });
    return *cls;
}

// A notification without a type counts as important, and so does any type not listed: 3 gives
// true, 22 gives false. A type added later thus shows up among the important ones until it is
// listed here.
bool RHONotification::isImportantType() const {
    const Value& type = notifyType();
    if (type.isNull()) return true;
    switch (type.int64Value()) {
        case 1:
        case 2:
        case 4:
        case 22:
            return false;
        default:
            return true;
    }
}

namespace {

// Gives nullptr when the item holds no model or one of another class, so callers must test the
// result. The pointer does not own the object; use it only while the item is alive.
const RHONotification* rhoNotificationOf(const KVViewItem& item) {
    return dynamic_cast<const RHONotification*>(item.object.model().get());
}

// Every view here takes the app's build as its version, so no separate number has to be raised by
// hand when a filter or the sorting changes.
std::string rhoNotificationViewVersion() { return Bundle::main().build(); }

// The order of the inbox: the leading decimal digits of the id as a signed 64-bit integer, the
// larger first.
int64_t rhoNotificationOrderNumber(const KVViewItem& item) {
    // Ids are compared as numbers because text order would put "9" ahead of "10" when the larger
    // comes first.
    const RHONotification* n = rhoNotificationOf(item);
    return n ? Value(n->notifyId().value_or(std::string())).int64Value() : 0;
}

// Wraps a test on a notification as a filter over kViewAll. The result keeps that view's order,
// and items that are not notifications are dropped before the test sees them.
std::shared_ptr<KVFilteredView> rhoNotificationFilter(std::function<bool(const RHONotification&)> keep) {
    return std::make_shared<KVFilteredView>(
        std::string(RHONotification::kViewAll),
        [keep = std::move(keep)](const std::string&, const KVViewItem& item) {
            const RHONotification* n = rhoNotificationOf(item);
            return n && keep(*n);
        },
        rhoNotificationViewVersion());
}

KVViewMappings rhoNotificationMapping(std::string_view view) {
    return KVViewMappings({std::string(RHONotification::kGroupAll)}, std::string(view));
}

}  // namespace

std::shared_ptr<KVView> RHONotification::databaseViewAll() {
    KVViewOptions options;
    options.allowedCollections = std::set<std::string, std::less<>>{collectionName()};
    options.sortKey = [](const std::string&, const KVViewItem& item, KVSortKey& key) {
        // Must give the same order as the comparator below, so change the two together.
        key.appendInt64(rhoNotificationOrderNumber(item), true);
    };
    return std::make_shared<KVView>(
        [](const KVViewItem& item) -> std::optional<std::string> {
            // Returning nullopt keeps an item out of the view. The cast guards against an object
            // of another class stored in this collection.
            if (item.collection != kClassName || !rhoNotificationOf(item)) return std::nullopt;
            return std::string(kGroupAll);
        },
        [](const std::string&, const KVViewItem& a, const KVViewItem& b) {
            // For ids 12 and 9 this gives -1, which puts 12 first. Comparing instead of
            // subtracting avoids signed overflow when the numbers lie far apart.
            int64_t ia = rhoNotificationOrderNumber(a), ib = rhoNotificationOrderNumber(b);
            return ia > ib ? -1 : (ia < ib ? 1 : 0);
        },
        rhoNotificationViewVersion(), std::move(options));
}

std::shared_ptr<KVFilteredView> RHONotification::databaseViewWithoutFollowRequest() {
    return rhoNotificationFilter([](const RHONotification& n) { return n.notifyTypeValue() != kFollowRequestType; });
}

// Together with the unimportant and the follow request views this splits the notifications without
// overlap: each one falls into exactly one of the three. Keep the follow request test in both of
// the first two, or those requests would appear twice.
std::shared_ptr<KVFilteredView> RHONotification::databaseViewImportant() {
    return rhoNotificationFilter(
        [](const RHONotification& n) { return n.isImportantType() && n.notifyTypeValue() != kFollowRequestType; });
}

std::shared_ptr<KVFilteredView> RHONotification::databaseViewUnimportant() {
    return rhoNotificationFilter(
        [](const RHONotification& n) { return !n.isImportantType() && n.notifyTypeValue() != kFollowRequestType; });
}

// Cuts across the other views: type plays no part, so unread follow requests are included.
std::shared_ptr<KVFilteredView> RHONotification::databaseViewUnread() {
    return rhoNotificationFilter([](const RHONotification& n) { return n.isUnread(); });
}

std::shared_ptr<KVFilteredView> RHONotification::databaseViewUserFollowRequire() {
    return rhoNotificationFilter([](const RHONotification& n) { return n.notifyTypeValue() == kFollowRequestType; });
}

KVViewMappings RHONotification::allNotificationMapping() { return rhoNotificationMapping(kViewAll); }
KVViewMappings RHONotification::unreadNotificationMapping() { return rhoNotificationMapping(kViewUnread); }
KVViewMappings RHONotification::importantNoficationMapping() { return rhoNotificationMapping(kViewImportant); }
KVViewMappings RHONotification::unimportantNoficationMapping() { return rhoNotificationMapping(kViewUnimportant); }

void RHONotification::saveNotifications(const std::vector<std::shared_ptr<const RHONotification>>& notifications) {
    auto manager = RHOKVStoreManager::userInstance();
    if (!manager) return;
    // The list is captured by value because the block runs after this method may have returned;
    // the shared pointers keep the notifications alive until then. The whole list is written in
    // one transaction.
    manager->bgReadwriteConnection()->asyncReadWrite([notifications](KVReadWriteTransaction& tx) {
        for (const auto& n : notifications) {
            if (!n) continue;
            // Without an id there is no key to store under, so the notification is skipped and the
            // rest are still saved.
            auto id = n->notifyId();
            if (!id) continue;
            tx.setObject(std::static_pointer_cast<const Archivable>(n), *id, n->collection());
        }
    });
}

void RHONotification::markAllAsRead() {
    auto manager = RHOKVStoreManager::userInstance();
    if (!manager) return;
    manager->bgReadwriteConnection()->asyncReadWrite([](KVReadWriteTransaction& tx) {
        // Changed notifications are gathered first and written after the walk, so that the
        // collection is not altered while it is being enumerated.
        std::vector<std::pair<std::string, std::shared_ptr<RHONotification>>> unread;
        tx.enumerateKeysAndObjectsInCollection(collectionName(),
                                               [&unread](const std::string& key, const KVObjectPtr& object, bool&) {
                                                   auto n = object ? object->as<RHONotification>() : nullptr;
                                                   // Those already checked are left out, which spares
                                                   // writing them again unchanged.
                                                   if (!n || n->isChecked()) return;
                                                   // The stored object may be shared with readers, so
                                                   // the flag is set on a copy.
                                                   auto read = n->copy();
                                                   read->setChecked(Value(true));
                                                   // A notification without an id goes back under the
                                                   // key it was found at. std::move is only a cast
                                                   // here: the pointer is taken inside emplace_back,
                                                   // after notifyId() has been read.
                                                   unread.emplace_back(read->notifyId().value_or(key), std::move(read));
                                               });
        for (auto& [key, n] : unread)
            tx.setObject(std::static_pointer_cast<const Archivable>(n), key, collectionName());
    });
}

}  // namespace rh
