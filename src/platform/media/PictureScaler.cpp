#include "platform/media/PictureScaler.h"

#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelConverter.h"

namespace rh {

struct PictureScaler::Impl {
    PixelConverter converter;
    libav::FramePtr target = libav::makeFrame();
};

PictureScaler::PictureScaler() : impl_(std::make_unique<Impl>()) {}
PictureScaler::~PictureScaler() = default;

Result<Bitmap> PictureScaler::bitmap(const PixelBuffer& buffer, int width, int height, Bitmap reuse) {
    constexpr int kMaxSide = 16384;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return mediaError(MediaErrorCode::InvalidSettings, "a picture size out of range");
    if (!impl_->target) return mediaError(MediaErrorCode::Unknown, "no frame for the picture");
    Bitmap out = reuse.width() == width && reuse.height() == height ? std::move(reuse) : Bitmap(width, height);
    // The bitmap's own memory is the conversion's destination: no copy after it. Its fields are
    // those of a BGRA pixel buffer, so the colours come out as a conversion at the source size gives.
    AVFrame* dst = impl_->target.get();
    dst->width = width;
    dst->height = height;
    dst->format = AV_PIX_FMT_BGRA;
    dst->color_range = AVCOL_RANGE_MPEG;
    dst->colorspace = AVCOL_SPC_UNSPECIFIED;
    dst->data[0] = out.data();
    dst->linesize[0] = int(out.bytesPerRow());
    const Status converted = impl_->converter.convert(buffer.frame(), dst);
    dst->data[0] = nullptr;
    if (!converted.ok()) return converted.error();
    return out;
}

}  // namespace rh
