#include "platform/media/PlayerFrameCache.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/dispatch/Clock.h"
#include <pthread.h>
#include "platform/media/Composition.h"
#include "platform/media/FileTrackSource.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/TrackSource.h"

namespace rh {

MediaTime PlayheadModel::at(double now) const {
    if (rate == 0 || held) return anchor;
    double dt = (now - anchorClock) * rate;
    MediaTime t = anchor.convertScale(kPlayerTimescale) +
                  MediaTime::make(int64_t(std::llround(dt * kPlayerTimescale)), kPlayerTimescale);
    if (t < MediaTime::zero()) return MediaTime::zero();
    if (duration.isNumeric() && t > duration) return duration;
    return t;
}

struct PlayerFrameCache::Decoder {
    std::unique_ptr<TrackSource> source;
    std::shared_ptr<PixelBufferPool> pool;
    PixelConverter converter;
    // The first frame of the chunk after the one last read, read past its end: the next chunk
    // starts from it without a seek.
    DecodedFrame carry;
    size_t carryChunk = 0;
};

namespace playerframecache {

// Key frames of a track of `asset` on that track's timeline.
std::vector<MediaTime> keyFramesOf(const Asset& asset, int32_t trackID) {
    std::vector<MediaTime> out;
    auto source = asset.makeTrackSource(trackID);
    if (!source) return out;
    auto index = (*source)->packetIndex();
    if (!index) return out;
    for (const PacketIndexEntry& e : *index)
        if (e.keyFrame && e.pts.isNumeric()) out.push_back(e.pts);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace playerframecache

PlayerFrameCache::PlayerFrameCache(AssetRef asset, AssetTrack track, const Clock* clock, FailureHandler onFailure,
                                   int64_t byteBudget)
    : asset_(std::move(asset)), track_(std::move(track)), clock_(clock), onFailure_(std::move(onFailure)),
      budget_(byteBudget), decoder_(std::make_unique<Decoder>()) {
    thread_ = std::thread([this] { run(); });
}

PlayerFrameCache::~PlayerFrameCache() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PlayerFrameCache::setPlayhead(const PlayheadModel& model) {
    {
        std::lock_guard lock(mu_);
        model_ = model;
        if (model.rate > 0) direction_ = 1;
        if (model.rate < 0) direction_ = -1;
    }
    cv_.notify_all();
}

Status PlayerFrameCache::prepare() {
    MediaTime start = track_.timeRange.start.isNumeric() ? track_.timeRange.start : MediaTime::zero();
    MediaTime end = track_.timeRange.end();
    if (!end.isNumeric() || end <= start) end = asset_->duration();
    if (!end.isNumeric() || end <= start)
        return mediaError(MediaErrorCode::NotMedia, "the video track has no frames to show");
    std::set<MediaTime> cuts;
    cuts.insert(start);
    if (auto* comp = dynamic_cast<const Composition*>(asset_.get())) {
        if (const CompositionTrack* ct = comp->compositionTrack(track_.trackID)) {
            std::map<std::pair<const Asset*, int32_t>, std::vector<MediaTime>> keys;
            for (const CompositionTrackSegment& seg : ct->segments()) {
                cuts.insert(seg.targetRange.start);
                if (seg.isEmpty()) continue;
                auto k = std::make_pair(seg.sourceAsset.get(), seg.sourceTrackID);
                auto it = keys.find(k);
                if (it == keys.end())
                    it = keys.emplace(k, playerframecache::keyFramesOf(*seg.sourceAsset, seg.sourceTrackID)).first;
                for (const MediaTime& kf : it->second)
                    if (kf > seg.sourceRange.start && kf < seg.sourceRange.end())
                        cuts.insert(MediaTimeMapping::mapTime(kf, seg.sourceRange, seg.targetRange));
            }
        }
    } else {
        for (const MediaTime& kf : playerframecache::keyFramesOf(*asset_, track_.trackID))
            if (kf > start && kf < end) cuts.insert(kf);
    }
    if (cuts.size() == 1) {
        // Nothing known about key frames: one-second chunks.
        for (double s = 1; MediaTime::makeWithSeconds(s, 600) + start < end; s += 1)
            cuts.insert(start + MediaTime::makeWithSeconds(s, 600));
    }
    std::vector<MediaTime> bounds(cuts.begin(), cuts.end());
    bounds.erase(std::remove_if(bounds.begin(), bounds.end(), [&](const MediaTime& t) { return t >= end; }),
                 bounds.end());
    bounds.push_back(end);

    RH_ASSIGN_OR_RETURN(decoder_->source, asset_->makeTrackSource(track_.trackID));
    // One decoder thread: frame threads would refill their pipeline after every repositioning,
    // which backwards play and exact seeks do at every chunk; the decode thread is ours already.
    if (auto* file = dynamic_cast<FileTrackSource*>(decoder_->source.get())) file->setDecoderThreads(1);
    std::lock_guard lock(mu_);
    bounds_ = std::move(bounds);
    prepared_ = true;
    return okStatus();
}

size_t PlayerFrameCache::chunkOf(const MediaTime& t) const {
    // bounds_ holds n + 1 entries for n chunks.
    size_t n = bounds_.size() - 1;
    auto it = std::upper_bound(bounds_.begin(), bounds_.end() - 1, t);
    if (it == bounds_.begin()) return 0;
    return std::min<size_t>(size_t(it - bounds_.begin()) - 1, n - 1);
}

std::vector<size_t> PlayerFrameCache::wantedLocked() const {
    std::vector<size_t> want;
    size_t n = bounds_.size() - 1;
    auto add = [&](int64_t c) {
        if (c < 0 || c >= int64_t(n)) return;
        if (std::find(want.begin(), want.end(), size_t(c)) == want.end()) want.push_back(size_t(c));
    };
    if (waitingFor_) add(int64_t(chunkOf(*waitingFor_)));
    int64_t cur = int64_t(chunkOf(model_.at(clock_->now())));
    add(cur);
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
    if (!later && !chunk.complete) return std::nullopt;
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

PlayerFrame PlayerFrameCache::frameAt(const MediaTime& t, bool wait) {
    std::unique_lock lock(mu_);
    if (!wait) {
        if (!prepared_ || error_) return {};
        return lookupLocked(t).value_or(PlayerFrame{});
    }
    waitingFor_ = t;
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
    waitingFor_.reset();
    return out;
}

Status PlayerFrameCache::decodeChunk(size_t index) {
    MediaTime from, to;
    {
        std::lock_guard lock(mu_);
        from = bounds_[index];
        to = bounds_[index + 1];
    }
    Decoder& d = *decoder_;
    DecodedFrame f;
    if (d.carry && d.carryChunk == index) {
        f = std::move(d.carry);
    } else {
        d.carry = DecodedFrame{};
        RH_TRY(d.source->seek(from));
        std::lock_guard lock(mu_);
        ++seeks_;
    }
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stop_) return okStatus();
            // A seek far away leaves this chunk unwanted: stop reading it.
            if (waitingFor_) {
                std::vector<size_t> want = wantedLocked();
                if (std::find(want.begin(), want.end(), index) == want.end()) {
                    auto it = chunks_.find(index);
                    if (it != chunks_.end()) {
                        bytes_ -= it->second.bytes;
                        chunks_.erase(it);
                    }
                    return okStatus();
                }
            }
        }
        if (!f) {
            RH_ASSIGN_OR_RETURN(f, d.source->nextFrame());
            if (!f) break;
        }
        if (f.pts >= to) {
            d.carry = std::move(f);
            d.carryChunk = index + 1;
            break;
        }
        int w = f.frame->width, h = f.frame->height;
        if (!d.pool || d.pool->width() != w || d.pool->height() != h) {
            RH_ASSIGN_OR_RETURN(d.pool, PixelBufferPool::make(w, h, PixelFormat::NV12FullRange));
        }
        RH_ASSIGN_OR_RETURN(PixelBufferRef pb, d.pool->createPixelBuffer());
        RH_TRY(d.converter.convert(f.frame.get(), const_cast<AVFrame*>(pb->frame())));
        int64_t bytes = int64_t(w) * h * 3 / 2;
        std::lock_guard lock(mu_);
        Chunk& chunk = chunks_[index];
        chunk.frames.push_back(PlayerFrame{f.pts, f.duration, std::move(pb)});
        chunk.bytes += bytes;
        bytes_ += bytes;
        peak_ = std::max(peak_, bytes_);
        ++decoded_;
        f = DecodedFrame{};
        cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    Chunk& chunk = chunks_[index];
    chunk.complete = true;
    lastChunkBytes_ = std::max(lastChunkBytes_, chunk.bytes);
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
        std::vector<size_t> want = wantedLocked();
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
        for (size_t i = 0; i < want.size(); ++i) {
            auto it = chunks_.find(want[i]);
            if (it != chunks_.end() && it->second.complete) continue;
            // The chunk under the play head (and one waited for) always decode; the others when
            // the budget holds them.
            bool must = i == 0 || (i == 1 && waitingFor_);
            if (must || bytes_ + lastChunkBytes_ <= budget_) next = want[i];
            break;
        }
        if (!next) {
            cv_.wait_for(lock, std::chrono::milliseconds(clock_->isVirtual() ? 50 : 5));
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
uint64_t PlayerFrameCache::seeks() const {
    std::lock_guard lock(mu_);
    return seeks_;
}
size_t PlayerFrameCache::chunkCount() const {
    std::lock_guard lock(mu_);
    return bounds_.empty() ? 0 : bounds_.size() - 1;
}

}  // namespace rh
