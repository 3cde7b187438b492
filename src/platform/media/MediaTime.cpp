/*
 * Computes on rational times in 128-bit integers, so that the product of a 64-bit value and a
 * 32-bit timescale fits before it is rounded. The operations first settle the special values,
 * which carry a timescale of 0 and must not reach a division, then form a numerator and
 * denominator and hand them to divideRounded and fromWide. Those two decide the rounding, the
 * rounded mark and the turn to an infinity on overflow. Ranges and mappings are built from the
 * same addition and comparison, so they inherit these rules.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace rh {
namespace {

using i128 = __int128;

i128 abs128(i128 v) { return v < 0 ? -v : v; }

// Euclid's algorithm on the magnitudes. gcd(0, n) is n, so the result is 0 only when both
// arguments are 0, and callers can divide by it as long as one is nonzero.
i128 gcd128(i128 a, i128 b) {
    a = abs128(a);
    b = abs128(b);
    while (b != 0) {
        i128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// num / den rounded to an integer as asked; `inexact` tells whether rounding changed it.
i128 divideRounded(i128 num, i128 den, MediaTimeRounding rounding, bool& inexact) {
    // The sign moves to the numerator, so that the tests on num and r below hold for a negative
    // divisor too.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    i128 q = num / den;  // toward zero
    i128 r = num % den;
    inexact = r != 0;
    if (r == 0) return q;
    // The sign comes from num, not q: -1/3 truncates to q = 0, which has lost it.
    bool negative = num < 0;
    switch (rounding) {
        case MediaTimeRounding::TowardZero: return q;
        case MediaTimeRounding::AwayFromZero: return negative ? q - 1 : q + 1;
        case MediaTimeRounding::TowardNegativeInfinity: return negative ? q - 1 : q;
        case MediaTimeRounding::TowardPositiveInfinity: return negative ? q : q + 1;
        case MediaTimeRounding::HalfAwayFromZero:
        default:
            // Compares twice the remainder with den to stay in integers: -3/2 has q = -1, r = -1,
            // and 2 >= 2 gives -2, while 4/3 has r = 1, and 2 < 3 keeps 1.
            if (abs128(r) * 2 >= den) return negative ? q - 1 : q + 1;
            return q;
    }
}

// The single way back from 128 to 64 bits: a value that does not fit becomes the infinity of its
// sign. The result has epoch 0, so a caller that wants to keep an epoch must copy it afterwards.
MediaTime fromWide(i128 value, int32_t timescale, bool rounded) {
    if (value > i128(std::numeric_limits<int64_t>::max())) return MediaTime::positiveInfinity();
    if (value < i128(std::numeric_limits<int64_t>::min())) return MediaTime::negativeInfinity();
    MediaTime t = MediaTime::make(int64_t(value), timescale);
    if (rounded) t.flags |= MediaTime::HasBeenRounded;
    return t;
}

// The exact rational num/den as a time, at `preferred` when exact there, else at the smallest
// multiple of it that is exact and fits, else rounded at `preferred`.
MediaTime fromRational(i128 num, i128 den, int32_t preferred, bool alreadyRounded) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Lowest terms keep the common multiple below small: 2/60 becomes 1/30 and stays at a
    // preferred timescale of 30 instead of growing to 60.
    i128 g = gcd128(num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    int32_t ts = preferred;
    // den must divide the timescale for an exact value: ts' = lcm(preferred, den).
    i128 l = i128(preferred) / gcd128(preferred, den) * den;
    // With 1/60 and a preferred timescale of 30, l is 60 and the result is 1/60. When l does not
    // fit, ts stays at the preferred one and the division below rounds and marks.
    if (l <= MediaTime::kMaxTimescale) ts = int32_t(l);
    bool inexact = false;
    i128 v = divideRounded(num * ts, den, MediaTimeRounding::HalfAwayFromZero, inexact);
    return fromWide(v, ts, inexact || alreadyRounded);
}

// Rank of the special values for comparison.
int specialRank(const MediaTime& t) {
    // Tested first, because without the Valid bit the other flags mean nothing.
    if (!t.isValid()) return 4;
    if (t.flags & MediaTime::Indefinite) return 3;
    if (t.flags & MediaTime::PositiveInfinity) return 2;
    if (t.flags & MediaTime::NegativeInfinity) return 0;
    return 1;
}

// Addition and subtraction in one, with sign 1 or -1. Invalid wins over indefinite, and indefinite
// over the infinities; the order of the tests sets this.
MediaTime addSigned(const MediaTime& a, const MediaTime& b, int sign) {
    if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
    if (a.isIndefinite() || b.isIndefinite()) return MediaTime::indefinite();
    bool aPos = a.isPositiveInfinity(), aNeg = a.isNegativeInfinity();
    bool bPos = b.isPositiveInfinity(), bNeg = b.isNegativeInfinity();
    // Subtracting an infinity is adding the opposite one, so infinity minus itself ends in the
    // invalid case on the next line.
    if (sign < 0) std::swap(bPos, bNeg);
    if ((aPos && bNeg) || (aNeg && bPos)) return MediaTime::invalid();
    if (aPos || bPos) return MediaTime::positiveInfinity();
    if (aNeg || bNeg) return MediaTime::negativeInfinity();
    bool rounded = a.hasBeenRounded() || b.hasBeenRounded();
    if (a.timescale == b.timescale) {
        i128 v = i128(a.value) + sign * i128(b.value);
        MediaTime r = fromWide(v, a.timescale, rounded);
        return r;
    }
    i128 num = i128(a.value) * b.timescale + sign * i128(b.value) * a.timescale;
    i128 den = i128(a.timescale) * b.timescale;
    // Least common multiple, dividing before multiplying. For 1/30 + 1/25, num is 55, den 750 and
    // l 150, which gives 11/150.
    i128 l = i128(a.timescale) / gcd128(a.timescale, b.timescale) * b.timescale;
    if (l <= MediaTime::kMaxTimescale) {
        bool inexact = false;
        i128 v = divideRounded(num * l, den, MediaTimeRounding::HalfAwayFromZero, inexact);
        return fromWide(v, int32_t(l), rounded || inexact);
    }
    // No common timescale fits in 32 bits, so the finer of the two is used to keep the rounding
    // error small.
    int32_t ts = std::max(a.timescale, b.timescale);
    bool inexact = false;
    i128 v = divideRounded(num * ts, den, MediaTimeRounding::HalfAwayFromZero, inexact);
    return fromWide(v, ts, rounded || inexact);
}

}  // namespace

MediaTime MediaTime::make(int64_t value, int32_t timescale) {
    if (timescale <= 0) return invalid();
    return {value, timescale, Valid, 0};
}

MediaTime MediaTime::makeWithSeconds(double seconds, int32_t timescale) {
    if (timescale <= 0 || std::isnan(seconds)) return invalid();
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    double v = seconds * double(timescale);
    // The bound is 2^63 as a double. It must be tested before the cast, since converting a double
    // outside the range of int64_t is undefined.
    if (v >= 9.2233720368547758e18) return positiveInfinity();
    if (v <= -9.2233720368547758e18) return negativeInfinity();
    double r = std::round(v);  // half away from zero
    MediaTime t = make(int64_t(r), timescale);
    // 0.5 s at timescale 25 is 12.5, which gives 13/25 with the mark; a whole product stays
    // unmarked.
    if (r != v) t.flags |= HasBeenRounded;
    return t;
}

double MediaTime::seconds() const {
    if (!isValid() || (flags & Indefinite)) return std::numeric_limits<double>::quiet_NaN();
    if (flags & PositiveInfinity) return std::numeric_limits<double>::infinity();
    if (flags & NegativeInfinity) return -std::numeric_limits<double>::infinity();
    // A double holds 53 bits of precision, so large values lose their low digits here; compare
    // works on integers for that reason.
    return double(value) / double(timescale);
}

MediaTime MediaTime::convertScale(int32_t newTimescale, MediaTimeRounding rounding) const {
    // Special values have no scale to convert and come back unchanged, even for a timescale that
    // would be refused below.
    if (!isNumeric()) return *this;
    if (newTimescale <= 0) return invalid();
    if (newTimescale == timescale) return *this;
    bool inexact = false;
    i128 v = divideRounded(i128(value) * newTimescale, timescale, rounding, inexact);
    // 1/30 at 600 is exactly 20/600, but at 100 it is 3.33 and becomes 3/100, marked. A mark
    // already on the time stays, even when this step is exact.
    MediaTime r = fromWide(v, newTimescale, inexact || hasBeenRounded());
    r.epoch = epoch;
    return r;
}

MediaTime MediaTime::multiplyByFloat64(double multiplier) const {
    // A NaN multiplier gives invalid whatever the time is; otherwise invalid and indefinite times
    // pass through.
    if (!isValid() || isIndefinite() || std::isnan(multiplier)) {
        return std::isnan(multiplier) ? invalid() : *this;
    }
    if (isPositiveInfinity() || isNegativeInfinity()) {
        if (multiplier == 0) return invalid();
        // True when the signs agree, so -infinity times a negative number is +infinity. Zero was
        // ruled out above.
        bool pos = isPositiveInfinity() == (multiplier > 0);
        return pos ? positiveInfinity() : negativeInfinity();
    }
    // The value passes through a double and loses digits beyond 2^53; multiplyByRatio keeps them.
    double v = double(value) * multiplier;
    if (v >= 9.2233720368547758e18) return positiveInfinity();
    if (v <= -9.2233720368547758e18) return negativeInfinity();
    double r = std::round(v);
    MediaTime t = make(int64_t(r), timescale);
    if (r != v || hasBeenRounded()) t.flags |= HasBeenRounded;
    return t;
}

// With a divisor of 1 the reduced denominator divides the timescale, so the timescale stays: 1/30
// times 2 is 2/30, not 1/15.
MediaTime MediaTime::multiply(int32_t multiplier) const { return multiplyByRatio(multiplier, 1); }

MediaTime MediaTime::multiplyByRatio(int32_t multiplier, int32_t divisor) const {
    if (!isValid() || isIndefinite() || divisor == 0) return divisor == 0 ? invalid() : *this;
    if (isPositiveInfinity() || isNegativeInfinity()) {
        if (multiplier == 0) return invalid();
        // The ratio is positive when multiplier and divisor have the same sign; that is then
        // matched with the sign of the infinity.
        bool pos = isPositiveInfinity() == ((multiplier > 0) == (divisor > 0));
        return pos ? positiveInfinity() : negativeInfinity();
    }
    i128 num = i128(value) * multiplier;
    i128 den = i128(timescale) * divisor;
    return fromRational(num, den, timescale, hasBeenRounded());
}

MediaTime MediaTime::absolute() const {
    if (isNegativeInfinity()) return positiveInfinity();
    if (!isNumeric() || value >= 0) return *this;
    // The smallest int64_t has no positive counterpart, and negating it would overflow.
    if (value == std::numeric_limits<int64_t>::min()) return positiveInfinity();
    MediaTime r = *this;
    r.value = -value;
    return r;
}

int MediaTime::compare(const MediaTime& a, const MediaTime& b) {
    int ra = specialRank(a), rb = specialRank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    // Two times of the same special kind are equal, so invalid == invalid holds, unlike NaN.
    if (ra != 1) return 0;
    // The epoch outranks the value: any number in a lower epoch sorts before all numbers in a
    // higher one.
    if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
    // Cross products avoid rounding; they keep the order because numeric times have positive
    // timescales.
    i128 l = i128(a.value) * b.timescale;
    i128 r = i128(b.value) * a.timescale;
    return l < r ? -1 : (l > r ? 1 : 0);
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return addSigned(a, b, 1); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return addSigned(a, b, -1); }

Value MediaTime::toValue() const {
    Value v = Value::dictionary();
    v.set("value", Value(int64_t(value)));
    v.set("timescale", Value(int64_t(timescale)));
    v.set("flags", Value(int64_t(flags)));
    v.set("epoch", Value(int64_t(epoch)));
    return v;
}

MediaTime MediaTime::fromValue(const Value& v) {
    if (!v.isDictionary() || !v.contains("value") || !v.contains("timescale") || !v.contains("flags")) {
        return invalid();
    }
    MediaTime t;
    t.value = v["value"].int64Value();
    int64_t ts = v["timescale"].int64Value();
    t.flags = uint32_t(v["flags"].int64Value());
    t.epoch = v["epoch"].int64Value();
    // Checked while still 64 bits wide, since narrowing first could turn an oversized number into
    // a plausible timescale.
    if (ts < 0 || ts > kMaxTimescale) return invalid();
    t.timescale = int32_t(ts);
    // Only the special values may have timescale 0; a number with it would divide by zero in
    // seconds().
    if (t.isNumeric() && t.timescale == 0) return invalid();
    return t;
}

std::string MediaTime::description() const {
    if (!isValid()) return "{invalid}";
    if (isIndefinite()) return "{indefinite}";
    if (isPositiveInfinity()) return "{+infinity}";
    if (isNegativeInfinity()) return "{-infinity}";
    char buf[96];
    std::snprintf(buf, sizeof buf, "{%lld/%d = %.3f%s}", static_cast<long long>(value), timescale, seconds(),
                  hasBeenRounded() ? ", rounded" : "");
    return buf;
}

bool MediaTimeRange::isValid() const {
    // Validity is tested separately because invalid sorts above every number and would pass the
    // comparison with zero.
    return start.isValid() && duration.isValid() && !start.isIndefinite() && !duration.isIndefinite() &&
           duration >= MediaTime::zero();
}

bool MediaTimeRange::containsTime(const MediaTime& t) const {
    // With an infinite duration end() is +infinity for a numeric start, so every later number is
    // inside but +infinity itself is not.
    return isValid() && t.isValid() && start <= t && t < end();
}

bool MediaTimeRange::containsRange(const MediaTimeRange& r) const {
    return isValid() && r.isValid() && start <= r.start && r.end() <= end();
}

MediaTimeRange MediaTimeRange::intersection(const MediaTimeRange& r) const {
    if (!isValid() || !r.isValid()) return invalid();
    MediaTime s = MediaTime::max(start, r.start);
    MediaTime e = MediaTime::min(end(), r.end());
    // Ranges that merely touch have e == s and get a zero duration from the line below; without
    // this test, ranges apart would get a negative one.
    if (e < s) return {s, MediaTime::zero()};
    return fromStartEnd(s, e);
}

MediaTimeRange MediaTimeRange::unionWith(const MediaTimeRange& r) const {
    if (!isValid() || !r.isValid()) return invalid();
    // Covers a gap between the two as well: 0 to 2 and 5 to 6 give 0 to 6.
    return fromStartEnd(MediaTime::min(start, r.start), MediaTime::max(end(), r.end()));
}

Value MediaTimeRange::toValue() const {
    Value v = Value::dictionary();
    v.set("start", start.toValue());
    v.set("duration", duration.toValue());
    return v;
}

MediaTimeRange MediaTimeRange::fromValue(const Value& v) {
    return {MediaTime::fromValue(v["start"]), MediaTime::fromValue(v["duration"])};
}

std::string MediaTimeRange::description() const {
    return "{start " + start.description() + ", duration " + duration.description() + "}";
}

// Does not clamp: a time outside `from` is carried on along the same line beyond `to`.
MediaTime MediaTimeMapping::mapTime(const MediaTime& t, const MediaTimeRange& from, const MediaTimeRange& to) {
    if (!t.isNumeric() || !from.isValid() || !to.isValid() || !from.start.isNumeric() ||
        !from.duration.isNumeric() || !to.start.isNumeric() || !to.duration.isNumeric()) {
        return MediaTime::invalid();
    }
    // An empty source has no slope, so every time lands on the target's start.
    if (from.duration.value == 0) return to.start;
    MediaTime offset = t - from.start;
    if (!offset.isNumeric()) return offset;
    constexpr int64_t kWide = int64_t(1) << 40;  // beyond this the exact product could overflow
    if (std::abs(offset.value) > kWide || std::abs(to.duration.value) > kWide || std::abs(from.duration.value) > kWide) {
        double s = offset.seconds() * to.duration.seconds() / from.duration.seconds();
        MediaTime scaled = MediaTime::makeWithSeconds(s, std::max(to.start.timescale, to.duration.timescale));
        // Set even if the doubles came out whole, because this path is not exact.
        scaled.flags |= MediaTime::HasBeenRounded;
        return to.start + scaled;
    }
    // offset * to.duration / from.duration as one rational.
    i128 num = i128(offset.value) * to.duration.value * from.duration.timescale;
    // Dividing by from.duration swaps its parts: its value goes here and its timescale into num.
    // Offset 4/1 from a source of 10/1 to a target of 5/1 is 20/10, so 2/1 past the target's
    // start.
    i128 den = i128(offset.timescale) * to.duration.timescale * from.duration.value;
    bool rounded = offset.hasBeenRounded() || to.duration.hasBeenRounded() || from.duration.hasBeenRounded();
    int32_t preferred = std::max(to.start.timescale, to.duration.timescale);
    MediaTime scaled = fromRational(num, den, preferred, rounded);
    return to.start + scaled;
}

}  // namespace rh
