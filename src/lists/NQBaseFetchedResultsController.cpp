/*
 * Carries a list's change events to its delegate and then to its synced copies, and supplies the
 * neutral list operations. Each event enters through one of the proxy's overrides, which wraps the
 * matching delegate call in a lambda for forward(). There it joins a stack of running deliveries,
 * through which a proxy destroyed by a receiver tells those calls to stop. Will-change and
 * did-change also count open batches, which decides how long the proxy keeps hold of the delegate.
 */
#include "lists/NQBaseFetchedResultsController.h"

#include <utility>

#include "lists/NQSyncedFetchedResultsController.h"
#include "platform/dispatch/ThreadCheck.h"

namespace rh {

// Runs

const NQObject& NQRowChangeRun::object(size_t i) const {
    // A run without rows answers each index with this one null row. With rows, i is not checked
    // here, so callers keep it below count.
    static const NQObject* const none = new NQObject();  // lives for the process
    return objects ? objects[i] : *none;
}

void NQFetchResultsControllerDelegate::controllerDidChangeObjects(NQBaseFetchedResultsController& controller,
                                                                  const NQRowChangeRun& run) {
    run.forEachEvent([&](const NQObject& object, std::optional<IndexPath> at, std::optional<IndexPath> to) {
        controllerDidChangeObject(controller, object, at, run.type, to);
    });
}

// Proxy

NQFetchedResultsControllerDelegateProxy::~NQFetchedResultsControllerDelegateProxy() {
    // The walk goes from the innermost delivery outward. Each nested forward() tests only its own
    // flag when its receiver returns, so all of them have to be marked; the last one visited is
    // the outermost, whose frame outlives the others.
    Delivery* outermost = nullptr;
    for (Delivery* d = deliveries_; d; d = d->outer) {
        d->proxyGone = true;
        outermost = d;
    }
    // A delegate still handling an event stays alive until it has returned.
    if (outermost) outermost->keptFromProxy = std::move(batchDelegate_);
}

// Marks a delivery under way for the length of a scope, unwinding included (a receiver may throw),
// and closes the batch of a did-change on the way out: the batch's delegate goes to `letGo`, which
// the caller drops last (it may take the list, and this proxy, with it).
class NQFetchedResultsControllerDelegateProxy::DeliveryScope {
public:
    DeliveryScope(NQFetchedResultsControllerDelegateProxy& proxy, BatchStep step,
                  std::shared_ptr<NQFetchResultsControllerDelegate>& letGo)
        : proxy_(proxy), step_(step), letGo_(letGo), delivery_{proxy.deliveries_, false, nullptr} {
        proxy_.deliveries_ = &delivery_;
    }
    ~DeliveryScope() {
        // Once the flag is set proxy_ refers to a destroyed object, so neither the stack nor the
        // batch count may be touched.
        if (delivery_.proxyGone) return;
        proxy_.deliveries_ = delivery_.outer;
        // Only the did-change that brings the count to 0 releases the delegate: two nested batches
        // count 1, 2, 1, 0. The test for a count above 0 covers a copy made in the middle of a
        // batch, whose proxy gets the did-change without the will-change; the unsigned count would
        // otherwise wrap round.
        if (step_ == BatchStep::Close && proxy_.openBatches_ > 0 && --proxy_.openBatches_ == 0)
            letGo_ = std::move(proxy_.batchDelegate_);
    }
    // The proxy keeps the address of this object's delivery_, so the scope must stay where it was
    // built.
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
    bool proxyGone() const { return delivery_.proxyGone; }

private:
    NQFetchedResultsControllerDelegateProxy& proxy_;
    const BatchStep step_;
    std::shared_ptr<NQFetchResultsControllerDelegate>& letGo_;
    Delivery delivery_;
};

template <class Deliver>
void NQFetchedResultsControllerDelegateProxy::forward(BatchStep step, const Deliver& deliver) {
    NQBaseFetchedResultsController* destination = destination_;
    if (!destination) return;
    // Dropped after everything else: the last hold on a delegate may take the list with it.
    std::shared_ptr<NQFetchResultsControllerDelegate> letGo;
    // Locals are destroyed in reverse order, and the code relies on it: heldForThisEvent goes
    // first, then scope, whose destructor may move the batch's delegate into letGo, then letGo.
    // Dropping a delegate can destroy this proxy, and by then the scope is either marked or
    // already off the stack.
    DeliveryScope scope(*this, step, letGo);
    NQFetchResultsControllerDelegate* delegate = nullptr;
    std::shared_ptr<NQFetchResultsControllerDelegate> heldForThisEvent;
    // Comparing generations reveals a setDelegate() call without locking the weak pointer. If the
    // batch took its delegate at generation 3 and a receiver then sets another, the list is at 4
    // and the next event takes the else branch.
    if (batchDelegate_ && batchDelegateGeneration_ == destination->delegateGeneration()) {
        delegate = batchDelegate_.get();
    } else {
        heldForThisEvent = destination->delegate();
        delegate = heldForThisEvent.get();
        // A batch opening, or the delegate set anew inside one: the batch holds this one.
        if (openBatches_ > 0 || step == BatchStep::Open) {
            letGo = std::exchange(batchDelegate_, heldForThisEvent);
            batchDelegateGeneration_ = destination->delegateGeneration();
        }
    }
    // Counted before the delegate runs, so that events it causes from inside its will-change
    // already find the batch open.
    if (step == BatchStep::Open) ++openBatches_;
    if (delegate) {
        deliver(*delegate, *destination);
        // A receiver let the list go: nothing of it or of this proxy is touched any more.
        if (scope.proxyGone()) return;
    }
    // The copies are read after the delegate ran (it may have made one).
    if (destination->hasMadeCopies()) forwardToCopies(deliver);
}

// children() returns strong references gathered before the loop, so a copy created by a receiver
// during the loop does not get this event. Releasing them may end the list and this proxy, so
// nothing of either is touched after the loop.
template <class Deliver>
void NQFetchedResultsControllerDelegateProxy::forwardToCopies(const Deliver& deliver) {
    // Each copy holds this list, so the list lives until the last of them has had the event.
    for (const auto& child : destination_->children()) {
        deliver(static_cast<NQFetchResultsControllerDelegate&>(child->realDeleagte()), *child);
    }
}

void NQFetchedResultsControllerDelegateProxy::controllerDidChangeObject(NQBaseFetchedResultsController&,
                                                                        const NQObject& object,
                                                                        std::optional<IndexPath> indexPath,
                                                                        NQFetchedResultsChangeType type,
                                                                        std::optional<IndexPath> newIndexPath) {
    forward(BatchStep::Inside, [&](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerDidChangeObject(list, object, indexPath, type, newIndexPath);
    });
}

// The run is handed on whole, also by each copy's proxy, and is split only at a delegate that
// keeps the default controllerDidChangeObjects(). run.objects is borrowed, so the sender keeps
// those rows in place until the call returns.
void NQFetchedResultsControllerDelegateProxy::controllerDidChangeObjects(NQBaseFetchedResultsController&,
                                                                         const NQRowChangeRun& run) {
    forward(BatchStep::Inside, [&](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerDidChangeObjects(list, run);
    });
}

void NQFetchedResultsControllerDelegateProxy::controllerDidChangeSection(NQBaseFetchedResultsController&,
                                                                         const NQFetchedResultsControllerSection* section,
                                                                         size_t sectionIndex,
                                                                         NQFetchedResultsChangeType type) {
    forward(BatchStep::Inside, [&](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerDidChangeSection(list, section, sectionIndex, type);
    });
}

void NQFetchedResultsControllerDelegateProxy::controllerWillChangeContent(NQBaseFetchedResultsController&) {
    forward(BatchStep::Open, [](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerWillChangeContent(list);
    });
}

// The batch closes in the scope's destructor, after the delegate and the copies have had this
// event.
void NQFetchedResultsControllerDelegateProxy::controllerDidChangeContent(NQBaseFetchedResultsController&) {
    forward(BatchStep::Close, [](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerDidChangeContent(list);
    });
}

void NQFetchedResultsControllerDelegateProxy::controllerRequestReload(NQBaseFetchedResultsController&) {
    forward(BatchStep::Inside, [](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerRequestReload(list);
    });
}

void NQFetchedResultsControllerDelegateProxy::didChangeObject(const NQObject& object, std::optional<IndexPath> indexPath,
                                                              NQFetchedResultsChangeType type,
                                                              std::optional<IndexPath> newIndexPath) {
    controllerDidChangeObject(*destination_, object, indexPath, type, newIndexPath);
}

void NQFetchedResultsControllerDelegateProxy::didChangeObjects(const NQRowChangeRun& run) {
    if (run.count > 0) controllerDidChangeObjects(*destination_, run);
}

void NQFetchedResultsControllerDelegateProxy::didChangeSection(const NQFetchedResultsControllerSection* section,
                                                               size_t sectionIndex, NQFetchedResultsChangeType type) {
    controllerDidChangeSection(*destination_, section, sectionIndex, type);
}

void NQFetchedResultsControllerDelegateProxy::willChangeContent() { controllerWillChangeContent(*destination_); }
void NQFetchedResultsControllerDelegateProxy::didChangeContent() { controllerDidChangeContent(*destination_); }
void NQFetchedResultsControllerDelegateProxy::requestReload() { controllerRequestReload(*destination_); }

// Base list

NQBaseFetchedResultsController::NQBaseFetchedResultsController() = default;
// Members are destroyed in reverse order of declaration, so the proxy goes first and marks the
// deliveries under way before the delegate and copy references are destroyed.
NQBaseFetchedResultsController::~NQBaseFetchedResultsController() = default;

std::shared_ptr<NQBaseFetchedResultsController> NQBaseFetchedResultsController::syncedFetchedResultsController() {
    RH_DCHECK_MAIN_THREAD();
    // shared_from_this() throws std::bad_weak_ptr when no shared_ptr owns the list.
    auto copy = std::make_shared<NQSyncedFetchedResultsController>(shared_from_this());
    // Dead entries are cleared only here, where the vector grows, so child() and children() have
    // to expect expired ones in between.
    std::erase_if(children_, [](const auto& c) { return c.expired(); });
    children_.push_back(copy);
    return copy;
}

std::shared_ptr<NQBaseFetchedResultsController> NQBaseFetchedResultsController::child() const {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (auto c = it->lock()) return c;
    }
    return nullptr;
}

std::vector<std::shared_ptr<NQBaseFetchedResultsController>> NQBaseFetchedResultsController::children() const {
    std::vector<std::shared_ptr<NQBaseFetchedResultsController>> live;
    live.reserve(children_.size());
    for (const auto& c : children_) {
        if (auto locked = c.lock()) live.push_back(std::move(locked));
    }
    return live;
}

void NQBaseFetchedResultsController::refreshWithCompletion(Completion<> completion) { completion(); }

void NQBaseFetchedResultsController::loadMoreWithCompletion(Completion<> completion) { completion(); }

// Collects the rows of the whole list to answer, so the cost grows with the list, and a list whose
// rows are all null has no content.
bool NQBaseFetchedResultsController::hasContent() const { return !fetchedObjects().empty(); }

NQItemComparator NQBaseFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) { return a.isEqual(b); };
}

NQObjectArray NQBaseFetchedResultsController::arrayOfObjectsInFirstSection() const {
    NQObjectArray rows;
    if (numberOfSections() == 0) return rows;
    const size_t count = numberOfObjectsInSection(0);
    rows.reserve(count);
    for (size_t row = 0; row < count; ++row) rows.push_back(objectAtIndexPath(IndexPath{0, row}));
    return rows;
}

NQObjectArray NQBaseFetchedResultsController::fetchedObjects() const {
    NQObjectArray rows;
    const size_t sections = numberOfSections();
    for (size_t section = 0; section < sections; ++section) {
        const size_t count = numberOfObjectsInSection(section);
        for (size_t row = 0; row < count; ++row) {
            NQObject object = objectAtIndexPath(IndexPath{section, row});
            // Skipping null rows breaks the tie between index and path, which
            // arrayOfObjectsInFirstSection() keeps. With A and a null row in section 0 and B in
            // section 1, the result is A, B, and B has index 1 but path (1,0).
            if (!object.isNull()) rows.push_back(std::move(object));
        }
    }
    return rows;
}

}  // namespace rh
