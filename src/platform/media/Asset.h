// Assets: timed media to read. Asset is the interface that readers, the image generator and (later)
// export sessions and players take; URLAsset is a file opened through libavformat (QuickTime .mov,
// MPEG-4, M4A, MP3). A composition (built on the same interface) is the other kind.
//
// Properties load on first use, synchronously, under the asset's own lock; loadValuesAsynchronously
// loads them on a queue and reports per key. An asset is safe to use from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Completion.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/AffineTransform.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

namespace rh {

class TrackSource;

// One track of an asset, as a snapshot of its facts.
struct AssetTrack {
    int32_t trackID = 0;  // the container's track id (1-based, unique in the asset)
    MediaType mediaType = MediaType::Other;
    MediaTimeRange timeRange = MediaTimeRange::zero();  // what the track shows, after its edit list
    Size naturalSize;                                   // encoded picture size (before the transform)
    AffineTransform preferredTransform;                 // display matrix or rotate tag of the file
    float nominalFrameRate = 0;                         // frames per second (average for variable rates); 0 unknown
    int32_t naturalTimeScale = 0;                       // the track's own timescale
    float estimatedDataRate = 0;                        // bits per second
    bool isPlayable = false;                            // a decoder for it exists
    FormatDescriptionRef formatDescription;
    Value metadata = Value::dictionary();  // the track's tags ("language", "handler_name", ...)
    int streamIndex = -1;                  // internal: the container's stream index
    const void* owner = nullptr;           // internal: identity of the asset it belongs to
};

enum class AssetKeyStatus { Unknown, Loading, Loaded, Failed, Cancelled };

// Keys that loadValuesAsynchronously and statusOfValueForKey understand.
inline constexpr std::string_view kAssetKeyTracks = "tracks";
inline constexpr std::string_view kAssetKeyDuration = "duration";
inline constexpr std::string_view kAssetKeyPlayable = "playable";
inline constexpr std::string_view kAssetKeyCommonMetadata = "commonMetadata";

class Asset : public std::enable_shared_from_this<Asset> {
public:
    virtual ~Asset() = default;

    // Invalid when the asset cannot be loaded.
    virtual MediaTime duration() const = 0;
    // Every track, in file order; empty when the asset cannot be loaded.
    virtual std::vector<AssetTrack> tracks() const = 0;
    std::vector<AssetTrack> tracksWithMediaType(MediaType type) const;
    std::optional<AssetTrack> trackWithTrackID(int32_t trackID) const;
    virtual bool isPlayable() const = 0;
    // The container's tags as a dictionary of strings ("title", "artist", "creation_time", ...).
    virtual Value commonMetadata() const = 0;

    virtual AssetKeyStatus statusOfValueForKey(std::string_view key, Error* error = nullptr) const = 0;
    // Loads the keys on `queue` (the global queue when none) and then runs the handler there, once.
    virtual void loadValuesAsynchronously(std::vector<std::string> keys, Executor& queue,
                                          UniqueFunction<void()> handler) = 0;
    void loadValuesAsynchronously(std::vector<std::string> keys, UniqueFunction<void()> handler);

    // A new, independent decoder over one of the asset's tracks (several may be open at once).
    virtual Result<std::unique_ptr<TrackSource>> makeTrackSource(int32_t trackID) const = 0;
};
using AssetRef = std::shared_ptr<Asset>;

struct URLAssetOptions {
    // Ask for exact durations and times: the whole index is read up front (our demuxer always
    // gives exact times for QuickTime/MPEG-4; for MP3 this scans the file instead of estimating).
    bool preferPreciseDurationAndTiming = false;
};

class URLAsset final : public Asset {
public:
    // Never fails: a missing or damaged file answers through the properties and key statuses.
    static std::shared_ptr<URLAsset> make(std::string path, URLAssetOptions options = {});
    const std::string& path() const { return path_; }
    const URLAssetOptions& options() const { return options_; }

    // Loads now; the error says why the file cannot be used.
    Status load() const;

    MediaTime duration() const override;
    std::vector<AssetTrack> tracks() const override;
    bool isPlayable() const override;
    Value commonMetadata() const override;
    AssetKeyStatus statusOfValueForKey(std::string_view key, Error* error = nullptr) const override;
    void loadValuesAsynchronously(std::vector<std::string> keys, Executor& queue,
                                  UniqueFunction<void()> handler) override;
    using Asset::loadValuesAsynchronously;
    Result<std::unique_ptr<TrackSource>> makeTrackSource(int32_t trackID) const override;

    URLAsset(std::string path, URLAssetOptions options) : path_(std::move(path)), options_(options) {}

private:
    struct Loaded {
        MediaTime duration = MediaTime::invalid();
        std::vector<AssetTrack> tracks;
        Value metadata = Value::dictionary();
        bool playable = false;
    };
    const Loaded* loaded(Error* error) const;

    std::string path_;
    URLAssetOptions options_;
    mutable std::mutex mu_;
    mutable bool tried_ = false;
    mutable std::optional<Loaded> loaded_;
    mutable std::optional<Error> error_;
};

}  // namespace rh
