// Internal to the player layer: an asset's sound read ahead for PlayerAudioOutput, from a position
// on, mixed by an audio mix into 44.1 kHz interleaved stereo. Players and audio-file players keep
// one while their sound runs on, and open another when it jumps (a seek, a loop, a new mix).
// Main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/MediaTime.h"

namespace rh {

class AssetReader;
class AssetReaderAudioMixOutput;

struct PlayerSoundReader {
    // Seconds: further than this from where the sound stood is a jump.
    static constexpr double kJump = 0.002;

    // Reads `asset`'s sound tracks from `position` seconds to `end` (no sound at all: ended).
    static std::shared_ptr<PlayerSoundReader> open(const AssetRef& asset, const std::optional<AudioMix>& mix,
                                                   const MediaTime& end, double position);

    // Adds `frames` output frames at `rate` source frames each, linearly resampled (the pitch
    // follows the rate), scaled by `gain`.
    void resample(float* mix, size_t frames, double rate, float gain);
    // The same keeping the pitch: overlap-add of Hann grains of kGrain frames taken every
    // kHop x rate source frames and laid every kHop output frames (the windows sum to one).
    void stretch(float* mix, size_t frames, double rate, float gain);

    std::shared_ptr<const void> owner;  // what the reader was opened for (the caller's)
    uint64_t mixVersion = 0;
    double nextPosition = -1;  // seconds the next render continues from (the caller keeps it)

private:
    static constexpr size_t kGrain = 2048;
    static constexpr size_t kHop = kGrain / 2;

    size_t available() const;
    // Reads until `frames` source frames are pending or the sound ends.
    void fill(size_t frames);
    float at(size_t frame, int channel) const;

    std::shared_ptr<AssetReader> reader_;
    std::shared_ptr<AssetReaderAudioMixOutput> output_;
    bool ended_ = false;
    std::vector<float> pending_;  // interleaved stereo, not yet used
    size_t pendingStart_ = 0;     // frames of `pending_` already used
    double phase_ = 0;            // fraction of a source frame between renders (resampling)
    std::vector<float> stretched_;  // interleaved, the front part final
    size_t stretchedReady_ = 0;     // final frames at the front of `stretched_`
    double grainSource_ = 0;        // source frame (from pendingStart_) of the next grain
};

}  // namespace rh
