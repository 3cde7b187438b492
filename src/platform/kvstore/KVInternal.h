// Internal pieces of the key-value store shared by its .cpp files: immutable snapshots of views,
// the copy-on-write row lists that views are made of, the writer-side state of extensions, the
// commit log, and the private parts of databases and connections. Not for use outside kvstore.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kvstore/KVChange.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVRelationship.h"
#include "platform/kvstore/KVSecondaryIndex.h"
#include "platform/kvstore/KVSqlite.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/kvstore/KVView.h"
#include "platform/kvstore/KVViewPages.h"

namespace rh {

class SerialQueue;

// The cache and map key of (collection, key): unambiguous for any bytes in either part.
std::string kvMakeCk(std::string_view collection, std::string_view key);

class KVRow;
struct KVLazyPage;
using KVRowPtr = std::shared_ptr<const KVRow>;

// Reads the objects of one file for the rows of views loaded from their stored order, a page of
// rows at a time. Its own SQLite handle reads the newest committed state. A write that replaces or
// removes such a row reads the row's page before its commit (see KVViewWriter), so no commit ever
// changes the object of a row not read yet: whenever a page is read, its objects are the rows'.
//
// Reading ahead: once the pages read make up an eighth of the rows of the pages it serves (a view
// being read to its end, as a launch that shows a whole list does), the loader reads the stored
// bytes of every page not read yet in one pass over the table, in rowid order, instead of a search
// per row; each page still decodes its own objects when it is first read. By the rule above the
// bytes read ahead stay the rows' until their page is read.
class KVObjectLoader {
public:
    explicit KVObjectLoader(std::string path) : path_(std::move(path)) {}
    // The stored objects of the page's rows, each found by its rowid when the row there is still
    // its (collection, key), else by key; an empty value (and a log line) for one that is missing
    // or does not decode. The objects of one page live in one allocation (each pointer handed out
    // keeps it), so a page's objects are made and freed together.
    std::vector<KVObjectPtr> load(const KVLazyPage& page);
    // A page of rows not read yet (its rows complete), and its end.
    void track(const KVLazyPage* page);
    void untrack(const KVLazyPage* page);
    // Forgets the bytes read ahead (another database object wrote the file).
    void dropReadAhead();

private:
    // The stored bytes of a page's rows read ahead, each after the collection and key found under
    // its rowid: checked against the row when its page is read (in the page's order), so the pass
    // over the table, in rowid order, never reaches the rows themselves.
    struct Span {
        uint32_t at = 0;        // the collection, the key, then the stored bytes
        uint32_t size = 0;      // of the stored bytes, + 1; 0: nothing found under the row's rowid
        uint32_t collection = 0;
        uint32_t key = 0;
    };
    struct ReadAhead {
        Bytes data;
        std::vector<Span> spans;
    };
    bool shouldReadAhead();
    void readAhead(const KVLazyPage& page);  // under mu_, inside a read transaction

    std::mutex mu_;
    std::string path_;
    std::unique_ptr<KVSqlDatabase> sql_;  // opened on first use
    std::unordered_map<const KVLazyPage*, size_t> waiting_;  // pages not read yet, their row counts
    size_t waitingRows_ = 0;
    size_t readRows_ = 0;
    size_t readPages_ = 0;
    std::unordered_map<const KVLazyPage*, ReadAhead> readAhead_;
};

// One object of a view. Rows built from writes or a scan hold their object; rows loaded from a
// view's stored order live inside their page (KVLazyPage) and read their object with it on first
// use. `rowid` is where the object sat in kv_objects when the row was made (0: unknown), kept in
// the stored pages so that a launch reads each object by rowid instead of searching the key index.
class KVRow {
public:
    KVRow(std::string collection, std::string key, KVObjectPtr object, int64_t rowid)
        : collection(std::move(collection)), key(std::move(key)), rowid(rowid), object_(std::move(object)) {}
    // A row of a stored page: `page` holds the row (the page outlives it).
    KVRow(std::string collection, std::string key, int64_t rowid, KVLazyPage* page, size_t index)
        : collection(std::move(collection)), key(std::move(key)), rowid(rowid), page_(page), index_(uint32_t(index)) {}
    // A row of a write or a scan, its sort keys' room in the same allocation: a write compares
    // them as soon as it places the row, and a tie between two rows reaches each row's keys
    // right beside it.
    static KVRowPtr withKeys(std::string collection, std::string key, KVObjectPtr object, int64_t rowid);
    KVRow(KVRow&& o) noexcept
        : collection(o.collection),
          key(o.key),
          rowid(o.rowid),
          object_(std::move(o.object_)),
          page_(o.page_),
          keys_(std::exchange(o.keys_, nullptr)),
          index_(o.index_),
          ownsKeys_(std::exchange(o.ownsKeys_, false)) {}
    KVRow(const KVRow&) = delete;
    KVRow& operator=(const KVRow&) = delete;
    ~KVRow() {
        if (ownsKeys_) delete keys_;
    }
    const std::string collection;
    const std::string key;
    const int64_t rowid;
    inline const KVObjectPtr& object() const;
    KVViewItem item() const { return KVViewItem{collection, key, *object()}; }
    // The row's sort key in the views whose key function carries `keyId`, computed on first use
    // and kept (a row's object never changes). Writer side only: used under the database's write
    // lock, never by readers of snapshots.
    const std::string& sortKey(uint64_t keyId, const std::string& group, const KVSortKeyFn& fn) const;

private:
    KVObjectPtr object_;
    KVLazyPage* page_ = nullptr;
    // The row's sort keys, made when a write first places a row beside it: the keys of the first
    // two keyed views side by side (keys of up to 15 bytes need no allocation of their own), any
    // others after them. Rows that are only read (a launch reads thousands) never make them, so
    // a row of a stored page is its names, its rowid and its place in the page.
    struct KeySlot {
        uint64_t id = 0;
        std::string bytes;
    };
    struct SortKeys {
        KeySlot first[2];
        std::vector<KeySlot> more;
    };
    struct WithKeys;
    mutable SortKeys* keys_ = nullptr;
    uint32_t index_ = 0;
    mutable bool ownsKeys_ = false;  // false: none yet, or the ones beside the row (withKeys)
};

// The rows of one stored page, in one allocation with the page: a row handed out is an aliasing
// pointer that keeps the whole page, so a launch allocates and frees per page, not per row. The
// rows' objects are read together on first use (once, from any thread), into one allocation.
struct KVLazyPage {
    KVLazyPage() = default;
    KVLazyPage(const KVLazyPage&) = delete;
    KVLazyPage& operator=(const KVLazyPage&) = delete;
    ~KVLazyPage() {
        if (loader) loader->untrack(this);
    }
    std::shared_ptr<KVObjectLoader> loader;
    std::vector<KVRow> rows;  // made once, never moved after
    std::once_flag once;
    std::vector<KVObjectPtr> objects;
    const KVObjectPtr& object(size_t i) {
        std::call_once(once, [this] { objects = loader->load(*this); });
        return objects[i];
    }
};

const KVObjectPtr& KVRow::object() const { return page_ ? page_->object(index_) : object_; }

// The rows of one chunk of a group, and the number of the page that keeps them in the file (0 until
// the chunk is first stored; a changed copy keeps the number of the chunk it was copied from).
struct KVChunk : std::vector<KVRowPtr> {
    using std::vector<KVRowPtr>::vector;
    mutable uint64_t page = 0;
    // Writer side only (under the database's write lock; readers never look): the first eight
    // bytes of each row's sort key in the view whose key function is `prefixKeyId`, so that a search
    // inside the chunk compares numbers in the chunk and reaches a row only on a tie. Empty until
    // the chunk is first searched; kept by the changes that know the view's order, dropped by others.
    mutable uint64_t prefixKeyId = 0;
    mutable std::vector<uint64_t> prefixes;
    bool hasPrefixes(uint64_t keyId) const { return keyId != 0 && prefixKeyId == keyId && prefixes.size() == size(); }
};

// The first eight bytes of a sort key as a big-endian number (shorter keys padded with zeros): two
// keys whose numbers differ are in the order of their numbers; equal numbers say nothing.
inline uint64_t kvSortKeyPrefix(const std::string& key) {
    uint64_t p = 0;
    const size_t n = key.size() < 8 ? key.size() : 8;
    for (size_t i = 0; i < n; ++i) p |= uint64_t(uint8_t(key[i])) << (56 - 8 * i);
    return p;
}

// The rows of one group at one snapshot: chunks shared between snapshots, never changed.
struct KVGroupRows {
    std::vector<std::shared_ptr<const KVChunk>> chunks;
    std::vector<size_t> ends;  // cumulative row counts
    size_t size() const { return ends.empty() ? 0 : ends.back(); }
    const KVRowPtr& at(size_t i) const;
};
using KVGroupRowsPtr = std::shared_ptr<const KVGroupRows>;

// A view at one snapshot: its non-empty groups by name.
struct KVViewSnapshot {
    std::map<std::string, KVGroupRowsPtr, std::less<>> groups;
    const KVGroupRows* group(std::string_view name) const {
        auto it = groups.find(name);
        return it == groups.end() ? nullptr : it->second.get();
    }
};
using KVViewSnapshotPtr = std::shared_ptr<const KVViewSnapshot>;

// The published state of one commit.
struct KVSnapshot {
    uint64_t commit = 0;
    std::map<std::string, std::shared_ptr<KVExtension>, std::less<>> extensions;
    std::map<std::string, KVViewSnapshotPtr, std::less<>> views;
};
using KVSnapshotPtr = std::shared_ptr<const KVSnapshot>;

struct KVCommitRecord {
    uint64_t commit = 0;
    std::vector<KVChange> changes;
    std::set<std::string, std::less<>> touched;
};
using KVCommitRecordPtr = std::shared_ptr<const KVCommitRecord>;

// The mutable rows of one group inside a write transaction. Chunks taken from a snapshot are
// copied on their first change, so published snapshots never change.
class KVRowList {
public:
    KVRowList() = default;
    explicit KVRowList(const KVGroupRows* frozen);
    size_t size() const { return size_; }
    const KVRowPtr& at(size_t i) const;
    // Order of rows within one group: by their sort keys when the view has a key function, then
    // (equal keys, or no key function) by the view's sorting function.
    struct Less {
        const KVSortingFn* sorting;
        const std::string* group;
        const KVSortKeyFn* sortKey = nullptr;  // null when the view has no key function
        uint64_t keyId = 0;
        bool operator()(const KVRow& a, const KVRow& b) const {
            if (sortKey) {
                int c = a.sortKey(keyId, *group, *sortKey).compare(b.sortKey(keyId, *group, *sortKey));
                if (c != 0) return c < 0;
            }
            return *sorting && (*sorting)(*group, a.item(), b.item()) < 0;
        }
        // The row's key prefix (kvSortKeyPrefix); only when `sortKey` is set.
        uint64_t prefix(const KVRow& r) const { return kvSortKeyPrefix(r.sortKey(keyId, *group, *sortKey)); }
    };
    // The first index whose row sorts after `row`.
    size_t upperBound(const KVRow& row, const Less& less) const;
    // The index of this very row (pointer identity), or nullopt.
    std::optional<size_t> find(const KVRowPtr& row, const Less& less) const;
    // `less`, when given, is the view's order: the chunk's key prefixes are kept instead of dropped.
    void insert(size_t i, KVRowPtr row, const Less* less = nullptr);
    void erase(size_t i);
    void set(size_t i, KVRowPtr row, const Less* less = nullptr);
    // A snapshot of the current rows; later changes copy the chunks they touch.
    KVGroupRowsPtr freeze();

private:
    static constexpr size_t kMaxChunk = 256;
    // A chunk and, beside it, its row count and first row: finding a place walks and searches
    // the slots themselves instead of following each chunk's pointers.
    struct Slot {
        std::shared_ptr<const KVChunk> shared;
        std::shared_ptr<KVChunk> owned;
        size_t size = 0;
        const KVRow* first = nullptr;
        // The first row's key prefix for the view key `firstKeyId` (0: not taken yet).
        mutable uint64_t firstPrefix = 0;
        mutable uint64_t firstKeyId = 0;
        const KVChunk& get() const { return owned ? *owned : *shared; }
        // Takes the count and first row again after the chunk changed.
        void note() {
            const KVChunk& c = get();
            size = c.size();
            first = c.empty() ? nullptr : c.front().get();
            firstKeyId = c.hasPrefixes(c.prefixKeyId) && !c.empty() ? c.prefixKeyId : 0;
            if (firstKeyId) firstPrefix = c.prefixes.front();
        }
    };
    // The chunk's key prefixes for `less`, taken from its rows when missing.
    static void takePrefixes(const KVChunk& ch, const Less& less);
    std::pair<size_t, size_t> locate(size_t i) const;
    KVChunk& mut(size_t c);
    std::vector<Slot> chunks_;
    size_t size_ = 0;
};

// Writer-side state of one view or filtered view. Used under the database's write lock only.
// The order of a view kept in the file: one row per group with the group's page numbers in order,
// one row per page with its (collection, key) pairs.
struct KVStoredGroup {
    std::string name;
    std::vector<std::shared_ptr<const KVChunk>> chunks;
};

// A number never given before in this process, naming one view's key function in the rows' caches.
uint64_t kvNewSortKeyId();

// The rows of one view by (collection, key), each with its group: one open-addressed table
// (linear probing) over the rows' own strings, so an entry costs no node, made key or group string
// of its own. A slot keeps 32 bits of its key's hash: a probe reaches a row only when they agree.
// Slot pointers stay valid until the next add, erase or growth.
class KVKeyIndex {
public:
    struct Slot {
        KVRowPtr row;  // null: empty
        uint32_t hash = 0;
        uint32_t group = 0;  // groupName(group)
    };
    Slot* find(std::string_view collection, std::string_view key);
    // The slot of the row's (collection, key); when there is none, a new slot holding `row` in
    // `group` (second: true).
    std::pair<Slot*, bool> findOrAdd(const KVRowPtr& row, std::string_view group);
    void erase(Slot* slot);
    void clear();
    // Room for `n` entries without growing.
    void reserve(size_t n);
    size_t size() const { return used_; }
    // Groups are named once per index; a name's number and its string never change until clear().
    uint32_t groupId(std::string_view name);
    const std::string& groupName(uint32_t id) const { return groupNames_[id]; }

private:
    static uint32_t hashOf(std::string_view collection, std::string_view key);
    // The slot of (collection, key) or the empty slot where it would go.
    size_t probe(uint32_t hash, std::string_view collection, std::string_view key) const;
    void rehash(size_t slots);
    std::vector<Slot> slots_;
    size_t used_ = 0;
    std::deque<std::string> groupNames_;  // stable references
    std::map<std::string, uint32_t, std::less<>> groupIds_;
    uint32_t lastGroup_ = UINT32_MAX;
};

class KVViewWriter {
public:
    // `keyId` names `sortKey` in the rows' key caches: a new number for each view's key function
    // (kvNewSortKeyId), the parent's for a filtered view (same groups, same keys).
    KVViewWriter(KVGroupingFn grouping, KVSortingFn sorting, KVSortKeyFn sortKey, uint64_t keyId,
                 std::vector<KVFilteringFn> filters, std::optional<std::set<std::string, std::less<>>> allowed);
    // Builds from rows (registration), replacing everything; then committed.
    void build(const std::vector<KVRowPtr>& rows);
    // Takes the groups read from the view's stored order (registration), replacing everything.
    void adopt(std::vector<KVStoredGroup> groups);
    // The row of a key in the committed rows, or nullptr.
    KVRowPtr committedRow(std::string_view collection, std::string_view key);
    // Writes the pages of the groups changed in this transaction (or of every group when `all`),
    // before the commit; page numbers come from `nextPage`.
    Status store(KVSqlDatabase& sql, const std::string& view, uint64_t& nextPage, bool all);
    // Reads every row's object (a view whose rows stop being kept current).
    void loadAll() const;
    void onSet(const KVRowPtr& row);
    void onRemove(std::string_view collection, std::string_view key);
    bool dirty() const { return dirty_; }
    // The current rows (own writes included).
    KVViewSnapshotPtr current();
    void commit();
    void rollback();
    KVViewSnapshotPtr committed() const { return committed_; }

    const KVGroupingFn& grouping() const { return grouping_; }
    const KVSortingFn& sorting() const { return sorting_; }
    const KVSortKeyFn& sortKey() const { return sortKey_; }
    uint64_t keyId() const { return keyId_; }
    const std::vector<KVFilteringFn>& filters() const { return filters_; }
    const std::optional<std::set<std::string, std::less<>>>& allowed() const { return allowed_; }

private:
    std::optional<std::string> groupFor(const KVRow& row) const;
    KVRowList& working(const std::string& group);
    KVRowList::Less lessFor(const std::string& group) const;
    void insertRow(const std::string& group, const KVRowPtr& row);
    void eraseRow(const std::string& group, const KVRowPtr& row);

    KVGroupingFn grouping_;
    KVSortingFn sorting_;
    KVSortKeyFn sortKey_;
    uint64_t keyId_ = 0;
    std::vector<KVFilteringFn> filters_;
    std::optional<std::set<std::string, std::less<>>> allowed_;
    // Where each key sits; changed in place by writes and rebuilt from the committed rows when a
    // transaction rolls back (rare), so writes keep no undo log.
    KVKeyIndex index_;
    bool indexed_ = true;  // false after adopt() until the index is first needed
    void indexCommitted();
    std::map<std::string, KVRowList, std::less<>> working_;
    KVViewSnapshotPtr committed_ = std::make_shared<KVViewSnapshot>();
    KVViewSnapshotPtr current_;
    bool dirty_ = false;
};

// Writer-side edges of the relationship extension (copy-on-write per transaction).
class KVRelationshipWriter {
public:
    explicit KVRelationshipWriter(KVEdgesFn edges) : edgesFn_(std::move(edges)) {}
    void build(const std::vector<KVRowPtr>& rows);
    // Takes the groups read from the view's stored order (registration), replacing everything.
    void adopt(std::vector<KVStoredGroup> groups);
    // The row of a key in the committed rows, or nullptr.
    KVRowPtr committedRow(const std::string& ck);
    // Writes the pages of the groups changed in this transaction (or of every group when `all`),
    // before the commit; page numbers come from `nextPage`.
    Status store(KVSqlDatabase& sql, const std::string& view, uint64_t& nextPage, bool all);
    // Reads every row's object (a view whose rows stop being kept current).
    void loadAll() const;
    void onSet(const KVRow& row);
    struct Cascade {
        std::vector<std::pair<std::string, std::string>> removeObjects;  // (collection, key)
        std::vector<std::string> removeFiles;
    };
    Cascade onRemove(const std::string& collection, const std::string& key);
    void commit();
    void rollback();
    size_t edgeCount() const;

private:
    using Node = std::pair<std::string, std::string>;
    struct Graph {
        std::map<Node, std::vector<KVEdge>> bySource;
        std::map<Node, std::set<Node>> sourcesOfDestination;  // object destinations only
    };
    Graph& mut();
    const Graph& graph() const { return working_ ? *working_ : *committed_; }
    static void addEdges(Graph& g, const Node& source, std::vector<KVEdge> edges);
    static void dropEdges(Graph& g, const Node& source);
    KVEdgesFn edgesFn_;
    std::shared_ptr<const Graph> committed_ = std::make_shared<Graph>();
    std::shared_ptr<Graph> working_;
};

// Rows by the rowid their page gives (never 0): one open-addressing table, no allocation per row.
// The first row added under a rowid stays; rows that went away are found as null.
class KVRowsByRowid {
public:
    void add(int64_t rowid, const KVRowPtr& row);
    KVRowPtr find(int64_t rowid) const;
    // Room for `n` rows in all without growing (a registration knows its pages before their rows).
    void reserve(size_t n);
    void clear() {
        slots_.clear();
        used_ = 0;
    }
    size_t size() const { return used_; }

private:
    struct Slot {
        int64_t rowid = 0;  // 0: empty
        std::weak_ptr<const KVRow> row;
    };
    static size_t slotOf(int64_t rowid, size_t mask) {
        uint64_t h = uint64_t(rowid) * 0x9E3779B97F4A7C15ull;
        return size_t(h >> 32) & mask;
    }
    void grow(size_t slots);
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

template <class V>
class KVLruCache {
public:
    explicit KVLruCache(size_t limit) : limit_(limit) {}
    const V* get(const std::string& k) {
        auto it = map_.find(k);
        if (it == map_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }
    void put(const std::string& k, V v) {
        auto it = map_.find(k);
        if (it != map_.end()) {
            it->second->second = std::move(v);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (limit_ && map_.size() >= limit_ && !order_.empty()) {
            // Full: the oldest entry's list and map nodes take the new key (no allocation).
            auto last = std::prev(order_.end());
            auto node = map_.extract(last->first);
            last->first = k;
            last->second = std::move(v);
            order_.splice(order_.begin(), order_, last);
            node.key() = k;
            node.mapped() = order_.begin();
            map_.insert(std::move(node));
            return;
        }
        order_.emplace_front(k, std::move(v));
        map_.emplace(k, order_.begin());
        trim();
    }
    void erase(const std::string& k) {
        auto it = map_.find(k);
        if (it == map_.end()) return;
        order_.erase(it->second);
        map_.erase(it);
    }
    void clear() {
        order_.clear();
        map_.clear();
    }
    void setLimit(size_t limit) {
        limit_ = limit;
        trim();
    }
    size_t limit() const { return limit_; }
    size_t size() const { return map_.size(); }

private:
    void trim() {
        while (limit_ && map_.size() > limit_) {
            map_.erase(order_.back().first);
            order_.pop_back();
        }
    }
    size_t limit_;
    std::list<std::pair<std::string, V>> order_;
    std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> map_;
};

struct KVDatabase::Impl {
    std::string path;
    Options options;
    std::weak_ptr<KVDatabase> self;
    std::unique_ptr<KVSqlDatabase> setupDb;  // registration scans; under writeMutex

    std::mutex writeMutex;  // one writer (or registration) at a time
    mutable std::mutex stateMutex;  // current, log, pins
    KVSnapshotPtr current = std::make_shared<KVSnapshot>();
    std::deque<KVCommitRecordPtr> log;
    std::vector<std::weak_ptr<std::atomic<uint64_t>>> pins;

    // Writer-side extension state, under writeMutex, in registration order.
    struct Writer {
        std::string name;
        std::shared_ptr<KVExtension> extension;
        std::string parent;  // filtered views
        std::unique_ptr<KVViewWriter> view;
        std::unique_ptr<KVRelationshipWriter> relationship;
        std::shared_ptr<KVSecondaryIndex> index;
        bool stored = false;  // the view's order is kept in the file with each write
    };
    std::vector<Writer> writers;
    Writer* writer(std::string_view name);

    // Under stateMutex: the records of the commits in (from, current]; false when the log no
    // longer reaches back that far.
    bool recordsSince(uint64_t from, std::vector<KVCommitRecordPtr>& out) const;
    // Under stateMutex: publishes a snapshot with its record and trims the log.
    void publish(KVSnapshotPtr snap, KVCommitRecordPtr record);
    void postModified(uint64_t commit);
    Result<std::vector<KVRowPtr>> scanAll();
    // The rows of every object for a registration (under writeMutex). Consecutive registrations
    // with nothing written in between (the views registered at launch) share one scan: the file is
    // read and decoded once. A write transaction drops the shared rows; a commit of any other
    // connection (PRAGMA data_version of the setup connection) makes them stale.
    Result<std::shared_ptr<const std::vector<KVRowPtr>>> registrationScan();
    std::shared_ptr<const std::vector<KVRowPtr>> lastScan;
    int64_t lastScanDataVersion = -1;
    // The rows made from stored orders since the last write, by the rowid their page gives: a view
    // registered after another finds the rows of the same objects without a key index (the rowid
    // is checked against the row's collection and key). A write clears it.
    KVRowsByRowid storedRows;

    // Stored view orders (under writeMutex). `knownWrites` is the file's write counter as this
    // database last left it; a commit that finds another value learns that another database wrote
    // the file, drops every stored order and stores none until reopened (`foreignWrites`).
    std::shared_ptr<KVObjectLoader> loader;
    uint64_t knownWrites = 0;
    uint64_t nextPage = 1;
    bool foreignWrites = false;
    bool pruneStoredViews = true;  // orders of views not registered yet go with the first write
    // Registers a view: from its stored order when that is current, else built from the objects
    // and stored.
    Status registerView(Writer& w, const std::string& descriptor);
    // Inside a write transaction of `sql`, before its commit: the write counter, the pages of the
    // stored views, the orders of views no longer kept. `newKnown` and `pruned` take effect after
    // the commit.
    Status storeViews(KVSqlDatabase& sql, uint64_t& newKnown, bool& pruned);
};

struct KVConnection::Impl {
    std::shared_ptr<KVDatabase> database;
    KVDatabase::Impl* db = nullptr;
    KVConnectionOptions options;
    std::unique_ptr<KVSqlDatabase> sql;

    std::mutex mu;  // serialises every call
    std::atomic<std::thread::id> activeThread{};
    KVLruCache<KVObjectPtr> objects{250};
    KVLruCache<std::shared_ptr<const Value>> metadata{250};
    KVSnapshotPtr snap = std::make_shared<KVSnapshot>();
    std::atomic<uint64_t> snapshotNumber{0};
    std::atomic<bool> longLived{false};
    bool exceptionsForImplicitEnd = false;
    std::shared_ptr<std::atomic<uint64_t>> pin = std::make_shared<std::atomic<uint64_t>>(UINT64_MAX);
    std::unique_ptr<SerialQueue> queue;  // asynchronous writes, created on first use
    std::mutex queueMutex;

    // Prepared once and kept by the connection's statement cache (`sql` is a string literal).
    Result<KVSqlStatement*> statement(const char* sql);
    // Opens a read transaction at the newest snapshot and brings the caches to it. Fills the
    // records of the commits passed over when asked.
    Status beginRead(std::vector<KVCommitRecordPtr>* passed);
    void endRead();
    void applyRecords(const std::vector<KVCommitRecordPtr>& records, bool complete);
    SerialQueue& writeQueue();
};

// Whether the calling thread is inside a write transaction of this database (a registration or a
// second write from there would wait for itself).
bool kvIsWritingOnThisThread(const KVDatabase::Impl* db);

struct KVReadTransaction::Context {
    Context(KVConnection::Impl& c, KVSnapshotPtr s, bool w = false) : conn(c), snap(std::move(s)), write(w) {}
    KVConnection::Impl& conn;
    KVSnapshotPtr snap;
    bool write = false;
    // Write transactions only.
    KVCommitRecord record;
    std::set<std::string> filesToRemove;
    // The stored form of the object being written: one buffer for every write of the transaction.
    Bytes scratch;
    // Records a change. The list grows four times over when full: a transaction of thousands of
    // writes (a first sync) moves a third of the records doubling would.
    void addChange(KVChange change) {
        auto& changes = record.changes;
        if (changes.size() == changes.capacity()) changes.reserve(changes.empty() ? 16 : changes.size() * 4);
        changes.push_back(std::move(change));
    }
};

}  // namespace rh
