// Time effects as plans. A time effect (replay with rewinds, slow motion, reverse, boomerang, duet
// alternation) never touches the video: it becomes a plan, an ordered list of Segments, each one
// stretch of the composed video with its direction and speed. The preview player, the renderer and
// the duet renderer all play the same plan. Times are positions in the composed video from zero;
// a constant in seconds becomes a media time at the timescale of the duration D the plan is for.
//
// A Segment owns the files it names: destroying it removes its output file and every file in
// `files`. Two segments may name one path (a copy, or a reused cut), so whoever holds a plan keeps
// the whole plan alive while its files are read.
//
// Effects have no state; each call makes a new plan. Plans are built on the caller's thread and then
// handed over whole; only the renderer that owns a plan changes its segments' files.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaTime.h"

namespace rh {

class Segment {
public:
    Segment() = default;
    virtual ~Segment();  // runs deleteOutputFile
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    static std::shared_ptr<Segment> make(MediaTime start, MediaTime end, bool reverse = false, double speed = 1.0);

    MediaTime startTime = MediaTime::zero();
    MediaTime endTime = MediaTime::zero();
    bool reverse = false;
    double speed = 1.0;
    std::optional<std::string> outputFile;
    std::optional<std::map<std::string, std::string>> files;

    // Same start and end (rational comparison); speed and direction are not compared. False for null.
    bool isEqualSameDuration(const Segment* other) const;
    // Sets outputFile to a fresh path when unset; answers it.
    std::string generateOutputFile();
    // Removes outputFile (when set and present) and every file of `files`, then empties `files`.
    // outputFile keeps its value. Errors are ignored.
    void deleteOutputFile();
    void putFile(const std::string& key, const std::string& path);
    std::optional<std::string> getFileOfType(const std::string& key) const;
    // private data folder / "<UUID>.mp4".
    static std::string generateUUIDFilePath();

    // Same class, same four values and the same outputFile; no files.
    std::shared_ptr<Segment> copy() const;
    // Always a plain Segment, with the same four values and outputFile; no files.
    std::shared_ptr<Segment> mutableCopy() const;
    // "<Segment: 0x...>{startTime=%.5f,endTime=%.5f,reverse=true|false,speed=%.2f,outputFile=...}".
    std::string description() const;

protected:
    virtual std::shared_ptr<Segment> makeEmptyOfSameClass() const;
    virtual const char* className() const { return "Segment"; }
};

using SegmentRef = std::shared_ptr<Segment>;
using SegmentList = std::vector<SegmentRef>;

class TimeMachineEffect {
public:
    virtual ~TimeMachineEffect() = default;
    // The plan in play order, or nullopt when the effect refuses the inputs.
    virtual std::optional<SegmentList> genSegments(const MediaTime& start, const MediaTime& duration) const = 0;
    virtual MediaTime minTime() const = 0;
    virtual MediaTime maxTime(const MediaTime& duration) const = 0;
};

// Stutter: the lead-in, eight 0.125 s alternations back and forth before S, the half second before S
// at half speed, then the rest; the plan lasts D. Refuses D under 2.5 s and S under 0.5 s.
class AlophaEffect final : public TimeMachineEffect {
public:
    std::optional<SegmentList> genSegments(const MediaTime& start, const MediaTime& duration) const override;
    MediaTime minTime() const override;
    MediaTime maxTime(const MediaTime& duration) const override;
};

// Fast before S, slow motion over S, fast after it.
class EpicizeEffect final : public TimeMachineEffect {
public:
    std::optional<SegmentList> genSegments(const MediaTime& start, const MediaTime& duration) const override;
    MediaTime minTime() const override;
    MediaTime maxTime(const MediaTime& duration) const override;
};

// [S, D] backwards. S at (or past) D has nothing to reverse: an empty plan.
class ReverseEffect final : public TimeMachineEffect {
public:
    std::optional<SegmentList> genSegments(const MediaTime& start, const MediaTime& duration) const override;
    MediaTime minTime() const override;
    MediaTime maxTime(const MediaTime& duration) const override;
};

// Boomerang: [0, D] forwards then backwards, repeated until at least 15 s. Refuses a duration that
// is not positive and finite.
class LivemomentEffect final : public TimeMachineEffect {
public:
    std::optional<SegmentList> genSegments(const MediaTime& start, const MediaTime& duration) const override;
    MediaTime minTime() const override;
    MediaTime maxTime(const MediaTime& duration) const override;
};

// Eight slices of D/16 alternating between the first and the second half.
class DuetEffect final : public TimeMachineEffect {
public:
    std::optional<SegmentList> genSegments(const MediaTime& start, const MediaTime& duration) const override;
    MediaTime minTime() const override;
    MediaTime maxTime(const MediaTime& duration) const override;
};

class TimeMachineEffectFactory {
public:
    // A new effect by name in any case ("alopha", "Livemoment"); null for no name, "normal", "none"
    // and names of no effect.
    static std::unique_ptr<TimeMachineEffect> findEffect(const std::optional<std::string>& name);
    static std::optional<SegmentList> genSegments(const std::optional<std::string>& name, const MediaTime& start,
                                                  const MediaTime& duration);
};

}  // namespace rh
