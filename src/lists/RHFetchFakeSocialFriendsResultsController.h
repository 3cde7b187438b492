// RHFetchFakeSocialFriendsResultsController: an in-memory list of the older family that never holds
// a row and never sends a request. The default find-friends list shows it as its empty first section
// when the screen was opened from a profile or the discover tab.
//
// Its requestFakeData replaces the data with none (also when made with make_shared, without the
// hook: it starts empty). As for every in-memory list, refresh and load-more leave the request
// unset, so the client fails them with app error 7 and nothing reaches the service; its rows stay
// empty whatever happens.
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include "lists/RHFakeFetchResultsController.h"

namespace rh {

class RHFetchFakeSocialFriendsResultsController : public RHFakeFetchResultsController {
public:
    RHFetchFakeSocialFriendsResultsController() { setOriginalData({}); }

    void requestFakeData() override { setOriginalData({}); }
};

}  // namespace rh
