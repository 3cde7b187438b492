/*
 * Turns an effect name, a start time and a duration into a plan: an ordered list of segments, each
 * a source range with a direction and a speed, meant to be played one after another. The factory
 * maps the name to an effect, and the effect's genSegments checks the times and builds the list. A
 * missing plan (nullopt) means an unknown name or refused times, while an empty one means there is
 * nothing to change. Segments also hold the paths of files on disk and remove them when destroyed.
 */
#include "media/TimeMachineEffect.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/AppFileManager.h"
#include "platform/base/Log.h"
#include "platform/base/Uuid.h"

namespace rh {

// ---- Segment ----

std::shared_ptr<Segment> Segment::make(MediaTime start, MediaTime end, bool reverse, double speed) {
    auto s = std::make_shared<Segment>();
    s->startTime = start;
    s->endTime = end;
    s->reverse = reverse;
    s->speed = speed;
    return s;
}

Segment::~Segment() { deleteOutputFile(); }

// Direction, speed and files do not count: a forward and a backward pass over the same range are
// equal here.
bool Segment::isEqualSameDuration(const Segment* other) const {
    return other && MediaTime::compare(other->startTime, startTime) == 0 &&
           MediaTime::compare(other->endTime, endTime) == 0;
}

// Chooses the path on first use and keeps it. deleteOutputFile leaves it set, so a later call
// names the same path again.
std::string Segment::generateOutputFile() {
    if (!outputFile) outputFile = generateUUIDFilePath();
    return *outputFile;
}

void Segment::deleteOutputFile() {
    if (!outputFile) return;
    // Errors go into ec and are ignored instead of thrown; the destructor runs this, and an
    // exception leaving it would end the program.
    std::error_code ec;
    std::filesystem::remove(*outputFile, ec);
    if (files) {
        for (const auto& [key, path] : *files) std::filesystem::remove(path, ec);
        files->clear();
    }
}

// The map is created with its first entry. A path already stored under the key is replaced, and
// its file is left alone.
void Segment::putFile(const std::string& key, const std::string& path) {
    if (!files) files.emplace();
    (*files)[key] = path;
}

std::optional<std::string> Segment::getFileOfType(const std::string& key) const {
    if (!files) return std::nullopt;
    auto it = files->find(key);
    if (it == files->end()) return std::nullopt;
    return it->second;
}

std::string Segment::generateUUIDFilePath() {
    return AppFileManager::privateDataPath() + "/" + makeUuid() + ".mp4";
}

std::shared_ptr<Segment> Segment::makeEmptyOfSameClass() const { return std::make_shared<Segment>(); }

std::shared_ptr<Segment> Segment::copy() const {
    auto s = makeEmptyOfSameClass();
    s->startTime = startTime;
    s->endTime = endTime;
    s->reverse = reverse;
    s->speed = speed;
    s->outputFile = outputFile;
    return s;
}

// Yields a plain Segment whatever the class of the source, where copy() asks makeEmptyOfSameClass
// for the object. Neither takes over the `files` map.
std::shared_ptr<Segment> Segment::mutableCopy() const {
    auto s = std::make_shared<Segment>();
    s->startTime = startTime;
    s->endTime = endTime;
    s->reverse = reverse;
    s->speed = speed;
    if (outputFile) s->outputFile = std::string(*outputFile);
    return s;
}

std::string Segment::description() const {
    char buf[512];
    std::snprintf(buf, sizeof buf, "<%s: %p>{startTime=%.5f,endTime=%.5f,reverse=%s,speed=%.2f,outputFile=%s}",
                  className(), static_cast<const void*>(this), startTime.seconds(), endTime.seconds(),
                  reverse ? "true" : "false", speed, outputFile ? outputFile->c_str() : "(null)");
    return buf;
}

// ---- effects ----

namespace timemachine {

// Seconds as a media time at the duration's timescale.
MediaTime secondsAt(double seconds, const MediaTime& d) {
    // Using the duration's own timescale keeps plan times in its units; 600 stands in when the
    // duration has none to offer. At 600, 0.125 s is 75 ticks.
    int32_t ts = d.isNumeric() && d.timescale > 0 ? d.timescale : 600;
    return MediaTime::makeWithSeconds(seconds, ts);
}

void append(SegmentList& plan, const MediaTime& start, const MediaTime& end, bool reverse = false,
            double speed = 1.0) {
    plan.push_back(Segment::make(start, end, reverse, speed));
}

}  // namespace timemachine

// Half a second: genSegments replays that much before the start time in slow motion, so it has to
// exist.
MediaTime AlophaEffect::minTime() const { return MediaTime::make(300, 600); }
MediaTime AlophaEffect::maxTime(const MediaTime& d) const { return d; }

std::optional<SegmentList> AlophaEffect::genSegments(const MediaTime& s, const MediaTime& d) const {
    using timemachine::secondsAt;
    // The plan drops 2 s of source and needs 0.5 s before the start, hence the 2.5 s minimum;
    // exactly 2.5 s passes.
    if (!d.isNumeric() || d < secondsAt(2.5, d)) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "av duration must be great than 2.5 seconds,given duration seconds=%.5f",
                      d.seconds());
        RH_LOG(Error) << buf;
        return std::nullopt;
    }
    MediaTime m = minTime().convertScale(d.timescale);
    if (!s.isNumeric() || s < m) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "start time must be great than %.5f", m.seconds());
        RH_LOG(Error) << buf;
        return std::nullopt;
    }
    SegmentList plan;
    MediaTime r = s - secondsAt(0.125, d);
    MediaTime h = s - m;
    // Eight passes over the last 0.125 s before s, the first one backwards because playback has
    // just arrived at s. They add 1 s, and the half-speed replay of [h, s] adds another.
    for (int i = 0; i < 8; ++i) timemachine::append(plan, r, s, i % 2 == 0);
    timemachine::append(plan, h, s, false, 0.5);
    double before = h.seconds();
    double after = (d - s).seconds();
    double x, y;
    // x is cut from the beginning and y from the end, always 2 s together, which makes up for the
    // 2 s added above. The side with less material gives at most 1 s and no more than it has. With
    // d = 10 and s = 4 both are 1, and the plan plays 3 + 1 + 1 + 5 = 10 s. With s = 9.6, y is 0.4
    // and x is 1.6.
    if (before > after) {
        y = std::min(after, 1.0);
        x = 2 - y;
    } else {
        x = std::min(before, 1.0);
        y = 2 - x;
    }
    // The head comes first in playback but depends on x, so it is inserted at the front once x is
    // known.
    plan.insert(plan.begin(), Segment::make(secondsAt(x, d), s));
    MediaTime tailEnd = secondsAt(d.seconds() - y, d);
    // Skipped when the cut uses up all that follows s, as with s = 9.6 of 10 above, to avoid a
    // segment of no length.
    if (s < tailEnd) timemachine::append(plan, s, tailEnd);
    return plan;
}

MediaTime EpicizeEffect::minTime() const { return MediaTime::zero(); }
MediaTime EpicizeEffect::maxTime(const MediaTime& d) const { return d; }

std::optional<SegmentList> EpicizeEffect::genSegments(const MediaTime& s, const MediaTime& d) const {
    SegmentList plan;
    // The slow stretch is at most a third of the video, 2.5 s, or what is left after s. For d = 9
    // and s = 3 it is 2.5 s: [0, 3] plays at double speed, [3, 5.5] at half speed and [5.5, 9] at
    // double speed.
    double g = std::min({d.seconds() / 3, (d - s).seconds(), 2.5});
    if (s > MediaTime::zero()) timemachine::append(plan, MediaTime::zero(), s, false, 2.0);
    if (g > 0) {
        MediaTime e = timemachine::secondsAt(s.seconds() + g, d);
        timemachine::append(plan, s, e, false, 0.5);
        // When the slow stretch reaches the end, its end is set to d itself, so that rounding in
        // secondsAt cannot leave it past the video.
        if (e < d)
            timemachine::append(plan, e, d, false, 2.0);
        else
            plan.back()->endTime = d;
    }
    return plan;
}

MediaTime ReverseEffect::minTime() const { return MediaTime::zero(); }
MediaTime ReverseEffect::maxTime(const MediaTime& d) const { return d; }

// The part before s is not in the plan: s = 2 of d = 10 gives one backward segment of 8 s.
std::optional<SegmentList> ReverseEffect::genSegments(const MediaTime& s, const MediaTime& d) const {
    SegmentList plan;
    // [D, D] would be a segment of no length: nothing to reverse, the plain preview plays.
    if (s < d) timemachine::append(plan, s, d, true);
    return plan;
}

MediaTime LivemomentEffect::minTime() const { return MediaTime::zero(); }
MediaTime LivemomentEffect::maxTime(const MediaTime& d) const { return d; }

std::optional<SegmentList> LivemomentEffect::genSegments(const MediaTime&, const MediaTime& d) const {
    double seconds = d.isValid() ? d.seconds() : NAN;
    // A zero or negative length would never bring the loop below to 15 s. The negated comparison
    // also rejects NaN.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "av duration must be positive,given duration seconds=%.5f", seconds);
        RH_LOG(Error) << buf;
        return std::nullopt;
    }
    SegmentList plan;
    double total = 0;
    // Adds forward and backward pairs over the whole video until at least 15 s are filled; the
    // start time is ignored. A 4 s video gets two pairs (16 s), a 20 s video one pair (40 s).
    do {
        timemachine::append(plan, MediaTime::zero(), d);
        timemachine::append(plan, MediaTime::zero(), d, true);
        total += 2 * seconds;
    } while (total < 15);
    return plan;
}

MediaTime DuetEffect::minTime() const { return MediaTime::zero(); }
MediaTime DuetEffect::maxTime(const MediaTime& d) const { return d.multiplyByRatio(1, 2); }

std::optional<SegmentList> DuetEffect::genSegments(const MediaTime&, const MediaTime& d) const {
    constexpr int kSlices = 8;
    SegmentList plan;
    MediaTime unit = d.multiplyByRatio(1, 2 * kSlices);
    MediaTime half = d.multiplyByRatio(1, 2);
    MediaTime cursor = MediaTime::zero();
    // Alternates between the halves of the video while the position within the half keeps
    // advancing. For d = 16 the slices are [0, 1], [9, 10], [2, 3], [11, 12] and so on, 8 s in
    // total. The start time is ignored.
    for (int i = 0; i < kSlices; ++i) {
        MediaTime next = cursor + unit;
        MediaTime shift = i % 2 ? half : MediaTime::zero();
        timemachine::append(plan, cursor + shift, next + shift);
        cursor = next;
    }
    return plan;
}

// ---- factory ----

std::unique_ptr<TimeMachineEffect> TimeMachineEffectFactory::findEffect(const std::optional<std::string>& name) {
    // An empty name has to be turned away here, because key[0] is written below.
    if (!name || name->empty() || *name == "normal" || *name == "none") return nullptr;
    std::string key = *name;
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    // Brings any spelling to the registry's form: "REVERSE" becomes "ReverseEffect". The casts
    // matter because tolower and toupper are undefined for negative char values.
    key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
    key += "Effect";
    using Maker = std::function<std::unique_ptr<TimeMachineEffect>()>;
    // Built once, on the first lookup. A new effect needs an entry here, with its first letter and
    // the E of "Effect" as the key's only capitals, or no name will find it.
    static const std::map<std::string, Maker> registry = {
        {"AlophaEffect", [] { return std::make_unique<AlophaEffect>(); }},
        {"EpicizeEffect", [] { return std::make_unique<EpicizeEffect>(); }},
        {"ReverseEffect", [] { return std::make_unique<ReverseEffect>(); }},
        {"LivemomentEffect", [] { return std::make_unique<LivemomentEffect>(); }},
        {"DuetEffect", [] { return std::make_unique<DuetEffect>(); }},
    };
    auto it = registry.find(key);
    return it == registry.end() ? nullptr : it->second();
}

std::optional<SegmentList> TimeMachineEffectFactory::genSegments(const std::optional<std::string>& name,
                                                                 const MediaTime& start, const MediaTime& duration) {
    auto effect = findEffect(name);
    if (!effect) return std::nullopt;
    return effect->genSegments(start, duration);
}

}  // namespace rh
