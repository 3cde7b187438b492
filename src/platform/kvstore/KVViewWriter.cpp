// Row lists and the writer side of views.
#include <algorithm>

#include "platform/kvstore/KVInternal.h"

namespace rh {

std::string kvMakeCk(std::string_view collection, std::string_view key) {
    std::string ck;
    ck.reserve(collection.size() + key.size() + 5);
    uint32_t n = uint32_t(collection.size());
    ck.append(reinterpret_cast<const char*>(&n), sizeof n);
    ck.append(collection);
    ck.push_back('\x1f');
    ck.append(key);
    return ck;
}

const KVRowPtr& KVGroupRows::at(size_t i) const {
    size_t c = size_t(std::upper_bound(ends.begin(), ends.end(), i) - ends.begin());
    size_t start = c == 0 ? 0 : ends[c - 1];
    return (*chunks[c])[i - start];
}

KVRowList::KVRowList(const KVGroupRows* frozen) {
    if (!frozen) return;
    chunks_.reserve(frozen->chunks.size());
    for (const auto& c : frozen->chunks) chunks_.push_back(Slot{c, nullptr});
    size_ = frozen->size();
}

std::pair<size_t, size_t> KVRowList::locate(size_t i) const {
    for (size_t c = 0; c < chunks_.size(); ++c) {
        size_t n = chunks_[c].get().size();
        if (i < n) return {c, i};
        i -= n;
    }
    return {chunks_.size(), 0};
}

const KVRowPtr& KVRowList::at(size_t i) const {
    auto [c, o] = locate(i);
    return chunks_[c].get()[o];
}

KVChunk& KVRowList::mut(size_t c) {
    Slot& s = chunks_[c];
    if (!s.owned) {
        s.owned = std::make_shared<KVChunk>(*s.shared);
        s.shared.reset();
    }
    return *s.owned;
}

size_t KVRowList::upperBound(const KVRow& row, const Less& less) const {
    // The first chunk whose first row sorts after `row`; the answer lies in the chunk before it.
    size_t lo = 0, hi = chunks_.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (less(row, *chunks_[mid].get().front())) hi = mid;
        else lo = mid + 1;
    }
    if (lo == 0) return 0;
    size_t start = 0;
    for (size_t c = 0; c + 1 < lo; ++c) start += chunks_[c].get().size();
    const KVChunk& ch = chunks_[lo - 1].get();
    auto it = std::upper_bound(ch.begin(), ch.end(), row,
                               [&](const KVRow& r, const KVRowPtr& e) { return less(r, *e); });
    return start + size_t(it - ch.begin());
}

std::optional<size_t> KVRowList::find(const KVRowPtr& row, const Less& less) const {
    // Among the rows equal to `row` in sort order (found by binary search), then everywhere in case
    // the sorting function is not consistent.
    size_t end = upperBound(*row, less);
    for (size_t i = end; i > 0; --i) {
        const KVRowPtr& r = at(i - 1);
        if (r == row) return i - 1;
        if (less(*r, *row)) break;
    }
    size_t index = 0;
    for (const auto& s : chunks_) {
        for (const auto& r : s.get()) {
            if (r == row) return index;
            ++index;
        }
    }
    return std::nullopt;
}

void KVRowList::insert(size_t i, KVRowPtr row) {
    if (chunks_.empty()) {
        chunks_.push_back(Slot{nullptr, std::make_shared<KVChunk>()});
    }
    size_t c, o;
    if (i >= size_) {
        c = chunks_.size() - 1;
        o = chunks_[c].get().size();
    } else {
        std::tie(c, o) = locate(i);
    }
    KVChunk& ch = mut(c);
    ch.insert(ch.begin() + ptrdiff_t(o), std::move(row));
    ++size_;
    if (ch.size() > kMaxChunk) {
        auto tail = std::make_shared<KVChunk>(ch.begin() + ptrdiff_t(ch.size() / 2), ch.end());
        ch.resize(ch.size() / 2);
        chunks_.insert(chunks_.begin() + ptrdiff_t(c + 1), Slot{nullptr, std::move(tail)});
    }
}

void KVRowList::erase(size_t i) {
    auto [c, o] = locate(i);
    KVChunk& ch = mut(c);
    ch.erase(ch.begin() + ptrdiff_t(o));
    --size_;
    if (ch.empty()) chunks_.erase(chunks_.begin() + ptrdiff_t(c));
}

void KVRowList::set(size_t i, KVRowPtr row) {
    auto [c, o] = locate(i);
    mut(c)[o] = std::move(row);
}

KVGroupRowsPtr KVRowList::freeze() {
    auto g = std::make_shared<KVGroupRows>();
    g->chunks.reserve(chunks_.size());
    g->ends.reserve(chunks_.size());
    size_t total = 0;
    for (auto& s : chunks_) {
        if (s.owned) {
            s.shared = std::move(s.owned);
            s.owned.reset();
        }
        total += s.shared->size();
        g->chunks.push_back(s.shared);
        g->ends.push_back(total);
    }
    return g;
}

KVViewWriter::KVViewWriter(KVGroupingFn grouping, KVSortingFn sorting, std::vector<KVFilteringFn> filters,
                           std::optional<std::set<std::string, std::less<>>> allowed)
    : grouping_(std::move(grouping)),
      sorting_(std::move(sorting)),
      filters_(std::move(filters)),
      allowed_(std::move(allowed)) {}

std::optional<std::string> KVViewWriter::groupFor(const KVRow& row) const {
    if (allowed_ && allowed_->find(row.collection) == allowed_->end()) return std::nullopt;
    if (!grouping_) return std::nullopt;
    KVViewItem item = row.item();
    std::optional<std::string> group = grouping_(item);
    if (!group) return std::nullopt;
    for (const auto& f : filters_)
        if (f && !f(*group, item)) return std::nullopt;
    return group;
}

KVRowList::Less KVViewWriter::lessFor(const std::string& group) const { return KVRowList::Less{&sorting_, &group}; }

KVRowList& KVViewWriter::working(const std::string& group) {
    auto it = working_.find(group);
    if (it != working_.end()) return it->second;
    // Groups not changed yet in this transaction are as committed.
    return working_.emplace(group, KVRowList(committed_->group(group))).first->second;
}

void KVViewWriter::insertRow(const std::string& group, const KVRowPtr& row) {
    KVRowList& list = working(group);
    list.insert(list.upperBound(*row, lessFor(group)), row);
}

void KVViewWriter::eraseRow(const std::string& group, const KVRowPtr& row) {
    KVRowList& list = working(group);
    if (auto i = list.find(row, lessFor(group))) list.erase(*i);
}

void KVViewWriter::build(const std::vector<KVRowPtr>& rows) {
    index_.clear();
    working_.clear();
    current_.reset();
    // Group first, then sort each group once (stable: equal rows keep the scan order).
    std::map<std::string, std::vector<KVRowPtr>, std::less<>> groups;
    for (const auto& row : rows) {
        auto g = groupFor(*row);
        if (!g) continue;
        groups[*g].push_back(row);
        index_[kvMakeCk(row->collection, row->key)] = Entry{*g, row};
    }
    auto snap = std::make_shared<KVViewSnapshot>();
    for (auto& [name, list] : groups) {
        auto less = lessFor(name);
        std::stable_sort(list.begin(), list.end(), [&](const KVRowPtr& a, const KVRowPtr& b) { return less(*a, *b); });
        KVRowList rl;
        for (size_t i = 0; i < list.size(); ++i) rl.insert(i, list[i]);
        snap->groups.emplace(name, rl.freeze());
    }
    committed_ = std::move(snap);
    dirty_ = false;
}

void KVViewWriter::onSet(const KVRowPtr& row, const std::string& ck) {
    std::optional<std::string> group = groupFor(*row);
    auto it = index_.find(ck);
    if (it == index_.end() && !group) return;
    dirty_ = true;
    current_.reset();

    if (it != index_.end()) {
        Entry old = it->second;
        if (group && *group == old.group) {
            // Same group: keep the place when the new object still sorts there.
            KVRowList& list = working(old.group);
            auto less = lessFor(old.group);
            if (auto i = list.find(old.row, less)) {
                bool fitsBefore = *i == 0 || !less(*row, *list.at(*i - 1));
                bool fitsAfter = *i + 1 >= list.size() || !less(*list.at(*i + 1), *row);
                if (fitsBefore && fitsAfter) {
                    list.set(*i, row);
                } else {
                    list.erase(*i);
                    list.insert(list.upperBound(*row, less), row);
                }
            } else {
                list.insert(list.upperBound(*row, less), row);
            }
            it->second.row = row;
            return;
        }
        eraseRow(old.group, old.row);
        if (!group) {
            index_.erase(it);
            return;
        }
        insertRow(*group, row);
        it->second = Entry{*group, row};
        return;
    }
    insertRow(*group, row);
    index_.emplace(ck, Entry{*group, row});
}

void KVViewWriter::onRemove(const std::string& ck) {
    auto it = index_.find(ck);
    if (it == index_.end()) return;
    dirty_ = true;
    current_.reset();
    eraseRow(it->second.group, it->second.row);
    index_.erase(it);
}

KVViewSnapshotPtr KVViewWriter::current() {
    if (!dirty_) return committed_;
    if (current_) return current_;
    auto snap = std::make_shared<KVViewSnapshot>(*committed_);
    for (auto& [group, list] : working_) {
        if (list.size() == 0) snap->groups.erase(group);
        else snap->groups[group] = list.freeze();
    }
    current_ = snap;
    return current_;
}

void KVViewWriter::commit() {
    if (!dirty_) return;
    committed_ = current();
    working_.clear();
    current_.reset();
    dirty_ = false;
}

void KVViewWriter::rollback() {
    if (!dirty_) return;
    working_.clear();
    current_.reset();
    dirty_ = false;
    index_.clear();
    for (const auto& [group, rows] : committed_->groups) {
        for (const auto& chunk : rows->chunks)
            for (const auto& row : *chunk) index_[kvMakeCk(row->collection, row->key)] = Entry{group, row};
    }
}

}  // namespace rh
