/*
 * Works out which rows of a grouped view a list shows, and turns two states of that view into
 * section and row changes. visibleSections is where windows and dynamic sections are applied: bind
 * and, once bound, the option setters rerun it to refresh sections_, which the section and index
 * path lookups read. kvComputeViewChanges runs it on an old and a new state under the same
 * mappings, indexes the rows of the sections found on both sides by name, and splits them into
 * deletes, inserts, moves and rows that keep their group. stableRows then decides which of the
 * last stay in place. Until bind has run, sections_ is empty and the lookups find nothing.
 */
#include "platform/kvstore/KVViewMappings.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kvstore/KVInternal.h"

namespace rh {

KVViewMappings::KVViewMappings(std::vector<std::string> groups, std::string viewName)
    : groups_(std::move(groups)), view_(std::move(viewName)) {}
KVViewMappings::~KVViewMappings() = default;
// A copy shares the bound snapshot through state_ but has its own groups, options and sections, so
// changing the options of one leaves the other as it was.
KVViewMappings::KVViewMappings(const KVViewMappings&) = default;
KVViewMappings& KVViewMappings::operator=(const KVViewMappings&) = default;

// Sets the default and drops every per-group setting, so an override for one group has to be made
// after this call to count.
void KVViewMappings::setIsDynamicSectionForAllGroups(bool dynamic) {
    allDynamic_ = dynamic;
    dynamic_.clear();
    if (bound_) sections_ = visibleSections(state_.get());
}

void KVViewMappings::setIsDynamicSection(bool dynamic, const std::string& group) {
    dynamic_[group] = dynamic;
    if (bound_) sections_ = visibleSections(state_.get());
}

// A setting for the group itself wins over the default, also when that setting is false.
bool KVViewMappings::isDynamicSection(const std::string& group) const {
    auto it = dynamic_.find(group);
    return it == dynamic_.end() ? allDynamic_ : it->second;
}

void KVViewMappings::setRangeOptions(const KVRangeOptions& options, const std::string& group) {
    ranges_[group] = options;
    if (bound_) sections_ = visibleSections(state_.get());
}

void KVViewMappings::removeRangeOptions(const std::string& group) {
    ranges_.erase(group);
    if (bound_) sections_ = visibleSections(state_.get());
}

std::optional<KVRangeOptions> KVViewMappings::rangeOptions(const std::string& group) const {
    auto it = ranges_.find(group);
    if (it == ranges_.end()) return std::nullopt;
    return it->second;
}

// A null state, or a group the state does not have, counts as zero rows: a dynamic group then
// gives no section and any other gives a section with count 0. The sections keep the order of
// groups_.
std::vector<KVViewMappings::Visible> KVViewMappings::visibleSections(const KVViewSnapshot* state) const {
    std::vector<Visible> out;
    for (const auto& group : groups_) {
        const KVGroupRows* rows = state ? state->group(group) : nullptr;
        size_t count = rows ? rows->size() : 0;
        size_t first = 0, n = count;
        if (auto r = ranges_.find(group); r != ranges_.end()) {
            const KVRangeOptions& o = r->second;
            if (o.position == KVRangePosition::Beginning) {
                // The offset is clamped first so that count - first cannot wrap around. With 10
                // rows, offset 8 and length 5 give first 8 and n 2; offset 20 gives first 10 and n
                // 0.
                first = std::min(o.offset, count);
                n = std::min(o.length, count - first);
            } else {
                // Counted from the end: with 10 rows, offset 2 and length 5, end is 8, n is 5 and
                // first is 3, so rows 3 to 7 show.
                size_t end = count - std::min(o.offset, count);
                n = std::min(o.length, end);
                first = end - n;
            }
        }
        // n is the size of the window, not of the group: a dynamic section also disappears when
        // its group has rows but none inside the window.
        if (n == 0 && isDynamicSection(group)) continue;
        out.push_back(Visible{group, first, n});
    }
    return out;
}

// Holding the state keeps its rows alive for as long as the mappings are bound to it, whatever is
// committed later.
void KVViewMappings::bind(std::shared_ptr<const KVViewSnapshot> state, uint64_t snapshot) {
    state_ = std::move(state);
    snapshot_ = snapshot;
    bound_ = true;
    sections_ = visibleSections(state_.get());
}

void KVViewMappings::updateWithTransaction(KVReadTransaction& transaction) {
    KVViewTransaction view = transaction.ext(view_);
    bind(view.state_, transaction.snapshot());
}

size_t KVViewMappings::numberOfSections() const { return sections_.size(); }

size_t KVViewMappings::numberOfItemsInSection(size_t section) const {
    return section < sections_.size() ? sections_[section].count : 0;
}

size_t KVViewMappings::numberOfItemsInAllGroups() const {
    size_t n = 0;
    for (const auto& s : sections_) n += s.count;
    return n;
}

std::optional<std::string> KVViewMappings::groupForSection(size_t section) const {
    if (section >= sections_.size()) return std::nullopt;
    return sections_[section].group;
}

std::optional<size_t> KVViewMappings::sectionForGroup(const std::string& group) const {
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i].group == group) return i;
    return std::nullopt;
}

// path.row counts from the start of the window, so the window's first index is added: with first
// 3, row 2 is index 5 of the group.
std::optional<std::pair<std::string, size_t>> KVViewMappings::groupAndIndexForIndexPath(KVIndexPath path) const {
    if (path.section >= sections_.size()) return std::nullopt;
    const Visible& s = sections_[path.section];
    if (path.row >= s.count) return std::nullopt;
    return std::make_pair(s.group, s.first + path.row);
}

namespace {

struct Placed {
    const KVRow* row;  // identity of the stored version: a rewrite makes a new row
    const std::string* group;  // the visible section's, which outlives the comparison
    KVIndexPath path;
};

// A row's (collection, key) in the row's own strings: the rows outlive the comparison, so the
// tables of both sides are built without a string per row.
struct RowName {
    std::string_view collection, key;
    bool operator==(const RowName& o) const { return key == o.key && collection == o.collection; }
};

// The rows of one side by name, in the order they were added, with an open-addressed index over
// them (hashed by key alone: the rows of a view share a few collections); the first row added
// under a name stays.
class PlacedRows {
public:
    // The slot count is a power of two, so that slotOf can wrap with a mask, and at least twice
    // atMost, so that an empty slot is left to end each probe: 20 rows get 64 slots. The table
    // does not grow, so atMost must be no less than the number of rows added.
    explicit PlacedRows(size_t atMost) {
        size_t slots = 16;
        while (slots < atMost * 2) slots <<= 1;
        slots_.assign(slots, kEmpty);
        rows_.reserve(atMost);
    }
    void add(RowName name, Placed placed) {
        size_t& slot = slots_[slotOf(name)];
        if (slot != kEmpty) return;
        slot = rows_.size();
        rows_.emplace_back(name, placed);
    }
    // The pointer leads into rows_, so it holds only while nothing more is added;
    // kvComputeViewChanges fills both tables before its first lookup.
    const Placed* find(const RowName& name) const {
        const size_t at = slots_[slotOf(name)];
        return at == kEmpty ? nullptr : &rows_[at].second;
    }
    const std::vector<std::pair<RowName, Placed>>& rows() const { return rows_; }

private:
    static constexpr size_t kEmpty = SIZE_MAX;
    // The slot holding `name`, else the empty slot where it would go.
    size_t slotOf(const RowName& name) const {
        const size_t mask = slots_.size() - 1;
        for (size_t i = std::hash<std::string_view>{}(name.key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == kEmpty || rows_[slots_[i]].first == name) return i;
        }
    }
    std::vector<size_t> slots_;
    std::vector<std::pair<RowName, Placed>> rows_;
};

// The rows, among those in both lists of one group (in old order, with their new indexes), that
// stay in place: the heaviest increasing run of new indexes, where rows that were not rewritten
// weigh more than all rewritten ones together (they never reorder among themselves).
std::vector<bool> stableRows(const std::vector<size_t>& newIndex, const std::vector<bool>& rewritten, size_t newCount) {
    size_t n = newIndex.size();
    // Rewritten rows weigh 1 each, at most n together, so one untouched row at n + 1 outweighs
    // them. With three untouched rows at new indexes 2, 0, 1 the weight is 4 each: the best run is
    // 0, 1 with weight 8, and only the first row moves.
    const uint64_t heavy = uint64_t(n) + 1;
    // Fenwick tree over new indexes holding (best weight, element) prefix maxima.
    std::vector<std::pair<uint64_t, size_t>> tree(newCount + 1, {0, SIZE_MAX});
    std::vector<uint64_t> best(n);
    std::vector<size_t> prev(n, SIZE_MAX);
    for (size_t i = 0; i < n; ++i) {
        std::pair<uint64_t, size_t> m{0, SIZE_MAX};
        // Tree position k stands for new index k - 1, so this walk covers just the indexes below
        // the row's own, and the run stays increasing. k & (~k + 1) is the lowest set bit of k.
        for (size_t k = newIndex[i]; k > 0; k -= k & (~k + 1)) m = std::max(m, tree[k]);
        best[i] = m.first + (rewritten[i] ? 1 : heavy);
        prev[i] = m.second;
        for (size_t k = newIndex[i] + 1; k <= newCount; k += k & (~k + 1))
            if (tree[k].first < best[i]) tree[k] = {best[i], i};
    }
    std::vector<bool> stable(n, false);
    size_t at = SIZE_MAX;
    uint64_t top = 0;
    for (size_t i = 0; i < n; ++i)
        if (best[i] > top) top = best[i], at = i;
    // prev links each row to the one before it in its best run, so walking back from the heaviest
    // end marks the whole run.
    while (at != SIZE_MAX) {
        stable[at] = true;
        at = prev[at];
    }
    return stable;
}

}  // namespace

// Either state may be null and then has no rows. Changes are appended to out, which is not cleared
// first.
Status kvComputeViewChanges(const KVViewMappings& mappings, const KVViewSnapshot* oldState,
                            const KVViewSnapshot* newState, KVViewChanges& out) {
    auto oldSections = mappings.visibleSections(oldState);
    auto newSections = mappings.visibleSections(newState);
    std::map<std::string, size_t> oldIndex, newIndex;
    for (size_t i = 0; i < oldSections.size(); ++i) oldIndex[oldSections[i].group] = i;
    for (size_t i = 0; i < newSections.size(); ++i) newIndex[newSections[i].group] = i;

    for (size_t i = 0; i < oldSections.size(); ++i)
        if (!newIndex.count(oldSections[i].group))
            out.sections.push_back(KVSectionChange{KVChangeType::Delete, i, oldSections[i].group});
    for (size_t i = 0; i < newSections.size(); ++i)
        if (!oldIndex.count(newSections[i].group))
            out.sections.push_back(KVSectionChange{KVChangeType::Insert, i, newSections[i].group});

    // Rows of sections present on both sides; whole sections inserted or deleted carry their rows.
    auto collect = [](const KVViewSnapshot* state, const std::vector<KVViewMappings::Visible>& sections,
                      const std::map<std::string, size_t>& other) {
        size_t count = 0;
        for (const auto& v : sections) count += v.count;
        PlacedRows rows(count);
        for (size_t s = 0; s < sections.size(); ++s) {
            const auto& v = sections[s];
            // The section change stands for the rows of a section that only one side has. A row
            // that goes from a deleted section into one that stays is therefore reported as an
            // insert, not as a move.
            if (!other.count(v.group)) continue;
            const KVGroupRows* g = state ? state->group(v.group) : nullptr;
            for (size_t r = 0; g && r < v.count; ++r) {
                const KVRow& row = *g->at(v.first + r);
                // The path holds the row's index within the window, not within the group, and the
                // group pointer leads into the caller's section list, which must outlive the
                // table.
                rows.add(RowName{row.collection, row.key}, Placed{&row, &v.group, KVIndexPath{s, r}});
            }
        }
        return rows;
    };
    auto before = collect(oldState, oldSections, newIndex);
    auto after = collect(newState, newSections, oldIndex);

    auto change = [](KVChangeType type, const Placed* from, const Placed* to) {
        KVRowChange c;
        c.type = type;
        const KVRow* row = to ? to->row : from->row;
        c.collection = row->collection;
        c.key = row->key;
        if (from) {
            c.indexPath = from->path;
            c.originalGroup = *from->group;
        }
        if (to) {
            c.newIndexPath = to->path;
            c.finalGroup = *to->group;
        }
        // An insert has no old group and a delete no new one; the known group is copied so that
        // both fields are filled in each change.
        if (!from) c.originalGroup = c.finalGroup;
        if (!to) c.finalGroup = c.originalGroup;
        return c;
    };

    std::vector<KVRowChange> deletes, inserts, moves, updates;
    // Rows that stay in one section, per section, in old order.
    struct Common {
        const Placed* from;
        const Placed* to;
    };
    std::map<size_t, std::vector<Common>> common;
    for (const auto& [name, from] : before.rows()) {
        // Groups are compared by name, not by section number, because the same group can have
        // another number on the new side once a section before it has come or gone.
        const Placed* to = after.find(name);
        if (!to) {
            deletes.push_back(change(KVChangeType::Delete, &from, nullptr));
        } else if (*to->group != *from.group) {
            moves.push_back(change(KVChangeType::Move, &from, to));
        } else {
            common[from.path.section].push_back(Common{&from, to});
        }
    }
    for (const auto& [name, to] : after.rows())
        if (!before.find(name)) inserts.push_back(change(KVChangeType::Insert, nullptr, &to));

    for (auto& [section, rows] : common) {
        // stableRows needs its rows in old order: only then does an increasing run of new indexes
        // mean rows that kept their order.
        std::sort(rows.begin(), rows.end(), [](const Common& a, const Common& b) { return a.from->path.row < b.from->path.row; });
        std::vector<size_t> idx;
        std::vector<bool> rewritten;
        size_t newCount = 0;
        for (const auto& c : rows) {
            idx.push_back(c.to->path.row);
            rewritten.push_back(c.from->row != c.to->row);
            newCount = std::max(newCount, c.to->path.row + 1);
        }
        auto stable = stableRows(idx, rewritten, newCount);
        for (size_t i = 0; i < rows.size(); ++i) {
            // A rewritten row that also loses its place gives a Move alone, with no Update beside
            // it. An untouched row that is stable gives nothing, even if its index shifted.
            if (!stable[i]) moves.push_back(change(KVChangeType::Move, rows[i].from, rows[i].to));
            else if (rewritten[i]) updates.push_back(change(KVChangeType::Update, rows[i].from, rows[i].to));
        }
    }

    // byOld reads indexPath unchecked, so it suits only changes built with a from side; inserts
    // have none and are sorted by byNew.
    auto byOld = [](const KVRowChange& a, const KVRowChange& b) {
        return std::make_pair(a.indexPath->section, a.indexPath->row) < std::make_pair(b.indexPath->section, b.indexPath->row);
    };
    auto byNew = [](const KVRowChange& a, const KVRowChange& b) {
        return std::make_pair(a.newIndexPath->section, a.newIndexPath->row) <
               std::make_pair(b.newIndexPath->section, b.newIndexPath->row);
    };
    std::sort(deletes.begin(), deletes.end(), byOld);
    std::sort(inserts.begin(), inserts.end(), byNew);
    std::sort(moves.begin(), moves.end(), byOld);
    std::sort(updates.begin(), updates.end(), byOld);
    for (auto* list : {&deletes, &inserts, &moves, &updates})
        for (auto& c : *list) out.rows.push_back(std::move(c));
    return okStatus();
}

}  // namespace rh
