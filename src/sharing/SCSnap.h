// SCSnap: one received snap as an answer lists it ("id", "sn", "ts", "st", "m", "t"). Numbers are
// read as 64-bit integers from numbers or numeric text; a missing key gives 0 or "". Two snaps are
// equal when their identifiers are. A plain value.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Value.h"

namespace rh {

struct SCSnap {
    std::string identifier;
    std::string user;
    uint64_t timestamp = 0;
    uint64_t status = 0;
    uint64_t media = 0;
    uint64_t tField = 0;

    static SCSnap initWithDictionary(const Value& dictionary);
    // Media kinds 0 to 6 other than 3.
    bool isImageOrVideo() const { return media <= 6 && media != 3; }
    bool operator==(const SCSnap& other) const { return identifier == other.identifier; }
};

}  // namespace rh
