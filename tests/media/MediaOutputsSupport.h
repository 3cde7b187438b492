// What the klippet-output tests share: recording alert and overlay sinks installed through the
// common seams, and waiting on completions that come from other threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/CommonSeams.h"

namespace rh::test {

// Alerts and progress overlays are recorded instead of shown, so a test can inspect them
// afterwards. RecordingSeams installs both sinks for its own lifetime and resets the common seams
// when destroyed. The completion probe turns a callback from another thread into something the
// test can block on.
struct RecordedAlert {
    std::string title, message;
    std::vector<std::string> buttons;
};

class RecordingAlertSink final : public AlertSink {
public:
    void showAlert(const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons) override {
        std::lock_guard lock(mu_);
        alerts_.push_back({title, message, buttons});
    }
    // Returns a copy made under the lock, so the caller can walk it while more alerts arrive.
    std::vector<RecordedAlert> alerts() const {
        std::lock_guard lock(mu_);
        return alerts_;
    }

private:
    mutable std::mutex mu_;
    std::vector<RecordedAlert> alerts_;
};

class RecordingHud final : public ProgressHud {
public:
    void show(bool) override { shown_ = true, ++shows; }
    void hide(bool) override { shown_ = false, ++hides; }
    void setProgress(float fraction) override { progress.push_back(fraction); }
    bool isShown() const override { return shown_; }
    std::atomic<int> shows{0}, hides{0};
    std::vector<float> progress;

private:
    std::atomic<bool> shown_{false};
};

class RecordingHudSink final : public HudSink {
public:
    std::shared_ptr<ProgressHud> makeHud() override {
        auto hud = std::make_shared<RecordingHud>();
        // Keeps a reference, so the overlay can still be examined after its user has let it go.
        huds.push_back(hud);
        return hud;
    }
    std::vector<std::shared_ptr<RecordingHud>> huds;
};

// Installs both sinks for one test.
struct RecordingSeams {
    RecordingSeams() {
        CommonSeams::setAlertSink(alerts);
        CommonSeams::setHudSink(huds);
    }
    ~RecordingSeams() { CommonSeams::resetForTesting(); }
    std::shared_ptr<RecordingAlertSink> alerts = std::make_shared<RecordingAlertSink>();
    std::shared_ptr<RecordingHudSink> huds = std::make_shared<RecordingHudSink>();
};

// A completion that counts its calls and can be waited for.
class OutputCompletionProbe {
public:
    // The block captures this probe by pointer, so the probe must outlive every call. Only the
    // first call fulfils the promise, since a second set_value would throw; later calls are just
    // counted.
    std::function<void()> block() {
        return [this] {
            if (++calls_ == 1) done_.set_value();
        };
    }
    bool wait(int seconds = 120) { return future_.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready; }
    int calls() const { return calls_.load(); }

private:
    std::atomic<int> calls_{0};
    std::promise<void> done_;
    // Must stay declared after `done_`, which has to exist before its future is taken.
    std::future<void> future_ = done_.get_future();
};

}  // namespace rh::test
