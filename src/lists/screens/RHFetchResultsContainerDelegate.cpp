/*
 * Holds the load-more step and the choice of cell identifier for the older table and grid screens.
 * Has-more is read before a load to decide whether to start it, and again after it to decide
 * whether the footer stays enabled.
 */
#include "lists/screens/RHFetchResultsContainerDelegate.h"

#include "lists/screens/NQFetchedResultsScreen.h"
#include "platform/ui/ScrollView.h"

namespace rh {

void loadMoreOlderList(const std::shared_ptr<RHFetchResultsController>& list, ListView& view,
                       std::function<void()> completed) {
    InfiniteScrollingView* footer = view.infiniteScrollingView();
    // Neither early return runs `completed`; it follows only a load that was started.
    if (!footer) return;
    if (!list || !list->hasMore()) {
        footer->stopAnimating();
        return;
    }
    // Weak references let the screen and list go away during the load; `completed` runs even then.
    std::weak_ptr<View> weakView = view.shared();
    std::weak_ptr<RHFetchResultsController> weakList = list;
    list->loadMoreWithCompletion([weakView, weakList, completed = std::move(completed)](Result<void>) {
        auto v = weakView.lock();
        auto l = weakList.lock();
        if (v && l) {
            if (auto* f = static_cast<ListView&>(*v).infiniteScrollingView()) {
                f->stopAnimating(0.1);
                if (!l->hasMore()) f->setEnabled(false);
            }
        }
        if (completed) completed();
    });
}

std::optional<std::string> olderCellIdentifier(const Responder& screen, IndexPath indexPath,
                                               std::optional<std::string> forPath, std::optional<std::string> forAll) {
    // An empty identifier counts as no answer and falls through to the next choice.
    if (forPath && !forPath->empty()) return forPath;
    if (forAll && !forAll->empty()) return forAll;
    reportMissingCellIdentifier(screen.className(), indexPath);
    return std::nullopt;
}

}  // namespace rh
