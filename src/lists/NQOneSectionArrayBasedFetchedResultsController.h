// NQOneSectionArrayBasedFetchedResultsController: the list kind for rows held in memory, one section
// whose rows are an array. Every refresh, load-more and deletion becomes change events; the rows of
// a load-more are merged into the rows shown by item identity (itemHasSameIdentifierComparator), so
// an item that comes back on a later page updates its row instead of appearing twice.
//
// It fetches nothing itself: internalRefreshWithCompletion and internalLoadMoreWithCompletion
// deliver the pulled rows (the paged request list fills them from the service).
//
// Events:
//   - refresh: every old row deleted (old positions), then every new row inserted (new positions);
//     a refresh does not diff. A failed refresh (the hook delivered no rows) empties the list.
//   - load-more (merging): a shown row matched by pulled rows gets an update event at its own
//     position and holds the first matching pulled row; unmatched pulled rows are inserted at the
//     end in page order. Without merging, every pulled row is appended.
//   - deletion: every row equal to a deleted object goes, each removed position with its own
//     delete event (also for rows shown twice or objects named twice).
//   - skip mode (skipDataDiffChange): each operation sends one controllerRequestReload and no batch.
// A hook that completes with Error::cancelled() delivered nothing (a superseded request): no row
// changes and no event; the caller's completion gets the cancellation.
//
// Main thread only. The hooks may work asynchronously but complete on the main thread.
#pragma once

#include <optional>

#include "lists/NQBaseFetchedResultsController.h"

namespace rh {

class NQOneSectionArrayBasedFetchedResultsController : public NQBaseFetchedResultsController {
public:
    NQOneSectionArrayBasedFetchedResultsController() = default;

    // The section index written into the index paths of this list's events (0 unless set).
    size_t section() const { return section_; }
    void setSection(size_t section) { section_ = section; }
    // The rows shown now (nullopt before the first refresh, and after a failed one).
    const std::optional<NQObjectArray>& currentObjecs() const { return currentObjecs_; }
    void setCurrentObjecs(std::optional<NQObjectArray> rows) { currentObjecs_ = std::move(rows); }
    const std::optional<NQObjectArray>& pulledRefreshData() const { return pulledRefreshData_; }
    void setPulledRefreshData(std::optional<NQObjectArray> rows) { pulledRefreshData_ = std::move(rows); }
    const std::optional<NQObjectArray>& pulledMoreData() const { return pulledMoreData_; }
    void setPulledMoreData(std::optional<NQObjectArray> rows) { pulledMoreData_ = std::move(rows); }

    Value representingObjectForSection(size_t) const override { return Value(); }
    Value representingKeyForSection(size_t) const override { return Value(); }
    // The section argument is not looked at.
    size_t numberOfObjectsInSection(size_t section) const override;
    NQObject objectAtIndexPath(IndexPath indexPath) const override;
    // The first row equal to the object, always in section 0; nullopt for a null object or none.
    std::optional<IndexPath> indexPathForObject(const NQObject& object) const override;
    std::optional<IndexPath> indexPathForObjectWithSameIdentifierWithObject(const NQObject& object) const override;
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    bool hasMore() const override { return false; }
    bool hasContent() const override { return currentObjecs_ && !currentObjecs_->empty(); }
    void deleteObjects(const NQObjectArray& objects) override;

protected:
    // Hooks. Each sets its pulled rows, then completes (on the main thread). The defaults deliver
    // no rows and complete at once.
    virtual void internalRefreshWithCompletion(Completion<> completion);
    virtual void internalLoadMoreWithCompletion(Completion<> completion);
    // YES: merge load-more rows by item identity; NO: append them.
    virtual bool removeDuplicateWhenMergeFetchedData() const { return true; }
    // Send the events that turn the first rows into the second; answer the new rows.
    virtual std::optional<NQObjectArray> applyDiffsWithOriginalDataRefreshedData(
        const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed);
    virtual NQObjectArray applyDiffsWithOriginalDataLoadMoreData(const std::optional<NQObjectArray>& original,
                                                                  const std::optional<NQObjectArray>& loadMore);
    virtual NQObjectArray applyDiffsWithOriginalDataDataToDelete(const std::optional<NQObjectArray>& original,
                                                                  const NQObjectArray& toDelete);
    // The load-more merge without events.
    NQObjectArray arrayByAppendingPulledLoadMoreDataToCurrentObjects(const std::optional<NQObjectArray>& pulled,
                                                                     const std::optional<NQObjectArray>& current) const;
    // Apply the pulled rows and tell the delegate.
    void notifyRefresh();
    void notifyLoadMore();

private:
    IndexPath pathAt(size_t row) const { return IndexPath{section_, row}; }

    size_t section_ = 0;
    std::optional<NQObjectArray> currentObjecs_;
    std::optional<NQObjectArray> pulledRefreshData_;
    std::optional<NQObjectArray> pulledMoreData_;
};

}  // namespace rh
