// RHMyProfileKlippetsFetchedResultsController: the signed-in user's klippets, those of the service
// (pages of 50 through the own-data client, mapped into the own-data store) merged with those made
// on this device (klippetSource "RHLocal") that the private list (privateFRC) holds, newest
// createDate first.
//
// Rows of an answer: the answer's klippets S, then each local klippet of the private list that is
// not in S, on a load-more not shown already, and, once a full page came or past the first page,
// not older than the last klippet of S.
//
// Same item: two local klippets with equal movieURL; two service klippets with equal klippetID; a
// local and a service klippet never.
//
// Refresh events diff the rows by movieURL: each old row pairs with the first unpaired new row of
// its key, in order; a pair at one index is an update, at two a move; an unpaired or keyless old row
// is a delete, an unpaired or keyless new row an insert. Every old and every new position has one
// event, so a table can replay the batch.
//
// The private list's events: an update of a shown local klippet passes on as an update of its row;
// a new local klippet rebuilds the rows (refresh form) once the private list's batch is over.
//
// currentPage() counts only the service rows. Main thread only; make with create().
#pragma once

#include <memory>

#include "lists/RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController.h"

namespace rh {

class RHMyPrivateKlippetsFetchedResultsController;

class RHMyProfileKlippetsFetchedResultsController final
    : public RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController {
public:
    static constexpr size_t kOwnPageSize = 50;
    static constexpr const char* kLocalSource = "RHLocal";

    static std::shared_ptr<RHMyProfileKlippetsFetchedResultsController> create();

    const std::shared_ptr<RHMyPrivateKlippetsFetchedResultsController>& privateFRC() const { return privateFRC_; }
    bool needRefresh() const { return needRefresh_; }

    size_t pageSize() const override { return kOwnPageSize; }
    // Pages of the service rows shown: ceil(service rows / 50), at least 1.
    size_t currentPage() const;
    std::shared_ptr<RHClient> legacyClient() const override;

    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureLoadMoreServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureRefreshServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::dataFromReturnedLoadMoreObject;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::dataFromReturnedRefreshObject;
    void configureRefreshServerRequest(RHRequest& request) override;
    void configureLoadMoreServerRequest(RHRequest& request) override;
    NQObjectArray dataFromReturnedRefreshObject(const MappingResult& result) override;
    NQObjectArray dataFromReturnedLoadMoreObject(const MappingResult& result) override;
    NQItemComparator itemHasSameIdentifierComparator() const override;

    // The answer's klippets followed by the private list's local klippets that pass the rules above,
    // newest first.
    NQObjectArray appendLocalKlippetToKlippets(const NQObjectArray& klippets, bool isRefresh) const;
    static bool isLocalKlippet(const NQObject& row);

    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::applyDiffsWithOriginalDataRefreshedData;
    std::optional<NQObjectArray> applyDiffsWithOriginalDataRefreshedData(
        const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) override;

private:
    class PrivateListEvents;
    RHMyProfileKlippetsFetchedResultsController() = default;
    void privateListDidChange();

    std::shared_ptr<RHMyPrivateKlippetsFetchedResultsController> privateFRC_;
    std::shared_ptr<PrivateListEvents> privateEvents_;
    bool needRefresh_ = false;
};

}  // namespace rh
