// RHAudioExtraction: takes the audio track out of a klippet video into an M4A file. The media
// engine implements it and installs its maker at start-up; the song cache and the klippet factory
// make one instance per extraction.
//
// The contract the callers rely on: when a file exists at the video path, the extractor deletes any
// file at the target path and writes the audio there asynchronously, calling the completion once,
// on a thread of its own, when the export ends, whatever its outcome (at once when the audio cannot
// be taken out). When no file exists at the video path it shows the one-button alert "Please
// Wait..." and calls the completion once with `error()` set. A failed export leaves no file and
// keeps its error in `error()`, readable in the completion; callers still check the target file.
//
// The maker is swapped under a lock; safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"

namespace rh {

class RHAudioExtraction {
public:
    virtual ~RHAudioExtraction() = default;
    virtual void processExtractionFromVideoPath(const std::string& videoPath, const std::string& filePath,
                                                std::function<void()> completionHandler) = 0;
    // Why the last extraction wrote nothing (a missing video, a failed export); none otherwise.
    virtual std::optional<Error> error() const { return std::nullopt; }

    // The installed maker (the media engine); nullptr makes make() answer nullptr.
    static void setMaker(std::function<std::shared_ptr<RHAudioExtraction>()> maker);
    // A new extractor, or nullptr while no media engine is installed.
    static std::shared_ptr<RHAudioExtraction> make();
    static void resetForTesting();
};

}  // namespace rh
