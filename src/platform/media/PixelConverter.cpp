#include "platform/media/PixelConverter.h"

namespace rh {

namespace {
int coefficientsOf(int colorspace) {
    switch (colorspace) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        default: return SWS_CS_ITU601;
    }
}
bool isFull(const AVFrame* f) {
    return f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUVJ422P ||
           f->format == AV_PIX_FMT_YUVJ444P;
}
}  // namespace

Status PixelConverter::convert(const AVFrame* src, AVFrame* dst) {
    if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) {
        return mediaError(MediaErrorCode::InvalidSettings, "cannot convert an empty picture");
    }
    Key k{src->width, src->height, src->format, isFull(src) ? 1 : 0, coefficientsOf(src->colorspace),
          dst->width, dst->height, dst->format, isFull(dst) ? 1 : 0, coefficientsOf(dst->colorspace)};
    if (!ctx_ || !(k == key_)) {
        ctx_.reset(sws_getContext(src->width, src->height, AVPixelFormat(src->format), dst->width, dst->height,
                                  AVPixelFormat(dst->format), flags_, nullptr, nullptr, nullptr));
        if (!ctx_) {
            return mediaError(MediaErrorCode::Unsupported,
                              std::string("sws_getContext: cannot convert ") +
                                  (av_get_pix_fmt_name(AVPixelFormat(src->format)) ?: "?") + " to " +
                                  (av_get_pix_fmt_name(AVPixelFormat(dst->format)) ?: "?"));
        }
        // Range and matrix on both sides; ignored by swscale for RGB sides.
        sws_setColorspaceDetails(ctx_.get(), sws_getCoefficients(k.ss), k.sr, sws_getCoefficients(k.ds), k.dr, 0,
                                 1 << 16, 1 << 16);
        key_ = k;
    }
    int ret = sws_scale(ctx_.get(), src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    if (ret <= 0) return libav::error(ret == 0 ? AVERROR(EINVAL) : ret, "sws_scale", MediaErrorCode::Unknown);
    return okStatus();
}

}  // namespace rh
