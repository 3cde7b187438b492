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
        // Ranges are set before the context initialises: changing them afterwards breaks the
        // chroma of YUV to YUV conversions.
        SwsContext* c = sws_alloc_context();
        av_opt_set_int(c, "srcw", src->width, 0);
        av_opt_set_int(c, "srch", src->height, 0);
        av_opt_set_int(c, "src_format", src->format, 0);
        av_opt_set_int(c, "dstw", dst->width, 0);
        av_opt_set_int(c, "dsth", dst->height, 0);
        av_opt_set_int(c, "dst_format", dst->format, 0);
        av_opt_set_int(c, "sws_flags", flags_, 0);
        av_opt_set_int(c, "src_range", k.sr, 0);
        av_opt_set_int(c, "dst_range", k.dr, 0);
        ctx_.reset(c);
        if (!c || sws_init_context(c, nullptr, nullptr) < 0) {
            ctx_.reset();
            return mediaError(MediaErrorCode::Unsupported,
                              std::string("sws_init_context: cannot convert ") +
                                  (av_get_pix_fmt_name(AVPixelFormat(src->format)) ?: "?") + " to " +
                                  (av_get_pix_fmt_name(AVPixelFormat(dst->format)) ?: "?"));
        }
        if (k.ss != SWS_CS_ITU601 || k.ds != SWS_CS_ITU601) {
            sws_setColorspaceDetails(c, sws_getCoefficients(k.ss), k.sr, sws_getCoefficients(k.ds), k.dr, 0, 1 << 16,
                                     1 << 16);
        }
        key_ = k;
    }
    int ret = sws_scale(ctx_.get(), src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    if (ret <= 0) return libav::error(ret == 0 ? AVERROR(EINVAL) : ret, "sws_scale", MediaErrorCode::Unknown);
    return okStatus();
}

}  // namespace rh
