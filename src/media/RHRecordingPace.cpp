/*
 * Turns camera timestamps into clip durations for a recording at a chosen speed. The speed sets a
 * thinning factor; admit() drops frames by that factor and scales the gap between the kept ones.
 * Starting and pausing both change the hold number, so a frame admitted earlier can be recognised
 * as stale.
 */
#include "media/RHRecordingPace.h"

#include <string>

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"

namespace rh {

void RHRecordingPace::setRecordSpeed(double speed) {
    // Written as !(speed > 0) so that NaN is refused too.
    if (speed == recordSpeed_.load() || !(speed > 0)) return;
    recordSpeed_.store(speed);
    // The division is cut to a whole number: 0.5 gives 2, 0.3 gives 3, and 2.0 gives 0, which
    // admit() treats as no thinning.
    filterFactor_.store(int(1.0 / speed));
}

void RHRecordingPace::start() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        lastSampleTime_ = MediaTime::zero();
        filterCount_ = -1;
        hold_.fetch_add(1);
    }
    // Set last, so a frame from an earlier hold cannot pass runningIn() before the hold number has
    // moved on.
    running_.store(true);
}

void RHRecordingPace::pause() {
    running_.store(false);
    std::lock_guard<std::mutex> lock(mu_);
    filterCount_ = -1;
    hold_.fetch_add(1);
}

void RHRecordingPace::resetInterval() {
    std::lock_guard<std::mutex> lock(mu_);
    lastSampleTime_ = MediaTime::zero();
}

std::optional<MediaTime> RHRecordingPace::admit(MediaTime pts, bool thin, uint64_t* hold) {
    MediaTime interval;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (hold) *hold = hold_.load();
        const int factor = filterFactor_.load();
        if (thin && factor >= 2) {
            // From -1 the first frame counts 0 and is kept. With factor 3 the counts run 0, 1, 2,
            // 0, so frames 1 and 4 are kept.
            filterCount_ = (filterCount_ + 1) % factor;
            if (filterCount_ != 0) return std::nullopt;
        }
        lastlastSampleTime_ = lastSampleTime_;
        lastSampleTime_ = pts;
        // The first kept frame after start() only starts the interval measurement.
        if (lastlastSampleTime_ == MediaTime::zero()) return std::nullopt;
        interval = lastSampleTime_ - lastlastSampleTime_;
    }
    // At speed 0.5 and 30 frames a second, kept frames are 1/15 s apart and each lasts 1/30 s.
    return interval.multiplyByFloat64(recordSpeed_.load());
}

void RHRecordingPace::observeBackground(const void* owner, std::function<void()> didEnterBackground,
                                        std::function<void()> willEnterForeground) {
    if (observing_) return;
    observing_ = true;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(owner, std::string(kApplicationDidEnterBackgroundNotification),
                       [background = std::move(didEnterBackground)](const Notification&) { background(); });
    center.addObserver(owner, std::string(kApplicationWillEnterForegroundNotification),
                       [foreground = std::move(willEnterForeground)](const Notification&) { foreground(); });
}

void RHRecordingPace::stopObserving(const void* owner) {
    if (!observing_) return;
    observing_ = false;
    NotificationCenter::defaultCenter().removeObserver(owner);
}

}  // namespace rh
