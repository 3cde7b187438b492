// Export sessions: an asset (a file or a composition) into a new file, asynchronously.
//
// `AssetExportSession` works by preset:
// - "HighestQuality": re-encodes. The picture is the video composition's (its render size) when one
//   is set, else the first video track's own pictures at their natural size with the track's
//   transform written into the file and their times kept (a composition scaled by 1/2 from 30 fps
//   gives 60 fps). The time range is frame-accurate. Every audio track is mixed (with the audio mix)
//   into one. H.264 at constant quality (`kVideoQualityKey` 23/30, x264's CRF 17) with a key frame
//   at least every 30 frames; AAC 44.1 kHz stereo 256 kbit/s.
// - "Passthrough": copies the stored samples of a file's tracks. Packets start at the key frame
//   before the range's start and the file's session starts at the range start, so the leading
//   frames become one leading edit and the file shows the range exactly. A composition range that
//   every track shows from one unscaled stretch of one file (a slice of a duet composition) is
//   copied from that file the same way. What one leading edit cannot express (a range across
//   segments; a video composition other than the identity) is re-encoded at the source's size and
//   average bit rate instead, and logged.
// - "AppleM4A": sound only, AAC-LC 44.1 kHz stereo 128 kbit/s in an .m4a, with the audio mix.
// `SettingsExportSession` reads and writes with explicit video and audio settings (and optionally
// a video composition); subclasses override `exportAsynchronously` or `processVideoFrame`.
//
// Both: status 0 unknown, 1 waiting, 2 exporting, 3 completed, 4 failed, 5 cancelled; `progress`
// 0..1; `error` once failed; `cancelExport` from any thread. The completion runs exactly once, on
// the global queue, after the status became 3, 4 or 5. A failed or cancelled export leaves no file
// (a file already at the output path is an error and is left alone). Bad input - a missing or
// damaged source, no output path, an unwritable path, an invalid time range or video composition,
// a preset that does not fit the asset - ends the export failed with a clear error.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/UniqueFunction.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AudioMix.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoComposition.h"

namespace rh {

inline constexpr std::string_view kExportPresetHighestQuality = "HighestQuality";
inline constexpr std::string_view kExportPresetPassthrough = "Passthrough";
inline constexpr std::string_view kExportPresetAppleM4A = "AppleM4A";

// The platform's numbering.
enum class AssetExportSessionStatus : int { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

struct ExportPlan;

// What both kinds share: inputs as properties, the asynchronous run and its results.
class ExportSessionBase : public std::enable_shared_from_this<ExportSessionBase> {
public:
    virtual ~ExportSessionBase();

    const AssetRef& asset() const { return asset_; }
    void setOutputURL(std::string path) { outputURL_ = std::move(path); }
    const std::string& outputURL() const { return outputURL_; }
    void setOutputFileType(FileType type) { fileType_ = type; }
    FileType outputFileType() const { return fileType_; }
    // Default: the whole asset.
    void setTimeRange(MediaTimeRange range) { timeRange_ = range; }
    const MediaTimeRange& timeRange() const { return timeRange_; }
    void setVideoComposition(std::optional<VideoComposition> vc) { videoComposition_ = std::move(vc); }
    const std::optional<VideoComposition>& videoComposition() const { return videoComposition_; }
    void setAudioMix(std::optional<AudioMix> mix) { audioMix_ = std::move(mix); }
    const std::optional<AudioMix>& audioMix() const { return audioMix_; }
    void setMetadata(Value tags) { metadata_ = std::move(tags); }
    const Value& metadata() const { return metadata_; }
    void setShouldOptimizeForNetworkUse(bool v) { optimizeForNetwork_ = v; }
    bool shouldOptimizeForNetworkUse() const { return optimizeForNetwork_; }

    virtual void exportAsynchronously(UniqueFunction<void()> completion) = 0;
    AssetExportSessionStatus status() const { return status_.load(); }
    float progress() const { return progress_.load(); }
    std::optional<Error> error() const;
    void cancelExport();

protected:
    explicit ExportSessionBase(AssetRef asset) : asset_(std::move(asset)) {}
    // Runs the plan the planner makes on the global queue, then the completion there.
    void run(std::function<Result<ExportPlan>()> planner, UniqueFunction<void()> completion);
    // Ends at once with an error (still asynchronously, still through the completion).
    void failAsynchronously(Error e, UniqueFunction<void()> completion);

    AssetRef asset_;
    std::string outputURL_;
    FileType fileType_ = FileType::MPEG4;
    MediaTimeRange timeRange_ = MediaTimeRange::all();
    std::optional<VideoComposition> videoComposition_;
    std::optional<AudioMix> audioMix_;
    Value metadata_ = Value::dictionary();
    bool optimizeForNetwork_ = false;

private:
    Status execute(ExportPlan& plan);
    std::atomic<AssetExportSessionStatus> status_{AssetExportSessionStatus::Unknown};
    std::atomic<float> progress_{0};
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mu_;
    std::optional<Error> error_;
};

class AssetExportSession final : public ExportSessionBase {
public:
    // Fails for a preset other than the three.
    static Result<std::shared_ptr<AssetExportSession>> make(AssetRef asset, std::string_view presetName);
    static std::vector<std::string> allExportPresets();
    const std::string& presetName() const { return preset_; }
    void exportAsynchronously(UniqueFunction<void()> completion) override;

private:
    AssetExportSession(AssetRef asset, std::string preset) : ExportSessionBase(std::move(asset)), preset_(std::move(preset)) {}
    Result<ExportPlan> plan() const;
    std::string preset_;
};

class SettingsExportSession : public ExportSessionBase {
public:
    static std::shared_ptr<SettingsExportSession> make(AssetRef asset);
    // H.264 settings as the writer takes them (codec, width, height, compression); the frames are
    // scaled to their size. Null: no video.
    void setVideoSettings(Value settings) { videoSettings_ = std::move(settings); }
    const Value& videoSettings() const { return videoSettings_; }
    // AAC or linear PCM settings as the writer takes them. Null: no audio.
    void setAudioSettings(Value settings) { audioSettings_ = std::move(settings); }
    const Value& audioSettings() const { return audioSettings_; }
    void exportAsynchronously(UniqueFunction<void()> completion) override;

protected:
    explicit SettingsExportSession(AssetRef asset) : ExportSessionBase(std::move(asset)) {}
    // Called with every BGRA frame before it is written (on the export's thread); an error fails the
    // export. The default leaves the frame alone.
    virtual Status processVideoFrame(PixelBuffer& frame, const MediaTime& time);
    Result<ExportPlan> plan();

private:
    Value videoSettings_;
    Value audioSettings_;
};

}  // namespace rh
