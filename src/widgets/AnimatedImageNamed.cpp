/*
 * Loads a bundle picture by name, preferring a GIF, and keeps what it made from GIFs in one
 * process-wide map. A call looks in the map, then for a GIF file, whose frames are decoded and
 * encoded again as one animated WebP, which is decoded into a single picture. Where no GIF yields
 * a picture, the plain loader answers.
 */
#include "widgets/AnimatedImageNamed.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/PictureFrames.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"

namespace rh {

namespace animated_image_named_detail {

struct Kept {
    std::mutex mu;
    // The transparent comparison lets find take a string_view without building a string first.
    std::map<std::string, ImagePtr, std::less<>> pictures;
};
// Never freed, so the map stays usable while other statics are destroyed at exit.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

// The bundle's GIF of that name and the scale its name gives it.
std::optional<std::pair<std::string, double>> bundleGif(std::string_view name) {
    const Bundle& bundle = Bundle::main();
    const std::string base(name);
    std::vector<std::pair<std::string, double>> variants;
    if (Screen::mainScale() >= 3) variants.emplace_back(base + "@3x", 3);
    variants.emplace_back(base + "@2x", 2);
    variants.emplace_back(base, 1);
    // The folder is the outer loop: a file without a scale suffix in Images comes before an @3x
    // file at the top.
    for (const char* folder : {"Images", ""})
        for (const auto& [variant, scale] : variants)
            if (auto path = bundle.pathForResource(variant, "gif", folder)) return std::make_pair(*path, scale);
    return std::nullopt;
}

// The GIF's frames as one animated picture (an animated WebP kept losslessly), or its one frame.
ImagePtr pictureOfGif(const std::string& path, double scale) {
    auto decoded = decodePictureFrames(path, scale);
    if (!decoded.ok()) {
        RH_LOG(Error) << "animated picture " << path << " does not decode: " << decoded.error().debugDescription();
        return nullptr;
    }
    if (decoded->frames.size() == 1) return decoded->frames.front();
    auto encoded = ImageCodec::encodeAnimatedWebP(decoded->frames, decoded->durations, 1.0);
    if (!encoded.ok()) {
        RH_LOG(Error) << "animated picture " << path << " cannot be kept: " << encoded.error().debugDescription();
        return decoded->frames.front();
    }
    auto picture = ImageCodec::decode(*encoded, scale);
    return picture.ok() ? *picture : decoded->frames.front();
}

}  // namespace animated_image_named_detail

ImagePtr animatedImageNamed(std::string_view name) {
    using namespace animated_image_named_detail;
    if (name.empty()) return nullptr;
    {
        // The lock covers only the lookup. Decoding runs without it, and the emplace below leaves
        // an entry that is already there in place.
        std::lock_guard lock(kept().mu);
        if (auto it = kept().pictures.find(name); it != kept().pictures.end()) return it->second;
    }
    if (auto gif = bundleGif(name)) {
        if (ImagePtr picture = pictureOfGif(gif->first, gif->second)) {
            std::lock_guard lock(kept().mu);
            kept().pictures.emplace(std::string(name), picture);
            return picture;
        }
    }
    // This answer is not put in the map, so a name without a GIF searches the bundle again on each
    // call.
    return imageNamed(name);
}

void clearAnimatedImageNamedCacheForTesting() {
    std::lock_guard lock(animated_image_named_detail::kept().mu);
    animated_image_named_detail::kept().pictures.clear();
}

RH_TESTING_RESET(Screens, [] { clearAnimatedImageNamedCacheForTesting(); });

}  // namespace rh
