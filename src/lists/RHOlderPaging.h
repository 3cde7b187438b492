// The request flow both older paged list kinds share (the older list family and the entity-store
// networked list): make an RHRequest whose blocks keep the list's has-more flag, let the list fill
// it, send it through the list's client.
//   refresh:   success -> completion(), has-more YES; failure -> completion(error), has-more YES.
//   load-more: success -> has-more NO when the row count did not grow, completion();
//              failure -> has-more YES, completion(error).
// The flag and count functions are called only while the list lives (they hold it weakly).
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/base/Completion.h"

namespace rh {

class RHClient;
class RHRequest;

struct RHOlderPaging {
    struct List {
        std::shared_ptr<RHClient> client;
        std::function<void(RHRequest&)> configure;
        // Called only while the list lives: set has-more, and the row count now.
        std::function<void(bool)> setHasMore;
        std::function<size_t()> rowCount;
    };
    static void refresh(List list, Completion<> completion);
    // `countBefore`: the row count when the load-more was sent.
    static void loadMore(List list, size_t countBefore, Completion<> completion);
};

}  // namespace rh
