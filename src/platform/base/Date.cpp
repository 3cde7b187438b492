/*
 * Reads the wall clock, or a replaceable source held in one process-wide atomic pointer, and turns
 * dates into milliseconds or the server's text form.
 */
#include "platform/base/Date.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace rh {

namespace date_detail {

std::atomic<Date::NowSource>& nowSource() {
    static std::atomic<Date::NowSource> source{nullptr};
    return source;
}

}  // namespace date_detail

Date Date::now() {
    // Loaded once, so a concurrent reset to nullptr cannot fall between the test and the call.
    if (NowSource source = date_detail::nowSource().load(std::memory_order_acquire)) return source();
    return systemNow();
}

void Date::setNowSourceForTesting(NowSource source) { date_detail::nowSource().store(source, std::memory_order_release); }

Date Date::systemNow() {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return Date(double(us) / 1e6);
}

int64_t Date::millisSince1970() const { return int64_t(std::llround(s_ * 1000.0)); }

std::string Date::serverTimestamp() const {
    long long whole = 0;
    if (std::isnan(s_)) {
        whole = 0;
    } else if (s_ >= 9223372036854775807.0) {
        // Casting a double outside the 64-bit range is undefined behaviour, hence the checks
        // before the cast.
        whole = std::numeric_limits<long long>::max();
    } else if (s_ <= -9223372036854775808.0) {
        whole = std::numeric_limits<long long>::min();
    } else {
        // 12.9 gives "12000" and -1.9 gives "-1000".
        whole = static_cast<long long>(std::trunc(s_));
    }
    return std::to_string(whole) + "000";
}

}  // namespace rh
