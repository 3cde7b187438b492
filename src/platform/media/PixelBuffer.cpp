#include "platform/media/PixelBuffer.h"

#include <cstring>

#include "platform/media/LibavSupport.h"

namespace rh {

namespace {
constexpr int kMaxSide = 16384;
constexpr int kAlign = 64;

bool isFullRangeFormat(PixelFormat f) { return f == PixelFormat::NV12FullRange || f == PixelFormat::I420FullRange; }

AVPixelFormat avFormat(PixelFormat f) {
    switch (f) {
        case PixelFormat::NV12VideoRange:
        case PixelFormat::NV12FullRange: return AV_PIX_FMT_NV12;
        case PixelFormat::BGRA: return AV_PIX_FMT_BGRA;
        case PixelFormat::UYVY: return AV_PIX_FMT_UYVY422;
        case PixelFormat::I420VideoRange:
        case PixelFormat::I420FullRange: return AV_PIX_FMT_YUV420P;
        default: return AV_PIX_FMT_NONE;
    }
}

// Plane layout with rows aligned to kAlign bytes.
struct Layout {
    int linesize[4] = {0, 0, 0, 0};
    size_t planeSize[4] = {0, 0, 0, 0};
    size_t total = 0;
};

Result<Layout> layoutFor(int width, int height, AVPixelFormat fmt) {
    Layout l;
    int ret = av_image_fill_linesizes(l.linesize, fmt, FFALIGN(width, kAlign));
    if (ret < 0) return libav::error(ret, "av_image_fill_linesizes", MediaErrorCode::InvalidSettings);
    ptrdiff_t ls[4] = {l.linesize[0], l.linesize[1], l.linesize[2], l.linesize[3]};
    ret = av_image_fill_plane_sizes(l.planeSize, fmt, height, ls);
    if (ret < 0) return libav::error(ret, "av_image_fill_plane_sizes", MediaErrorCode::InvalidSettings);
    for (size_t s : l.planeSize) l.total += s;
    return l;
}

void fillFrame(AVFrame* f, uint8_t* data, const Layout& l) {
    uint8_t* p = data;
    for (int i = 0; i < 4; ++i) {
        if (l.planeSize[i] == 0) break;
        f->data[i] = p;
        f->linesize[i] = l.linesize[i];
        p += l.planeSize[i];
    }
}

Status checkSize(int width, int height, PixelFormat format) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return mediaError(MediaErrorCode::InvalidSettings,
                          "pixel buffer size " + std::to_string(width) + "x" + std::to_string(height) + " out of range");
    }
    if (avFormat(format) == AV_PIX_FMT_NONE) {
        return mediaError(MediaErrorCode::InvalidSettings, "unsupported pixel format " + fourCCString(uint32_t(format)));
    }
    return okStatus();
}
}  // namespace

std::string fourCCString(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char ch = char((code >> (24 - 8 * i)) & 0xff);
        s[size_t(i)] = (ch >= 32 && ch < 127) ? ch : '?';
    }
    return s;
}

PixelBuffer::PixelBuffer(AVFrame* frame) : frame_(frame) {
    format_ = formatFromLibav(frame->format, frame->color_range == AVCOL_RANGE_JPEG);
}

PixelBuffer::~PixelBuffer() { av_frame_free(&frame_); }

Result<PixelBufferRef> PixelBuffer::make(int width, int height, PixelFormat format) {
    RH_TRY(checkSize(width, height, format));
    AVPixelFormat fmt = avFormat(format);
    RH_ASSIGN_OR_RETURN(Layout l, layoutFor(width, height, fmt));
    AVBufferRef* buf = av_buffer_allocz(l.total + kAlign);
    if (!buf) return mediaError(MediaErrorCode::Unknown, "out of memory for a pixel buffer");
    AVFrame* f = av_frame_alloc();
    f->buf[0] = buf;
    f->width = width;
    f->height = height;
    f->format = fmt;
    f->color_range = isFullRangeFormat(format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    fillFrame(f, buf->data, l);
    auto pb = PixelBufferRef(new PixelBuffer(f));
    pb->format_ = format;
    return pb;
}

PixelBufferRef PixelBuffer::wrap(const AVFrame* frame) {
    AVFrame* f = av_frame_alloc();
    av_frame_ref(f, frame);
    return PixelBufferRef(new PixelBuffer(f));
}

int PixelBuffer::width() const { return frame_->width; }
int PixelBuffer::height() const { return frame_->height; }
ColorRange PixelBuffer::colorRange() const {
    return frame_->color_range == AVCOL_RANGE_JPEG ? ColorRange::Full : ColorRange::Video;
}
int PixelBuffer::libavFormat() const { return frame_->format; }

int PixelBuffer::planeCount() const {
    int n = av_pix_fmt_count_planes(AVPixelFormat(frame_->format));
    return n < 0 ? 0 : n;
}

uint8_t* PixelBuffer::baseAddress(int plane) const {
    if (plane < 0 || plane >= planeCount()) return nullptr;
    return frame_->data[plane];
}

int PixelBuffer::bytesPerRow(int plane) const {
    if (plane < 0 || plane >= planeCount()) return 0;
    return frame_->linesize[plane];
}

int PixelBuffer::planeWidth(int plane) const {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame_->format));
    if (!d || plane < 0 || plane >= planeCount()) return 0;
    if (plane == 0 || (d->flags & AV_PIX_FMT_FLAG_RGB)) return frame_->width;
    return AV_CEIL_RSHIFT(frame_->width, d->log2_chroma_w);
}

int PixelBuffer::planeHeight(int plane) const {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame_->format));
    if (!d || plane < 0 || plane >= planeCount()) return 0;
    if (plane == 0 || (d->flags & AV_PIX_FMT_FLAG_RGB)) return frame_->height;
    return AV_CEIL_RSHIFT(frame_->height, d->log2_chroma_h);
}

PixelFormat PixelBuffer::formatFromLibav(int f, bool fullRange) {
    switch (f) {
        case AV_PIX_FMT_NV12: return fullRange ? PixelFormat::NV12FullRange : PixelFormat::NV12VideoRange;
        case AV_PIX_FMT_BGRA: return PixelFormat::BGRA;
        case AV_PIX_FMT_UYVY422: return PixelFormat::UYVY;
        case AV_PIX_FMT_YUV420P: return fullRange ? PixelFormat::I420FullRange : PixelFormat::I420VideoRange;
        case AV_PIX_FMT_YUVJ420P: return PixelFormat::I420FullRange;
        default: return PixelFormat::Unknown;
    }
}

int PixelBuffer::libavFromFormat(PixelFormat format) { return avFormat(format); }

struct PixelBufferPool::Impl {
    libav::BufferPoolPtr pool;
    Layout layout;
    AVPixelFormat fmt = AV_PIX_FMT_NONE;
    bool fullRange = false;
};

PixelBufferPool::~PixelBufferPool() = default;

Result<std::shared_ptr<PixelBufferPool>> PixelBufferPool::make(int width, int height, PixelFormat format) {
    RH_TRY(checkSize(width, height, format));
    auto p = std::shared_ptr<PixelBufferPool>(new PixelBufferPool());
    p->impl_ = std::make_unique<Impl>();
    p->impl_->fmt = avFormat(format);
    RH_ASSIGN_OR_RETURN(p->impl_->layout, layoutFor(width, height, p->impl_->fmt));
    p->impl_->pool.reset(av_buffer_pool_init(p->impl_->layout.total + kAlign, av_buffer_allocz));
    if (!p->impl_->pool) return mediaError(MediaErrorCode::Unknown, "out of memory for a pixel buffer pool");
    p->impl_->fullRange = isFullRangeFormat(format);
    p->width_ = width;
    p->height_ = height;
    p->format_ = format;
    return p;
}

Result<PixelBufferRef> PixelBufferPool::createPixelBuffer() {
    AVBufferRef* buf = av_buffer_pool_get(impl_->pool.get());
    if (!buf) return mediaError(MediaErrorCode::Unknown, "out of memory for a pooled pixel buffer");
    AVFrame* f = av_frame_alloc();
    f->buf[0] = buf;
    f->width = width_;
    f->height = height_;
    f->format = impl_->fmt;
    f->color_range = impl_->fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    fillFrame(f, buf->data, impl_->layout);
    auto pb = PixelBufferRef(new PixelBuffer(f));
    pb->format_ = format_;
    return pb;
}

}  // namespace rh
