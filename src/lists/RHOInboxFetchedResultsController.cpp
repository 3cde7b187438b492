/*
 * Feeds the inbox lists from a key-value store and keeps the senders of notifications up to date
 * in a second, entity-based store. The networking lists ask for numbered pages; an accepted answer
 * first goes through the base class, then updates pagesLoaded_ and hands its rows to
 * prehandleStoreNotification. The priority list inherits all of this and replaces only the view
 * and the page request. The follow-request list makes no requests here: it supplies its view, its
 * row order and the store connections.
 */
#include "lists/RHOInboxFetchedResultsController.h"

#include "api/RHORequest.h"
#include "platform/base/Log.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/Predicate.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOUser.h"

namespace rh {

namespace inbox_lists {

// Sender field of the newer model -> attribute of the `User` row.
constexpr std::pair<const char*, const char*> kSenderFields[] = {
    {"bid", "bid"},           {"secret", "secret"},       {"followed", "followed"},
    {"followRequested", "followRequested"}, {"fansNum", "fansNum"}, {"followNum", "followNum"},
    {"nickName", "nickName"}, {"userId", "userID"},       {"icon", "icon"},
    {"following", "following"}, {"featuredScope", "featured"},
};

}  // namespace inbox_lists

// Falls back to the raw field when the row does not hold the model class; a missing id comes out
// as an empty string.
std::string RHOInboxListSupport::notifyIdOf(const NQObject& row) {
    if (auto n = row.modelAs<RHONotification>()) return n->notifyId().value_or("");
    return row.value()["notifyId"].stringValue();
}

bool RHOInboxListSupport::sameNotification(const NQObject& a, const NQObject& b) {
    const std::string x = notifyIdOf(a);
    // Rows without an id match nothing, otherwise all of them would count as one notification.
    return !x.empty() && x == notifyIdOf(b);
}

std::shared_ptr<KVViewMappings> RHOInboxListSupport::windowMappings(const std::string& viewKey) {
    const std::string group(RHONotification::kGroupAll);
    auto mappings = std::make_shared<KVViewMappings>(std::vector<std::string>{group}, viewKey);
    mappings->setIsDynamicSection(false, group);
    mappings->setRangeOptions(KVRangeOptions{kWindowLength, 0, KVRangePosition::Beginning}, group);
    return mappings;
}

NQObject RHOInboxListSupport::keepLocalReadFlag(const NQObject& downloaded, const KVObjectPtr& stored) {
    auto fresh = downloaded.modelAs<RHONotification>();
    auto local = stored ? stored->as<RHONotification>() : nullptr;
    // Only one case needs work: the stored copy is read and the downloaded one is not. In every
    // other case the download is returned untouched.
    if (!fresh || !local || !local->isChecked() || fresh->isChecked()) return downloaded;
    // The row's model is shared and const once wrapped, so the flag is set on a copy.
    auto copy = fresh->copy();
    copy->setChecked(local->checked());
    return NQObject(std::shared_ptr<const RHONotification>(std::move(copy)));
}

void RHOInboxListSupport::copySenderToUserRow(const RHOUser& sender, ManagedObject& row) {
    for (const auto& [field, attribute] : inbox_lists::kSenderFields) {
        const JSONFieldValue& value = sender.fieldValue(field);
        // A sender may carry only some fields; skipping the null ones keeps, for example, a
        // nickName that an earlier answer stored.
        if (value.value.isNull()) continue;
        (void)row.setValueForKey(attribute, value.value);
    }
}

void RHOInboxListSupport::prehandleStoreNotification(const NQObjectArray& rows) {
    auto context = AppContext::remoteContext();
    if (!context) return;
    bool changed = false;
    for (const NQObject& row : rows) {
        auto notification = row.modelAs<RHONotification>();
        auto sender = notification ? notification->notifyBy() : nullptr;
        // Without a user id there is nothing to find the row by, so no row is looked up or made.
        if (!sender || sender->userId().isNull()) continue;
        FetchRequest request;
        request.entityName = "User";
        request.predicate = Predicate::equal("userID", sender->userId());
        auto found = context->fetchFirst(request);
        std::shared_ptr<ManagedObject> user = found.ok() ? found.value() : nullptr;
        if (!user) {
            auto made = context->insertNewObject("User");
            if (!made.ok()) {
                RH_LOG(Error) << "sender row not made: " << made.error().localizedDescription();
                // A failed insert skips this sender only; the remaining rows are still handled.
                continue;
            }
            user = made.value();
        }
        copySenderToUserRow(*sender, *user);
        changed = true;
    }
    // One save covers all senders of the page, and a page without usable senders does not touch
    // the store. A failed save is logged and does not reject the notifications.
    if (!changed) return;
    auto saved = context->saveToPersistentStoreAndWait();
    if (!saved.ok()) RH_LOG(Error) << "sender rows not saved: " << saved.error().localizedDescription();
}

// --- all notifications

std::shared_ptr<KVExtension> RHOInboxFetchedResultsController::databaseView() const {
    return RHONotification::databaseViewWithoutFollowRequest();
}

void RHOInboxFetchedResultsController::loadPage(RHORequest& request, int64_t page) const {
    request.loadNotificationsPage(page, int64_t(RHOInboxListSupport::kPageSize));
}

void RHOInboxFetchedResultsController::configureRefreshServerRequest(NQRequest& request) {
    // A request of another type is left as it is. loadPage is virtual, so the priority list gets
    // its own kind of page through this same method.
    if (auto* r = dynamic_cast<RHORequest*>(&request)) loadPage(*r, 1);
}

void RHOInboxFetchedResultsController::configureLoadMoreServerRequest(NQRequest& request) {
    // After a refresh and one accepted load-more the counter is 2, so page 3 is asked.
    if (auto* r = dynamic_cast<RHORequest*>(&request)) loadPage(*r, int64_t(pagesLoaded_) + 1);
}

Result<NQObjectArray> RHOInboxFetchedResultsController::dataFromReturnedRefreshObject(const Value& answer) {
    auto rows = RHKVStoreNetworkingFetchedResultsController::dataFromReturnedRefreshObject(answer);
    // A failed answer returns before the counter and the sender rows are touched, so the next
    // load-more asks for the same page as before.
    if (!rows.ok()) return rows;
    pagesLoaded_ = 1;
    RHOInboxListSupport::prehandleStoreNotification(*rows);
    return rows;
}

Result<NQObjectArray> RHOInboxFetchedResultsController::dataFromReturnedLoadMoreObject(const Value& answer) {
    auto rows = RHKVStoreNetworkingFetchedResultsController::dataFromReturnedLoadMoreObject(answer);
    if (!rows.ok()) return rows;
    // An empty page does not advance the counter, so the next load-more asks for that page again
    // and can pick up rows that appear later.
    if (!rows->empty()) ++pagesLoaded_;
    RHOInboxListSupport::prehandleStoreNotification(*rows);
    return rows;
}

// --- priority notifications

std::shared_ptr<KVExtension> RHOInboxPriorityFetchedResultsController::databaseView() const {
    return RHONotification::databaseViewImportant();
}

void RHOInboxPriorityFetchedResultsController::loadPage(RHORequest& request, int64_t page) const {
    request.loadPriorityNotificationsPage(page, int64_t(RHOInboxListSupport::kPageSize));
}

// --- follow requests

std::shared_ptr<KVExtension> RHOInboxFriendRequestsFetchedResultsController::databaseView() const {
    return RHONotification::databaseViewUserFollowRequire();
}

NQKVStoreOneSectionSimpleFetchedResultsController::RowOrder RHOInboxFriendRequestsFetchedResultsController::rowOrder()
    const {
    // Negative places the first row ahead: times 200 and 100 give -1. A missing time counts as 0
    // and so sorts behind later times, and rows that are not notifications compare as equal.
    return [](const NQObject& first, const NQObject& second) {
        auto a = first.modelAs<RHONotification>();
        auto b = second.modelAs<RHONotification>();
        if (!a || !b || a->notifyId() == b->notifyId()) return 0;
        const double x = a->notifyTime() ? a->notifyTime()->secondsSince1970() : 0;
        const double y = b->notifyTime() ? b->notifyTime()->secondsSince1970() : 0;
        return x > y ? -1 : (x < y ? 1 : 0);
    };
}

std::shared_ptr<RHOKVStoreManager> RHOInboxFriendRequestsFetchedResultsController::manager() const {
    // Looked up on first use and then kept, so the database and both connections come from one
    // manager. While the lookup yields null it is repeated on each call, and the accessors below
    // return null.
    if (!manager_) manager_ = RHOKVStoreManager::userInstance();
    return manager_;
}

std::shared_ptr<KVDatabase> RHOInboxFriendRequestsFetchedResultsController::database() const {
    auto m = manager();
    return m ? m->database() : nullptr;
}

std::shared_ptr<KVConnection> RHOInboxFriendRequestsFetchedResultsController::databaseUIReadonlyConnection() const {
    auto m = manager();
    return m ? m->uiReadonlyConnection() : nullptr;
}

std::shared_ptr<KVConnection> RHOInboxFriendRequestsFetchedResultsController::databaseBgReadwriteConnection() const {
    auto m = manager();
    return m ? m->bgReadwriteConnection() : nullptr;
}

}  // namespace rh
