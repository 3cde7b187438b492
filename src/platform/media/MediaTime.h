// Media time as exact rationals: a time is value / timescale seconds, with flags for the special
// values (invalid, indefinite, the two infinities) and a "has been rounded" mark. Arithmetic between
// different timescales is exact whenever the least common multiple of the timescales fits in 32 bits;
// otherwise the result is rounded to the larger timescale and marked. Plain value types, safe to copy
// between threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Value.h"

namespace rh {

enum class MediaTimeRounding {
    HalfAwayFromZero,  // the default of every operation
    TowardZero,
    AwayFromZero,
    TowardNegativeInfinity,
    TowardPositiveInfinity,
};

struct MediaTime {
    enum Flag : uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };
    static constexpr int32_t kMaxTimescale = INT32_MAX;

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    // value / timescale; a timescale <= 0 gives the invalid time.
    static MediaTime make(int64_t value, int32_t timescale);
    // round(seconds * timescale) (half away from zero); NaN gives invalid, values beyond 64 bits
    // the infinity of their sign.
    static MediaTime makeWithSeconds(double seconds, int32_t timescale);
    static MediaTime zero() { return make(0, 1); }
    static MediaTime invalid() { return {}; }
    static MediaTime indefinite() { return {0, 0, Valid | Indefinite, 0}; }
    static MediaTime positiveInfinity() { return {0, 0, Valid | PositiveInfinity, 0}; }
    static MediaTime negativeInfinity() { return {0, 0, Valid | NegativeInfinity, 0}; }

    bool isValid() const { return flags & Valid; }
    bool isIndefinite() const { return isValid() && (flags & Indefinite); }
    bool isPositiveInfinity() const { return isValid() && (flags & PositiveInfinity); }
    bool isNegativeInfinity() const { return isValid() && (flags & NegativeInfinity); }
    // Valid and neither infinite nor indefinite.
    bool isNumeric() const { return isValid() && !(flags & (Indefinite | PositiveInfinity | NegativeInfinity)); }
    bool hasBeenRounded() const { return flags & HasBeenRounded; }

    // Seconds as a double: NaN for invalid/indefinite, +/-infinity for the infinities.
    double seconds() const;

    // The same time at another timescale, rounded as asked (marked when rounding changed it).
    MediaTime convertScale(int32_t newTimescale,
                           MediaTimeRounding rounding = MediaTimeRounding::HalfAwayFromZero) const;
    // value * multiplier at the same timescale, rounded half away from zero.
    MediaTime multiplyByFloat64(double multiplier) const;
    MediaTime multiply(int32_t multiplier) const;
    // time * multiplier / divisor, exact: the timescale grows when the result needs it (and fits),
    // otherwise the result is rounded at the original timescale and marked.
    MediaTime multiplyByRatio(int32_t multiplier, int32_t divisor) const;
    MediaTime absolute() const;

    // Rational order across timescales (1/2 == 300/600). Order of the special values:
    // -infinity < numbers < +infinity < indefinite < invalid; equal specials compare equal.
    static int compare(const MediaTime& a, const MediaTime& b);
    static MediaTime min(const MediaTime& a, const MediaTime& b) { return compare(a, b) <= 0 ? a : b; }
    static MediaTime max(const MediaTime& a, const MediaTime& b) { return compare(a, b) >= 0 ? a : b; }

    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
    MediaTime& operator+=(const MediaTime& b) { return *this = *this + b; }
    MediaTime& operator-=(const MediaTime& b) { return *this = *this - b; }
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
    friend bool operator!=(const MediaTime& a, const MediaTime& b) { return compare(a, b) != 0; }
    friend bool operator<(const MediaTime& a, const MediaTime& b) { return compare(a, b) < 0; }
    friend bool operator<=(const MediaTime& a, const MediaTime& b) { return compare(a, b) <= 0; }
    friend bool operator>(const MediaTime& a, const MediaTime& b) { return compare(a, b) > 0; }
    friend bool operator>=(const MediaTime& a, const MediaTime& b) { return compare(a, b) >= 0; }
    // Same value, timescale and flags (no rational equality).
    bool isIdenticalTo(const MediaTime& o) const {
        return value == o.value && timescale == o.timescale && flags == o.flags && epoch == o.epoch;
    }

    // Boxed in a dictionary {"value", "timescale", "flags", "epoch"} and back (invalid when the
    // dictionary is not one).
    Value toValue() const;
    static MediaTime fromValue(const Value& v);
    // "{1/30 = 0.033}" style text for logs and test failures.
    std::string description() const;
};

// A span of media time: start and duration (the duration may be +infinity: "to the end").
struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    static MediaTimeRange make(MediaTime start, MediaTime duration) { return {start, duration}; }
    static MediaTimeRange fromStartEnd(MediaTime start, MediaTime end) { return {start, end - start}; }
    static MediaTimeRange zero() { return {MediaTime::zero(), MediaTime::zero()}; }
    static MediaTimeRange invalid() { return {}; }
    // From 0 with a duration of +infinity: every time from zero on.
    static MediaTimeRange all() { return {MediaTime::zero(), MediaTime::positiveInfinity()}; }

    MediaTime end() const { return start + duration; }
    // Valid start and duration, and a duration that is not negative.
    bool isValid() const;
    bool isEmpty() const { return isValid() && duration == MediaTime::zero(); }
    // start <= t < end.
    bool containsTime(const MediaTime& t) const;
    bool containsRange(const MediaTimeRange& r) const;
    MediaTimeRange intersection(const MediaTimeRange& r) const;  // empty (at the later start) when apart
    MediaTimeRange unionWith(const MediaTimeRange& r) const;
    friend bool operator==(const MediaTimeRange& a, const MediaTimeRange& b) {
        return a.start == b.start && a.duration == b.duration;
    }
    Value toValue() const;
    static MediaTimeRange fromValue(const Value& v);
    std::string description() const;
};

// A linear mapping from a source range onto a target range (a scaled edit):
// t' = target.start + (t - source.start) * target.duration / source.duration, exact where it fits.
struct MediaTimeMapping {
    MediaTimeRange source;
    MediaTimeRange target;

    static MediaTime mapTime(const MediaTime& t, const MediaTimeRange& from, const MediaTimeRange& to);
    MediaTime sourceToTarget(const MediaTime& t) const { return mapTime(t, source, target); }
    MediaTime targetToSource(const MediaTime& t) const { return mapTime(t, target, source); }
};

}  // namespace rh
