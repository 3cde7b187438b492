// PlayerAudioOutput: where players' sound goes. A null sink taking 44.1 kHz interleaved stereo on
// the main run loop's clock (real or virtual): every 10 ms of that clock it mixes every playing
// source's sound up to the clock's time (players pull their items' sound, mixed by the item's audio
// mix, scaled by their volume; audio-file players their file's, with its loops) and hands the mix
// to its taps. Backwards play is silent; rates other than 1 resample, so the pitch follows the
// rate, unless the item keeps its pitch (PlayerSoundReader's stretch). Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace rh {

class Timer;

// What the sink mixes: players and audio-file players.
class PlayerAudioSource {
public:
    virtual ~PlayerAudioSource() = default;
    // Adds the source's sound for `frames` frames of the main clock from `clockTime` into
    // interleaved stereo `mix`. Main thread.
    virtual void renderSound(float* mix, size_t frames, double clockTime) = 0;
    // Whether the source makes sound now (a player playing an item); while no source does, the
    // sink's timer rests, so that an idle main loop stays idle. A source that starts again
    // attaches itself again.
    virtual bool isSounding() const { return true; }
};

class PlayerAudioOutput {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    // Interleaved stereo frames and the main-clock time of the first one.
    using Tap = std::function<void(const float* samples, size_t frames, double clockTime)>;

    static PlayerAudioOutput& shared();
    int addTap(Tap tap);
    void removeTap(int id);
    // A source joins when it first plays; it leaves when it goes away.
    void attach(const std::shared_ptr<PlayerAudioSource>& source);
    // Mixes what is due up to the main clock's time now (the sink's timer calls it).
    void renderUntilNow();
    uint64_t renderedFrames() const { return rendered_ - started_; }

private:
    PlayerAudioOutput() = default;
    void ensureTimer();

    std::vector<std::weak_ptr<PlayerAudioSource>> players_;
    std::map<int, Tap> taps_;
    int nextTap_ = 1;
    std::shared_ptr<Timer> timer_;
    int64_t rendered_ = 0;  // absolute frame index on the clock
    int64_t started_ = 0;
    std::vector<float> mix_;
};

}  // namespace rh
