/*
 * Opens a sound file for endless playback and lets a repeating timer pull the position back into a
 * time window; a second, small factory builds a video player.
 */
#include "media/RHABModeAudioPlayer.h"

#include "common/RHWeakTimer.h"

namespace rh {

std::shared_ptr<RHABModeAudioPlayer> RHABModeAudioPlayer::initWithContentsOfURL(const std::string& path,
                                                                                Error* error) {
    std::shared_ptr<RHABModeAudioPlayer> player(new RHABModeAudioPlayer());
    Status opened = player->open(path);
    if (!opened) {
        if (error) *error = opened.error();
        return nullptr;
    }
    player->setNumberOfLoops(-1);
    // Started only once the file is open, so a failed open leaves no timer behind.
    player->timer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHABModeAudioPlayer>(
        0.01, std::static_pointer_cast<RHABModeAudioPlayer>(player->shared_from_this()), &RHABModeAudioPlayer::tick,
        true);
    return player;
}

RHABModeAudioPlayer::~RHABModeAudioPlayer() {
    if (timer_) timer_->invalidate();
}

void RHABModeAudioPlayer::setStartTime(double seconds) {
    startTime_ = seconds;
    setCurrentTime(seconds);
}

void RHABModeAudioPlayer::tick(Timer&) {
    double position = currentTime();
    // With a start of 10 and an end of 20, positions 20.01 and 8.9 both jump to 10, while 9.5 is
    // left to play on.
    if (position > endTime_ || position < startTime_ - 1.0) setCurrentTime(startTime_);
}

std::shared_ptr<RHPlayer> RHPlayer::initWithPlayerItem(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<RHPlayer> player(new RHPlayer());
    if (item) player->replaceCurrentItem(std::move(item));
    return player;
}

}  // namespace rh
