/*
 * Presents several lists as one, with member s as section s, and turns their events into its own.
 * It hears from the members as their delegate, once adoptMembers() has run. Row events are
 * collected while a member's batch is open and replayed as one batch when the last closes. Refresh
 * and load-more run as queue operations, each blocking a worker until its member, called on the
 * main thread, has completed. waits_ links those workers to the destructor, which wakes them.
 */
#include "lists/NQCompoundFetchedResultsController.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"

namespace rh {

// One refresh or load-more of the stack: its caller's completion and the members' errors (both
// touched on the main thread only).
struct NQCompoundFetchedResultsController::Call {
    Completion<> completion;
    std::optional<Error> firstError;
};

NQCompoundFetchedResultsController::NQCompoundFetchedResultsController(Members members) : members_(std::move(members)) {}

NQCompoundFetchedResultsController::~NQCompoundFetchedResultsController() {
    {
        // One lock covers both closing and waiting: an operation either has registered its
        // semaphore and is signalled here, or finds closing set and returns. Without the signal a
        // worker would stay blocked until its member completed.
        std::lock_guard lock(waits_->mu);
        waits_->closing = true;
        for (const auto& semaphore : waits_->waiting) semaphore->signal();
    }
    // Done before the operations are cancelled: calls_ is weak and the queued operations hold the
    // calls, so cancelling first could free a call before its caller is told.
    for (const auto& weakCall : calls_) {
        if (auto call = weakCall.lock()) call->completion(Error::cancelled());
    }
    queue_.cancelAllOperations();
}

// Cannot be part of the constructor, because shared_from_this() works only once a shared_ptr owns
// the stack. The members refer to the stack weakly, so no ownership cycle arises.
void NQCompoundFetchedResultsController::adoptMembers() {
    auto self = std::static_pointer_cast<NQCompoundFetchedResultsController>(shared_from_this());
    std::weak_ptr<NQFetchResultsControllerDelegate> asDelegate = std::static_pointer_cast<NQFetchResultsControllerDelegate>(self);
    for (const auto& member : members_) {
        member->numberOfSections();
        member->setDelegate(asDelegate);
    }
}

Value NQCompoundFetchedResultsController::representingObjectForSection(size_t section) const {
    if (section >= members_.size()) return Value();
    return Value::reference(members_[section]);
}

Value NQCompoundFetchedResultsController::representingKeyForSection(size_t section) const {
    return Value(std::to_string(section));
}

size_t NQCompoundFetchedResultsController::numberOfObjectsInSection(size_t section) const {
    if (section >= members_.size()) return 0;
    return members_[section]->numberOfObjectsInSection(0);
}

NQObject NQCompoundFetchedResultsController::objectAtIndexPath(IndexPath indexPath) const {
    if (indexPath.section >= members_.size()) return NQObject();
    return members_[indexPath.section]->objectAtIndexPath(IndexPath{0, indexPath.row});
}

// Members are asked in order and the first match wins, so a row present in two members is found in
// the lower section. The member's own section index is dropped, which relies on members keeping
// their rows in section 0.
std::optional<IndexPath> NQCompoundFetchedResultsController::indexPathForObject(const NQObject& object) const {
    for (size_t s = 0; s < members_.size(); ++s) {
        if (auto path = members_[s]->indexPathForObject(object)) return IndexPath{s, path->row};
    }
    return std::nullopt;
}

std::optional<IndexPath> NQCompoundFetchedResultsController::indexPathForObjectWithSameIdentifierWithObject(
    const NQObject& object) const {
    for (size_t s = 0; s < members_.size(); ++s) {
        if (auto path = members_[s]->indexPathForObjectWithSameIdentifierWithObject(object)) {
            return IndexPath{s, path->row};
        }
    }
    return std::nullopt;
}

bool NQCompoundFetchedResultsController::hasMore() const {
    for (const auto& member : members_) {
        if (member->hasMore()) return true;
    }
    return false;
}

bool NQCompoundFetchedResultsController::hasContent() const {
    for (const auto& member : members_) {
        if (member->hasContent()) return true;
    }
    return false;
}

void NQCompoundFetchedResultsController::refreshWithCompletion(Completion<> completion) {
    runMembers(CallKind::Refresh, std::move(completion));
}

void NQCompoundFetchedResultsController::loadMoreWithCompletion(Completion<> completion) {
    runMembers(CallKind::LoadMore, std::move(completion));
}

void NQCompoundFetchedResultsController::runMembers(CallKind kind, Completion<> completion) {
    // calls_ has no lock, so a call from another thread is posted whole to the main thread; the
    // task holds the stack until it has run.
    if (!isMainThread()) {
        auto self = std::static_pointer_cast<NQCompoundFetchedResultsController>(shared_from_this());
        RunLoop::main().post([self, kind, completion = std::move(completion)]() mutable {
            self->runMembers(kind, std::move(completion));
        });
        return;
    }
    auto call = std::make_shared<Call>();
    call->completion = std::move(completion);
    std::erase_if(calls_, [](const auto& c) { return c.expired(); });
    calls_.push_back(call);

    for (const auto& member : members_) {
        // Captures waits_ but not the stack, so pending work does not keep the stack alive and may
        // outlast it.
        queue_.addOperation([member, call, kind, waits = waits_] {
            auto semaphore = std::make_shared<Semaphore>(0);
            {
                std::lock_guard lock(waits->mu);
                if (waits->closing) return;
                waits->waiting.insert(semaphore);
            }
            // The member is started on the main thread while this worker waits. The main thread
            // must therefore not block on the queue: a waiting operation needs the main loop to
            // run its member.
            RunLoop::main().post([member, call, kind, semaphore] {
                Completion<> done([call, semaphore](Result<void> result) {
                    // A failure does not stop the later members, and the first error to arrive is
                    // the one reported: if members 1 and 2 fail in turn, the caller gets the error
                    // of member 1.
                    if (!result.ok() && !call->firstError) call->firstError = result.error();
                    semaphore->signal();
                });
                if (kind == CallKind::Refresh) {
                    member->refreshWithCompletion(std::move(done));
                } else {
                    member->loadMoreWithCompletion(std::move(done));
                }
            });
            semaphore->wait();
            std::lock_guard lock(waits->mu);
            waits->waiting.erase(semaphore);
        });
    }
    // This operation waits for no semaphore, so it follows the members' completions only as long
    // as queue_ runs one operation at a time in the order added. With no members it is the only
    // one, and the call completes without error.
    queue_.addOperation([call] {
        RunLoop::main().post([call] {
            if (call->firstError) {
                call->completion(*call->firstError);
            } else {
                call->completion();
            }
        });
    });
}

std::optional<size_t> NQCompoundFetchedResultsController::positionOf(const NQBaseFetchedResultsController& member) const {
    for (size_t s = 0; s < members_.size(); ++s) {
        if (members_[s].get() == &member) return s;
    }
    return std::nullopt;
}

// Batches of different members may overlap and become one: A opens (1), B opens (2), A closes (1),
// B closes (0). The will-change goes out at the first step, the collected changes and the
// did-change at the last.
void NQCompoundFetchedResultsController::controllerWillChangeContent(NQBaseFetchedResultsController&) {
    RH_DCHECK_MAIN_THREAD();
    if (willChangeCount_ == 0) {
        pendingChanges_.emplace();
        realDeleagte().willChangeContent();
    }
    ++willChangeCount_;
}

void NQCompoundFetchedResultsController::controllerDidChangeObject(NQBaseFetchedResultsController& controller,
                                                                   const NQObject&, std::optional<IndexPath> indexPath,
                                                                   NQFetchedResultsChangeType type,
                                                                   std::optional<IndexPath> newIndexPath) {
    auto s = positionOf(controller);
    if (!s || !pendingChanges_) return;  // not a member, or outside any batch: lost
    // Keeps the row and puts the member's position in as the section: (0,5) from member 2 becomes
    // (2,5).
    auto moved = [&](std::optional<IndexPath> p) -> std::optional<IndexPath> {
        if (!p) return std::nullopt;
        return IndexPath{*s, p->row};
    };
    PendingChange change;
    change.type = type;
    switch (type) {
        case NQFetchedResultsChangeType::Insert: change.newIndexPath = moved(newIndexPath); break;
        case NQFetchedResultsChangeType::Delete:
        case NQFetchedResultsChangeType::Update: change.indexPath = moved(indexPath); break;
        case NQFetchedResultsChangeType::Move:
            change.indexPath = moved(indexPath);
            change.newIndexPath = moved(newIndexPath);
            break;
    }
    pendingChanges_->push_back(change);
}

// Nothing is passed on: the section index counts within the member and would name the wrong
// section of the stack.
void NQCompoundFetchedResultsController::controllerDidChangeSection(NQBaseFetchedResultsController&,
                                                                    const NQFetchedResultsControllerSection*, size_t,
                                                                    NQFetchedResultsChangeType) {}

void NQCompoundFetchedResultsController::controllerDidChangeContent(NQBaseFetchedResultsController&) {
    RH_DCHECK_MAIN_THREAD();
    if (willChangeCount_ == 0) return;  // a did-change without its will-change
    if (--willChangeCount_ > 0) return;
    std::vector<PendingChange> changes = pendingChanges_ ? std::move(*pendingChanges_) : std::vector<PendingChange>();
    // The changes now sit in a local and the pending list is reset before the replay, so a member
    // event caused by a receiver cannot alter the vector being walked.
    pendingChanges_.reset();
    applyPendingChanges(changes);
    realDeleagte().didChangeContent();
}

void NQCompoundFetchedResultsController::controllerRequestReload(NQBaseFetchedResultsController& controller) {
    auto s = positionOf(controller);
    if (!s) return;
    // Inside a batch the reload keeps its place in the recorded order. Outside one it gets a batch
    // of its own, because a section event belongs between a will-change and a did-change.
    if (pendingChanges_) {
        PendingChange change;
        change.sectionReload = true;
        change.section = *s;
        pendingChanges_->push_back(change);
        return;
    }
    realDeleagte().willChangeContent();
    realDeleagte().didChangeSection(nullptr, *s, NQFetchedResultsChangeType::Update);
    realDeleagte().didChangeContent();
}

void NQCompoundFetchedResultsController::applyPendingChanges(const std::vector<PendingChange>& changes) {
    auto& proxy = realDeleagte();
    for (const PendingChange& change : changes) {
        if (change.sectionReload) {
            proxy.didChangeSection(nullptr, change.section, NQFetchedResultsChangeType::Update);
        } else {
            // The row goes out as null, so receivers have only the change type and the paths to go
            // by.
            proxy.didChangeObject(NQObject(), change.indexPath, change.type, change.newIndexPath);
        }
    }
}

}  // namespace rh
