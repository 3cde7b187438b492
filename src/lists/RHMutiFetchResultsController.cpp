/*
 * Joins several child lists into one sectioned list by forwarding calls: reads go straight to the
 * children, so no rows are stored here. Refresh fans out to the children and gathers their answers
 * into one completion, while load-more goes to the last child alone. Both first hand the current
 * delegate, parent and section index down again, because a child reports its changes directly and
 * not through this list.
 */
#include "lists/RHMutiFetchResultsController.h"

namespace rh {

void RHMutiFetchResultsController::setFetchResultsControllerArray(
    std::vector<std::shared_ptr<RHFetchResultsController>> children) {
    children_ = std::move(children);
    for (size_t i = 0; i < children_.size(); ++i) {
        children_[i]->setFatherFRC(weak_from_this());
        children_[i]->setSection(uint32_t(i));
    }
}

NQObjectArray RHMutiFetchResultsController::fetchedObjects() {
    if (children_.empty()) return {};
    return children_.front()->fetchedObjects();
}

NQObjectArray RHMutiFetchResultsController::fetchedAllObjects() {
    NQObjectArray rows;
    for (const auto& child : children_) {
        NQObjectArray more = child->fetchedObjects();
        rows.insert(rows.end(), more.begin(), more.end());
    }
    return rows;
}

NQObjectArray RHMutiFetchResultsController::fetchedObjectsInSection(int32_t section) {
    if (section < 0 || size_t(section) >= children_.size()) return {};
    return children_[size_t(section)]->fetchedObjects();
}

NQObject RHMutiFetchResultsController::objectAtIndexPath(IndexPath indexPath) {
    if (indexPath.section >= children_.size()) return NQObject();
    // The child is asked in its own terms, as a single section 0: path {2, 5} here becomes {0, 5}
    // in child 2. The row is passed on unchecked, so its range is the child's concern.
    return children_[indexPath.section]->objectAtIndexPath(IndexPath{0, indexPath.row});
}

std::optional<IndexPath> RHMutiFetchResultsController::indexPathForObject(const NQObject& object) {
    for (size_t i = 0; i < children_.size(); ++i) {
        if (auto path = children_[i]->indexPathForObject(object)) return IndexPath{i, path->row};
    }
    return std::nullopt;
}

// Runs before each request, so a delegate replaced since the last one reaches the child. With no
// delegate here, the child's old one is cleared.
void RHMutiFetchResultsController::adopt(RHFetchResultsController& child, size_t index) {
    auto d = delegate();
    child.setDelegate(d ? std::weak_ptr<RHFetchResultsControllerDelegate>(d)
                        : std::weak_ptr<RHFetchResultsControllerDelegate>());
    child.setFatherFRC(weak_from_this());
    child.setSection(uint32_t(index));
}

void RHMutiFetchResultsController::refreshWithCompletion(Completion<> completion) {
    if (children_.empty()) {
        completion();
        return;
    }
    // One completion after the last child, carrying the first failure in section order.
    struct Gather {
        Completion<> completion;
        std::vector<std::optional<Error>> errors;
        size_t pending = 0;
    };
    auto gather = std::make_shared<Gather>();
    gather->completion = std::move(completion);
    gather->errors.resize(children_.size());
    // The full count is set before any child starts; otherwise a child that answers at once could
    // bring it to zero while others have yet to begin.
    gather->pending = children_.size();
    // The copy keeps the loop valid if a callback replaces the children midway.
    const auto children = children_;
    for (size_t i = 0; i < children.size(); ++i) adopt(*children[i], i);
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->refreshWithCompletion([gather, i](Result<void> result) {
            if (!result.ok()) gather->errors[i] = result.error();
            // Each child must answer exactly once. With three children, failures of 2 and then 1
            // are both stored, and the last answer reports child 1's.
            if (--gather->pending > 0) return;
            for (const auto& error : gather->errors) {
                if (error) {
                    gather->completion(*error);
                    return;
                }
            }
            gather->completion();
        });
    }
}

void RHMutiFetchResultsController::loadMoreWithCompletion(Completion<> completion) {
    if (!hasMore() || children_.empty()) {
        completion();
        return;
    }
    const std::shared_ptr<RHFetchResultsController> last = children_.back();
    itemsCountBeforeUpdateInLastFRC_ = uint32_t(last->numberOfFetchedObjects());
    adopt(*last, children_.size() - 1);
    // Weak references let the list or child go away during the request; the completion still runs.
    std::weak_ptr<RHFetchResultsController> weakSelf = weak_from_this();
    std::weak_ptr<RHFetchResultsController> weakChild = last;
    auto done = std::make_shared<Completion<>>(std::move(completion));
    last->loadMoreWithCompletion([weakSelf, weakChild, done](Result<void> result) {
        // A failed page keeps has-more (the rows did not grow because nothing came) and reports why.
        if (!result.ok()) {
            (*done)(result.error());
            return;
        }
        auto self = std::static_pointer_cast<RHMutiFetchResultsController>(weakSelf.lock());
        auto child = weakChild.lock();
        // Growth is judged by row count: 40 before and 40 after ends paging, 45 after keeps it
        // going.
        if (self && child && child->numberOfFetchedObjects() == self->itemsCountBeforeUpdateInLastFRC_) {
            self->setHasMore(false);
        }
        (*done)();
    });
}

}  // namespace rh
