/*
 * Shows pictures in image views and owns the two caches behind them. The loading overloads end in
 * the general one, which first cancels the view's running load, then answers from cache memory,
 * from a tracked cache load or from a local file. A token from the view ties each tracked load to
 * it, so a completion that has been overtaken changes nothing. The caches live in one
 * mutex-guarded holder and are made on demand; setUp drops them and connects memory warnings and
 * the clean-up hooks. Loading belongs to the main thread, while the cache getters take the lock
 * and may be called from others.
 */
#include "widgets/ImageLoader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "common/CachePaths.h"
#include "common/CommonSeams.h"
#include "platform/base/Log.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace image_loader_detail {

constexpr uint64_t kImageMemoryLimit = 100ull * 1024 * 1024;
constexpr uint64_t kAnimatedMemoryLimitLarge = 262'144'000;
constexpr uint64_t kAnimatedMemoryLimitSmall = 104'857'600;
constexpr size_t kAnimatedDiskCountLimit = 256;
constexpr double kWebpQuality = 0.8;

// The mutex guards both pointers and `observing`. The object's address also serves as the
// observer's identity in the notification center, so it has to stay the same for the whole run,
// which the static in shared() ensures.
struct SharedCaches {
    std::mutex mutex;
    std::shared_ptr<ImageCache> images;
    std::shared_ptr<ImageCache> animated;
    bool observing = false;
};

SharedCaches& shared() {
    static SharedCaches caches;
    return caches;
}

// A device with exactly kSmallDeviceMemoryBytes gets the small limit, in step with
// shouldResizeWebp, which also counts that value as small.
uint64_t animatedMemoryLimit() {
    return Device::physicalMemory() > kSmallDeviceMemoryBytes ? kAnimatedMemoryLimitLarge : kAnimatedMemoryLimitSmall;
}

// The bytes of the regular files under `folder` (0 when it does not exist).
uint64_t bytesUnder(const std::string& folder) {
    // The error_code overloads keep the walk from throwing. A missing folder sets `ec` at once and
    // gives 0; an error midway ends the walk with the bytes counted so far.
    std::error_code ec;
    uint64_t total = 0;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from `ec` so that a file deleted during the walk is merely left out of the
        // total instead of ending the loop.
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) total += size;
        }
    }
    return total;
}

std::shared_ptr<ImageCache> makeImageCache() {
    ImageCache::Configuration config;
    config.name = "images";
    config.diskFolder = ImageCaches::imageCacheFolder();
    config.memoryCostLimit = kImageMemoryLimit;
    auto cache = ImageCache::create(std::move(config));
    // Pictures the app put in the cache folder itself (an uploaded avatar) are found there.
    cache->addReadOnlyPath([](const std::string& url) { return imageCachePath(url); });
    return cache;
}

std::shared_ptr<ImageCache> makeAnimatedCache() {
    ImageCache::Configuration config;
    config.name = "animated";
    config.diskFolder = ImageCaches::animatedImageCacheFolder();
    config.memoryCostLimit = animatedMemoryLimit();
    config.diskCountLimit = kAnimatedDiskCountLimit;
    config.transform = webpHalvingTransform;
    return ImageCache::create(std::move(config));
}

// The starting alpha is set outside the animation block, so the animation has a value to run from.
// The block holds the view by reference, so the view must still exist when it runs.
void fadeIn(ImageView& view, double from, double duration) {
    view.setAlpha(from);
    View::animateWithDuration(duration, [&view] { view.setAlpha(1.0); });
}

}  // namespace image_loader_detail

std::string ImageCaches::imageCacheFolder() { return AppFolders::cachePath() + "/ImageCache"; }

std::string ImageCaches::animatedImageCacheFolder() { return AppFolders::cachePath() + "/AnimatedImageCache"; }

std::shared_ptr<ImageCache> ImageCaches::imageCache() {
    auto& caches = image_loader_detail::shared();
    // Held while the cache is made, so two first callers share one object. The mutex is not
    // recursive: makeImageCache must not call back into imageCache() or animatedImageCache().
    std::lock_guard lock(caches.mutex);
    if (!caches.images) caches.images = image_loader_detail::makeImageCache();
    return caches.images;
}

std::shared_ptr<ImageCache> ImageCaches::animatedImageCache() {
    auto& caches = image_loader_detail::shared();
    std::lock_guard lock(caches.mutex);
    if (!caches.animated) caches.animated = image_loader_detail::makeAnimatedCache();
    return caches.animated;
}

void ImageCaches::setUp() {
    {
        auto& caches = image_loader_detail::shared();
        std::lock_guard lock(caches.mutex);
        // Made again on first use, so the limits follow the device's memory as it is now.
        caches.images = nullptr;
        caches.animated = nullptr;
        auto& center = NotificationCenter::defaultCenter();
        // Removing first keeps a repeated setUp from registering the handler twice.
        center.removeObserver(&caches);
        center.addObserver(&caches, std::string(kApplicationDidReceiveMemoryWarningNotification),
                           [](const Notification&) {
                               // The handler asks for the cache when the warning arrives instead
                               // of capturing it, so it acts on the current one even after a
                               // reset, and makes one if there is none.
                               auto cache = ImageCaches::imageCache();
                               cache->clearMemory();
                               cache->cancelAllDownloads();
                           });
        caches.observing = true;
    }
    // Asked from any thread (the background clean-up on entering the background): a cache not
    // made yet is measured on disk rather than made off the main thread.
    CommonSeams::setImageCacheDiskSizeProvider([] {
        // The pointer is copied under the lock and used after its release, so a slow disk
        // measurement does not hold up other callers.
        std::shared_ptr<ImageCache> made;
        {
            auto& caches = image_loader_detail::shared();
            std::lock_guard lock(caches.mutex);
            made = caches.images;
        }
        if (made) return made->diskSize();
        return image_loader_detail::bytesUnder(ImageCaches::imageCacheFolder());
    });
    CommonSeams::setImageCacheCleaner([] {
        // Pictures of the image cache stay in memory and only its disk store goes; the animated
        // cache loses both.
        ImageCaches::imageCache()->clearDisk();
        auto animated = ImageCaches::animatedImageCache();
        animated->clearMemory();
        animated->clearDisk();
    });
}

void ImageCaches::resetForTesting() {
    auto& caches = image_loader_detail::shared();
    std::lock_guard lock(caches.mutex);
    caches.images = nullptr;
    caches.animated = nullptr;
    if (caches.observing) {
        NotificationCenter::defaultCenter().removeObserver(&caches);
        caches.observing = false;
    }
}
RH_TESTING_RESET(Screens, [] { ImageCaches::resetForTesting(); });

bool shouldResizeWebp() { return Device::physicalMemory() <= kSmallDeviceMemoryBytes; }

ImageTransformResult webpHalvingTransform(ImagePtr image, ImageFormat format, std::span<const uint8_t> bytes) {
    (void)bytes;
    if (!image || format != ImageFormat::WebP || !shouldResizeWebp()) return {image, {}};
    // Integer division rounds down, so 101 x 51 becomes 50 x 25, and a side of 1 would become 0
    // without the lower bound.
    int width = std::max(1, image->pixelWidth() / 2);
    int height = std::max(1, image->pixelHeight() / 2);
    std::vector<ImagePtr> frames;
    frames.reserve(image->frameCount());
    for (size_t i = 0; i < image->frameCount(); ++i) {
        // One full-size frame alive at a time: only the halved ones are kept.
        auto frame = image->isAnimated() ? image->frameAtIndex(i) : Result<ImagePtr>(image);
        if (!frame.ok() || !frame.value()) {
            RH_LOG(Warning) << "webp halving: frame " << i << " does not decode; shown unhalved";
            return {image, {}};
        }
        frames.push_back(frame.value()->scaledToPixelSize(width, height));
    }
    // The still branch reads frames.front(), so a still picture must report at least one frame.
    auto encoded = image->isAnimated()
                       ? ImageCodec::encodeAnimatedWebP(frames, image->frameDurations(), image_loader_detail::kWebpQuality)
                       : ImageCodec::encodeWebP(*frames.front(), image_loader_detail::kWebpQuality);
    if (!encoded.ok()) {
        RH_LOG(Warning) << "webp halving: re-encode failed (" << encoded.error().debugDescription() << "); shown unhalved";
        return {image, {}};
    }
    // Decoding the new bytes makes the returned picture match them. The scale is kept, so 400 x
    // 300 pixels at scale 2 shrink from 200 x 150 points to 100 x 75.
    auto decoded = ImageCodec::decode(encoded.value(), image->scale());
    if (!decoded.ok()) {
        RH_LOG(Warning) << "webp halving: re-encoded picture does not decode; shown unhalved";
        return {image, {}};
    }
    return {decoded.value(), std::move(encoded.value())};
}

std::optional<std::string> readableLocalImagePath(const std::string& location) {
    return AppFolders::readableAppFile(location);
}

void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location, ImagePtr placeholder,
                                 std::function<void(ImagePtr)> success) {
    RH_DCHECK_MAIN_THREAD();
    // Comes before every exit, so even a missing location or an unreadable file stops the earlier
    // load from delivering its picture.
    view.cancelLoad();
    if (!location) {
        view.setImage(std::move(placeholder));
        return;
    }
    if (auto* animatedView = dynamic_cast<AnimatedImageView*>(&view)) animatedView->autoPlayAnimatedImage = true;
    const std::string& where = *location;
    if (where.starts_with("http")) {
        bool animated = where.ends_with(".webp");
        auto cache = animated ? ImageCaches::animatedImageCache() : ImageCaches::imageCache();
        // A picture the cache holds in memory is shown at once, as its load would hand it over at
        // once: no placeholder first, no load to track.
        if (auto kept = cache->memoryImageForURL(where)) {
            if (!success) {
                view.setImage(std::move(kept));
                return;
            }
            view.setImage(kept);
            success(std::move(kept));
            return;
        }
        view.setImage(std::move(placeholder));
        // The view needs a cancel action before the load exists, because the completion needs the
        // token that beginLoad returns. The shared holder bridges the gap: it is empty until
        // loadImage returns, hence the null check in the cancel action.
        auto load = std::make_shared<std::shared_ptr<ImageCacheLoad>>();
        ImageView* target = &view;  // the view's end cancels the load, so the completion never outlives it
        uint64_t token = view.beginLoad([load] {
            if (*load) (*load)->cancel();
        });
        *load = cache->loadImage(where, [target, token, animated, success = std::move(success)](
                                            ImagePtr image, std::optional<Error>, ImageCacheSource source) {
            // A failed load keeps what the view shows (the placeholder).
            if (!target->completeLoad(token, image ? image : target->image())) return;
            // Reached only when the view accepted the token; an overtaken load has already
            // returned, with neither fade nor callback.
            if (image && source == ImageCacheSource::Network) {
                if (animated)
                    image_loader_detail::fadeIn(*target, 0.0, kAnimatedFadeDuration);
                else
                    image_loader_detail::fadeIn(*target, kNetworkFadeStartAlpha, kNetworkFadeDuration);
            }
            // Gets nullptr after a failure, even though the view was handed its current image
            // again.
            if (success) success(image);
        });
        return;
    }
    // The placeholder is not used for files: until the decode succeeds, the view keeps what it
    // showed.
    auto path = readableLocalImagePath(where);
    if (!path) return;
    auto decoded = ImageCodec::decodeFile(*path, 1);
    if (!decoded.ok() || !decoded.value()) return;
    view.setImage(decoded.value());
    if (success) success(decoded.value());
}

void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location,
                                 const ImagePtr& placeholder, ImageMemoryHit& hit) {
    RH_DCHECK_MAIN_THREAD();
    if (location && location->starts_with("http")) {
        // The remembered answer is tried first; only when it no longer stands is the cache asked,
        // which also refills `hit`.
        ImagePtr kept = ImageCache::rememberedMemoryImage(hit);
        if (!kept) {
            auto cache = location->ends_with(".webp") ? ImageCaches::animatedImageCache() : ImageCaches::imageCache();
            kept = cache->memoryImageForURL(*location, hit);
        }
        if (kept) {
            // What the general call does with a memory hit.
            view.cancelLoad();
            if (auto* animatedView = dynamic_cast<AnimatedImageView*>(&view)) animatedView->autoPlayAnimatedImage = true;
            view.setImage(std::move(kept));
            return;
        }
    }
    // Misses, files and a missing location end here. The nullptr can only match the callback
    // parameter, since it cannot bind to ImageMemoryHit&, so this does not call itself.
    loadImageWithImageURLString(view, location, placeholder, nullptr);
}

void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location,
                                 std::function<void(ImagePtr)> success) {
    RH_DCHECK_MAIN_THREAD();
    // Without a placeholder, the view is cleared while a remote picture loads, unless cache memory
    // already holds it.
    loadImageWithImageURLString(view, location, nullptr, std::move(success));
}

void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location) {
    RH_DCHECK_MAIN_THREAD();
    loadImageWithImageURLString(view, location, nullptr, nullptr);
}

double contentScaleFactor(const ImageView& view) {
    auto image = view.image();
    // Also guards the divisions below against a zero side.
    if (!image || image->size().width <= 0 || image->size().height <= 0) return 1;
    Rect bounds = view.bounds();
    // A 100 x 50 image in a 200 x 200 view gives `sx` 2 and `sy` 4: aspect-fit answers 2,
    // aspect-fill 4 and scale-to-fill NaN.
    double sx = bounds.size.width / image->size().width;
    double sy = bounds.size.height / image->size().height;
    switch (view.contentMode()) {
        // The comparison is exact, so a slight rounding difference between the sides already gives
        // NaN. Callers must test with std::isnan, as NaN equals nothing, itself included.
        case ContentMode::ScaleToFill: return sx == sy ? sx : std::numeric_limits<double>::quiet_NaN();
        case ContentMode::ScaleAspectFit: return std::min(sx, sy);
        case ContentMode::ScaleAspectFill: return std::max(sx, sy);
        default: return 1;
    }
}

}  // namespace rh
