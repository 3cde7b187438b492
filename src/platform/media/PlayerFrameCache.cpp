#include "platform/media/PlayerFrameCache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include <pthread.h>
#include "platform/media/Composition.h"
#include "platform/media/FileTrackSource.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/TrackSource.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/VideoCompositor.h"

namespace rh {

MediaTime PlayheadModel::at(double now) const {
    // Paused, held at an end, or an item still loading (its duration not known yet): the play head
    // rests at its anchor. A playing item starts moving from there once it is ready (the player
    // anchors it anew then); counting from the play call instead would let a slow load carry the
    // play head past the end of an item that had not shown a frame.
    if (rate == 0 || held || !duration.isNumeric()) return anchor;
    double dt = (now - anchorClock) * rate;
    MediaTime t = anchor.convertScale(kPlayerTimescale) +
                  MediaTime::make(int64_t(std::llround(dt * kPlayerTimescale)), kPlayerTimescale);
    if (t < MediaTime::zero()) return MediaTime::zero();
    if (duration.isNumeric() && t > duration) return duration;
    return t;
}

struct PlayerFrameCache::Decoder {
    std::unique_ptr<TrackSource> source;
    PixelConverter converter;
    // The first frame of the chunk after the one last read, read past its end: the next chunk
    // starts from it without a seek.
    DecodedFrame carry;
    size_t carryChunk = 0;
    // With a video composition: its renderer, and the chunk it continues into without a seek.
    std::unique_ptr<VideoCompositor> compositor;
    std::optional<size_t> composedNext;
    // The memory the frame store maps for a frame of the size last stored.
    std::pair<int, int> mappedSize{0, 0};
    int64_t mappedBytes = 0;
};

namespace playerframecache {

struct FrameTimes {
    std::vector<MediaTime> keys;    // key frames
    std::vector<MediaTime> frames;  // every frame shown
    // Key frames that no frame shown before them follows in decoding order, nor any frame shown
    // after them precedes (closed groups of pictures): reading backwards, the chunk before such a key
    // frame ends without decoding it.
    std::set<MediaTime> cleanKeys;
    bool exact = false;  // every packet had its time: `frames` holds every frame the track shows
};

// Frame and key-frame times of a track of `asset` on that track's timeline.
FrameTimes frameTimesOf(const Asset& asset, int32_t trackID) {
    FrameTimes out;
    auto source = asset.makeTrackSource(trackID);
    if (!source) return out;
    auto index = (*source)->packetIndex();
    if (!index) return out;
    for (const PacketIndexEntry& e : *index) {
        if (!e.pts.isNumeric()) continue;
        if (e.keyFrame) out.keys.push_back(e.pts);
        if (!e.discardable) out.frames.push_back(e.pts);
    }
    // Decoding order is the index's: the earliest time shown from each packet on.
    std::vector<std::optional<MediaTime>> laterMin(index->size() + 1);
    for (size_t i = index->size(); i-- > 0;) {
        laterMin[i] = laterMin[i + 1];
        const MediaTime& pts = (*index)[i].pts;
        if (pts.isNumeric() && (!laterMin[i] || pts < *laterMin[i])) laterMin[i] = pts;
    }
    std::optional<MediaTime> earlierMax;
    for (size_t i = 0; i < index->size(); ++i) {
        const PacketIndexEntry& e = (*index)[i];
        if (!e.pts.isNumeric()) {
            out.cleanKeys.clear();  // times unknown: no key frame is known clean
            return out;
        }
        if (e.keyFrame && (!earlierMax || *earlierMax < e.pts) && (!laterMin[i + 1] || e.pts < *laterMin[i + 1]))
            out.cleanKeys.insert(e.pts);
        if (!earlierMax || *earlierMax < e.pts) earlierMax = e.pts;
    }
    out.exact = !index->empty();
    std::sort(out.keys.begin(), out.keys.end());
    std::sort(out.frames.begin(), out.frames.end());
    return out;
}

// The k-th frame time of a composition's grid.
MediaTime gridTime(const MediaTime& frameDuration, int64_t k) {
    return MediaTime::make(frameDuration.value * k, frameDuration.timescale);
}

// The first k whose grid time is not before t (rounding down instead: the last not after t).
int64_t gridIndex(const MediaTime& t, const MediaTime& frameDuration, bool roundUp) {
    int64_t k = int64_t(std::floor(t.seconds() / frameDuration.seconds()));
    k = std::max<int64_t>(k, 0);
    while (k > 0 && gridTime(frameDuration, k) > t) --k;
    while (gridTime(frameDuration, k + 1) <= t) ++k;
    if (roundUp && gridTime(frameDuration, k) < t) ++k;
    return k;
}

// Every cache's frames come from one store under one budget: buffers a cache lets go (a chunk
// dropped, an item closed) are kept for the next frames of any cache while the process's frames
// stay within the budget, and given back to the system beyond it. A new item thus reuses the
// memory of the last one instead of faulting in and zeroing a budget's worth of fresh buffers
// (about 200 ms of a 15 s backwards play that decodes in 500 ms, media_player_bench), and two
// players together hold what one would.
PixelBufferStore& frameStore() {
    static PixelBufferStore* store = new PixelBufferStore(PlayerFrameCache::defaultProcessBudget());  // never destroyed: caches may close during exit
    return *store;
}

// A memory warning lets the kept buffers go. The observation is made again with each cache made
// and closed, so a centre reset since the last one (as tests do) still hears the warning.
void observeMemoryWarnings() {
    auto& center = NotificationCenter::defaultCenter();
    PixelBufferStore* key = &frameStore();
    center.removeObserver(key, kApplicationDidReceiveMemoryWarningNotification);
    center.addObserver(key, std::string(kApplicationDidReceiveMemoryWarningNotification),
                       [](const Notification&) { PlayerFrameCache::releaseParkedBuffers(); });
}

// The caches alive, so that one held back by the process's budget can ask the paused ones for room.
struct Registry {
    std::mutex mu;
    std::vector<PlayerFrameCache*> caches;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed, as the store
    return *r;
}

std::atomic<int> threadsRunning{0};

}  // namespace playerframecache

int64_t PlayerFrameCache::defaultProcessBudget() {
    return (3 * 30 + 2) * PixelBufferStore::bytesFor(540, 960, PixelFormat::NV12FullRange);
}

PixelBufferStore& PlayerFrameCache::frameMemory() { return playerframecache::frameStore(); }

void PlayerFrameCache::releaseParkedBuffers() { playerframecache::frameStore().releaseKeptBuffers(); }

bool PlayerFrameCache::hasParkedBuffers() { return playerframecache::frameStore().bytesKept() > 0; }

void PlayerFrameCache::askPausedCachesForRoom() {
    playerframecache::Registry& r = playerframecache::registry();
    std::lock_guard lock(r.mu);
    for (PlayerFrameCache* c : r.caches) {
        if (c == this) continue;
        // Asked with this cache's own lock held: a cache busy under its lock is asked next time
        // (so two caches asking each other never wait for each other).
        std::unique_lock other(c->mu_, std::try_to_lock);
        if (!other || !c->pausedLocked() || c->yield_) continue;
        c->yield_ = true;
        c->cv_.notify_all();
    }
}

PlayerFrameCache::PlayerFrameCache(AssetRef asset, AssetTrack track, const Clock* clock, FailureHandler onFailure,
                                   int64_t byteBudget, std::shared_ptr<const VideoComposition> composition)
    : asset_(std::move(asset)), track_(std::move(track)), clock_(clock), onFailure_(std::move(onFailure)),
      budget_(byteBudget), composition_(std::move(composition)), decoder_(std::make_unique<Decoder>()) {
    playerframecache::observeMemoryWarnings();
    {
        playerframecache::Registry& r = playerframecache::registry();
        std::lock_guard lock(r.mu);
        r.caches.push_back(this);
    }
    playerframecache::threadsRunning.fetch_add(1);
    thread_ = std::thread([this] {
        run();
        playerframecache::threadsRunning.fetch_sub(1);
    });
}

int PlayerFrameCache::threadsRunning() { return playerframecache::threadsRunning.load(); }

PlayerFrameCache::~PlayerFrameCache() {
    {
        playerframecache::Registry& r = playerframecache::registry();
        std::lock_guard lock(r.mu);
        r.caches.erase(std::remove(r.caches.begin(), r.caches.end(), this), r.caches.end());
    }
    stop();
    // The frames still cached go back to the store as the chunks are destroyed, after this body.
    playerframecache::observeMemoryWarnings();
}

void PlayerFrameCache::stop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    std::lock_guard join(joinMu_);
    if (thread_.joinable()) thread_.join();
}

void PlayerFrameCache::setPlayhead(const PlayheadModel& model) {
    {
        std::lock_guard lock(mu_);
        model_ = model;
        // Moving again, it reads ahead again (when the process's budget has room).
        if (model.rate != 0) yield_ = false;
        if (model.rate > 0) direction_ = 1;
        if (model.rate < 0) direction_ = -1;
    }
    cv_.notify_all();
}

Status PlayerFrameCache::prepare() {
    MediaTime start = track_.timeRange.start.isNumeric() ? track_.timeRange.start : MediaTime::zero();
    MediaTime end = track_.timeRange.end();
    if (!end.isNumeric() || end <= start) end = asset_->duration();
    if (composition_) {
        // The composition's frames span the whole asset from zero.
        start = MediaTime::zero();
        end = asset_->duration();
    }
    if (!end.isNumeric() || end <= start)
        return mediaError(MediaErrorCode::NotMedia, "the video track has no frames to show");
    std::set<MediaTime> cuts;
    std::vector<MediaTime> frameTimes;
    std::set<MediaTime> cleanKeys;
    bool exactTimes = false;
    cuts.insert(start);
    if (auto* comp = dynamic_cast<const Composition*>(asset_.get())) {
        if (const CompositionTrack* ct = comp->compositionTrack(track_.trackID)) {
            std::map<std::pair<const Asset*, int32_t>, playerframecache::FrameTimes> known;
            for (const CompositionTrackSegment& seg : ct->segments()) {
                cuts.insert(seg.targetRange.start);
                if (seg.isEmpty()) continue;
                auto k = std::make_pair(seg.sourceAsset.get(), seg.sourceTrackID);
                auto it = known.find(k);
                if (it == known.end())
                    it = known.emplace(k, playerframecache::frameTimesOf(*seg.sourceAsset, seg.sourceTrackID)).first;
                for (const MediaTime& kf : it->second.keys)
                    if (kf > seg.sourceRange.start && kf < seg.sourceRange.end())
                        cuts.insert(MediaTimeMapping::mapTime(kf, seg.sourceRange, seg.targetRange));
                for (const MediaTime& f : it->second.frames)
                    if (f >= seg.sourceRange.start && f < seg.sourceRange.end())
                        frameTimes.push_back(MediaTimeMapping::mapTime(f, seg.sourceRange, seg.targetRange));
            }
        }
    } else {
        playerframecache::FrameTimes times = playerframecache::frameTimesOf(*asset_, track_.trackID);
        for (const MediaTime& kf : times.keys)
            if (kf > start && kf < end) cuts.insert(kf);
        frameTimes = std::move(times.frames);
        cleanKeys = std::move(times.cleanKeys);
        exactTimes = times.exact;
    }
    if (cuts.size() == 1) {
        // Nothing known about key frames: one-second chunks.
        for (double s = 1; MediaTime::makeWithSeconds(s, 600) + start < end; s += 1)
            cuts.insert(start + MediaTime::makeWithSeconds(s, 600));
    }
    int64_t frameBytes = int64_t(std::lround(track_.naturalSize.width)) * int64_t(std::lround(track_.naturalSize.height)) * 3 / 2;
    if (composition_) {
        // Chunks start on the composition's frame grid, also at its instructions, and hold its frames.
        const MediaTime& fd = composition_->frameDuration;
        if (!fd.isNumeric() || fd <= MediaTime::zero())
            return mediaError(MediaErrorCode::InvalidSettings, "the video composition has no frame duration");
        for (const VideoCompositionInstruction& ins : composition_->instructions)
            if (ins.timeRange.start.isNumeric()) cuts.insert(ins.timeRange.start);
        std::set<MediaTime> snapped;
        for (const MediaTime& c : cuts) snapped.insert(playerframecache::gridTime(fd, playerframecache::gridIndex(c, fd, false)));
        cuts = std::move(snapped);
        frameTimes.clear();
        for (int64_t k = 0; playerframecache::gridTime(fd, k) < end; ++k) frameTimes.push_back(playerframecache::gridTime(fd, k));
        frameBytes = int64_t(std::lround(composition_->renderSize.width)) *
                     int64_t(std::lround(composition_->renderSize.height)) * 3 / 2;
    }
    std::vector<MediaTime> bounds(cuts.begin(), cuts.end());
    bounds.erase(std::remove_if(bounds.begin(), bounds.end(), [&](const MediaTime& t) { return t >= end; }),
                 bounds.end());
    bounds.push_back(end);
    std::sort(frameTimes.begin(), frameTimes.end());
    // A file's frame times, when the index knew every one, answer a wait before the chunk reads on.
    std::vector<MediaTime> exactFrameTimes;
    if (!composition_ && exactTimes) exactFrameTimes = frameTimes;
    splitIntoParts(bounds, std::move(frameTimes), frameBytes);

    if (composition_) {
        RH_ASSIGN_OR_RETURN(decoder_->compositor, VideoCompositor::make(asset_, *composition_));
    } else {
        RH_ASSIGN_OR_RETURN(decoder_->source, asset_->makeTrackSource(track_.trackID));
        // One decoder thread: frame threads would refill their pipeline after every repositioning,
        // which backwards play and exact seeks do at every chunk; the decode thread is ours already.
        if (auto* file = dynamic_cast<FileTrackSource*>(decoder_->source.get())) file->setDecoderThreads(1);
    }
    if (!dynamic_cast<FileTrackSource*>(decoder_->source.get())) exactFrameTimes.clear();
    // Chunks that end at a clean key frame of a file (not at a part's cut, nor at a composition's).
    std::vector<bool> cleanEnds(bounds.size() - 1, false);
    if (!composition_ && dynamic_cast<FileTrackSource*>(decoder_->source.get()))
        for (size_t i = 0; i + 1 < bounds.size(); ++i) cleanEnds[i] = cleanKeys.count(bounds[i + 1]) > 0;
    std::lock_guard lock(mu_);
    bounds_ = std::move(bounds);
    cleanEnds_ = std::move(cleanEnds);
    frameTimes_ = std::move(exactFrameTimes);
    prepared_ = true;
    return okStatus();
}

void PlayerFrameCache::splitIntoParts(std::vector<MediaTime>& bounds, std::vector<MediaTime> frameTimes,
                                      int64_t frameBytes) const {
    // Three chunks are kept (under the play head, ahead, behind): each must fit a third of the budget.
    if (frameBytes <= 0 || frameTimes.empty() || bounds.size() < 2) return;
    int64_t perPart = std::max<int64_t>(1, budget_ / 3 / frameBytes);
    std::vector<MediaTime> out;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        out.push_back(bounds[i]);
        auto first = std::lower_bound(frameTimes.begin(), frameTimes.end(), bounds[i]);
        auto last = std::lower_bound(first, frameTimes.end(), bounds[i + 1]);
        // The chunk's first frame may start before its bound (a frame on screen across it).
        int64_t count = int64_t(last - first);
        if (count <= perPart) continue;
        for (auto it = first + perPart; it < last; it += perPart)
            if (*it > bounds[i]) out.push_back(*it);
    }
    out.push_back(bounds.back());
    bounds = std::move(out);
}

size_t PlayerFrameCache::chunkOf(const MediaTime& t) const {
    // bounds_ holds n + 1 entries for n chunks.
    size_t n = bounds_.size() - 1;
    auto it = std::upper_bound(bounds_.begin(), bounds_.end() - 1, t);
    if (it == bounds_.begin()) return 0;
    return std::min<size_t>(size_t(it - bounds_.begin()) - 1, n - 1);
}

std::vector<size_t> PlayerFrameCache::wantedLocked(size_t* must) const {
    std::vector<size_t> want;
    size_t n = bounds_.size() - 1;
    auto add = [&](int64_t c) {
        if (c < 0 || c >= int64_t(n)) return;
        if (std::find(want.begin(), want.end(), size_t(c)) == want.end()) want.push_back(size_t(c));
    };
    // Every chunk a caller waits for, in the order they came, then the play head's.
    for (const MediaTime& t : waiting_) add(int64_t(chunkOf(t)));
    int64_t cur = int64_t(chunkOf(model_.at(clock_->now())));
    add(cur);
    if (must) *must = want.size();
    add(cur + direction_);
    add(cur - direction_);
    return want;
}

std::optional<PlayerFrame> PlayerFrameCache::lookupLocked(const MediaTime& t) const {
    size_t c = chunkOf(t);
    auto it = chunks_.find(c);
    if (it == chunks_.end()) return std::nullopt;
    const Chunk& chunk = it->second;
    // The answer is known once a later frame arrived or the chunk is whole.
    const PlayerFrame* best = nullptr;
    bool later = false;
    for (const PlayerFrame& f : chunk.frames) {
        if (f.pts <= t)
            best = &f;
        else {
            later = true;
            break;
        }
    }
    // Known too once the frame stored last is the file's latest not after t: the chunk may read on,
    // but no frame it still holds can answer t.
    if (!later && !chunk.complete && !(best && isLatestFrameNotAfterLocked(best->pts, t))) return std::nullopt;
    if (!best) {
        if (chunk.frames.empty()) {
            // Empty time: the frame before it stays on screen when cached.
            if (c > 0) {
                auto prev = chunks_.find(c - 1);
                if (prev != chunks_.end() && prev->second.complete && !prev->second.frames.empty())
                    return prev->second.frames.back();
            }
            return PlayerFrame{};
        }
        return chunk.frames.front();
    }
    return *best;
}

bool PlayerFrameCache::holdsEveryFrameLocked(size_t index) const {
    // Known only with the file's frame times; a chunk with all its frames is kept (what is left to
    // read is the next chunk's first frame, or nothing).
    if (frameTimes_.empty()) return true;
    auto it = chunks_.find(index);
    auto last = std::lower_bound(frameTimes_.begin(), frameTimes_.end(), bounds_[index + 1]);
    if (last == frameTimes_.begin() || *(last - 1) < bounds_[index]) return true;  // no frame of its own
    return it != chunks_.end() && !it->second.frames.empty() && it->second.frames.back().pts >= *(last - 1);
}

bool PlayerFrameCache::isLatestFrameNotAfterLocked(const MediaTime& pts, const MediaTime& t) const {
    if (frameTimes_.empty()) return false;
    auto it = std::upper_bound(frameTimes_.begin(), frameTimes_.end(), t);
    return it != frameTimes_.begin() && *(it - 1) == pts;
}

PlayerFrame PlayerFrameCache::frameAt(const MediaTime& t, bool wait) {
    std::unique_lock lock(mu_);
    if (!wait) {
        if (!prepared_ || error_) return {};
        return lookupLocked(t).value_or(PlayerFrame{});
    }
    auto waiting = waiting_.insert(waiting_.end(), t);
    cv_.notify_all();
    PlayerFrame out;
    for (;;) {
        if (stop_ || error_) break;
        if (prepared_) {
            if (auto f = lookupLocked(t)) {
                out = *f;
                break;
            }
        }
        cv_.wait(lock);
    }
    waiting_.erase(waiting);
    return out;
}

bool PlayerFrameCache::pausedLocked() const { return model_.rate == 0; }

bool PlayerFrameCache::restsLocked() const {
    // Paused, nothing more is needed once the frame at the play head and every frame a caller
    // waits for are decoded: the thread rests where it is in the track.
    if (!pausedLocked()) return false;
    for (const MediaTime& t : waiting_)
        if (!lookupLocked(t)) return false;
    return lookupLocked(model_.at(clock_->now())).has_value();
}

bool PlayerFrameCache::abandonChunk(size_t index) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (stop_) return true;
        if (abandonForWaitsLocked(index)) return true;
        if (yield_ && pausedLocked()) {
            // Asked for room while paused: a chunk it need not have goes.
            size_t must = 0;
            std::vector<size_t> want = wantedLocked(&must);
            if (std::find(want.begin(), want.begin() + ptrdiff_t(must), index) == want.begin() + ptrdiff_t(must)) {
                if (auto it = chunks_.find(index); it != chunks_.end()) {
                    bytes_ -= it->second.bytes;
                    chunks_.erase(it);
                }
                return true;
            }
        }
        // Paused with everything asked for decoded: rest in place (keeping the frames read and the
        // reading position) until the player moves, a caller asks for a frame not decoded yet, or
        // the cache stops; then the checks above run again before the next frame is read.
        if (!restsLocked()) {
            resting_ = false;
            return false;
        }
        resting_ = true;
        cv_.wait(lock);
    }
}

bool PlayerFrameCache::abandonForWaitsLocked(size_t index) {
    // A seek far away leaves this chunk unwanted, and a caller waiting for a frame of another chunk
    // not read yet comes first: stop reading this one.
    if (!waiting_.empty()) {
        std::vector<size_t> want = wantedLocked();
        // (Never a chunk someone waits for: with callers waiting for several, each is read in turn.)
        bool waitedPending = false, waitedHere = false;
        for (const MediaTime& t : waiting_) {
            size_t waited = chunkOf(t);
            auto w = chunks_.find(waited);
            if (waited == index) waitedHere = true;
            else if (w == chunks_.end() || !w->second.complete) waitedPending = true;
        }
        if (waitedHere || holdsEveryFrameLocked(index)) waitedPending = false;
        if (waitedPending || std::find(want.begin(), want.end(), index) == want.end()) {
            auto it = chunks_.find(index);
            if (it != chunks_.end()) {
                bytes_ -= it->second.bytes;
                chunks_.erase(it);
            }
            return true;
        }
    }
    return false;
}

Status PlayerFrameCache::storeFrame(size_t index, const MediaTime& pts, const MediaTime& duration,
                                    const AVFrame* picture) {
    Decoder& d = *decoder_;
    int w = picture->width, h = picture->height;
    RH_ASSIGN_OR_RETURN(PixelBufferRef pb,
                        playerframecache::frameStore().createPixelBuffer(w, h, PixelFormat::NV12FullRange));
    RH_TRY(d.converter.convert(picture, const_cast<AVFrame*>(pb->frame())));
    int64_t bytes = int64_t(w) * h * 3 / 2;
    if (d.mappedSize != std::make_pair(w, h)) {
        d.mappedSize = {w, h};
        d.mappedBytes = PixelBufferStore::bytesFor(w, h, PixelFormat::NV12FullRange);
    }
    std::lock_guard lock(mu_);
    Chunk& chunk = chunks_[index];
    chunk.frames.push_back(PlayerFrame{pts, duration, std::move(pb)});
    chunk.bytes += bytes;
    chunk.mapped += d.mappedBytes;
    bytes_ += bytes;
    peak_ = std::max(peak_, bytes_);
    ++decoded_;
    // Wake a waiting caller only when this frame answers it (one wake-up per wait, not per frame).
    for (const MediaTime& t : waiting_) {
        if (lookupLocked(t)) {
            cv_.notify_all();
            break;
        }
    }
    return okStatus();
}

Status PlayerFrameCache::decodeChunk(size_t index) {
    if (composition_) return decodeComposedChunk(index);
    MediaTime from, to;
    bool endsBeforeKeyFrame = false;
    {
        std::lock_guard lock(mu_);
        from = bounds_[index];
        to = bounds_[index + 1];
        // Backwards the next chunk read is the one before: reading on into the key frame after
        // this chunk (the most costly picture of its group) would be thrown away.
        endsBeforeKeyFrame = direction_ < 0 && cleanEnds_[index];
    }
    Decoder& d = *decoder_;
    DecodedFrame f;
    if (d.carry && d.carryChunk == index) {
        f = std::move(d.carry);
    } else {
        d.carry = DecodedFrame{};
        RH_TRY(d.source->seek(from));
        if (endsBeforeKeyFrame) static_cast<FileTrackSource*>(d.source.get())->endBeforeKeyFrame(to);
        std::lock_guard lock(mu_);
        ++seeks_;
    }
    for (;;) {
        if (abandonChunk(index)) return okStatus();
        if (!f) {
            RH_ASSIGN_OR_RETURN(f, d.source->nextFrame());
            if (!f) break;
        }
        if (f.pts >= to) {
            d.carry = std::move(f);
            d.carryChunk = index + 1;
            break;
        }
        RH_TRY(storeFrame(index, f.pts, f.duration, f.frame.get()));
        f = DecodedFrame{};
    }
    std::lock_guard lock(mu_);
    Chunk& chunk = chunks_[index];
    chunk.complete = true;
    lastChunkBytes_ = std::max(lastChunkBytes_, chunk.bytes);
    lastChunkMapped_ = std::max(lastChunkMapped_, chunk.mapped);
    cv_.notify_all();
    return okStatus();
}

Status PlayerFrameCache::decodeComposedChunk(size_t index) {
    MediaTime from, to;
    {
        std::lock_guard lock(mu_);
        from = bounds_[index];
        to = bounds_[index + 1];
    }
    Decoder& d = *decoder_;
    const MediaTime& fd = composition_->frameDuration;
    // The compositor reads on from the chunk it rendered last; anything else repositions it.
    bool continues = d.composedNext && *d.composedNext == index;
    d.composedNext.reset();
    if (!continues) {
        RH_TRY(d.compositor->seek(from));
        std::lock_guard lock(mu_);
        ++seeks_;
    }
    for (int64_t k = playerframecache::gridIndex(from, fd, true);; ++k) {
        MediaTime pts = playerframecache::gridTime(fd, k);
        if (pts >= to) break;
        if (abandonChunk(index)) return okStatus();
        RH_ASSIGN_OR_RETURN(PixelBufferRef composed, d.compositor->frameAt(pts));
        MediaTime next = playerframecache::gridTime(fd, k + 1);
        RH_TRY(storeFrame(index, pts, (next < to ? next : to) - pts, composed->frame()));
    }
    d.composedNext = index + 1;
    std::lock_guard lock(mu_);
    Chunk& chunk = chunks_[index];
    chunk.complete = true;
    lastChunkBytes_ = std::max(lastChunkBytes_, chunk.bytes);
    lastChunkMapped_ = std::max(lastChunkMapped_, chunk.mapped);
    cv_.notify_all();
    return okStatus();
}

void PlayerFrameCache::run() {
    pthread_setname_np(pthread_self(), "PlayerDecode");
    Status prepared = prepare();
    if (!prepared) {
        {
            std::lock_guard lock(mu_);
            error_ = prepared.error();
        }
        cv_.notify_all();
        if (onFailure_) onFailure_(prepared.error());
        return;
    }
    std::unique_lock lock(mu_);
    while (!stop_) {
        size_t must = 0;
        std::vector<size_t> want = wantedLocked(&must);
        // Paused and asked for room by a cache that the process's budget holds back: only the
        // chunks it must have stay.
        if (yield_ && pausedLocked()) want.resize(must);
        // Drop what is not wanted (never the chunk being read).
        for (auto it = chunks_.begin(); it != chunks_.end();) {
            if (std::find(want.begin(), want.end(), it->first) == want.end()) {
                bytes_ -= it->second.bytes;
                it = chunks_.erase(it);
            } else {
                ++it;
            }
        }
        std::optional<size_t> next;
        const bool paused = pausedLocked();
        bool needRoom = false;
        for (size_t i = 0; i < want.size(); ++i) {
            auto it = chunks_.find(want[i]);
            if (it != chunks_.end() && it->second.complete) continue;
            // The chunks waited for and the one under the play head always decode; the others when
            // the player moves (paused, nothing is read ahead) and both the item's budget and the
            // process's (every cache's frames, and those still shown) hold them.
            if (i < must) {
                next = want[i];
            } else if (!paused && roomForLocked(want, i, &needRoom)) {
                next = want[i];
            }
            break;
        }
        // Moving with the process's frames beyond its budget (the chunks it must have decode
        // whatever the budget), or held back by it: the paused caches give up what they read ahead.
        if (!paused && !needRoom) {
            PixelBufferStore& store = playerframecache::frameStore();
            needRoom = store.bytesOut() + lastChunkMapped_ > store.budget();
        }
        if (needRoom) askPausedCachesForRoom();
        if (!next) {
            resting_ = restsLocked();
            cv_.wait_for(lock, std::chrono::milliseconds(clock_->isVirtual() ? 50 : 5));
            resting_ = false;
            continue;
        }
        // A partly read chunk (dropped and wanted again) starts over.
        auto stale = chunks_.find(*next);
        if (stale != chunks_.end()) {
            bytes_ -= stale->second.bytes;
            chunks_.erase(stale);
        }
        chunks_[*next];
        decoding_ = next;
        lock.unlock();
        Status s = decodeChunk(*next);
        lock.lock();
        decoding_.reset();
        if (!s) {
            error_ = s.error();
            cv_.notify_all();
            lock.unlock();
            if (onFailure_) onFailure_(s.error());
            return;
        }
    }
}

bool PlayerFrameCache::roomForLocked(const std::vector<size_t>& want, size_t i, bool* processFull) {
    // The store counts the memory it maps (rows aligned, whole pages), more than the pixels: the
    // next chunk is reckoned in the same units as the frames out.
    PixelBufferStore& store = playerframecache::frameStore();
    const int64_t out = store.bytesOut(), storeBudget = store.budget();
    const bool itemRoom = bytes_ + lastChunkBytes_ <= budget_;
    const bool processRoom = out + lastChunkMapped_ <= storeBudget;
    if (itemRoom && processRoom) return true;
    // Both budgets often hold the chunk under the play head and the next one but not also the one
    // just played: the play head reaches the next one first, so the one wanted less goes rather
    // than the next one being decoded only once its first frame is due (a late frame at every key
    // frame). A frame of it still shown stays out until the output lets it go.
    int64_t lessBytes = 0, lessMapped = 0;
    for (size_t j = i + 1; j < want.size(); ++j) {
        if (auto it = chunks_.find(want[j]); it != chunks_.end()) {
            lessBytes += it->second.bytes;
            lessMapped += it->second.mapped;
        }
    }
    const bool itemRoomWithout = bytes_ - lessBytes + lastChunkBytes_ <= budget_;
    const bool processRoomWithout = out - lessMapped + lastChunkMapped_ <= storeBudget;
    if (lessBytes > 0 && itemRoomWithout && processRoomWithout) {
        for (size_t j = i + 1; j < want.size(); ++j) {
            if (auto it = chunks_.find(want[j]); it != chunks_.end()) {
                bytes_ -= it->second.bytes;
                chunks_.erase(it);
            }
        }
        return true;
    }
    *processFull = itemRoom && !processRoom;
    return false;
}

int64_t PlayerFrameCache::cachedBytes() const {
    std::lock_guard lock(mu_);
    return bytes_;
}
int64_t PlayerFrameCache::peakBytes() const {
    std::lock_guard lock(mu_);
    return peak_;
}
uint64_t PlayerFrameCache::decodedFrames() const {
    std::lock_guard lock(mu_);
    return decoded_;
}
bool PlayerFrameCache::resting() const {
    std::lock_guard lock(mu_);
    return resting_;
}
uint64_t PlayerFrameCache::seeks() const {
    std::lock_guard lock(mu_);
    return seeks_;
}
size_t PlayerFrameCache::chunkCount() const {
    std::lock_guard lock(mu_);
    return bounds_.empty() ? 0 : bounds_.size() - 1;
}

}  // namespace rh
