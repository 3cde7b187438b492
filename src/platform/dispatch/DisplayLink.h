// DisplayLink: a per-refresh callback on a run loop, at 60 Hz on the loop's clock (real or virtual).
// Each callback sees the refresh's `timestamp` (the loop clock's time of the refresh) and `duration`
// (1/60 s); the coming refresh is shown at timestamp + duration. The link fires in the common modes,
// so it keeps running while a scroll is tracked. `setPaused(true)` stops the callbacks without
// losing the link; `invalidate` ends it for good and releases the callback. Safe from any thread;
// the callback runs on the loop's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/RunLoop.h"

namespace rh {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    static constexpr double kRefreshRate = 60.0;
    using Callback = std::function<void(DisplayLink&)>;

    // A paused-or-running link on `loop` (the main loop by default). It starts running.
    static std::shared_ptr<DisplayLink> make(Callback callback, RunLoop* loop = nullptr);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    double timestamp() const;  // of the refresh being handled (0 before the first)
    double duration() const { return 1.0 / kRefreshRate; }
    double targetTimestamp() const { return timestamp() + duration(); }

    bool isPaused() const;
    void setPaused(bool paused);
    void invalidate();
    bool isValid() const;
    // Refreshes handled so far.
    uint64_t frameCount() const;

private:
    DisplayLink() = default;
    void schedule();
    void fired(double now);

    RunLoop* loop_ = nullptr;
    mutable std::mutex mu_;
    Callback callback_;
    std::shared_ptr<Timer> timer_;
    double timestamp_ = 0;
    uint64_t frames_ = 0;
    bool paused_ = false;
    bool valid_ = true;
};

}  // namespace rh
