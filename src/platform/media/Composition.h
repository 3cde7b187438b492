// Compositions: assets made of edit lists over other assets' tracks.
//
// A `Composition` is an immutable asset whose tracks are lists of segments; each segment shows a
// source track's range on a target range of the composition's timeline, linearly (a segment whose
// durations differ is scaled), or is empty. Readers, the image generator, export sessions and
// players take it like a file: its track sources resolve a composition time to (source file,
// source time) and decode there. `MutableComposition` adds the editing operations; `copy()` answers
// an immutable snapshot that later edits do not touch.
//
// Editing rules (one rule for every caller):
// - Inserting [s, s + d) of a source track at t pushes everything at or after t later by d. The
//   range must lie within the source asset's duration, else nothing is inserted and an error is
//   returned; the part of the range past the source track's own end is inserted as empty time (a
//   clip whose sound ends just before its picture keeps its voice where it has it).
// - Inserting at a time past the track's end fills the gap with empty time.
// - A source that is itself a composition is flattened: its segments are inserted, so tracks only
//   ever refer to file assets.
// - Scaling a range scales every track together; the composition's duration is the end of its
//   longest track (empty time counts).
//
// Thread: a mutable composition is edited by one thread at a time; reading (tracks, duration,
// track sources) is safe from any thread while nobody edits, and a copy is safe from any thread.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/Asset.h"

namespace rh {

struct CompositionTrackSegment {
    AssetRef sourceAsset;           // null for empty time
    int32_t sourceTrackID = 0;
    MediaTimeRange sourceRange;     // on the source track's timeline (empty segments: invalid)
    MediaTimeRange targetRange;     // on the composition's timeline

    bool isEmpty() const { return sourceAsset == nullptr; }
    bool isScaled() const { return !isEmpty() && sourceRange.duration != targetRange.duration; }
};

class Composition;

// One track of a composition: its segments in timeline order, without gaps or overlaps.
class CompositionTrack {
public:
    int32_t trackID() const { return trackID_; }
    MediaType mediaType() const { return mediaType_; }
    const std::vector<CompositionTrackSegment>& segments() const { return segments_; }
    // [0, end of the last segment).
    MediaTimeRange timeRange() const;
    const AffineTransform& preferredTransform() const { return transform_; }
    void setPreferredTransform(const AffineTransform& t) { transform_ = t; }

    // See the editing rules above. `track` must be a track of `asset`.
    Status insertTimeRange(const MediaTimeRange& range, const AssetRef& asset, const AssetTrack& track,
                           const MediaTime& at);
    Status insertEmptyTimeRange(const MediaTimeRange& range);
    // Removes the range and closes the gap.
    Status removeTimeRange(const MediaTimeRange& range);
    Status scaleTimeRange(const MediaTimeRange& range, const MediaTime& toDuration);
    // Segments in order, each valid, contiguous from 0, source ranges inside their sources.
    Status validateSegments() const;

private:
    friend class Composition;
    friend class MutableComposition;
    void splitAt(const MediaTime& t);
    void shiftFrom(const MediaTime& t, const MediaTime& by);
    void insertSegments(std::vector<CompositionTrackSegment> segs, const MediaTime& at, const MediaTime& duration);

    int32_t trackID_ = 0;
    MediaType mediaType_ = MediaType::Video;
    AffineTransform transform_;
    std::vector<CompositionTrackSegment> segments_;
};

class Composition : public Asset {
public:
    static std::shared_ptr<Composition> make(std::list<CompositionTrack> tracks);

    // Tracks live in a list: a pointer to one stays valid while tracks are added or others removed.
    const std::list<CompositionTrack>& compositionTracks() const { return tracks_; }
    const CompositionTrack* compositionTrack(int32_t trackID) const;

    MediaTime duration() const override;
    std::vector<AssetTrack> tracks() const override;
    bool isPlayable() const override { return true; }
    Value commonMetadata() const override { return Value::dictionary(); }
    AssetKeyStatus statusOfValueForKey(std::string_view key, Error* error = nullptr) const override;
    void loadValuesAsynchronously(std::vector<std::string> keys, Executor& queue,
                                  UniqueFunction<void()> handler) override;
    using Asset::loadValuesAsynchronously;
    Result<std::unique_ptr<TrackSource>> makeTrackSource(int32_t trackID) const override;

protected:
    Composition() = default;
    AssetTrack describe(const CompositionTrack& t) const;
    std::list<CompositionTrack> tracks_;
};

using CompositionRef = std::shared_ptr<const Composition>;

class MutableComposition final : public Composition {
public:
    static std::shared_ptr<MutableComposition> make();

    // A new empty track; `preferredTrackID` 0 (or taken) chooses the next free id.
    CompositionTrack* addMutableTrack(MediaType type, int32_t preferredTrackID = 0);
    void removeTrack(int32_t trackID);
    CompositionTrack* mutableTrack(int32_t trackID);
    // The first track of the same media type (the platform may answer any compatible one).
    CompositionTrack* mutableTrackCompatibleWithTrack(const AssetTrack& track);

    // Every track of `asset` into a track of its type (added when missing), at `at`; tracks of
    // this composition without a counterpart get empty time so everything stays in step.
    Status insertTimeRange(const MediaTimeRange& range, const AssetRef& asset, const MediaTime& at);
    Status insertEmptyTimeRange(const MediaTimeRange& range);
    Status removeTimeRange(const MediaTimeRange& range);
    // Every track at once; a zero or invalid duration is refused.
    Status scaleTimeRange(const MediaTimeRange& range, const MediaTime& toDuration);

    // An immutable snapshot.
    std::shared_ptr<Composition> copy() const;

private:
    MutableComposition() = default;
};

}  // namespace rh
