#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/MainClock.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchInternal.h"

namespace rh {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The process's first thread (the one that ran main()): the main thread until a loop claims it.
bool isInitialThread() {
    return ::gettid() == ::getpid();
}

// A repeating timer never fires more often than this (seconds).
constexpr double kMinRepeatInterval = 0.0001;
// Longest single sleep of a loop waiting for a far-away timer (it just sleeps again).
constexpr double kMaxWaitSeconds = 3600;
// runUntil re-checks its predicate at least this often, for state that changes without a post.
constexpr auto kPredicatePoll = std::chrono::milliseconds(5);

thread_local RunLoop* tlsThreadLoop = nullptr;

}  // namespace

void detail::setThreadLoop(RunLoop* loop) {
    tlsThreadLoop = loop;
}

// ---------------------------------------------------------------------------------------------
// RunLoop::Impl: the state shared by the loop, its timers and the threads that post to it.
// Lock order: Impl::mu before Timer::mu_; no other lock is held while a task or timer block runs.

struct RunLoop::Impl {
    struct Key {
        double time;
        uint64_t seq;
        bool operator<(const Key& o) const { return time != o.time ? time < o.time : seq < o.seq; }
    };
    // A delayed task (postAfter) or a timer.
    struct Entry {
        Task task;
        std::shared_ptr<Timer> timer;
    };
    using Schedule = std::map<Key, Entry>;

    explicit Impl(std::shared_ptr<Clock> c)
        : clock(std::move(c)), virtualClock(dynamic_cast<VirtualClock*>(clock.get())) {}

    std::shared_ptr<Clock> clock;
    VirtualClock* const virtualClock;  // null for a real clock
    std::atomic<std::thread::id> owner{};
    bool isMain = false;  // set before the loop is published
    std::atomic<RunLoopMode> mode{RunLoopMode::Default};

    std::mutex mu;
    std::condition_variable cv;
    detail::TaskRing posted;
    // The tasks a turn took from `posted` in one go and has not run yet. Only the thread that turns
    // the loop touches it (no lock): a nested turn (a task that runs the loop) runs these first,
    // then what was posted since, so the posting order holds across nesting.
    detail::TaskRing ready;
    Schedule scheduled;
    uint64_t nextSeq = 1;
    uint64_t generation = 0;  // bumped when the schedule or the mode changes
    int waiters = 0;
    bool stopRequested = false;
    // Destroyed, or a replaced main loop: everything posted is dropped. Written under mu; a turn
    // reads it without the lock before each task, so a loop retired by another thread mid-turn
    // runs none of the tasks it had taken.
    std::atomic<bool> retired{false};

    bool isCurrent() const {
        const auto id = owner.load();
        if (id == std::thread::id()) return isMain && isInitialThread();
        return id == std::this_thread::get_id();
    }

    // The thread that turns a loop first owns it; turning it from another thread is a bug.
    void claim() {
        std::thread::id expected;
        const auto me = std::this_thread::get_id();
        if (owner.compare_exchange_strong(expected, me) || expected == me) return;
        throw std::logic_error("run loop turned from a thread that does not own it");
    }

    void wakeLocked() {
        if (waiters > 0) cv.notify_all();
    }

    void enqueue(Task&& task) {
        Task dropped;
        {
            std::lock_guard lock(mu);
            if (retired) {
                dropped = std::move(task);
            } else {
                posted.push_back(std::move(task));
                wakeLocked();
            }
        }
    }

    void scheduleTask(double time, Task task) {
        Task dropped;
        {
            std::lock_guard lock(mu);
            if (retired) {
                dropped = std::move(task);
            } else {
                scheduled.emplace(Key{time, nextSeq++}, Entry{std::move(task), nullptr});
                ++generation;
                wakeLocked();
            }
        }
    }

    // Puts the timer into the schedule at `time` unless it was invalidated meanwhile (called with
    // mu held, the timer's lock not held).
    void insertTimerLocked(const std::shared_ptr<Timer>& timer, double time) {
        std::lock_guard tl(timer->mu_);
        if (!timer->valid_) return;
        const Key key{time, nextSeq++};
        timer->fireTime_ = time;
        timer->seq_ = key.seq;
        scheduled.emplace(key, Entry{Task(), timer});
        ++generation;
        wakeLocked();
    }

    bool eligible(const Entry& e, RunLoopMode m) const {
        return m != RunLoopMode::Tracking || !e.timer || e.timer->modes_ == TimerModes::Common;
    }

    // The earliest entry that may fire in the current mode (called with mu held).
    Schedule::iterator firstEligibleLocked() {
        const RunLoopMode m = mode.load();
        for (auto it = scheduled.begin(); it != scheduled.end(); ++it) {
            if (eligible(it->second, m)) return it;
        }
        return scheduled.end();
    }

    // Moves what was posted onto the end of `ready` (mu held; the turning thread only).
    void takePostedLocked() {
        if (ready.empty()) {
            ready.swap(posted);
        } else {
            while (!posted.empty()) ready.push_back(posted.take_front());
        }
    }

    // One turn: the tasks posted before it began (in order), then every due timer and delayed task
    // in time order. Returns how many ran. The posted tasks are taken under one lock, not one each.
    size_t turn() {
        size_t ran = 0;
        size_t count;
        {
            std::lock_guard lock(mu);
            takePostedLocked();
            count = ready.size();
        }
        for (size_t i = 0; i < count; ++i) {
            if (ready.empty()) {
                // A nested turn ran what this one had taken: go on with what was posted since.
                std::lock_guard lock(mu);
                takePostedLocked();
                if (ready.empty()) break;
            }
            if (retired.load(std::memory_order_acquire)) {
                ready.clear();
                break;
            }
            Task task = ready.take_front();
            task();
            ++ran;
        }
        if (ready.empty()) ready.trimIfEmpty(detail::kKeptTaskSlots);
        const double now = clock->now();
        for (;;) {
            Key key{};
            Entry entry;
            {
                std::lock_guard lock(mu);
                auto it = firstEligibleLocked();
                if (it == scheduled.end() || it->first.time > now) break;
                key = it->first;
                entry = std::move(it->second);
                scheduled.erase(it);
            }
            if (entry.timer) {
                fireTimer(entry.timer, key.time);
            } else {
                entry.task();
            }
            ++ran;
        }
        return ran;
    }

    void fireTimer(const std::shared_ptr<Timer>& timer, double due) {
        Timer::Fire fire;
        {
            std::lock_guard tl(timer->mu_);
            if (!timer->valid_ || !timer->fire_) return;
            fire = std::move(timer->fire_);
            timer->fire_ = nullptr;
        }
        fire(*timer);
        Timer::Fire release;  // destroyed after the locks are let go
        {
            std::lock_guard lock(mu);
            std::unique_lock tl(timer->mu_);
            if (timer->valid_ && timer->repeats_ && !retired) {
                if (!timer->fire_) timer->fire_ = std::move(fire);
                // From the due time, so that a 90 s timer fires at 90, 180, 270...; firings that
                // could not happen in time (tracking, a busy loop) collapse into the one just made.
                const double now = clock->now();
                double next = due + timer->interval_;
                if (next <= now) next = due + timer->interval_ * (std::floor((now - due) / timer->interval_) + 1);
                tl.unlock();
                insertTimerLocked(timer, next);
            } else {
                timer->valid_ = false;
                release = std::move(fire);
            }
        }
    }

    // Drops everything queued and invalidates every timer; later posts are dropped too.
    void retire() {
        detail::TaskRing tasks;
        Schedule entries;
        {
            std::lock_guard lock(mu);
            retired = true;
            tasks.swap(posted);
            entries.swap(scheduled);
            ++generation;
            cv.notify_all();
        }
        for (auto& [key, entry] : entries) {
            if (!entry.timer) continue;
            Timer::Fire fire;
            {
                std::lock_guard tl(entry.timer->mu_);
                entry.timer->valid_ = false;
                fire = std::move(entry.timer->fire_);
                entry.timer->fire_ = nullptr;
            }
        }
    }

    // Blocks (mu held through `lock`) until something may be ready: a post, a change of the
    // schedule or mode, stop() when `wakeOnStop`, the next eligible timer on a real clock, or
    // `deadline`. Returns at once when work is ready now.
    void waitForWork(std::unique_lock<std::mutex>& lock, std::optional<SteadyTime> deadline, bool wakeOnStop) {
        if (!posted.empty() || !ready.empty() || (wakeOnStop && stopRequested) || retired) return;
        std::optional<SteadyTime> wake = deadline;
        auto it = firstEligibleLocked();
        if (it != scheduled.end()) {
            const double delta = it->first.time - clock->now();
            if (delta <= 0) return;
            if (!virtualClock) {
                const auto at = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(std::min(delta, kMaxWaitSeconds)));
                if (!wake || at < *wake) wake = at;
            }
        }
        const uint64_t gen = generation;
        auto ready = [&] {
            return !posted.empty() || (wakeOnStop && stopRequested) || generation != gen || retired;
        };
        ++waiters;
        if (wake) {
            cv.wait_until(lock, *wake, ready);
        } else {
            cv.wait(lock, ready);
        }
        --waiters;
    }
};

// ---------------------------------------------------------------------------------------------
// The main loop: one current loop, replaced for tests. Replaced loops are retired, not freed, so
// that a reference taken from main() by another thread never dangles.

namespace {

struct MainRegistry {
    std::mutex mu;
    std::vector<std::shared_ptr<RunLoop>> loops;
};
// The current main loop (set under the registry's lock), read without any initialisation check.
constinit std::atomic<RunLoop*> gCurrentMain{nullptr};

MainRegistry& registry() {
    static auto* r = new MainRegistry;  // never destroyed: threads may post during exit
    return *r;
}

class MainQueue final : public Executor {
public:
    void post(Task task) override { RunLoop::main().post(std::move(task)); }
    void sync(Task task) override { RunLoop::main().sync(std::move(task)); }
    bool isCurrent() const override { return isMainThread(); }
};

}  // namespace

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : impl_(std::make_shared<Impl>(std::move(clock))) {}

RunLoop::~RunLoop() {
    impl_->retire();
}

constinit std::atomic<const VirtualClock*> gMainVirtualClock{nullptr};

RunLoop& RunLoop::main() {
    if (RunLoop* loop = gCurrentMain.load(std::memory_order_acquire)) [[likely]] return *loop;
    // Made once: out of line, so that the lookup above (every caller's, every frame) saves no registers.
    return []() __attribute__((noinline, cold)) -> RunLoop& {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        if (RunLoop* loop = gCurrentMain.load(std::memory_order_acquire)) return *loop;
        auto loop = std::make_shared<RunLoop>(std::make_shared<RealClock>());
        loop->impl_->isMain = true;
        if (isInitialThread()) loop->impl_->owner = std::this_thread::get_id();
        r.loops.push_back(loop);
        gMainVirtualClock.store(nullptr, std::memory_order_release);
        gCurrentMain.store(loop.get(), std::memory_order_release);
        return *loop;
    }();
}

RunLoop* RunLoop::current() {
    if (tlsThreadLoop) return tlsThreadLoop;
    if (isMainThread()) return &main();
    return nullptr;
}

void RunLoop::resetMainForTesting(bool virtualClock) {
    auto& r = registry();
    if (RunLoop* old = gCurrentMain.load(std::memory_order_acquire)) old->impl_->retire();
    std::shared_ptr<Clock> clock;
    std::shared_ptr<VirtualClock> virtualOne;
    if (virtualClock) {
        clock = virtualOne = std::make_shared<VirtualClock>();
    } else {
        clock = std::make_shared<RealClock>();
    }
    auto loop = std::make_shared<RunLoop>(std::move(clock));
    loop->impl_->isMain = true;
    loop->impl_->owner = std::this_thread::get_id();
    std::lock_guard lock(r.mu);
    r.loops.push_back(loop);
    gMainVirtualClock.store(virtualOne.get(), std::memory_order_release);
    gCurrentMain.store(loop.get(), std::memory_order_release);
}

void RunLoop::post(Task task) {
    impl_->enqueue(std::move(task));
}

void RunLoop::sync(Task task) {
    if (isCurrent()) {
        task();
        return;
    }
    detail::postAndWait(*this, std::move(task));
}

bool RunLoop::isCurrent() const {
    return impl_->isCurrent();
}

void RunLoop::postAfter(double seconds, Task task) {
    impl_->scheduleTask(impl_->clock->now() + std::max(0.0, seconds), std::move(task));
}

const Clock& RunLoop::clock() const {
    return *impl_->clock;
}

double RunLoop::now() const {
    return impl_->clock->now();
}

bool RunLoop::isVirtual() const {
    return impl_->clock->isVirtual();
}

RunLoopMode RunLoop::mode() const {
    return impl_->mode.load();
}

void RunLoop::setMode(RunLoopMode mode) {
    std::lock_guard lock(impl_->mu);
    impl_->mode.store(mode);
    ++impl_->generation;
    impl_->wakeLocked();
}

// The turning functions hold the Impl, so a task that destroys the RunLoop object (a programming
// error for a loop that is being turned) ends the turning instead of touching freed memory.

void RunLoop::run() {
    const auto impl = impl_;
    impl->claim();
    for (;;) {
        impl->turn();
        std::unique_lock lock(impl->mu);
        if (impl->retired) return;
        if (!impl->stopRequested) impl->waitForWork(lock, std::nullopt, true);
        if (impl->stopRequested) {
            impl->stopRequested = false;
            return;
        }
    }
}

void RunLoop::stop() {
    std::lock_guard lock(impl_->mu);
    impl_->stopRequested = true;
    impl_->cv.notify_all();
}

size_t RunLoop::runUntilIdle() {
    const auto impl = impl_;
    impl->claim();
    size_t total = 0;
    for (;;) {
        const size_t ran = impl->turn();
        if (ran == 0) return total;
        total += ran;
    }
}

void RunLoop::advance(double seconds) {
    const auto impl = impl_;
    impl->claim();
    VirtualClock* clock = impl->virtualClock;
    if (!clock) throw std::logic_error("advance() needs a loop on a virtual clock");
    const auto keepClock = impl->clock;
    const double target = clock->now() + std::max(0.0, seconds);
    for (;;) {
        while (impl->turn() > 0) {
        }
        double next;
        {
            std::lock_guard lock(impl->mu);
            auto it = impl->firstEligibleLocked();
            if (it == impl->scheduled.end() || it->first.time > target) break;
            next = it->first.time;
        }
        // Each firing sees the clock at its own due time.
        if (next > clock->now()) clock->set(next);
    }
    if (target > clock->now()) clock->set(target);
    while (impl->turn() > 0) {
    }
}

bool RunLoop::runUntil(const std::function<bool()>& pred, double timeoutSeconds) {
    const auto impl = impl_;
    impl->claim();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
    for (;;) {
        if (pred()) return true;
        if (impl->turn() > 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return pred();
        std::unique_lock lock(impl->mu);
        if (impl->retired) return pred();
        impl->waitForWork(lock, std::min(deadline, now + kPredicatePoll), false);
    }
}

bool isMainThread() {
    return RunLoop::main().isCurrent();
}

Executor& mainQueue() {
    static auto* queue = new MainQueue;
    return *queue;
}

// ---------------------------------------------------------------------------------------------
// Timer

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Fire fire, TimerModes modes) {
    RunLoop* loop = RunLoop::current();
    return scheduled(loop ? *loop : RunLoop::main(), interval, repeats, std::move(fire), modes);
}

std::shared_ptr<Timer> Timer::scheduled(RunLoop& loop, double interval, bool repeats, Fire fire,
                                        TimerModes modes) {
    std::shared_ptr<Timer> timer(new Timer());
    timer->loop_ = loop.impl_;
    timer->interval_ = repeats ? std::max(interval, kMinRepeatInterval) : std::max(interval, 0.0);
    timer->repeats_ = repeats;
    timer->modes_ = modes;
    timer->fire_ = std::move(fire);
    RunLoop::Impl& impl = *loop.impl_;
    std::lock_guard lock(impl.mu);
    if (impl.retired || !timer->fire_) return timer;  // never valid
    timer->valid_ = true;
    impl.insertTimerLocked(timer, impl.clock->now() + timer->interval_);
    return timer;
}

Timer::~Timer() = default;

void Timer::invalidate() {
    auto self = weak_from_this().lock();  // the schedule may hold the last reference
    Fire fire;
    RunLoop::Impl::Key key{};
    {
        std::lock_guard tl(mu_);
        if (!valid_) return;
        valid_ = false;
        fire = std::move(fire_);
        fire_ = nullptr;
        key = {fireTime_, seq_};
    }
    std::shared_ptr<Timer> held;
    if (auto loop = loop_.lock()) {
        std::lock_guard lock(loop->mu);
        auto it = loop->scheduled.find(key);
        if (it != loop->scheduled.end() && it->second.timer.get() == this) {
            held = std::move(it->second.timer);
            loop->scheduled.erase(it);
            ++loop->generation;
        }
    }
}

bool Timer::isValid() const {
    std::lock_guard tl(mu_);
    return valid_;
}

void Timer::fire() {
    auto self = weak_from_this().lock();
    Fire fire;
    {
        std::lock_guard tl(mu_);
        if (!valid_ || !fire_) return;
        fire = std::move(fire_);
        fire_ = nullptr;
    }
    fire(*this);
    {
        std::lock_guard tl(mu_);
        if (valid_ && !fire_) fire_ = std::move(fire);
    }
    if (!repeats_) invalidate();
}

double Timer::interval() const {
    return interval_;
}

double Timer::fireTime() const {
    std::lock_guard tl(mu_);
    return fireTime_;
}

TimerModes Timer::modes() const {
    return modes_;
}

}  // namespace rh
