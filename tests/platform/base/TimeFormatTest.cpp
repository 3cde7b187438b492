#include "platform/base/TimeFormat.h"

#include <gtest/gtest.h>

namespace rh {
namespace {

TEST(TimeFormatTest, FormatsKnownInstants) {
    struct Case {
        double seconds;
        std::string_view pattern;
        const char* text;
    };
    const Case cases[] = {
        {0, kUtcDateTimePattern, "1970-01-01 00:00:00"},
        {1e9, kUtcDateTimePattern, "2001-09-09 01:46:40"},
        {951782400, kUtcDateTimePattern, "2000-02-29 00:00:00"},   // leap day of a century leap year
        {4107456000, kUtcDateTimePattern, "2100-02-28 00:00:00"},  // 2100 is not a leap year
        {4107542400, kUtcDateTimePattern, "2100-03-01 00:00:00"},
        {784111777, kHttpDatePattern, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {-1, kUtcDateTimePattern, "1969-12-31 23:59:59"},
        {-0.001, "yyyy-MM-dd HH:mm:ss.SSS", "1969-12-31 23:59:59.999"},
        {1700000000.123, "yyyyMMddHHmmssSSS", "20231114221320123"},
        {0, "'at' HH 'o''clock' ''", "at 00 o'clock '"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatUtc(Date::fromSeconds(c.seconds), c.pattern), c.text) << c.seconds;
}

TEST(TimeFormatTest, RoundsToTheNearestMillisecondBeforeSplittingFields) {
    const std::string_view p = "HH:mm:ss.SSS";
    EXPECT_EQ(formatUtc(Date::fromSeconds(1.2344), p), "00:00:01.234");
    EXPECT_EQ(formatUtc(Date::fromSeconds(1.2346), p), "00:00:01.235");
    // 59.9996 s rounds up into the next minute, carrying into every field.
    EXPECT_EQ(formatUtc(Date::fromSeconds(86399.9996), "yyyy-MM-dd HH:mm:ss.SSS"), "1970-01-02 00:00:00.000");
    EXPECT_EQ(formatUtc(Date::fromSeconds(86399.9996)), "1970-01-02 00:00:00");
    EXPECT_EQ(formatUtc(Date::fromMillis(1234), p), "00:00:01.234");
}

TEST(TimeFormatTest, ParsesStrictlyAndRoundTrips) {
    for (double s : {0.0, 1e9, 951782400.0, -86400.0 * 365, 1700000000.0}) {
        Date d = Date::fromSeconds(s);
        auto back = parseUtc(formatUtc(d));
        ASSERT_TRUE(back.has_value()) << s;
        EXPECT_EQ(back->millisSince1970(), d.millisSince1970());
    }
    auto http = parseUtc("sun, 06 NOV 1994 08:49:37 GMT", kHttpDatePattern);
    ASSERT_TRUE(http.has_value());
    EXPECT_EQ(http->millisSince1970(), 784111777000);
    auto ms = parseUtc("2023-11-14 22:13:20.123", "yyyy-MM-dd HH:mm:ss.SSS");
    ASSERT_TRUE(ms.has_value());
    EXPECT_EQ(ms->millisSince1970(), 1700000000123);

    for (const char* bad : {"2023-02-29 00:00:00", "2023-13-01 00:00:00", "2023-00-10 00:00:00",
                            "2023-1-01 00:00:00", "2023-01-01 24:00:00", "2023-01-01 00:60:00",
                            "2023-01-01 00:00:00Z", "2023-01-01", "", "abcd-01-01 00:00:00",
                            "2023-04-31 00:00:00"})
        EXPECT_FALSE(parseUtc(bad).has_value()) << bad;
    EXPECT_TRUE(parseUtc("2024-02-29 00:00:00").has_value());
    EXPECT_FALSE(parseUtc("Sun, 06 Nov 1994 08:49:37 UTC", kHttpDatePattern).has_value());
}

TEST(TimeFormatTest, NowMillisIsWallClockMilliseconds) {
    int64_t before = Date::now().millisSince1970();
    int64_t now = nowMillis();
    EXPECT_GE(now, before);
    EXPECT_GT(now, 1'600'000'000'000);  // after 2020: milliseconds, not seconds
}

}  // namespace
}  // namespace rh
