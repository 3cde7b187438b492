// The media engine's audio extraction (RHAudioExtraction of the shared helpers): the sound of a
// video file as AAC in an .m4a, through the AppleM4A export of a composition holding the video's
// first audio track. The launch steps install it as the extractor (`install`).
//
// One object per extraction. processExtractionFromVideoPath:
// - no file at the video path: the one-button alert "Please Wait..." (the message asks to wait for
//   the download) on the calling thread, then the completion once with an error;
// - no audio track: the completion at once, nothing written (a video that cannot be read at all
//   likewise, with its error);
// - otherwise any file at the destination is deleted and the export runs; the completion runs once
//   when it ends, on the export's thread. A failed export leaves no file and keeps its error in
//   `error()`, which the completion may read.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/RHAudioExtraction.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"

namespace rh {

class RHMediaAudioExtraction final : public RHAudioExtraction,
                                     public std::enable_shared_from_this<RHMediaAudioExtraction> {
public:
    static std::shared_ptr<RHMediaAudioExtraction> make() { return std::make_shared<RHMediaAudioExtraction>(); }
    // Makes this class the extractor that RHAudioExtraction::make answers.
    static void install();

    void processExtractionFromVideoPath(const std::string& videoPath, const std::string& filePath,
                                        std::function<void()> completionHandler) override;
    std::optional<Error> error() const override;

    // A composition holding only the asset's first audio track over the asset's whole duration;
    // nullptr when it has none. Replaces the mix parameters.
    std::shared_ptr<MutableComposition> extractAssetFromAudio(const AssetRef& asset);
    // Adds a new audio track with `source`'s [start, start + duration) at `offset`, and mix
    // parameters of volume 1 for it from `start`. An insertion error is ignored (the track stays).
    void setUpAndAddAudioTrack(const AssetRef& asset, const AssetTrack& source, MutableComposition& composition,
                               const MediaTime& start, const MediaTime& duration, const MediaTime& offset);
    std::vector<AudioMixInputParameters> audioMixParameters() const;

private:
    mutable std::mutex mu_;
    std::vector<AudioMixInputParameters> params_;
    std::optional<Error> error_;
};

}  // namespace rh
