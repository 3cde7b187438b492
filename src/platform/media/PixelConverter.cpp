#include "platform/media/PixelConverter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace rh {

int yuvMatrixOfColorspace(int avColorspace) {
    switch (avColorspace) {
        case AVCOL_SPC_BT709: return 709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return 2020;
        default: return 601;
    }
}

int colorspaceOfMatrixName(std::string_view name) {
    return name == "ITU_R_709_2" ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
}

std::string_view matrixNameOfColorspace(int avColorspace) {
    switch (yuvMatrixOfColorspace(avColorspace)) {
        case 709: return "ITU_R_709_2";
        case 2020: return "ITU_R_2020";
        default: return "ITU_R_601_4";
    }
}

bool isYuvFormat(int avPixelFormat) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(avPixelFormat));
    return d && d->nb_components >= 3 && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

namespace {
int coefficientsOf(int colorspace) {
    switch (yuvMatrixOfColorspace(colorspace)) {
        case 709: return SWS_CS_ITU709;
        case 2020: return SWS_CS_BT2020;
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
    if (yuvMatrixOfColorspace(src->colorspace) != yuvMatrixOfColorspace(dst->colorspace) && isYuvFormat(src->format) &&
        isYuvFormat(dst->format)) {
        if (!viaRgb_ || viaRgb_->width != dst->width || viaRgb_->height != dst->height) {
            viaRgb_ = libav::makeFrame();
            viaRgb_->width = dst->width;
            viaRgb_->height = dst->height;
            viaRgb_->format = AV_PIX_FMT_BGRA;
            viaRgb_->color_range = AVCOL_RANGE_JPEG;
            if (int ret = av_frame_get_buffer(viaRgb_.get(), 0); ret < 0) {
                viaRgb_.reset();
                return libav::error(ret, "av_frame_get_buffer", MediaErrorCode::Unknown);
            }
        }
        if (!second_) second_ = std::make_unique<PixelConverter>();
        second_->setFlags(flags_);
        AVFrame* mid = viaRgb_.get();
        mid->colorspace = src->colorspace;
        RH_TRY(convertDirectly(src, mid));
        mid->colorspace = dst->colorspace;
        return second_->convertDirectly(mid, dst);
    }
    return convertDirectly(src, dst);
}

Status PixelConverter::convertDirectly(const AVFrame* src, AVFrame* dst) {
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
        // The matrix matters only where one side is RGB (libswscale keeps YUV's between YUV formats).
        const bool yuvBoth = isYuvFormat(src->format) && isYuvFormat(dst->format);
        if (!yuvBoth && (k.ss != SWS_CS_ITU601 || k.ds != SWS_CS_ITU601)) {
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
