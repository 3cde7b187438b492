/*
 * Runs operations on threads that each queue starts on demand, respecting dependencies and a
 * concurrency limit. An added operation waits in `pending` until a kick finds it ready and numbers
 * it; a worker then takes the lowest number, runs it and finishes it. Finishing runs the
 * completion, releases the waiters, frees the queue's slot and kicks the other queues that hold
 * dependents. Operations point to their queue weakly, while the queue owns its operations until
 * they finish.
 */
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/dispatch/ThreadName.h"

namespace rh {

// What an operation tells the queue it was added to.
struct OperationQueueCore {
    virtual ~OperationQueueCore() = default;
    // Something changed (an operation finished or was cancelled, a dependency was added): look
    // again for operations that can start.
    virtual void kick() = 0;
    // Called once per queued operation, after its completion has returned. `heldSlot` says whether
    // the operation was counted in the queue's running total.
    virtual void operationFinished(Operation& op, bool heldSlot) = 0;
};

// Lock order: a queue's lock before an operation's lock; never two operations' locks at once.
struct Operation::State {
    // Phases only move forward: markEnqueued() accepts nothing but Idle, and finish() ignores
    // anything but Executing.
    enum class Phase { Idle, Enqueued, Executing, Finished };
    std::mutex mu;
    std::condition_variable cv;
    Phase phase = Phase::Idle;
    bool completed = false;  // finished and its completion has returned: waiters may go
    bool heldSlot = false;  // counted against the queue's limit while executing
    std::vector<std::shared_ptr<Operation>> dependencies;  // released when finished
    std::vector<std::weak_ptr<Operation>> dependents;
    std::function<void()> completion;
    std::weak_ptr<OperationQueueCore> queue;
};

// The queue-facing steps of an operation's life.
struct OperationRunner {
    using Phase = Operation::State::Phase;

    // A cancelled operation is ready whatever it depends on. The dependency list is copied first
    // so that no dependency is locked while this operation's own lock is held.
    static bool isReady(Operation& op) {
        if (op.isCancelled()) return true;
        std::vector<std::shared_ptr<Operation>> deps;
        {
            std::lock_guard lock(op.state_->mu);
            deps = op.state_->dependencies;
        }
        for (auto& dep : deps) {
            std::lock_guard lock(dep->state_->mu);
            if (dep->state_->phase != Phase::Finished) return false;
        }
        return true;
    }

    static void markEnqueued(Operation& op, const std::shared_ptr<OperationQueueCore>& queue) {
        std::lock_guard lock(op.state_->mu);
        if (op.state_->phase != Phase::Idle) throw std::logic_error("operation added to a queue twice");
        op.state_->phase = Phase::Enqueued;
        op.state_->queue = queue;
    }

    // An operation cancelled before this point finishes without running main(). An asynchronous
    // one stays Executing after main() returns, and keeps its slot, until its finish() is called.
    static void start(Operation& op, bool heldSlot) {
        {
            std::lock_guard lock(op.state_->mu);
            op.state_->phase = Phase::Executing;
            op.state_->heldSlot = heldSlot;
        }
        if (op.isCancelled()) {
            finish(op);
            return;
        }
        op.main();
        if (!op.isAsynchronous()) finish(op);
    }

    // The phase check makes a second or early call do nothing. Everything needed later is moved
    // out under the lock and used after it, so the completion may call back into the operation,
    // and the dependencies are released unlocked when this returns.
    static void finish(Operation& op) {
        auto& s = *op.state_;
        std::function<void()> completion;
        std::vector<std::weak_ptr<Operation>> dependents;
        std::vector<std::shared_ptr<Operation>> dependencies;
        std::shared_ptr<OperationQueueCore> queue;
        bool heldSlot;
        {
            std::lock_guard lock(s.mu);
            if (s.phase != Phase::Executing) return;
            s.phase = Phase::Finished;
            completion = std::move(s.completion);
            s.completion = nullptr;
            dependents.swap(s.dependents);
            dependencies.swap(s.dependencies);
            queue = s.queue.lock();
            heldSlot = s.heldSlot;
        }
        if (completion) completion();
        {
            std::lock_guard lock(s.mu);
            s.completed = true;
            s.cv.notify_all();
        }
        // The operation may lose its last owner here (the queue held it while it ran).
        auto keep = op.weak_from_this().lock();
        if (queue) queue->operationFinished(op, heldSlot);
        for (auto& weak : dependents) {
            auto dependent = weak.lock();
            if (!dependent) continue;
            std::shared_ptr<OperationQueueCore> q;
            {
                std::lock_guard lock(dependent->state_->mu);
                q = dependent->state_->queue.lock();
            }
            // The operation's own queue has already looked again in operationFinished(), so only
            // other queues need a kick.
            if (q && q != queue) q->kick();
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Operation

Operation::Operation() : state_(std::make_shared<State>()) {}

Operation::~Operation() = default;

// Links both ways under two separate locks. If `op` has already finished it will never notify this
// operation, so the last kick makes the queue look again; without it, an operation that a worker
// had just put back as not ready could stay pending.
void Operation::addDependency(std::shared_ptr<Operation> op) {
    if (!op || op.get() == this) throw std::invalid_argument("an operation cannot depend on itself or on nothing");
    std::shared_ptr<OperationQueueCore> queue;
    {
        std::lock_guard lock(state_->mu);
        if (state_->phase == State::Phase::Executing || state_->phase == State::Phase::Finished) {
            throw std::logic_error("dependency added to an operation that has started");
        }
        state_->dependencies.push_back(op);
        queue = state_->queue.lock();
    }
    {
        std::lock_guard lock(op->state_->mu);
        if (op->state_->phase != State::Phase::Finished) op->state_->dependents.push_back(weak_from_this());
    }
    if (queue) queue->kick();
}

// Only the first call has an effect. Running code is not interrupted: cancelling sets the flag and
// calls cancelRequested(). An operation not yet in a queue has nothing to kick, and finishes
// without main() once it is added.
void Operation::cancel() {
    if (cancelled_.exchange(true)) return;
    cancelRequested();
    std::shared_ptr<OperationQueueCore> queue;
    {
        std::lock_guard lock(state_->mu);
        queue = state_->queue.lock();
    }
    if (queue) queue->kick();  // a cancelled operation is ready at once
}

bool Operation::isExecuting() const {
    std::lock_guard lock(state_->mu);
    return state_->phase == State::Phase::Executing;
}

// Turns true before the completion runs, so waitUntilFinished() can still block for a while after
// this answers true.
bool Operation::isFinished() const {
    std::lock_guard lock(state_->mu);
    return state_->phase == State::Phase::Finished;
}

// Before the finish, a later call replaces the earlier completion. Afterwards `fn` runs on the
// caller's thread, outside the lock.
void Operation::setCompletion(std::function<void()> fn) {
    {
        std::lock_guard lock(state_->mu);
        if (state_->phase != State::Phase::Finished) {
            state_->completion = std::move(fn);
            return;
        }
    }
    if (fn) fn();  // already finished: called at once rather than never
}

// Waits for the completion to return as well, so calling this from the operation's own completion
// would block forever.
void Operation::waitUntilFinished() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->completed; });
}

void Operation::finish() {
    OperationRunner::finish(*this);
}

// ---------------------------------------------------------------------------------------------
// OperationQueue

namespace {

// The limit when maxConcurrent is zero or negative; with the spare thread, such a queue has at
// most 65 threads.
constexpr int kDefaultThreadCap = 64;

}  // namespace

struct OperationQueue::Impl final : OperationQueueCore, std::enable_shared_from_this<OperationQueue::Impl> {
    struct Pending {
        std::shared_ptr<Operation> op;
        uint64_t readySeq = 0;  // order in which it was first seen ready; 0 = not yet
    };

    std::string name;
    mutable std::mutex mu;
    std::condition_variable workCv;
    std::condition_variable doneCv;
    std::vector<Pending> pending;  // not started, in the order added
    std::vector<std::shared_ptr<Operation>> executing;
    uint64_t nextReadySeq = 1;
    int maxConcurrent = 1;
    // Goes up in takeLocked() and down in operationFinished(), so an asynchronous operation is
    // counted until it finishes, not just while main() runs.
    int running = 0;  // operations holding a slot
    // Pending and executing operations together; it drops only after an operation's completion has
    // returned.
    size_t unfinished = 0;
    std::vector<std::thread> threads;
    int idle = 0;  // threads free to take an operation (including ones just started)
    bool shutdown = false;

    static thread_local Impl* tlsQueue;

    int limit() const { return maxConcurrent > 0 ? maxConcurrent : kDefaultThreadCap; }

    // Callers must have released any operation lock, because isReady() locks operations while `mu`
    // is held.
    void kick() override {
        std::lock_guard lock(mu);
        kickLocked();
    }

    // Notes newly ready operations and makes sure enough threads are there to start them.
    void kickLocked() {
        // Negative after the limit is lowered below what is running: limit 2 with 3 running gives
        // -1, so only cancelled operations count as startable.
        int slots = limit() - running;
        int startable = 0;
        for (auto& p : pending) {
            // Numbers follow readiness, not the order added: if A waits on a dependency while B
            // and C are ready, B gets 1 and C gets 2, and A gets 3 later and runs after them.
            // Operations found ready in the same pass keep their order in `pending`.
            if (!p.readySeq && OperationRunner::isReady(*p.op)) p.readySeq = nextReadySeq++;
            if (!p.readySeq) continue;
            if (p.op->isCancelled()) {
                ++startable;  // finishes at once without a slot
            } else if (slots > 0) {
                ++startable;
                --slots;
            }
        }
        // One thread beyond the limit, so that a cancelled operation can always finish even while
        // every slot is taken by operations that block.
        while (idle < startable && static_cast<int>(threads.size()) < limit() + 1) {
            // Counted here rather than in the new thread, so that another kick before it starts
            // running does not create one more thread for the same work.
            ++idle;
            // The thread shares ownership of the Impl, which keeps it alive for detached threads
            // after the OperationQueue is gone.
            threads.emplace_back([self = shared_from_this()] { self->work(); });
        }
        if (startable > 0) workCv.notify_all();
    }

    // The ready operation that became ready first and may start now; removed from `pending`.
    std::shared_ptr<Operation> takeLocked(bool& holdsSlot) {
        for (;;) {
            auto best = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (!it->readySeq) continue;
                // With all slots taken only cancelled operations qualify: at 2 running of 2, a
                // cancelled operation numbered 7 is taken ahead of a live one numbered 5.
                if (!it->op->isCancelled() && running >= limit()) continue;
                if (best == pending.end() || it->readySeq < best->readySeq) best = it;
            }
            if (best == pending.end()) return nullptr;
            if (!OperationRunner::isReady(*best->op)) {
                best->readySeq = 0;  // a dependency was added after it became ready
                continue;
            }
            auto op = std::move(best->op);
            pending.erase(best);
            // Decided once and carried through State::heldSlot to operationFinished(), so a cancel
            // that comes later cannot unbalance `running`.
            holdsSlot = !op->isCancelled();
            if (holdsSlot) ++running;
            // Keeps an asynchronous operation alive after the worker drops its own reference.
            executing.push_back(op);
            return op;
        }
    }

    void work() {
        tlsQueue = this;
        detail::nameThisThread(name);
        std::unique_lock lock(mu);
        for (;;) {
            bool holdsSlot = false;
            if (auto op = takeLocked(holdsSlot)) {
                --idle;
                // This thread is now busy, so another may be needed for the operations that can
                // still start.
                kickLocked();
                lock.unlock();
                OperationRunner::start(*op, holdsSlot);
                // Dropped before relocking, so that if this is the last reference the operation's
                // destructor does not run under `mu`.
                op.reset();
                lock.lock();
                ++idle;
                continue;
            }
            // Leaves only when nothing is pending, so operations cancelled by the queue's
            // destructor are still finished and their waiters released.
            if (shutdown && pending.empty()) break;
            workCv.wait(lock);
        }
        --idle;
        tlsQueue = nullptr;
    }

    void operationFinished(Operation& op, bool heldSlot) override {
        // Declared outside the locked block so that the queue's reference is dropped after `mu` is
        // released.
        std::shared_ptr<Operation> released;
        {
            std::lock_guard lock(mu);
            if (heldSlot) --running;
            --unfinished;
            auto it = std::find_if(executing.begin(), executing.end(), [&](auto& e) { return e.get() == &op; });
            if (it != executing.end()) {
                released = std::move(*it);
                executing.erase(it);
            }
            // The freed slot may let the next operation start, and dependents in this same queue
            // may have become ready.
            kickLocked();
            doneCv.notify_all();
        }
    }

    // Works on a copy because cancel() kicks the queue, which locks `mu` again.
    void cancelAll() {
        std::vector<std::shared_ptr<Operation>> ops;
        {
            std::lock_guard lock(mu);
            for (auto& p : pending) ops.push_back(p.op);
            ops.insert(ops.end(), executing.begin(), executing.end());
        }
        for (auto& op : ops) op->cancel();
    }

    // An operation of this queue must not call this: it is itself counted in `unfinished`, so the
    // wait would never end.
    void waitAll() {
        std::unique_lock lock(mu);
        doneCv.wait(lock, [&] { return unfinished == 0; });
    }
};

thread_local OperationQueue::Impl* OperationQueue::Impl::tlsQueue = nullptr;

OperationQueue::OperationQueue(std::string name, int maxConcurrent) : impl_(std::make_shared<Impl>()) {
    impl_->name = std::move(name);
    impl_->maxConcurrent = maxConcurrent;
}

// Cancels everything, then waits for running operations to end by themselves before joining the
// threads.
OperationQueue::~OperationQueue() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->shutdown = true;
    }
    impl_->cancelAll();
    std::vector<std::thread> threads;
    // Waiting here would mean waiting for the very operation that is running this destructor.
    if (Impl::tlsQueue == impl_.get()) {
        // Destroyed by one of its own operations: its threads finish what is left on their own.
        std::lock_guard lock(impl_->mu);
        for (auto& t : impl_->threads) t.detach();
        impl_->threads.clear();
        impl_->workCv.notify_all();
        return;
    }
    impl_->waitAll();
    {
        std::lock_guard lock(impl_->mu);
        // Taken out under the lock but joined without it, since exiting workers need `mu`. The
        // notify wakes sleeping workers to see `shutdown`.
        threads.swap(impl_->threads);
        impl_->workCv.notify_all();
    }
    for (auto& t : threads) t.join();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> op) {
    if (!op) throw std::invalid_argument("null operation");
    // Comes first so that a throw for a repeated add leaves the queue unchanged. A cancel or new
    // dependency that arrives before the push is picked up by the kickLocked() below.
    OperationRunner::markEnqueued(*op, impl_);
    std::lock_guard lock(impl_->mu);
    impl_->pending.push_back({std::move(op)});
    ++impl_->unfinished;
    impl_->kickLocked();
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(BlockOperation::make(std::move(block)));
}

// Raising the limit can start operations at once; lowering it stops nothing, and new ones wait
// until enough have finished.
void OperationQueue::setMaxConcurrent(int n) {
    std::lock_guard lock(impl_->mu);
    impl_->maxConcurrent = n;
    impl_->kickLocked();
}

int OperationQueue::maxConcurrent() const {
    std::lock_guard lock(impl_->mu);
    return impl_->maxConcurrent;
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->unfinished;
}

void OperationQueue::cancelAllOperations() {
    impl_->cancelAll();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    impl_->waitAll();
}

// Needs no lock, as the name is set only in the constructor; the reference is good while the queue
// lives.
const std::string& OperationQueue::name() const {
    return impl_->name;
}

}  // namespace rh
