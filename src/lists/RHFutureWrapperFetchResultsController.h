// RHFutureWrapperFetchResultsController: a newer list (NQBaseFetchedResultsController) shown through
// the older list interface, for screens written against the older family. The wrapper is the
// wrapped list's delegate and keeps it alive.
//
// Rows, sections, lookups, refresh, load-more and deletion are the wrapped list's. Its row events
// reach the wrapper's delegate with the wrapper as sender; will-change and did-change likewise;
// section changes and reload requests are dropped. The wrapper's `section` shifts the wrapped list's
// sections: wrapped section s is shown (and reported) as section s + `section`, so inside a
// multi-section parent the events carry the section the wrapper shows.
//
// Has-more: the first question answers YES (a newer list answers NO until its first page came, and
// the older screens ask before their first load); later questions go to the wrapped list.
// resetFetchedObjects and setHasMore do nothing.
//
// Make with create(list). Main thread only.
#pragma once

#include <memory>

#include "lists/NQBaseFetchedResultsController.h"
#include "lists/RHOnceFetchResultsController.h"

namespace rh {

// The change events of the newer family take the names of the older list's own, private events of
// its stored rows; they are meant to stand beside them (clang warns that they hide them).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
class RHFutureWrapperFetchResultsController : public RHOnceFetchResultsController,
                                              public NQFetchResultsControllerDelegate {
public:
    static std::shared_ptr<RHFutureWrapperFetchResultsController> create(
        std::shared_ptr<NQBaseFetchedResultsController> list);

    const std::shared_ptr<NQBaseFetchedResultsController>& frc() const { return frc_; }
    bool firstHasMore() const { return firstHasMore_; }

    NQObjectArray fetchedObjects() override;
    size_t numberOfFetchedObjects() override { return fetchedObjects().size(); }
    std::optional<FetchRequest> coredataFetchRequest() override { return std::nullopt; }
    int32_t fetchedObjectsSection() override;
    NQObjectArray fetchedObjectsInSection(int32_t section) override;
    NQObject objectAtIndexPath(IndexPath indexPath) override;
    std::optional<IndexPath> indexPathForObject(const NQObject& object) override;
    bool hasMore() override;
    void setHasMore(bool) override {}
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    void deleteObject(const NQObject& object) override;
    void resetFetchedObjects(NQObjectArray) override {}

    void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*,
                                    size_t, NQFetchedResultsChangeType) override {}
    void controllerWillChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerDidChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerRequestReload(NQBaseFetchedResultsController&) override {}

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;

private:
    std::optional<IndexPath> shown(std::optional<IndexPath> path) const;

    std::shared_ptr<NQBaseFetchedResultsController> frc_;
    bool firstHasMore_ = true;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace rh
