// Data detection in plain text, as a text view shows tappable items. Simple patterns, in this order
// (an item found first keeps its characters):
//
// - Links: a word starting with "http://", "https://" (any case) or "www.", up to the next blank,
//   without trailing punctuation (".,;:!?)]}'\"") -> the word; "www." words get "http://" before
//   them.
// - Dates: ISO "YYYY-MM-DD" (optionally followed by "THH:MM" or " HH:MM", with ":SS"), "M/D/YYYY"
//   or "M/D/YY" (20YY), and month names, full or three letters, any case: "December 17, 2026",
//   "Dec 17 2026", "17 December 2026", "December 17" (this year) -> "date:<seconds since 1970>" at
//   that time of day (midnight without one) in the process's time zone. Impossible days are none.
// - Phone numbers: 7 to 15 digits with an optional leading "+", brackets, dashes and single blanks
//   between them, not glued to letters or other digits -> "tel:<digits>".
// - Addresses: a house number of 1 to 5 digits, one to four words, and a street word ("Street",
//   "St", "Avenue", "Ave", "Road", "Rd", "Boulevard", "Blvd", "Lane", "Ln", "Drive", "Dr", "Way",
//   "Court", "Ct", "Place", "Pl", "Square", "Sq", "Terrace", any case; an abbreviation keeps its ".")
//   -> "maps:?q=<the text, percent-encoded>".
//
// Ranges count UTF-16 units, as text positions do. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UIValues.h"

namespace rh {

// Data detector kinds of a text view.
using DataDetectorTypes = uint32_t;
namespace DataDetector {
inline constexpr DataDetectorTypes None = 0, PhoneNumber = 1, Link = 2, Address = 4, CalendarEvent = 8, All = 15;
}

struct DetectedData {
    TextRange range;
    DataDetectorTypes type = DataDetector::None;
    std::string url;
    bool operator==(const DetectedData&) const = default;
};

// The items of the kinds in `types`, in text order.
std::vector<DetectedData> detectData(std::string_view text, DataDetectorTypes types);

}  // namespace rh
