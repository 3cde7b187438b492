/*
 * Computes the playing position from the run loop clock instead of counting rendered samples. An
 * anchor pairs a position with a clock reading; settle() moves it up to now, takes off finished
 * passes and ends playback, and the transport calls and getters other than stop() run it before
 * they use the state. renderSound() only reads the anchor and works out for itself which pass each
 * frame falls in.
 */
#include "platform/media/AudioFilePlayer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/MediaError.h"
#include "platform/media/PlayerSoundReader.h"

namespace rh {

Result<std::shared_ptr<AudioFilePlayer>> AudioFilePlayer::make(const std::string& path) {
    std::shared_ptr<AudioFilePlayer> player(new AudioFilePlayer());
    RH_TRY(player->open(path));
    return player;
}

AudioFilePlayer::~AudioFilePlayer() = default;

Status AudioFilePlayer::open(const std::string& path) {
    auto asset = URLAsset::make(path);
    RH_TRY(asset->load());
    if (asset->tracksWithMediaType(MediaType::Audio).empty())
        return mediaError(MediaErrorCode::NoSuchTrack, "the file has no sound");
    MediaTime d = asset->duration();
    // settle() and renderSound() divide by the length, so it has to be above zero. The members are
    // set only after the checks, so a refused file leaves them untouched.
    if (!d.isNumeric() || d.seconds() <= 0) return mediaError(MediaErrorCode::NotMedia, "the file has no length");
    path_ = path;
    asset_ = std::move(asset);
    duration_ = d.seconds();
    return okStatus();
}

void AudioFilePlayer::settle() const {
    if (!playing_) return;
    double now = RunLoop::main().now();
    double p = anchorPosition_ + (now - anchorClock_);
    if (p >= duration_) {
        double passes = std::floor(p / duration_);
        // With a 10 s file and one repeat left, 12 s gives passes = 1: the repeat is used up and
        // the position becomes 2 s. At 20 s passes = 2 exceeds the one left, so playback ends at
        // 0.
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
    // A sound that ran out since the last call still has playing_ set; settling first clears it,
    // so this call starts again instead of returning early.
    settle();
    if (playing_) return;
    playing_ = true;
    repeatsLeft_ = loops_;
    anchorClock_ = startedClock_ = RunLoop::main().now();
    if (auto self = weak_from_this().lock()) PlayerAudioOutput::shared().attach(self);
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
    // NaN and infinities go to the start, as std::clamp would pass NaN through.
    anchorPosition_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, duration_) : 0.0;
    anchorClock_ = RunLoop::main().now();
}

void AudioFilePlayer::renderSound(float* mix, size_t frames, double clockTime) {
    if (!playing_ || !asset_) {
        sound_.reset();
        return;
    }
    constexpr double rate = PlayerAudioOutput::kSampleRate;
    // Seconds played since the anchor's start of pass at frame i; pass k of the file holds
    // [k d, (k + 1) d), and passes beyond the loops left are silent.
    auto played = [&](size_t i) { return anchorPosition_ + (clockTime + double(i) / rate - anchorClock_); };
    size_t i = 0;
    // Frames before play() was called: silence.
    while (i < frames && clockTime + double(i) / rate < startedClock_ - 1e-9) ++i;
    while (i < frames) {
        double total = played(i);
        // The anchor may already lie past a loop point when this block begins before it. With a 10
        // s file, total = -0.03 gives pass -1 and position 9.97, the tail of the previous pass.
        double pass = std::floor(total / duration_);
        if (loops_ >= 0 && pass > double(repeatsLeft_)) break;
        double position = std::max(0.0, total - pass * duration_);
        // Frames to the end of this pass (at least one).
        size_t run = std::min(frames - i, size_t(std::max(1.0, std::ceil((duration_ - position) * rate - 1e-6))));
        // The reader carries on while the position follows from the last run; a seek or a new pass
        // shows up as a jump and reopens it there.
        if (!sound_ || std::fabs(sound_->nextPosition - position) > PlayerSoundReader::kJump)
            sound_ = PlayerSoundReader::open(asset_, std::nullopt, asset_->duration(), position);
        sound_->resample(mix + i * PlayerAudioOutput::kChannels, run, 1.0, volume_);
        sound_->nextPosition = position + double(run) / rate;
        i += run;
    }
}

void AudioFilePlayer::setVolume(float volume) { volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f; }

}  // namespace rh
