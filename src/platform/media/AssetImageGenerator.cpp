/*
 * Takes still pictures from the first video track of an asset. copyImageAtTime opens the track on
 * first use and keeps it open, then seeks, chooses a frame, scales it to BGRA and turns it.
 * generateImagesAsynchronously posts one such call per time to a serial queue. decodeMu_ lets
 * direct and queued calls decode only one at a time, and a generation counter tells queued jobs
 * that they were cancelled.
 */
#include "platform/media/AssetImageGenerator.h"

#include <cmath>
#include <cstring>

#include "platform/dispatch/Queues.h"
#include "platform/media/FileTrackSource.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/TrackSource.h"

namespace rh {

// Source and track are set by the first copyImageAtTime and reused; the queue stays null until
// pictures are asked for asynchronously.
struct AssetImageGenerator::Impl {
    std::unique_ptr<TrackSource> source;
    AssetTrack track;
    PixelConverter converter;
    std::unique_ptr<SerialQueue> queue;
};

namespace {

// The quarter-turn (possibly mirrored) integer matrix nearest to a transform.
struct QuarterTurn {
    int a = 1, b = 0, c = 0, d = 1;
};

// Keeps only the turn and the mirroring; scale and translation are dropped. For a = 0, b = 1, c =
// -1, d = 0 the angle is 90 degrees and the result is the same matrix.
QuarterTurn snap(const AffineTransform& t) {
    double det = t.a * t.d - t.b * t.c;
    double angle = std::atan2(t.b, t.a);
    double quarters = angle / (M_PI / 2);
    long nearest = std::lround(quarters);
    // Only (near) quarter turns are drawn turned: within a degree of one.
    if (std::fabs(quarters - double(nearest)) * 90.0 > 1.0) return QuarterTurn{};
    // Brings negative turns into 0 to 3: -90 degrees gives -1, and -1 & 3 is 3.
    int q = int(nearest & 3);
    static const int cosq[4] = {1, 0, -1, 0}, sinq[4] = {0, 1, 0, -1};
    QuarterTurn r;
    r.a = cosq[q];
    r.b = sinq[q];
    r.c = -sinq[q];
    r.d = cosq[q];
    // For a = -1, d = 1 the angle is 180 degrees, which gives a = d = -1; flipping the second
    // column restores d = 1.
    if (det < 0) {  // mirrored: flip the second column
        r.c = -r.c;
        r.d = -r.d;
    }
    return r;
}

// Applies a quarter turn to a BGRA picture.
Result<PixelBufferRef> turn(const PixelBuffer& src, const QuarterTurn& q) {
    int w = src.width(), h = src.height();
    if (q.a == 1 && q.b == 0 && q.c == 0 && q.d == 1) return PixelBuffer::wrap(src.frame());
    // An odd quarter turn swaps the sides, so 1920x1080 becomes 1080x1920.
    bool swap = q.a == 0;
    int ow = swap ? h : w, oh = swap ? w : h;
    RH_ASSIGN_OR_RETURN(PixelBufferRef out, PixelBuffer::make(ow, oh, PixelFormat::BGRA));
    // X = a*x + c*y + offX, Y = b*x + d*y + offY over pixel indices.
    int xs[4] = {0, w - 1, 0, w - 1}, ys[4] = {0, 0, h - 1, h - 1};
    // Turned indices can be negative, so the smallest corner is subtracted. A 4x3 picture turned
    // by 90 degrees has X = -y and minX = -2, which puts the top left pixel at X = 2, the top
    // right.
    int minX = INT32_MAX, minY = INT32_MAX;
    for (int i = 0; i < 4; ++i) {
        minX = std::min(minX, q.a * xs[i] + q.c * ys[i]);
        minY = std::min(minY, q.b * xs[i] + q.d * ys[i]);
    }
    const uint8_t* sp = src.baseAddress(0);
    uint8_t* dp = out->baseAddress(0);
    // Rows may be longer than width times 4 bytes, so each picture is stepped by its own row
    // length.
    int ss = src.bytesPerRow(0), ds = out->bytesPerRow(0);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = sp + size_t(y) * ss;
        for (int x = 0; x < w; ++x) {
            int X = q.a * x + q.c * y - minX;
            int Y = q.b * x + q.d * y - minY;
            std::memcpy(dp + size_t(Y) * ds + size_t(X) * 4, row + size_t(x) * 4, 4);
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<AssetImageGenerator> AssetImageGenerator::make(AssetRef asset) {
    return std::shared_ptr<AssetImageGenerator>(new AssetImageGenerator(std::move(asset)));
}

AssetImageGenerator::AssetImageGenerator(AssetRef asset) : impl_(std::make_unique<Impl>()), asset_(std::move(asset)) {}

AssetImageGenerator::~AssetImageGenerator() {
    // Must come before the join, so that waiting jobs answer as cancelled instead of decoding. The
    // jobs hold a plain this pointer, so the queue has to end before the members go.
    cancelAllImageGeneration();
    impl_->queue.reset();  // runs what is queued (as cancelled) and joins
}

Result<GeneratedImage> AssetImageGenerator::copyImageAtTime(MediaTime requested) {
    // Held for the whole call, because seeking and reading share one source.
    std::lock_guard<std::mutex> lock(decodeMu_);
    if (!asset_) return Error::invalidArgument("no asset");
    if (!requested.isNumeric()) return mediaError(MediaErrorCode::OutOfRange, "no picture at " + requested.description());
    Impl& m = *impl_;
    // The source marks the setup as done; after a failed attempt it is still null and the next
    // call tries again.
    if (!m.source) {
        auto tracks = asset_->tracksWithMediaType(MediaType::Video);
        if (tracks.empty()) {
            // Missing tracks may mean that the file could not be loaded; then the load error is
            // returned instead.
            if (auto* url = dynamic_cast<URLAsset*>(asset_.get())) RH_TRY(url->load());
            return mediaError(MediaErrorCode::NoSuchTrack, "the asset has no video track");
        }
        m.track = tracks[0];
        RH_ASSIGN_OR_RETURN(m.source, asset_->makeTrackSource(m.track.trackID));
        if (auto* file = dynamic_cast<FileTrackSource*>(m.source.get())) file->setDecoderThreads(decoderThreads_);
    }
    MediaTime start = m.track.timeRange.start, end = m.track.timeRange.end();
    // A time equal to the end is allowed and gets the last frame below.
    if (requested < MediaTime::zero() || (end.isNumeric() && requested > end)) {
        return mediaError(MediaErrorCode::OutOfRange, "no picture at " + requested.description());
    }
    // A track that starts at 0.5 s answers a request for 0.2 s with its picture at 0.5 s.
    MediaTime t = MediaTime::max(requested, start);
    RH_TRY(m.source->seek(t));
    RH_ASSIGN_OR_RETURN(DecodedFrame frame, m.source->nextFrame());
    // Steps back by one tick: with a time scale of 30 and t at 10 s, it seeks to 10 s minus 1/30
    // s.
    if (!frame && t > start && m.track.naturalTimeScale > 0) {
        // At (or just past) the end: the last frame.
        RH_TRY(m.source->seek(MediaTime::max(start, t - MediaTime::make(1, m.track.naturalTimeScale))));
        RH_ASSIGN_OR_RETURN(frame, m.source->nextFrame());
    }
    if (!frame) return mediaError(MediaErrorCode::OutOfRange, "no picture at " + requested.description());
    // With t = 1.00 s, 0.01 s allowed before and a frame at 0.96 s, the next frame at 1.04 s is
    // taken if 0.04 s after is allowed. If it is not, the earlier frame is kept.
    if (toleranceBefore_.isNumeric() && frame.pts < t - toleranceBefore_) {
        // Too far before t: the next frame, when it starts close enough after t.
        RH_ASSIGN_OR_RETURN(DecodedFrame next, m.source->nextFrame());
        if (next && (!toleranceAfter_.isNumeric() || next.pts <= t + toleranceAfter_)) frame = std::move(next);
    }
    const AVFrame* f = frame.frame.get();
    // Size before the turn: the natural size, scaled into the maximum size once turned.
    QuarterTurn q = appliesTransform_ ? snap(m.track.preferredTransform) : QuarterTurn{};
    bool swap = q.a == 0;
    double w = f->width, h = f->height;
    double shownW = swap ? h : w, shownH = swap ? w : h;
    // Starting at 1 means pictures are never enlarged, and a limit of zero sets no bound. For
    // 1920x1080 shown turned within 540x960, the scale is 0.5: 960x540 is drawn, then turned to
    // 540x960.
    double scale = 1;
    if (maximumSize_.width > 0) scale = std::min(scale, maximumSize_.width / shownW);
    if (maximumSize_.height > 0) scale = std::min(scale, maximumSize_.height / shownH);
    // A very narrow picture keeps at least one pixel per side.
    int ow = std::max(1, int(std::lround(w * scale))), oh = std::max(1, int(std::lround(h * scale)));
    RH_ASSIGN_OR_RETURN(PixelBufferRef bgra, PixelBuffer::make(ow, oh, PixelFormat::BGRA));
    // Scaling comes before turning, so the pixel loop in turn() works on the reduced picture.
    RH_TRY(m.converter.convert(f, const_cast<AVFrame*>(bgra->frame())));
    RH_ASSIGN_OR_RETURN(PixelBufferRef shown, turn(*bgra, q));
    return GeneratedImage{std::move(shown), frame.pts};
}

void AssetImageGenerator::generateImagesAsynchronously(std::vector<MediaTime> times, Handler handler) {
    {
        // Keeps two first calls from each making a queue.
        std::lock_guard<std::mutex> lock(decodeMu_);
        if (!impl_->queue) impl_->queue = std::make_unique<SerialQueue>("AssetImageGenerator");
    }
    // One number for the whole batch: a later cancel stops its waiting jobs but not batches posted
    // afterwards.
    uint64_t generation = generation_.load();
    for (const MediaTime& t : times) {
        // The handler is copied into each job and called once per time on the queue, in the order
        // given.
        impl_->queue->post([this, t, handler, generation]() {
            if (generation_.load() != generation) {
                handler(t, nullptr, MediaTime::invalid(), ImageGeneratorResult::Cancelled, Error::cancelled());
                return;
            }
            // A cancel during decoding does not interrupt it; that picture is still delivered.
            auto r = copyImageAtTime(t);
            if (r.ok()) {
                handler(t, r->image, r->actualTime, ImageGeneratorResult::Succeeded, std::nullopt);
            } else {
                handler(t, nullptr, MediaTime::invalid(), ImageGeneratorResult::Failed, r.error());
            }
        });
    }
}

// Returns at once without waiting; the handlers of waiting jobs are called later, as the queue
// reaches them.
void AssetImageGenerator::cancelAllImageGeneration() { generation_.fetch_add(1); }

}  // namespace rh
