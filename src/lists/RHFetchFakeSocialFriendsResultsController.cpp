/*
 * An in-memory list that starts with no rows and whose empty copy is a new list of its kind.
 */
#include "lists/RHFetchFakeSocialFriendsResultsController.h"

namespace rh {

RHFetchFakeSocialFriendsResultsController::RHFetchFakeSocialFriendsResultsController() { setOriginalData({}); }

std::shared_ptr<RHOnceFetchResultsController> RHFetchFakeSocialFriendsResultsController::makeEmptyCopy() const {
    return std::make_shared<RHFetchFakeSocialFriendsResultsController>();
}

}  // namespace rh
