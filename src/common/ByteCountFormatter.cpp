/*
 * Writes a byte count as short decimal-unit text, choosing the unit from the rounded value and
 * then trimming the digits.
 */
#include "common/ByteCountFormatter.h"

#include <cmath>
#include <cstdio>

namespace rh {

std::string formatFileByteCount(uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int kDecimals[] = {0, 1, 2, 2, 2, 2};
    double value = double(bytes) / 1000.0;
    size_t unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, kDecimals[unit]);
        const double rounded = std::round(value * scale) / scale;
        // Testing the rounded value avoids "1000 KB": 999,600 bytes round to 1000 at KB, so the
        // unrounded 999.6 is divided again and ends as "1 MB". The last unit takes whatever is
        // left.
        if (rounded < 1000.0 || unit + 1 == std::size(kUnits)) {
            value = rounded;
            break;
        }
        value /= 1000.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", kDecimals[unit], value);
    std::string number = text;
    // Without a point the zeros are significant: "120" must stay "120".
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + kUnits[unit];
}

}  // namespace rh
