/*
 * Takes a video's first frame and pairs its untouched pixels with an orientation tag. A URL or
 * path becomes an asset, the asset gives the frame and a numeric code, and the code picks the tag.
 * Conversion to a drawable image waits until image() is called.
 */
#include "content/RHVideoUtil.h"

#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/FilterImage.h"

namespace rh {

ImagePtr RHVideoThumbnail::image() const {
    if (!pixels) return nullptr;
    auto bitmap = FilterImage::withPixelBuffer(pixels).bitmap();
    if (!bitmap.ok()) return nullptr;
    return Image::fromBitmap(std::move(*bitmap), scale, orientation);
}

ImageOrientation RHVideoUtil::imageOrientationForCode(int code) {
    switch (code) {
        case 2: return ImageOrientation::Left;
        case 3: return ImageOrientation::Down;
        case 4: return ImageOrientation::Up;
        default: return ImageOrientation::Right;
    }
}

// Compares only the translation, exactly and without tolerance. For a 1280 x 720 track, tx = 0 and
// ty = 1280 give 2 (left), while tx = 720 and ty = 0 match no test and give 1 (right).
int RHVideoUtil::orientationForTrack(const AssetRef& asset) {
    if (!asset) return 1;
    auto tracks = asset->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) return 1;
    const Size size = tracks.front().naturalSize;
    const AffineTransform& t = tracks.front().preferredTransform;
    if (t.tx == size.width && t.ty == size.height) return 3;
    if (t.tx == 0 && t.ty == 0) return 4;
    if (t.tx == 0 && t.ty == size.width) return 2;
    return 1;
}

std::optional<RHVideoThumbnail> RHVideoUtil::thumbnailFromVideoAtURL(const std::string& url) {
    auto parsed = Url::parse(url);
    // Text that does not parse as a file URL is used unchanged as the path.
    std::string path = parsed.ok() && parsed->isFile() ? parsed->filePath() : url;
    return thumbnailFromVideo(URLAsset::make(std::move(path)));
}

std::optional<RHVideoThumbnail> RHVideoUtil::thumbnailFromVideo(const AssetRef& asset) {
    if (!asset) return std::nullopt;
    const MediaTime duration = asset->duration();
    // A duration without a positive time scale falls back to 600, so the requested time 0 still
    // has a usable scale.
    const int32_t timescale = duration.timescale > 0 ? duration.timescale : 600;
    auto generator = AssetImageGenerator::make(asset);
    auto picture = generator->copyImageAtTime(MediaTime::make(0, timescale));
    if (!picture.ok() || !picture->image) {
        RH_LOG(Error) << "thumbnail get error: "
                      << (picture.ok() ? std::string("no picture") : picture.error().debugDescription());
        return std::nullopt;
    }
    RHVideoThumbnail thumbnail;
    thumbnail.pixels = picture->image;
    thumbnail.orientation = imageOrientationForCode(orientationForTrack(asset));
    return thumbnail;
}

}  // namespace rh
