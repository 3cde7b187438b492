/*
 * Turns stored rows into shared in-memory objects, records local changes to them, keeps both ends
 * of a relationship in step, and can undo or refresh those changes. The registry finds objects by
 * id through weak references, while the dirty list holds changed ones strongly until they are
 * saved or dropped. Calls that change objects check the owner thread, go through onRootQueue and
 * take mu_, unless a batch holds it, before they reach the helpers ending in Locked, which expect
 * that lock. Local writes meet in setPrimitiveLocked, which keeps the committed values and marks
 * the object dirty. What is not in memory is read from the parent, or from sqlite at the root.
 */
#include "platform/entity/ManagedObjectContext.h"

#include <algorithm>
#include <cassert>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/ContextInternals.h"
#include "platform/entity/EntityError.h"

namespace rh {

using namespace entity_detail;

namespace {
// Starts at 1, so the first context does not share the 0 that a new object's origin_ holds.
std::atomic<uint64_t> gContextSerials{1};
// The innermost batch of the calling thread: a plain pointer, nothing on the heap.
thread_local const ContextBatch* tlsBatch = nullptr;
}  // namespace

// Nested batches form a stack through outer_. For the root context off its queue the constructor
// returns early: no lock is taken and tlsBatch stays as it was, so heldInBatch() answers false and
// the methods lock for themselves.
ContextBatch::ContextBatch(std::shared_ptr<ManagedObjectContext> context)
    : context_(std::move(context)), outer_(tlsBatch) {
    assert(context_);
    // The root context is held only on its own queue: its methods called from elsewhere hop
    // there and would wait for this thread's lock.
    if (context_->concurrency_ == ContextConcurrency::PrivateQueue && !context_->isOwnerThread()) return;
    context_->checkOwner("hold a batch");
    // The mutex is recursive, so methods that lock mu_ again on this thread inside the batch do
    // not block.
    lock_ = std::unique_lock(context_->mu_);
    // Set after the lock is taken: a batch found through tlsBatch implies that this thread holds
    // its context's mu_.
    tlsBatch = this;
}

// Members are destroyed after this body, so the batch leaves tlsBatch before its lock is released.
// A batch that never became the current one leaves the pointer alone.
ContextBatch::~ContextBatch() {
    if (tlsBatch == this) tlsBatch = outer_;
}

const ContextBatch* ManagedObjectContext::heldBatch() { return tlsBatch; }

// Compares with the innermost batch alone. With a batch on A and a nested one on B, A answers
// false and merely locks its recursive mutex once more.
bool ManagedObjectContext::heldInBatch() const {
    const ContextBatch* b = tlsBatch;
    return b && b->context_.get() == this;
}

bool ContextChanges::touchesEntity(uint32_t entity) const {
    for (auto* list : {&inserted, &updated, &deleted})
        for (auto& id : *list)
            if (id.entity == entity) return true;
    return false;
}

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<StoreCore> core, std::shared_ptr<ManagedObjectContext> parent,
                                           ContextConcurrency concurrency)
    : core_(std::move(core)),
      parent_(std::move(parent)),
      concurrency_(concurrency),
      owner_(std::this_thread::get_id()),
      serial_(gContextSerials.fetch_add(1)),
      pool_(ObjectPool::create()) {
    // One counter per entity, indexed by id_.entity in markDirtyLocked, so it must have its full
    // size before the first object is marked.
    dirtyPerEntity_.assign(core_->model->entities().size(), 0);
}

// The context must be owned by a shared_ptr from the start: objects store weak_from_this(), which
// would be empty otherwise.
std::shared_ptr<ManagedObjectContext> ManagedObjectContext::make(std::shared_ptr<StoreCore> core,
                                                                 std::shared_ptr<ManagedObjectContext> parent,
                                                                 ContextConcurrency concurrency) {
    return std::shared_ptr<ManagedObjectContext>(new ManagedObjectContext(std::move(core), std::move(parent), concurrency));
}

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::newChildContext(std::shared_ptr<ManagedObjectContext> parent) {
    assert(parent);
    // Copied before parent is moved into make(). The child is confined to the calling thread,
    // which the constructor records as owner_.
    auto core = parent->core_;
    auto child = make(std::move(core), std::move(parent), ContextConcurrency::Confined);
    child->setName("child");
    return child;
}

ManagedObjectContext::~ManagedObjectContext() {
    {
        // Callers may still hold objects after the context is gone; the flag tells them that these
        // no longer stand for live rows.
        std::lock_guard lock(mu_);
        registry_.forEach([](const ObjectID&, std::weak_ptr<ManagedObject>& weak) {
            if (auto o = weak.lock()) o->invalid_ = true;
        });
    }
    // The objects' blocks hold the pool too: it goes with the last of them.
    pool_->release();
}

const EntityModel& ManagedObjectContext::model() const { return *core_->model; }
uint32_t ManagedObjectContext::storeNumber() const { return core_->number; }
bool ManagedObjectContext::isStoreUsable() const { return core_->sqlite != nullptr; }
std::optional<Error> ManagedObjectContext::storeError() const { return core_->openError; }

// Without sqlite the answer is openError, which must therefore be set whenever the store failed to
// open.
Status ManagedObjectContext::checkUsable() const {
    if (core_->sqlite) return okStatus();
    return *core_->openError;
}

bool ManagedObjectContext::isOwnerThread() const {
    switch (concurrency_) {
        case ContextConcurrency::PrivateQueue: return core_->rootQueue->isCurrent();
        case ContextConcurrency::MainQueue: return isMainThread();
        case ContextConcurrency::Confined: return owner_ == std::this_thread::get_id();
    }
    // Reached only with a value outside the enum.
    return false;
}

// The log line is written in every build. With NDEBUG the assert disappears and the caller carries
// on after the message.
void ManagedObjectContext::checkOwner(const char* what) const {
    // The root context's public methods hop onto its queue themselves.
    if (concurrency_ == ContextConcurrency::PrivateQueue) return;
    if (!isOwnerThread()) {
        RH_LOG(Error) << "entity context \"" << name_ << "\" used off its thread to " << what;
        assert(!"entity context used off its own thread");
    }
}

// Objects

std::shared_ptr<ManagedObject> ManagedObjectContext::registeredLocked(const ObjectID& id) const {
    // An entry can outlast its object, as the registry holds weak references. Expired and invalid
    // objects answer null, so materializeLocked reads the row afresh; an object with a pending
    // deletion is still answered, and the caller has to look at deleted_.
    auto* entry = registry_.find(id);
    if (!entry) return nullptr;
    auto o = entry->lock();
    if (o && o->invalid_) return nullptr;
    return o;
}

void ManagedObjectContext::registerLocked(const std::shared_ptr<ManagedObject>& o) {
    registry_.assign(o->id_, o);
    // Sweeps expired entries once the registrations since the last sweep exceed both 1024 and the
    // current registry size: at 300 entries the 1025th triggers it, at 5000 the 5001st. A walk
    // over the registry is thus spread over at least as many registrations.
    if (++registrationsSinceSweep_ > std::max<size_t>(1024, registry_.size())) {
        registrationsSinceSweep_ = 0;
        registry_.removeExpired();
    }
}

// Two flags track an object: listedDirty_ means it counts as changed, inDirtyList_ means its
// pointer is in dirty_. They differ after unlistDirtyLocked, and a second marking then raises the
// counters without pushing the pointer twice.
void ManagedObjectContext::markDirtyLocked(const std::shared_ptr<ManagedObject>& o) {
    if (o->listedDirty_) return;
    o->listedDirty_ = true;
    ++dirtyPerEntity_[o->id_.entity];
    ++dirtyCount_;
    // Entries that were unlisted are thrown out once they outweigh the live ones: with dirtyCount_
    // at 10, compaction starts when dirty_ holds more than 84 pointers.
    if (!o->inDirtyList_) {
        // Never called while dirty_ is being walked, so compacting here is safe.
        if (dirty_.size() > 2 * dirtyCount_ + 64) compactDirtyLocked();
        o->inDirtyList_ = true;
        dirty_.push_back(o);
    }
}

// Leaves the pointer in dirty_, so that it can run during a walk over that vector; walkers skip
// entries whose listedDirty_ is false. The early return keeps the counters from being lowered
// twice.
void ManagedObjectContext::unlistDirtyLocked(ManagedObject& o) {
    if (!o.listedDirty_) return;
    o.listedDirty_ = false;
    --dirtyPerEntity_[o.id_.entity];
    --dirtyCount_;
}

void ManagedObjectContext::compactDirtyLocked() {
    std::erase_if(dirty_, [](const std::shared_ptr<ManagedObject>& o) {
        if (o->listedDirty_) return false;
        // Must fall together with the removal, or a later markDirtyLocked would count the object
        // and never put it back into dirty_.
        o->inDirtyList_ = false;
        return true;
    });
}

void ManagedObjectContext::clearDirtyLocked() {
    // The flags are reset while the pointers are still there: clear() may drop the last reference
    // to an object.
    for (auto& o : dirty_) o->listedDirty_ = o->inDirtyList_ = false;
    dirty_.clear();
    dirtyCount_ = 0;
    std::fill(dirtyPerEntity_.begin(), dirtyPerEntity_.end(), 0);
}

// Builds the object for a row that has no live object yet. The caller checks the registry first,
// because registering replaces an existing entry for the id and would leave two objects for one
// row.
std::shared_ptr<ManagedObject> ManagedObjectContext::adoptRowLocked(const ObjectID& id, std::vector<Value> values) {
    const auto& ed = model().entity(id.entity);
    auto o = core_->makeObject(id.entity, *pool_);
    // An aliasing pointer: it points at this entity's description but shares ownership of the
    // whole model, so the description lives as long as the object.
    o->entity_ = std::shared_ptr<const EntityDescription>(core_->model, &ed);
    o->id_ = id;
    o->context_ = weak_from_this();
    o->values_ = std::move(values);
    o->moveValuesStamp();
    // A row shorter than the property list is padded with unset values, so that property indexes
    // stay in range.
    o->values_.resize(ed.properties.size());
    o->flags_.assign(ed.properties.size(), 0);
    // To-many slots start empty and without kLoaded; ensureToManyLoadedLocked fills the join ones
    // at first use.
    for (auto& p : ed.properties)
        if (p.isToMany) o->values_[p.index] = Value();
    // Registered before awakeFromFetch, so that an override which looks up this id finds this
    // object instead of building a second one.
    registerLocked(o);
    o->awakeFromFetch();
    return o;
}

Result<std::shared_ptr<ManagedObject>> ManagedObjectContext::materializeLocked(const ObjectID& id) {
    if (auto o = registeredLocked(id)) {
        // A deleted object stays registered until its deletion is saved. Stopping here keeps its
        // row, which may still exist one level down, from coming back as a new object.
        if (o->deleted_) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "object was deleted");
        return o;
    }
    std::optional<std::vector<Value>> row;
    if (isRoot()) {
        RH_TRY(checkUsable());
        RH_ASSIGN_OR_RETURN(auto stored, core_->sqlite->loadRow(id.entity, id.pk));
        if (stored) row = std::move(stored->values);
    } else {
        // This can wait for the root queue while mu_ is held, so work on that queue must not wait
        // for this context's lock.
        auto p = parent_;
        RH_ASSIGN_OR_RETURN(row, p->onRootQueue([&] { return p->levelRow(id); }));
    }
    // An empty row means the read worked and found nothing; a failed read has already returned its
    // own error above.
    if (!row) return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "no row for " + id.uriRepresentation());
    return adoptRowLocked(id, std::move(*row));
}

// Takes one value as given, with no type check and no upkeep of inverses: the callers do both.
void ManagedObjectContext::setPrimitiveLocked(ManagedObject& o, uint32_t prop, Value&& v) {
    o.faultIfUnloaded(prop);  // the committed value must be the row's
    // The whole row is copied at the first change and kept through later ones: for 1 set to 2 and
    // then 3, the committed value stays 1. An inserted object has no earlier state to return to,
    // so it gets no copy.
    if (!o.inserted_ && !o.committed_) o.committed_ = std::make_unique<std::vector<Value>>(o.values_);
    o.values_[prop] = std::move(v);
    o.moveValuesStamp();
    if (!o.inserted_) {
        o.flags_[prop] |= ManagedObject::kChanged;
        o.updated_ = true;
    }
    // Tested here as well as in markDirtyLocked, to spare repeated writes the making of a shared
    // pointer.
    if (!o.listedDirty_) markDirtyLocked(o.shared_from_this());
}

Status ManagedObjectContext::checkSameContext(const ManagedObject& o) const {
    // An object whose context is gone fails too, since its weak pointer locks to null.
    if (o.context_.lock().get() != this || o.invalid_)
        return Error(kEntityErrorDomain, EntityErrorCode::WrongContext,
                     "object " + o.id_.uriRepresentation() + " belongs to another context");
    return okStatus();
}

Result<std::shared_ptr<ManagedObject>> ManagedObjectContext::insertNewObject(std::string_view entityName) {
    const bool held = heldInBatch();  // a batch took the owner check and the lock already
    if (!held) checkOwner("insert");
    // A run of inserts is mostly of one entity: the last one is compared before the name is looked up.
    const EntityDescription* ed = lastInserted_.load(std::memory_order_relaxed);
    // The cached description belongs to the model that core_ keeps, so it does not dangle. If two
    // threads race on it, the cost is another look-up by name.
    if (!ed || ed->name != entityName) {
        ed = model().entity(entityName);
        if (!ed) return Error(kEntityErrorDomain, EntityErrorCode::UnknownEntity, "no entity " + std::string(entityName));
        lastInserted_.store(ed, std::memory_order_relaxed);
    }
    return onRootQueue([&]() -> Result<std::shared_ptr<ManagedObject>> {
        // Deferred because a batch on this thread may already hold mu_.
        std::unique_lock<std::recursive_mutex> lock(mu_, std::defer_lock);
        if (!held) lock.lock();
        auto o = core_->makeObject(ed->index, *pool_);
        o->entity_ = std::shared_ptr<const EntityDescription>(core_->model, ed);
        // The key is drawn at insertion, not at save, so relationships can store it right away.
        // The counter sits in the core, which child contexts share with their parent.
        o->id_ = ObjectID{core_->number, ed->index, core_->nextPrimaryKey(ed->index)};
        o->context_ = weak_from_this();
        o->values_.resize(ed->properties.size());  // a new object's vectors are empty: all unset
        o->moveValuesStamp();
        o->flags_.assign(ed->properties.size(), 0);
        // A new object has no stored links to read, so its join to-manys begin as loaded, empty
        // arrays.
        for (uint32_t j : ed->joinTables) {
            o->values_[j] = Value::array();
            o->flags_[j] = ManagedObject::kLoaded;
        }
        o->inserted_ = true;
        registerLocked(o);
        markDirtyLocked(o);
        // Runs last: values set by an override pass through a registered, dirty object whose
        // inserted_ is already true, so no committed copy is made.
        o->awakeFromInsert();
        return o;
    });
}

// Fills a join to-many with its members' primary keys once; later calls stop at kLoaded.
Status ManagedObjectContext::ensureToManyLoadedLocked(ManagedObject& o, uint32_t prop) {
    if (o.flags_[prop] & ManagedObject::kLoaded) return okStatus();
    std::vector<int64_t> ids;
    if (!o.inserted_) {
        if (isRoot()) {
            RH_TRY(checkUsable());
            RH_ASSIGN_OR_RETURN(ids, core_->sqlite->loadToMany(o.id_.entity, o.id_.pk, prop));
        } else {
            auto p = parent_;
            RH_ASSIGN_OR_RETURN(ids, p->onRootQueue([&] { return p->levelToMany(o.id_, prop); }));
        }
    }
    Value::Array arr;
    arr.reserve(ids.size());
    for (auto id : ids) arr.emplace_back(id);
    o.values_[prop] = Value(arr);
    o.moveValuesStamp();
    // A committed copy taken before this load has an unset slot here. Rollback restores that copy
    // but keeps kLoaded, so without this line the slot would count as loaded and hold no array.
    if (o.committed_) (*o.committed_)[prop] = Value(std::move(arr));
    o.flags_[prop] |= ManagedObject::kLoaded;
    return okStatus();
}

Result<std::vector<std::shared_ptr<ManagedObject>>> ManagedObjectContext::toManyObjectsLocked(ManagedObject& o, uint32_t prop) {
    const auto& p = o.entity_->properties[prop];
    std::vector<int64_t> ids;
    if (p.isDerivedToMany) {
        // A derived to-many is not stored in values_; its members are worked out from the to-one
        // that points back.
        RH_ASSIGN_OR_RETURN(ids, levelToMany(o.id_, prop));
    } else {
        RH_TRY(ensureToManyLoadedLocked(o, prop));
        // Dereferencing is allowed because the load above succeeded and left an array, empty or
        // not.
        for (auto& v : *o.values_[prop].ifArray()) ids.push_back(v.int64Value());
    }
    std::vector<std::shared_ptr<ManagedObject>> out;
    out.reserve(ids.size());
    for (auto pk : ids) {
        auto r = materializeLocked(ObjectID{core_->number, p.destination, pk});
        // A member that cannot be materialized, such as one with a pending deletion, is left out,
        // so the result can be shorter than ids.
        if (r.ok()) out.push_back(std::move(r).value());
    }
    return out;
}

// Stores the target's primary key; its entity follows from the property's destination, hence the
// type check. A null target clears the link.
Status ManagedObjectContext::setToOneLocked(ManagedObject& o, uint32_t prop, const std::shared_ptr<ManagedObject>& target) {
    const auto& p = o.entity_->properties[prop];
    if (target && (target->id_.entity != p.destination))
        return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType,
                     o.entity_->name + "." + p.name + " cannot point at a " + target->entity_->name);
    if (target && target->deleted_)
        return Error(kEntityErrorDomain, EntityErrorCode::ObjectNotFound, "cannot point at a deleted object");
    Value next = target ? Value(target->id_.pk) : Value();
    Value old = o.values_[prop];
    // Setting the same target again does not make the object dirty.
    if (old == next) return okStatus();
    if (p.inverse) {
        const auto& dest = model().entity(p.destination);
        const auto& ip = dest.properties[*p.inverse];
        // Example: A1 and B1 are partners, as are A2 and B2, and A1 is set to B2. B1 loses its
        // link to A1, A2 loses its link to B2, B2 then points at A1, and the last step points A1
        // at B2.
        if (ip.isToOne()) {
            // One-to-one: the old partner forgets us, and the target's old partner forgets it.
            if (auto* oldPk = old.ifInt()) {
                auto r = materializeLocked(ObjectID{core_->number, p.destination, *oldPk});
                // Cleared only while the old partner still points back; a link it has to another
                // object stays.
                if (r.ok() && r.value()->values_[ip.index] == Value(o.id_.pk)) setPrimitiveLocked(*r.value(), ip.index, Value());
            }
            if (target) {
                Value prev = target->values_[ip.index];
                if (auto* prevPk = prev.ifInt(); prevPk && *prevPk != o.id_.pk) {
                    auto r = materializeLocked(ObjectID{core_->number, o.id_.entity, *prevPk});
                    if (r.ok() && r.value()->values_[prop] == Value(target->id_.pk))
                        setPrimitiveLocked(*r.value(), prop, Value());
                }
                setPrimitiveLocked(*target, ip.index, Value(o.id_.pk));
            }
        }
        // A to-many inverse of a to-one is read from this column: nothing more to do.
    }
    setPrimitiveLocked(o, prop, std::move(next));
    return okStatus();
}

Status ManagedObjectContext::addToManyLocked(ManagedObject& o, uint32_t prop, ManagedObject& target) {
    const auto& p = o.entity_->properties[prop];
    if (target.id_.entity != p.destination)
        return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType,
                     o.entity_->name + "." + p.name + " cannot hold a " + target.entity_->name);
    // Nothing is stored on this side, so the addition becomes a to-one write on the target. That
    // also takes the target away from its previous owner, as its column holds one key.
    if (p.isDerivedToMany) {
        const auto& ip = model().entity(p.destination).properties[*p.inverse];
        return setToOneLocked(target, ip.index, o.shared_from_this());
    }
    auto add = [&](ManagedObject& owner, uint32_t pr, int64_t member) -> Status {
        RH_TRY(ensureToManyLoadedLocked(owner, pr));
        // Changed as a copy: setPrimitiveLocked takes the committed values from the object at the
        // first change, and editing in place would put the new member among them.
        Value::Array arr = *owner.values_[pr].ifArray();
        for (auto& v : arr)
            if (v == Value(member)) return okStatus();
        arr.emplace_back(member);
        setPrimitiveLocked(owner, pr, Value(std::move(arr)));
        return okStatus();
    };
    RH_TRY(add(o, prop, target.id_.pk));
    // A join relationship is held as an array on each side, so both get the change. The duplicate
    // test runs for each side separately.
    if (p.inverse) RH_TRY(add(target, *p.inverse, o.id_.pk));
    return okStatus();
}

Status ManagedObjectContext::removeToManyLocked(ManagedObject& o, uint32_t prop, ManagedObject& target) {
    const auto& p = o.entity_->properties[prop];
    if (p.isDerivedToMany) {
        const auto& ip = model().entity(p.destination).properties[*p.inverse];
        // The target may belong to another owner by now; clearing its column then would cut that
        // link.
        if (target.values_[ip.index] != Value(o.id_.pk)) return okStatus();
        return setToOneLocked(target, ip.index, nullptr);
    }
    auto remove = [&](ManagedObject& owner, uint32_t pr, int64_t member) -> Status {
        RH_TRY(ensureToManyLoadedLocked(owner, pr));
        Value::Array arr = *owner.values_[pr].ifArray();
        auto it = std::find(arr.begin(), arr.end(), Value(member));
        // Removing an absent member counts as success and leaves the owner unchanged.
        if (it == arr.end()) return okStatus();
        arr.erase(it);
        setPrimitiveLocked(owner, pr, Value(std::move(arr)));
        return okStatus();
    };
    RH_TRY(remove(o, prop, target.id_.pk));
    if (p.inverse) RH_TRY(remove(target, *p.inverse, o.id_.pk));
    return okStatus();
}

// Cuts the object off without waiting for callers to release it. Its pointer may stay in dirty_
// until the next compaction, which is why walkers test listedDirty_.
void ManagedObjectContext::forgetLocked(ManagedObject& o) {
    unlistDirtyLocked(o);
    registry_.erase(o.id_);
    o.invalid_ = true;
}

// Works in two passes: the first gathers the targets of each rule and can refuse, the second
// changes objects. Deleting an object twice, or one that is already invalid, succeeds and does
// nothing.
Status ManagedObjectContext::deleteLocked(const std::shared_ptr<ManagedObject>& o, bool applyRules) {
    if (o->deleted_ || o->invalid_) return okStatus();
    const auto& ed = *o->entity_;
    auto targetsOf = [&](const PropertyDescription& p) -> Result<std::vector<int64_t>> {
        std::vector<int64_t> out;
        if (p.isToOne()) {
            if (auto* pk = o->values_[p.index].ifInt()) out.push_back(*pk);
        } else if (p.isDerivedToMany) {
            RH_ASSIGN_OR_RETURN(out, levelToMany(o->id_, p.index));
        } else {
            RH_TRY(ensureToManyLoadedLocked(*o, p.index));
            for (auto& v : *o->values_[p.index].ifArray()) out.push_back(v.int64Value());
        }
        return out;
    };
    // Collected before deleted_ is set, so a Deny rule of this object, or a failed read of its
    // links, returns while the object is still unchanged.
    std::vector<std::pair<const PropertyDescription*, std::vector<int64_t>>> work;
    if (applyRules) {
        for (auto& p : ed.properties) {
            if (!p.isRelationship || p.deleteRule == DeleteRule::NoAction) continue;
            RH_ASSIGN_OR_RETURN(auto targets, targetsOf(p));
            if (targets.empty()) continue;
            if (p.deleteRule == DeleteRule::Deny)
                return Error(kEntityErrorDomain, EntityErrorCode::DeleteDenied,
                             "cannot delete " + ed.name + ": " + p.name + " is not empty");
            work.emplace_back(&p, std::move(targets));
        }
    }
    o->deleted_ = true;  // before the rules run, so that cycles stop here
    for (auto& [p, targets] : work) {
        for (auto pk : targets) {
            auto r = materializeLocked(ObjectID{core_->number, p->destination, pk});
            // Covers targets already gone, including the way back in a cycle: when a parent
            // cascades to a child whose own rule leads to the parent, materializeLocked finds the
            // parent deleted and the child skips it.
            if (!r.ok()) continue;
            auto& t = r.value();
            if (p->deleteRule == DeleteRule::Cascade) {
                // The cascade applies the target's own rules in turn, so it can reach any depth
                // and can return an error from there.
                RH_TRY(deleteLocked(t, true));
                continue;
            }
            if (!p->inverse) continue;
            const auto& ip = t->entity_->properties[*p->inverse];
            if (ip.isToOne()) {
                // A target that has since been pointed elsewhere keeps its new link.
                if (t->values_[ip.index] == Value(o->id_.pk)) setPrimitiveLocked(*t, ip.index, Value());
            } else if (ip.hasJoinTable()) {
                // The array must be loaded before the key can be taken out; an unloaded slot holds
                // no array to search.
                RH_TRY(ensureToManyLoadedLocked(*t, ip.index));
                Value::Array arr = *t->values_[ip.index].ifArray();
                auto it = std::find(arr.begin(), arr.end(), Value(o->id_.pk));
                if (it != arr.end()) {
                    arr.erase(it);
                    setPrimitiveLocked(*t, ip.index, Value(std::move(arr)));
                }
            }
        }
    }
    // An unsaved insert has no stored row to delete, so it is simply forgotten. Any other object
    // stays listed, so that the deletion is there for the next save.
    if (o->inserted_) {
        forgetLocked(*o);
    } else {
        markDirtyLocked(o);
    }
    return okStatus();
}

Status ManagedObjectContext::deleteObject(const std::shared_ptr<ManagedObject>& object) {
    if (!object) return okStatus();
    checkOwner("delete");
    return onRootQueue([&]() -> Status {
        std::lock_guard lock(mu_);
        if (auto st = checkSameContext(*object); !st.ok()) {
            RH_LOG(Error) << "deleteObject: " << st.error().localizedDescription();
            return st;
        }
        return deleteLocked(object, true);
    });
}

Result<std::shared_ptr<ManagedObject>> ManagedObjectContext::existingObjectWithID(const ObjectID& id) {
    checkOwner("look up an object");
    return onRootQueue([&]() -> Result<std::shared_ptr<ManagedObject>> {
        RH_TRY(checkUsable());
        // Checked before the look-up because id.entity serves as an index into the model, and
        // because a key from another store could match an unrelated row here.
        if (id.store != core_->number || id.entity >= model().entities().size() || !id.isValid())
            return Error(kEntityErrorDomain, EntityErrorCode::WrongContext, "object id " + id.uriRepresentation() + " is not of this store");
        std::lock_guard lock(mu_);
        return materializeLocked(id);
    });
}

std::shared_ptr<ManagedObject> ManagedObjectContext::objectRegisteredForID(const ObjectID& id) const {
    // Takes the lock but makes no owner check and reads nothing from the store: an object not in
    // memory answers null.
    std::lock_guard lock(mu_);
    return registeredLocked(id);
}

bool ManagedObjectContext::hasChanges() const {
    std::lock_guard lock(mu_);
    // Asks the counter, as dirty_ may still hold entries that were unlisted.
    return dirtyCount_ > 0;
}

// This and the next two lists do not overlap: deletion outranks insertion, which outranks update.
// An object changed and then deleted appears in deletedObjects() alone, and an unsaved insert that
// was deleted appears in none.
std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::insertedObjects() const {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (auto& o : dirty_)
        if (o->listedDirty_ && o->inserted_ && !o->deleted_) out.push_back(o);
    return out;
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::updatedObjects() const {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (auto& o : dirty_)
        if (o->listedDirty_ && o->updated_ && !o->inserted_ && !o->deleted_) out.push_back(o);
    return out;
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObjectContext::deletedObjects() const {
    std::lock_guard lock(mu_);
    std::vector<std::shared_ptr<ManagedObject>> out;
    for (auto& o : dirty_)
        if (o->listedDirty_ && o->deleted_) out.push_back(o);
    return out;
}

void ManagedObjectContext::rollback() {
    checkOwner("roll back");
    onRootQueue([&] {
        std::lock_guard lock(mu_);
        for (auto& o : dirty_) {
            if (!o->listedDirty_) continue;
            // An insert has no earlier state, so the object becomes invalid. The counters need no
            // care here, as clearDirtyLocked resets them after the walk.
            if (o->inserted_) {
                registry_.erase(o->id_);
                o->invalid_ = true;
                continue;
            }
            // An object that was deleted but never changed has no committed copy; its values
            // already are the right ones.
            if (o->committed_) o->values_ = std::move(*o->committed_);
            o->moveValuesStamp();
            o->committed_.reset();
            // Clears kChanged alone. kLoaded and kUnloaded still describe the restored values.
            for (auto& f : o->flags_) f &= uint8_t(~ManagedObject::kChanged);
            o->updated_ = false;
            o->deleted_ = false;
        }
        clearDirtyLocked();
    });
}

// Drops unsaved changes and cuts off objects that callers still hold. A later fetch or look-up of
// the same id makes a new object.
void ManagedObjectContext::reset() {
    checkOwner("reset");
    onRootQueue([&] {
        std::lock_guard lock(mu_);
        registry_.forEach([](const ObjectID&, std::weak_ptr<ManagedObject>& weak) {
            if (auto o = weak.lock()) o->invalid_ = true;
        });
        registry_.clear();
        clearDirtyLocked();
    });
}

void ManagedObjectContext::refreshObject(const std::shared_ptr<ManagedObject>& o, bool mergeChanges) {
    if (!o) return;
    checkOwner("refresh");
    onRootQueue([&] {
        std::lock_guard lock(mu_);
        // An inserted object has no row to read again, and an object of another context is left
        // alone.
        if (!checkSameContext(*o).ok() || o->inserted_) return;
        std::optional<std::vector<Value>> row;
        if (isRoot()) {
            if (!core_->sqlite) return;
            auto r = core_->sqlite->loadRow(o->id_.entity, o->id_.pk);
            if (!r.ok()) return;
            if (r.value()) row = std::move(r.value()->values);
        } else {
            auto p = parent_;
            auto r = p->onRootQueue([&] { return p->levelRow(o->id_); });
            if (!r.ok()) return;
            row = std::move(r).value();
        }
        // A failed read returned above with the object untouched. An empty row means the read
        // worked and the row is gone, so the object is forgotten.
        if (!row) {
            forgetLocked(*o);
            return;
        }
        row->resize(o->values_.size());
        o->moveValuesStamp();
        // Every attribute is read again below.
        for (auto& f : o->flags_) f &= uint8_t(~ManagedObject::kUnloaded);
        o->partial_ = false;
        for (auto& p : o->entity_->properties) {
            if (p.isToMany) {
                (*row)[p.index] = Value();
                // Without kLoaded the next access reads the members again. A changed array that is
                // being merged keeps its flag and its contents.
                if (!(mergeChanges && (o->flags_[p.index] & ManagedObject::kChanged))) o->flags_[p.index] = 0;
            }
        }
        bool anyChanged = false;
        // Example: an attribute read as 1 was set to 2 here, and the row now holds 3. With
        // mergeChanges the value stays 2 and 3 becomes the committed one; without it the value
        // becomes 3 and the change is lost.
        for (size_t i = 0; i < row->size(); ++i) {
            bool keep = mergeChanges && (o->flags_[i] & ManagedObject::kChanged);
            if (keep) {
                anyChanged = true;
                continue;
            }
            o->values_[i] = (*row)[i];
            o->flags_[i] &= uint8_t(~ManagedObject::kChanged);
        }
        // Local changes or a pending deletion survive, so the object stays dirty and the fresh row
        // becomes the state that rollback returns to.
        if (anyChanged || (mergeChanges && o->deleted_)) {
            o->committed_ = std::make_unique<std::vector<Value>>(std::move(*row));
            return;
        }
        // Nothing local is left, so the object is clean again. Without mergeChanges this also
        // withdraws a pending deletion.
        o->committed_.reset();
        o->updated_ = false;
        o->deleted_ = false;
        unlistDirtyLocked(*o);
    });
}

// The root and main contexts queue the block and return at once. A confined context has no queue,
// so its block has run by the time this returns.
void ManagedObjectContext::performBlock(std::function<void()> block) {
    switch (concurrency_) {
        case ContextConcurrency::PrivateQueue: core_->rootQueue->post(std::move(block)); break;
        case ContextConcurrency::MainQueue: RunLoop::main().post(std::move(block)); break;
        case ContextConcurrency::Confined:
            checkOwner("perform a block");
            block();
            break;
    }
}

void ManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
    switch (concurrency_) {
        // The block is captured by reference, which holds because sync returns after it has run.
        case ContextConcurrency::PrivateQueue: core_->rootQueue->sync([&] { block(); }); break;
        case ContextConcurrency::MainQueue: RunLoop::main().sync([&] { block(); }); break;
        case ContextConcurrency::Confined:
            checkOwner("perform a block");
            block();
            break;
    }
}

Subscription ManagedObjectContext::observeChanges(std::function<void(const ContextChanges&)> observer) {
    auto entry = std::make_shared<ObserverEntry>();
    entry->fn = std::move(observer);
    {
        std::lock_guard lock(observersMu_);
        observers_.push_back(entry);
    }
    // Held weakly, so a subscription kept by an observer neither keeps the context alive nor
    // touches it once it is gone.
    std::weak_ptr<ManagedObjectContext> weak = weak_from_this();
    return Subscription([weak, entry] {
        // Lowered before the entry is removed: a notify() walking its snapshot still holds the
        // entry and skips it from here on.
        entry->alive.store(false);
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->observersMu_);
            std::erase(self->observers_, entry);
        }
    });
}

void ManagedObjectContext::notify(const ContextChanges& changes) {
    if (changes.empty()) return;
    std::vector<std::shared_ptr<ObserverEntry>> snapshot;
    {
        std::lock_guard lock(observersMu_);
        // Callbacks run from a copy with observersMu_ released, so an observer may subscribe or
        // end a subscription from inside its call. One added during the walk is first called at
        // the next notification.
        snapshot = observers_;
    }
    for (auto& e : snapshot)
        if (e->alive.load()) e->fn(changes);
}

}  // namespace rh
