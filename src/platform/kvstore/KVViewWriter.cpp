// Row lists and the writer side of views, and the pages that keep a view's order in the file.
#include "platform/kvstore/KVViewPages.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include "platform/base/Log.h"
#include "platform/kvstore/KVInternal.h"

namespace rh {

namespace {

// Rowids read by one statement: SQLite walks them in order through the table, a statement step
// and no reset per object.
constexpr size_t kLoaderBatch = 64;

// The text is built on the first call and then kept, so each caller gets the same pointer for the
// life of the process. The parameters are written ?1,?2 and so on up to ?64.
const char* kvLoaderBatchSql() {
    static const std::string sql = [] {
        std::string s = "SELECT rowid, collection, key, data FROM kv_objects WHERE rowid IN (";
        for (size_t i = 1; i <= kLoaderBatch; ++i) s += (i > 1 ? ",?" : "?") + std::to_string(i);
        return s + ")";
    }();
    return sql.c_str();
}

}  // namespace

// Tracking a page twice counts it once, so waitingRows_ stays the sum of the row counts held in
// waiting_.
void KVObjectLoader::track(const KVLazyPage* page) {
    std::lock_guard lock(mu_);
    if (waiting_.emplace(page, page->rows.size()).second) waitingRows_ += page->rows.size();
}

void KVObjectLoader::untrack(const KVLazyPage* page) {
    std::lock_guard lock(mu_);
    if (auto it = waiting_.find(page); it != waiting_.end()) {
        waitingRows_ -= it->second;
        waiting_.erase(it);
    }
    // Entries are keyed by the page's address, which a later page may get again, so the bytes must
    // go together with the page.
    readAhead_.erase(page);
}

void KVObjectLoader::dropReadAhead() {
    std::lock_guard lock(mu_);
    readAhead_.clear();
}

// Runs under load's lock, after load has taken the current page off the waiting count and added it
// to readRows_. With four pages and 1000 rows read and 7000 waiting, 8000 < 8000 is false and the
// share test passes; below 256 waiting rows the answer is no.
bool KVObjectLoader::shouldReadAhead() {
    // A few pages read, an eighth of the rows, and enough rows left to be worth a pass.
    if (readPages_ < 4 || waitingRows_ < 4 * kLoaderBatch || readRows_ * 8 < readRows_ + waitingRows_) return false;
    // The pass reads the whole table: only when the rows waiting are a good part of it.
    auto st = sql_->cachedLiteral("SELECT max(rowid) FROM kv_objects");
    if (!st.ok()) return false;
    KVSqlStatement::Scope scope(**st);
    auto row = (*st)->step();
    if (!row.ok() || !*row) return false;
    // The highest rowid stands for the size of the table: 7000 waiting rows allow a pass while it
    // is at most 28000.
    return int64_t(waitingRows_ * 4) >= (*st)->int64(0);
}

// Fetches the raw bytes of this page and of each waiting page in one scan and keeps them per page;
// load decodes them when a page's turn comes. Called from load, with its lock held and its read
// transaction open.
void KVObjectLoader::readAhead(const KVLazyPage& page) {
    // Every row waiting, by rowid; the table read once in rowid order against them.
    struct Want {
        int64_t rowid;
        ReadAhead* to;  // the page's entry (entries never move)
        uint32_t index;
        bool operator<(const Want& o) const { return rowid < o.rowid; }
    };
    std::vector<Want> wants;
    wants.reserve(waitingRows_ + page.rows.size());
    auto want = [&](const KVLazyPage* p) {
        ReadAhead& r = readAhead_[p];
        // A span of size 0 means not found. Rows with no known rowid, and those the scan does not
        // meet, keep it and are searched for in load.
        r.spans.assign(p->rows.size(), Span{});
        for (size_t i = 0; i < p->rows.size(); ++i)
            if (p->rows[i].rowid != 0) wants.push_back(Want{p->rows[i].rowid, &r, uint32_t(i)});
    };
    want(&page);
    for (const auto& [p, rows] : waiting_) want(p);
    // The pages now count as served, also if the scan below fails, so the same rows cannot set off
    // a second pass.
    waiting_.clear();
    waitingRows_ = 0;
    if (wants.empty()) return;
    // With the wants in rowid order, one index that only moves forward matches them against the
    // scan.
    std::sort(wants.begin(), wants.end());
    auto st = sql_->cachedLiteral(
        "SELECT rowid, collection, key, data FROM kv_objects WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid");
    if (!st.ok()) return;  // each page searches its rows itself
    KVSqlStatement::Scope scope(**st);
    (*st)->bind(1, wants.front().rowid);
    (*st)->bind(2, wants.back().rowid);
    size_t w = 0;
    // Each page's bytes take room for all its rows at the average size seen so far, so that its
    // buffer is not copied over and over as it grows.
    size_t bytesSeen = 0, rowsSeen = 0;
    for (;;) {
        auto row = (*st)->step();
        if (!row.ok() || !*row) break;
        const int64_t rowid = (*st)->int64(0);
        while (w < wants.size() && wants[w].rowid < rowid) ++w;
        // Rowids are hints, so several rows may name the same one; each gets a copy of the bytes,
        // and load keeps only those whose names match.
        for (; w < wants.size() && wants[w].rowid == rowid; ++w) {
            const Want& x = wants[w];
            const std::string_view collection = (*st)->textView(1), key = (*st)->textView(2);
            size_t n = 0;
            const uint8_t* data = (*st)->blob(3, &n);
            ReadAhead& to = *x.to;
            const size_t total = collection.size() + key.size() + n;
            // Spans hold 32-bit positions. A row that would take the buffer to that limit is
            // skipped and left for load to search.
            if (to.data.size() + total >= UINT32_MAX) continue;
            // Waits for 16 rows so that the average means something, then adds a quarter: 100 rows
            // averaging 200 bytes reserve 25000.
            if (to.data.capacity() == 0 && rowsSeen >= 16) to.data.reserve(to.spans.size() * (bytesSeen / rowsSeen) * 5 / 4);
            bytesSeen += total;
            ++rowsSeen;
            // The size is stored as n + 1 so that an empty blob is not taken for a missing row;
            // load takes the 1 off again.
            to.spans[x.index] = Span{uint32_t(to.data.size()), uint32_t(n + 1), uint32_t(collection.size()),
                                     uint32_t(key.size())};
            auto bytes = [](std::string_view v) { return reinterpret_cast<const uint8_t*>(v.data()); };
            to.data.insert(to.data.end(), bytes(collection), bytes(collection) + collection.size());
            to.data.insert(to.data.end(), bytes(key), bytes(key) + key.size());
            to.data.insert(to.data.end(), data, data + n);
        }
        if (w == wants.size()) break;
    }
}

// Returns one object per row, in row order and none of them null: a row that cannot be read is
// logged and gets an object made from a default Value, so it does not cost the page its other
// rows. Three sources are tried in turn: bytes read ahead, the rowid, then collection and key. The
// lock is held throughout, since the calls share one connection and its cached statements.
std::vector<KVObjectPtr> KVObjectLoader::load(const KVLazyPage& page) {
    std::lock_guard lock(mu_);
    const std::vector<KVRow>& rows = page.rows;
    if (auto it = waiting_.find(&page); it != waiting_.end()) {
        waitingRows_ -= it->second;
        waiting_.erase(it);
    }
    ++readPages_;
    readRows_ += rows.size();
    std::vector<KVObjectPtr> out(rows.size());
    // The page's objects side by side: one allocation for them all, freed with the last of them.
    struct Block {
        std::vector<KVObject> objects;
    };
    auto block = std::make_shared<Block>();
    block->objects.reserve(rows.size());
    auto put = [&](size_t i, KVObject&& object) {
        // Growing the vector would move objects that earlier pointers already lead to, so past its
        // capacity an object gets an allocation of its own.
        if (block->objects.size() < block->objects.capacity()) {
            block->objects.push_back(std::move(object));
            // The pointer shares ownership of the whole block while it points at one object in it.
            out[i] = KVObjectPtr(block, &block->objects.back());
        } else {
            out[i] = std::make_shared<const KVObject>(std::move(object));
        }
    };
    auto failed = [&](size_t i, const std::string& why) {
        RH_LOG(Error) << "kvstore " << path_ << ": the object " << rows[i].collection << "/" << rows[i].key
                      << " of a view: " << why;
        put(i, KVObject(Value()));
    };
    // Only rows still without an object are marked as failed, so what was decoded before the error
    // is kept. out is moved from, so callers must return the result at once.
    auto failAll = [&](const std::string& why) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (!out[i]) failed(i, why);
        return std::move(out);
    };
    auto decodeBytes = [&](size_t i, const uint8_t* p, size_t n) {
        auto obj = KVObject::decode(p, n);
        if (!obj.ok()) return failed(i, obj.error().localizedDescription());
        put(i, std::move(obj).value());
    };
    auto takeReadAhead = [&] {
        auto it = readAhead_.find(&page);
        if (it == readAhead_.end()) return;
        const ReadAhead& r = it->second;
        for (size_t i = 0; i < rows.size() && i < r.spans.size(); ++i) {
            const Span& span = r.spans[i];
            if (span.size == 0) continue;
            // Only when the row under that rowid is still this one; the others are searched below.
            const char* names = reinterpret_cast<const char*>(r.data.data() + span.at);
            if (std::string_view(names, span.collection) != rows[i].collection ||
                std::string_view(names + span.collection, span.key) != rows[i].key)
                continue;
            decodeBytes(i, r.data.data() + span.at + span.collection + span.key, span.size - 1);
        }
        readAhead_.erase(it);
    };
    takeReadAhead();
    // Opened by the first load that gets here and kept for later ones; if opening fails, the next
    // load tries again.
    if (!sql_) {
        auto sql = KVSqlDatabase::open(path_, false);
        if (!sql.ok()) return failAll(sql.error().debugDescription());
        sql_ = std::move(sql).value();
    }
    // A page served wholly from bytes read ahead ends here, without a transaction.
    size_t missing = 0;
    for (const auto& o : out) missing += o ? 0 : 1;
    if (missing == 0) return out;
    // One read transaction for the page.
    if (auto s = sql_->exec("BEGIN"); !s.ok()) return failAll(s.error().debugDescription());
    // The pass is considered only when nothing of this page was read ahead. It fetches this page's
    // bytes too, hence the second takeReadAhead; rows still missing after it go through the
    // searches below.
    if (missing == rows.size() && shouldReadAhead()) {
        readAhead(page);
        takeReadAhead();
    }
    auto byKey = sql_->cachedLiteral("SELECT data FROM kv_objects WHERE collection = ?1 AND key = ?2");
    auto byRowids = sql_->cachedLiteral(kvLoaderBatchSql());
    // The transaction has to be closed on this path as well: SQLite refuses a BEGIN inside an open
    // one, so the next load would fail.
    if (!byKey.ok() || !byRowids.ok()) {
        (void)sql_->exec("COMMIT");
        return failAll((byKey.ok() ? byRowids.error() : byKey.error()).debugDescription());
    }
    auto decode = [&](size_t i, KVSqlStatement& st, int column) {
        size_t n = 0;
        const uint8_t* p = st.blob(column, &n);
        decodeBytes(i, p, n);
    };
    // By rowid first: one b-tree search instead of two. The row found there must still be this
    // (collection, key) (rowids are reused after deletions and renumbered by VACUUM); the others
    // are searched by key below.
    std::vector<std::pair<int64_t, size_t>> batch;  // (rowid, index), sorted
    batch.reserve(kLoaderBatch);
    for (size_t from = 0; from < rows.size();) {
        batch.clear();
        for (; from < rows.size() && batch.size() < kLoaderBatch; ++from)
            if (rows[from].rowid != 0 && !out[from]) batch.emplace_back(rows[from].rowid, from);
        // The loop above leaves the batch empty only once from has reached the end, so this ends
        // the outer loop too.
        if (batch.empty()) continue;
        std::sort(batch.begin(), batch.end());
        KVSqlStatement& st = **byRowids;
        KVSqlStatement::Scope scope(st);
        // The statement has 64 parameters whatever the batch holds, so a short batch repeats its
        // last rowid: with three, parameters 3 to 64 hold the third. IN returns a table row once
        // however often its rowid is listed.
        for (size_t b = 0; b < kLoaderBatch; ++b) st.bind(int(b + 1), batch[std::min(b, batch.size() - 1)].first);
        for (;;) {
            auto row = st.step();
            if (!row.ok() || !*row) break;
            const int64_t rowid = st.int64(0);
            // Index 0 is the lowest there is, so the search lands on the first entry with this
            // rowid, and the loop visits each row that carries the same hint.
            auto it = std::lower_bound(batch.begin(), batch.end(), std::pair<int64_t, size_t>(rowid, 0));
            for (; it != batch.end() && it->first == rowid; ++it) {
                const KVRow& e = rows[it->second];
                if (!out[it->second] && st.textView(1) == e.collection && st.textView(2) == e.key) decode(it->second, st, 3);
            }
        }
    }
    // What is left has no rowid, a rowid now held by another object, or one that is gone. Only
    // this search can settle that an object is missing.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (out[i]) continue;
        KVSqlStatement& st = **byKey;
        KVSqlStatement::Scope scope(st);
        st.bind(1, std::string_view(rows[i].collection));
        st.bind(2, std::string_view(rows[i].key));
        auto row = st.step();
        if (!row.ok()) {
            failed(i, row.error().debugDescription());
            continue;
        }
        if (!*row) {
            failed(i, "missing from the file");
            continue;
        }
        decode(i, st, 0);
    }
    (void)sql_->exec("COMMIT");
    return out;
}

// Finds the power of two that holds n rows at three quarters full: for 100 rows 128 slots are too
// few (384 < 400), so it takes 256. It never shrinks the table.
void KVRowsByRowid::reserve(size_t n) {
    size_t slots = 64;
    while (slots * 3 < n * 4) slots <<= 1;
    if (slots > slots_.size()) grow(slots);
}

// slots must be a power of two, since positions wrap with a mask. Rowid 0 marks an empty slot.
void KVRowsByRowid::grow(size_t slots) {
    std::vector<Slot> old(slots);
    old.swap(slots_);
    used_ = 0;
    for (Slot& s : old)
        if (s.rowid != 0) {
            size_t i = slotOf(s.rowid, slots_.size() - 1);
            while (slots_[i].rowid != 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = std::move(s);
            ++used_;
        }
}

// The first row added under a rowid stays; a later one is ignored. A rowid of 0 is unknown and
// would look like an empty slot, so it is not stored. 64 slots take 48 rows, and the 49th doubles
// them.
void KVRowsByRowid::add(int64_t rowid, const KVRowPtr& row) {
    if (rowid == 0) return;
    // At most three quarters full (linear probing: a miss ends within a few slots).
    if ((used_ + 1) * 4 > slots_.size() * 3) grow(std::max<size_t>(64, slots_.size() * 2));
    const size_t mask = slots_.size() - 1;
    for (size_t i = slotOf(rowid, mask);; i = (i + 1) & mask) {
        if (slots_[i].rowid == rowid) return;
        if (slots_[i].rowid == 0) {
            slots_[i].rowid = rowid;
            slots_[i].row = row;
            ++used_;
            return;
        }
    }
}

// Slots do not own their rows: for a row freed since it was added, lock() gives null. Its slot
// stays occupied, so probes for other rowids still pass over it.
KVRowPtr KVRowsByRowid::find(int64_t rowid) const {
    if (rowid == 0 || slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = slotOf(rowid, mask);; i = (i + 1) & mask) {
        if (slots_[i].rowid == rowid) return slots_[i].row.lock();
        if (slots_[i].rowid == 0) return nullptr;
    }
}

namespace {

// Seven bits a byte, lowest first, with the high bit set on each byte but the last: 300 becomes AC
// 02.
void kvPutVarint(Bytes& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v) | 0x80);
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// Moves p past the number. Answers false when the input ends inside it or when a tenth byte still
// asks for more; p may have moved by then.
bool kvGetVarint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        uint8_t b = *p++;
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace

// A leading 0 (a count no page of the older form has) marks pages that carry rowids: 0, count,
// then per row collection, key, rowid. Older builds find such a page damaged and rebuild the view.
Bytes kvEncodePage(const KVChunk& chunk) {
    Bytes out;
    // 11 is the marker byte and the longest count, ten bytes. The 8 per row is an estimate for its
    // three numbers; if it falls short, the buffer grows.
    size_t bytes = 11;
    for (const auto& row : chunk) bytes += row->collection.size() + row->key.size() + 8;
    out.reserve(bytes);
    kvPutVarint(out, 0);
    kvPutVarint(out, chunk.size());
    for (const auto& row : chunk) {
        kvPutVarint(out, row->collection.size());
        out.insert(out.end(), row->collection.begin(), row->collection.end());
        kvPutVarint(out, row->key.size());
        out.insert(out.end(), row->key.begin(), row->key.end());
        kvPutVarint(out, uint64_t(row->rowid));
    }
    return out;
}

// Appends to out and leaves there what was read before an error, so the entries count only when
// the answer is true.
bool kvDecodePage(const uint8_t* p, size_t size, std::vector<KVPageEntry>& out) {
    const uint8_t* end = p + size;
    uint64_t count = 0;
    // A row takes at least two bytes, so a count above the input size is damage. Checked before
    // reserve, which would otherwise ask for memory by an unchecked number.
    if (!kvGetVarint(p, end, count) || count > size) return false;
    const bool withRowids = count == 0;
    if (withRowids && (!kvGetVarint(p, end, count) || count > size)) return false;
    out.reserve(out.size() + count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t cn = 0, kn = 0, rowid = 0;
        // The length is compared with the bytes left instead of being added to p, since p + cn
        // could overflow for a huge cn.
        if (!kvGetVarint(p, end, cn) || cn > uint64_t(end - p)) return false;
        KVPageEntry& e = out.emplace_back();
        e.collection.assign(reinterpret_cast<const char*>(p), size_t(cn));
        p += cn;
        if (!kvGetVarint(p, end, kn) || kn > uint64_t(end - p)) return false;
        e.key.assign(reinterpret_cast<const char*>(p), size_t(kn));
        p += kn;
        if (withRowids) {
            if (!kvGetVarint(p, end, rowid)) return false;
            e.rowid = int64_t(rowid);
        }
    }
    // Bytes left over after the last row count as damage too.
    return p == end;
}

Bytes kvEncodePageList(const std::vector<uint64_t>& pages) {
    Bytes out;
    kvPutVarint(out, pages.size());
    for (uint64_t page : pages) kvPutVarint(out, page);
    return out;
}

bool kvDecodePageList(const uint8_t* p, size_t size, std::vector<uint64_t>& out) {
    const uint8_t* end = p + size;
    uint64_t count = 0;
    if (!kvGetVarint(p, end, count) || count > size) return false;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t page = 0;
        // 0 is what a chunk has before store gives it a page number, so a list that holds it is
        // damaged.
        if (!kvGetVarint(p, end, page) || page == 0) return false;
        out.push_back(page);
    }
    return p == end;
}

// The length in front, four bytes in the machine's own order, keeps pairs apart when a name holds
// the separator: without it, collection "a" with key "\x1f" "b" and collection "a\x1f" with key
// "b" would give the same bytes.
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

// ends holds running totals. With ends 3, 5, 9, index 3 finds the first end above it, 5, which is
// chunk 1 at offset 0. i must be below the row count, or no chunk is found.
const KVRowPtr& KVGroupRows::at(size_t i) const {
    size_t c = size_t(std::upper_bound(ends.begin(), ends.end(), i) - ends.begin());
    size_t start = c == 0 ? 0 : ends[c - 1];
    return (*chunks[c])[i - start];
}

// Shares the frozen chunks without copying a row; mut copies one when it is first changed. A null
// group gives an empty list. locate and upperBound go by the size and first row kept in the slots,
// so each change to a chunk that stays is followed by note() on its slot.
KVRowList::KVRowList(const KVGroupRows* frozen) {
    if (!frozen) return;
    chunks_.reserve(frozen->chunks.size());
    for (const auto& c : frozen->chunks) chunks_.emplace_back(Slot{c, nullptr}).note();
    size_ = frozen->size();
}

// An index past the end gives the chunk count, which is no valid chunk; at, erase and set do not
// check for it, so their index must be below the size.
std::pair<size_t, size_t> KVRowList::locate(size_t i) const {
    for (size_t c = 0; c < chunks_.size(); ++c) {
        size_t n = chunks_[c].size;
        if (i < n) return {c, i};
        i -= n;
    }
    return {chunks_.size(), 0};
}

const KVRowPtr& KVRowList::at(size_t i) const {
    auto [c, o] = locate(i);
    return chunks_[c].get()[o];
}

// Copy on write: a chunk that a snapshot also holds is copied before its first change, so readers
// of that snapshot keep the old rows. Once owned, it is changed in place until freeze shares it
// again.
KVChunk& KVRowList::mut(size_t c) {
    Slot& s = chunks_[c];
    if (!s.owned) {
        s.owned = std::make_shared<KVChunk>(*s.shared);
        s.shared.reset();
    }
    return *s.owned;
}

// The prefixes are a cache on a const chunk, tagged with the key function they came from, so
// another function's prefixes are replaced and not compared with.
void KVRowList::takePrefixes(const KVChunk& ch, const Less& less) {
    if (ch.hasPrefixes(less.keyId)) return;
    ch.prefixes.clear();
    ch.prefixes.reserve(ch.size());
    for (const auto& r : ch) ch.prefixes.push_back(less.prefix(*r));
    ch.prefixKeyId = less.keyId;
}

// Gives the index just after the last row that does not sort after `row`, so a new row lands
// behind its equals. One binary search over the chunks' first rows picks the chunk, a second one
// finds the place inside it.
size_t KVRowList::upperBound(const KVRow& row, const Less& less) const {
    // With a key function, rows are told apart by their key prefixes kept beside them (the first
    // rows' in the slots, the others' in the chunk); a row is reached only on a tie.
    const bool keyed = less.sortKey && less.keyId != 0;
    const uint64_t p = keyed ? less.prefix(row) : 0;
    // Different prefixes settle the order; equal ones do not prove the rows equal, so the full
    // comparison decides.
    auto before = [&](uint64_t q, const KVRow& other) {  // whether `row` sorts before `other`
        if (keyed && p != q) return p < q;
        return less(row, other);
    };
    // The first chunk whose first row sorts after `row`; the answer lies in the chunk before it.
    size_t lo = 0, hi = chunks_.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        const Slot& s = chunks_[mid];
        if (keyed && s.firstKeyId != less.keyId) {
            s.firstPrefix = less.prefix(*s.first);
            s.firstKeyId = less.keyId;
        }
        if (before(s.firstPrefix, *s.first)) hi = mid;
        else lo = mid + 1;
    }
    // Either the list is empty or `row` sorts before its very first row.
    if (lo == 0) return 0;
    size_t start = 0;
    // Adds up the rows before the chunk to search: with chunks of 4, 3 and 5 rows and lo at 2,
    // start is 4 and chunk 1 is searched.
    for (size_t c = 0; c + 1 < lo; ++c) start += chunks_[c].size;
    const KVChunk& ch = chunks_[lo - 1].get();
    if (!keyed) {
        auto it = std::upper_bound(ch.begin(), ch.end(), row,
                                   [&](const KVRow& r, const KVRowPtr& e) { return less(r, *e); });
        return start + size_t(it - ch.begin());
    }
    takePrefixes(ch, less);
    size_t a = 0, b = ch.size();
    while (a < b) {
        size_t mid = (a + b) / 2;
        if (before(ch.prefixes[mid], *ch[mid])) b = mid;
        else a = mid + 1;
    }
    return start + a;
}

std::optional<size_t> KVRowList::find(const KVRowPtr& row, const Less& less) const {
    // Among the rows equal to `row` in sort order (found by binary search), then everywhere in case
    // the sorting function is not consistent.
    size_t end = upperBound(*row, less);
    for (size_t i = end; i > 0; --i) {
        const KVRowPtr& r = at(i - 1);
        if (r == row) return i - 1;
        // Rows are matched by identity, so equal neighbours are passed over. The first row that
        // sorts before `row` ends the run of equals.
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

// An index at or past the size appends. Given less, the row's key prefix is added in step with it.
void KVRowList::insert(size_t i, KVRowPtr row, const Less* less) {
    if (chunks_.empty()) {
        chunks_.push_back(Slot{nullptr, std::make_shared<KVChunk>()});
    }
    size_t c, o;
    if (i >= size_) {
        c = chunks_.size() - 1;
        o = chunks_[c].size;
    } else {
        std::tie(c, o) = locate(i);
    }
    KVChunk& ch = mut(c);
    // Prefixes match their rows by position. They are kept only when the chunk already has them
    // for this key function, or starts out empty; otherwise they are dropped, and takePrefixes
    // rebuilds them when needed.
    const bool keep = less && less->sortKey && (ch.hasPrefixes(less->keyId) || ch.empty());
    if (keep) {
        ch.prefixKeyId = less->keyId;
        ch.prefixes.insert(ch.prefixes.begin() + ptrdiff_t(o), less->prefix(*row));
    } else {
        ch.prefixes.clear();
    }
    ch.insert(ch.begin() + ptrdiff_t(o), std::move(row));
    ++size_;
    if (ch.size() > kMaxChunk) {
        // A full chunk is split in two, so a later change copies and stores a limited number of
        // rows. With 9 rows the first part keeps 4 and the tail gets 5.
        const size_t half = ch.size() / 2;
        // The second half's rows move to the new chunk (no count taken and dropped per row).
        auto tail = std::make_shared<KVChunk>(std::make_move_iterator(ch.begin() + ptrdiff_t(half)),
                                              std::make_move_iterator(ch.end()));
        if (ch.hasPrefixes(ch.prefixKeyId)) {
            tail->prefixKeyId = ch.prefixKeyId;
            tail->prefixes.assign(ch.prefixes.begin() + ptrdiff_t(half), ch.prefixes.end());
            ch.prefixes.resize(half);
        } else {
            ch.prefixes.clear();
        }
        ch.resize(half);
        chunks_.insert(chunks_.begin() + ptrdiff_t(c + 1), Slot{nullptr, std::move(tail)})->note();
    }
    // Adding the tail's slot may have moved the slots in memory, so this one is reached by index
    // again.
    chunks_[c].note();
}

void KVRowList::erase(size_t i) {
    auto [c, o] = locate(i);
    KVChunk& ch = mut(c);
    if (ch.hasPrefixes(ch.prefixKeyId)) ch.prefixes.erase(ch.prefixes.begin() + ptrdiff_t(o));
    else ch.prefixes.clear();
    ch.erase(ch.begin() + ptrdiff_t(o));
    --size_;
    // An empty chunk is removed at once, because upperBound compares with the first row of each
    // chunk it looks at.
    if (ch.empty()) chunks_.erase(chunks_.begin() + ptrdiff_t(c));
    else chunks_[c].note();
}

// Replaces the row without checking the order; onSet compares it with both neighbours before
// calling this.
void KVRowList::set(size_t i, KVRowPtr row, const Less* less) {
    auto [c, o] = locate(i);
    KVChunk& ch = mut(c);
    if (less && less->sortKey && ch.hasPrefixes(less->keyId)) ch.prefixes[o] = less->prefix(*row);
    else ch.prefixes.clear();
    ch[o] = std::move(row);
    chunks_[c].note();
}

// Turns the owned chunks into shared ones without copying them. The list stays usable: its next
// change goes through mut, which copies the chunk, so the returned rows do not change.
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

void KVSortKey::appendInt64(int64_t v, bool descending) {
    // Big-endian with the sign bit flipped: byte order is numeric order.
    uint64_t u = uint64_t(v) ^ (uint64_t(1) << 63);
    // Flipping the sign bit gives -1 the bytes 7F FF ... FF and 0 the bytes 80 00 ... 00, so -1
    // comes first. Inverting each byte turns that order round.
    if (descending) u = ~u;
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(char(uint8_t(u >> shift)));
}

void KVSortKey::appendString(std::string_view s, bool descending) {
    // NUL escaped as 00 FF and the end marked 00 01: no encoding is a prefix of another, so a
    // following part never changes the order of two strings, and inverting every byte reverses it.
    const uint8_t flip = descending ? 0xff : 0x00;
    bytes_.reserve(bytes_.size() + s.size() + 2);
    // "a" becomes 61 00 01, and "a" followed by a NUL becomes 61 00 FF 00 01: they differ at 01
    // against FF, so the shorter sorts first. Descending, "a" is 9E FF FE.
    for (char c : s) {
        bytes_.push_back(char(uint8_t(c) ^ flip));
        if (c == '\0') bytes_.push_back(char(uint8_t(0xff) ^ flip));
    }
    bytes_.push_back(char(flip));
    bytes_.push_back(char(uint8_t(0x01) ^ flip));
}

// A row and its sort keys in one allocation. row.keys_ points at the member beside it, so the
// struct has to stay where it was made.
struct KVRow::WithKeys {
    WithKeys(std::string collection, std::string key, KVObjectPtr object, int64_t rowid)
        : row(std::move(collection), std::move(key), std::move(object), rowid) {
        row.keys_ = &keys;
    }
    KVRow row;
    SortKeys keys;
};

KVRowPtr KVRow::withKeys(std::string collection, std::string key, KVObjectPtr object, int64_t rowid) {
    auto both = std::make_shared<WithKeys>(std::move(collection), std::move(key), std::move(object), rowid);
    // The pointer leads to the row but owns the pair, so the keys live as long as the row does.
    return KVRowPtr(both, &both->row);
}

// Works out the key once per key function and keeps it with the row, under keyId. Id 0 marks a
// free slot, so keyId must not be 0; kvNewSortKeyId starts at 1.
const std::string& KVRow::sortKey(uint64_t keyId, const std::string& group, const KVSortKeyFn& fn) const {
    if (keys_) {
        for (const KeySlot& slot : keys_->first)
            if (slot.id == keyId) return slot.bytes;
        for (const KeySlot& slot : keys_->more)
            if (slot.id == keyId) return slot.bytes;
    }
    KVSortKey key;
    fn(group, item(), key);
    // A row made without room for keys gets it at its first key; ownsKeys_ tells such a row from
    // one made by withKeys, whose keys sit beside it.
    if (!keys_) {
        keys_ = new SortKeys();
        ownsKeys_ = true;
    }
    for (KeySlot& slot : keys_->first) {
        if (slot.id == 0) {
            slot = KeySlot{keyId, key.take()};
            return slot.bytes;
        }
    }
    return keys_->more.emplace_back(KeySlot{keyId, key.take()}).bytes;
}

// The multiplier makes the two names count differently: with a plain XOR, ("a", "b") and ("b",
// "a") would hash alike. The steps after it spread the bits, because probe uses only the low ones
// of the result.
uint32_t KVKeyIndex::hashOf(std::string_view collection, std::string_view key) {
    uint64_t h = std::hash<std::string_view>{}(key) ^ (std::hash<std::string_view>{}(collection) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return uint32_t(h >> 32);
}

// Gives the matching slot, or the empty one where the key would go. The table must have slots and
// at least one empty one, or the loop does not end. The stored hash is compared first, so most
// other rows are ruled out without reading their names.
size_t KVKeyIndex::probe(uint32_t hash, std::string_view collection, std::string_view key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (!s.row) return i;
        if (s.hash == hash && s.row->key == key && s.row->collection == collection) return i;
    }
}

// With nothing stored there may be no slots at all, and probe could not run. The pointer holds
// only until the next add, which may rehash, or erase, which moves entries.
KVKeyIndex::Slot* KVKeyIndex::find(std::string_view collection, std::string_view key) {
    if (used_ == 0) return nullptr;
    Slot& s = slots_[probe(hashOf(collection, key), collection, key)];
    return s.row ? &s : nullptr;
}

std::pair<KVKeyIndex::Slot*, bool> KVKeyIndex::findOrAdd(const KVRowPtr& row, std::string_view group) {
    const uint32_t hash = hashOf(row->collection, row->key);
    // At most three quarters full: a key not there ends its probe within a few slots. Grown four
    // times over: a run of new keys (a first sync) moves and zeroes half the slots doubling would.
    if ((used_ + 1) * 4 > slots_.size() * 3) rehash(std::max<size_t>(64, slots_.size() * 4));
    Slot& s = slots_[probe(hash, row->collection, row->key)];
    // An existing entry is returned as it is, row and group unchanged; replacing them is up to the
    // caller.
    if (s.row) return {&s, false};
    s.group = groupId(group);
    s.row = row;
    s.hash = hash;
    ++used_;
    return {&s, true};
}

void KVKeyIndex::erase(Slot* slot) {
    // Backward shift: the entries after the hole that could sit in it move up, so probes never
    // meet a hole inside their run and no tombstones pile up.
    const size_t mask = slots_.size() - 1;
    size_t hole = size_t(slot - slots_.data());
    slots_[hole].row.reset();
    --used_;
    for (size_t i = (hole + 1) & mask; slots_[i].row; i = (i + 1) & mask) {
        // home is where the entry's probe starts. With a hole at 2, an entry at 3 whose home is 2
        // moves into it and leaves the hole at 3; one whose home is 3 stays, since a probe from 3
        // would miss it at 2.
        const size_t home = slots_[i].hash & mask;
        // Whether `home` lies cyclically in (hole, i]: then the entry must stay after the hole.
        const bool stays = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (stays) continue;
        slots_[hole] = std::move(slots_[i]);
        slots_[i].row.reset();
        hole = i;
    }
}

void KVKeyIndex::clear() {
    slots_.clear();
    used_ = 0;
    groupNames_.clear();
    groupIds_.clear();
    // lastGroup_ is a position in groupNames_, so it must not outlive the names.
    lastGroup_ = UINT32_MAX;
}

void KVKeyIndex::reserve(size_t n) {
    size_t slots = 64;
    while (slots * 3 < n * 4) slots <<= 1;
    if (slots > slots_.size()) rehash(slots);
}

// Places entries by their stored hash, so no names are hashed again. Group ids stay good, because
// the names are not touched.
void KVKeyIndex::rehash(size_t slots) {
    std::vector<Slot> old(slots);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Slot& s : old) {
        if (!s.row) continue;
        size_t i = s.hash & mask;
        while (slots_[i].row) i = (i + 1) & mask;
        slots_[i] = std::move(s);
    }
}

// An id is the name's position in groupNames_. Only clear() removes names, so an id in a slot
// holds until then.
uint32_t KVKeyIndex::groupId(std::string_view name) {
    // Most views have one group, or write runs of rows into one.
    if (lastGroup_ != UINT32_MAX && groupNames_[lastGroup_] == name) return lastGroup_;
    auto it = groupIds_.find(name);
    if (it == groupIds_.end()) {
        groupNames_.emplace_back(name);
        it = groupIds_.emplace(groupNames_.back(), uint32_t(groupNames_.size() - 1)).first;
    }
    lastGroup_ = it->second;
    return lastGroup_;
}

// Starts at 1 because 0 means no key in KVRow's slots and in upperBound. Relaxed order is enough:
// the ids only have to differ.
uint64_t kvNewSortKeyId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

KVViewWriter::KVViewWriter(KVGroupingFn grouping, KVSortingFn sorting, KVSortKeyFn sortKey, uint64_t keyId,
                           std::vector<KVFilteringFn> filters, std::optional<std::set<std::string, std::less<>>> allowed)
    : grouping_(std::move(grouping)),
      sorting_(std::move(sorting)),
      sortKey_(std::move(sortKey)),
      keyId_(keyId),
      filters_(std::move(filters)),
      allowed_(std::move(allowed)) {}

// The collection is tested first, before any function that may look at the object runs. Then the
// grouping function picks the group and each filter that is set must accept the row in it; nullopt
// at any step means the row is outside the view.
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

// Holds pointers to the writer's functions and to the group name, so it must not outlive either.
KVRowList::Less KVViewWriter::lessFor(const std::string& group) const {
    return KVRowList::Less{&sorting_, &group, sortKey_ ? &sortKey_ : nullptr, keyId_};
}

// The list starts out sharing the committed chunks, or empty for a new group. Its presence in
// working_ is also how store and current know that the group changed.
KVRowList& KVViewWriter::working(const std::string& group) {
    auto it = working_.find(group);
    if (it != working_.end()) return it->second;
    // Groups not changed yet in this transaction are as committed.
    return working_.emplace(group, KVRowList(committed_->group(group))).first->second;
}

void KVViewWriter::insertRow(const std::string& group, const KVRowPtr& row) {
    KVRowList& list = working(group);
    const auto less = lessFor(group);
    list.insert(list.upperBound(*row, less), row, &less);
}

// A list left empty stays in working_, which tells current() to drop the group.
void KVViewWriter::eraseRow(const std::string& group, const KVRowPtr& row) {
    KVRowList& list = working(group);
    if (auto i = list.find(row, lessFor(group))) list.erase(*i);
}

// Replaces the whole view with a projection of the given rows. The result becomes the committed
// state at once, without commit().
void KVViewWriter::build(const std::vector<KVRowPtr>& rows) {
    index_.clear();
    working_.clear();
    current_.reset();
    // Group first, then sort each group once (stable: equal rows keep the scan order).
    std::map<std::string, std::vector<KVRowPtr>, std::less<>> groups;
    index_.reserve(rows.size());
    for (const auto& row : rows) {
        auto g = groupFor(*row);
        if (!g) continue;
        groups[*g].push_back(row);
        auto [slot, added] = index_.findOrAdd(row, *g);
        if (!added) {
            slot->row = row;
            slot->group = index_.groupId(*g);
        }
    }
    auto snap = std::make_shared<KVViewSnapshot>();
    for (auto& [name, list] : groups) {
        auto less = lessFor(name);
        std::stable_sort(list.begin(), list.end(), [&](const KVRowPtr& a, const KVRowPtr& b) { return less(*a, *b); });
        KVRowList rl;
        for (size_t i = 0; i < list.size(); ++i) rl.insert(i, list[i], &less);
        snap->groups.emplace(name, rl.freeze());
    }
    committed_ = std::move(snap);
    dirty_ = false;
}

// Takes over rows that are already grouped and in order: neither the grouping nor the sorting
// function runs here, so the caller answers for the order.
void KVViewWriter::adopt(std::vector<KVStoredGroup> groups) {
    index_.clear();
    working_.clear();
    current_.reset();
    auto snap = std::make_shared<KVViewSnapshot>();
    for (auto& g : groups) {
        auto rows = std::make_shared<KVGroupRows>();
        size_t total = 0;
        for (const auto& chunk : g.chunks) {
            total += chunk->size();
            rows->ends.push_back(total);
        }
        rows->chunks = std::move(g.chunks);
        // A group without rows is left out, as it is after a commit.
        if (total) snap->groups.emplace(std::move(g.name), std::move(rows));
    }
    committed_ = std::move(snap);
    dirty_ = false;
    indexed_ = false;  // built by the first write or lookup: a launch may never need it
}

// Indexes the committed rows alone, so it must run before the first change of a transaction; onSet
// and onRemove call it before they change anything, and after that it returns at once.
void KVViewWriter::indexCommitted() {
    if (indexed_) return;
    indexed_ = true;
    index_.clear();
    size_t rows = 0;
    for (const auto& [group, g] : committed_->groups) rows += g->size();
    index_.reserve(rows);
    for (const auto& [group, g] : committed_->groups)
        for (const auto& chunk : g->chunks)
            for (const auto& row : *chunk) (void)index_.findOrAdd(row, group);
}

// Answers from the key index, which follows each onSet and onRemove at once: inside a transaction
// this is the row as written so far. Null when the view does not have the key.
KVRowPtr KVViewWriter::committedRow(std::string_view collection, std::string_view key) {
    indexCommitted();
    KVKeyIndex::Slot* slot = index_.find(collection, key);
    return slot ? slot->row : nullptr;
}

void KVViewWriter::loadAll() const {
    for (const auto& [group, rows] : committed_->groups)
        for (const auto& chunk : rows->chunks)
            for (const auto& row : *chunk) (void)row->object();
}

// Writes the order to the file. With all, that is each committed group; otherwise only the groups
// in working_, so it must run before commit() clears them. A statement that fails ends the call
// with the earlier ones already run, and undoing those is left to the caller.
Status KVViewWriter::store(KVSqlDatabase& sql, const std::string& view, uint64_t& nextPage, bool all) {
    KVViewSnapshotPtr now = all ? committed_ : current();
    std::vector<std::string> groups;
    if (all) {
        for (const auto& [name, rows] : committed_->groups) groups.push_back(name);
    } else {
        for (const auto& [name, list] : working_) groups.push_back(name);
    }
    for (const std::string& group : groups) {
        const KVGroupRows* before = all ? nullptr : committed_->group(group);
        const KVGroupRows* after = now->group(group);
        // Chunks are compared by address: lists share the ones they did not change, and mut copies
        // the others. One write into a group of ten chunks usually stores one page and the group's
        // page list.
        std::unordered_set<const KVChunk*> unchanged;
        if (before)
            for (const auto& c : before->chunks) unchanged.insert(c.get());
        std::vector<uint64_t> pages;
        std::unordered_set<uint64_t> kept;
        if (after) {
            for (const auto& c : after->chunks) {
                if (c->page == 0) c->page = nextPage++;
                // Noted before the skip below, because the page list must name unchanged pages as
                // well.
                pages.push_back(c->page);
                kept.insert(c->page);
                if (unchanged.count(c.get())) continue;
                RH_ASSIGN_OR_RETURN(KVSqlStatement * st,
                                    sql.cachedLiteral("INSERT OR REPLACE INTO kv_view_pages(id, view, keys) VALUES (?1, ?2, ?3)"));
                KVSqlStatement::Scope scope(*st);
                st->bind(1, int64_t(c->page));
                st->bind(2, std::string_view(view));
                st->bindBlob(3, kvEncodePage(*c));
                RH_TRY(st->run());
            }
        }
        if (before) {
            for (const auto& c : before->chunks) {
                // Pages of the old state that the new one no longer uses are deleted, or they
                // would stay in the file with no list naming them.
                if (kept.count(c->page)) continue;
                RH_ASSIGN_OR_RETURN(KVSqlStatement * st, sql.cachedLiteral("DELETE FROM kv_view_pages WHERE id = ?1"));
                KVSqlStatement::Scope scope(*st);
                st->bind(1, int64_t(c->page));
                RH_TRY(st->run());
            }
        }
        if (pages.empty()) {
            RH_ASSIGN_OR_RETURN(KVSqlStatement * st,
                                sql.cachedLiteral("DELETE FROM kv_view_groups WHERE view = ?1 AND grp = ?2"));
            KVSqlStatement::Scope scope(*st);
            st->bind(1, std::string_view(view));
            st->bind(2, std::string_view(group));
            RH_TRY(st->run());
        } else {
            RH_ASSIGN_OR_RETURN(KVSqlStatement * st,
                                sql.cachedLiteral("INSERT OR REPLACE INTO kv_view_groups(view, grp, pages) VALUES (?1, ?2, ?3)"));
            KVSqlStatement::Scope scope(*st);
            st->bind(1, std::string_view(view));
            st->bind(2, std::string_view(group));
            st->bindBlob(3, kvEncodePageList(pages));
            RH_TRY(st->run());
        }
    }
    return okStatus();
}

// Handles four cases: a key new to the view, a key that stays outside it, a change within its
// group, and a move to another group or out of the view.
void KVViewWriter::onSet(const KVRowPtr& row) {
    std::optional<std::string> group = groupFor(*row);
    indexCommitted();
    // One search of the key index per write: a key new to the view gets its entry in the same step.
    KVKeyIndex::Slot* slot = nullptr;
    if (group) {
        auto [at, added] = index_.findOrAdd(row, *group);
        if (added) {
            dirty_ = true;
            current_.reset();
            insertRow(*group, row);
            return;
        }
        slot = at;
    } else {
        slot = index_.find(row->collection, row->key);
        // Neither in the view before nor now, so nothing becomes dirty.
        if (!slot) return;
    }
    dirty_ = true;
    current_.reset();

    // A row read lazily from the file must hold its object before the commit replaces it.
    (void)slot->row->object();
    const KVRowPtr old = slot->row;
    const std::string& oldGroup = index_.groupName(slot->group);
    if (group && *group == oldGroup) {
        // Same group: keep the place when the new object still sorts there.
        KVRowList& list = working(oldGroup);
        auto less = lessFor(oldGroup);
        if (auto i = list.find(old, less)) {
            // Being equal to a neighbour counts as fitting, so ties do not move the row. With
            // values 10, 20, 30, changing 20 to 25 keeps its place, while 35 takes it out and puts
            // it back at the end.
            bool fitsBefore = *i == 0 || !less(*row, *list.at(*i - 1));
            bool fitsAfter = *i + 1 >= list.size() || !less(*list.at(*i + 1), *row);
            if (fitsBefore && fitsAfter) {
                list.set(*i, row, &less);
            } else {
                list.erase(*i);
                list.insert(list.upperBound(*row, less), row, &less);
            }
        } else {
            list.insert(list.upperBound(*row, less), row, &less);
        }
        slot->row = row;
        return;
    }
    eraseRow(oldGroup, old);
    if (!group) {
        // Erasing shifts entries, so slot must not be used after this.
        index_.erase(slot);
        return;
    }
    insertRow(*group, row);
    // insertRow and eraseRow leave the key index alone, so slot still points at this key's entry.
    slot->group = index_.groupId(*group);
    slot->row = row;
}

void KVViewWriter::onRemove(std::string_view collection, std::string_view key) {
    indexCommitted();
    KVKeyIndex::Slot* slot = index_.find(collection, key);
    if (!slot) return;
    dirty_ = true;
    current_.reset();
    (void)slot->row->object();  // before the commit removes it from the file
    // The row goes out of its list first: finding it needs the row and group held in the slot,
    // which the erase below gives up.
    eraseRow(index_.groupName(slot->group), slot->row);
    index_.erase(slot);
}

// The view as this transaction sees it: the committed groups, with the changed ones replaced or,
// when empty, removed. It is kept until the next write resets current_, so repeated calls freeze
// nothing again.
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
    // Built before working_ is cleared, since it is made from those lists. Readers that hold the
    // old snapshot keep it.
    committed_ = current();
    working_.clear();
    current_.reset();
    dirty_ = false;
}

// The committed snapshot was never changed, so dropping the lists undoes the order. The key index
// did follow the writes and has no record of its old entries, so it is rebuilt from each committed
// row; indexed_ must be false first or indexCommitted would return at once.
void KVViewWriter::rollback() {
    if (!dirty_) return;
    working_.clear();
    current_.reset();
    dirty_ = false;
    indexed_ = false;
    indexCommitted();
}

}  // namespace rh
