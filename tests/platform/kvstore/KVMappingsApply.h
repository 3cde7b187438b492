// Applies view-mapping changes the way a table applies a batch update, to check that they turn the
// old list into the new one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/kvstore/KVViewMappings.h"

namespace rh::test {

// The defaulted comparison covers the group name and the keys in order, so two lists with the same
// rows in a different order are unequal.
struct ListSection {
    std::string group;
    std::vector<std::string> keys;
    bool operator==(const ListSection&) const = default;
};
using ListState = std::vector<ListSection>;

// ListState is only an alias for a std::vector; the operator is still found by argument-dependent
// lookup because ListSection lives in this namespace. A section "all" with keys a and b prints as
// "[all: a b] ".
inline std::ostream& operator<<(std::ostream& os, const ListState& s) {
    for (const auto& sec : s) {
        os << "[" << sec.group << ":";
        for (const auto& k : sec.keys) os << " " << k;
        os << "] ";
    }
    return os;
}

// What the list shows under bound mappings, read through a connection.
inline ListState listOf(KVConnection& c, const KVViewMappings& m) {
    ListState out;
    (void)c.read([&](KVReadTransaction& t) {
        // Section and row counts come from the mappings but keys come from the connection's
        // snapshot, so both must stand at the same commit for the list to be meaningful.
        auto view = t.ext(m.view());
        for (size_t s = 0; s < m.numberOfSections(); ++s) {
            ListSection sec{*m.groupForSection(s), {}};
            for (size_t r = 0; r < m.numberOfItemsInSection(s); ++r) {
                auto ck = view.collectionKeyAtIndexPath({s, r}, m);
                // A path without a row becomes "?", which keeps the row count intact and shows the
                // mismatch in the comparison.
                sec.keys.push_back(ck ? ck->key : std::string("?"));
            }
            out.push_back(std::move(sec));
        }
    });
    return out;
}

// Deletes (and move sources) at old paths, section deletes, section inserts (their rows read from
// the new state, as a table asks its source), then inserts (and move destinations) at new paths.
inline ListState applyChanges(const ListState& before, const ListState& after, const KVViewChanges& ch) {
    // Removed rows are flagged rather than erased, because every delete path refers to the old
    // list and erasing one row would shift those after it.
    std::vector<std::vector<bool>> gone(before.size());
    for (size_t s = 0; s < before.size(); ++s) gone[s].assign(before[s].keys.size(), false);
    std::vector<bool> sectionGone(before.size(), false);
    for (const auto& sc : ch.sections)
        if (sc.type == KVChangeType::Delete) {
            EXPECT_LT(sc.index, before.size());
            EXPECT_EQ(before[sc.index].group, sc.group);
            sectionGone[sc.index] = true;
        }
    for (const auto& rc : ch.rows) {
        // A move counts as a delete here and as an insert further down, where its new path is
        // used.
        if (rc.type != KVChangeType::Delete && rc.type != KVChangeType::Move) continue;
        EXPECT_TRUE(rc.indexPath.has_value());
        const auto& p = *rc.indexPath;
        EXPECT_LT(p.section, before.size());
        EXPECT_FALSE(sectionGone[p.section]) << "row change inside a deleted section";
        EXPECT_LT(p.row, before[p.section].keys.size());
        EXPECT_EQ(before[p.section].keys[p.row], rc.key);
        EXPECT_FALSE(gone[p.section][p.row]) << "row deleted twice";
        gone[p.section][p.row] = true;
    }
    ListState mid;
    for (size_t s = 0; s < before.size(); ++s) {
        if (sectionGone[s]) continue;
        ListSection sec{before[s].group, {}};
        for (size_t r = 0; r < before[s].keys.size(); ++r)
            if (!gone[s][r]) sec.keys.push_back(before[s].keys[r]);
        mid.push_back(std::move(sec));
    }
    std::vector<KVSectionChange> inserts;
    for (const auto& sc : ch.sections)
        if (sc.type == KVChangeType::Insert) inserts.push_back(sc);
    // Insert indexes refer to the final list, so they must be applied in ascending order. With one
    // section left, inserts at 0 and 2 work as 0 then 2; starting with 2 would be past the end.
    std::sort(inserts.begin(), inserts.end(), [](auto& a, auto& b) { return a.index < b.index; });
    std::vector<bool> insertedSection(after.size(), false);
    for (const auto& sc : inserts) {
        EXPECT_LT(sc.index, after.size());
        // Stopping here returns an incomplete list; an index beyond mid but inside the new list
        // leaves mid shorter than the new state, so the two cannot compare equal.
        if (sc.index > mid.size() || sc.index >= after.size()) return mid;
        // The section arrives with all its rows, so a separate row insert into it would add a key
        // twice; the check in the row loop below rejects that.
        mid.insert(mid.begin() + ptrdiff_t(sc.index), after[sc.index]);
        insertedSection[sc.index] = true;
    }
    std::vector<KVRowChange> adds;
    for (const auto& rc : ch.rows)
        if (rc.type == KVChangeType::Insert || rc.type == KVChangeType::Move) adds.push_back(rc);
    // Ascending by section and then row, for the same reason as the sections; these paths are read
    // only after all sections are in their final places.
    std::sort(adds.begin(), adds.end(), [](auto& a, auto& b) {
        return std::make_pair(a.newIndexPath->section, a.newIndexPath->row) <
               std::make_pair(b.newIndexPath->section, b.newIndexPath->row);
    });
    for (const auto& rc : adds) {
        const auto& p = *rc.newIndexPath;
        // A row equal to the current size is allowed, since that appends.
        if (p.section >= mid.size() || p.row > mid[p.section].keys.size()) {
            ADD_FAILURE() << "insert out of range at " << p.section << "/" << p.row;
            return mid;
        }
        EXPECT_FALSE(insertedSection[p.section]) << "row change inside an inserted section";
        mid[p.section].keys.insert(mid[p.section].keys.begin() + ptrdiff_t(p.row), rc.key);
    }
    // Updates do not alter the list; they only have to name the same key at the old and the new
    // path. The paths may differ, as when a delete above moves a row from 2 to 1.
    for (const auto& rc : ch.rows) {
        if (rc.type != KVChangeType::Update) continue;
        EXPECT_EQ(before[rc.indexPath->section].keys[rc.indexPath->row], rc.key);
        EXPECT_EQ(after[rc.newIndexPath->section].keys[rc.newIndexPath->row], rc.key);
    }
    return mid;
}

}  // namespace rh::test
