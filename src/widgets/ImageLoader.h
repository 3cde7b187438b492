// The image loader: the one call by which screens put a picture into an image view, from a remote
// URL or a file, and the app's two shared image caches.
//
// loadImageWithImageURLString (main thread):
// - cancels the view's running load (a reused cell never gets its previous row's picture);
// - no location: shows the placeholder (nullptr clears), no callback;
// - "http..." ending in ".webp": the animated-image cache (halved on small devices, fading in over
//   0.25 s when it came from the network); any other "http...": the image cache, fading in from
//   alpha 0.3 to 1.0 over 0.2 s only when it came from the network. A picture in the cache's memory
//   shows at once (no placeholder, no load: the callback runs before the call returns); otherwise
//   the placeholder shows while it loads and stays when the load fails; the callback gets the
//   image or nullptr;
// - anything else is a file path, decoded on the spot, only inside the app home or the bundle
//   (".." and links resolved); a file that does not decode (or lies elsewhere) changes nothing
//   and calls nothing.
//
// ImageCaches: the image cache (memory 100 MiB, disk without limits, the cache folder as a
// read-only place by the media cache naming) and the animated-image cache (memory 250 MiB above
// 1,572,864,000 bytes of device memory, else 100 MiB; disk 256 files), each in a sub-folder of the
// cache folder, made on first use. setUp() (a launch step) has them made again by the device's
// memory, follows memory warnings (the image cache's memory emptied and its downloads cancelled) and
// installs the shared helpers' seams (disk size, clear-out).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/ui/Widgets.h"
#include "widgets/ImageCache.h"

namespace rh {

// An image view of the animated-image cache: a load with a location switches automatic playback on.
class AnimatedImageView : public ImageView {
public:
    using ImageView::ImageView;
    bool autoPlayAnimatedImage = false;
};

inline constexpr uint64_t kSmallDeviceMemoryBytes = 1'572'864'000;  // 1500 MiB
inline constexpr double kNetworkFadeStartAlpha = 0.3;
inline constexpr double kNetworkFadeDuration = 0.2;
inline constexpr double kAnimatedFadeDuration = 0.25;

class ImageCaches {
public:
    // Created on first use in the cache folder of the current home.
    static std::shared_ptr<ImageCache> imageCache();
    static std::shared_ptr<ImageCache> animatedImageCache();
    // Launch step: limits by device memory, the read-only place, memory warnings, seams.
    static void setUp();
    // The disk store files of the two caches.
    static std::string imageCacheFolder();
    static std::string animatedImageCacheFolder();
    static void resetForTesting();
};

// True when the device has at most 1500 MiB of memory.
bool shouldResizeWebp();

// The animated-image cache's transform: a WebP picture (still or animated) on a small device is
// halved (at least 1 px a side), frame by frame with its durations, and re-encoded at quality 0.8;
// anything else, or a failed re-encode (logged), comes back unchanged.
ImageTransformResult webpHalvingTransform(ImagePtr image, ImageFormat format, std::span<const uint8_t> bytes);

void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location, ImagePtr placeholder,
                                 std::function<void(ImagePtr)> success);
void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location,
                                 std::function<void(ImagePtr)> success);
void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location);
// The same without a callback, for a caller that shows one location again and again: `hit` keeps
// what the cache's memory answered for `location` (always the same location with the same `hit`),
// and while that answer stands (ImageCache::rememberedMemoryImage) the picture shows without asking
// the cache.
void loadImageWithImageURLString(ImageView& view, const std::optional<std::string>& location,
                                 const ImagePtr& placeholder, ImageMemoryHit& hit);

// The file a local location names when it lies inside the app home or the bundle, resolved.
std::optional<std::string> readableLocalImagePath(const std::string& location);

// The scale at which the view shows its image: scale-to-fill gives the factor when both sides agree
// and NaN otherwise, aspect-fit the smaller, aspect-fill the larger, other modes 1 (1 too without
// an image).
double contentScaleFactor(const ImageView& view);

}  // namespace rh
