/*
 * Answers whether a collection or key was changed by scanning the recorded changes in order; names
 * added with addTouched play no part here.
 */
#include "platform/kvstore/KVChange.h"

namespace rh {

bool KVChangeList::hasChangeForCollection(std::string_view collection) const {
    for (const auto& c : changes_)
        if (c.collection == collection) return true;
    return false;
}

bool KVChangeList::hasChangeForKey(std::string_view key, std::string_view collection) const {
    for (const auto& c : changes_)
        if (c.key == key && c.collection == collection) return true;
    return false;
}

}  // namespace rh
