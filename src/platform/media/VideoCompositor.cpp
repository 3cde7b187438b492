#include "platform/media/VideoCompositor.h"

#include <cmath>
#include <cstring>
#include <map>

#include <opencv2/imgproc.hpp>

#include "platform/graphics/Canvas.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/TrackSource.h"
#include "platform/media/VideoCompositionAnimationTool.h"

namespace rh {

namespace video_compositor_detail {

struct TrackState {
    std::unique_ptr<TrackSource> source;
    DecodedFrame current;
    DecodedFrame next;
    bool primed = false;
    PixelBufferRef bgra;  // `current` converted, when asked
    std::shared_ptr<PixelBufferPool> pool;
    PixelConverter converter;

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

    bool shows(const MediaTime& t) const {
        if (!current || current.pts > t) return false;
        return !current.duration.isNumeric() || t < current.pts + current.duration;
    }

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

cv::Mat matOf(const PixelBuffer& pb) {
    return cv::Mat(pb.height(), pb.width(), CV_8UC4, pb.baseAddress(0), size_t(pb.bytesPerRow(0)));
}

// The transform in OpenCV's terms: pixel centres map onto pixel centres.
cv::Mat warpMatrix(const AffineTransform& t) {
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

}  // namespace video_compositor_detail

struct VideoCompositor::Impl {
    AssetRef asset;
    VideoComposition vc;
    int width = 0;
    int height = 0;
    std::map<int32_t, video_compositor_detail::TrackState> tracks;
    std::shared_ptr<PixelBufferPool> pool;
    cv::Mat scratch;
    // The animation tool's layers under the picture, painted once while they stay the same.
    AnimationRenderCache animationCache;
};

VideoCompositor::VideoCompositor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoCompositor::~VideoCompositor() = default;

const VideoComposition& VideoCompositor::composition() const { return impl_->vc; }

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
    impl->asset = std::move(asset);
    impl->vc = std::move(composition);
    auto c = std::unique_ptr<VideoCompositor>(new VideoCompositor(std::move(impl)));
    RH_TRY(c->seek(range.isValid() && range.start.isNumeric() ? range.start : MediaTime::zero()));
    return c;
}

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

Result<PixelBufferRef> VideoCompositor::frameAt(const MediaTime& t) {
    Impl& m = *impl_;
    RH_ASSIGN_OR_RETURN(PixelBufferRef out, m.pool->createPixelBuffer());
    cv::Mat dst = video_compositor_detail::matOf(*out);
    const VideoCompositionInstruction* ins = m.vc.instructionAt(t);
    uint8_t bg[4];
    (ins ? ins->backgroundColor : Color::black()).toPremultipliedBGRA(bg);
    dst.setTo(cv::Scalar(bg[0], bg[1], bg[2], bg[3]));
    for (auto& [id, state] : m.tracks) RH_TRY(state.advanceTo(t));
    if (ins) {
        for (auto it = ins->layerInstructions.rbegin(); it != ins->layerInstructions.rend(); ++it) {
            auto& state = m.tracks[it->trackID];
            double opacity = std::clamp(it->opacity.at(t), 0.0, 1.0);
            if (!state.shows(t) || opacity <= 0) continue;
            RH_ASSIGN_OR_RETURN(PixelBufferRef pic, state.picture());
            cv::Mat src = video_compositor_detail::matOf(*pic);
            cv::Mat warp = video_compositor_detail::warpMatrix(it->transform.at(t));
            if (opacity >= 1) {
                cv::warpAffine(src, dst, warp, dst.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
            } else {
                m.scratch.create(dst.size(), CV_8UC4);
                cv::warpAffine(src, m.scratch, warp, dst.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
                video_compositor_detail::blendOver(dst, m.scratch, opacity);
            }
        }
    }
    if (m.vc.animationTool) {
        Bitmap frameBits(m.width, m.height);
        for (int y = 0; y < m.height; ++y) std::memcpy(frameBits.row(y), dst.ptr<uint8_t>(y), frameBits.bytesPerRow());
        auto frame = Image::fromBitmap(std::move(frameBits));
        Canvas canvas(Size{double(m.width), double(m.height)});
        m.vc.animationTool->render(canvas, *frame, t.seconds(), m.animationCache);
        for (int y = 0; y < m.height; ++y) std::memcpy(dst.ptr<uint8_t>(y), canvas.bitmap().row(y), canvas.bitmap().bytesPerRow());
    }
    return out;
}

}  // namespace rh
