/*
 * Checks rational media times: a 64-bit value over a 32-bit timescale, with flags for rounding and
 * for the special values. Arithmetic is compared by value and separately by its rounded flag, so a
 * result may be right yet fail for claiming or hiding a loss. Later tests cover the ordering, how
 * invalid, indefinite and infinite times spread through sums, and what happens when no common
 * timescale fits. The last ones build on this with half-open ranges, mappings between two ranges,
 * and the trip through a dictionary value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/MediaTime.h"

namespace rh {
namespace {

MediaTime T(int64_t v, int32_t ts) { return MediaTime::make(v, ts); }

TEST(MediaTime, ArithmeticTable) {
    struct Case {
        const char* name;
        MediaTime got;
        MediaTime want;
        // Whether the result must be marked as having lost precision.
        bool rounded;
    };
    // Sums move to a common scale: 1/30 + 1/600 is 20/600 + 1/600. A rounded row falls between
    // ticks: 0.01 s at 30 is 0.3 ticks, so 0. Halving 601/600 exactly needs the finer scale 1200,
    // while 600/600 can stay at 600.
    const Case cases[] = {
        {"same scale add", T(1, 30) + T(2, 30), T(3, 30), false},
        {"cross scale add exact at lcm", T(1, 30) + T(1, 600), T(21, 600), false},
        {"cross scale add 44100 and 30", T(1, 44100) + T(1, 30), T(1471, 44100), false},
        {"subtract to negative", T(1, 2) - T(300, 600) - T(1, 30), T(-1, 30), false},
        {"with seconds rounds half away", MediaTime::makeWithSeconds(0.5 / 600, 600), T(1, 600), true},
        {"with seconds negative", MediaTime::makeWithSeconds(-1.25, 4), T(-5, 4), false},
        {"with seconds 1/3 at 600", MediaTime::makeWithSeconds(1.0 / 3, 600), T(200, 600), false},
        {"with seconds below a tick", MediaTime::makeWithSeconds(0.01, 30), T(0, 30), true},
        {"multiply by float keeps scale", T(20, 600).multiplyByFloat64(0.5), T(10, 600), false},
        {"multiply by float rounds", T(1, 30).multiplyByFloat64(0.25), T(0, 30), true},
        {"halve exactly", T(601, 600).multiplyByRatio(1, 2), T(601, 1200), false},
        {"duet sixteenth", T(15, 1).multiplyByRatio(1, 16), T(15, 16), false},
        {"ratio keeps scale when exact", T(600, 600).multiplyByRatio(1, 2), T(300, 600), false},
        {"convert 1/3 to 600", T(1, 3).convertScale(600), T(200, 600), false},
        {"convert rounds", T(1, 44100).convertScale(600), T(0, 600), true},
        {"min across scales", MediaTime::min(T(1, 2), T(299, 600)), T(299, 600), false},
        {"max across scales", MediaTime::max(T(1, 2), T(299, 600)), T(1, 2), false},
        {"finite plus infinity", T(5, 1) + MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares by value, so the wanted time may be written in another scale: -20/600 passes
        // for -1/30.
        EXPECT_EQ(MediaTime::compare(c.got, c.want), 0) << c.got.description() << " vs " << c.want.description();
        EXPECT_EQ(c.got.hasBeenRounded(), c.rounded) << c.got.description();
    }
}

TEST(MediaTime, CompareIsRationalAndOrdersSpecials) {
    // Equality goes by value, whereas isIdenticalTo also wants the same value and timescale
    // fields.
    EXPECT_EQ(T(1, 2), T(300, 600));
    EXPECT_TRUE(T(1, 2).isIdenticalTo(T(1, 2)));
    EXPECT_FALSE(T(1, 2).isIdenticalTo(T(300, 600)));
    EXPECT_LT(T(299, 600), T(1, 2));
    EXPECT_LT(MediaTime::negativeInfinity(), T(INT64_MIN / 2, 1));
    EXPECT_LT(T(INT64_MAX / 2, 1), MediaTime::positiveInfinity());
    // The full order is negative infinity, finite times, positive infinity, indefinite, invalid.
    // Unlike a NaN, invalid equals itself.
    EXPECT_LT(MediaTime::positiveInfinity(), MediaTime::indefinite());
    EXPECT_LT(MediaTime::indefinite(), MediaTime::invalid());
    EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());
    // Huge values at different scales compare without overflow.
    EXPECT_LT(T(INT64_MAX - 1, 1000000000), T(INT64_MAX, 1000000000));
    EXPECT_GT(T(INT64_MAX, 1), T(INT64_MAX, 2));
}

TEST(MediaTime, SpecialValuesPropagate) {
    EXPECT_FALSE((MediaTime::invalid() + T(1, 1)).isValid());
    EXPECT_TRUE((MediaTime::indefinite() + T(1, 1)).isIndefinite());
    // Infinity minus itself has no meaningful result, so it is invalid rather than zero.
    EXPECT_FALSE((MediaTime::positiveInfinity() - MediaTime::positiveInfinity()).isValid());
    EXPECT_TRUE((MediaTime::negativeInfinity() - T(3, 1)).isNegativeInfinity());
    EXPECT_FALSE(MediaTime::make(1, 0).isValid());
    EXPECT_FALSE(MediaTime::makeWithSeconds(NAN, 600).isValid());
    // Finite seconds too large for a 64-bit value become infinity, while NaN above becomes
    // invalid.
    EXPECT_TRUE(MediaTime::makeWithSeconds(1e300, 600).isPositiveInfinity());
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    // Overflow of the value gives the infinity of its sign.
    EXPECT_TRUE((T(INT64_MAX, 1) + T(1, 1)).isPositiveInfinity());
    EXPECT_TRUE((T(INT64_MIN, 1) - T(1, 1)).isNegativeInfinity());
    EXPECT_FALSE(T(1, 1).multiplyByRatio(1, 0).isValid());
}

TEST(MediaTime, UnrepresentableScalesRoundToTheLargerAndMark) {
    // Two large coprime timescales: their lcm does not fit in 32 bits.
    MediaTime a = T(1, 1000003), b = T(1, 999983);
    MediaTime sum = a + b;
    // In ticks of the larger scale the sum is 1 + 1000003 / 999983, about 2.00002, which can't be
    // held exactly; the error stays below one tick.
    EXPECT_EQ(sum.timescale, 1000003);
    EXPECT_TRUE(sum.hasBeenRounded());
    EXPECT_NEAR(sum.seconds(), 1.0 / 1000003 + 1.0 / 999983, 1.0 / 1000003);
}

TEST(MediaTime, RangesAndMapping) {
    MediaTimeRange r = MediaTimeRange::make(T(1, 1), T(3, 2));
    // Starts at 1 and lasts 3/2, so it ends at 5/2. The start belongs to the range and the end
    // does not.
    EXPECT_EQ(r.end(), T(5, 2));
    EXPECT_TRUE(r.containsTime(T(1, 1)));
    EXPECT_FALSE(r.containsTime(T(5, 2)));
    EXPECT_EQ(r.intersection(MediaTimeRange::make(T(2, 1), T(10, 1))), MediaTimeRange::fromStartEnd(T(2, 1), T(5, 2)));
    EXPECT_TRUE(r.intersection(MediaTimeRange::make(T(9, 1), T(1, 1))).isEmpty());
    EXPECT_EQ(MediaTimeRange::all().end(), MediaTime::positiveInfinity());
    // A negative duration makes the range invalid, not merely empty.
    EXPECT_FALSE(MediaTimeRange::make(T(1, 1), T(-1, 1)).isValid());
    // A scaled edit: [0, 2) shown over [10, 11) (speed 2).
    MediaTimeMapping m{MediaTimeRange::make(T(0, 1), T(2, 1)), MediaTimeRange::make(T(10, 1), T(1, 1))};
    // At speed 2, 1/30 into the source is 1/60 into the target: 10 + 1/60 = 601/60, written here
    // as 602/60 - 1/60.
    EXPECT_EQ(m.sourceToTarget(T(1, 30)), T(301, 30).multiplyByRatio(1, 1) - T(1, 60));
    EXPECT_EQ(m.targetToSource(T(21, 2)), T(1, 1));
}

TEST(MediaTime, BoxesInADictionary) {
    for (MediaTime t : {T(1, 30), MediaTime::invalid(), MediaTime::positiveInfinity(), T(-7, 44100)}) {
        // Invalid and infinite times must survive as well, so the flags have to travel with the
        // numbers.
        MediaTime back = MediaTime::fromValue(t.toValue());
        EXPECT_TRUE(back.isIdenticalTo(t)) << t.description();
    }
    EXPECT_FALSE(MediaTime::fromValue(Value("1/30")).isValid());
    // A negative timescale is refused even though the flags field is filled in.
    EXPECT_FALSE(MediaTime::fromValue(Value{{"value", 1}, {"timescale", -5}, {"flags", 1}}).isValid());
}

}  // namespace
}  // namespace rh
