/*
 * Answers row lookups straight from originalData_, so replaced rows show at the next call.
 */
#include "lists/RHFakeFetchResultsController.h"

#include <algorithm>

namespace rh {

NQObject RHFakeFetchResultsController::objectAtIndexPath(IndexPath indexPath) {
    if (indexPath.row >= originalData_.size()) return NQObject();
    return originalData_[indexPath.row];
}

std::optional<IndexPath> RHFakeFetchResultsController::indexPathForObject(const NQObject& object) {
    // Compares with ==; the distance from the start is the row, so a match on the third element
    // gives row 2.
    auto found = std::find(originalData_.begin(), originalData_.end(), object);
    if (found == originalData_.end()) return std::nullopt;
    return IndexPath{0, size_t(found - originalData_.begin())};
}

}  // namespace rh
