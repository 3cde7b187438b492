// The inbox lists: the signed-in user's notifications (RHONotification, stored in that class's
// collection of the user database under their `notifyId`), shown through filters of "ntf_all"
// (newest `notifyId` first):
//   RHOInboxFetchedResultsController                 "ntf_AllWithoutFollowRequest"  pages of all notifications
//   RHOInboxPriorityFetchedResultsController         "ntf_important"                pages of priority notifications
//   RHOInboxFriendRequestsFetchedResultsController   "ntf_userFollowRequire"        follow requests (type 15); fetches nothing
// The fetching lists store every notification they receive, whatever its type, so each page feeds
// all three. Each list answers one section (the group "all", kept while empty) and shows at most
// the 500 newest rows of its view (a window anchored at the newest end).
//
// Pages: refresh asks page 1 of 20; load-more asks the pages accepted since the last refresh + 1
// (so successive load-mores ask 2, 3, ...). Before a page is stored, each sender is written into
// the server-data store's `User` rows (found by `userID`; only the values the sender carries are
// copied; a sender without `userId` touches no row), and a notification read locally stays read
// when the service sends it again unread.
//
// Main thread only; make with create<T>() (NQKVStoreFetchedResultsController).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/RHORequest.h"
#include "lists/NQKVStoreNetworkingFetchedResultsController.h"
#include "lists/NQKVStoreOneSectionSimpleFetchedResultsController.h"
#include "store/RHONotification.h"

namespace rh {

class ManagedObject;

// What the three inbox lists share.
struct RHOInboxListSupport {
    static constexpr size_t kPageSize = 20;
    static constexpr size_t kWindowLength = 500;
    static std::string notifyIdOf(const NQObject& row);
    static bool sameNotification(const NQObject& a, const NQObject& b);
    // The group "all" through a window of the 500 newest rows; the section stays while empty.
    static std::shared_ptr<KVViewMappings> windowMappings(const std::string& viewKey);
    // The stored copy's read flag survives a download that carries none or NO.
    static NQObject keepLocalReadFlag(const NQObject& downloaded, const KVObjectPtr& stored);
    // Writes each sender into the server-data store's `User` rows and saves (waiting).
    static void prehandleStoreNotification(const NQObjectArray& rows);
    // Copies the sender's values onto a `User` row, in the order bid, secret, followed,
    // followRequested, fansNum, followNum, nickName, userID, icon, following, featured (from
    // featuredScope); values the sender lacks leave the row's own. Not saved.
    static void copySenderToUserRow(const RHOUser& sender, ManagedObject& row);
};

class RHOInboxFetchedResultsController : public RHKVStoreNetworkingFetchedResultsController {
public:
    size_t numberOfSections() const override { return 1; }
    std::string viewKey() const override { return std::string(RHONotification::kViewWithoutFollowRequest); }
    std::shared_ptr<KVExtension> databaseView() const override;
    std::shared_ptr<KVViewMappings> viewMappings() const override {
        return RHOInboxListSupport::windowMappings(viewKey());
    }
    std::string collectionKey() const override { return RHONotification::collectionName(); }
    std::string identifierKeyForObject(const NQObject& row) const override {
        return RHOInboxListSupport::notifyIdOf(row);
    }
    NQItemComparator itemHasSameIdentifierComparator() const override { return RHOInboxListSupport::sameNotification; }
    void configureRefreshServerRequest(NQRequest& request) override;
    void configureLoadMoreServerRequest(NQRequest& request) override;
    Result<NQObjectArray> dataFromReturnedRefreshObject(const Value& answer) override;
    Result<NQObjectArray> dataFromReturnedLoadMoreObject(const Value& answer) override;
    // Pages accepted since the last accepted refresh (0 before any).
    size_t pagesLoaded() const { return pagesLoaded_; }

protected:
    NQObject rowToStore(const NQObject& row, const KVObjectPtr& stored) const override {
        return RHOInboxListSupport::keepLocalReadFlag(row, stored);
    }
    // Fills the request with the page of this list's kind.
    virtual void loadPage(RHORequest& request, int64_t page) const;

private:
    size_t pagesLoaded_ = 0;
};

class RHOInboxPriorityFetchedResultsController final : public RHOInboxFetchedResultsController {
public:
    std::string viewKey() const override { return std::string(RHONotification::kViewImportant); }
    std::shared_ptr<KVExtension> databaseView() const override;

protected:
    void loadPage(RHORequest& request, int64_t page) const override;
};

class RHOInboxFriendRequestsFetchedResultsController final : public NQKVStoreOneSectionSimpleFetchedResultsController {
public:
    std::string viewKey() const override { return std::string(RHONotification::kViewUserFollowRequire); }
    std::shared_ptr<KVExtension> databaseView() const override;
    std::shared_ptr<KVViewMappings> viewMappings() const override {
        return RHOInboxListSupport::windowMappings(viewKey());
    }
    std::string collectionKey() const override { return RHONotification::collectionName(); }
    std::string identifierKeyForObject(const NQObject& row) const override {
        return RHOInboxListSupport::notifyIdOf(row);
    }
    // Newest `notifyTime` first; equal ids compare the same.
    RowOrder rowOrder() const override;
    std::shared_ptr<KVDatabase> database() const override;
    std::shared_ptr<KVConnection> databaseUIReadonlyConnection() const override;
    std::shared_ptr<KVConnection> databaseBgReadwriteConnection() const override;

private:
    std::shared_ptr<RHOKVStoreManager> manager() const;
    mutable std::shared_ptr<RHOKVStoreManager> manager_;
};

}  // namespace rh
