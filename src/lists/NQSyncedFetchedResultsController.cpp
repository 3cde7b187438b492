/*
 * Rejects a null parent at construction, since the forwarding methods dereference it without a
 * check.
 */
#include "lists/NQSyncedFetchedResultsController.h"

#include <stdexcept>

namespace rh {

NQSyncedFetchedResultsController::NQSyncedFetchedResultsController(std::shared_ptr<NQBaseFetchedResultsController> parent)
    : parent_(std::move(parent)) {
    // Tests the member, because the argument has been moved from.
    if (!parent_) throw std::invalid_argument("a synced copy needs a parent list");
}

}  // namespace rh
