// RHMentionPicking: what the @-mention picker's first controller (scene "Friends" "atFriendsNav",
// a navigation controller) offers the screens that open it: keep the status bar, show the search
// bar, the list the picker starts with and how that list loads (handed on to the list it embeds),
// and the block that hears the chosen user (nullptr when the picker closed without a choice).
//
// Main thread.
#pragma once

#include <functional>
#include <memory>

namespace rh {

class RHFetchResultsController;
class User;

class RHMentionPicking {
public:
    virtual ~RHMentionPicking() = default;
    bool showStatusbar = false;
    bool allowSearch = false;
    std::shared_ptr<RHFetchResultsController> fetchedResultsController;
    bool preLoad = false;
    bool shouldInitWithInfiniteScroll = false;
    bool shouldInitWithPullToRefresh = false;
    std::function<void(const std::shared_ptr<User>& user)> selectWithUser;
};

}  // namespace rh
