// RHFetchFakeSocialFriendsResultsController: an in-memory list of the older family that never holds
// a row and never sends a request. The default find-friends list shows it as its empty first section
// when the screen was opened from a profile or the discover tab.
//
// Its refresh and load-more leave the request unset, so the client fails them with app error 7 and
// nothing reaches the service; its rows stay empty whatever happens.
//
// Main thread only; owned by a shared_ptr.
#pragma once

#include "lists/RHOnceFetchResultsController.h"

namespace rh {

class RHFetchFakeSocialFriendsResultsController : public RHOnceFetchResultsController {
public:
    // Starts without rows (its data is set to nothing when made).
    RHFetchFakeSocialFriendsResultsController();

    // Neither hook fills the request nor installs the answer handler: nothing is ever shown.
    void configureRefreshServerRequest(RHRequest&) override {}
    void configureLoadMoreServerRequest(RHRequest&) override {}

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

}  // namespace rh
