// NQCoreDataFetchedResultsController: a newer-contract list whose rows are one fetch over an entity
// store, kept current by the entity layer's FetchedResultsController (batch size 100, one section,
// built on first use). The list diffs nothing: the fetch's section and row changes are passed on
// through the proxy with this list as the list (section events without a section object); with
// skipDataDiffChange YES only one controllerRequestReload is sent per change. A failed fetch logs
// "Unresolved error <error>, <user info>" and the list shows one empty section. As with the
// key-value lists, the rows are already new when will-change arrives (the fetch ran again first).
// Rows are the same item when they are the same stored row (equal object ids). deleteObjects
// deletes the rows from the list's context and saves it once; the events follow from the fetch.
//
// Kinds:
//   RHCoreDataFetchedResultsController            the server-data store's context
//   RHCoreDataNetworkingFetchedResultsController  + refresh and load-more through the older pipeline
//                                                 (has-more NO until the first refresh answered;
//                                                 NO after a load-more that added no stored row)
//   RHMyPrivateKlippetsFetchedResultsController   the signed-in user's own klippets with a movie
//                                                 in the own-data store, newest first
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include <memory>
#include <optional>

#include "lists/NQBaseFetchedResultsController.h"
#include "platform/entity/FetchedResultsController.h"

namespace rh {

class RHClient;
class RHRequest;

class NQCoreDataFetchedResultsController : public NQBaseFetchedResultsController,
                                           private FetchedResultsControllerDelegate {
public:
    static constexpr size_t kFetchBatchSize = 100;

    NQCoreDataFetchedResultsController() = default;
    ~NQCoreDataFetchedResultsController() override;

    // Hooks: the context to fetch in and the fetch; none by default (no rows, one section).
    virtual std::shared_ptr<ManagedObjectContext> coredataContext() const { return nullptr; }
    virtual std::optional<FetchRequest> coredataFetchRequest() const { return std::nullopt; }
    // Built on first use and kept; null without context or fetch.
    FetchedResultsController* fetchedResultsController() const;

    size_t numberOfSections() const override;
    Value representingObjectForSection(size_t section) const override;
    Value representingKeyForSection(size_t section) const override;
    size_t numberOfObjectsInSection(size_t section) const override;
    NQObject objectAtIndexPath(IndexPath indexPath) const override;
    std::optional<IndexPath> indexPathForObject(const NQObject& object) const override;
    std::optional<IndexPath> indexPathForObjectWithSameIdentifierWithObject(const NQObject& object) const override {
        return indexPathForObject(object);
    }
    NQItemComparator itemHasSameIdentifierComparator() const override;
    void deleteObjects(const NQObjectArray& objects) override;

private:
    void controllerWillChangeContent(FetchedResultsController&) override;
    void controllerDidChangeSection(FetchedResultsController&, const FetchedResultsSectionInfo&, size_t index,
                                    FetchedResultsChangeType type) override;
    void controllerDidChangeObject(FetchedResultsController&, const std::shared_ptr<ManagedObject>& object,
                                   std::optional<IndexPath> indexPath, FetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerDidChangeContent(FetchedResultsController&) override;

    mutable std::unique_ptr<FetchedResultsController> frc_;
    mutable bool built_ = false;
    mutable bool fetchFailed_ = false;
};

class RHCoreDataFetchedResultsController : public NQCoreDataFetchedResultsController {
public:
    std::shared_ptr<ManagedObjectContext> coredataContext() const override;
};

class RHCoreDataNetworkingFetchedResultsController : public RHCoreDataFetchedResultsController {
public:
    std::shared_ptr<RHClient> client() const;
    void setClient(std::weak_ptr<RHClient> client) { client_ = std::move(client); }
    size_t itemsCountBeforeUpdate() const { return itemsCountBeforeUpdate_; }

    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    bool hasMore() const override { return more_; }

    // Request hooks; empty by default.
    virtual void configureRefreshServerRequest(RHRequest& request) {}
    virtual void configureLoadMoreServerRequest(RHRequest& request) {}

private:
    size_t storedRowCount() const;

    std::weak_ptr<RHClient> client_;
    size_t itemsCountBeforeUpdate_ = 0;
    bool more_ = false;
};

class RHMyPrivateKlippetsFetchedResultsController : public NQCoreDataFetchedResultsController {
public:
    // The movie placeholder of a klippet whose movie is not there.
    static constexpr const char* kEmptyMoviePlaceholder = "have empty movie";
    // The signed-in user's klippets with a movie, newest first (also the older own-klippet lists).
    static FetchRequest ownKlippetsFetchRequest();
    std::shared_ptr<ManagedObjectContext> coredataContext() const override;
    std::optional<FetchRequest> coredataFetchRequest() const override;
};

}  // namespace rh
