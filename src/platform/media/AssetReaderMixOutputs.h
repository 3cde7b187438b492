// Reader outputs that combine tracks: the audio-mix output (several audio tracks summed with their
// volumes into one PCM stream) and the video-composition output (frames of a video composition).
// Same threading as AssetReaderTrackOutput.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/media/AssetReader.h"
#include "platform/media/AudioMix.h"
#include "platform/media/VideoComposition.h"

namespace rh {

class VideoCompositor;

// Sums the tracks' sound, each at its mix volume (1 without parameters), sample-exactly on the
// asset's timeline; where a track has no sound it adds nothing, so the mix runs from the range's
// start to the end of the longest track (or the range's end). Scaled composition segments are
// resampled to fit their time. Settings: null for 32-bit float, non-interleaved, stereo at 44.1
// kHz; else linear PCM as AssetReaderTrackOutput takes it.
class AssetReaderAudioMixOutput final : public AssetReaderOutput {
public:
    static Result<std::shared_ptr<AssetReaderAudioMixOutput>> make(std::vector<AssetTrack> audioTracks,
                                                                    const Value& outputSettings);
    ~AssetReaderAudioMixOutput() override;
    MediaType mediaType() const override { return MediaType::Audio; }
    const std::vector<AssetTrack>& audioTracks() const { return tracks_; }
    void setAudioMix(std::optional<AudioMix> mix) { mix_ = std::move(mix); }
    const std::optional<AudioMix>& audioMix() const { return mix_; }

protected:
    Status prepare(const AssetRef& asset) override;
    Status startRange(const MediaTimeRange& range) override;
    Result<SampleBufferRef> readNext() override;

private:
    AssetReaderAudioMixOutput() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<AssetTrack> tracks_;
    Value settings_;
    std::optional<AudioMix> mix_;
};

// Frames of the video composition at k x frame duration inside the range read. Settings: null for
// the compositor's own BGRA; else {pixelFormat} ('420v', '420f', 'BGRA', '2vuy'), made in that
// format (straight from the source planes where the compositor's direct path applies).
class AssetReaderVideoCompositionOutput final : public AssetReaderOutput {
public:
    static Result<std::shared_ptr<AssetReaderVideoCompositionOutput>> make(std::vector<AssetTrack> videoTracks,
                                                                            const Value& outputSettings);
    ~AssetReaderVideoCompositionOutput() override;
    MediaType mediaType() const override { return MediaType::Video; }
    void setVideoComposition(VideoComposition vc) { composition_ = std::move(vc); }
    const std::optional<VideoComposition>& videoComposition() const { return composition_; }
    // Hands out only every `step`-th frame of the grid, counted from the range's first (1, the
    // default: every frame). The frames between are never composed; their pictures are still
    // decoded, as the codec needs them. Set before startReading.
    void setFrameStep(int step) { frameStep_ = step > 1 ? step : 1; }
    int frameStep() const { return frameStep_; }
    // Frames the compositor scaled straight from the source planes (see VideoCompositor), for
    // tests and benchmarks. Read on the reading thread or after it.
    int64_t directFrames() const;

protected:
    Status prepare(const AssetRef& asset) override;
    Status startRange(const MediaTimeRange& range) override;
    Result<SampleBufferRef> readNext() override;

private:
    AssetReaderVideoCompositionOutput() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<AssetTrack> tracks_;
    Value settings_;
    std::optional<VideoComposition> composition_;
    int frameStep_ = 1;
};

}  // namespace rh
