// RHVideoMerger: the composer. Lays the recorded clips one after another on one video track,
// optionally keeps their own sound on a voice track (each clip's sound cut to its picture's range),
// and lays the song under the whole length from a chosen point. The result is an in-memory
// composition; nothing is written. Orientation, size and frame rate are left as they are.
//
// `merge` rebuilds everything from scratch and may run any number of times; `asset` answers a new
// immutable copy each time. A failed insertion of a clip's picture or sound sets `error` (the
// composition is still built from what could be inserted); every other trouble (tiny clip files,
// a dropped voice track, a song that does not cover the length, validation) goes only to the log
// and to RHAnalyticsUtil::logError. `error` is cleared at the start of each merge, so it always
// tells about the last one. Synchronous on the caller's thread (the main thread); no locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/media/Composition.h"

namespace rh {

inline constexpr std::string_view kRHVideoMergerErrorDomain = "RHVideoMerger";
enum class RHVideoMergerErrorCode : int64_t {
    TinyClip = 1,             // a clip file under 10 bytes
    ImportedVideoNoAudio = 3,  // the voice track was dropped; the only clip is an import ("IM")
    ClipNoAudio = 4,          // the voice track was dropped
};

class RHVideoMerger {
public:
    const std::vector<std::string>& clipsPath() const { return clipsPath_; }
    void setClipsPath(std::vector<std::string> paths) { clipsPath_ = std::move(paths); }
    // The song file; unset means no song.
    const std::optional<std::string>& BGMURL() const { return bgmURL_; }
    void setBGMURL(std::optional<std::string> path) { bgmURL_ = std::move(path); }
    const std::optional<MediaTime>& BGMStartOffset() const { return bgmStartOffset_; }
    void setBGMStartOffset(std::optional<MediaTime> offset) { bgmStartOffset_ = std::move(offset); }
    bool keepOriginalVoice() const { return keepOriginalVoice_; }
    void setKeepOriginalVoice(bool keep) { keepOriginalVoice_ = keep; }
    const std::optional<Error>& error() const { return error_; }
    void setError(std::optional<Error> e) { error_ = std::move(e); }

    const AssetRef& BGMAsset() const { return bgmAsset_; }
    const std::vector<AssetRef>& movieAssets() const { return movieAssets_; }
    const std::shared_ptr<MutableComposition>& mixComposition() const { return mixComposition_; }

    void merge();
    // A new immutable copy of the last merge's composition (null before the first merge).
    std::shared_ptr<Composition> asset() const;
    void prepareAssets();
    MediaTime musicOffset() const;
    void printDebugInfo(const MediaTime& t) const;
    bool shouldValideateFirstFrame() const { return false; }
    bool shouldRemoveZeroSizedFile() const { return false; }

private:
    void failInsertion(const Error& e, const MediaTime& at);
    static bool isTinyClip(const std::string& path);  // a file under 10 bytes

    std::vector<std::string> clipsPath_;
    std::optional<std::string> bgmURL_;
    std::optional<MediaTime> bgmStartOffset_;
    bool keepOriginalVoice_ = false;
    std::optional<Error> error_;
    AssetRef bgmAsset_;
    std::vector<AssetRef> movieAssets_;
    std::shared_ptr<MutableComposition> mixComposition_;
};

}  // namespace rh
