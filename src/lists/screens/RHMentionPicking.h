// RHMentionPicking: what the @-mention picker's first controller (scene "Friends" "atFriendsNav",
// a navigation controller) offers the screens that open it, beside the older table screen's own
// `preLoad`, `shouldInitWithInfiniteScroll` and list: keep the status bar, show the search bar,
// and the block that hears the chosen user (nullptr when the picker closed without a choice).
//
// Main thread.
#pragma once

#include <functional>
#include <memory>

namespace rh {

class User;

class RHMentionPicking {
public:
    virtual ~RHMentionPicking() = default;
    bool showStatusbar = false;
    bool allowSearch = false;
    std::function<void(const std::shared_ptr<User>& user)> selectWithUser;
};

}  // namespace rh
