// IndexPath: a place in a sectioned list (section, row), as result controllers report changes and
// tables and collections address rows and items. `item()` is the collection views' name for the row.
#pragma once

#include <compare>
#include <cstddef>

namespace rh {

struct IndexPath {
    size_t section = 0;
    size_t row = 0;
    size_t item() const { return row; }
    bool operator==(const IndexPath&) const = default;
    auto operator<=>(const IndexPath&) const = default;
};

}  // namespace rh
