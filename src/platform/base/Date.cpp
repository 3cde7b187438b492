#include "platform/base/Date.h"

#include <chrono>
#include <cmath>

namespace rh {

Date Date::now() {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return Date(double(us) / 1e6);
}

int64_t Date::millisSince1970() const { return int64_t(std::llround(s_ * 1000.0)); }

}  // namespace rh
