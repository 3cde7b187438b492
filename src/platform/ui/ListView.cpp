#include "platform/ui/ListView.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UIInternal.h"

namespace rh {

namespace list_view_detail {

std::string pathText(IndexPath p) {
    return "row " + std::to_string(p.row) + " in section " + std::to_string(p.section);
}

template <class T>
size_t countBelow(const std::vector<T>& sorted, T value) {
    return size_t(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

// The new index after removals below it and additions at or below it.
size_t shiftIndex(size_t old, const std::vector<size_t>& removedSorted, const std::vector<size_t>& addedSorted) {
    size_t n = old - countBelow(removedSorted, old);
    for (size_t a : addedSorted) {
        if (a <= n) ++n;
        else break;
    }
    return n;
}

// a < b, spelled out: the compiler leaves the three-way comparison of index paths out of line.
inline bool pathBefore(IndexPath a, IndexPath b) { return a.section < b.section || (a.section == b.section && a.row < b.row); }

// "delete" -> "deleted", "reload" -> "reloaded".
std::string past(std::string_view verb) {
    std::string out(verb);
    out += out.ends_with('e') ? "d" : "ed";
    return out;
}

bool rowPathsPlainlyValid(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after);
std::string rowPathProblem(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after);
std::string rowCountProblem(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after);

}  // namespace list_view_detail

void ReusableView::describe(std::ostream& out) const {
    View::describe(out);
    if (!reuseIdentifier_.empty()) out << " reuse=" << reuseIdentifier_;
    if (selected_) out << " selected";
    if (highlighted_) out << " highlighted";
}

bool BatchUpdate::empty() const {
    return deletedSections.empty() && insertedSections.empty() && reloadedSections.empty() && movedSections.empty() &&
           deletedRows.empty() && insertedRows.empty() && reloadedRows.empty() && movedRows.empty();
}

void BatchUpdate::clear() {
    deletedSections.clear();
    insertedSections.clear();
    reloadedSections.clear();
    movedSections.clear();
    deletedRows.clear();
    insertedRows.clear();
    reloadedRows.clear();
    movedRows.clear();
    animated = false;
}

std::string checkBatchUpdate(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after) {
    using list_view_detail::pathText;
    // Sections.
    std::map<size_t, const char*> oldSections;  // what happened to each old section
    auto claimOld = [&](size_t s, const char* what) -> std::string {
        if (s >= before.size())
            return std::string("cannot ") + what + " section " + std::to_string(s) + ": there were only " +
                   std::to_string(before.size()) + " sections before the update";
        auto [it, fresh] = oldSections.emplace(s, what);
        if (!fresh)
            return "section " + std::to_string(s) + " is both " + list_view_detail::past(it->second) + " and " +
                   list_view_detail::past(what) + " in one update";
        return {};
    };
    std::set<size_t> newSections;
    auto claimNew = [&](size_t s, const char* what) -> std::string {
        if (s >= after.size())
            return std::string("cannot ") + what + " section " + std::to_string(s) + ": there are only " +
                   std::to_string(after.size()) + " sections after the update";
        if (!newSections.insert(s).second) return "section " + std::to_string(s) + " is the target of two changes";
        return {};
    };
    for (size_t s : b.deletedSections)
        if (auto e = claimOld(s, "delete"); !e.empty()) return e;
    for (size_t s : b.reloadedSections)
        if (auto e = claimOld(s, "reload"); !e.empty()) return e;
    for (auto [from, to] : b.movedSections) {
        if (auto e = claimOld(from, "move"); !e.empty()) return e;
        if (auto e = claimNew(to, "move"); !e.empty()) return e;
    }
    for (size_t s : b.insertedSections)
        if (auto e = claimNew(s, "insert"); !e.empty()) return e;
    size_t expectedSections = before.size() - b.deletedSections.size() + b.insertedSections.size();
    if (after.size() != expectedSections) {
        std::ostringstream m;
        m << "invalid number of sections: " << after.size() << " after the update, " << before.size()
          << " before, " << b.insertedSections.size() << " inserted, " << b.deletedSections.size() << " deleted";
        return m.str();
    }

    // Rows: old paths. A batch whose paths are all in range and each claimed once (the usual case)
    // needs none of the bookkeeping that names a problem.
    if (!list_view_detail::rowPathsPlainlyValid(b, before, after))
        if (auto e = list_view_detail::rowPathProblem(b, before, after); !e.empty()) return e;

    // Per surviving section: the counts must add up.
    return list_view_detail::rowCountProblem(b, before, after);
}

namespace list_view_detail {

// True when every old path (deletes, reloads, move sources) lies within the counts before and is
// named once, and every new path (inserts, move targets) within the counts after and named once.
bool rowPathsPlainlyValid(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after) {
    auto inRange = [](IndexPath p, const std::vector<size_t>& counts) {
        return p.section < counts.size() && p.row < counts[p.section];
    };
    // Most batches name no moves and each list in increasing order: then no list names a path
    // twice, and deletes and reloads are told apart by one walk of both, with nothing stored.
    if (b.movedRows.empty()) {
        enum class Order { Increasing, Other, OutOfRange };
        auto order = [&](const std::vector<IndexPath>& paths, const std::vector<size_t>& counts) {
            Order o = Order::Increasing;
            for (size_t i = 0; i < paths.size(); ++i) {
                if (!inRange(paths[i], counts)) return Order::OutOfRange;
                if (i > 0 && !pathBefore(paths[i - 1], paths[i])) o = Order::Other;
            }
            return o;
        };
        const Order deletes = order(b.deletedRows, before), reloads = order(b.reloadedRows, before),
                    inserts = order(b.insertedRows, after);
        if (deletes == Order::OutOfRange || reloads == Order::OutOfRange || inserts == Order::OutOfRange) return false;
        if (deletes == Order::Increasing && reloads == Order::Increasing && inserts == Order::Increasing) {
            auto d = b.deletedRows.begin(), r = b.reloadedRows.begin();
            while (d != b.deletedRows.end() && r != b.reloadedRows.end()) {
                if (*d == *r) return false;
                if (pathBefore(*d, *r)) ++d;
                else ++r;
            }
            return true;
        }
    }
    // Sorted by merging the lists when each came in order (callers mostly name rows in order).
    std::vector<IndexPath> paths;
    std::vector<size_t> runEnds;
    bool inOrder = true;
    auto endRun = [&](size_t start) {
        if (start == paths.size()) return;
        inOrder = inOrder && std::is_sorted(paths.begin() + long(start), paths.end());
        runEnds.push_back(paths.size());
    };
    auto unique = [&] {
        if (!inOrder) {
            std::sort(paths.begin(), paths.end());
        } else {
            for (size_t i = 1; i < runEnds.size(); ++i)
                std::inplace_merge(paths.begin(), paths.begin() + long(runEnds[i - 1]), paths.begin() + long(runEnds[i]));
        }
        return std::adjacent_find(paths.begin(), paths.end()) == paths.end();
    };
    paths.reserve(std::max(b.deletedRows.size() + b.reloadedRows.size(), b.insertedRows.size()) + b.movedRows.size());
    for (const auto* list : {&b.deletedRows, &b.reloadedRows}) {
        size_t start = paths.size();
        for (auto p : *list) {
            if (!inRange(p, before)) return false;
            paths.push_back(p);
        }
        endRun(start);
    }
    size_t start = paths.size();
    for (auto& [from, to] : b.movedRows) {
        if (!inRange(from, before)) return false;
        paths.push_back(from);
    }
    endRun(start);
    if (!unique()) return false;
    paths.clear();
    runEnds.clear();
    inOrder = true;
    start = 0;
    for (auto p : b.insertedRows) {
        if (!inRange(p, after)) return false;
        paths.push_back(p);
    }
    endRun(start);
    start = paths.size();
    for (auto& [from, to] : b.movedRows) {
        if (!inRange(to, after)) return false;
        paths.push_back(to);
    }
    endRun(start);
    return unique();
}

// The first problem among the row paths, in the order the platform reports them.
std::string rowPathProblem(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after) {
    std::map<IndexPath, const char*> oldRows;
    auto claimOldRow = [&](IndexPath p, const char* what) -> std::string {
        if (p.section >= before.size() || p.row >= before[p.section])
            return std::string("cannot ") + what + " " + pathText(p) + ": beyond the counts before the update (" +
                   (p.section < before.size() ? std::to_string(before[p.section]) + " rows" : "no such section") + ")";
        auto [it, fresh] = oldRows.emplace(p, what);
        if (!fresh) {
            if (std::string_view(it->second) == what)
                return pathText(p) + " is " + list_view_detail::past(what) + " twice in one update";
            return pathText(p) + " is both " + list_view_detail::past(it->second) + " and " +
                   list_view_detail::past(what) + " in one update";
        }
        return {};
    };
    std::set<IndexPath> newRows;
    auto claimNewRow = [&](IndexPath p, const char* what) -> std::string {
        if (p.section >= after.size() || p.row >= after[p.section])
            return std::string("cannot ") + what + " " + pathText(p) + ": beyond the counts after the update (" +
                   (p.section < after.size() ? std::to_string(after[p.section]) + " rows" : "no such section") + ")";
        if (!newRows.insert(p).second) return pathText(p) + " is the target of two changes";
        return {};
    };
    for (auto p : b.deletedRows)
        if (auto e = claimOldRow(p, "delete"); !e.empty()) return e;
    for (auto p : b.reloadedRows)
        if (auto e = claimOldRow(p, "reload"); !e.empty()) return e;
    for (auto [from, to] : b.movedRows) {
        if (auto e = claimOldRow(from, "move"); !e.empty()) return e;
        if (auto e = claimNewRow(to, "move"); !e.empty()) return e;
    }
    for (auto p : b.insertedRows)
        if (auto e = claimNewRow(p, "insert"); !e.empty()) return e;
    return {};
}

namespace {
std::string rowCountMessage(size_t newSection, size_t after, size_t before, size_t inserted, size_t deleted,
                            size_t movedIn, size_t movedOut) {
    std::ostringstream m;
    m << "invalid number of rows in section " << newSection << ": " << after << " after the update, " << before
      << " before, " << inserted << " inserted, " << deleted << " deleted, " << movedIn << " moved in, " << movedOut
      << " moved out";
    return m.str();
}
}  // namespace

std::string rowCountProblem(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after) {
    // Each section's rows deleted, moved out, inserted and moved in, counted into the caller's storage.
    auto countRows = [&b](auto& deleted, auto& movedOut, auto& inserted, auto& movedIn) {
        for (auto p : b.deletedRows) ++deleted[p.section];
        for (auto [from, to] : b.movedRows) {
            ++movedOut[from.section];
            ++movedIn[to.section];
        }
        for (auto p : b.insertedRows) ++inserted[p.section];
    };
    // Without section changes every section keeps its number (the section check saw as many
    // after as before); a few sections are counted on the stack.
    constexpr size_t kFewSections = 8;
    if (b.deletedSections.empty() && b.insertedSections.empty() && b.reloadedSections.empty() &&
        b.movedSections.empty() && before.size() <= kFewSections && after.size() == before.size()) {
        std::array<size_t, kFewSections> deleted{}, movedOut{}, inserted{}, movedIn{};
        countRows(deleted, movedOut, inserted, movedIn);
        for (size_t s = 0; s < before.size(); ++s) {
            const size_t expected = before[s] - deleted[s] - movedOut[s] + inserted[s] + movedIn[s];
            if (after[s] != expected)
                return rowCountMessage(s, after[s], before[s], inserted[s], deleted[s], movedIn[s], movedOut[s]);
        }
        return {};
    }
    BatchMapping mapping(b, before, after, false);
    std::set<size_t> reloaded(b.reloadedSections.begin(), b.reloadedSections.end());
    std::vector<size_t> deleted(before.size()), movedOut(before.size()), inserted(after.size()), movedIn(after.size());
    countRows(deleted, movedOut, inserted, movedIn);
    for (size_t s = 0; s < before.size(); ++s) {
        auto ns = mapping.newSection(s);
        if (!ns || reloaded.count(s)) continue;
        size_t expected = before[s] - deleted[s] - movedOut[s] + inserted[*ns] + movedIn[*ns];
        if (after[*ns] != expected)
            return rowCountMessage(*ns, after[*ns], before[s], inserted[*ns], deleted[s], movedIn[*ns], movedOut[s]);
    }
    return {};
}

}  // namespace list_view_detail

BatchMapping::BatchMapping(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after,
                           bool rows) {
    reset(b, before, after, rows);
}

namespace {
// Appends the rows of `paths` in section 0 below `rowLimit` to `out`.
void appendRowsOfSection(std::vector<size_t>& out, const std::vector<IndexPath>& paths, size_t rowLimit) {
    size_t n = out.size();
    out.resize(n + paths.size());
    for (auto p : paths)
        if (p.section == 0 && p.row < rowLimit) out[n++] = p.row;
    out.resize(n);
}

// Sizes `lists` to n empty lists, keeping the storage of those it had.
void emptyLists(std::vector<std::vector<size_t>>& lists, size_t n) {
    if (lists.size() > n) lists.resize(n);
    for (auto& v : lists) v.clear();
    lists.resize(n);
}
}  // namespace

void BatchMapping::reset(const BatchUpdate& b, const std::vector<size_t>& before, const std::vector<size_t>& after,
                         bool rows) {
    sections_.assign(before.size(), std::nullopt);
    rows_ = false;
    moves_.clear();
    std::vector<size_t> removedSections, addedSections;
    std::map<size_t, size_t> sectionMoves;
    for (size_t s : b.deletedSections) removedSections.push_back(s);
    for (auto [from, to] : b.movedSections) {
        removedSections.push_back(from);
        addedSections.push_back(to);
        sectionMoves[from] = to;
    }
    for (size_t s : b.insertedSections) addedSections.push_back(s);
    std::sort(removedSections.begin(), removedSections.end());
    std::sort(addedSections.begin(), addedSections.end());
    std::set<size_t> deletedSet(b.deletedSections.begin(), b.deletedSections.end());
    for (size_t s = 0; s < before.size(); ++s) {
        if (deletedSet.count(s)) continue;
        if (auto it = sectionMoves.find(s); it != sectionMoves.end()) sections_[s] = it->second;
        else sections_[s] = list_view_detail::shiftIndex(s, removedSections, addedSections);
    }
    if (!rows) return;

    // Rows: survivors fill, in order, the new places that inserts and move targets leave free; a
    // reloaded row keeps its place (and is gone: its cell is recycled).
    rows_ = true;
    before_ = before;
    emptyLists(takenRows_, after.size());
    // One section without moves (the usual batch): each list copied in one pass.
    const bool oneSection = b.movedRows.empty() && takenRows_.size() == 1 && before.size() == 1;
    if (oneSection) {
        appendRowsOfSection(takenRows_[0], b.insertedRows, SIZE_MAX);
    } else {
        for (auto [from, to] : b.movedRows)
            if (to.section < takenRows_.size()) takenRows_[to.section].push_back(to.row);
        for (auto p : b.insertedRows)
            if (p.section < takenRows_.size()) takenRows_[p.section].push_back(p.row);
    }
    for (auto& v : takenRows_)
        if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
    emptyLists(removedRows_, before.size());
    emptyLists(reloadedRows_, before.size());
    auto inBefore = [&](IndexPath p) { return p.section < before.size() && p.row < before[p.section]; };
    if (oneSection) {
        appendRowsOfSection(removedRows_[0], b.deletedRows, before[0]);
        appendRowsOfSection(reloadedRows_[0], b.reloadedRows, before[0]);
    } else {
        for (auto p : b.deletedRows)
            if (inBefore(p)) removedRows_[p.section].push_back(p.row);
        for (auto [from, to] : b.movedRows)
            if (inBefore(from)) removedRows_[from.section].push_back(from.row);
        for (auto p : b.reloadedRows)
            if (inBefore(p)) reloadedRows_[p.section].push_back(p.row);
    }
    for (auto* lists : {&removedRows_, &reloadedRows_})
        for (auto& v : *lists)
            if (!std::is_sorted(v.begin(), v.end())) std::sort(v.begin(), v.end());
    std::set<size_t> reloadedSections(b.reloadedSections.begin(), b.reloadedSections.end());
    sectionGone_.assign(before.size(), false);
    for (size_t s = 0; s < before.size(); ++s) {
        auto ns = sections_[s];
        sectionGone_[s] = !ns || reloadedSections.count(s) || *ns >= takenRows_.size();
    }
    // A moved row lands on its target whatever happened to its section; the last move of a row wins.
    for (auto [from, to] : b.movedRows)
        if (inBefore(from)) moves_.emplace_back(from, to);
    std::stable_sort(moves_.begin(), moves_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<size_t> BatchMapping::newSection(size_t old) const {
    return old < sections_.size() ? sections_[old] : std::nullopt;
}

std::optional<IndexPath> BatchMapping::newPath(IndexPath old) const {
    if (!rows_ || old.section >= before_.size() || old.row >= before_[old.section]) return std::nullopt;
    auto move = std::upper_bound(moves_.begin(), moves_.end(), old,
                                 [](const IndexPath& p, const auto& m) { return p < m.first; });
    if (move != moves_.begin() && std::prev(move)->first == old) return std::prev(move)->second;
    if (sectionGone_[old.section]) return std::nullopt;
    const auto& removed = removedRows_[old.section];
    auto below = std::lower_bound(removed.begin(), removed.end(), old.row);
    if (below != removed.end() && *below == old.row) return std::nullopt;
    if (std::binary_search(reloadedRows_[old.section].begin(), reloadedRows_[old.section].end(), old.row))
        return std::nullopt;
    // The survivor's rank among the rows kept in place, then the free place of that rank: the
    // taken places t[j] with t[j] - j <= rank come before it (t sorted, each place taken once).
    size_t ns = *sections_[old.section];
    size_t rank = old.row - size_t(below - removed.begin());
    const auto& taken = takenRows_[ns];
    size_t lo = 0, hi = taken.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (taken[mid] - mid <= rank) lo = mid + 1;
        else hi = mid;
    }
    return IndexPath{ns, rank + lo};
}

// --- ListView ---

namespace {
uint64_t nextListSerial() {
    static uint64_t last = 0;  // main thread only
    return ++last;
}
}  // namespace

ListView::ListView(Rect frame) : ScrollView(frame), serial_(nextListSerial()) {}

ListView::~ListView() = default;

void ListView::registerCellFactory(const std::string& identifier, CellFactory factory) {
    RH_DCHECK_MAIN_THREAD();
    factories_[identifier] = std::move(factory);
}

void ListView::registerNib(const std::string& nibName, const std::string& identifier) {
    RH_DCHECK_MAIN_THREAD();
    if (!Storyboard::hasNib(nibName)) {
        uiConsistencyFailure(UIRule::UnknownNib, nibName);
        return;
    }
    factories_[identifier] = [nibName] { return std::dynamic_pointer_cast<ReusableView>(Storyboard::loadNib(nibName)); };
}

namespace list_view_detail {
// Identifiers are short: compared in place rather than through a library call per cell, up to
// sixteen bytes by two loads each that between them cover every byte (overlapping when shorter
// than both), none read past the end.
inline bool sameIdentifier(const std::string& a, const std::string& b) {
    const size_t n = a.size();
    if (n != b.size()) return false;
    const char *p = a.data(), *q = b.data();
    auto load = [](const char* s, auto word) {
        std::memcpy(&word, s, sizeof word);
        return word;
    };
    if (n >= 8) {
        if (n > 16) return std::memcmp(p, q, n) == 0;
        return ((load(p, uint64_t()) ^ load(q, uint64_t())) | (load(p + n - 8, uint64_t()) ^ load(q + n - 8, uint64_t()))) == 0;
    }
    if (n >= 4)
        return ((load(p, uint32_t()) ^ load(q, uint32_t())) | (load(p + n - 4, uint32_t()) ^ load(q + n - 4, uint32_t()))) == 0;
    if (n == 0) return true;
    // One to three bytes: the first, the middle and the last cover them.
    return p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1];
}
}  // namespace list_view_detail

// The last registration and queue are found again without the map (and without the registers the
// map search saves): a list of one kind of cell asks for them twice per cell that comes or goes.
inline const ListView::CellFactory* ListView::findFactory(const std::string& identifier) const {
    if (lastFactory_ && list_view_detail::sameIdentifier(lastFactory_->first, identifier)) [[likely]]
        return &lastFactory_->second;
    return findFactoryInMap(identifier);
}

const ListView::CellFactory* ListView::findFactoryInMap(const std::string& identifier) const {
    auto it = factories_.find(identifier);
    if (it == factories_.end()) return nullptr;
    lastFactory_ = &*it;
    lastOfOneIdentifier_ = lastQueue_ && lastQueue_->first == it->first;
    return &it->second;
}

bool ListView::isRegistered(const std::string& identifier) const { return findFactory(identifier) != nullptr; }

ReuseQueue& ListView::queueFor(const std::string& identifier) {
    if (lastQueue_ && list_view_detail::sameIdentifier(lastQueue_->first, identifier)) return lastQueue_->second;
    return queueInMap(identifier);
}

ReuseQueue& ListView::queueInMap(const std::string& identifier) {
    lastQueue_ = &*queues_.try_emplace(identifier).first;
    lastOfOneIdentifier_ = lastFactory_ && lastFactory_->first == lastQueue_->first;
    return lastQueue_->second;
}

std::shared_ptr<ReusableView> ListView::dequeueReusable(const std::string& identifier) {
    RH_DCHECK_MAIN_THREAD();
    return takeQueuedOrMake(identifier, queueFor(identifier));
}

void ListView::unparkOutsidePass(ReusableView& c) { c.removeHeldFromSuperview(); }

inline void ListView::unpark(ReusableView& c) {
    if (c.listCellMarks_ & kParkHid) {
        // What setHidden(false) does for a view that is no window (see parkCell).
        c.geometry_.hidden = false;
        Layer::markDrawingChanged();
    }
    // The marks are written once: lent in a pass, none otherwise.
    if (c.superview_ == this && laying_) [[likely]] {
        c.listCellMarks_ = kLent;
        ++lentCells_;
        return;
    }
    c.listCellMarks_ = 0;
    if (c.superview_ == this) unparkOutsidePass(c);  // else taken out of the tree while it waited
}

// The cell moves from the queue to the caller without a count taken or dropped.
inline std::shared_ptr<ReusableView> ListView::takeQueued(std::shared_ptr<ReusableView>&& taken) {
    std::shared_ptr<ReusableView> cell = std::move(taken);
    ReusableView& c = *cell;
    if (c.listCellMarks_ & kParked) unpark(c);
    c.prepareForReuse();
    return cell;
}

// The candidates are the last eight cells whose byte is the size's (one word compared at once, an
// exact test per byte: no borrow runs from one byte into the next); each is checked by its size,
// from the latest, so a byte shared by two sizes only costs a check.
inline std::shared_ptr<ReusableView> ReuseQueue::takeSized(double width, double height) {
    const size_t n = cells_.size();
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    uint64_t word;
    std::memcpy(&word, tags_.data() + n, sizeof word);  // the bytes of cells n - 8 .. n - 1
    const uint64_t x = word ^ (0x0101010101010101ull * sizeTag(width, height));
    // 0x80 in each byte of x that is 0.
    uint64_t same = ~(((x & kLow7) + kLow7) | x | kLow7);
    const uint64_t w = std::bit_cast<uint64_t>(width), h = std::bit_cast<uint64_t>(height);
    while (same) {
        const size_t byte = size_t(63 - std::countl_zero(same)) >> 3;  // 7: the last cell
        QueuedCell& q = cells_[n - kLook + byte];
        if (((std::bit_cast<uint64_t>(q.size.width) ^ w) | (std::bit_cast<uint64_t>(q.size.height) ^ h)) == 0) [[likely]] {
            // The cell is taken from its place and the last one moves there with its size and
            // byte (onto itself when the match is the last: no branch on where it is), field by
            // field: a cell moved through a temporary went to the stack and back, and one moved
            // to the back first was read straight back across the stores that put it there.
            QueuedCell& b = cells_.back();
            std::shared_ptr<ReusableView> cell = std::move(q.cell);
            q.cell = std::move(b.cell);
            q.size.width = b.size.width;
            q.size.height = b.size.height;
            uint8_t* tags = tags_.data() + n;
            tags[byte] = tags[kLook - 1];
            cells_.pop_back();
            tags_.pop_back();
            return cell;
        }
        same &= ~(uint64_t(0x80) << (byte * 8));
    }
    return takeLast();
}

std::shared_ptr<ReusableView> ListView::makeRegistered(const CellFactory& factory, const std::string& identifier) {
    auto cell = factory();
    if (!cell) return nullptr;
    cell->reuseIdentifier_ = identifier;
    return cell;
}

std::shared_ptr<ReusableView> ListView::takeQueuedOrMake(const std::string& identifier, ReuseQueue& queue) {
    if (!queue.empty()) return takeQueued(queue.takeLast());
    const CellFactory* f = findFactory(identifier);
    if (!f) return nullptr;
    return makeRegistered(*f, identifier);
}

std::shared_ptr<ReusableView> ListView::unregisteredCell(const std::string& identifier, IndexPath path) {
    uiConsistencyFailure(UIRule::UnknownReuseIdentifier, "no cell registered for identifier \"" + identifier + "\" (" +
                                                             list_view_detail::pathText(path) + ")");
    auto empty = makeEmptyCell();
    empty->reuseIdentifier_ = identifier;
    return empty;
}

// The whole way of a queued cell back to a row in one function: the registration, its queue, the
// size preference, the take.
std::shared_ptr<ReusableView> ListView::dequeueReusable(const std::string& identifier, IndexPath path, bool forPath) {
    RH_DCHECK_MAIN_THREAD();
    const CellFactory* factory = findFactory(identifier);
    if (!factory) [[unlikely]]
        return unregisteredCell(identifier, path);
    // findFactory left the registration of this identifier as the last one found.
    ReuseQueue& queue = lastOfOneIdentifier_ ? lastQueue_->second : queueFor(identifier);
    const size_t queued = queue.size();
    if (queued == 0) return makeRegistered(*factory, identifier);
    if (!forPath || queued == 1) return takeQueued(queue.takeLast());
    // A table's row is sized in place from its column (no call, nothing written and read back).
    const Size size = cellSize(path);
    return takeQueued(queue.takeSized(size.width, size.height));
}

void ListView::recycle(const std::shared_ptr<ReusableView>& cell) {
    // The copy the reuse queue takes, made first: it keeps the cell alive across the removal's
    // callbacks (in place of the removal's own keep-alive) and is then moved into the queue.
    std::shared_ptr<ReusableView> held = cell;
    held->removeHeldFromSuperview();
    held->setSelected(false);
    held->setHighlighted(false);
    if (!held->reuseIdentifier_.empty()) {
        ReusableView& c = *held;
        queueFor(c.reuseIdentifier_).push(std::move(held), c.geometry_);
    }
}

inline ReuseQueue* ListView::parkingQueue(ReusableView& c) {
    if (c.superview_ != this || c.reuseIdentifier_.empty()) return nullptr;
    if (c.queueList_ != serial_) [[unlikely]] {
        c.queue_ = &queueFor(c.reuseIdentifier_);
        c.queueList_ = serial_;
    }
    ReuseQueue* queue = c.queue_;
    return queue->size() < kMaxParked ? queue : nullptr;
}

inline void ListView::parkCell(ReusableView& c) {
    // Leaving the screen ends what leaving the window would (animations, focus); the cell stays
    // in the window, hidden.
    // Hidden as its layer's setHidden does it, in the geometry the view keeps for the layer (the
    // layer's own lines are not read): setHidden's own step, the focus inside resigned, is the
    // one endWindowActivity took, and a cell is no window.
    if (Window* w = stepWindow()) c.endWindowActivity(*w);
    if (!c.isHidden()) {
        c.geometry_.hidden = true;
        Layer::markDrawingChanged();
        c.listCellMarks_ |= kParkHid;
    }
    c.listCellMarks_ |= kParked;
    c.setSelected(false);
    c.setHighlighted(false);
}

void ListView::recycleCell(const std::shared_ptr<ReusableView>& cell) {
    ReusableView& c = *cell;
    if (ReuseQueue* queue = parkingQueue(c)) {
        parkCell(c);
        queue->push(std::shared_ptr<ReusableView>(cell), c.geometry_);
    } else {
        recycle(cell);
    }
}

void ListView::recycleCellTaking(std::shared_ptr<ReusableView>& cell) {
    ReusableView& c = *cell;
    if (ReuseQueue* queue = parkingQueue(c)) [[likely]] {
        parkCell(c);
        queue->push(std::move(cell), c.geometry_);
    } else {
        recycle(cell);
    }
}

void ListView::willRemoveSubview(View* subview) {
    ScrollView::willRemoveSubview(subview);
    if (subview->listCellMarks_ & kLent) {
        subview->listCellMarks_ = 0;
        --lentCells_;
    }
}

void ListView::releaseLentCells() {
    while (lentCells_ > 0) {
        std::shared_ptr<View> lent;
        for (size_t i = 0; i < subviews_.size() && !lent; ++i)
            if (subviews_[i]->listCellMarks_ & kLent) lent = subviews_[i];
        if (!lent) {
            lentCells_ = 0;
            return;
        }
        lent->removeHeldFromSuperview();  // willRemoveSubview clears the mark and the count
    }
}

void ListView::readCounts(std::vector<size_t>& out) {
    out.assign(dataSourceSections(), 0);
    for (size_t s = 0; s < out.size(); ++s) out[s] = dataSourceRows(s);
}

void ListView::reloadData() {
    RH_DCHECK_MAIN_THREAD();
    auto keep = shared();
    if (recordsOperations_) recordOperation("reloadData", nullptr, nullptr, std::nullopt);
    finishBatchAnimations(UINT64_MAX, false);
    {
        // From the first call out (a cell's did-end-displaying) to the new layout's end.
        StaleLayout stale(*this);
        for (auto& [path, cell, frame] : visible_) {
            recycleCell(cell);
            cellDidEndDisplaying(*cell, path);
        }
        visible_.clear();
        readCounts(counts_);
        selected_.clear();
        loaded_ = true;
        layoutWidth_ = bounds().width();
        rebuildLayout();
    }
    layoutVisibleCells();
}

void ListView::rebuildLayout() {
    {
        StaleLayout stale(*this);
        ++layoutVersion_;
        computeLayout();
    }
    if (staleLayouts_ == 0 && passWaiting_) layoutVisibleCells();
}

void ListView::layoutSubviews() {
    ScrollView::layoutSubviews();
    if (loaded_ && bounds().width() != layoutWidth_) {
        layoutWidth_ = bounds().width();
        rebuildLayout();
    }
    layoutVisibleCells();
}

void ListView::didMoveToWindow() {
    ScrollView::didMoveToWindow();
    if (!window()) finishBatchAnimations(UINT64_MAX, false);
}

void ListView::layoutVisibleCells() {
    if (laying_) return;
    if (staleLayouts_ > 0) [[unlikely]] {
        passWaiting_ = true;  // run by rebuildLayout once the layout stands
        return;
    }
    if (!loaded_) {
        reloadData();
        return;
    }
    laying_ = true;
    passWaiting_ = false;
    // Held from the pass's first call out of the list (a data source, delegate or cell may let go
    // of it); a scroll step that changes no cell calls nothing out and takes no count. In an
    // offset change the hold lasts to the change's end (changeKeep_, through the did-scroll call);
    // otherwise it is `keep`, declared before the guard so that what the guard lets go of goes
    // first.
    std::shared_ptr<View> keep;
    auto holdSelf = [&] {
        if (!keep && !changeKeep_) (inOffsetChange() ? changeKeep_ : keep) = shared();
    };
    // A strict misuse check may throw from inside the pass.
    struct LayingGuard {
        ListView& list;
        ~LayingGuard() {
            list.laying_ = false;
            if (list.lentCells_ > 0) list.releaseLentCells();
            if (!list.inOffsetChange()) list.cellPassEnded();
        }
    } guard{*this};
    addedCells_ = false;
    for (int pass = 0; pass < 3; ++pass) {
        bool changed = false;
        wanted_.clear();
        wantedRun_ = false;
        // A scroll step: the wanted rows as a run, compared with the visible run by their ends.
        // The top and height read one number each: a copy of the bounds read the origin just
        // set as one 16-byte load across its two 8-byte stores, which waits for both.
        const double top = geometry_.bounds.origin.y, bottom = top + geometry_.bounds.size.height;
        WindowShift window;
        if (rowRunInRect(top, bottom, wantedFirst_, wantedRunCount_)) {
            window = runWindowShift(wantedFirst_, wantedRunCount_);
            if (window.simple)
                wantedRun_ = true;
            else
                for (size_t i = 0; i < wantedRunCount_; ++i) wanted_.push_back({wantedFirst_.section, wantedFirst_.row + i});
        } else {
            pathsInRect(bounds(), wanted_);
        }
        if (!wantedRun_) window = visibleWindowShift();
        if (window.simple) {
            if (!window.unchanged) {
                holdSelf();
                changed = shiftVisibleCells(window);
            }
            framesVersion_ = layoutVersion_;
            if (!changed) break;
            rebuildLayout();
            continue;
        }
        holdSelf();
        nextVisible_.clear();
        size_t vi = 0;
        for (const IndexPath& path : wanted_) {
            while (vi < visible_.size() && visible_[vi].first < path) {
                recycleCell(visible_[vi].second);
                cellDidEndDisplaying(*visible_[vi].second, visible_[vi].first);
                ++vi;
            }
            if (vi < visible_.size() && visible_[vi].first == path) {
                nextVisible_.push_back(std::move(visible_[vi]));
                ++vi;
                // Rows keep their content frames while the offset moves: only a rebuilt layout
                // may have moved them.
                if (framesVersion_ != layoutVersion_) {
                    Rect f = frameForPath(path);
                    auto& kept = nextVisible_.back();
                    if (kept.frame != f) {
                        kept.second->setFrame(f);
                        kept.frame = f;
                    }
                }
                continue;
            }
            auto cell = dataSourceCell(path);
            if (!cell) {
                uiConsistencyFailure(UIRule::NoCell, "the data source gave no cell for " + list_view_detail::pathText(path));
                cell = makeEmptyCell();
            }
            if (measuresCells_ && measureCell(*cell, path)) changed = true;
            Rect f = frameForPath(path);
            cell->setFrame(f);
            cell->setSelected(std::binary_search(selected_.begin(), selected_.end(), path));
            if ((cell->listCellMarks_ & kLent) && cell->superview_ == this)
                showLent(*cell);
            else
                addSubview(cell);
            addedCells_ = true;
            nextVisible_.push_back({path, cell, f});
            cellWillDisplay(*cell, path);
        }
        for (; vi < visible_.size(); ++vi) {
            recycleCell(visible_[vi].second);
            cellDidEndDisplaying(*visible_[vi].second, visible_[vi].first);
        }
        visible_.swap(nextVisible_);
        nextVisible_.clear();
        framesVersion_ = layoutVersion_;
        if (!changed) break;
        rebuildLayout();
    }
    if (hasSupplementaryViews()) {
        holdSelf();
        layoutSupplementaryViews();
    }
}

// How the wanted paths relate to the visible cells when they form one run with them: the
// visible cells are [recycled at the front][kept][recycled at the back] and the wanted paths
// [new at the front][kept][new at the back], with nothing both recycled and new on one side. The
// general pass then makes its calls in this order: the front (recycling or new cells), the kept
// cells' frames, the back; the shift below makes the same calls without moving every kept cell.
ListView::WindowShift ListView::visibleWindowShift() const {
    WindowShift w;
    if (visible_.empty() || wanted_.empty()) return w;
    auto byPath = [](const VisibleCell& v, const IndexPath& p) { return v.first < p; };
    w.recycleFront = size_t(std::lower_bound(visible_.begin(), visible_.end(), wanted_.front(), byPath) - visible_.begin());
    w.newFront = size_t(std::lower_bound(wanted_.begin(), wanted_.end(), visible_.front().first) - wanted_.begin());
    if (w.recycleFront > 0 && w.newFront > 0) return w;
    size_t v = w.recycleFront, k = w.newFront;
    while (v < visible_.size() && k < wanted_.size() && visible_[v].first == wanted_[k]) {
        ++v;
        ++k;
    }
    w.kept = v - w.recycleFront;
    if (w.kept == 0) return w;
    w.recycleBack = visible_.size() - v;
    w.newBack = wanted_.size() - k;
    if (w.recycleBack > 0 && w.newBack > 0) return w;
    w.simple = true;
    w.unchanged = w.recycleFront == 0 && w.newFront == 0 && w.recycleBack == 0 && w.newBack == 0 &&
                  framesVersion_ == layoutVersion_;
    return w;
}

// Inlined into the pass, its only caller (the shift comes back in registers).
[[gnu::always_inline]] inline ListView::WindowShift ListView::runWindowShift(IndexPath first, size_t count) const {
    WindowShift w;
    if (visible_.empty() || count == 0) return w;
    // Paths are sorted and distinct: one section at both ends and as many rows between them as
    // cells make a run.
    const IndexPath vf = visible_.front().first, vb = visible_.back().first;
    size_t shown = visible_.size();
    if (vf.section != first.section || vb.section != first.section || vb.row - vf.row + 1 != shown) return w;
    // Worked out without a branch on which way the run moved, and the unchanged test as one
    // value: each such branch went either way from step to step and was mispredicted often.
    const size_t a = first.row, c = vf.row;
    const size_t lo = std::max(a, c), hi = std::min(a + count, c + shown);
    if (hi <= lo) return w;  // nothing kept: the general pass
    w.kept = hi - lo;
    w.recycleFront = lo - c;  // a - c when the run moved on, else 0 (never more than shown: kept > 0)
    w.newFront = lo - a;
    w.recycleBack = shown - w.recycleFront - w.kept;
    w.newBack = count - w.newFront - w.kept;
    w.simple = true;
    w.unchanged = ((w.recycleFront | w.newFront | w.recycleBack | w.newBack) == 0) & (framesVersion_ == layoutVersion_);
    return w;
}

// setFrame for an entering cell, the usual case in place: a cell of the row's size (dequeue prefers
// one), untransformed, outside an animation block, moves its position alone, as setFrame would.
// A NaN in the frame leaves the test (the centre or the size differs from itself) for setFrame's
// report.
inline void ListView::placeCell(View& cell, const Rect& f) {
    const LayerGeometry& g = cell.geometry_;
    const Point c = f.center();
    if (g.identity && gAnimationCaptureDepth == 0 && g.bounds.size == f.size && c.x == c.x && c.y == c.y) {
        // The layer's setPosition outside an animation block: the stamp raised, the value
        // stored in the geometry the view keeps for it.
        if (c != g.position) {
            Layer::markDrawingChanged();
            cell.geometry_.position = c;
        }
        return;
    }
    cell.setFrame(f);
}

// One cell for a wanted path that has none: asked of the data source, measured, framed and added.
ListView::VisibleCell ListView::enterCell(IndexPath path, bool& changed) {
    auto cell = dataSourceCell(path);
    if (!cell) {
        uiConsistencyFailure(UIRule::NoCell, "the data source gave no cell for " + list_view_detail::pathText(path));
        cell = makeEmptyCell();
    }
    if (measuresCells_ && measureCell(*cell, path)) changed = true;
    const Rect f = cellFrame(path);
    placeCell(*cell, f);
    cell->setSelected(std::binary_search(selected_.begin(), selected_.end(), path));
    // Added as a View pointer moved out of the cell's and back (a converted copy for the call
    // would count up and down); the pointer owns the cell across the insertion's callbacks, so
    // the insertion takes no keep-alive copy of its own.
    addedCells_ = true;
    // A queued cell taken this pass is still among the subviews: it stays where it is.
    if ((cell->listCellMarks_ & kLent) && cell->superview_ == this) {
        showLent(*cell);
        return {path, std::move(cell), f};
    }
    std::shared_ptr<View> view = std::move(cell);
    addHeldSubview(view);
    return {path, std::static_pointer_cast<ReusableView>(std::move(view)), f};
}

// GCC pairs a wanted path's section and row into one vector register, stores the pair and reads
// it back as two numbers for the entry's call: the reads wait on the store. Kept apart, each stays
// in its own register.
#if defined(__GNUC__) && !defined(__clang__)
#define RH_PATH_APART __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define RH_PATH_APART
#endif

RH_PATH_APART bool ListView::shiftVisibleCells(const WindowShift& w) {
    bool changed = false;
    // The leaving cell's pointer moves into its queue (the slot is dropped right after): the
    // queue owns it through didEndDisplaying, and no count goes up and down for it.
    // Display calls the subclass has nothing to do for are left out (setStepDisplayCalls).
    // A cell that leaves the list instead of waiting in it (recycle) stays in its slot through the
    // call, the slot emptied after it.
    auto leave = [&](size_t i) {
        ReusableView& cell = *visible_[i].second;
        recycleCellTaking(visible_[i].second);
        if (stepLeaveCalls_) cellDidEndDisplaying(cell, visible_[i].first);
        if (visible_[i].second) [[unlikely]]
            visible_[i].second.reset();
    };
    // The front: cells scrolled off recycled, or new cells made in path order.
    for (size_t i = 0; i < w.recycleFront; ++i) leave(i);
    if (w.recycleFront > 0) visible_.dropFront(w.recycleFront);
    // The path is read back from the entry for the display call: kept across the entry's calls
    // instead, it was spilled as one 16-byte value and read straight back in halves, a load that
    // waits for the store.
    auto wantedAt = [this](size_t i) {
        return wantedRun_ ? IndexPath{wantedFirst_.section, wantedFirst_.row + i} : wanted_[i];
    };
    if (w.newFront > 0) {
        nextVisible_.clear();
        for (size_t i = 0; i < w.newFront; ++i) {
            nextVisible_.push_back(enterCell(wantedAt(i), changed));
            const VisibleCell& entered = nextVisible_.back();
            if (stepShowCalls_) cellWillDisplay(*entered.second, entered.first);
        }
        visible_.prepend(nextVisible_);
    }
    // The kept cells: only a rebuilt layout may have moved them.
    if (framesVersion_ != layoutVersion_)
        for (size_t i = w.newFront; i < w.newFront + w.kept; ++i) {
            auto& kept = visible_[i];
            Rect f = frameForPath(kept.first);
            if (kept.frame != f) {
                kept.second->setFrame(f);
                kept.frame = f;
            }
        }
    // The back: new cells made in path order, or cells scrolled off recycled.
    size_t keptEnd = w.newFront + w.kept;
    const size_t firstNewBack = wantedCount() - w.newBack;
    for (size_t i = 0; i < w.newBack; ++i) {
        visible_.push_back(enterCell(wantedAt(firstNewBack + i), changed));
        const VisibleCell& entered = visible_.back();
        if (stepShowCalls_) cellWillDisplay(*entered.second, entered.first);
    }
    for (size_t i = keptEnd; i < keptEnd + w.recycleBack; ++i) leave(i);
    if (w.recycleBack > 0) visible_.dropBack(w.recycleBack);
    return changed;
}

// The usual scroll step: the wanted rows are one run of a section sharing rows with the visible
// run, in a list that measures no cells (no new cell changes the layout) and has no section views
// to lay out, inside the offset change that holds the list. What it does is what the general pass
// does for such a step, without its loop, its lists and its holds' set-up; any other step takes
// the general pass.
RH_PATH_APART void ListView::contentOffsetDidChange() {
    if (laying_ || staleLayouts_ > 0 || !loaded_ || measuresCells_ || supplementaryViews_ || !inOffsetChange())
        [[unlikely]]
        return layoutVisibleCells();
    const double top = geometry_.bounds.origin.y, bottom = top + geometry_.bounds.size.height;
    IndexPath first;
    size_t count = 0;
    if (!rowRunInRect(top, bottom, first, count)) [[unlikely]]
        return layoutVisibleCells();
    const WindowShift shift = runWindowShift(first, count);
    if (!shift.simple) [[unlikely]]
        return layoutVisibleCells();
    addedCells_ = false;
    wanted_.clear();
    wantedRun_ = true;
    wantedFirst_.section = first.section;  // field by field (see RH_PATH_APART)
    wantedFirst_.row = first.row;
    wantedRunCount_ = count;
    if (shift.unchanged) return;  // the frames were checked at this layout already
    laying_ = true;
    passWaiting_ = false;
    // Held from the first call out to the offset change's end (offsetChangeEnded).
    if (!changeKeep_) changeKeep_ = shared();
    // A strict misuse check may throw from inside the step.
    struct StepGuard {
        ListView& list;
        ~StepGuard() {
            list.laying_ = false;
            if (list.lentCells_ > 0) list.releaseLentCells();
        }
    } guard{*this};
    shiftVisibleCells(shift);  // no cell is measured: the layout stays
    framesVersion_ = layoutVersion_;
}

std::vector<std::shared_ptr<ReusableView>> ListView::visibleReusableViews() const {
    std::vector<std::shared_ptr<ReusableView>> out;
    for (auto& v : visible_)
        if (v.second) out.push_back(v.second);
    return out;
}

std::vector<IndexPath> ListView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (auto& v : visible_)
        if (v.second) out.push_back(v.first);
    return out;
}

std::shared_ptr<ReusableView> ListView::visibleViewAtIndexPath(IndexPath path) const {
    auto it = std::lower_bound(visible_.begin(), visible_.end(), path,
                               [](const auto& e, const IndexPath& p) { return e.first < p; });
    if (it == visible_.end() || it->first != path) return nullptr;
    return it->second;
}

std::optional<IndexPath> ListView::indexPathForView(const View& cell) const {
    for (auto& v : visible_)
        if (v.second.get() == &cell) return v.first;
    return std::nullopt;
}

std::optional<IndexPath> ListView::indexPathForPoint(Point point) const {
    std::vector<IndexPath> hits;
    pathsInRect(Rect(point.x, point.y, 1, 1), hits);
    for (auto& p : hits)
        if (frameForPath(p).contains(point)) return p;
    return std::nullopt;
}

Rect ListView::rectForIndexPath(IndexPath path) const { return hasPath(path) ? frameForPath(path) : Rect(); }

std::optional<IndexPath> ListView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    return selected_.front();
}

void ListView::markSelected(IndexPath path, bool selected, bool animated) {
    auto it = std::lower_bound(selected_.begin(), selected_.end(), path);
    bool present = it != selected_.end() && *it == path;
    if (selected && !present) {
        if (!allowsMultipleSelection_) {
            for (auto p : std::vector<IndexPath>(selected_)) markSelected(p, false, animated);
            it = std::lower_bound(selected_.begin(), selected_.end(), path);
        }
        selected_.insert(it, path);
    } else if (!selected && present) {
        selected_.erase(it);
    }
    if (auto cell = visibleViewAtIndexPath(path)) cell->setSelected(selected, animated);
}

bool ListView::scrollToPath(IndexPath path, ScrollPosition position, bool animated) {
    RH_DCHECK_MAIN_THREAD();
    if (!hasPath(path)) {
        uiConsistencyFailure(UIRule::MissingIndexPath, "cannot scroll to " + list_view_detail::pathText(path) +
                                                           ": the list has no such row");
        return false;
    }
    Rect f = frameForPath(path);
    Rect b = bounds();
    EdgeInsets in = contentInset();
    Point o = contentOffset();
    switch (position) {
        case ScrollPosition::Top: o.y = f.y() - in.top; break;
        case ScrollPosition::Middle: o.y = f.midY() - b.height() / 2; break;
        case ScrollPosition::Bottom: o.y = f.maxY() - b.height() + in.bottom; break;
        case ScrollPosition::Left: o.x = f.x() - in.left; break;
        case ScrollPosition::CenteredHorizontally: o.x = f.midX() - b.width() / 2; break;
        case ScrollPosition::Right: o.x = f.maxX() - b.width() + in.right; break;
        case ScrollPosition::None: scrollRectToVisible(f, animated); return true;
    }
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    o = {std::clamp(o.x, lo.x, hi.x), std::clamp(o.y, lo.y, hi.y)};
    setContentOffset(o, animated);
    return true;
}

void ListView::describe(std::ostream& out) const {
    ScrollView::describe(out);
    out << " sections=" << counts_.size() << " visible=";
    if (visible_.empty()) out << "none";
    else
        out << visible_.front().first.section << "." << visible_.front().first.row << "-"
            << visible_.back().first.section << "." << visible_.back().first.row;
}

// --- Batches ---

void ListView::beginUpdates() {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) recordOperation("beginUpdates", nullptr, nullptr, std::nullopt);
    if (batchDepth_++ == 0) batch_.clear();
}

void ListView::endUpdates() {
    RH_DCHECK_MAIN_THREAD();
    if (batchDepth_ == 0) {
        uiConsistencyFailure(UIRule::InvalidUpdate, "endUpdates without beginUpdates");
        return;
    }
    if (recordsOperations_) recordOperation("endUpdates", nullptr, nullptr, std::nullopt);
    if (--batchDepth_ == 0) applyBatch();
}

void ListView::withBatch(const std::function<void(BatchUpdate&)>& fn) {
    if (inBatch()) {
        fn(batch_);
        return;
    }
    beginUpdates();
    fn(batch_);
    endUpdates();
}

namespace list_view_detail {
bool animates(RowAnimation a) { return a != RowAnimation::None; }
}  // namespace list_view_detail

void ListView::insertSections(const std::vector<size_t>& sections, RowAnimation animation) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) recordOperation("insertSections", &sections, nullptr, animation);
    withBatch([&](BatchUpdate& b) {
        b.insertedSections.insert(b.insertedSections.end(), sections.begin(), sections.end());
        b.animated |= list_view_detail::animates(animation);
    });
}

void ListView::deleteSections(const std::vector<size_t>& sections, RowAnimation animation) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) recordOperation("deleteSections", &sections, nullptr, animation);
    withBatch([&](BatchUpdate& b) {
        b.deletedSections.insert(b.deletedSections.end(), sections.begin(), sections.end());
        b.animated |= list_view_detail::animates(animation);
    });
}

void ListView::reloadSections(const std::vector<size_t>& sections, RowAnimation animation) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) recordOperation("reloadSections", &sections, nullptr, animation);
    withBatch([&](BatchUpdate& b) {
        b.reloadedSections.insert(b.reloadedSections.end(), sections.begin(), sections.end());
        b.animated |= list_view_detail::animates(animation);
    });
}

void ListView::moveSection(size_t from, size_t to) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_)
        recordOperation("moveSection " + std::to_string(from) + "->" + std::to_string(to), nullptr, nullptr,
                        std::nullopt);
    withBatch([&](BatchUpdate& b) {
        b.movedSections.emplace_back(from, to);
        b.animated = true;
    });
}

void ListView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) recordOperation("insertRows", nullptr, &paths, animation);
    withBatch([&](BatchUpdate& b) {
        b.insertedRows.insert(b.insertedRows.end(), paths.begin(), paths.end());
        b.animated |= list_view_detail::animates(animation);
    });
}

void ListView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) recordOperation("deleteRows", nullptr, &paths, animation);
    withBatch([&](BatchUpdate& b) {
        b.deletedRows.insert(b.deletedRows.end(), paths.begin(), paths.end());
        b.animated |= list_view_detail::animates(animation);
    });
}

void ListView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) recordOperation("reloadRows", nullptr, &paths, animation);
    withBatch([&](BatchUpdate& b) {
        b.reloadedRows.insert(b.reloadedRows.end(), paths.begin(), paths.end());
        b.animated |= list_view_detail::animates(animation);
    });
}

void ListView::moveRowAtIndexPath(IndexPath from, IndexPath to) {
    RH_DCHECK_MAIN_THREAD();
    if (recordsOperations_) {
        std::vector<IndexPath> ends{from, to};
        recordOperation("moveRow", nullptr, &ends, std::nullopt);
    }
    withBatch([&](BatchUpdate& b) {
        b.movedRows.emplace_back(from, to);
        b.animated = true;
    });
}

std::string_view rowAnimationName(RowAnimation animation) {
    switch (animation) {
        case RowAnimation::Fade: return "Fade";
        case RowAnimation::Right: return "Right";
        case RowAnimation::Left: return "Left";
        case RowAnimation::Top: return "Top";
        case RowAnimation::Bottom: return "Bottom";
        case RowAnimation::None: return "None";
        case RowAnimation::Middle: return "Middle";
        case RowAnimation::Automatic: return "Automatic";
    }
    return "?";
}

void ListView::recordOperation(std::string_view name, const std::vector<size_t>* sections,
                               const std::vector<IndexPath>* paths, std::optional<RowAnimation> animation) {
    std::string line(name);
    if (sections) {
        line += ' ';
        for (size_t i = 0; i < sections->size(); ++i) line += (i ? "," : "") + std::to_string((*sections)[i]);
    }
    if (paths) {
        // A move names its two ends with an arrow, other calls list their paths.
        bool move = name == "moveRow";
        line += ' ';
        for (size_t i = 0; i < paths->size(); ++i) {
            if (i) line += move ? "->" : ",";
            line += std::to_string((*paths)[i].section) + "." + std::to_string((*paths)[i].row);
        }
    }
    if (animation) {
        line += ' ';
        line += rowAnimationName(*animation);
    }
    operations_.push_back(std::move(line));
}

void ListView::applyBatch() {
    auto keep = shared();
    if (!loaded_) {
        batch_.clear();
        reloadData();
        return;
    }
    // The last batch's storage: lists, mapping and cells keep their room from batch to batch.
    BatchStorage spare = std::move(batchSpare_);
    std::vector<size_t>& after = spare.counts;
    readCounts(after);
    BatchUpdate batch = std::move(batch_);
    batch_ = std::move(spare.update);
    batch_.clear();
    std::string problem = checkBatchUpdate(batch, counts_, after);
    if (!problem.empty()) {
        uiConsistencyFailure(UIRule::InvalidUpdate, problem);
        // Lenient: the list recovers by reading everything again.
        reloadData();
        return;
    }
    BatchMapping& mapping = spare.mapping;
    mapping.reset(batch, counts_, after);
    // Without moves the mapping keeps the rows' order, so the moved cells come out sorted.
    std::vector<VisibleCell>& moved = spare.cells;
    moved.clear();
    // From the first call out (a cell's did-end-displaying) to the new layout's end.
    std::optional<StaleLayout> stale(std::in_place, *this);
    bool inOrder = true;
    for (auto& [path, cell, frame] : visible_) {
        if (auto np = mapping.newPath(path)) {
            inOrder = inOrder && (moved.empty() || list_view_detail::pathBefore(moved.back().first, *np));
            moved.push_back({*np, std::move(cell), Rect()});
        } else {
            recycleCell(cell);
            cellDidEndDisplaying(*cell, path);
        }
    }
    if (!inOrder) std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    visible_.swap(moved);
    moved.clear();
    std::vector<IndexPath>& selected = spare.selected;
    selected.clear();
    for (auto p : selected_)
        if (auto np = mapping.newPath(p)) selected.push_back(*np);
    if (!std::is_sorted(selected.begin(), selected.end())) std::sort(selected.begin(), selected.end());
    selected_.swap(selected);
    counts_.swap(after);
    batchApplied(mapping);
    rebuildLayout();
    stale.reset();
    layoutVisibleCells();
    if (batch.animated && View::areAnimationsEnabled() && window()) {
        uint64_t generation = ++batchGeneration_;
        std::weak_ptr<View> weak = shared();
        RunLoop::main().postAfter(kAnimationDuration, [weak, generation] {
            if (auto v = weak.lock()) static_cast<ListView&>(*v).finishBatchAnimations(generation, true);
        });
    }
    batch.clear();
    spare.update = std::move(batch);
    batchSpare_ = std::move(spare);
}

void ListView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    RH_DCHECK_MAIN_THREAD();
    auto keep = shared();
    beginUpdates();
    if (updates) updates();
    bool animated = batch_.animated || !batch_.empty();
    uint64_t generationBefore = batchGeneration_;
    endUpdates();
    if (!completion) return;
    if (animated && batchGeneration_ != generationBefore) {
        completions_.emplace_back(batchGeneration_, std::move(completion));
        return;
    }
    RunLoop::main().post([completion = std::move(completion)] { completion(true); });
}

void ListView::finishBatchAnimations(uint64_t generation, bool finished) {
    std::vector<std::function<void(bool)>> due;
    std::erase_if(completions_, [&](auto& c) {
        if (c.first > generation) return false;
        due.push_back(std::move(c.second));
        return true;
    });
    for (auto& c : due) c(finished);
}

}  // namespace rh
