/*
 * Composes the frames of a video composition from the decoded tracks of an asset. A frame request
 * first moves each track's decoder state up to the requested time, then tries a direct path that
 * scales a single picture's planes into the output. When that path returns a null buffer, which is
 * not an error, a general path warps and blends BGRA pictures with OpenCV and converts the result
 * at the end. Decoded frames, buffer pools, converters, the backdrop and the animation cache live
 * on between requests in one struct without a lock, so calls must not overlap.
 */
#include "platform/media/VideoCompositor.h"

#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/graphics/Canvas.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/TrackSource.h"
#include "platform/media/VideoCompositionAnimationTool.h"

namespace rh {

namespace video_compositor_detail {

// One track's place in its stream: the frame on show and the one after it, read ahead to know when
// to switch. `bgra` belongs to `current` and must be dropped whenever `current` changes, or an old
// picture would be shown.
struct TrackState {
    std::unique_ptr<TrackSource> source;
    DecodedFrame current;
    DecodedFrame next;
    bool primed = false;
    PixelBufferRef bgra;  // `current` converted, when asked
    std::shared_ptr<PixelBufferPool> pool;
    PixelConverter converter;

    // Moves forward only. The first call after a seek loads two frames, then each step shifts
    // `next` into `current` while `next` starts at or before t. With frames at 0, 40 and 80 ms and
    // t = 50 ms it ends with 40 in `current` and 80 in `next`. An empty frame from the source
    // stops the loop and leaves the last picture in `current`.
    Status advanceTo(const MediaTime& t) {
        if (!primed) {
            RH_ASSIGN_OR_RETURN(current, source->nextFrame());
            if (current) {
                RH_ASSIGN_OR_RETURN(next, source->nextFrame());
            }
            primed = true;
            bgra.reset();
        }
        while (next && next.pts <= t) {
            current = std::move(next);
            bgra.reset();
            RH_ASSIGN_OR_RETURN(next, source->nextFrame());
        }
        return okStatus();
    }

    // The span is half-open: a frame at 40 ms lasting 40 ms no longer shows at 80 ms. Without a
    // numeric duration a frame shows until the next one replaces it. The first test also covers
    // times before the track's first frame.
    bool shows(const MediaTime& t) const {
        if (!current || current.pts > t) return false;
        return !current.duration.isNumeric() || t < current.pts + current.duration;
    }

    // Needs a non-empty `current`, so callers ask shows() first. The conversion is kept for
    // repeated requests of the same frame, and the pool is made anew when the frame size changes
    // within the track.
    Result<PixelBufferRef> picture() {
        if (bgra) return bgra;
        const AVFrame* f = current.frame.get();
        if (!pool || pool->width() != f->width || pool->height() != f->height) {
            RH_ASSIGN_OR_RETURN(pool, PixelBufferPool::make(f->width, f->height, PixelFormat::BGRA));
        }
        RH_ASSIGN_OR_RETURN(PixelBufferRef pb, pool->createPixelBuffer());
        RH_TRY(converter.convert(f, const_cast<AVFrame*>(pb->frame())));
        bgra = pb;
        return pb;
    }
};

// The matrix borrows the buffer's memory without copying or owning it, so the buffer must outlive
// the matrix, and writes to the matrix change the buffer.
cv::Mat matOf(const PixelBuffer& pb) {
    return cv::Mat(pb.height(), pb.width(), CV_8UC4, pb.baseAddress(0), size_t(pb.bytesPerRow(0)));
}

// The transform in OpenCV's terms: pixel centres map onto pixel centres.
cv::Mat warpMatrix(const AffineTransform& t) {
    // OpenCV puts a pixel's centre at its whole index, while the transform measures from pixel
    // edges, half a pixel earlier. Each offset is therefore the image of (0.5, 0.5) less 0.5.
    // Doubling without a shift gives 0 + 1 + 0 - 0.5 = 0.5, so source pixel 0 lands midway between
    // output pixels 0 and 1.
    cv::Mat m(2, 3, CV_64F);
    m.at<double>(0, 0) = t.a;
    m.at<double>(0, 1) = t.c;
    m.at<double>(0, 2) = t.tx + 0.5 * t.a + 0.5 * t.c - 0.5;
    m.at<double>(1, 0) = t.b;
    m.at<double>(1, 1) = t.d;
    m.at<double>(1, 2) = t.ty + 0.5 * t.b + 0.5 * t.d - 0.5;
    return m;
}

// dst = src x opacity over dst (both premultiplied BGRA).
void blendOver(cv::Mat& dst, const cv::Mat& src, double opacity) {
    // Fixed point with 256 as one: opacity 0.5 gives k = 128. An opaque source pixel then has sa =
    // 255 * 128 >> 8 = 127, and a channel of 100 over 200 becomes 50 + 200 * 128 / 255 = 150.
    // Opacity must lie in 0 to 1, and no colour channel may exceed its alpha, or the sum could
    // overflow a byte.
    int k = int(std::lround(opacity * 256));
    for (int y = 0; y < dst.rows; ++y) {
        uint8_t* d = dst.ptr<uint8_t>(y);
        const uint8_t* s = src.ptr<uint8_t>(y);
        for (int x = 0; x < dst.cols * 4; x += 4) {
            int sa = (s[x + 3] * k) >> 8;
            if (sa == 0) continue;
            for (int c = 0; c < 4; ++c) d[x + c] = uint8_t(((s[x + c] * k) >> 8) + d[x + c] * (255 - sa) / 255);
        }
    }
}

// ---- the direct path ----

// How a format's planes are addressed: bytes per sample step and the chroma shifts of each plane.
struct PlaneLayout {
    int planes = 0;
    int step[4] = {0, 0, 0, 0};
    int shiftX[4] = {0, 0, 0, 0};
    int shiftY[4] = {0, 0, 0, 0};
    int alignX = 1;  // a window's left edge and top edge lie on multiples of these
    int alignY = 1;
};

// The outputs the compositor hands out.
std::optional<PlaneLayout> outputLayoutOf(PixelFormat format) {
    PlaneLayout l;
    switch (format) {
        case PixelFormat::BGRA:
            l.planes = 1;
            l.step[0] = 4;
            return l;
        case PixelFormat::NV12VideoRange:
        case PixelFormat::NV12FullRange:
            l.planes = 2;
            l.step[0] = 1;
            l.step[1] = 2;
            // One interleaved chroma pair serves 2 x 2 pixels, so a window must start on an even
            // column and row for luma and chroma to begin at the same place.
            l.shiftX[1] = l.shiftY[1] = 1;
            l.alignX = l.alignY = 2;
            return l;
        case PixelFormat::UYVY:
            l.planes = 1;
            // Two pixels share a four-byte group, so two bytes per pixel reach the start of a
            // group only at even x: x = 6 starts at byte 12.
            l.step[0] = 2;
            l.alignX = 2;
            return l;
        default: return std::nullopt;
    }
}

// A decoded source: YUV with luma on its own plane (planar or semi-planar), in memory.
std::optional<PlaneLayout> sourceLayoutOf(const AVFrame* f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    // The direct path steps through planes by whole bytes, which hardware, palette and bitstream
    // formats do not allow. Chroma on plane 0 means a packed layout. Sources refused here are left
    // to the general path.
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                           AV_PIX_FMT_FLAG_RGB)) ||
        d->nb_components < 3 || d->comp[0].plane != 0 || d->comp[1].plane == 0)
        return std::nullopt;
    PlaneLayout l;
    l.planes = av_pix_fmt_count_planes(AVPixelFormat(f->format));
    int steps[4] = {0, 0, 0, 0};
    av_image_fill_max_pixsteps(steps, nullptr, d);
    for (int p = 0; p < l.planes && p < 4; ++p) {
        l.step[p] = steps[p];
        // Only chroma planes are subsampled; an alpha plane keeps the size of luma and gets no
        // shift.
        const bool chroma = p == d->comp[1].plane || p == d->comp[2].plane;
        l.shiftX[p] = chroma ? d->log2_chroma_w : 0;
        l.shiftY[p] = chroma ? d->log2_chroma_h : 0;
    }
    l.alignX = 1 << d->log2_chroma_w;
    l.alignY = 1 << d->log2_chroma_h;
    return l;
}

// A frame that looks at the window (x, y, w, h) of `f`'s pixels (no copy, no ownership).
AVFrame windowOf(const AVFrame* f, const PlaneLayout& l, int x, int y, int w, int h) {
    // At x = 100, y = 50 an NV12 window starts at row 50, byte 100 of luma and at row 25, byte 50
    // * 2 = 100 of chroma. x and y must be multiples of the layout's alignment, since the shifts
    // drop any remainder. The view holds bare pointers, so `f` must outlive it.
    AVFrame v{};
    for (int p = 0; p < l.planes; ++p) {
        v.data[p] = f->data[p] + ptrdiff_t(y >> l.shiftY[p]) * f->linesize[p] + ptrdiff_t(x >> l.shiftX[p]) * l.step[p];
        v.linesize[p] = f->linesize[p];
    }
    v.width = w;
    v.height = h;
    v.format = f->format;
    v.color_range = f->color_range;
    v.colorspace = f->colorspace;
    return v;
}

// `v` rounded to a multiple of `m`, the edges of `limit` kept as they are.
int snapEdge(double v, int m, int limit) {
    // The outer edges are tested before rounding, so a picture that fills an odd-sized output
    // still reaches its last pixel. With m = 2 and limit = 1079, v = 101.2 becomes 51 * 2 = 102,
    // while v = 1079 stays 1079. The small tolerance absorbs floating-point error in the computed
    // edge.
    if (v <= 0) return 0;
    if (v >= limit - 1e-6) return limit;
    return std::min(limit, int(std::lround(v / m)) * m);
}

// An axis-aligned map x -> s x + o on each axis.
struct AxisMap {
    double sx = 1, ox = 0, sy = 1, oy = 0;
};

}  // namespace video_compositor_detail

// make() gives `tracks` a source for each track the instructions name, so later lookups by track
// ID find an entry and do not insert one without a source.
struct VideoCompositor::Impl {
    AssetRef asset;
    VideoComposition vc;
    int width = 0;
    int height = 0;
    std::map<int32_t, video_compositor_detail::TrackState> tracks;
    std::shared_ptr<PixelBufferPool> pool;
    // Holds a translucent layer after warping; its memory is reused while the size stays the same.
    cv::Mat scratch;
    // The animation tool's layers under the picture, painted once while they stay the same.
    AnimationRenderCache animationCache;
    // Frames in other formats than BGRA.
    std::map<PixelFormat, std::shared_ptr<PixelBufferPool>> outputPools;
    PixelConverter outputConverter;
    // The direct path: its scaler, and what shows around the picture in the output's format (the
    // background colour, or the tool's under-layers as of `backdropPaints`).
    PixelConverter directScaler;
    // The kept backdrop and, in the fields after it, what it was made from. makeBackdrop() reuses
    // it while those still match.
    PixelBufferRef backdrop;
    PixelFormat backdropFormat = PixelFormat::Unknown;
    bool backdropFromTool = false;
    uint8_t backdropColor[4] = {0, 0, 0, 0};
    int backdropPaints = -1;
    int64_t directFrames = 0;
    // The colour space YUV outputs are tagged with (the composition's matrix).
    int outputColorspace = AVCOL_SPC_UNSPECIFIED;

    // Pools for formats other than BGRA are made on first use. The colour space is set on each
    // such buffer handed out, so that it travels with the samples.
    Result<PixelBufferRef> outputBuffer(PixelFormat format) {
        if (format == PixelFormat::BGRA) return pool->createPixelBuffer();
        auto& p = outputPools[format];
        if (!p) {
            RH_ASSIGN_OR_RETURN(p, PixelBufferPool::make(width, height, format));
        }
        RH_ASSIGN_OR_RETURN(PixelBufferRef out, p->createPixelBuffer());
        const_cast<AVFrame*>(out->frame())->colorspace = AVColorSpace(outputColorspace);
        return out;
    }
    // Null when the frame at t needs the general path.
    Result<PixelBufferRef> directFrame(const MediaTime& t, PixelFormat format);
    Status makeBackdrop(const VideoCompositionInstruction& ins, PixelFormat format, double seconds);
};

// Leaves in `backdrop` a full frame of what lies around the picture. It returns early when format,
// origin and either the colour or the paint count are the same as for the kept one.
Status VideoCompositor::Impl::makeBackdrop(const VideoCompositionInstruction& ins, PixelFormat format, double seconds) {
    const VideoCompositionAnimationTool* tool = vc.animationTool.get();
    uint8_t color[4] = {0, 0, 0, 0};
    const Bitmap* under = nullptr;
    if (tool) {
        // Asked before the comparison below, since this call may paint the layers again and so
        // change the count that the kept backdrop is checked against.
        under = &tool->underPicture(Size{double(width), double(height)}, seconds, animationCache);
        if (backdrop && backdropFromTool && backdropFormat == format && backdropPaints == animationCache.paints())
            return okStatus();
    } else {
        ins.backgroundColor.toPremultipliedBGRA(color);
        if (backdrop && !backdropFromTool && backdropFormat == format && std::memcmp(color, backdropColor, 4) == 0)
            return okStatus();
    }
    RH_ASSIGN_OR_RETURN(PixelBufferRef bgra, PixelBuffer::make(width, height, PixelFormat::BGRA));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bgra->baseAddress(0) + size_t(y) * size_t(bgra->bytesPerRow(0));
        if (under) {
            // Copied row by row because the two images have their own row strides; a bitmap row
            // must fit in a buffer row.
            std::memcpy(row, under->row(y), under->bytesPerRow());
        } else {
            for (int x = 0; x < width; ++x) std::memcpy(row + size_t(x) * 4, color, 4);
        }
    }
    if (format == PixelFormat::BGRA) {
        backdrop = std::move(bgra);
    } else {
        RH_ASSIGN_OR_RETURN(backdrop, PixelBuffer::make(width, height, format));
        const_cast<AVFrame*>(backdrop->frame())->colorspace = AVColorSpace(outputColorspace);
        RH_TRY(outputConverter.convert(bgra->frame(), const_cast<AVFrame*>(backdrop->frame())));
    }
    backdropFormat = format;
    backdropFromTool = tool != nullptr;
    std::memcpy(backdropColor, color, 4);
    backdropPaints = tool ? animationCache.paints() : -1;
    return okStatus();
}

// Expects the tracks to have been advanced to t. The cheap tests come first, then the output
// rectangle and the source window behind it are worked out, and only then is a buffer taken and
// filled.
Result<PixelBufferRef> VideoCompositor::Impl::directFrame(const MediaTime& t, PixelFormat format) {
    namespace vcd = video_compositor_detail;
    const VideoCompositionInstruction* ins = vc.instructionAt(t);
    if (!ins || ins->layerInstructions.size() != 1) return PixelBufferRef();
    const VideoCompositionLayerInstruction& layer = ins->layerInstructions.front();
    auto& state = tracks[layer.trackID];
    // An opacity below one needs blending with what lies beneath, which a plain scale into the
    // output cannot do.
    if (!state.shows(t) || layer.opacity.at(t) < 1) return PixelBufferRef();
    const AffineTransform m = layer.transform.at(t);
    // Non-zero b or c means rotation or skew, and a negative factor means mirroring. Written as
    // !(a > 0), the test turns away NaN as well as zero.
    if (m.b != 0 || m.c != 0 || !(m.a > 0) || !(m.d > 0)) return PixelBufferRef();
    const AVFrame* src = state.current.frame.get();
    const auto inLayout = vcd::sourceLayoutOf(src);
    const auto outLayout = vcd::outputLayoutOf(format);
    if (!inLayout || !outLayout) return PixelBufferRef();
    // libswscale keeps the matrix between YUV formats: the source's must be the output's.
    if (format != PixelFormat::BGRA && yuvMatrixOfColorspace(src->colorspace) != yuvMatrixOfColorspace(outputColorspace))
        return PixelBufferRef();
    const double W = width, H = height, w = src->width, h = src->height;
    // Source to output, and the part of the output the picture covers.
    vcd::AxisMap map{m.a, m.tx, m.d, m.ty};
    // A 1920 pixel wide source with a = 0.5 and tx = 100 covers output columns 100 to 1060. The
    // rectangle may reach beyond the output; the snapping below cuts it off.
    Rect shown(m.tx, m.ty, m.a * w, m.d * h);
    if (const VideoCompositionAnimationTool* tool = vc.animationTool.get()) {
        const Size size{W, H};
        auto box = tool->directPictureBox(size, size, t.seconds());
        if (!box) return PixelBufferRef();
        // The composed frame must be all picture: the tool stretches the whole of it.
        constexpr double kSlack = 1e-3;
        if (shown.x() > kSlack || shown.y() > kSlack || shown.maxX() < W - kSlack || shown.maxY() < H - kSlack)
            return PixelBufferRef();
        // Chains the tool's scaling after the layer's. For W = 1920 and a box 960 wide at x = 480,
        // kx is 0.5, so with a = 1 and tx = 0 source column 1000 maps to 480 + 500 = 980.
        const double kx = box->width() / W, ky = box->height() / H;
        map = vcd::AxisMap{m.a * kx, box->x() + m.tx * kx, m.d * ky, box->y() + m.ty * ky};
        shown = *box;
    }
    const int x0 = vcd::snapEdge(shown.x(), outLayout->alignX, width);
    const int y0 = vcd::snapEdge(shown.y(), outLayout->alignY, height);
    const int x1 = vcd::snapEdge(shown.maxX(), outLayout->alignX, width);
    const int y1 = vcd::snapEdge(shown.maxY(), outLayout->alignY, height);
    // The source window behind the output's, on whole chroma samples.
    const auto snapSource = [](double v, int align, int limit) {
        return std::clamp(int(std::lround(v / align)) * align, 0, limit);
    };
    // Runs the map backwards from the snapped output edges, so that cropping and rounding carry
    // over to the source. With sx = 0.5 and ox = -100, output column 0 comes from source column (0
    // + 100) / 0.5 = 200.
    const int sx0 = snapSource((x0 - map.ox) / map.sx, inLayout->alignX, src->width);
    const int sy0 = snapSource((y0 - map.oy) / map.sy, inLayout->alignY, src->height);
    const int sx1 = std::min(src->width, snapSource((x1 - map.ox) / map.sx, inLayout->alignX, src->width + 1));
    const int sy1 = std::min(src->height, snapSource((y1 - map.oy) / map.sy, inLayout->alignY, src->height + 1));
    // False when the picture lies wholly outside the output or its edges snap together; the frame
    // is then backdrop alone.
    const bool visible = x1 > x0 && y1 > y0;
    // A picture blown up past its chroma samples is left to the general path.
    if (visible && (sx1 <= sx0 || sy1 <= sy0)) return PixelBufferRef();
    RH_ASSIGN_OR_RETURN(PixelBufferRef out, outputBuffer(format));
    AVFrame* dst = const_cast<AVFrame*>(out->frame());
    // A picture that fills the output overwrites each pixel, so the backdrop is needed only when
    // an edge falls inside. It must be copied before scaling, as the copy covers the whole frame.
    if (x0 > 0 || y0 > 0 || x1 < width || y1 < height) {
        RH_TRY(makeBackdrop(*ins, format, t.seconds()));
        if (av_frame_copy(dst, backdrop->frame()) < 0)
            return mediaError(MediaErrorCode::Unknown, "cannot copy the composition's background");
    }
    if (visible) {
        AVFrame from = vcd::windowOf(src, *inLayout, sx0, sy0, sx1 - sx0, sy1 - sy0);
        AVFrame into = vcd::windowOf(dst, *outLayout, x0, y0, x1 - x0, y1 - y0);
        // A window the scaler cannot take (a sliver) goes the general way.
        if (!directScaler.convert(&from, &into).ok()) return PixelBufferRef();
    }
    ++directFrames;
    return out;
}

VideoCompositor::VideoCompositor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoCompositor::~VideoCompositor() = default;

const VideoComposition& VideoCompositor::composition() const { return impl_->vc; }

// The composition is validated before any source is opened. Layers that name the same track share
// one source and one decoding position.
Result<std::unique_ptr<VideoCompositor>> VideoCompositor::make(AssetRef asset, VideoComposition composition,
                                                               MediaTimeRange range) {
    if (!asset) return Error::invalidArgument("no asset");
    RH_TRY(composition.validate(*asset, range));
    auto impl = std::make_unique<Impl>();
    impl->width = int(std::lround(composition.renderSize.width));
    impl->height = int(std::lround(composition.renderSize.height));
    for (const auto& ins : composition.instructions) {
        for (const auto& layer : ins.layerInstructions) {
            if (impl->tracks.count(layer.trackID)) continue;
            RH_ASSIGN_OR_RETURN(auto source, asset->makeTrackSource(layer.trackID));
            impl->tracks[layer.trackID].source = std::move(source);
        }
    }
    RH_ASSIGN_OR_RETURN(impl->pool, PixelBufferPool::make(impl->width, impl->height, PixelFormat::BGRA));
    impl->outputColorspace = colorspaceOfMatrixName(composition.colorYCbCrMatrix);
    // The asset and the composition are moved only here, because the steps above still read them.
    impl->asset = std::move(asset);
    impl->vc = std::move(composition);
    auto c = std::unique_ptr<VideoCompositor>(new VideoCompositor(std::move(impl)));
    // A range without a numeric start begins at time zero.
    RH_TRY(c->seek(range.isValid() && range.start.isNumeric() ? range.start : MediaTime::zero()));
    return c;
}

// Clearing `primed` makes the next advanceTo() read two fresh frames from the new position. The
// pools stay, as they depend on size alone.
Status VideoCompositor::seek(const MediaTime& t) {
    for (auto& [id, state] : impl_->tracks) {
        RH_TRY(state.source->seek(t));
        state.current = {};
        state.next = {};
        state.primed = false;
        state.bgra.reset();
    }
    return okStatus();
}

int64_t VideoCompositor::directFrames() const { return impl_->directFrames; }

// The fallback composes in BGRA whatever the requested format, and converts only the finished
// frame.
Result<PixelBufferRef> VideoCompositor::frameAt(const MediaTime& t, PixelFormat format) {
    Impl& m = *impl_;
    if (!video_compositor_detail::outputLayoutOf(format))
        return mediaError(MediaErrorCode::InvalidSettings, "unsupported pixel format for composed frames");
    // Tracks that the instruction at t does not use are advanced too, so each one is in place when
    // its turn comes.
    for (auto& [id, state] : m.tracks) RH_TRY(state.advanceTo(t));
    RH_ASSIGN_OR_RETURN(PixelBufferRef direct, m.directFrame(t, format));
    if (direct) return direct;
    RH_ASSIGN_OR_RETURN(PixelBufferRef out, m.pool->createPixelBuffer());
    cv::Mat dst = video_compositor_detail::matOf(*out);
    const VideoCompositionInstruction* ins = m.vc.instructionAt(t);
    // A time that no instruction covers gives a black frame, before any animation tool draws.
    uint8_t bg[4];
    (ins ? ins->backgroundColor : Color::black()).toPremultipliedBGRA(bg);
    dst.setTo(cv::Scalar(bg[0], bg[1], bg[2], bg[3]));
    if (ins) {
        // Painted from last to first, because the first layer instruction belongs on top.
        for (auto it = ins->layerInstructions.rbegin(); it != ins->layerInstructions.rend(); ++it) {
            auto& state = m.tracks[it->trackID];
            double opacity = std::clamp(it->opacity.at(t), 0.0, 1.0);
            // Tested before picture() is called, which needs a frame and would convert one that
            // nobody sees.
            if (!state.shows(t) || opacity <= 0) continue;
            RH_ASSIGN_OR_RETURN(PixelBufferRef pic, state.picture());
            cv::Mat src = video_compositor_detail::matOf(*pic);
            cv::Mat warp = video_compositor_detail::warpMatrix(it->transform.at(t));
            if (opacity >= 1) {
                // The transparent border mode leaves output pixels outside the picture untouched,
                // so the layers below remain there.
                cv::warpAffine(src, dst, warp, dst.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
            } else {
                m.scratch.create(dst.size(), CV_8UC4);
                // The clear border gives zero alpha outside the picture, which blendOver() skips.
                cv::warpAffine(src, m.scratch, warp, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
                video_compositor_detail::blendOver(dst, m.scratch, opacity);
            }
        }
    }
    if (m.vc.animationTool) {
        // The tool gets a copy of the composed frame as an image and draws on a canvas of its own,
        // which then replaces the frame's pixels. The cache passed along is the one makeBackdrop()
        // uses.
        Bitmap frameBits(m.width, m.height);
        for (int y = 0; y < m.height; ++y) std::memcpy(frameBits.row(y), dst.ptr<uint8_t>(y), frameBits.bytesPerRow());
        auto frame = Image::fromBitmap(std::move(frameBits));
        Canvas canvas(Size{double(m.width), double(m.height)});
        m.vc.animationTool->render(canvas, *frame, t.seconds(), m.animationCache);
        for (int y = 0; y < m.height; ++y) std::memcpy(dst.ptr<uint8_t>(y), canvas.bitmap().row(y), canvas.bitmap().bytesPerRow());
    }
    if (format == PixelFormat::BGRA) return out;
    RH_ASSIGN_OR_RETURN(PixelBufferRef converted, m.outputBuffer(format));
    RH_TRY(m.outputConverter.convert(out->frame(), const_cast<AVFrame*>(converted->frame())));
    return converted;
}

}  // namespace rh
