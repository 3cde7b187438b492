/*
 * Adapts calls in one direction and events in the other. A query subtracts `section()` from the
 * path it is given before asking `frc_`, and a path coming back, as a result or in an event, goes
 * through `shown`, which adds it again. Every method allows for a null `frc_` and then answers as
 * an empty list would.
 */
#include "lists/RHFutureWrapperFetchResultsController.h"

namespace rh {

std::shared_ptr<RHFutureWrapperFetchResultsController> RHFutureWrapperFetchResultsController::create(
    std::shared_ptr<NQBaseFetchedResultsController> list) {
    auto wrapper = std::make_shared<RHFutureWrapperFetchResultsController>();
    wrapper->frc_ = std::move(list);
    // The delegate must be a shared pointer to the wrapper, so it can only be set here, once the
    // wrapper is owned, and not in a constructor.
    if (wrapper->frc_) wrapper->frc_->setDelegate(std::static_pointer_cast<NQFetchResultsControllerDelegate>(wrapper));
    return wrapper;
}

std::shared_ptr<RHOnceFetchResultsController> RHFutureWrapperFetchResultsController::makeEmptyCopy() const {
    // A synced copy of the wrapped list, so the copy keeps its own delegate.
    return create(frc_ ? frc_->syncedFetchedResultsController() : nullptr);
}

std::optional<IndexPath> RHFutureWrapperFetchResultsController::shown(std::optional<IndexPath> path) const {
    // With `section()` 1, wrapped row (0, 3) comes out as (1, 3). An empty path stays empty, so an
    // insert still has no old position and a delete no new one.
    if (path) path->section += section();
    return path;
}

NQObjectArray RHFutureWrapperFetchResultsController::fetchedObjects() {
    return frc_ ? frc_->fetchedObjects() : NQObjectArray();
}

int32_t RHFutureWrapperFetchResultsController::fetchedObjectsSection() {
    return frc_ ? int32_t(frc_->numberOfSections()) : 0;
}

NQObjectArray RHFutureWrapperFetchResultsController::fetchedObjectsInSection(int32_t section) {
    NQObjectArray rows;
    // This test must come before the subtraction, which is unsigned: section 0 asked with
    // `section()` 1 would wrap to a huge number.
    if (!frc_ || section < int32_t(this->section())) return rows;
    const size_t own = size_t(section) - this->section();
    if (own >= frc_->numberOfSections()) return rows;
    const size_t count = frc_->numberOfObjectsInSection(own);
    for (size_t row = 0; row < count; ++row) rows.push_back(frc_->objectAtIndexPath(IndexPath{own, row}));
    return rows;
}

NQObject RHFutureWrapperFetchResultsController::objectAtIndexPath(IndexPath indexPath) {
    // A section below the wrapper's own gives a null object; it would wrap in the subtraction
    // below.
    if (!frc_ || indexPath.section < section()) return NQObject();
    return frc_->objectAtIndexPath(IndexPath{indexPath.section - section(), indexPath.row});
}

std::optional<IndexPath> RHFutureWrapperFetchResultsController::indexPathForObject(const NQObject& object) {
    if (!frc_) return std::nullopt;
    return shown(frc_->indexPathForObject(object));
}

bool RHFutureWrapperFetchResultsController::hasMore() {
    // Asking changes state: the first call uses up the flag, even with no wrapped list, so an
    // extra call made elsewhere takes the answer the screen needs.
    if (firstHasMore_) {
        firstHasMore_ = false;
        return true;
    }
    return frc_ && frc_->hasMore();
}

void RHFutureWrapperFetchResultsController::refreshWithCompletion(Completion<> completion) {
    if (!frc_) {
        // With nothing to load, the completion runs before this method returns, so a caller
        // waiting on it is not left hanging.
        completion();
        return;
    }
    frc_->refreshWithCompletion(std::move(completion));
}

void RHFutureWrapperFetchResultsController::loadMoreWithCompletion(Completion<> completion) {
    if (!frc_) {
        completion();
        return;
    }
    frc_->loadMoreWithCompletion(std::move(completion));
}

void RHFutureWrapperFetchResultsController::deleteObject(const NQObject& object) {
    if (frc_) frc_->deleteObject(object);
}

void RHFutureWrapperFetchResultsController::controllerDidChangeObject(NQBaseFetchedResultsController&,
                                                                      const NQObject& object,
                                                                      std::optional<IndexPath> indexPath,
                                                                      NQFetchedResultsChangeType type,
                                                                      std::optional<IndexPath> newIndexPath) {
    if (auto d = delegate()) d->controllerDidChangeObject(*this, object, shown(indexPath), type, shown(newIndexPath));
}

void RHFutureWrapperFetchResultsController::controllerWillChangeContent(NQBaseFetchedResultsController&) {
    if (auto d = delegate()) d->controllerWillChangeContent(*this);
}

void RHFutureWrapperFetchResultsController::controllerDidChangeContent(NQBaseFetchedResultsController&) {
    if (auto d = delegate()) d->controllerDidChangeContent(*this);
}

}  // namespace rh
