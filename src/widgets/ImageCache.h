// ImageCache: remote pictures by URL, kept in a memory store and a disk store.
//
// - Memory store: decoded images, least recently used out once their bytes pass the cost limit.
// - Disk store: one file per URL in the cache's own folder, named by the SHA-1 of the URL in hex,
//   written to a temporary file and renamed into place; an optional count limit removes the oldest
//   files. Extra read-only places (a function from URL to a path) are looked in after the disk store.
// - Network: one GET per URL over the cache's own HttpSession for every load waiting on it, at most
//   `maxConcurrentDownloads` at once (others wait their turn), cancelled when no load waits any more.
//   The bytes decide: a status outside 200-299, an unknown or damaged picture or one over the decode
//   limits fails the load and stores nothing.
// - Decoding (and the optional transform) runs on the global queue; completions run on the main
//   thread with the image, the error and where the image came from. A memory hit completes at once,
//   inside loadImage.
// - A disk entry that no longer decodes is deleted and fetched again. A cache folder removed while
//   running makes reads miss; the next write remakes it; a failed write is logged and the picture
//   still shows.
//
// Main thread for loads, cancels and the store operations; diskSize() from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/ImageCodec.h"

namespace rh {

class HttpSession;

// The image loader's own error domain: the code is the HTTP status of an answer outside 200-299.
inline constexpr std::string_view kImageLoaderErrorDomain = "reelhop.imageloader";

enum class ImageCacheSource { None, Network, Memory, Disk };
const char* imageCacheSourceName(ImageCacheSource source);

// What a transform makes of a freshly downloaded picture: the image to keep and show, and, when it
// re-encoded the picture, the bytes the disk store keeps instead of the downloaded ones.
struct ImageTransformResult {
    ImagePtr image;
    std::vector<uint8_t> encoded;
};

class ImageCache;
struct ImageCacheOperation;

// What a cache's memory answered for one URL, kept by a caller that shows the same URL again and
// again (a grid's row): while no memory dropped or replaced a picture since, that answer stands and
// the picture is shown without a look-up (which then does not move it up the recency order).
struct ImageMemoryHit {
    std::weak_ptr<const Image> image;
    uint64_t generation = 0;  // 0: nothing remembered
};

// One waiting load; cancel() (main thread) means its completion never runs. Dropping the handle
// does not cancel.
class ImageCacheLoad {
public:
    void cancel();

private:
    friend class ImageCache;
    std::weak_ptr<ImageCache> cache_;
    std::weak_ptr<ImageCacheOperation> operation_;
    uint64_t id_ = 0;
};

class ImageCache : public std::enable_shared_from_this<ImageCache> {
public:
    struct Configuration {
        std::string name = "images";
        std::string diskFolder;                     // required
        uint64_t memoryCostLimit = 100ull * 1024 * 1024;
        size_t diskCountLimit = 0;                  // 0: no limit
        size_t maxConcurrentDownloads = 6;
        ImageDecodeLimits decodeLimits;
        // Run on the global queue on each downloaded picture (not on disk hits: the disk keeps
        // what the transform made).
        std::function<ImageTransformResult(ImagePtr image, ImageFormat format, std::span<const uint8_t> bytes)> transform;
    };
    using LoadCompletion = std::function<void(ImagePtr image, std::optional<Error> error, ImageCacheSource source)>;

    static std::shared_ptr<ImageCache> create(Configuration config);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    const Configuration& configuration() const { return config_; }

    // Starts (or joins) the load of `url`; `completion` runs once on the main thread unless the
    // load is cancelled first (cancelAllDownloads completes waiting loads with Error::cancelled()).
    std::shared_ptr<ImageCacheLoad> loadImage(const std::string& url, LoadCompletion completion);

    // Another place to look for a URL's file after the disk store; never written or deleted.
    void addReadOnlyPath(std::function<std::optional<std::string>(const std::string& url)> resolver);

    // The disk store's file of a URL (whether or not it exists).
    std::string diskPathForURL(const std::string& url) const;
    // The file that holds `url` on disk (the disk store or a read-only place), if any.
    std::optional<std::string> cachedFileForURL(const std::string& url) const;
    ImagePtr memoryImageForURL(const std::string& url) const;
    // The same, remembered in `hit` (a miss remembers nothing).
    ImagePtr memoryImageForURL(const std::string& url, ImageMemoryHit& hit) const;
    // The picture `hit` remembered while it still stands, else nullptr (ask the cache again). Any
    // cache: the memories of all caches move one generation.
    static ImagePtr rememberedMemoryImage(const ImageMemoryHit& hit);
    void storeInMemory(const std::string& url, ImagePtr image);

    void clearMemory();
    // Deletes every file of the disk store (the read-only places are left alone).
    void clearDisk();
    // Bytes of the disk store's files. Any thread.
    uint64_t diskSize() const;
    size_t diskFileCount() const;
    uint64_t memoryCost() const;
    // Cancels every running and waiting download; their loads complete with Error::cancelled().
    void cancelAllDownloads();
    size_t runningDownloadCount() const;

    struct Private {};
    ImageCache(Private, Configuration config);

private:
    friend class ImageCacheLoad;
    using Operation = ImageCacheOperation;
    struct MemoryStore;

    void cancelLoad(const std::shared_ptr<Operation>& op, uint64_t id);
    void lookOnDisk(const std::shared_ptr<Operation>& op);
    void enqueueDownload(const std::shared_ptr<Operation>& op);
    void startDownloads();
    void finishDownload(const std::shared_ptr<Operation>& op, Result<std::vector<uint8_t>> body);
    void deliver(const std::shared_ptr<Operation>& op, ImagePtr image, std::optional<Error> error,
                 ImageCacheSource source);
    void endOperation(const std::shared_ptr<Operation>& op);
    // Global queue: decodes, transforms and stores downloaded bytes.
    Result<ImagePtr> decodeDownloaded(const std::string& url, const std::vector<uint8_t>& bytes) const;
    void writeToDisk(const std::string& url, std::span<const uint8_t> bytes) const;
    void trimDisk(const std::string& keep) const;

    Configuration config_;
    std::shared_ptr<HttpSession> session_;
    std::unique_ptr<MemoryStore> memory_;
    std::vector<std::function<std::optional<std::string>(const std::string&)>> readOnly_;
    std::vector<std::shared_ptr<Operation>> operations_;  // by URL, at most one each
    std::vector<std::shared_ptr<Operation>> pending_;     // waiting for a download slot
    size_t running_ = 0;
    uint64_t nextLoadId_ = 0;
};

}  // namespace rh
