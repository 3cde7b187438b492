/*
 * Holds the shown rows in currentObjecs_ and turns each refresh, load-more or deletion into
 * delegate calls. A public call clears the matching pulled-data member, the internal hook fills
 * it, and the hook's completion runs notifyRefresh or notifyLoadMore before the caller's
 * completion. Those two either swap the rows and ask for one reload, or send change events between
 * willChangeContent and didChangeContent. While the events go out, currentObjecs_ still holds the
 * old rows, because each applyDiffs method returns the new rows and its caller stores them
 * afterwards.
 */
#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"

#include "platform/dispatch/ThreadCheck.h"

namespace rh {
namespace nqarraylist_detail {

// Only a cancellation counts as nothing delivered. Any other error returns false here, so the
// notify step still runs for it with whatever the pulled-data member holds.
bool deliveredNothing(const Result<void>& result) { return !result.ok() && result.error().isCancelled(); }

}  // namespace nqarraylist_detail

size_t NQOneSectionArrayBasedFetchedResultsController::numberOfObjectsInSection(size_t) const {
    return currentObjecs_ ? currentObjecs_->size() : 0;
}

NQObject NQOneSectionArrayBasedFetchedResultsController::objectAtIndexPath(IndexPath indexPath) const {
    // The section is ignored and a row past the end gives a null object, so a stale path after a
    // deletion does not read outside the array.
    if (!currentObjecs_ || indexPath.row >= currentObjecs_->size()) return NQObject();
    return (*currentObjecs_)[indexPath.row];
}

std::optional<IndexPath> NQOneSectionArrayBasedFetchedResultsController::indexPathForObject(const NQObject& object) const {
    if (object.isNull() || !currentObjecs_) return std::nullopt;
    for (size_t i = 0; i < currentObjecs_->size(); ++i) {
        if ((*currentObjecs_)[i].isEqual(object)) return IndexPath{0, i};
    }
    return std::nullopt;
}

std::optional<IndexPath> NQOneSectionArrayBasedFetchedResultsController::indexPathForObjectWithSameIdentifierWithObject(
    const NQObject& object) const {
    if (!currentObjecs_) return std::nullopt;
    const NQItemComparator same = itemHasSameIdentifierComparator();
    for (const NQObject& row : *currentObjecs_) {
        // The match is by identifier, but the path comes from indexPathForObject, so it names the
        // first row equal to the matched one.
        if (same(row, object)) return indexPathForObject(row);
    }
    return std::nullopt;
}

void NQOneSectionArrayBasedFetchedResultsController::refreshWithCompletion(Completion<> completion) {
    RH_DCHECK_MAIN_THREAD();
    // Cleared before the hook runs, so a hook that fails without setting rows leaves nullopt and
    // notifyRefresh cannot show the rows of an earlier refresh again.
    pulledRefreshData_.reset();
    // The hook's owner keeps this list alive until it completes (the paged list's blocks hold it).
    internalRefreshWithCompletion([this, completion = std::move(completion)](Result<void> result) mutable {
        // The delegate hears of the new rows before the caller's completion runs, so the caller
        // already sees the updated list. The result is tested here because the next line moves it
        // away.
        if (!nqarraylist_detail::deliveredNothing(result)) notifyRefresh();
        completion(std::move(result));
    });
}

void NQOneSectionArrayBasedFetchedResultsController::loadMoreWithCompletion(Completion<> completion) {
    RH_DCHECK_MAIN_THREAD();
    // After a failed load-more this stays nullopt, which the merge treats as an empty page, so the
    // shown rows stay as they are.
    pulledMoreData_.reset();
    internalLoadMoreWithCompletion([this, completion = std::move(completion)](Result<void> result) mutable {
        if (!nqarraylist_detail::deliveredNothing(result)) notifyLoadMore();
        completion(std::move(result));
    });
}

void NQOneSectionArrayBasedFetchedResultsController::internalRefreshWithCompletion(Completion<> completion) {
    // An empty array rather than nullopt, so after a default refresh currentObjecs() has a value
    // with no rows in it.
    pulledRefreshData_ = NQObjectArray();
    completion();
}

void NQOneSectionArrayBasedFetchedResultsController::internalLoadMoreWithCompletion(Completion<> completion) {
    pulledMoreData_ = NQObjectArray();
    completion();
}

void NQOneSectionArrayBasedFetchedResultsController::notifyRefresh() {
    if (skipDataDiffChange()) {
        // A copy, so pulledRefreshData() still answers the last pulled rows. A nullopt from a
        // failed refresh is copied too and empties the list.
        currentObjecs_ = pulledRefreshData_;
        realDeleagte().requestReload();
        return;
    }
    realDeleagte().willChangeContent();
    currentObjecs_ = applyDiffsWithOriginalDataRefreshedData(currentObjecs_, pulledRefreshData_);
    realDeleagte().didChangeContent();
}

void NQOneSectionArrayBasedFetchedResultsController::notifyLoadMore() {
    if (skipDataDiffChange()) {
        // Pulled rows come first in this call and second in
        // applyDiffsWithOriginalDataLoadMoreData. Both parameters have the same type, so the
        // compiler does not catch a swap.
        currentObjecs_ = arrayByAppendingPulledLoadMoreDataToCurrentObjects(pulledMoreData_, currentObjecs_);
        realDeleagte().requestReload();
        return;
    }
    realDeleagte().willChangeContent();
    // Both merge paths must yield the same rows for the same input, or skip mode would show a
    // different list; a change to one matching rule belongs in the other as well.
    currentObjecs_ = applyDiffsWithOriginalDataLoadMoreData(currentObjecs_, pulledMoreData_);
    realDeleagte().didChangeContent();
}

std::optional<NQObjectArray> NQOneSectionArrayBasedFetchedResultsController::applyDiffsWithOriginalDataRefreshedData(
    const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) {
    // Two runs: every old row at its old place, then every new row at its new place.
    auto& proxy = realDeleagte();
    // Empty runs are not sent. Going from 3 rows to 2 sends a delete run at 0 with count 3, then
    // an insert run at 0 with count 2. Each run points into the array's own storage, so the old
    // array must not be replaced before this method returns.
    if (original && !original->empty())
        proxy.didChangeObjects({NQFetchedResultsChangeType::Delete, pathAt(0).section, 0, original->size(), original->data()});
    if (refreshed && !refreshed->empty())
        proxy.didChangeObjects(
            {NQFetchedResultsChangeType::Insert, pathAt(0).section, 0, refreshed->size(), refreshed->data()});
    return refreshed;
}

NQObjectArray NQOneSectionArrayBasedFetchedResultsController::applyDiffsWithOriginalDataLoadMoreData(
    const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& loadMore) {
    static const NQObjectArray none;
    const NQObjectArray& old = original ? *original : none;
    const NQObjectArray& pulled = loadMore ? *loadMore : none;
    auto& proxy = realDeleagte();
    NQObjectArray result;
    result.reserve(old.size() + pulled.size());
    if (!removeDuplicateWhenMergeFetchedData()) {
        result = old;
        result.insert(result.end(), pulled.begin(), pulled.end());
        // The new run starts right after the old rows: 20 shown and 5 pulled give one insert at
        // row 20 with count 5.
        if (!pulled.empty())
            proxy.didChangeObjects(
                {NQFetchedResultsChangeType::Insert, pathAt(0).section, old.size(), pulled.size(), pulled.data()});
        return result;
    }
    // Shown A, B and pulled B1, C, B2, where B1 and B2 share B's identifier: A stays, B becomes B1
    // with an update at row 1, C is inserted at row 2 and B2 is dropped. The result is A, B1, C.
    const NQItemComparator same = itemHasSameIdentifierComparator();
    std::vector<bool> matched(pulled.size(), false);
    for (size_t i = 0; i < old.size(); ++i) {
        const NQObject& o = old[i];
        std::optional<size_t> first;
        // The scan goes on after the first match so that later pulled copies of the same item are
        // marked too; otherwise the second loop would append them as new rows.
        for (size_t j = 0; j < pulled.size(); ++j) {
            if (!same(pulled[j], o)) continue;
            if (!first) first = j;
            matched[j] = true;
        }
        if (!first) {
            result.push_back(o);
            continue;
        }
        result.push_back(pulled[*first]);
        // The row's own position: a row shown twice gets one update at each of its positions.
        proxy.didChangeObject(o, pathAt(i), NQFetchedResultsChangeType::Update, std::nullopt);
    }
    size_t k = 0;
    for (size_t j = 0; j < pulled.size(); ++j) {
        if (matched[j]) continue;
        // Updates never change the row count, so the first insert lands at old.size() and k counts
        // the inserts already sent. Using j instead would leave gaps wherever a matched row was
        // skipped.
        proxy.didChangeObject(pulled[j], std::nullopt, NQFetchedResultsChangeType::Insert, pathAt(old.size() + k));
        result.push_back(pulled[j]);
        ++k;
    }
    return result;
}

NQObjectArray NQOneSectionArrayBasedFetchedResultsController::arrayByAppendingPulledLoadMoreDataToCurrentObjects(
    const std::optional<NQObjectArray>& pulled, const std::optional<NQObjectArray>& current) const {
    static const NQObjectArray none;
    const NQObjectArray& old = current ? *current : none;
    const NQObjectArray& page = pulled ? *pulled : none;
    NQObjectArray result;
    result.reserve(old.size() + page.size());
    if (!removeDuplicateWhenMergeFetchedData()) {
        result = old;
        result.insert(result.end(), page.begin(), page.end());
        return result;
    }
    // Same matching as in applyDiffsWithOriginalDataLoadMoreData: the first matching row of the
    // page replaces the shown one, and further matches are marked so that they are not appended.
    const NQItemComparator same = itemHasSameIdentifierComparator();
    std::vector<bool> matched(page.size(), false);
    for (const NQObject& o : old) {
        std::optional<size_t> first;
        for (size_t j = 0; j < page.size(); ++j) {
            if (!same(page[j], o)) continue;
            if (!first) first = j;
            matched[j] = true;
        }
        result.push_back(first ? page[*first] : o);
    }
    for (size_t j = 0; j < page.size(); ++j) {
        if (!matched[j]) result.push_back(page[j]);
    }
    return result;
}

NQObjectArray NQOneSectionArrayBasedFetchedResultsController::applyDiffsWithOriginalDataDataToDelete(
    const std::optional<NQObjectArray>& original, const NQObjectArray& toDelete) {
    if (!original) return {};
    const NQObjectArray& old = *original;
    auto& proxy = realDeleagte();
    std::vector<bool> removed(old.size(), false);
    // In the order of the deleted objects, every position equal to each, each position once.
    for (const NQObject& d : toDelete) {
        for (size_t i = 0; i < old.size(); ++i) {
            // Positions are those of the old array and are not shifted by earlier deletes. With
            // rows A, B, A, C and C, A to delete, the events name rows 3, 0 and 2, and B is kept.
            // The removed flag stops a second event when an object is listed twice.
            if (removed[i] || !old[i].isEqual(d)) continue;
            removed[i] = true;
            proxy.didChangeObject(old[i], pathAt(i), NQFetchedResultsChangeType::Delete, std::nullopt);
        }
    }
    NQObjectArray kept;
    kept.reserve(old.size());
    for (size_t i = 0; i < old.size(); ++i) {
        if (!removed[i]) kept.push_back(old[i]);
    }
    return kept;
}

void NQOneSectionArrayBasedFetchedResultsController::deleteObjects(const NQObjectArray& objects) {
    RH_DCHECK_MAIN_THREAD();
    if (skipDataDiffChange()) {
        if (currentObjecs_) {
            // Deletion compares with isEqual, not with the identifier comparator used for merging,
            // so a row with the same identifier but unequal content stays.
            std::erase_if(*currentObjecs_, [&](const NQObject& row) {
                for (const NQObject& d : objects) {
                    if (row.isEqual(d)) return true;
                }
                return false;
            });
        }
        realDeleagte().requestReload();
        return;
    }
    realDeleagte().willChangeContent();
    NQObjectArray kept = applyDiffsWithOriginalDataDataToDelete(currentObjecs_, objects);
    // A list without rows yet stays nullopt here, although the diff method returned an empty array
    // for it.
    if (currentObjecs_) currentObjecs_ = std::move(kept);
    realDeleagte().didChangeContent();
}

}  // namespace rh
