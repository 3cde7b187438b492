// Saving: a context hands its changes to its parent (the root context hands them to the file), and
// every root save is merged into the main-queue context.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/ContextInternals.h"
#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"

namespace rh {

using namespace entity_detail;

namespace {

ContextChanges summarize(const ChangeSet& cs, bool fromMerge) {
    ContextChanges out;
    out.fromMerge = fromMerge;
    for (auto& c : cs.changes) {
        switch (c.kind) {
            case ObjectChange::Kind::Insert: out.inserted.push_back(c.id); break;
            case ObjectChange::Kind::Update: out.updated.push_back(c.id); break;
            case ObjectChange::Kind::Delete: out.deleted.push_back(c.id); break;
        }
    }
    return out;
}

// Join to-manys are sets: compare them without regard to order.
bool sameValue(const Value& a, const Value& b) {
    if (a.isArray() && b.isArray()) {
        auto x = *a.ifArray(), y = *b.ifArray();
        auto less = [](const Value& l, const Value& r) { return l.int64Value() < r.int64Value(); };
        std::sort(x.begin(), x.end(), less);
        std::sort(y.begin(), y.end(), less);
        return x == y;
    }
    return a == b;
}

}  // namespace

ChangeSet ManagedObjectContext::collectChangesLocked() {
    ChangeSet cs;
    cs.changes.reserve(dirtyCount_);
    cs.mayHaveUpdates = false;
    // A save whose values win over the root's reads the changed properties only; every other
    // policy compares or writes whole rows, so partially loaded objects are read in first.
    const bool changedOnly = parent_ && parent_->isRoot() && mergePolicy() == MergePolicy::MergeByPropertyObjectTrump;
    for (auto& o : dirty_) {
        if (!o->listedDirty_) continue;
        if (!changedOnly) o->faultIfPartial();
        const ObjectID& id = o->id_;
        ObjectChange c;
        c.id = id;
        c.origin = o->origin_ ? o->origin_ : serial_;
        const auto& ed = *o->entity_;
        if (o->deleted_) {
            c.kind = ObjectChange::Kind::Delete;
        } else if (o->inserted_) {
            c.kind = ObjectChange::Kind::Insert;
            c.valuesPtr = &o->values_;
            for (uint32_t j : ed.joinTables)
                if (o->values_[j].isArray()) c.loadedJoins.push_back(j);
        } else if (o->updated_) {
            c.kind = ObjectChange::Kind::Update;
            c.valuesPtr = &o->values_;
            c.basePtr = o->committed_ ? o->committed_.get() : &o->values_;
            for (auto& p : ed.properties) {
                if (o->flags_[p.index] & ManagedObject::kChanged) c.changed.push_back(p.index);
                if (p.hasJoinTable() && (o->flags_[p.index] & ManagedObject::kLoaded)) c.loadedJoins.push_back(p.index);
            }
            if (c.changed.empty()) continue;
            cs.mayHaveUpdates = true;
        } else {
            continue;
        }
        c.source = o;
        cs.changes.push_back(std::move(c));
    }
    return cs;
}

Result<SaveResolution> ManagedObjectContext::resolveChildChangesLocked(const ChangeSet& cs, MergePolicy policy) {
    SaveResolution res;
    res.skip.assign(cs.changes.size(), false);
    // Only updates are resolved: a save of inserts and removals alone makes no room per change
    // (made at the first update, below).
    auto makeRoom = [&] {
        if (!res.apply.empty()) return;
        res.apply.resize(cs.changes.size());
        res.current.resize(cs.changes.size());
    };
    Value conflicts = Value::array();
    // Where only the changed properties decide (a property merge), the row is read in those
    // alone; the other policies compare or keep the whole row.
    const bool changedOnly =
        policy == MergePolicy::MergeByPropertyStoreTrump || policy == MergePolicy::MergeByPropertyObjectTrump;
    // The root reads the file's rows of the updated objects it does not hold ahead, a list of keys
    // per query for each entity and set of changed properties, instead of a query per row.
    std::vector<std::optional<std::vector<Value>>> ahead;
    std::vector<bool> readAhead;
    if (isRoot() && policy != MergePolicy::MergeByPropertyObjectTrump && cs.mayHaveUpdates) {
        RH_TRY(readRowsAheadLocked(cs, changedOnly, ahead, readAhead));
    }
    for (size_t i = 0; cs.mayHaveUpdates && i < cs.changes.size(); ++i) {
        const auto& c = cs.changes[i];
        if (c.kind != ObjectChange::Kind::Update) continue;
        makeRoom();
        if (policy == MergePolicy::MergeByPropertyObjectTrump && isRoot()) {
            // The child's values win whatever the file holds: only the row's existence matters.
            RH_ASSIGN_OR_RETURN(bool exists, rootRowExists(c.id));
            if (exists) {
                res.apply[i] = c.changed;
            } else {
                res.skip[i] = true;
                res.reply.vanished.push_back(c.id);
            }
            continue;
        }
        std::optional<std::vector<Value>> current;
        if (!readAhead.empty() && readAhead[i]) {
            current = std::move(ahead[i]);
        } else {
            RH_ASSIGN_OR_RETURN(current, levelRow(c.id, changedOnly ? &c.changed : nullptr));
        }
        if (!current) {
            if (policy == MergePolicy::Error) {
                conflicts.push_back(c.id.uriRepresentation());
            } else {
                res.skip[i] = true;
                res.reply.vanished.push_back(c.id);
            }
            continue;
        }
        // Join to-manys count only where both sides have them.
        std::vector<Value>& cur = res.current[i];
        cur = std::move(*current);
        auto registered = registeredLocked(c.id);
        auto comparable = [&](uint32_t p) {
            const auto& pd = model().entity(c.id.entity).properties[p];
            if (!pd.isToMany) return true;
            if (pd.isDerivedToMany) return false;
            bool mine = registered && (registered->flags_[p] & ManagedObject::kLoaded);
            bool theirs = std::find(c.loadedJoins.begin(), c.loadedJoins.end(), p) != c.loadedJoins.end();
            if (mine) cur[p] = registered->values_[p];
            return mine && theirs;
        };
        std::vector<uint32_t> differing;
        if (changedOnly) {
            for (uint32_t p : c.changed)
                if (comparable(p) && !sameValue(c.base()[p], cur[p])) differing.push_back(p);
        } else {
            for (uint32_t p = 0; p < cur.size(); ++p)
                if (comparable(p) && !sameValue(c.base()[p], cur[p])) differing.push_back(p);
        }
        auto differs = [&](uint32_t p) { return std::find(differing.begin(), differing.end(), p) != differing.end(); };
        auto& apply = res.apply[i];
        switch (policy) {
            case MergePolicy::Error:
                if (!differing.empty()) conflicts.push_back(c.id.uriRepresentation());
                apply = c.changed;
                break;
            case MergePolicy::Rollback:
                if (!differing.empty()) {
                    res.skip[i] = true;
                    res.reply.rolledBack.emplace_back(c.id, cur);
                } else {
                    apply = c.changed;
                }
                break;
            case MergePolicy::MergeByPropertyStoreTrump: {
                std::vector<std::pair<uint32_t, Value>> won;
                for (uint32_t p : c.changed) {
                    if (differs(p))
                        won.emplace_back(p, cur[p]);
                    else
                        apply.push_back(p);
                }
                if (!won.empty()) res.reply.parentWon.emplace_back(c.id, std::move(won));
                break;
            }
            case MergePolicy::MergeByPropertyObjectTrump: apply = c.changed; break;
            case MergePolicy::Overwrite:
                for (auto& pd : model().entity(c.id.entity).properties) {
                    if (pd.isDerivedToMany) continue;
                    if (pd.isToMany && std::find(c.loadedJoins.begin(), c.loadedJoins.end(), pd.index) == c.loadedJoins.end())
                        continue;
                    apply.push_back(pd.index);
                }
                break;
        }
    }
    if (conflicts.size() > 0) {
        Error e(kEntityErrorDomain, EntityErrorCode::MergeConflict,
                "save conflicts with changes made elsewhere to " + std::to_string(conflicts.size()) + " object(s)");
        e.userInfo().set("conflicts", conflicts);
        return e;
    }
    return res;
}

Status ManagedObjectContext::readRowsAheadLocked(const ChangeSet& cs, bool changedOnly,
                                                 std::vector<std::optional<std::vector<Value>>>& ahead,
                                                 std::vector<bool>& readAhead) {
    // By entity and the properties read: the changes whose rows to read.
    std::map<std::pair<uint32_t, std::vector<uint32_t>>, std::vector<size_t>> groups;
    for (size_t i = 0; i < cs.changes.size(); ++i) {
        const auto& c = cs.changes[i];
        if (c.kind != ObjectChange::Kind::Update || registeredLocked(c.id)) continue;  // held: read from the object
        groups[{c.id.entity, changedOnly ? c.changed : std::vector<uint32_t>{}}].push_back(i);
    }
    if (groups.empty()) return okStatus();
    RH_TRY(checkUsable());
    ahead.resize(cs.changes.size());
    readAhead.assign(cs.changes.size(), false);
    std::vector<int64_t> pks;
    for (auto& [key, members] : groups) {
        if (members.size() < 2) continue;  // one row: its own query
        pks.clear();
        for (size_t i : members) pks.push_back(cs.changes[i].id.pk);
        std::sort(pks.begin(), pks.end());
        pks.erase(std::unique(pks.begin(), pks.end()), pks.end());
        RH_ASSIGN_OR_RETURN(std::vector<StoredRow> rows,
                            core_->sqlite->loadRows(key.first, pks, changedOnly ? &key.second : nullptr));
        for (size_t i : members) {
            const int64_t pk = cs.changes[i].id.pk;
            auto it = std::lower_bound(rows.begin(), rows.end(), pk, [](const StoredRow& r, int64_t k) { return r.pk < k; });
            if (it != rows.end() && it->pk == pk) ahead[i] = std::move(it->values);  // else empty: no row
            readAhead[i] = true;
        }
    }
    return okStatus();
}

Result<SaveReply> ManagedObjectContext::acceptChildSave(const ChangeSet& cs, MergePolicy policy, uint64_t origin) {
    ContextChanges notes;
    SaveResolution res;
    {
        std::lock_guard lock(mu_);
        RH_TRY(checkUsable());
        RH_ASSIGN_OR_RETURN(res, resolveChildChangesLocked(cs, policy));
        for (size_t i = 0; i < cs.changes.size(); ++i) {
            const auto& c = cs.changes[i];
            if (res.skip[i]) continue;
            switch (c.kind) {
                case ObjectChange::Kind::Insert: {
                    auto o = adoptRowLocked(c.id, c.values());
                    for (uint32_t j : c.loadedJoins) {
                        o->moveValuesStamp();
                        o->values_[j] = c.values()[j];
                        o->flags_[j] = ManagedObject::kLoaded;
                    }
                    o->inserted_ = true;
                    o->origin_ = origin;
                    markDirtyLocked(o);
                    notes.inserted.push_back(c.id);
                    break;
                }
                case ObjectChange::Kind::Update: {
                    auto r = materializeLocked(c.id);
                    if (!r.ok()) continue;
                    auto& o = r.value();
                    bool any = false;
                    for (uint32_t p : res.apply[i]) {
                        bool isJoin = model().entity(c.id.entity).properties[p].isToMany;
                        if (isJoin) o->flags_[p] |= ManagedObject::kLoaded;
                        if (o->values_[p] == c.values()[p]) continue;
                        setPrimitiveLocked(*o, p, Value(c.values()[p]));
                        any = true;
                    }
                    if (any) {
                        o->origin_ = origin;
                        notes.updated.push_back(c.id);
                    }
                    break;
                }
                case ObjectChange::Kind::Delete: {
                    auto r = materializeLocked(c.id);
                    if (!r.ok()) continue;
                    r.value()->origin_ = origin;
                    RH_TRY(deleteLocked(r.value(), false));
                    notes.deleted.push_back(c.id);
                    break;
                }
            }
        }
    }
    notify(notes);
    return std::move(res.reply);
}

Result<std::pair<SaveReply, ChangeSet>> ManagedObjectContext::writeChildChangesToFile(const ChangeSet& cs,
                                                                                     MergePolicy policy,
                                                                                     uint64_t origin, bool forMerge) {
    std::lock_guard lock(mu_);
    RH_TRY(checkUsable());
    // The checks of the rows below read inside the write's own transaction: one transaction per
    // save rather than one more per row read (each costs SQLite a read lock on the file).
    RH_ASSIGN_OR_RETURN(auto tx, core_->sqlite->beginWrite());
    RH_ASSIGN_OR_RETURN(SaveResolution res, resolveChildChangesLocked(cs, policy));
    // Updates write what the file holds now with the applied properties on top.
    std::vector<RowWrite> writes;
    writes.reserve(cs.changes.size());
    std::vector<size_t> from;  // change index of each write
    from.reserve(cs.changes.size());
    for (size_t i = 0; i < cs.changes.size(); ++i) {
        const auto& c = cs.changes[i];
        if (res.skip[i]) continue;
        RowWrite rw;
        rw.entity = c.id.entity;
        rw.pk = c.id.pk;
        switch (c.kind) {
            case ObjectChange::Kind::Insert:
                rw.kind = RowWrite::Kind::Insert;
                rw.changedJoins = c.loadedJoins;
                rw.values = &c.values();
                break;
            case ObjectChange::Kind::Update: {
                rw.kind = RowWrite::Kind::Update;
                auto& row = res.current[i];
                for (uint32_t p : res.apply[i]) {
                    if (!row.empty()) row[p] = c.values()[p];
                    if (model().entity(c.id.entity).properties[p].hasJoinTable()) rw.changedJoins.push_back(p);
                }
                // Only the applied properties are written, so without the file's row the child's
                // values serve.
                rw.values = row.empty() ? &c.values() : &row;
                rw.changed = &res.apply[i];
                break;
            }
            case ObjectChange::Kind::Delete: rw.kind = RowWrite::Kind::Delete; break;
        }
        writes.push_back(std::move(rw));
        from.push_back(i);
    }
    RH_TRY(core_->sqlite->writeRows(writes));
    RH_TRY(tx->commit());
    // Objects this context holds for those rows follow the file.
    ChangeSet written;
    if (forMerge) written.changes.reserve(writes.size());
    for (size_t k = 0; k < writes.size(); ++k) {
        size_t i = from[k];
        const auto& c = cs.changes[i];
        if (c.kind != ObjectChange::Kind::Insert) {
            if (auto o = registeredLocked(c.id)) {
                if (c.kind == ObjectChange::Kind::Delete)
                    forgetLocked(*o);
                else {
                    o->moveValuesStamp();
                    for (uint32_t p : res.apply[i]) o->values_[p] = (*writes[k].values)[p];
                }
            }
        }
        if (!forMerge) continue;
        ObjectChange w;
        w.kind = c.kind;
        w.id = c.id;
        w.origin = origin;
        if (c.kind == ObjectChange::Kind::Insert) {
            w.owned = c.values();
            w.loadedJoins = c.loadedJoins;
        } else if (c.kind == ObjectChange::Kind::Update) {
            // A merge reads the changed properties only: without the file's row, only those of
            // the child's values are copied.
            w.changed = res.apply[i];
            if (res.current[i].empty()) {
                w.owned.resize(c.values().size());
                for (uint32_t p : w.changed) w.owned[p] = c.values()[p];
            } else {
                w.owned = std::move(res.current[i]);
            }
            for (uint32_t p : w.changed)
                if (model().entity(c.id.entity).properties[p].hasJoinTable()) w.loadedJoins.push_back(p);
        }
        written.changes.push_back(std::move(w));
    }
    return std::make_pair(std::move(res.reply), std::move(written));
}

void ManagedObjectContext::notifySaved(const ChangeSet& cs) {
    {
        // Nobody to tell: the list of ids is not made (a pass over every change of the save).
        std::lock_guard lock(observersMu_);
        if (observers_.empty()) return;
    }
    notify(summarize(cs, false));
}

void ManagedObjectContext::finishSaveLocked(const ChangeSet& cs, const SaveReply& reply) {
    for (auto& c : cs.changes) {
        const auto& o = c.source;
        if (!o || !o->listedDirty_) continue;
        if (c.kind == ObjectChange::Kind::Delete) {
            forgetLocked(*o);
            continue;
        }
        o->inserted_ = false;
        o->updated_ = false;
        o->committed_.reset();
        for (auto& f : o->flags_) f &= uint8_t(~ManagedObject::kChanged);
        o->origin_ = 0;
    }
    for (auto& [id, won] : reply.parentWon)
        if (auto o = registeredLocked(id)) {
            o->moveValuesStamp();
            for (auto& [p, v] : won) o->values_[p] = v;
        }
    for (auto& [id, row] : reply.rolledBack) {
        if (auto o = registeredLocked(id)) {
            o->moveValuesStamp();
            for (auto& p : o->entity_->properties) {
                if (p.isToMany) {
                    if (!(o->flags_[p.index] & ManagedObject::kLoaded) || !row[p.index].isArray()) {
                        o->values_[p.index] = Value();
                        o->flags_[p.index] = 0;
                    } else {
                        o->values_[p.index] = row[p.index];
                    }
                    continue;
                }
                o->values_[p.index] = row[p.index];
            }
        }
    }
    for (auto& id : reply.vanished)
        if (auto o = registeredLocked(id)) forgetLocked(*o);
    // Objects changed while the save ran stay dirty (only the root can see that: it is the only
    // context used from more than one thread, and its work is serial); the rest are clean.
    // One pass: unlisted here or before, an object leaves the list.
    std::erase_if(dirty_, [this](const std::shared_ptr<ManagedObject>& o) {
        if (o->listedDirty_ && !o->inserted_ && !o->updated_ && !o->deleted_) unlistDirtyLocked(*o);
        if (o->listedDirty_) return false;
        o->inDirtyList_ = false;
        return true;
    });
}

Status ManagedObjectContext::save() {
    checkOwner("save");
    if (isRoot()) return saveRootAndMerge();
    if (auto st = checkUsable(); !st.ok()) {
        RH_LOG(Error) << "save of context \"" << name_ << "\" failed: " << st.error().localizedDescription();
        return st;
    }
    ChangeSet cs;
    {
        std::lock_guard lock(mu_);
        cs = collectChangesLocked();
    }
    if (cs.empty()) return okStatus();
    std::optional<Result<SaveReply>> reply;
    auto parent = parent_;
    auto run = [&] { reply.emplace(parent->acceptChildSave(cs, mergePolicy(), serial_)); };
    switch (parent->concurrency_) {
        case ContextConcurrency::PrivateQueue: core_->rootQueue->sync(run); break;
        // The main-queue save hop: the parent's objects change only on the main thread.
        case ContextConcurrency::MainQueue: RunLoop::main().sync(run); break;
        case ContextConcurrency::Confined: run(); break;
    }
    if (!reply->ok()) {
        RH_LOG(Error) << "save of context \"" << name_ << "\" failed: " << reply->error().localizedDescription();
        return reply->error();
    }
    {
        std::lock_guard lock(mu_);
        finishSaveLocked(cs, reply->value());
    }
    notifySaved(cs);
    return okStatus();
}

Result<ChangeSet> ManagedObjectContext::saveRootToFile() {
    std::lock_guard lock(mu_);
    RH_TRY(checkUsable());
    ChangeSet cs = collectChangesLocked();
    if (cs.empty()) return cs;
    std::vector<RowWrite> writes;
    writes.reserve(cs.changes.size());
    for (auto& c : cs.changes) {
        RowWrite w;
        w.entity = c.id.entity;
        w.pk = c.id.pk;
        w.values = &c.values();
        switch (c.kind) {
            case ObjectChange::Kind::Insert:
                w.kind = RowWrite::Kind::Insert;
                w.changedJoins = c.loadedJoins;
                break;
            case ObjectChange::Kind::Update:
                w.kind = RowWrite::Kind::Update;
                w.changed = &c.changed;
                for (uint32_t p : c.changed)
                    if (model().entity(c.id.entity).properties[p].hasJoinTable()) w.changedJoins.push_back(p);
                break;
            case ObjectChange::Kind::Delete: w.kind = RowWrite::Kind::Delete; break;
        }
        writes.push_back(std::move(w));
    }
    RH_TRY(core_->sqlite->write(writes));
    finishSaveLocked(cs, SaveReply{});
    return cs;
}

Status ManagedObjectContext::saveRootAndMerge() {
    auto root = isRoot() ? shared_from_this() : parent_;
    while (!root->isRoot()) root = root->parent_;
    auto saved = root->onRootQueue([&]() -> Result<ChangeSet> {
        auto r = root->saveRootToFile();
        if (!r.ok()) return r;
        root->notifySaved(r.value());
        // The change set points into the root's objects, which only the root queue may read: copy
        // the values here, before another save on the root queue changes them under the caller.
        for (auto& c : r.value().changes) c.detach();
        return r;
    });
    if (!saved.ok()) {
        RH_LOG(Error) << "saving entity store " << core_->path << " failed: " << saved.error().localizedDescription();
        return saved.error();
    }
    mergeIntoMain(std::move(saved).value());
    return okStatus();
}

void ManagedObjectContext::mergeChangesFromRootSave(const ChangeSet& cs) {
    ContextChanges notes;
    notes.fromMerge = true;
    {
        std::lock_guard lock(mu_);
        const bool storeWins = mergePolicy() == MergePolicy::MergeByPropertyStoreTrump;
        for (auto& c : cs.changes) {
            if (c.origin == serial_) continue;
            switch (c.kind) {
                case ObjectChange::Kind::Insert: notes.inserted.push_back(c.id); break;
                case ObjectChange::Kind::Update: {
                    notes.updated.push_back(c.id);
                    auto o = registeredLocked(c.id);
                    if (!o || o->deleted_) break;
                    for (uint32_t p : c.changed) {
                        bool isJoin = o->entity_->properties[p].isToMany;
                        if (isJoin && !(o->flags_[p] & ManagedObject::kLoaded)) continue;
                        if (o->committed_) (*o->committed_)[p] = c.values()[p];
                        if (o->flags_[p] & ManagedObject::kChanged) {
                            if (!storeWins) continue;
                            o->flags_[p] &= uint8_t(~ManagedObject::kChanged);
                        }
                        o->values_[p] = c.values()[p];
                        o->moveValuesStamp();
                    }
                    if (o->updated_ && std::none_of(o->flags_.begin(), o->flags_.end(),
                                                    [](uint8_t f) { return f & ManagedObject::kChanged; })) {
                        o->updated_ = false;
                        o->committed_.reset();
                        unlistDirtyLocked(*o);
                    }
                    break;
                }
                case ObjectChange::Kind::Delete: {
                    notes.deleted.push_back(c.id);
                    if (auto o = registeredLocked(c.id)) forgetLocked(*o);
                    break;
                }
            }
        }
    }
    notify(notes);
}

Status ManagedObjectContext::saveToPersistentStoreAndWait() {
    checkOwner("save to the store");
    if (isRoot()) return saveRootAndMerge();
    auto parent = parent_;
    switch (parent->concurrency_) {
        case ContextConcurrency::PrivateQueue: return saveThroughRoot();
        case ContextConcurrency::MainQueue: {
            RH_TRY(save());
            if (parent->isOwnerThread()) return parent->saveToPersistentStoreAndWait();
            // The main thread only hands the main context's changes to the root; the file is
            // written on the root queue while the main thread goes on.
            std::optional<Status> st;
            RunLoop::main().sync([&] { st = parent->save(); });
            if (!st->ok()) return *st;
            return saveRootAndMerge();
        }
        case ContextConcurrency::Confined:
            RH_TRY(save());
            return parent->saveToPersistentStoreAndWait();
    }
    return okStatus();
}

Status ManagedObjectContext::saveThroughRoot() {
    if (auto st = checkUsable(); !st.ok()) {
        RH_LOG(Error) << "save of context \"" << name_ << "\" failed: " << st.error().localizedDescription();
        return st;
    }
    auto root = parent_;
    // The main context's own changes need no merge back into it.
    const bool isMain = core_->mainContext.lock().get() == this;
    ChangeSet cs;
    {
        std::lock_guard lock(mu_);
        cs = collectChangesLocked();
    }
    // When the root holds no changes of its own the rows go straight to the file; otherwise they
    // join the root's changes and the root saves them all.
    std::optional<Result<std::pair<SaveReply, ChangeSet>>> direct;
    root->onRootQueue([&] {
        std::lock_guard lock(root->mu_);
        if (root->dirtyCount_ == 0 && !cs.empty()) {
            direct.emplace(root->writeChildChangesToFile(cs, mergePolicy(), serial_, !isMain));
            if (direct->ok()) root->notifySaved(cs);
        }
    });
    if (!direct) {
        RH_TRY(save());
        return saveRootAndMerge();
    }
    if (!direct->ok()) {
        RH_LOG(Error) << "saving entity store " << core_->path << " failed: " << direct->error().localizedDescription();
        return direct->error();
    }
    auto& [reply, written] = direct->value();
    {
        std::lock_guard lock(mu_);
        finishSaveLocked(cs, reply);
    }
    notifySaved(cs);
    mergeIntoMain(std::move(written));
    return okStatus();
}

void ManagedObjectContext::mergeIntoMain(ChangeSet cs) {
    if (cs.empty()) return;
    auto main = core_->mainContext.lock();
    if (!main) return;
    // A root save that the main thread runs in the root queue's place (a save-through or fetch
    // from the main thread) still merges by a posted task, as from the queue's own thread.
    if (isMainThread() && !core_->rootQueue->isCurrent()) {
        main->mergeChangesFromRootSave(cs);
        return;
    }
    for (auto& c : cs.changes) c.detach();
    std::weak_ptr<ManagedObjectContext> weak = main;
    RunLoop::main().post([weak, cs = std::move(cs)] {
        if (auto m = weak.lock()) m->mergeChangesFromRootSave(cs);
    });
}

}  // namespace rh
