// A time of day on a date's own calendar day, in the process time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/foundation/LocalizedDateFormatter.h"

namespace rh::test {
namespace {

class CalendarDayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    }
    void TearDown() override {
        if (savedZone_) ::setenv("TZ", savedZone_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
        LocalizedDateFormatter::resetForTesting();
    }
    static void useZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        LocalizedDateFormatter::resetForTesting();
    }

private:
    std::optional<std::string> savedZone_;
};

TEST_F(CalendarDayTest, TheDatesOwnDayAtThatHourAndMinuteWithNoSeconds) {
    struct Case {
        const char* zone;
        double date;  // seconds since 1970
        int hour, minute;
        double expected;
    };
    const Case cases[] = {
        // 2026-12-24 21:39:57.25 UTC: the seconds and their fraction are dropped.
        {"UTC", 1798148397.25, 8, 30, 1798101000},
        // The same moment is already the 25th in Shanghai: 08:30 there.
        {"Asia/Shanghai", 1798148397.25, 8, 30, 1798158600},
        // 2026-03-08 12:00 in New York, the day clocks go forward: 01:00 is still standard time,
        // 23:45 summer time.
        {"America/New_York", 1772985600, 1, 0, 1772949600},
        {"America/New_York", 1772985600, 23, 45, 1773027900},
        // Hours past the day carry into the next.
        {"UTC", 1798148397.25, 25, 0, 1798160400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
        useZone(c.zone);
        const Date made = LocalizedDateFormatter::nowdateWithHourAndMinute(Date::fromSeconds(c.date), c.hour, c.minute);
        EXPECT_DOUBLE_EQ(made.secondsSince1970(), c.expected);
    }
}

}  // namespace
}  // namespace rh::test
