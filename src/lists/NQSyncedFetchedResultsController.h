// NQSyncedFetchedResultsController: a second face of one list for a second screen (the full-screen
// player over a grid's list). Every question is answered by the parent list, so both screens show
// the same rows and a load-more in one extends the other. The copy sends no events of its own: it
// receives the parent's through the parent's proxy, with itself as the list, and passes them on to
// its own synced copies.
//
// The copy holds its parent strongly; the parent holds its copies weakly, so a copy kept by a
// second screen keeps the parent alive and the parent forgets the copy once that screen lets go.
// Main thread only.
#pragma once

#include <memory>

#include "lists/NQBaseFetchedResultsController.h"

namespace rh {

class NQSyncedFetchedResultsController : public NQBaseFetchedResultsController {
public:
    explicit NQSyncedFetchedResultsController(std::shared_ptr<NQBaseFetchedResultsController> parent);

    const std::shared_ptr<NQBaseFetchedResultsController>& parentFetchedResultsController() const { return parent_; }

    size_t numberOfSections() const override { return parent_->numberOfSections(); }
    Value representingObjectForSection(size_t section) const override {
        return parent_->representingObjectForSection(section);
    }
    Value representingKeyForSection(size_t section) const override { return parent_->representingKeyForSection(section); }
    size_t numberOfObjectsInSection(size_t section) const override { return parent_->numberOfObjectsInSection(section); }
    NQObject objectAtIndexPath(IndexPath indexPath) const override { return parent_->objectAtIndexPath(indexPath); }
    std::optional<IndexPath> indexPathForObject(const NQObject& object) const override {
        return parent_->indexPathForObject(object);
    }
    std::optional<IndexPath> indexPathForObjectWithSameIdentifierWithObject(const NQObject& object) const override {
        return parent_->indexPathForObjectWithSameIdentifierWithObject(object);
    }
    void refreshWithCompletion(Completion<> completion) override { parent_->refreshWithCompletion(std::move(completion)); }
    void loadMoreWithCompletion(Completion<> completion) override {
        parent_->loadMoreWithCompletion(std::move(completion));
    }
    bool hasMore() const override { return parent_->hasMore(); }
    bool hasContent() const override { return parent_->hasContent(); }
    void deleteObjects(const NQObjectArray& objects) override { parent_->deleteObjects(objects); }
    NQItemComparator itemHasSameIdentifierComparator() const override {
        return parent_->itemHasSameIdentifierComparator();
    }

private:
    const std::shared_ptr<NQBaseFetchedResultsController> parent_;
};

}  // namespace rh
