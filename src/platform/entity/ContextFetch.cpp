// Fetching: each level of a context chain answers the rows it sees (its own unsaved changes over
// its parent's rows); the requesting context filters what SQL could not, sorts, slices and turns
// rows into its own objects.
#include <algorithm>
#include <unordered_map>

#include "platform/base/Log.h"
#include "platform/entity/ContextInternals.h"
#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"

namespace rh {

using namespace entity_detail;

namespace {
// SQLite's default limit on parameters of one statement is 32766; above this the requesting
// context filters in memory.
constexpr size_t kMaxBoundParameters = 30000;
// Below this many registered objects a fetch reads every row's columns (see fetchLocked).
constexpr size_t kKnownRowsMinimum = 32;
}

// Runs the next level down on the root queue when the parent is the root, and in place otherwise,
// since onRootQueue hops only for a root. The local copy of parent_ keeps the parent alive until
// the call returns.
Result<FetchRows> ManagedObjectContext::parentFetch(const FetchPlan& plan) {
    auto p = parent_;
    return p->onRootQueue([&] { return p->levelFetch(plan); });
}

// Walks from this context to the root, locking one level at a time. Callers such as fetchLocked
// already hold this context's mu_, so the mutex has to be recursive. The answer is a snapshot: the
// root can change right after it, which is why levelFetch checks its own dirty counts again.
bool ManagedObjectContext::chainNeedsMemory(uint32_t entity, bool usesRelationships) const {
    for (const ManagedObjectContext* c = this; c; c = c->parent_.get()) {
        std::lock_guard lock(c->mu_);
        if (c->dirtyPerEntity_[entity] > 0) return true;
        // A path through relationships can reach objects of other entities, so an unsaved change
        // of any entity may alter the result.
        if (usesRelationships && c->dirtyCount_ > 0) return true;
    }
    return false;
}

// Builds the answer from the bottom up: the root reads the file, then each level on the way back
// lays its unsaved changes over the rows. The result holds either rows or a count, and sliced
// tells the requester whether order, limit and offset are already applied.
Result<FetchRows> ManagedObjectContext::levelFetch(const FetchPlan& plan) {
    std::lock_guard lock(mu_);
    FetchRows fr;
    const uint32_t e = plan.entity;
    bool dirtyHere = dirtyPerEntity_[e] > 0 || (plan.usesRelationships && dirtyCount_ > 0);
    if (isRoot()) {
        RH_TRY(checkUsable());
        // The plan was made before this level was locked, so the root drops the push-down if it
        // has become dirty since.
        bool push = plan.pushDown && !dirtyHere;
        if (plan.countOnly && push) {
            RH_ASSIGN_OR_RETURN(size_t n, core_->sqlite->countRows(e, plan.where ? &*plan.where : nullptr));
            fr.count = n;
            return fr;
        }
        // Limit and offset go to SQL only when no change will be laid over the rows. With limit 2,
        // stored rows 1, 2, 3 and row 1 deleted here, slicing in SQL would give 1, 2 and leave
        // only row 2; reading all of them leaves 2, 3. Known keys are withheld too, because
        // sorting in memory needs the values.
        RH_ASSIGN_OR_RETURN(fr.rows, core_->sqlite->fetchRows(e, plan.where ? &*plan.where : nullptr, plan.orderBy,
                                                               push ? plan.limit : 0, push ? plan.offset : 0,
                                                               plan.loadOnly, push ? plan.known : nullptr));
        fr.sliced = push;
    } else {
        // This level's mutex stays held while the parent works, so locks are taken from child to
        // parent. Code that holds a parent's lock must not wait for a child's.
        RH_ASSIGN_OR_RETURN(fr, parentFetch(plan));
    }
    // Only rows of the fetched entity are laid over here. Changes to other entities matter through
    // the predicate or the sort, which the plan's flags deal with.
    if (dirtyPerEntity_[e] == 0) return fr;

    // Our unsaved changes over the rows below.
    if (fr.count) {
        // A count taken below while we changed rows of the entity (a race with our own thread is
        // impossible; this only happens when the requester read a stale dirty count).
        FetchPlan full = plan;
        // With both flags off the root cannot answer with a count, so the second pass brings rows
        // and does not come back into this branch. The nested call locks mu_ again on the same
        // thread.
        full.countOnly = false;
        full.pushDown = false;
        return levelFetch(full);
    }
    // Objects missing from the rows below are appended at the end, which breaks any order, so the
    // requester has to sort and slice.
    fr.sliced = false;
    std::unordered_map<int64_t, size_t> index;
    index.reserve(fr.rows.size());
    for (size_t i = 0; i < fr.rows.size(); ++i) index.emplace(fr.rows[i].pk, i);
    // The reader starts at this level, so a predicate that follows a relationship sees the unsaved
    // changes made here as well as those below.
    PropertyReader read = [this](uint32_t en, int64_t pk, uint32_t prop) { return levelProperty(en, pk, prop); };
    bool removed = false;
    for (auto& o : dirty_) {
        const ObjectID& id = o->id_;
        // An object taken off the dirty list can stay in dirty_ until finishSaveLocked sweeps it,
        // so the flag decides and not mere presence.
        if (!o->listedDirty_ || id.entity != e) continue;
        o->faultIfPartial();  // the predicate and the row below need every value
        auto it = index.find(id.pk);
        bool keep = !o->deleted_ && !o->invalid_;
        // SQL judged the stored values, so the predicate is run again on the current ones. For
        // "age > 30", a row stored with 40 and changed here to 20 is dropped; one stored with 20
        // and changed to 40 was not returned by SQL and is added. In a memoryOnly plan the row
        // passes unfiltered and the requester judges it.
        if (keep && !plan.memoryOnly && plan.predicate) keep = evaluate(*plan.predicate, id.pk, o->values_, read);
        if (keep) {
            if (it != index.end()) {
                fr.rows[it->second].values = o->values_;
                fr.rows[it->second].partial = false;
            } else {
                index.emplace(id.pk, fr.rows.size());
                fr.rows.push_back(StoredRow{id.pk, o->values_});
            }
        } else if (it != index.end()) {
            // Key 0 marks a removed row, which relies on real keys never being 0. Erasing at once
            // would shift the later rows and make the positions in index wrong, so the erase waits
            // until the loop is done.
            fr.rows[it->second].pk = 0;
            removed = true;
        }
    }
    if (removed) std::erase_if(fr.rows, [](const StoredRow& r) { return r.pk == 0; });
    return fr;
}

// The nearest level holding the object answers; failing that, the question goes down to the file.
// An empty optional means the row does not exist as seen from this level, while an error means it
// could not be read.
Result<std::optional<std::vector<Value>>> ManagedObjectContext::levelRow(const ObjectID& id,
                                                                       const std::vector<uint32_t>* only) {
    std::lock_guard lock(mu_);
    if (auto* entry = registry_.find(id)) {
        if (auto o = entry->lock()) {
            // A deletion not yet saved hides the row that the levels below still have.
            if (o->deleted_ || o->invalid_) return std::optional<std::vector<Value>>();
            o->faultIfPartial();
            const auto& properties = o->entity_->properties;
            if (only) {
                // The row keeps its full width so that property indices stay valid; properties not
                // asked for are left unset.
                std::vector<Value> row(o->values_.size());
                for (uint32_t p : *only)
                    if (p < row.size() && !properties[p].isToMany) row[p] = o->values_[p];
                return std::optional<std::vector<Value>>(std::move(row));
            }
            std::vector<Value> row = o->values_;
            // To-many lists are not part of a row. Callers get them from levelToMany or, as the
            // save code does, from the registered object.
            for (auto& p : properties)
                if (p.isToMany) row[p.index] = Value();
            return std::optional<std::vector<Value>>(std::move(row));
        }
    }
    if (isRoot()) {
        RH_TRY(checkUsable());
        RH_ASSIGN_OR_RETURN(auto stored, core_->sqlite->loadRow(id.entity, id.pk, only));
        if (!stored) return std::optional<std::vector<Value>>();
        return std::optional<std::vector<Value>>(std::move(stored->values));
    }
    auto p = parent_;
    return p->onRootQueue([&] { return p->levelRow(id, only); });
}

// Meant for the root alone, since it goes to the file without asking a parent. A held object
// answers first, so a row whose deletion is still unsaved counts as missing.
Result<bool> ManagedObjectContext::rootRowExists(const ObjectID& id) {
    std::lock_guard lock(mu_);
    if (auto* entry = registry_.find(id)) {
        if (auto o = entry->lock()) return !o->deleted_ && !o->invalid_;
    }
    RH_TRY(checkUsable());
    return core_->sqlite->rowExists(id.entity, id.pk);
}

// A derived to-many is computed by a fetch of the destination rows that point back at the object.
// A join to-many comes from the nearest object that has it loaded, or else from the file.
Result<std::vector<int64_t>> ManagedObjectContext::levelToMany(const ObjectID& id, uint32_t prop) {
    std::lock_guard lock(mu_);
    const auto& ed = model().entity(id.entity);
    const auto& p = ed.properties[prop];
    if (p.isDerivedToMany) {
        const auto& dest = model().entity(p.destination);
        const auto& inv = dest.properties[*p.inverse];
        // The inverse must be set for a derived to-many. Because levelFetch evaluates the same
        // predicate on unsaved objects, re-pointing shows at once: if rows 3 and 5 point here in
        // the file, and this level moves 5 away and 9 in, the result is 3, 9.
        RH_ASSIGN_OR_RETURN(auto pred, resolvePredicate(model(), p.destination, Predicate::equal(inv.name, id), core_->number));
        FetchPlan plan;
        plan.entity = p.destination;
        // The plan only points to pred, so pred has to outlive the levelFetch call below.
        plan.predicate = &pred;
        RH_ASSIGN_OR_RETURN(auto where, compileWhere(model(), pred));
        plan.where = std::move(where);
        RH_ASSIGN_OR_RETURN(auto fr, levelFetch(plan));
        std::vector<int64_t> out;
        out.reserve(fr.rows.size());
        for (auto& r : fr.rows) out.push_back(r.pk);
        // The plan asks for no order and unsaved rows are appended last, so sorting by key gives a
        // stable result.
        std::sort(out.begin(), out.end());
        return out;
    }
    if (auto o = registeredLocked(id)) {
        if (o->deleted_) return std::vector<int64_t>();
        // On a to-many, kLoaded promises that the value is an array, and the next line depends on
        // that.
        if (o->flags_[prop] & ManagedObject::kLoaded) {
            std::vector<int64_t> out;
            for (auto& v : *o->values_[prop].ifArray()) out.push_back(v.int64Value());
            return out;
        }
        // The levels below do not know an object inserted here, so an unloaded join is empty and
        // not a question for the parent.
        if (o->inserted_) return std::vector<int64_t>();
    }
    if (isRoot()) {
        RH_TRY(checkUsable());
        return core_->sqlite->loadToMany(id.entity, id.pk, prop);
    }
    auto par = parent_;
    return par->onRootQueue([&] { return par->levelToMany(id, prop); });
}

// Serves evaluate and pathValue, which take a plain Value and no error. A failed read, a deleted
// object and a missing row therefore all read as unset.
Value ManagedObjectContext::levelProperty(uint32_t entity, int64_t pk, uint32_t prop) {
    std::lock_guard lock(mu_);
    ObjectID id{core_->number, entity, pk};
    const auto& p = model().entity(entity).properties[prop];
    if (p.isToMany) {
        auto r = levelToMany(id, prop);
        if (!r.ok()) {
            RH_LOG(Warning) << "reading " << p.name << " of " << id.uriRepresentation() << ": " << r.error().localizedDescription();
            return Value();
        }
        // To-many values are handed over as the keys of the destination rows.
        Value::Array arr;
        arr.reserve(r->size());
        for (auto k : *r) arr.emplace_back(k);
        return Value(std::move(arr));
    }
    if (auto o = registeredLocked(id)) {
        if (o->deleted_) return Value();
        o->faultIfUnloaded(prop);
        return o->values_[prop];
    }
    if (isRoot()) {
        // No error can be returned from here, so a store that failed to open is tested for
        // directly and not through checkUsable.
        if (!core_->sqlite) return Value();
        // Each call for an object the root does not hold costs a query, which makes relationship
        // predicates evaluated in memory expensive on large results.
        auto r = core_->sqlite->loadRow(entity, pk);
        if (!r.ok() || !r.value()) return Value();
        return (*r.value()).values[prop];
    }
    auto par = parent_;
    return par->onRootQueue([&] { return par->levelProperty(entity, pk, prop); });
}

// Plans the fetch, runs it down the chain, finishes in memory what SQL could not do, and turns
// rows into objects. The caller holds mu_ and, for the root, is on the root queue. With countOnly
// set, the number is written there and the returned list is empty.
Result<std::vector<std::shared_ptr<ManagedObject>>> ManagedObjectContext::fetchLocked(const FetchRequest& request,
                                                                                     size_t* countOnly) {
    RH_TRY(checkUsable());
    const EntityDescription* ed = model().entity(request.entityName);
    if (!ed) return Error(kEntityErrorDomain, EntityErrorCode::UnknownEntity, "no entity " + request.entityName);
    RH_ASSIGN_OR_RETURN(auto pred, resolvePredicate(model(), ed->index, request.predicate, core_->number));
    RH_ASSIGN_OR_RETURN(auto sorts, resolveSorts(model(), ed->index, request.sortDescriptors));
    FetchPlan plan;
    plan.entity = ed->index;
    plan.usesRelationships = pred.usesRelationships();
    bool sortsUseRelationships = false;
    for (auto& s : sorts) sortsUseRelationships |= s.path.usesRelationships();
    bool hasPredicate = pred.kind != Predicate::Kind::True;
    // Memory filtering is the costly fallback, as SQL then returns every row of the entity. A
    // predicate with 40,000 parameters takes it because 40,000 exceeds 30,000; a plain predicate
    // over unsaved rows does not, since levelFetch corrects those rows itself.
    plan.memoryOnly = pred.parameterCount() > kMaxBoundParameters ||
                      (plan.usesRelationships && chainNeedsMemory(ed->index, true));
    if (hasPredicate) plan.predicate = &pred;
    if (hasPredicate && !plan.memoryOnly) {
        RH_ASSIGN_OR_RETURN(auto where, compileWhere(model(), pred));
        plan.where = std::move(where);
    }
    plan.orderBy = compileOrderBy(model(), sorts);
    // This is stricter than memoryOnly: any unsaved change to the entity stops SQL from slicing,
    // even where SQL can still filter.
    plan.pushDown = !plan.memoryOnly && !chainNeedsMemory(ed->index, plan.usesRelationships || sortsUseRelationships);
    // Widened only after memoryOnly is decided, because a sort through relationships does not
    // prevent SQL from filtering. From here on the flag makes levelFetch's own dirty check cover
    // the sort paths too.
    plan.usesRelationships = plan.usesRelationships || sortsUseRelationships;
    plan.limit = request.fetchLimit;
    plan.offset = request.fetchOffset;
    plan.countOnly = countOnly != nullptr;
    std::vector<uint32_t> loadOnly;
    if (!request.propertiesToLoad.empty() && !countOnly && readsPartially()) {
        RH_ASSIGN_OR_RETURN(loadOnly, columnsToLoad(*ed, request.propertiesToLoad));
        // When the list covers every column the pointer stays null, so the rows are read whole and
        // their objects are not marked partial.
        if (loadOnly.size() < ed->columns.size()) plan.loadOnly = &loadOnly;
    }

    // A list fetched again (a fetched-results controller after a save) mostly finds objects this
    // context already holds whole: the file then reads their keys alone. Only where the file orders
    // and slices (nothing is filtered or sorted here from the rows' values), directly under the
    // root, in a context that never holds partly loaded objects, and for unlimited fetches in a
    // context holding enough objects that the look-up pays.
    std::vector<int64_t> known;
    if (!countOnly && plan.pushDown && !plan.memoryOnly && !plan.loadOnly && !request.fetchLimit &&
        !request.fetchOffset && parent_ && parent_->isRoot() && !readsPartially() &&
        registry_.size() >= kKnownRowsMinimum) {
        registry_.forEach([&](const ObjectID& id, const std::weak_ptr<ManagedObject>& weak) {
            // The registry holds weak references, so an entry can outlast its object; only living
            // objects can stand in for a row.
            if (id.entity == ed->index && !weak.expired()) known.push_back(id.pk);
        });
        std::sort(known.begin(), known.end());
        if (!known.empty()) plan.known = &known;
    }

    RH_ASSIGN_OR_RETURN(FetchRows fr, levelFetch(plan));
    // A count arrives only if the root could count in SQL and no level had changes to lay over it.
    // Otherwise rows came back and are counted further down.
    if (countOnly && fr.count) {
        *countOnly = *fr.count;
        return std::vector<std::shared_ptr<ManagedObject>>();
    }
    auto& rows = fr.rows;
    PropertyReader read = [this](uint32_t en, int64_t pk, uint32_t prop) { return levelProperty(en, pk, prop); };
    // The levels below passed every row through, so the predicate is applied here once, with a
    // reader that sees the whole chain's changes.
    if (plan.memoryOnly && hasPredicate)
        std::erase_if(rows, [&](const StoredRow& r) { return !evaluate(pred, r.pk, r.values, read); });
    if (!fr.sliced) {
        if (!sorts.empty()) {
            // Sort keys read once per row.
            std::vector<std::pair<std::vector<Value>, size_t>> keys(rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                keys[i].second = i;
                for (auto& s : sorts) keys[i].first.push_back(pathValue(s.path, rows[i].pk, rows[i].values, read));
            }
            // Only the key list is sorted. The rows must stay in place until it is done, because
            // the tie-break looks them up by their original position.
            std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
                for (size_t k = 0; k < sorts.size(); ++k) {
                    int c = compareValues(a.first[k], b.first[k]);
                    if (c != 0) return sorts[k].ascending ? c < 0 : c > 0;
                }
                // Equal sort keys fall back to the primary key, so the same data gives the same
                // order and pages do not overlap.
                return rows[a.second].pk < rows[b.second].pk;
            });
            std::vector<StoredRow> sorted;
            sorted.reserve(rows.size());
            for (auto& k : keys) sorted.push_back(std::move(rows[k.second]));
            rows = std::move(sorted);
        } else {
            std::sort(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) { return a.pk < b.pk; });
        }
        // A limit of 0 means no limit. With 10 rows, offset 8 and limit 5, from is 8 and to is
        // min(10, 13) = 10, giving two rows; an offset of 12 is cut to 10 and gives none.
        size_t from = std::min(request.fetchOffset, rows.size());
        size_t to = request.fetchLimit ? std::min(rows.size(), from + request.fetchLimit) : rows.size();
        if (from > 0 || to < rows.size()) rows = std::vector<StoredRow>(std::make_move_iterator(rows.begin() + from),
                                                                        std::make_move_iterator(rows.begin() + to));
    }
    if (countOnly) {
        *countOnly = rows.size();
        return std::vector<std::shared_ptr<ManagedObject>>();
    }
    std::vector<std::shared_ptr<ManagedObject>> out;
    out.reserve(rows.size());
    // The table takes the rows read whole at once rather than growing as they come.
    registry_.reserve(registry_.size() +
                      size_t(std::count_if(rows.begin(), rows.end(), [](const StoredRow& r) { return !r.keyOnly; })));
    for (auto& r : rows) {
        ObjectID id{core_->number, ed->index, r.pk};
        if (r.keyOnly) {
            if (auto o = registeredLocked(id)) {
                out.push_back(std::move(o));
                continue;
            }
            // Released since the keys were collected: its row is read after all.
            auto p = parent_;
            // The whole row is read through the parent's level. If it has been deleted meanwhile,
            // the object is left out of the result without an error.
            RH_ASSIGN_OR_RETURN(auto row, p->onRootQueue([&] { return p->levelRow(id); }));
            if (row) out.push_back(adoptRowLocked(id, std::move(*row)));
            continue;
        }
        // An object already registered is returned as it is, so a row has one object per context
        // and its unsaved values survive the fetch. Only properties it has not read yet are filled
        // in, and from a partial row only the columns that row carries.
        if (auto o = registeredLocked(id)) {
            if (o->partial_) completeFromRowLocked(*o, r.values, r.partial ? plan.loadOnly : nullptr);
            out.push_back(std::move(o));
        } else {
            auto made = adoptRowLocked(id, std::move(r.values));
            // Relies on partial rows coming only from a plan with loadOnly set.
            if (r.partial) markUnloadedLocked(*made, *plan.loadOnly);
            out.push_back(std::move(made));
        }
    }
    return out;
}

bool ManagedObjectContext::readsPartially() const {
    // Only the children of the root that are not the main-queue context: their objects fault from
    // the root, on the calling thread.
    return parent_ && parent_->isRoot() && core_->mainContext.lock().get() != this;
}

// Relationship columns are added whether named or not, and repeated names collapse in the bitmap.
// With columns 0 to 3, where 2 is a relationship, asking for property 1 gives 1, 2. The result
// follows ed.columns order, which markUnloadedLocked depends on.
Result<std::vector<uint32_t>> ManagedObjectContext::columnsToLoad(const EntityDescription& ed,
                                                                  const std::vector<std::string>& names) const {
    std::vector<bool> wanted(ed.properties.size(), false);
    for (auto& name : names) {
        auto idx = ed.propertyIndex(name);
        if (!idx)
            return Error(kEntityErrorDomain, EntityErrorCode::UnknownProperty,
                         "no property " + name + " in " + ed.name + " to load");
        wanted[*idx] = true;
    }
    std::vector<uint32_t> out;
    out.reserve(ed.columns.size());
    for (uint32_t p : ed.columns)
        if (wanted[p] || ed.properties[p].isRelationship) out.push_back(p);
    return out;
}

// Walks the columns and the loaded list side by side, so loaded must be in column order. With
// columns 0 to 3 and loaded 1, 2, properties 0 and 3 are marked. In another order the cursor would
// stall and mark columns that were in fact read.
void ManagedObjectContext::markUnloadedLocked(ManagedObject& o, const std::vector<uint32_t>& loaded) {
    const auto& ed = *o.entity_;
    size_t next = 0;
    for (uint32_t p : ed.columns) {
        if (next < loaded.size() && loaded[next] == p) {
            ++next;
            continue;
        }
        if (ed.properties[p].isRelationship) continue;
        o.flags_[p] |= ManagedObject::kUnloaded;
        o.partial_ = true;
    }
    // Remembers the level from which faultIfPartial fetches the rest.
    if (o.partial_) o.faultFrom_ = parent_;
}

void ManagedObjectContext::completeFromRowLocked(ManagedObject& o, const std::vector<Value>& row,
                                                 const std::vector<uint32_t>* loaded) {
    bool left = false;
    o.moveValuesStamp();
    for (uint32_t p = 0; p < o.flags_.size(); ++p) {
        // Properties already read keep their values, including those changed since.
        if (!(o.flags_[p] & ManagedObject::kUnloaded)) continue;
        if (loaded && std::find(loaded->begin(), loaded->end(), p) == loaded->end()) {
            left = true;
            continue;
        }
        o.values_[p] = row[p];
        // The saved baseline gets the same value; otherwise a property merely read late would look
        // different from the parent's row when a save compares them.
        if (o.committed_) (*o.committed_)[p] = row[p];
        o.flags_[p] &= uint8_t(~ManagedObject::kUnloaded);
    }
    // Stays true while any property is still unread, so a later fault or fetch can complete the
    // object.
    o.partial_ = left;
}

// Reads all the missing properties in one go. It is const because callers see only a read, though
// the values are filled in underneath. The parent is held weakly, and if it has gone the row is
// treated as missing.
void ManagedObject::faultIfPartial() const {
    if (!partial_) return;
    auto* self = const_cast<ManagedObject*>(this);
    std::optional<std::vector<Value>> row;
    if (auto from = faultFrom_.lock()) {
        auto r = from->onRootQueue([&] { return from->levelRow(id_); });
        if (r.ok())
            row = std::move(r).value();
        else
            RH_LOG(Warning) << "reading " << id_.uriRepresentation() << " failed: " << r.error().localizedDescription();
    }
    if (!row) {
        RH_LOG(Warning) << "the row of " << id_.uriRepresentation() << " is gone: its unread values read as unset";
        // A full-width row of unset values keeps the indexing in completeFromRowLocked within
        // range.
        row.emplace(values_.size());
    }
    ManagedObjectContext::completeFromRowLocked(*self, *row, nullptr);
}

Result<std::vector<std::shared_ptr<ManagedObject>>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request) {
    checkOwner("fetch");
    // The lock is taken inside the hop. Holding mu_ while waiting for the root queue would
    // deadlock if a task already on the queue needed it.
    return onRootQueue([&]() -> Result<std::vector<std::shared_ptr<ManagedObject>>> {
        std::lock_guard lock(mu_);
        auto r = fetchLocked(request, nullptr);
        if (!r.ok()) RH_LOG(Warning) << "fetch of " << request.entityName << " failed: " << r.error().localizedDescription();
        return r;
    });
}

Result<size_t> ManagedObjectContext::countForFetchRequest(const FetchRequest& request) {
    checkOwner("count");
    return onRootQueue([&]() -> Result<size_t> {
        std::lock_guard lock(mu_);
        size_t n = 0;
        RH_TRY(fetchLocked(request, &n));
        return n;
    });
}

// Takes the request by value so that the caller's limit is untouched. Finding nothing gives a null
// pointer, not an error.
Result<std::shared_ptr<ManagedObject>> ManagedObjectContext::fetchFirst(FetchRequest request) {
    request.fetchLimit = 1;
    RH_ASSIGN_OR_RETURN(auto objects, executeFetchRequest(request));
    if (objects.empty()) return std::shared_ptr<ManagedObject>();
    return objects.front();
}

}  // namespace rh
