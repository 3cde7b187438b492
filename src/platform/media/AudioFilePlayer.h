// AudioFilePlayer: plays one sound file on the main run loop's clock (real, or virtual in tests).
// The position moves with the clock while playing; `numberOfLoops` -1 loops endlessly, n >= 0
// plays n + 1 times and then stops at the start. A missing file, or one without sound, is refused
// with the error. While playing it is heard through PlayerAudioOutput like the players (its volume,
// each loop following the last without a gap, silence once stopped or paused). Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/PlayerAudioOutput.h"

namespace rh {

struct PlayerSoundReader;

class AudioFilePlayer : public PlayerAudioSource, public std::enable_shared_from_this<AudioFilePlayer> {
public:
    static Result<std::shared_ptr<AudioFilePlayer>> make(const std::string& path);
    ~AudioFilePlayer() override;
    AudioFilePlayer(const AudioFilePlayer&) = delete;
    AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

    const std::string& path() const { return path_; }
    double duration() const { return duration_; }
    bool prepareToPlay() { return true; }
    void play();
    void pause();
    void stop();  // pauses and goes back to the start
    bool isPlaying() const;
    // Seconds into the file.
    double currentTime() const;
    void setCurrentTime(double seconds);  // clamped to [0, duration]
    int numberOfLoops() const { return loops_; }
    void setNumberOfLoops(int loops) { loops_ = loops < -1 ? -1 : loops; }
    float volume() const { return volume_; }
    void setVolume(float volume);

    // PlayerAudioOutput's pull.
    void renderSound(float* mix, size_t frames, double clockTime) override;
    bool isSounding() const override { return playing_; }

protected:
    AudioFilePlayer() = default;
    // Opens the file; subclasses made through their own factories call it.
    Status open(const std::string& path);

private:
    void settle() const;  // applies loops and the end to the anchor

    std::string path_;
    AssetRef asset_;
    std::shared_ptr<PlayerSoundReader> sound_;
    double duration_ = 0;
    int loops_ = 0;
    float volume_ = 1.0f;
    mutable bool playing_ = false;
    mutable int repeatsLeft_ = 0;  // passes still to play after this one (loops_ >= 0)
    mutable double anchorPosition_ = 0;  // seconds played since the anchor's start of pass
    mutable double anchorClock_ = 0;
    double startedClock_ = 0;  // when play() was last called: the sink is silent before it
};

}  // namespace rh
