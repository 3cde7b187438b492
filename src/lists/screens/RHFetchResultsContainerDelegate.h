// What the older list screens share: the selection protocol and the load-more step of their
// infinite-scrolling footers.
//
// RHFetchResultsContainerDelegate: hears a selected row of an older table or grid screen with the
// list's row object (one optional operation; the default does nothing).
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lists/RHFetchResultsController.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Responder.h"

namespace rh {

class RHFetchResultsContainerDelegate {
public:
    virtual ~RHFetchResultsContainerDelegate() = default;
    // `container` is the table or collection view, `indexPath` the selected row, `object` the list's
    // row there.
    virtual void didSelectCollection(View& container, IndexPath indexPath, const NQObject& object) {}
};

// The footer's load-more of the older screens: with nothing more to load the spinner stops at once;
// otherwise the list loads more and, when that completes (with or without error), the spinner stops
// 0.1 s later, the footer is disabled when the list has no more, and `completed` runs.
void loadMoreOlderList(const std::shared_ptr<RHFetchResultsController>& list, ListView& view,
                       std::function<void()> completed);

// The reuse identifier of an older screen's row: the per-path answer, else the screen-wide one; a
// screen answering neither is the kit's misuse (reported here, naming the screen's class; nullopt
// then). The class name is worked out only for the report.
std::optional<std::string> olderCellIdentifier(const Responder& screen, IndexPath indexPath,
                                               std::optional<std::string> forPath, std::optional<std::string> forAll);

}  // namespace rh
