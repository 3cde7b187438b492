// Date: a point in time as seconds since 1970-01-01 UTC (the platform's date), with millisecond
// helpers for server times. Plain value type.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace rh {

class Date {
public:
    constexpr Date() = default;
    static constexpr Date fromSeconds(double s) { return Date(s); }
    static constexpr Date fromMillis(int64_t ms) { return Date(double(ms) / 1000.0); }
    // Wall-clock time now (not the main loop's clock; see dispatch/Clock for timers), or the
    // installed test source's time.
    static Date now();
    // The system's wall clock, whatever source is installed.
    static Date systemNow();
    // Tests: makes now() answer `source()` (nullptr: the system's clock again). The test home
    // installs one that follows the main loop's virtual clock. Any thread.
    using NowSource = Date (*)();
    static void setNowSourceForTesting(NowSource source);

    constexpr double secondsSince1970() const { return s_; }
    // Rounded to the nearest millisecond.
    int64_t millisSince1970() const;
    constexpr Date addingSeconds(double d) const { return Date(s_ + d); }
    constexpr double secondsSince(Date o) const { return s_ - o.s_; }
    // The service's time stamp: whole seconds since 1970, the fraction cut off toward zero, followed
    // by "000" ("%lld000"), so the milliseconds are always zero. Out-of-range or NaN dates clamp to
    // the 64-bit range (NaN reads as 0) instead of overflowing.
    std::string serverTimestamp() const;

    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double s) : s_(s) {}
    double s_ = 0;
};

}  // namespace rh
