/*
 * Serves the reads and writes of one transaction from the SQLite tables kv_objects and
 * kv_secondary_index, with the connection's object and metadata caches in front of the object
 * rows. View reads run no SQL: they walk a const snapshot of groups, each split into chunks of
 * rows. A write goes to the table first, then to the caches and the change list, and last to the
 * registered views, relationships and indexes. The first error stays in the status; after it, or
 * after a rollback, the write methods do nothing, while reads still run.
 */
#include "platform/kvstore/KVTransaction.h"

#include <deque>

#include "platform/base/Log.h"
#include "platform/kvstore/KVInternal.h"
#include "platform/kvstore/KVValueCodec.h"

namespace rh {

namespace {

Result<Value> decodeMetadata(const uint8_t* p, size_t n) { return KVValueCodec::decode(p, n); }

}  // namespace

// ---- views ----

std::vector<std::string> KVViewTransaction::allGroups() const {
    std::vector<std::string> out;
    if (state_)
        for (const auto& [name, rows] : state_->groups) out.push_back(name);
    return out;
}

size_t KVViewTransaction::numberOfGroups() const { return state_ ? state_->groups.size() : 0; }

// An unknown group and a view without a snapshot both count as 0, so the caller cannot tell them
// apart here.
size_t KVViewTransaction::numberOfItemsInGroup(std::string_view group) const {
    const KVGroupRows* g = state_ ? state_->group(group) : nullptr;
    return g ? g->size() : 0;
}

size_t KVViewTransaction::numberOfItemsInAllGroups() const {
    size_t n = 0;
    if (state_)
        for (const auto& [name, rows] : state_->groups) n += rows->size();
    return n;
}

KVObjectPtr KVViewTransaction::objectAtIndex(size_t index, std::string_view group) const {
    const KVGroupRows* g = state_ ? state_->group(group) : nullptr;
    // The bounds check comes before at(), so an index past the end answers null.
    if (!g || index >= g->size()) return nullptr;
    return g->at(index)->object();
}

std::optional<KVCollectionKey> KVViewTransaction::collectionKeyAtIndex(size_t index, std::string_view group) const {
    const KVGroupRows* g = state_ ? state_->group(group) : nullptr;
    if (!g || index >= g->size()) return std::nullopt;
    const KVRow& r = *g->at(index);
    return KVCollectionKey{r.collection, r.key};
}

KVObjectPtr KVViewTransaction::objectAtIndexPath(KVIndexPath path, const KVViewMappings& mappings) const {
    auto gi = mappings.groupAndIndexForIndexPath(path);
    if (!gi) return nullptr;
    // The mappings answer (group, index) while objectAtIndex takes (index, group), hence second
    // before first.
    return objectAtIndex(gi->second, gi->first);
}

std::optional<KVCollectionKey> KVViewTransaction::collectionKeyAtIndexPath(KVIndexPath path,
                                                                           const KVViewMappings& mappings) const {
    auto gi = mappings.groupAndIndexForIndexPath(path);
    if (!gi) return std::nullopt;
    return collectionKeyAtIndex(gi->second, gi->first);
}

// `index` is the group-wide position of the current chunk's first row. With chunks of 3 and 4
// rows, from = 4 and count = 2, end is 6: the first chunk is skipped (0 + 3 <= 4), the second
// starts at offset 1, rows 4 and 5 are visited and row 6 ends the walk.
void KVViewTransaction::enumerateGroup(
    std::string_view group,
    const std::function<void(const std::string&, const std::string&, const KVObjectPtr&, size_t, bool&)>& fn,
    size_t from, size_t count) const {
    const KVGroupRows* g = state_ ? state_->group(group) : nullptr;
    if (!g || from >= g->size()) return;
    // Compares count with the rows left instead of testing from + count, which would wrap around
    // for the default count of SIZE_MAX. The early return above keeps the subtraction from going
    // below zero.
    size_t end = count >= g->size() - from ? g->size() : from + count;
    // Walk chunk by chunk rather than indexing each row.
    size_t index = 0;
    bool stop = false;
    for (const auto& chunk : g->chunks) {
        if (index + chunk->size() <= from) {
            index += chunk->size();
            continue;
        }
        // Only the first chunk visited can start part way in; for later ones `from` is no longer
        // beyond `index`, so the offset is 0.
        for (size_t o = from > index ? from - index : 0; o < chunk->size(); ++o) {
            size_t i = index + o;
            if (i >= end) return;
            const KVRow& r = *(*chunk)[o];
            fn(r.collection, r.key, r.object(), i, stop);
            if (stop) return;
        }
        index += chunk->size();
    }
}

// The position restarts at 0 for each group and runs on across its chunks, so the result can be
// passed to objectAtIndex. If the key is in several groups, the first one in the map's order is
// returned.
std::optional<std::pair<std::string, size_t>> KVViewTransaction::groupAndIndexForKey(std::string_view key,
                                                                                     std::string_view collection) const {
    if (!state_) return std::nullopt;
    for (const auto& [name, g] : state_->groups) {
        size_t index = 0;
        for (const auto& chunk : g->chunks) {
            for (const auto& r : *chunk) {
                if (r->key == key && r->collection == collection) return std::make_pair(name, index);
                ++index;
            }
        }
    }
    return std::nullopt;
}

// ---- reads ----

void KVReadTransaction::fail(Error e) {
    RH_LOG(Error) << "kvstore " << c_.conn.options.name << ": " << e.debugDescription();
    // Every failure is logged above, but only the first is kept, as later ones may just follow
    // from it. The error is moved last because the log line still reads it.
    if (status_.ok()) status_ = std::move(e);
}

// True means the query ran to its end, also when it had no rows. Rows handed to `read` before a
// failing step are not taken back, so a caller that gathers rows must look at the result if a
// partial list would mislead. Pointers that `read` takes from a blob column hold only until the
// next step.
template <class Read>
bool KVReadTransaction::readRows(const char* sql, std::initializer_list<std::string_view> params, Read&& read) {
    auto st = c_.conn.statement(sql);
    if (!st.ok()) {
        fail(st.error());
        return false;
    }
    KVSqlStatement& s = **st;
    // Resets the statement on every way out, including the early return after a failed step.
    KVSqlStatement::Scope scope(s);
    // SQLite numbers parameters from 1 (?1, ?2), but result columns from 0.
    int index = 1;
    for (std::string_view param : params) s.bind(index++, param);
    for (;;) {
        auto row = s.step();
        if (!row.ok()) {
            fail(row.error());
            return false;
        }
        if (!*row) return true;
        read(s);
    }
}

template <class Read>
bool KVReadTransaction::readOneRow(const char* sql, std::initializer_list<std::string_view> params, Read&& read) {
    bool found = false;
    readRows(sql, params, [&](KVSqlStatement& s) {
        if (found) return;
        // Set before `read` runs, so true means that a row was there, even if `read` then failed
        // to decode it. Further rows would be stepped over without being read.
        found = true;
        read(s);
    });
    return found;
}

// A failed query also gives 0; only status() tells that apart from an empty result.
size_t KVReadTransaction::countRows(const char* sql, std::initializer_list<std::string_view> params) {
    size_t count = 0;
    readOneRow(sql, params, [&](KVSqlStatement& s) { count = size_t(s.int64(0)); });
    return count;
}

uint64_t KVReadTransaction::snapshot() const { return c_.snap->commit; }

// Looks in the cache, then in the table, and caches what it decodes. A missing object is not
// cached, so asking again runs the query again. An object that does not decode gives null and
// records a failure, which in a write transaction also stops all later writes.
KVObjectPtr KVReadTransaction::object(std::string_view key, std::string_view collection) {
    std::string ck = kvMakeCk(collection, key);
    if (const KVObjectPtr* cached = c_.conn.objects.get(ck)) return *cached;
    KVObjectPtr out;
    readOneRow("SELECT data FROM kv_objects WHERE collection = ?1 AND key = ?2", {collection, key},
               [&](KVSqlStatement& s) {
                   size_t n = 0;
                   const uint8_t* p = s.blob(0, &n);
                   auto obj = KVObject::deserialize(p, n);
                   if (!obj.ok()) {
                       fail(obj.error().withContext(std::string(collection) + "/" + std::string(key)));
                       return;
                   }
                   c_.conn.objects.put(ck, *obj);
                   out = *obj;
               });
    return out;
}

Value KVReadTransaction::metadata(std::string_view key, std::string_view collection) {
    std::string ck = kvMakeCk(collection, key);
    // The cache holds shared pointers and get() answers a pointer to one, hence two dereferences;
    // the caller receives its own copy.
    if (const auto* cached = c_.conn.metadata.get(ck)) return **cached;
    Value out;
    readOneRow("SELECT metadata FROM kv_objects WHERE collection = ?1 AND key = ?2", {collection, key},
               [&](KVSqlStatement& s) {
                   Value v;
                   // A NULL column means an object stored without metadata. That null is cached
                   // below like any other value, so the next read needs no query, whereas a
                   // missing row never gets here and caches nothing.
                   if (!s.isNull(0)) {
                       size_t n = 0;
                       const uint8_t* p = s.blob(0, &n);
                       auto decoded = decodeMetadata(p, n);
                       if (!decoded.ok()) {
                           fail(decoded.error());
                           return;
                       }
                       v = std::move(decoded).value();
                   }
                   // The cache takes a copy before v is moved into the result; the other way round
                   // it would store a moved-from value.
                   c_.conn.metadata.put(ck, std::make_shared<const Value>(v));
                   out = std::move(v);
               });
    return out;
}

// The cache can answer yes because removeOne erases the entry along with the row. The query does
// not decode the data, so a damaged object still counts as present; a failed query answers false.
bool KVReadTransaction::hasObject(std::string_view key, std::string_view collection) {
    if (c_.conn.objects.get(kvMakeCk(collection, key))) return true;
    return readOneRow("SELECT 1 FROM kv_objects WHERE collection = ?1 AND key = ?2", {collection, key},
                      [](KVSqlStatement&) {});
}

size_t KVReadTransaction::numberOfKeysInCollection(std::string_view collection) {
    return countRows("SELECT count(*) FROM kv_objects WHERE collection = ?1", {collection});
}

size_t KVReadTransaction::numberOfKeysInAllCollections() {
    return countRows("SELECT count(*) FROM kv_objects", {});
}

std::vector<std::string> KVReadTransaction::allKeysInCollection(std::string_view collection) {
    std::vector<std::string> keys;
    enumerateKeysInCollection(collection, [&](const std::string& k, bool&) { keys.push_back(k); });
    return keys;
}

std::vector<std::string> KVReadTransaction::allCollections() {
    std::vector<std::string> out;
    readRows("SELECT DISTINCT collection FROM kv_objects ORDER BY collection", {},
             [&](KVSqlStatement& s) { out.push_back(s.text(0)); });
    return out;
}

void KVReadTransaction::enumerateKeysInCollection(std::string_view collection,
                                                  const std::function<void(const std::string&, bool&)>& fn) {
    // Keys are collected first, so that the block may read or write freely.
    std::vector<std::string> keys;
    // If the query fails part way, fn is not called even for the keys already read. As the list is
    // fixed before the first call, fn may be given a key that an earlier call has removed.
    if (!readRows("SELECT key FROM kv_objects WHERE collection = ?1 ORDER BY key", {collection},
                  [&](KVSqlStatement& s) { keys.push_back(s.text(0)); }))
        return;
    bool stop = false;
    for (const auto& k : keys) {
        fn(k, stop);
        if (stop) break;
    }
}

void KVReadTransaction::enumerateKeysAndObjectsInCollection(
    std::string_view collection, const std::function<void(const std::string&, const KVObjectPtr&, bool&)>& fn) {
    // All rows of the collection are held in memory before the first call, so a large collection
    // costs its full size even if fn stops early.
    std::vector<std::pair<std::string, KVObjectPtr>> rows;
    const bool read = readRows(
        "SELECT key, data FROM kv_objects WHERE collection = ?1 ORDER BY key", {collection}, [&](KVSqlStatement& s) {
            std::string key = s.text(0);
            // A cached object wins over the row's bytes: this saves decoding and hands out the
            // same instance as object(). Rows decoded below are not added to the cache.
            if (const KVObjectPtr* cached = c_.conn.objects.get(kvMakeCk(collection, key))) {
                rows.emplace_back(std::move(key), *cached);
                return;
            }
            size_t n = 0;
            const uint8_t* p = s.blob(1, &n);
            auto obj = KVObject::deserialize(p, n);
            if (!obj.ok()) {
                // A damaged object is reported and passed over; the others are still visited.
                fail(obj.error().withContext(std::string(collection) + "/" + key));
                return;
            }
            rows.emplace_back(std::move(key), std::move(obj).value());
        });
    // Only a failed query ends here. A damaged object leaves `read` true, as its callback just
    // records the failure and returns.
    if (!read) return;
    bool stop = false;
    for (const auto& [key, obj] : rows) {
        fn(key, obj, stop);
        if (stop) break;
    }
}

KVViewTransaction KVReadTransaction::ext(std::string_view viewName) const {
    if (c_.write) {
        // The writer's rows, own writes included.
        KVDatabase::Impl::Writer* w = c_.conn.db->writer(viewName);
        // The name may also belong to a relationship or an index, which has no view to read; the
        // result is then invalid, as for an unknown name.
        if (!w || !w->view) return KVViewTransaction(nullptr);
        return KVViewTransaction(w->view->current());
    }
    auto it = c_.snap->views.find(viewName);
    return KVViewTransaction(it == c_.snap->views.end() ? nullptr : it->second);
}

// The columns are stored as one encoded dictionary, written by store(). A row that does not decode
// gives nullopt like a missing one, but also records a failure.
std::optional<Value> KVReadTransaction::secondaryIndexRow(std::string_view indexName, std::string_view key,
                                                          std::string_view collection) {
    std::optional<Value> out;
    readOneRow("SELECT columns FROM kv_secondary_index WHERE ext = ?1 AND collection = ?2 AND key = ?3",
               {indexName, collection, key}, [&](KVSqlStatement& s) {
                   size_t n = 0;
                   const uint8_t* p = s.blob(0, &n);
                   auto v = KVValueCodec::decode(p, n);
                   if (!v.ok()) {
                       fail(v.error());
                       return;
                   }
                   out = std::move(v).value();
               });
    return out;
}

size_t KVReadTransaction::secondaryIndexRowCount(std::string_view indexName) {
    return countRows("SELECT count(*) FROM kv_secondary_index WHERE ext = ?1", {indexName});
}

// ---- writes ----

bool KVReadWriteTransaction::usable() { return !rolledBack_ && status_.ok(); }

// Only sets a flag that usable() checks: SQL already run is not undone here, and reads in the same
// block still see those rows.
void KVReadWriteTransaction::rollback() { rolledBack_ = true; }

// Inserts first and updates only on a conflict, which also tells the two change kinds apart. For a
// new key the insert changes 1 row and the change is an Insert; storing the same key again changes
// 0 rows, so the update runs and the change is an Update. A null object counts as a removal.
void KVReadWriteTransaction::store(KVObjectPtr object, std::string_view key, std::string_view collection,
                                   const Value* metadataOrNull) {
    if (!usable()) return;
    if (!object) {
        removeObject(key, collection);
        return;
    }
    // A buffer of the transaction context, reused by each store. It is bound without a copy, so
    // nothing may write to it until the insert or update has run.
    Bytes& data = c_.scratch;
    if (auto s = object->serializeInto(data); !s.ok()) {
        fail(s.error().withContext(std::string(collection) + "/" + std::string(key)));
        return;
    }
    static const Value kNoMetadata;
    const Value& metadata = metadataOrNull ? *metadataOrNull : kNoMetadata;
    // Object and metadata are both encoded before any SQL runs, so a value that cannot be encoded
    // leaves the row as it was.
    Bytes meta;
    if (!metadata.isNull()) {
        if (auto s = KVValueCodec::encode(metadata, meta); !s.ok()) {
            fail(s.error());
            return;
        }
    }
    // Bound in place: each statement runs and is reset (its bindings cleared) in its own scope.
    auto bindRow = [&](KVSqlStatement& s) {
        s.bindTextInPlace(1, collection);
        s.bindTextInPlace(2, key);
        s.bindBlobInPlace(3, data);
        if (metadata.isNull()) s.bindNull(4);
        else s.bindBlobInPlace(4, meta);
    };
    KVConnection::Impl& conn = c_.conn;
    bool existed = false;
    int64_t rowid = 0;
    {
        auto ins = conn.statement(
            "INSERT INTO kv_objects(collection, key, data, metadata) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT(collection, key) DO NOTHING");
        if (!ins.ok()) return fail(ins.error());
        KVSqlStatement::Scope scope(**ins);
        bindRow(**ins);
        if (auto s = (*ins)->run(); !s.ok()) return fail(s.error());
        // changes() and lastInsertRowId() speak of the connection's latest statement, so both must
        // be read before another one runs.
        existed = conn.sql->changes() == 0;
        if (!existed) rowid = conn.sql->lastInsertRowId();
    }
    if (existed) {
        auto upd = conn.statement(
            "UPDATE kv_objects SET data = ?3, metadata = ?4 WHERE collection = ?1 AND key = ?2 RETURNING rowid");
        if (!upd.ok()) return fail(upd.error());
        KVSqlStatement::Scope scope(**upd);
        bindRow(**upd);
        // RETURNING makes the update answer with a row, hence step() and not run(). The row id has
        // to come from there, because an update does not set lastInsertRowId().
        auto row = (*upd)->step();
        if (!row.ok()) return fail(row.error());
        if (*row) rowid = (*upd)->int64(0);
    }
    std::string ck = kvMakeCk(collection, key);
    // The caches change only once the row is written, so a failed statement leaves them matching
    // the table. They keep the caller's object itself, so later reads get that instance without
    // decoding.
    conn.objects.put(ck, object);
    // Objects without metadata (most) share one cached null.
    static const auto kNullMetadata = std::make_shared<const Value>();
    conn.metadata.put(ck, metadata.isNull() ? kNullMetadata : std::make_shared<const Value>(metadata));
    c_.addChange(KVChange{std::string(collection), std::string(key),
                                         existed ? KVChangeKind::Update : KVChangeKind::Insert, c_.record.commit});

    // One row object serves all writers; views receive the shared pointer, relationships a
    // reference to the row.
    auto row = KVRow::withKeys(std::string(collection), std::string(key), object, rowid);
    // A failing index returns at once, before later writers are told. The recorded failure then
    // makes usable() false, so no further write builds on the partial state.
    for (auto& w : conn.db->writers) {
        if (w.view) {
            w.view->onSet(row);
        } else if (w.relationship) {
            w.relationship->onSet(*row);
        } else if (w.index) {
            std::optional<Value::Dictionary> columns;
            if (w.index->rowFor()) columns = w.index->rowFor()(row->item());
            if (columns) {
                Bytes bytes;
                if (auto s = KVValueCodec::encode(Value(std::move(*columns)), bytes); !s.ok()) return fail(s.error());
                auto st = conn.statement(
                    "INSERT OR REPLACE INTO kv_secondary_index(ext, collection, key, columns) VALUES (?1, ?2, ?3, ?4)");
                if (!st.ok()) return fail(st.error());
                KVSqlStatement::Scope scope(**st);
                (*st)->bind(1, std::string_view(w.name));
                (*st)->bind(2, collection);
                (*st)->bind(3, key);
                (*st)->bindBlob(4, bytes);
                if (auto s = (*st)->run(); !s.ok()) return fail(s.error());
            } else {
                // No columns means the object does not belong in this index. It may have belonged
                // there before this write, so its old row must go, or index queries would still
                // find it by outdated values.
                auto st = conn.statement(
                    "DELETE FROM kv_secondary_index WHERE ext = ?1 AND collection = ?2 AND key = ?3");
                if (!st.ok()) return fail(st.error());
                KVSqlStatement::Scope scope(**st);
                (*st)->bind(1, std::string_view(w.name));
                (*st)->bind(2, collection);
                (*st)->bind(3, key);
                if (auto s = (*st)->run(); !s.ok()) return fail(s.error());
            }
        }
    }
}

// Leaves the object's data and cached instance alone and does not call the registered writers:
// only the row's metadata, the metadata cache and the change list move.
void KVReadWriteTransaction::replaceMetadata(Value metadata, std::string_view key, std::string_view collection) {
    if (!usable()) return;
    Bytes meta;
    if (!metadata.isNull()) {
        if (auto s = KVValueCodec::encode(metadata, meta); !s.ok()) return fail(s.error());
    }
    auto st = c_.conn.statement("UPDATE kv_objects SET metadata = ?3 WHERE collection = ?1 AND key = ?2");
    if (!st.ok()) return fail(st.error());
    KVSqlStatement::Scope scope(**st);
    (*st)->bind(1, collection);
    (*st)->bind(2, key);
    if (metadata.isNull()) (*st)->bindNull(3);
    else (*st)->bindBlob(3, meta);
    if (auto s = (*st)->run(); !s.ok()) return fail(s.error());
    // No row changed, so there is no such object. Going on would cache metadata for it and report
    // a change that did not happen.
    if (c_.conn.sql->changes() == 0) return;
    c_.conn.metadata.put(kvMakeCk(collection, key), std::make_shared<const Value>(std::move(metadata)));
    c_.addChange(
        KVChange{std::string(collection), std::string(key), KVChangeKind::Update, c_.record.commit});
}

void KVReadWriteTransaction::removeObject(std::string_view key, std::string_view collection) {
    if (!usable()) return;
    removeOne(std::string(key), std::string(collection), 0);
}

void KVReadWriteTransaction::removeObjects(const std::vector<std::string>& keys, std::string_view collection) {
    // removeObject checks usable() for each key, so after a failure the remaining keys pass
    // without effect.
    for (const auto& k : keys) removeObject(k, collection);
}

void KVReadWriteTransaction::removeAllObjectsInCollection(std::string_view collection) {
    if (!usable()) return;
    // The keys are listed before the first delete. A delete rule may remove some of them early;
    // removeOne then finds no row and skips them.
    for (const auto& k : allKeysInCollection(collection)) {
        if (!usable()) return;
        removeOne(k, std::string(collection), 0);
    }
}

void KVReadWriteTransaction::removeAllObjectsInAllCollections() {
    if (!usable()) return;
    for (const auto& c : allCollections()) removeAllObjectsInCollection(c);
}

// Removes the object and whatever the relationships' delete rules add, in first-in, first-out
// order. If removing A calls for B and C, and B calls for A again, the list runs A, B, C, A; the
// last A deletes no row and is skipped. Cycles therefore end, as only a row that was really
// deleted can add work.
void KVReadWriteTransaction::removeOne(const std::string& firstKey, const std::string& firstCollection, int) {
    // A work list rather than recursion: delete rules may chain through many objects.
    std::deque<std::pair<std::string, std::string>> work;
    // Pairs hold the collection first, the reverse of this method's parameters. Both are strings,
    // so a swap would still compile.
    work.emplace_back(firstCollection, firstKey);
    KVConnection::Impl& conn = c_.conn;
    while (!work.empty() && usable()) {
        // Moved into locals before pop_front() destroys the element.
        auto [collection, key] = std::move(work.front());
        work.pop_front();
        auto st = conn.statement("DELETE FROM kv_objects WHERE collection = ?1 AND key = ?2");
        if (!st.ok()) return fail(st.error());
        {
            KVSqlStatement::Scope scope(**st);
            (*st)->bind(1, std::string_view(collection));
            (*st)->bind(2, std::string_view(key));
            if (auto s = (*st)->run(); !s.ok()) return fail(s.error());
        }
        if (conn.sql->changes() == 0) continue;  // gone already (or never there)
        std::string ck = kvMakeCk(collection, key);
        conn.objects.erase(ck);
        conn.metadata.erase(ck);
        c_.addChange(KVChange{collection, key, KVChangeKind::Remove, c_.record.commit});
        for (auto& w : conn.db->writers) {
            if (w.view) {
                w.view->onRemove(collection, key);
            } else if (w.relationship) {
                auto cascade = w.relationship->onRemove(collection, key);
                // Appended to the list being worked on, so these objects pass through the same
                // steps and may cascade further.
                for (auto& o : cascade.removeObjects) work.push_back(std::move(o));
                // Files are only collected in the context here; nothing is deleted from disk at
                // this point.
                for (auto& f : cascade.removeFiles) c_.filesToRemove.insert(std::move(f));
            } else if (w.index) {
                auto del = conn.statement("DELETE FROM kv_secondary_index WHERE ext = ?1 AND collection = ?2 AND key = ?3");
                if (!del.ok()) return fail(del.error());
                KVSqlStatement::Scope scope(**del);
                (*del)->bind(1, std::string_view(w.name));
                (*del)->bind(2, std::string_view(collection));
                (*del)->bind(3, std::string_view(key));
                if (auto s = (*del)->run(); !s.ok()) return fail(s.error());
            }
        }
    }
}

}  // namespace rh
