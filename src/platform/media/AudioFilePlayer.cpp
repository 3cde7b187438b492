#include "platform/media/AudioFilePlayer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/MediaError.h"

namespace rh {

Result<std::shared_ptr<AudioFilePlayer>> AudioFilePlayer::make(const std::string& path) {
    std::shared_ptr<AudioFilePlayer> player(new AudioFilePlayer());
    RH_TRY(player->open(path));
    return player;
}

Status AudioFilePlayer::open(const std::string& path) {
    auto asset = URLAsset::make(path);
    RH_TRY(asset->load());
    if (asset->tracksWithMediaType(MediaType::Audio).empty())
        return mediaError(MediaErrorCode::NoSuchTrack, "the file has no sound");
    MediaTime d = asset->duration();
    if (!d.isNumeric() || d.seconds() <= 0) return mediaError(MediaErrorCode::NotMedia, "the file has no length");
    path_ = path;
    duration_ = d.seconds();
    return okStatus();
}

void AudioFilePlayer::settle() const {
    if (!playing_) return;
    double now = RunLoop::main().now();
    double p = anchorPosition_ + (now - anchorClock_);
    if (p >= duration_) {
        double passes = std::floor(p / duration_);
        if (loops_ >= 0 && passes > double(repeatsLeft_)) {
            playing_ = false;
            anchorPosition_ = 0;
            return;
        }
        if (loops_ >= 0) repeatsLeft_ -= int(passes);
        // The anchor stays within one pass, so positions stay exact over long runs.
        p -= passes * duration_;
    }
    anchorPosition_ = p;
    anchorClock_ = now;
}

void AudioFilePlayer::play() {
    settle();
    if (playing_) return;
    playing_ = true;
    repeatsLeft_ = loops_;
    anchorClock_ = RunLoop::main().now();
}

void AudioFilePlayer::pause() {
    settle();
    playing_ = false;
}

void AudioFilePlayer::stop() {
    playing_ = false;
    anchorPosition_ = 0;
}

bool AudioFilePlayer::isPlaying() const {
    settle();
    return playing_;
}

double AudioFilePlayer::currentTime() const {
    settle();
    return anchorPosition_;
}

void AudioFilePlayer::setCurrentTime(double seconds) {
    settle();
    anchorPosition_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, duration_) : 0.0;
    anchorClock_ = RunLoop::main().now();
}

void AudioFilePlayer::setVolume(float volume) { volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f; }

}  // namespace rh
