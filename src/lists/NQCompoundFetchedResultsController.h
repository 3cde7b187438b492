// NQCompoundFetchedResultsController: a stack of one-section lists shown as the sections of one
// list, member i being section i (the inbox stacks its follow-request summary over its
// notifications; the messaging home stacks its lists).
//
// Refresh and load-more ask every member in turn, one after another: a serial operation queue (at
// most one operation) runs one operation per member, which asks the main thread to call the
// member and waits on a semaphore until the member's completion has run; a last operation hands
// the stack's completion to the main thread with the first error in member order (or none).
// Members after a failed one are still asked; load-more asks every member whatever its hasMore
// says. Since every member completes each call exactly once (a superseded paged request completes
// with Error::cancelled()), a member never holds the stack's later calls behind it. Called off the
// main thread, the call moves to the main thread first.
//
// Events: the stack is every member's delegate and merges their events into its own batches:
//   - a member's will-change opens the stack's batch unless one is open (overlapping member
//     batches become one batch); its did-change closes it once every open member batch closed, and
//     the buffered row and section events are replayed in arrival order before the did-change;
//   - a member's row event is buffered with its paths moved into the member's section and no
//     object; a member's section event is ignored;
//   - a member's reload request becomes an update of its section: buffered inside an open batch,
//     else sent at once as a batch of its own (will-change, section update, did-change);
//   - a member's row event outside any batch has nowhere to go and is lost (members bracket theirs).
//
// Main thread, apart from the calls that move there and the queue's waiting operations.
// Destroying the stack (on the main thread) releases its waiting operations and completes its
// unfinished calls with Error::cancelled().
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "lists/NQBaseFetchedResultsController.h"
#include "platform/dispatch/Queues.h"

namespace rh {

class NQCompoundFetchedResultsController : public NQBaseFetchedResultsController,
                                           public NQFetchResultsControllerDelegate {
public:
    using Members = std::vector<std::shared_ptr<NQBaseFetchedResultsController>>;

    // A stack over these members, made the delegate of each.
    static std::shared_ptr<NQCompoundFetchedResultsController> initWithFetchedResultsControllers(Members members) {
        return make<NQCompoundFetchedResultsController>(std::move(members));
    }
    // The same for a subclass T (constructible from the members).
    template <class T>
    static std::shared_ptr<T> make(Members members) {
        auto stack = std::make_shared<T>(std::move(members));
        stack->adoptMembers();
        return stack;
    }

    explicit NQCompoundFetchedResultsController(Members members);
    ~NQCompoundFetchedResultsController() override;

    const Members& fetchResultsControllerArray() const { return members_; }
    size_t willChangeCount() const { return willChangeCount_; }
    bool hasPendingChanges() const { return pendingChanges_.has_value(); }

    size_t numberOfSections() const override { return members_.size(); }
    // The member, as a Value reference to the list.
    Value representingObjectForSection(size_t section) const override;
    // The section index as decimal text ("0", "1", ...).
    Value representingKeyForSection(size_t section) const override;
    size_t numberOfObjectsInSection(size_t section) const override;
    NQObject objectAtIndexPath(IndexPath indexPath) const override;
    std::optional<IndexPath> indexPathForObject(const NQObject& object) const override;
    std::optional<IndexPath> indexPathForObjectWithSameIdentifierWithObject(const NQObject& object) const override;
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    bool hasMore() const override;
    bool hasContent() const override;

    // The members' events.
    void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerDidChangeSection(NQBaseFetchedResultsController& controller,
                                    const NQFetchedResultsControllerSection* section, size_t sectionIndex,
                                    NQFetchedResultsChangeType type) override;
    void controllerWillChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerDidChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerRequestReload(NQBaseFetchedResultsController& controller) override;

private:
    enum class CallKind { Refresh, LoadMore };
    struct Call;
    // A buffered event: a member's section to reload, or a row event with mapped paths.
    struct PendingChange {
        bool sectionReload = false;
        size_t section = 0;
        NQFetchedResultsChangeType type = NQFetchedResultsChangeType::Update;
        std::optional<IndexPath> indexPath;
        std::optional<IndexPath> newIndexPath;
    };
    // The semaphores the queue's operations wait on, released all at once when the stack goes.
    struct Waits {
        std::mutex mu;
        bool closing = false;
        std::set<std::shared_ptr<Semaphore>> waiting;
    };

    void adoptMembers();
    void runMembers(CallKind kind, Completion<> completion);
    std::optional<size_t> positionOf(const NQBaseFetchedResultsController& member) const;
    void applyPendingChanges(const std::vector<PendingChange>& changes);

    const Members members_;
    std::optional<std::vector<PendingChange>> pendingChanges_;
    size_t willChangeCount_ = 0;
    std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
    std::vector<std::weak_ptr<Call>> calls_;
    OperationQueue queue_{"lists.compound", 1};  // last: destroyed first, after the waits are released
};

// The app's stacks; they add nothing.
class RHCompoundFetchedResultsController : public NQCompoundFetchedResultsController {
public:
    using NQCompoundFetchedResultsController::NQCompoundFetchedResultsController;
    static std::shared_ptr<RHCompoundFetchedResultsController> initWithFetchedResultsControllers(Members members) {
        return make<RHCompoundFetchedResultsController>(std::move(members));
    }
};

class RHInboxCompoundFetchedResultsController : public RHCompoundFetchedResultsController {
public:
    using RHCompoundFetchedResultsController::RHCompoundFetchedResultsController;
    static std::shared_ptr<RHInboxCompoundFetchedResultsController> initWithFetchedResultsControllers(Members members) {
        return make<RHInboxCompoundFetchedResultsController>(std::move(members));
    }
};

}  // namespace rh
