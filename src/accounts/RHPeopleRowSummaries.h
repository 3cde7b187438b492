// RHPeopleRowSummaries: what the rows of a people list show, kept side by side, one entry a row,
// by the list's screen. A fling meets each person cold: a person's object and what its row reads lie
// apart over several lines of memory, while the entries of rows next to each other lie next to each
// other, two lines each, and a list of a few thousand rows stays within a core's own cache.
//
// An entry is a copy of the summary of the person it was made from (User::refreshRowSummary), with
// the watched epoch it was last found current at (ManagedObject::watchedValuesEpoch). While that
// epoch stands, no watched person's values changed, and the entry answers without touching the
// person; once it moved, the person's own stamp decides whether the summary is read again. A row
// that now holds another object is made again for it. The entries hold their people (kept apart from
// what a row reads) until their row is made for another object or the entries are cleared.
//
// Main thread only (the people's own thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/User.h"

namespace rh {

class ManagedObject;
class NQObject;

class RHPeopleRowSummaries {
public:
    // What the row at `row` shows of its object, as the person's values stand now; nullptr when the
    // object is no person (the row is then made from the object itself). The reference holds until
    // the next call.
    const User::RowSummary* summaryAt(size_t row, const NQObject& object);
    // Every entry dropped, and the people they held let go.
    void clear();

private:
    // What a row looks at first, four to a line: whose entry it is and when it was last current.
    struct Key {
        const ManagedObject* object = nullptr;
        uint64_t currentAt = 0;
    };
    // A summary on two lines of its own.
    struct alignas(64) Slot {
        User::RowSummary summary;
    };
    std::vector<Key> keys_;
    std::vector<Slot> slots_;
    // The people the entries were made from: held, so that an address stays one person's, and read
    // only when an entry is made.
    std::vector<std::shared_ptr<const ManagedObject>> held_;
};

}  // namespace rh
