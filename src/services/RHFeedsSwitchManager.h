// RHFeedsSwitchManager: the feed switch. Decides once per process, when the shared instance is first
// asked for, whether the home shows three feeds (follow, popular, nearby) or two (one combined feed
// and nearby), from the remote setting "split_feeds_tab_enabled": absent means three feeds, present
// means its boolean value. When it is present and YES, the stored feed rows whose klippet is not
// promoted are deleted on a later turn of the main queue. A new server value takes effect at the
// next launch. Main thread.
#pragma once

#include <memory>

#include "platform/base/Result.h"

namespace rh {

class RHFeedsSwitchManager {
public:
    static RHFeedsSwitchManager& sharedInstance();
    // Forgets the decision: the next sharedInstance() decides again (a new process, for tests).
    static void resetForTesting();

    // The shared instance's decision.
    static bool openThreeFeeds();
    bool openThreeFeedsTrigger() const { return openThreeFeedsTrigger_; }
    void setOpenThreeFeedsTrigger(bool value) { openThreeFeedsTrigger_ = value; }

    // Deletes, in the server-data store's main-queue context, every stored `Feeds` row whose klippet
    // is not promoted (promoted absent or NO; a row without a klippet too), and saves through to the
    // file so the rows stay gone after a relaunch. Main thread.
    static Status deleteUnpromotedFeedRows();

private:
    RHFeedsSwitchManager();
    bool openThreeFeedsTrigger_ = true;
};

}  // namespace rh
