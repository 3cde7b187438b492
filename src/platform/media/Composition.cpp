/*
 * Builds a timeline from pieces of other assets' tracks and decodes it as if it were one asset.
 * Edits cut each track's segment list at the edges of the affected range, then drop, move or
 * rescale whole pieces, so the list stays contiguous from zero. For reading, a composition hands a
 * description and a copy of one track's segments to a track source, which maps a timeline time to
 * a source time, pulls decoded frames there and maps their times back. That source must be seeked
 * before the first frame is requested. Edits spanning several tracks apply the same range to each,
 * which keeps them in step.
 */
#include "platform/media/Composition.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/TrackSource.h"

namespace rh {

namespace composition_detail {

// Zero-length ranges fail too, so edits that pass this check never create a segment without
// duration.
bool isUsableRange(const MediaTimeRange& r) {
    return r.isValid() && r.start.isNumeric() && r.duration.isNumeric() && r.duration > MediaTime::zero();
}

Error badRange(std::string_view what, const MediaTimeRange& r) {
    return mediaError(MediaErrorCode::OutOfRange, std::string(what) + " " + r.description());
}

// The part [from, to) of a segment, mapped through it.
CompositionTrackSegment subSegment(const CompositionTrackSegment& s, const MediaTime& from, const MediaTime& to) {
    // Starting from a copy keeps the asset and track ID. With target [10, 14) showing source [0,
    // 8), the part [11, 12) gets source [2, 4), so the cut piece keeps the speed of the whole.
    // Empty segments have no source range to map and only get the new target.
    CompositionTrackSegment out = s;
    out.targetRange = MediaTimeRange::fromStartEnd(from, to);
    if (!s.isEmpty()) {
        MediaTime a = MediaTimeMapping::mapTime(from, s.targetRange, s.sourceRange);
        MediaTime b = MediaTimeMapping::mapTime(to, s.targetRange, s.sourceRange);
        out.sourceRange = MediaTimeRange::fromStartEnd(a, b);
    }
    return out;
}

CompositionTrackSegment emptySegment(const MediaTime& from, const MediaTime& to) {
    // The asset stays null, which is what isEmpty() tests; the invalid source range must therefore
    // not be used for mapping.
    CompositionTrackSegment s;
    s.targetRange = MediaTimeRange::fromStartEnd(from, to);
    s.sourceRange = MediaTimeRange::invalid();
    return s;
}

}  // namespace composition_detail

// ---- CompositionTrack ----

MediaTimeRange CompositionTrack::timeRange() const {
    if (segments_.empty()) return MediaTimeRange::zero();
    // Relies on the segments being sorted and contiguous: the last one then has the latest end,
    // and the track starts at zero even if it opens with empty time.
    return MediaTimeRange::fromStartEnd(MediaTime::zero(), segments_.back().targetRange.end());
}

// Makes t a segment boundary so that callers can treat segments as wholly before or wholly after
// it. Nothing happens if t is already a boundary or lies past the end.
void CompositionTrack::splitAt(const MediaTime& t) {
    for (size_t i = 0; i < segments_.size(); ++i) {
        const MediaTimeRange r = segments_[i].targetRange;
        // Both comparisons are strict, so a cut at an existing edge cannot produce a zero-length
        // piece.
        if (r.start < t && t < r.end()) {
            // A copy is needed because the next line overwrites the element from which the second
            // half is still to be derived.
            CompositionTrackSegment whole = segments_[i];
            segments_[i] = composition_detail::subSegment(whole, r.start, t);
            segments_.insert(segments_.begin() + ptrdiff_t(i) + 1, composition_detail::subSegment(whole, t, r.end()));
            return;
        }
    }
}

// Moves only the start; the duration is kept, so the end moves along. Call splitAt(t) first, or a
// segment straddling t stays where it is. A negative `by` closes a gap.
void CompositionTrack::shiftFrom(const MediaTime& t, const MediaTime& by) {
    for (auto& s : segments_)
        if (s.targetRange.start >= t) s.targetRange.start = s.targetRange.start + by;
}

// Expects segs to fill [at, at + duration) exactly, already in timeline times. For a track [0,
// 10), inserting 3 s at 4 cuts it into [0, 4) and [4, 10), moves the second to [7, 13) and leaves
// [4, 7) for the new pieces.
void CompositionTrack::insertSegments(std::vector<CompositionTrackSegment> segs, const MediaTime& at,
                                      const MediaTime& duration) {
    MediaTime end = timeRange().end();
    // The filler must go in before the shift, while `end` is still the track's end; it stops at
    // `at`, so it is not moved itself.
    if (at > end) segments_.push_back(composition_detail::emptySegment(end, at));
    splitAt(at);
    shiftFrom(at, duration);
    for (auto& s : segs) segments_.push_back(std::move(s));
    // New pieces were appended at the back, so sorting by start restores the timeline order on
    // which timeRange() depends.
    std::stable_sort(segments_.begin(), segments_.end(), [](const auto& a, const auto& b) {
        return a.targetRange.start < b.targetRange.start;
    });
}

// All checks run, and all pieces are gathered in segs, before segments_ is touched. An error thus
// leaves the track unchanged, and inserting a composition into one of its own tracks reads the
// layout from before the edit.
Status CompositionTrack::insertTimeRange(const MediaTimeRange& range, const AssetRef& asset, const AssetTrack& track,
                                         const MediaTime& at) {
    if (!asset) return Error::invalidArgument("no source asset");
    if (!composition_detail::isUsableRange(range) || range.start < MediaTime::zero())
        return composition_detail::badRange("invalid source range", range);
    if (!at.isNumeric() || at < MediaTime::zero())
        return mediaError(MediaErrorCode::OutOfRange, "invalid insertion time " + at.description());
    if (track.mediaType != mediaType_) return mediaError(MediaErrorCode::NoSuchTrack, "the source track is of another media type");
    MediaTime assetDuration = asset->duration();
    if (!assetDuration.isNumeric()) return mediaError(MediaErrorCode::NotMedia, "the source asset cannot be read");
    if (range.end() > assetDuration)
        return composition_detail::badRange("range past the source's duration " + assetDuration.description() + ":", range);
    auto sourceTrack = asset->trackWithTrackID(track.trackID);
    // Track IDs may repeat between assets, so a matching ID is not enough; the owner shows that
    // the description came from this very asset.
    if (!sourceTrack || sourceTrack->owner != track.owner)
        return mediaError(MediaErrorCode::NoSuchTrack, "the track is not a track of the source asset");

    std::vector<CompositionTrackSegment> segs;
    // Moves a source time to the timeline by its offset in the range: with range [5, 9) and `at`
    // 20, source time 6 lands at 21.
    auto targetOf = [&](const MediaTime& sourceTime) { return at + (sourceTime - range.start); };
    auto addEmpty = [&](const MediaTime& from, const MediaTime& to) {
        if (from < to) segs.push_back(composition_detail::emptySegment(targetOf(from), targetOf(to)));
    };
    if (auto* comp = dynamic_cast<const Composition*>(asset.get())) {
        // Flatten: the source composition's segments over the range, moved to `at`.
        const CompositionTrack* ct = comp->compositionTrack(track.trackID);
        // Everything in the range before `covered` already has a piece. Any hole between it and
        // the next segment becomes empty time, so the pieces add up to the full range duration.
        MediaTime covered = range.start;
        for (const auto& s : ct ? ct->segments() : std::vector<CompositionTrackSegment>{}) {
            MediaTime from = MediaTime::max(s.targetRange.start, range.start);
            MediaTime to = MediaTime::min(s.targetRange.end(), range.end());
            if (from >= to) continue;
            addEmpty(covered, from);
            // Cuts the source range to match the overlap. The target range it sets is still on the
            // source composition's timeline and is replaced by the next statement.
            CompositionTrackSegment part = composition_detail::subSegment(s, from, to);
            part.targetRange = MediaTimeRange::fromStartEnd(targetOf(from), targetOf(to));
            segs.push_back(std::move(part));
            covered = to;
        }
        // Pads the tail when the source composition's track ends before the range does; with no
        // overlapping segment at all, the whole range becomes empty.
        addEmpty(covered, range.end());
    } else {
        // The range was checked against the asset's duration, but this track may be shorter. Range
        // [0, 10) on a track covering [0, 9.5) gives 9.5 s of media and 0.5 s of empty time.
        MediaTimeRange shown = sourceTrack->timeRange;
        MediaTime from = MediaTime::max(range.start, shown.start);
        MediaTime to = MediaTime::min(range.end(), shown.end());
        if (from < to) {
            addEmpty(range.start, from);
            CompositionTrackSegment s;
            s.sourceAsset = asset;
            s.sourceTrackID = track.trackID;
            s.sourceRange = MediaTimeRange::fromStartEnd(from, to);
            s.targetRange = MediaTimeRange::fromStartEnd(targetOf(from), targetOf(to));
            segs.push_back(std::move(s));
            addEmpty(to, range.end());
        } else {
            addEmpty(range.start, range.end());
        }
    }
    insertSegments(std::move(segs), at, range.duration);
    return okStatus();
}

// Pushes later content back by the range's duration. If the range starts past the track's end,
// insertSegments also fills the gap before it.
Status CompositionTrack::insertEmptyTimeRange(const MediaTimeRange& range) {
    if (!composition_detail::isUsableRange(range) || range.start < MediaTime::zero())
        return composition_detail::badRange("invalid empty range", range);
    insertSegments({composition_detail::emptySegment(range.start, range.end())}, range.start, range.duration);
    return okStatus();
}

// Removing [3, 5) from a track [0, 10) cuts it into three pieces, drops the middle one and moves
// [5, 10) to [3, 8). A range reaching past the end removes only what is there.
Status CompositionTrack::removeTimeRange(const MediaTimeRange& range) {
    if (!composition_detail::isUsableRange(range) || range.start < MediaTime::zero())
        return composition_detail::badRange("invalid range to remove", range);
    // Both cuts must come before the erase, which drops only segments lying entirely inside the
    // range.
    splitAt(range.start);
    splitAt(range.end());
    std::erase_if(segments_, [&](const auto& s) {
        return s.targetRange.start >= range.start && s.targetRange.end() <= range.end();
    });
    shiftFrom(range.end(), MediaTime::zero() - range.duration);
    return okStatus();
}

// Changes only target ranges; source ranges stay, which is what makes a segment play faster or
// slower. Scaling [2, 6) of a track [0, 10) to 2 s gives [0, 2), [2, 4) and [4, 8).
Status CompositionTrack::scaleTimeRange(const MediaTimeRange& range, const MediaTime& toDuration) {
    if (!composition_detail::isUsableRange(range) || range.start < MediaTime::zero())
        return composition_detail::badRange("invalid range to scale", range);
    if (!toDuration.isNumeric() || toDuration <= MediaTime::zero())
        return mediaError(MediaErrorCode::OutOfRange, "cannot scale to the duration " + toDuration.description());
    splitAt(range.start);
    splitAt(range.end());
    MediaTimeRange scaled = MediaTimeRange::make(range.start, toDuration);
    // Negative when the range gets shorter, so later segments then move earlier.
    MediaTime shift = toDuration - range.duration;
    for (auto& s : segments_) {
        if (s.targetRange.start >= range.start && s.targetRange.end() <= range.end()) {
            // Both ends are mapped rather than the duration scaled, so neighbouring pieces map
            // their shared edge to the same time and stay contiguous.
            MediaTime a = MediaTimeMapping::mapTime(s.targetRange.start, range, scaled);
            MediaTime b = MediaTimeMapping::mapTime(s.targetRange.end(), range, scaled);
            s.targetRange = MediaTimeRange::fromStartEnd(a, b);
        } else if (s.targetRange.start >= range.end()) {
            s.targetRange.start = s.targetRange.start + shift;
        }
    }
    return okStatus();
}

Status CompositionTrack::validateSegments() const {
    // Holds the end of the previous segment. Comparing each start with it finds gaps, overlaps and
    // wrong order in one test; a track without segments passes.
    MediaTime expected = MediaTime::zero();
    for (size_t i = 0; i < segments_.size(); ++i) {
        const auto& s = segments_[i];
        std::string at = "segment " + std::to_string(i) + ": ";
        if (!composition_detail::isUsableRange(s.targetRange))
            return mediaError(MediaErrorCode::InvalidState, at + "invalid target range");
        if (s.targetRange.start != expected)
            return mediaError(MediaErrorCode::InvalidState, at + "does not start where the previous one ends");
        if (!s.isEmpty()) {
            if (!composition_detail::isUsableRange(s.sourceRange))
                return mediaError(MediaErrorCode::InvalidState, at + "invalid source range");
            auto src = s.sourceAsset->trackWithTrackID(s.sourceTrackID);
            if (!src) return mediaError(MediaErrorCode::NoSuchTrack, at + "its source track is gone");
            if (s.sourceRange.start < src->timeRange.start || s.sourceRange.end() > src->timeRange.end())
                return mediaError(MediaErrorCode::OutOfRange, at + "source range outside its track");
        }
        expected = s.targetRange.end();
    }
    return okStatus();
}

// ---- the track source of a composition ----

namespace composition_detail {

// Copies samples [skip, skip + keep) of an audio frame into a new frame.
Result<AVFrameRef> trimAudio(const AVFrame* src, int skip, int keep) {
    // The new frame gets its own buffer. Format, sample count and channel layout must be set
    // before av_frame_get_buffer, which sizes the buffer from them. Timestamps are not copied,
    // since callers keep the time in the DecodedFrame.
    AVFrameRef out(av_frame_alloc());
    out->format = src->format;
    out->sample_rate = src->sample_rate;
    out->nb_samples = keep;
    int ret = av_channel_layout_copy(&out->ch_layout, &src->ch_layout);
    if (ret < 0) return libav::error(ret, "av_channel_layout_copy");
    ret = av_frame_get_buffer(out.get(), 0);
    if (ret < 0) return libav::error(ret, "av_frame_get_buffer");
    ret = av_samples_copy(out->extended_data, src->extended_data, 0, skip, keep, src->ch_layout.nb_channels,
                          AVSampleFormat(src->format));
    if (ret < 0) return libav::error(ret, "av_samples_copy");
    return out;
}

// Plays one track's segments in order through the decoders of their source tracks. Empty time
// yields no frames and shows only as a jump in the timestamps.
class CompositionTrackSource final : public TrackSource {
public:
    CompositionTrackSource(AssetTrack track, std::vector<CompositionTrackSegment> segments)
        : track_(std::move(track)) {
        for (auto& s : segments)
            if (!s.isEmpty()) segments_.push_back(std::move(s));
        // Parks the reader at the end: current_ is still null, so nextFrame() must not use it
        // before seek() has entered a segment.
        index_ = segments_.size();
    }

    const AssetTrack& track() const override { return track_; }

    // Finds the first media segment ending after t. With segments [0, 2) and [5, 8), seeking to 3
    // falls in empty time and starts at 5. A negative or non-numeric time counts as zero; past the
    // last segment it succeeds and nextFrame() reports the end.
    Status seek(const MediaTime& t) override {
        // Must be cleared, or after a backward seek mapVideo would drop the frames up to the old
        // position as already shown.
        lastPts_ = MediaTime::invalid();
        MediaTime at = t.isNumeric() ? MediaTime::max(t, MediaTime::zero()) : MediaTime::zero();
        index_ = segments_.size();
        for (size_t i = 0; i < segments_.size(); ++i) {
            if (segments_[i].targetRange.end() > at) {
                return enter(i, MediaTime::max(at, segments_[i].targetRange.start));
            }
        }
        return okStatus();
    }

    // Pulls from the current source until a frame survives mapping, moving to the next segment as
    // each runs out. An empty DecodedFrame means the end of the track.
    Result<DecodedFrame> nextFrame() override {
        while (index_ < segments_.size()) {
            const CompositionTrackSegment& seg = segments_[index_];
            RH_ASSIGN_OR_RETURN(DecodedFrame f, current_->nextFrame());
            // The frame past the segment's end can be dropped even if the next segment continues
            // the same source, because enter() seeks that source again.
            if (!f || f.pts >= seg.sourceRange.end()) {
                if (index_ + 1 < segments_.size()) {
                    RH_TRY(enter(index_ + 1, segments_[index_ + 1].targetRange.start));
                } else {
                    index_ = segments_.size();
                }
                continue;
            }
            RH_ASSIGN_OR_RETURN(DecodedFrame mapped, track_.mediaType == MediaType::Audio ? mapAudio(seg, std::move(f))
                                                                                          : mapVideo(seg, std::move(f)));
            // An empty result here means the frame had nothing to show in this segment, not that
            // the track ended, so the loop goes on.
            if (!mapped) continue;
            lastPts_ = mapped.pts;
            return mapped;
        }
        return DecodedFrame{};
    }

    Result<SampleBufferRef> nextPacket() override {
        return mediaError(MediaErrorCode::Unsupported, "compositions are read decoded");
    }
    void setPassThrough() override {}
    Result<std::vector<PacketIndexEntry>> packetIndex() const override {
        return mediaError(MediaErrorCode::Unsupported, "compositions have no packet index");
    }

private:
    // Makes segment i current and positions its source at targetTime, which should lie in the
    // segment's target range. Segments sharing an asset and track reuse one source, so going back
    // and forth between them costs a seek and not a new decoder.
    Status enter(size_t i, const MediaTime& targetTime) {
        index_ = i;
        const CompositionTrackSegment& seg = segments_[i];
        auto key = std::make_pair(seg.sourceAsset.get(), seg.sourceTrackID);
        auto it = sources_.find(key);
        if (it == sources_.end()) {
            RH_ASSIGN_OR_RETURN(auto source, seg.sourceAsset->makeTrackSource(seg.sourceTrackID));
            it = sources_.emplace(key, std::move(source)).first;
        }
        current_ = it->second.get();
        return current_->seek(MediaTimeMapping::mapTime(targetTime, seg.targetRange, seg.sourceRange));
    }

    // Maps a frame's time span to the timeline, limited to the segment. A frame that begins before
    // the cut is still on screen there, so its start is raised to the segment's target start.
    Result<DecodedFrame> mapVideo(const CompositionTrackSegment& seg, DecodedFrame f) {
        MediaTime end = MediaTime::min(f.pts + f.duration, seg.sourceRange.end());
        // Without a known duration the frame is taken to last until the segment's end.
        if (!f.duration.isNumeric()) end = seg.sourceRange.end();
        MediaTime pts = MediaTime::max(MediaTimeMapping::mapTime(f.pts, seg.sourceRange, seg.targetRange),
                                       seg.targetRange.start);
        MediaTime targetEnd = MediaTimeMapping::mapTime(end, seg.sourceRange, seg.targetRange);
        // The frame on screen at a segment's start may be the previous segment's time: keep order.
        if (lastPts_.isValid() && pts <= lastPts_) return DecodedFrame{};
        f.pts = pts;
        f.duration = targetEnd - pts;
        return f;
    }

    // Cuts the frame to the samples inside the segment's source range, then moves it to the
    // timeline. Sound needs this exact cut, as samples outside the range would overlap the
    // neighbouring segments.
    Result<DecodedFrame> mapAudio(const CompositionTrackSegment& seg, DecodedFrame f) {
        const AVFrame* fr = f.frame.get();
        int rate = fr->sample_rate;
        int n = fr->nb_samples;
        double fromStart = (seg.sourceRange.start - f.pts).seconds();
        double toEnd = (seg.sourceRange.end() - f.pts).seconds();
        // A frame at 0.99 s with 48000 Hz and a segment starting at 1.0 s skips 480 samples. The
        // small tolerance keeps a floating-point result just above 480 from rounding up to 481;
        // the clamp gives 0 when the frame starts inside the segment.
        int skip = std::clamp(int(std::ceil(fromStart * rate - 1e-6)), 0, n);
        int stop = std::clamp(int(std::floor(toEnd * rate + 1e-6)), 0, n);
        if (stop <= skip) return DecodedFrame{};
        if (skip > 0 || stop < n) {
            RH_ASSIGN_OR_RETURN(f.frame, trimAudio(fr, skip, stop - skip));
            // The time of the first kept sample, still on the source timeline; it has to be
            // advanced before the mapping below.
            f.pts = f.pts + MediaTime::make(skip, rate);
        }
        int keep = stop - skip;
        f.pts = MediaTimeMapping::mapTime(f.pts, seg.sourceRange, seg.targetRange);
        if (seg.isScaled()) {
            // Played faster or slower: the same samples at a rate that fits the scaled time.
            double factor = seg.sourceRange.duration.seconds() / seg.targetRange.duration.seconds();
            // Two source seconds shown in one give factor 2, so 48000 Hz becomes 96000 Hz and the
            // samples last half as long. No resampling happens here; the pitch changes if the
            // frame is played at that rate.
            f.frame->sample_rate = std::max(1, int(std::lround(rate * factor)));
        }
        // Uses the adjusted rate, so the duration is already in timeline time: 1024 samples at
        // 96000 Hz last 1024/96000 s.
        f.duration = MediaTime::make(keep, f.frame->sample_rate);
        return f;
    }

    AssetTrack track_;
    std::vector<CompositionTrackSegment> segments_;
    size_t index_ = 0;
    // The raw asset pointers in the keys stay valid because segments_ holds references to the same
    // assets.
    std::map<std::pair<const Asset*, int32_t>, std::unique_ptr<TrackSource>> sources_;
    // Points into sources_, which owns the object.
    TrackSource* current_ = nullptr;
    MediaTime lastPts_ = MediaTime::invalid();
};

}  // namespace composition_detail

// ---- Composition ----

std::shared_ptr<Composition> Composition::make(std::list<CompositionTrack> tracks) {
    // Uses new because the constructor is protected and std::make_shared could not call it.
    auto c = std::shared_ptr<Composition>(new Composition());
    c->tracks_ = std::move(tracks);
    return c;
}

const CompositionTrack* Composition::compositionTrack(int32_t trackID) const {
    for (auto& t : tracks_)
        if (t.trackID() == trackID) return &t;
    return nullptr;
}

MediaTime Composition::duration() const {
    MediaTime d = MediaTime::zero();
    for (auto& t : tracks_) d = MediaTime::max(d, t.timeRange().end());
    return d;
}

AssetTrack Composition::describe(const CompositionTrack& t) const {
    AssetTrack a;
    a.trackID = t.trackID();
    a.mediaType = t.mediaType();
    a.timeRange = t.timeRange();
    a.preferredTransform = t.preferredTransform();
    a.naturalTimeScale = 600;
    a.isPlayable = true;
    // insertTimeRange compares this pointer to tell this composition's tracks from equally
    // numbered ones elsewhere.
    a.owner = this;
    // The first media segment whose source track is found describes the whole track, even if later
    // segments have another size or format. With only empty time these fields keep their defaults.
    for (const auto& s : t.segments()) {
        if (s.isEmpty()) continue;
        auto src = s.sourceAsset->trackWithTrackID(s.sourceTrackID);
        if (!src) continue;
        a.naturalSize = src->naturalSize;
        a.nominalFrameRate = src->nominalFrameRate;
        a.estimatedDataRate = src->estimatedDataRate;
        a.formatDescription = src->formatDescription;
        break;
    }
    return a;
}

std::vector<AssetTrack> Composition::tracks() const {
    std::vector<AssetTrack> out;
    for (auto& t : tracks_) out.push_back(describe(t));
    return out;
}

// There is nothing to load, so known keys are ready at once; `error` is written only for an
// unknown key.
AssetKeyStatus Composition::statusOfValueForKey(std::string_view key, Error* error) const {
    if (key != kAssetKeyTracks && key != kAssetKeyDuration && key != kAssetKeyPlayable &&
        key != kAssetKeyCommonMetadata) {
        if (error) *error = mediaError(MediaErrorCode::Unsupported, "unknown asset key " + std::string(key));
        return AssetKeyStatus::Failed;
    }
    return AssetKeyStatus::Loaded;
}

void Composition::loadValuesAsynchronously(std::vector<std::string>, Executor& queue, UniqueFunction<void()> handler) {
    // Keeps the composition alive until the queued task has run. The handler goes through the
    // queue and is not called directly from here.
    auto self = shared_from_this();
    queue.post([self, handler = std::move(handler)]() mutable {
        if (handler) handler();
    });
}

Result<std::unique_ptr<TrackSource>> Composition::makeTrackSource(int32_t trackID) const {
    const CompositionTrack* t = compositionTrack(trackID);
    if (!t) return mediaError(MediaErrorCode::NoSuchTrack, "no composition track " + std::to_string(trackID));
    // The source gets its own copy of the segments, so later edits to the track do not reach a
    // reader already made.
    return std::unique_ptr<TrackSource>(
        std::make_unique<composition_detail::CompositionTrackSource>(describe(*t), t->segments()));
}

// ---- MutableComposition ----

std::shared_ptr<MutableComposition> MutableComposition::make() {
    return std::shared_ptr<MutableComposition>(new MutableComposition());
}

CompositionTrack* MutableComposition::addMutableTrack(MediaType type, int32_t preferredTrackID) {
    int32_t id = preferredTrackID;
    // A preferred ID that is negative, zero or taken is replaced by one above the highest: with
    // tracks 1 and 5, asking for 5 gives 6.
    if (id <= 0 || compositionTrack(id)) {
        id = 1;
        for (auto& t : tracks_) id = std::max(id, t.trackID() + 1);
    }
    CompositionTrack t;
    t.trackID_ = id;
    t.mediaType_ = type;
    tracks_.push_back(std::move(t));
    return &tracks_.back();
}

void MutableComposition::removeTrack(int32_t trackID) {
    // Pointers to the removed track become invalid, those to other tracks do not; an unknown ID
    // changes nothing.
    std::erase_if(tracks_, [&](const CompositionTrack& t) { return t.trackID() == trackID; });
}

CompositionTrack* MutableComposition::mutableTrack(int32_t trackID) {
    for (auto& t : tracks_)
        if (t.trackID() == trackID) return &t;
    return nullptr;
}

CompositionTrack* MutableComposition::mutableTrackCompatibleWithTrack(const AssetTrack& track) {
    for (auto& t : tracks_)
        if (t.mediaType() == track.mediaType) return &t;
    return nullptr;
}

Status MutableComposition::insertTimeRange(const MediaTimeRange& range, const AssetRef& asset, const MediaTime& at) {
    if (!asset) return Error::invalidArgument("no source asset");
    auto sources = asset->tracks();
    if (sources.empty()) return mediaError(MediaErrorCode::NotMedia, "the source asset has no tracks");
    // A failure leaves the composition as it was (tracks keep their identity).
    std::vector<std::pair<CompositionTrack*, std::vector<CompositionTrackSegment>>> before;
    // Saves segment lists with track pointers instead of copying the tracks, so a rollback
    // restores contents while callers' pointers stay valid.
    for (auto& t : tracks_) before.emplace_back(&t, t.segments_);
    size_t trackCount = tracks_.size();
    // New tracks are appended at the back, so popping down to the old count removes just those.
    // The saved lists are moved out, so this can run only once.
    auto rollBack = [&] {
        while (tracks_.size() > trackCount) tracks_.pop_back();
        for (auto& [t, segs] : before) t->segments_ = std::move(segs);
    };
    // Each target takes at most one source track. Two audio tracks in the source therefore go to
    // two audio tracks here, the second being added if needed, instead of one after the other into
    // the same track.
    std::vector<int32_t> touched;
    for (const auto& src : sources) {
        if (src.mediaType != MediaType::Video && src.mediaType != MediaType::Audio) continue;
        CompositionTrack* target = nullptr;
        for (auto& t : tracks_)
            if (t.mediaType() == src.mediaType && std::find(touched.begin(), touched.end(), t.trackID()) == touched.end()) {
                target = &t;
                break;
            }
        if (!target) target = addMutableTrack(src.mediaType);
        Status s = target->insertTimeRange(range, asset, src, at);
        if (!s.ok()) {
            rollBack();
            return s;
        }
        touched.push_back(target->trackID());
    }
    // Tracks that received nothing must still move. After inserting 3 s of picture at 4, an audio
    // track [0, 10) gets empty time at [4, 7). A track ending at or before `at` has nothing to
    // push back.
    for (auto& t : tracks_)
        if (std::find(touched.begin(), touched.end(), t.trackID()) == touched.end() && t.timeRange().end() > at)
            (void)t.insertEmptyTimeRange(MediaTimeRange::make(at, range.duration));
    return okStatus();
}

Status MutableComposition::insertEmptyTimeRange(const MediaTimeRange& range) {
    // The only failure is a bad range, which does not depend on the track, so it shows at the
    // first track, before any has changed. The same holds for removeTimeRange below.
    for (auto& t : tracks_) RH_TRY(t.insertEmptyTimeRange(range));
    return okStatus();
}

Status MutableComposition::removeTimeRange(const MediaTimeRange& range) {
    for (auto& t : tracks_) RH_TRY(t.removeTimeRange(range));
    return okStatus();
}

Status MutableComposition::scaleTimeRange(const MediaTimeRange& range, const MediaTime& toDuration) {
    // Checked here as well as in each track, so bad arguments are refused even when there are no
    // tracks.
    if (!composition_detail::isUsableRange(range) || range.start < MediaTime::zero())
        return composition_detail::badRange("invalid range to scale", range);
    if (!toDuration.isNumeric() || toDuration <= MediaTime::zero())
        return mediaError(MediaErrorCode::OutOfRange, "cannot scale to the duration " + toDuration.description());
    for (auto& t : tracks_) RH_TRY(t.scaleTimeRange(range, toDuration));
    return okStatus();
}

// Track and segment lists are copied while the source assets are shared. The snapshot is a
// separate asset, so its tracks name it as their owner and not this composition.
std::shared_ptr<Composition> MutableComposition::copy() const { return Composition::make(tracks_); }

}  // namespace rh
