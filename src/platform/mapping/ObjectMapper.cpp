/*
 * Maps JSON onto rows and records in two passes. For each representation, prefetch walks the JSON
 * once, notes usable identities in seen_ and loads the matching rows in chunks into the cache of
 * their Ctx. mapObject then walks it again in the same order, takes up those notes and fills the
 * targets through applyAttributes and applyRelationships, which recurse into related objects.
 * Failures of single values go to record() and mapping goes on. The notes point into the JSON, so
 * it must stay unchanged during a run. Rows are written through by saveToPersistentStores, a
 * separate call after mapping.
 */
#include "platform/mapping/ObjectMapper.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>

#include "platform/base/Log.h"
#include "platform/entity/EntityError.h"
#include "platform/mapping/MappingError.h"

namespace rh {

namespace {

// What convertValue answers for a JSON number going into an attribute that keeps it as it is (an
// integer into an integer attribute it fits, a double or an integer into a double, a boolean into
// a boolean); nullopt for every other case.
std::optional<Value> plainNumberFor(const Value& json, AttributeType type) {
    switch (type) {
        case AttributeType::Int64:
            if (auto* i = json.ifInt()) return Value(*i);
            break;
        case AttributeType::Int32:
            // An integer outside 32 bits, such as 3000000000, gets nullopt here and then fails in
            // convertValue with a message that names the number.
            if (auto* i = json.ifInt(); i && *i >= INT32_MIN && *i <= INT32_MAX) return Value(*i);
            break;
        case AttributeType::Double:
            if (auto* d = json.ifDouble()) return Value(*d);
            if (auto* i = json.ifInt()) return Value(double(*i));
            break;
        case AttributeType::Bool:
            if (auto* b = json.ifBool()) return Value(*b);
            break;
        default: break;
    }
    return std::nullopt;
}

// Upper limit of ids per fetch: 1200 new ids are looked up in three fetches of 500, 500 and 200.
constexpr size_t kPrefetchChunk = 500;

Error mappingError(MappingErrorCode code, std::string message) {
    return Error(kMappingErrorDomain, code, message);
}

Error withUnderlying(Error e, const Error& underlying) {
    e.userInfo().set(std::string(kUnderlyingErrorKey),
                     Value::dictionary({{"domain", underlying.domain()},
                                        {"code", underlying.code()},
                                        {"description", underlying.localizedDescription()}}));
    return e;
}

// The cache key of an identity value of one entity: integers (nearly every id) without an
// allocation, texts by their bytes, anything else by its JSON text.
struct IdentityKey {
    const EntityDescription* entity = nullptr;
    // 'i' for an integer, 's' for a text, 'x' for anything else. As part of the comparison it
    // keeps the number 5 and the text "5" apart.
    char kind = 'i';
    int64_t number = 0;
    std::string text;
    bool operator==(const IdentityKey& o) const {
        return entity == o.entity && kind == o.kind && number == o.number && text == o.text;
    }
};

struct IdentityKeyHash {
    size_t operator()(const IdentityKey& k) const {
        size_t h = std::hash<const void*>()(k.entity) ^ (size_t(uint8_t(k.kind)) << 1);
        h ^= k.kind == 'i' ? std::hash<int64_t>()(k.number) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)
                           : std::hash<std::string>()(k.text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

// Expects an id in the attribute's own type: prefetch builds keys both from converted JSON ids and
// from stored values, and the two meet only when their kinds agree.
IdentityKey identityKey(const EntityDescription& entity, const Value& v) {
    IdentityKey key;
    key.entity = &entity;
    if (auto* i = v.ifInt()) {
        key.number = *i;
    } else if (auto* s = v.ifString()) {
        key.kind = 's';
        key.text = *s;
    } else {
        key.kind = 'x';
        key.text = v.toJson();
    }
    return key;
}

std::string describe(const Value& v) { return std::string(valueClassName(valueClassOf(v))); }


}  // namespace

// Answers a pointer into `json`, good only while that value lives unchanged. For "user.name" it
// enters "user", then "name"; anything but an object on the way, a list included, gives nullptr. A
// key present with null gives a pointer to that null, which callers treat differently from
// nullptr. An empty path looks for a key named "", not for the whole value.
const Value* valueAtKeyPath(const Value& json, std::string_view keyPath) {
    const Value* cur = &json;
    while (true) {
        auto* dict = cur->ifDictionary();
        if (!dict) return nullptr;
        auto dot = keyPath.find('.');
        std::string_view key = keyPath.substr(0, dot);
        auto it = dict->find(key);
        if (it == dict->end()) return nullptr;
        cur = &it->second;
        if (dot == std::string_view::npos) return cur;
        keyPath.remove_prefix(dot + 1);
    }
}

// Each path links to its parent, and the text is put together only when asked for. The chain is
// collected innermost first and printed in reverse: index 2, key "comments", index 0 gives
// "[2].comments[0]".
std::string ObjectMapper::Path::str() const {
    std::vector<const Path*> chain;
    for (const Path* p = this; p; p = p->parent) chain.push_back(p);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!(*it)->key.empty()) {
            if (!out.empty()) out += '.';
            out += (*it)->key;
        }
        if ((*it)->index != SIZE_MAX) {
            out += '[';
            out += std::to_string((*it)->index);
            out += ']';
        }
    }
    return out.empty() ? std::string("the answer") : out;
}

// The list has one place per attribute mapping, in the same order, with -1 for a name that the
// entity lacks or that is a relationship; applyAttributes reports those. It is cached by the
// addresses of mapping and entity, so both must stay alive and unchanged while the mapper is used.
const std::vector<int32_t>& ObjectMapper::attributeIndexes(const Mapping& mapping, const EntityDescription& entity) {
    auto key = std::make_pair(&mapping, &entity);
    auto it = attributeIndexes_.find(key);
    if (it != attributeIndexes_.end()) return it->second;
    std::vector<int32_t> indexes;
    indexes.reserve(mapping.attributeMappings().size());
    for (auto& am : mapping.attributeMappings()) {
        auto* p = entity.property(am.destinationKey);
        indexes.push_back(p && !p->isRelationship ? int32_t(p->index) : -1);
    }
    return attributeIndexes_.emplace(key, std::move(indexes)).first->second;
}

// One context the run maps into, with what is known about its rows. `cache` holds rows by
// identity; `absent` holds identities that a complete prefetch did not find, so they can be
// inserted without another fetch. Only an owned context is saved by saveToPersistentStores.
struct ObjectMapper::Ctx {
    std::shared_ptr<EntityStore> store;  // null for a destination's context
    std::shared_ptr<ManagedObjectContext> context;
    bool owned = false;
    std::unordered_map<IdentityKey, std::shared_ptr<ManagedObject>, IdentityKeyHash> cache;
    std::unordered_set<IdentityKey, IdentityKeyHash> absent;

    // Looks in the cache, then in the store unless the identity is known to be absent, and inserts
    // last. When two objects of one answer have the new id 7, the first inserts and caches the row
    // and the second updates that same row.
    Result<std::shared_ptr<ManagedObject>> findOrInsert(const EntityDescription& entity, const std::string& identity,
                                                        const Value& id) {
        IdentityKey key = identityKey(entity, id);
        // A cached row that was deleted or became invalid meanwhile does not count; the code goes
        // on to fetch or insert.
        if (auto it = cache.find(key); it != cache.end() && !it->second->isDeleted() && it->second->isValid())
            return it->second;
        if (!absent.count(key)) {
            FetchRequest request(entity.name, Predicate::equal(identity, id));
            request.fetchLimit = 1;
            RH_ASSIGN_OR_RETURN(auto found, context->executeFetchRequest(request));
            if (!found.empty()) {
                cache[key] = found.front();
                return found.front();
            }
        }
        RH_ASSIGN_OR_RETURN(auto object, context->insertNewObject(entity.name));
        RH_TRY(object->setValueForKey(identity, id));
        cache[key] = object;
        // The identity exists now; left in `absent`, it would keep a later call from fetching the
        // row once the cached one is no longer valid.
        absent.erase(key);
        return object;
    }
};

ObjectMapper::ObjectMapper(std::shared_ptr<EntityStore> defaultStore)
    : defaultStore_(std::move(defaultStore)), transformers_(defaultValueTransformer().snapshot()) {}

// Defined here because contexts_ owns its Ctx objects through unique_ptr, and Ctx is a complete
// type only in this source file.
ObjectMapper::~ObjectMapper() = default;

// Null stays null for every type, and a transformable attribute takes the JSON as it is. Otherwise
// the value is brought to the class the attribute needs and then to its exact type; an integer out
// of range gives an error rather than a clipped number.
Result<Value> ObjectMapper::convertValue(const Value& json, AttributeType type,
                                         const CompoundValueTransformer::List& transformers) {
    if (type == AttributeType::Transformable || json.isNull()) return json;
    auto via = [&](ValueClass out) -> Result<Value> {
        if (valueClassOf(json) == out) return json;
        return CompoundValueTransformer::transformWith(transformers, json, out);
    };
    switch (type) {
        case AttributeType::Date: {
            RH_ASSIGN_OR_RETURN(Value d, via(ValueClass::Date));
            if (!d.isDate() && !d.isNull())
                return Error(kValueTransformerErrorDomain, ValueTransformerErrorCode::UnsupportedOutputClass,
                             "the date transformer answered a " + describe(d));
            return d;
        }
        case AttributeType::String: {
            // An object or a list into a text attribute: its JSON text (such attributes hold JSON).
            if (json.isDictionary() || json.isArray()) return Value(json.toJson());
            RH_ASSIGN_OR_RETURN(Value s, via(ValueClass::String));
            if (!s.isString() && !s.isNull())
                return Error(kValueTransformerErrorDomain, ValueTransformerErrorCode::UnsupportedOutputClass,
                             "the string transformer answered a " + describe(s));
            return s;
        }
        case AttributeType::Binary: {
            if (json.isData()) return json;
            // The text's bytes are taken as they stand, with no decoding such as base64.
            if (auto* s = json.ifString()) return Value(Bytes(s->begin(), s->end()));
            return Error(kValueTransformerErrorDomain, ValueTransformerErrorCode::UnsupportedOutputClass,
                         "a " + describe(json) + " cannot become data");
        }
        case AttributeType::Int32:
        case AttributeType::Int64:
        case AttributeType::Double:
        case AttributeType::Bool: {
            RH_ASSIGN_OR_RETURN(Value n, via(ValueClass::Number));
            if (n.isNull()) return n;
            if (!n.isNumber())
                return Error(kValueTransformerErrorDomain, ValueTransformerErrorCode::UnsupportedOutputClass,
                             "the number transformer answered a " + describe(n));
            if (type == AttributeType::Bool) {
                if (n.isBool()) return n;
                if (auto* i = n.ifInt()) return Value(*i != 0);
                return Value(*n.ifDouble() != 0.0);
            }
            if (type == AttributeType::Double) {
                if (n.isDouble()) return n;
                if (auto* i = n.ifInt()) return Value(double(*i));
                return Value(*n.ifBool() ? 1.0 : 0.0);
            }
            int64_t i = 0;
            if (auto* b = n.ifBool()) {
                i = *b ? 1 : 0;
            } else if (auto* x = n.ifInt()) {
                i = *x;
            } else {
                // The fraction is cut towards zero: 3.9 becomes 3 and -3.9 becomes -3.
                double d = std::trunc(*n.ifDouble());
                // The bounds are -2^63, which fits, and 2^63, which does not, hence < on one side
                // and >= on the other. Casting a value outside them, or a NaN, to int64_t would be
                // undefined behaviour.
                if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
                    return Error(kValueTransformerErrorDomain, ValueTransformerErrorCode::TransformationFailed,
                                 "the number " + n.stringValue() + " does not fit a 64-bit integer");
                i = int64_t(d);
            }
            // Checked after the cut, so 2147483647.9 still fits while 2147483648 fails.
            if (type == AttributeType::Int32 && (i < INT32_MIN || i > INT32_MAX))
                return Error(kValueTransformerErrorDomain, ValueTransformerErrorCode::TransformationFailed,
                             "the number " + std::to_string(i) + " does not fit a 32-bit integer");
            return Value(i);
        }
        case AttributeType::Transformable: break;
    }
    return json;
}

// --- contexts ---

Result<ObjectMapper::Ctx*> ObjectMapper::ctxFor(const EntityMapping& mapping) {
    // While mapOnto maps onto a row, everything goes into that row's context, whatever store a
    // mapping names. Otherwise there is one Ctx per store, made on first use, and the default
    // store stands in for a mapping without one.
    if (fixed_) return fixed_;
    auto store = mapping.store() ? mapping.store() : defaultStore_;
    if (!store) return mappingError(MappingErrorCode::NoStore, "the mapping of " + mapping.entityName() + " has no store");
    for (auto& c : contexts_)
        if (c->store == store) return c.get();
    if (!store->isUsable()) {
        Error e = mappingError(MappingErrorCode::NoStore, "the store " + store->path() + " is not usable");
        if (store->openError()) e = withUnderlying(e, *store->openError());
        return e;
    }
    auto c = std::make_unique<Ctx>();
    c->store = store;
    c->context = ManagedObjectContext::newChildContext(store->rootContext());
    c->context->setName("mapping");
    c->context->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    c->owned = true;
    // Each Ctx sits behind a unique_ptr, so the raw pointers kept in seen_ and in the collect
    // steps stay valid when this vector grows.
    contexts_.push_back(std::move(c));
    return contexts_.back().get();
}

Result<std::shared_ptr<ManagedObjectContext>> ObjectMapper::contextForStore(const std::shared_ptr<EntityStore>& store) {
    // A nameless mapping serves only to carry the store into ctxFor, so the caller gets the very
    // context the rows go into. A null store means the default one.
    auto probe = EntityMapping(std::string(), store);
    RH_ASSIGN_OR_RETURN(Ctx * c, ctxFor(probe));
    return c->context;
}

std::vector<std::shared_ptr<EntityStore>> ObjectMapper::stores() const {
    std::vector<std::shared_ptr<EntityStore>> out;
    for (auto& c : contexts_)
        if (c->store) out.push_back(c->store);
    return out;
}

// Saves the contexts one after the other and stops at the first failure; stores saved before it
// keep their rows. Contexts without changes are skipped.
Status ObjectMapper::saveToPersistentStores() {
    for (auto& c : contexts_) {
        if (!c->owned || !c->context->hasChanges()) continue;
        auto st = c->context->saveToPersistentStoreAndWait();
        if (!st.ok())
            return withUnderlying(mappingError(MappingErrorCode::SaveFailed, "saving the mapped rows failed"),
                                  st.error());
    }
    return okStatus();
}

// --- identity ---

Result<Value> ObjectMapper::identityOf(const Value& json, const EntityMapping& mapping,
                                       const EntityDescription& entity) {
    // An attribute mapping must fill the identity attribute, and the entity must have it as a
    // plain attribute. The prefetch makes the same checks once per mapping in collectStepFor.
    const AttributeMapping* im = mapping.identityMapping();
    const PropertyDescription* p = entity.property(mapping.identificationAttribute());
    if (!im || !p || p->isRelationship)
        return mappingError(MappingErrorCode::InvalidMapping,
                            "the mapping of " + mapping.entityName() + " does not fill its identity attribute");
    return identityFrom(json, mapping, *im, *p);
}

// A missing key, a null, a failed conversion and a transformer that answers null all end in
// MissingIdentity, with the entity in the user info and a conversion's own error attached as the
// cause. A successful answer is therefore never null.
Result<Value> ObjectMapper::identityFrom(const Value& json, const EntityMapping& mapping,
                                         const AttributeMapping& identity, const PropertyDescription& property) {
    const AttributeMapping* im = &identity;
    const PropertyDescription* p = &property;
    const Value* v = valueAtKeyPath(json, im->sourceKeyPath);
    if (!v || v->isNull()) {
        Error e = mappingError(MappingErrorCode::MissingIdentity,
                               mapping.entityName() + " object without \"" + im->sourceKeyPath + "\"");
        e.userInfo().set("entity", mapping.entityName());
        return e;
    }
    // An id that is already the attribute's kind of number (nearly every id) needs no conversion.
    if (auto direct = plainNumberFor(*v, p->type)) return std::move(*direct);
    auto converted = convertValue(*v, p->type, *transformers_);
    if (!converted.ok() || converted->isNull()) {
        Error e = mappingError(MappingErrorCode::MissingIdentity,
                               mapping.entityName() + " object whose \"" + im->sourceKeyPath + "\" is no usable id");
        e.userInfo().set("entity", mapping.entityName());
        if (!converted.ok()) e = withUnderlying(e, converted.error());
        return e;
    }
    return converted;
}

// Resolves a mapping once per prefetch. One that cannot be resolved keeps a step without a ctx, so
// it is not tried again for the next object, and the prefetch says nothing about it.
const ObjectMapper::CollectStep& ObjectMapper::collectStepFor(const EntityMapping& mapping, WantedMap& out) {
    for (auto& step : collectSteps_)
        if (step.mapping == &mapping) return step;
    CollectStep& step = collectSteps_.emplace_back();
    step.mapping = &mapping;
    auto c = ctxFor(mapping);
    if (!c.ok()) return step;
    const EntityDescription* e = c.value()->context->model().entity(mapping.entityName());
    const AttributeMapping* im = mapping.identityMapping();
    const PropertyDescription* p = e ? e->property(mapping.identificationAttribute()) : nullptr;
    if (!e || !im || !p || p->isRelationship) return step;  // mapping it records why
    step.ctx = c.value();
    step.entity = e;
    step.identity = im;
    step.identityProperty = p;
    step.wanted = &out[{c.value(), &mapping}];
    return step;
}

// Visits objects in the order mapObject will, the object first and then its relationships in
// mapping order, because seenFor relies on it. A list uses up a depth level of its own: the author
// of an element of a top-level list is at depth 2 here but 1 in mapObject. Objects beyond the
// limit here are looked up singly later.
void ObjectMapper::collectIdentities(const Value& json, const Mapping& mapping, int depth, WantedMap& out) {
    if (depth > kMaxDepth) return;
    if (auto* list = json.ifArray()) {
        for (auto& element : *list) collectIdentities(element, mapping, depth + 1, out);
        return;
    }
    if (!json.isDictionary()) return;
    if (mapping.isEntityMapping()) {
        auto& em = static_cast<const EntityMapping&>(mapping);
        const CollectStep step = collectStepFor(em, out);  // a copy: later steps may move the list
        if (step.ctx) {
            auto id = identityFrom(json, em, *step.identity, *step.identityProperty);
            if (id.ok()) {
                Wanted& w = *step.wanted;
                w.ids.push_back(std::move(id).value());
                const Value::Dictionary& dict = *json.ifDictionary();
                // The same keys in the same order as in the previous object of this mapping mean
                // that its layout can be reused. The sizes are compared first because std::equal
                // reads as many entries from the second dictionary as the first one has.
                const bool sameKeys =
                    w.lastObject && w.lastObject->size() == dict.size() &&
                    std::equal(dict.begin(), dict.end(), w.lastObject->begin(),
                               [](const auto& a, const auto& b) { return a.first == b.first; });
                if (!sameKeys) {
                    // resize keeps the marks already set, so `carried` becomes the union over all
                    // layouts met: an attribute is marked once one object has the first key of its
                    // path.
                    w.carried.resize(em.attributeMappings().size(), false);
                    w.lastLayout = layoutFor(dict, em, step.entity);
                    for (auto& hit : layouts_[w.lastLayout].hits) w.carried[hit.second] = true;
                }
                w.lastObject = &dict;
                // Only an object with a usable id gets a note; the others take the slower path of
                // mapEntity, which reports them.
                Seen& seen = seen_.emplace_back();
                seen.object = &dict;
                seen.mapping = &em;
                seen.ctx = step.ctx;
                seen.entity = step.entity;
                seen.id = w.ids.back();
                // An index, not a pointer, because layouts_ may still grow and move its elements.
                seen.layout = w.lastLayout;
            }
        }
    }
    for (auto& r : mapping.relationshipMappings()) {
        const Value* child = r.sourceKeyPath ? valueAtKeyPath(json, *r.sourceKeyPath) : &json;
        if (child) collectIdentities(*child, *r.mapping, depth + 1, out);
    }
}

const ObjectMapper::Seen* ObjectMapper::seenFor(const Value::Dictionary* object, const Mapping& mapping) {
    // Objects are mapped in the order the prefetch met them; a piece the mapping skips (a wrong
    // shape) leaves notes behind, so look a little further ahead before giving up.
    constexpr size_t kLookAhead = 64;
    // With notes A, B, C and B's object skipped by the mapping, A is found at 0, then C at 2, and
    // the next search starts at 3. A miss leaves seenNext_ where it is, so an object without a
    // note does not use up another's.
    for (size_t at = seenNext_, end = std::min(seen_.size(), seenNext_ + kLookAhead); at < end; ++at) {
        // One JSON object can serve several mappings, through relationships without a key path, so
        // its address alone does not identify a note.
        if (seen_[at].object == object && seen_[at].mapping == &mapping) {
            seenNext_ = at + 1;
            return &seen_[at];
        }
    }
    return nullptr;
}

// Records which attribute mappings each key of the object feeds, as pairs of key position and
// attribute index in rising position. For the keys "id", "name", "user" and mappings of "id" (0)
// and "user.name" (1) the hits are (0,0) and (2,1). Answers the place of the new layout in
// layouts_.
uint32_t ObjectMapper::layoutFor(const Value::Dictionary& dict, const Mapping& mapping, const EntityDescription* entity) {
    KeyLayout layout;
    layout.entity = entity;
    if (entity) layout.indexes = &attributeIndexes(mapping, *entity);
    const AttributeKeyIndex& keys = mapping.attributeKeyIndex();
    uint32_t place = 0;
    for (auto& entry : dict) {
        auto hit = keys.byFirstKey.find(std::string_view(entry.first));
        if (hit != keys.byFirstKey.end())
            for (uint32_t i : hit->second) layout.hits.emplace_back(place, i);
        ++place;
    }
    layouts_.push_back(std::move(layout));
    return uint32_t(layouts_.size() - 1);
}

void ObjectMapper::findAttributeValues(const Value& json, const Mapping& mapping, const KeyLayout* layout) {
    const auto& attributes = mapping.attributeMappings();
    found_.assign(attributes.size(), nullptr);
    auto* dict = json.ifDictionary();
    if (!dict) return;
    const AttributeKeyIndex& keys = mapping.attributeKeyIndex();
    if (layout) {
        // The keys are those the layout was worked out from: walk them in step with its hits.
        auto entry = dict->begin();
        uint32_t place = 0;
        for (auto& [at, i] : layout->hits) {
            // Positions never fall from hit to hit, so one forward walk is enough. In the example
            // at layoutFor, the hit (2,1) steps over two keys to "user" and then looks up "name"
            // in it. A layout made from other keys would give wrong values or run past the end.
            for (; place < at; ++place) ++entry;
            found_[i] = keys.rest[i] ? valueAtKeyPath(entry->second, *keys.rest[i]) : &entry->second;
        }
        return;
    }
    for (auto& [key, value] : *dict) {
        auto hit = keys.byFirstKey.find(std::string_view(key));
        if (hit == keys.byFirstKey.end()) continue;
        for (uint32_t i : hit->second) found_[i] = keys.rest[i] ? valueAtKeyPath(value, *keys.rest[i]) : &value;
    }
}

// Fills the cache and the absent set of each Ctx before mapping, to spare a fetch per object. A
// failed fetch here costs only speed: an identity in neither set is looked up by findOrInsert.
void ObjectMapper::prefetch(const Value& representation, const Mapping& mapping) {
    WantedMap wanted;
    collectIdentities(representation, mapping, 0, wanted);
    collectSteps_.clear();
    // The run's own contexts read only the attributes the answer carries (and the identity) for
    // every mapping of an entity; the others fault in if a setter or the caller reads them.
    std::map<std::pair<Ctx*, const EntityDescription*>, std::vector<std::string>> toLoad;
    for (auto& [where, w] : wanted) {
        Ctx* c = where.first;
        const EntityMapping* em = where.second;
        if (w.ids.empty()) continue;  // met only objects without a usable id
        const EntityDescription* entity = c->context->model().entity(em->entityName());
        if (!entity || !c->owned) continue;
        // Grouped by context and entity, not by mapping: a row is cached once and may be used by
        // every mapping of its entity, so it is loaded with the attributes of all of them.
        auto& names = toLoad[{c, entity}];
        names.push_back(em->identificationAttribute());
        const auto& attributes = em->attributeMappings();
        for (size_t i = 0; i < attributes.size(); ++i) {
            // `carried` has its full size here: it is sized together with the first id, and
            // mappings without ids were skipped above.
            if (!w.carried[i]) continue;
            auto* p = entity->property(attributes[i].destinationKey);
            if (p && !p->isRelationship) names.push_back(attributes[i].destinationKey);
        }
    }
    for (auto& [where, w] : wanted) {
        Ctx* c = where.first;
        const EntityMapping* em = where.second;
        const std::vector<Value>& ids = w.ids;
        if (ids.empty()) continue;
        const EntityDescription* entity = c->context->model().entity(em->entityName());
        if (!entity) continue;
        auto load = toLoad.find({c, entity});
        std::vector<Value> todo;
        std::vector<IdentityKey> keys;
        std::unordered_set<IdentityKey, IdentityKeyHash> seen;
        seen.reserve(ids.size());
        for (auto& id : ids) {
            IdentityKey key = identityKey(*entity, id);
            // Ids 5, 5, 7 give one lookup each for 5 and 7; what an earlier representation of this
            // run already settled is not asked again.
            if (c->cache.count(key) || c->absent.count(key) || !seen.insert(key).second) continue;
            todo.push_back(id);
            keys.push_back(std::move(key));
        }
        bool complete = true;
        c->cache.reserve(c->cache.size() + todo.size());
        const size_t count = todo.size();
        for (size_t at = 0; at < count; at += kPrefetchChunk) {
            std::vector<Value> chunk;
            if (count <= kPrefetchChunk) chunk = std::move(todo);
            else chunk.assign(todo.begin() + std::ptrdiff_t(at), todo.begin() + std::ptrdiff_t(std::min(count, at + kPrefetchChunk)));
            // Ordered by the identity (its index answers the rows in that order, with no sorting
            // step in the file); the order itself does not matter here.
            FetchRequest request(entity->name, Predicate::in(em->identificationAttribute(), std::move(chunk)),
                                 {SortDescriptor{em->identificationAttribute(), true}});
            if (load != toLoad.end()) request.propertiesToLoad = load->second;
            auto found = c->context->executeFetchRequest(request);
            if (!found.ok()) {
                complete = false;  // each object is then looked up on its own
                continue;
            }
            const auto identity = entity->propertyIndex(em->identificationAttribute());
            if (!identity) continue;  // cannot be: the fetch's predicate names it
            // Every row found is an object of the run's context: one hold of it reads their ids.
            std::optional<ManagedObject::ReadHold> hold;
            for (auto& o : found.value()) {
                if (!hold) hold.emplace(o->holdForReads());
                // Keyed by the stored value, not by position, since rows come back in identity
                // order and missing ones leave no gap.
                c->cache[identityKey(*entity, o->storedValueAt(*hold, *identity))] = o;
            }
        }
        // A failed chunk leaves its identities unknown, so nothing of this mapping is marked
        // absent then; marking them would lead to inserting rows that may exist. When 5 and 7 were
        // asked for and only row 5 was found, 7 is marked.
        if (complete)
            for (auto& key : keys)
                if (!c->cache.count(key)) c->absent.insert(key);
    }
}

// --- mapping ---

Result<std::shared_ptr<ManagedObject>> ObjectMapper::mapEntity(const Value& json, const EntityMapping& mapping,
                                                               int depth, const Path& where) {
    // The prefetch found the object's context, entity, identity and key layout already.
    if (const Seen* seen = seenFor(json.ifDictionary(), mapping)) {
        RH_ASSIGN_OR_RETURN(auto object, seen->ctx->findOrInsert(*seen->entity, mapping.identificationAttribute(), seen->id));
        MappedObject target(object);
        applyAttributes(target, json, mapping, where, nullptr, &layouts_[seen->layout]);
        applyRelationships(target, json, mapping, depth, where, nullptr);
        return object;
    }
    // There is no note when the object had no usable id, lay outside the prefetch or belongs to a
    // mapOnto call. Everything is worked out afresh, and a bad mapping or id comes back as the
    // error.
    RH_ASSIGN_OR_RETURN(Ctx * c, ctxFor(mapping));
    const EntityDescription* entity = c->context->model().entity(mapping.entityName());
    if (!entity)
        return mappingError(MappingErrorCode::InvalidMapping, "the store has no entity " + mapping.entityName());
    RH_ASSIGN_OR_RETURN(Value id, identityOf(json, mapping, *entity));
    RH_ASSIGN_OR_RETURN(auto object, c->findOrInsert(*entity, mapping.identificationAttribute(), id));
    MappedObject target(object);
    applyAttributes(target, json, mapping, where, nullptr);
    applyRelationships(target, json, mapping, depth, where, nullptr);
    return object;
}

// The depth check comes first because relationships without a key path pass the same JSON object
// on, so a cycle of such mappings would otherwise never end. A record is made anew each time, so
// the same JSON met twice gives two records, where an entity object leads back to one row.
Result<MappedObject> ObjectMapper::mapObject(const Value& json, const Mapping& mapping, int depth,
                                             const Path& where) {
    if (depth > kMaxDepth)
        return mappingError(MappingErrorCode::TooDeep, "relationships nested deeper than " +
                                                           std::to_string(kMaxDepth) + " at " + where.str());
    if (!json.isDictionary())
        return mappingError(MappingErrorCode::WrongShape,
                            "expected an object for " + mapping.targetName() + " at " + where.str() + ", found a " + describe(json));
    if (mapping.isEntityMapping()) {
        RH_ASSIGN_OR_RETURN(auto object, mapEntity(json, static_cast<const EntityMapping&>(mapping), depth, where));
        return MappedObject(std::move(object));
    }
    auto record = static_cast<const ObjectMapping&>(mapping).recordClass().make();
    MappedObject target(record);
    applyAttributes(target, json, mapping, where, nullptr);
    applyRelationships(target, json, mapping, depth, where, nullptr);
    return target;
}

// Writes the values the JSON carries; a failure is recorded and the loop goes on, and after a
// failed conversion the old value stays. `touched` is set once a key is found, even if its value
// then fails.
void ObjectMapper::applyAttributes(const MappedObject& target, const Value& json, const Mapping& mapping,
                                   const Path& where, bool* touched, const KeyLayout* layout) {
    // Null for a record, whose properties are addressed by name. The layout's list is used only
    // when it was built for this very entity description; otherwise the cached list for the row's
    // own entity is taken.
    const std::vector<int32_t>* indexes =
        !target.managed ? nullptr
        : layout && layout->indexes && &target.managed->entity() == layout->entity ? layout->indexes
                                                                                     : &attributeIndexes(mapping, target.managed->entity());
    const auto& attributes = mapping.attributeMappings();
    // Every attribute's JSON value in one pass over the object's keys (what valueAtKeyPath finds).
    findAttributeValues(json, mapping, layout);
    std::vector<const Value*> found = std::move(found_);  // found_ is free again for a nested call
    // A row's values are compared under one hold of its context's lock rather than one per value
    // (released while a setter of the mapping runs: that is code of its own).
    std::optional<ManagedObject::ReadHold> hold;
    auto unchanged = [&](uint32_t index, const Value& v) {
        if (!hold) hold.emplace(target.managed->holdForReads());
        return target.managed->storedValueAt(*hold, index) == v;
    };
    for (size_t i = 0; i < attributes.size(); ++i) {
        const AttributeMapping& am = attributes[i];
        const Value* v = found[i];
        // An absent key leaves the attribute alone, while a null in the JSON is a value and clears
        // it: {"nickName": null} empties nickName, {} does not touch it.
        if (!v) continue;
        if (touched) *touched = true;
        // Comes before the destination checks, so with a setter the destination key need not name
        // an attribute or property.
        if (am.setter) {
            hold.reset();
            auto st = am.setter(target, *v);
            if (!st.ok()) record(st.error().withContext(where.str() + "." + am.sourceKeyPath));
            continue;
        }
        AttributeType type = AttributeType::String;
        int32_t index = -1;
        if (target.managed) {
            index = (*indexes)[i];
            if (index < 0) {
                record(mappingError(MappingErrorCode::UnknownProperty,
                                    mapping.targetName() + " has no attribute " + am.destinationKey));
                continue;
            }
            type = target.managed->entity().properties[size_t(index)].type;
        } else {
            auto* p = target.record->recordClass().property(am.destinationKey);
            if (!p || p->kind != RecordPropertyKind::Attribute) {
                record(mappingError(MappingErrorCode::UnknownProperty,
                                    mapping.targetName() + " has no property " + am.destinationKey));
                continue;
            }
            type = p->type;
        }
        if (target.managed && type == AttributeType::String && v->isString()) {
            // A text into a text attribute converts to itself: compare before copying it.
            if (unchanged(uint32_t(index), *v)) continue;
            auto st = target.managed->setValueAt(uint32_t(index), Value(*v));
            if (!st.ok()) record(st.error().withContext(where.str() + "." + am.sourceKeyPath));
            continue;
        }
        if (target.managed) {
            // A number into a number attribute that holds it as it is: no transformer takes part
            // (numbers never go through one), so compare before building the value to store.
            if (auto direct = plainNumberFor(*v, type)) {
                if (unchanged(uint32_t(index), *direct)) continue;
                auto st = target.managed->setValueAt(uint32_t(index), std::move(*direct));
                if (!st.ok()) record(st.error().withContext(where.str() + "." + am.sourceKeyPath));
                continue;
            }
        }
        auto converted = convertValue(*v, type, *transformers_);
        if (!converted.ok()) {
            Error e = mappingError(MappingErrorCode::ValueConversion,
                                   "\"" + am.sourceKeyPath + "\" of " + mapping.targetName() + " at " + where.str() +
                                       " could not be converted: " + converted.error().localizedDescription());
            e.userInfo().set("keyPath", am.sourceKeyPath);
            e.userInfo().set("underlyingCode", converted.error().code());
            e.userInfo().set("underlyingDomain", converted.error().domain());
            record(std::move(e));
            continue;
        }
        Status st;
        if (target.managed) {
            if (unchanged(uint32_t(index), converted.value())) continue;
            st = target.managed->setValueAt(uint32_t(index), std::move(converted).value());
        } else {
            if (target.record->valueForKey(am.destinationKey) == converted.value()) continue;
            st = target.record->setValueForKey(am.destinationKey, std::move(converted).value());
        }
        if (!st.ok()) record(st.error().withContext(where.str() + "." + am.sourceKeyPath));
    }
    found_ = std::move(found);
}

// A key absent from the JSON leaves the relationship alone, null empties it, and a value that can
// be mapped replaces it. Failures are recorded and the next relationship is tried.
void ObjectMapper::applyRelationships(const MappedObject& target, const Value& json, const Mapping& mapping,
                                      int depth, const Path& where, bool* touched) {
    for (auto& rm : mapping.relationshipMappings()) {
        const Value* src = rm.sourceKeyPath ? valueAtKeyPath(json, *rm.sourceKeyPath) : &json;
        if (!src) continue;
        // A relationship without a key path reads the parent's own JSON, which is there in any
        // case, so it is no sign that the source held something for this mapping.
        if (touched && rm.sourceKeyPath) *touched = true;
        const Path next{&where, rm.sourceKeyPath ? std::string_view(*rm.sourceKeyPath) : std::string_view(rm.destinationKey)};
        bool toMany = false;
        if (target.managed) {
            auto* p = target.managed->entity().property(rm.destinationKey);
            if (!p || !p->isRelationship) {
                record(mappingError(MappingErrorCode::UnknownProperty,
                                    mapping.targetName() + " has no relationship " + rm.destinationKey));
                continue;
            }
            if (!rm.mapping->isEntityMapping()) {
                record(mappingError(MappingErrorCode::InvalidMapping,
                                    "a record cannot be related to the row " + mapping.targetName() + " (" +
                                        rm.destinationKey + ")"));
                continue;
            }
            toMany = p->isToMany;
        } else {
            auto* p = target.record->recordClass().property(rm.destinationKey);
            if (!p || p->kind == RecordPropertyKind::Attribute) {
                record(mappingError(MappingErrorCode::UnknownProperty,
                                    mapping.targetName() + " has no relationship " + rm.destinationKey));
                continue;
            }
            toMany = p->kind == RecordPropertyKind::ToMany;
        }

        if (src->isNull()) {
            if (!rm.sourceKeyPath) continue;
            Status st;
            if (target.managed) {
                if (!toMany) {
                    if (target.managed->objectForKey(rm.destinationKey))
                        st = target.managed->setObjectForKey(rm.destinationKey, nullptr);
                } else {
                    for (auto& o : target.managed->objectsForKey(rm.destinationKey)) {
                        st = target.managed->removeObjectForKey(rm.destinationKey, o);
                        if (!st.ok()) break;
                    }
                }
            } else {
                st = toMany ? target.record->setObjectsForKey(rm.destinationKey, {})
                            : target.record->setObjectForKey(rm.destinationKey, {});
            }
            if (!st.ok()) record(st.error().withContext(next.str()));
            continue;
        }

        if (toMany) {
            std::vector<MappedObject> children;
            if (auto* list = src->ifArray()) {
                for (size_t i = 0; i < list->size(); ++i) {
                    auto child = mapObject((*list)[i], *rm.mapping, depth + 1, Path{&next, {}, i});
                    if (child.ok()) children.push_back(std::move(child).value());
                    else record(child.takeError());
                }
            } else if (src->isDictionary()) {
                // A lone object where a list is expected counts as a list of one.
                auto child = mapObject(*src, *rm.mapping, depth + 1, next);
                if (child.ok()) children.push_back(std::move(child).value());
                else record(child.takeError());
            } else {
                record(mappingError(MappingErrorCode::WrongShape,
                                    "expected a list at " + next.str() + ", found a " + describe(*src)));
                continue;
            }
            if (target.record) {
                auto st = target.record->setObjectsForKey(rm.destinationKey, std::move(children));
                if (!st.ok()) record(st.error().withContext(next.str()));
                continue;
            }
            // Changes only the links that differ. With A and B linked and B, C, C in the JSON, A
            // is removed, B stays, and C is added once because `have` takes it in at its first
            // turn. An empty list removes every link.
            std::set<ManagedObject*> wantedSet;
            for (auto& c : children) wantedSet.insert(c.managed.get());
            auto current = target.managed->objectsForKey(rm.destinationKey);
            std::set<ManagedObject*> have;
            for (auto& o : current) {
                have.insert(o.get());
                if (!wantedSet.count(o.get())) {
                    auto st = target.managed->removeObjectForKey(rm.destinationKey, o);
                    if (!st.ok()) record(st.error().withContext(next.str()));
                }
            }
            for (auto& c : children) {
                if (have.count(c.managed.get())) continue;
                have.insert(c.managed.get());
                auto st = target.managed->addObjectForKey(rm.destinationKey, c.managed);
                if (!st.ok()) record(st.error().withContext(next.str()));
            }
            continue;
        }

        if (!src->isDictionary()) {
            record(mappingError(MappingErrorCode::WrongShape,
                                "expected an object at " + next.str() + ", found a " + describe(*src)));
            continue;
        }
        auto child = mapObject(*src, *rm.mapping, depth + 1, next);
        // A to-one relationship keeps what it had when the new child cannot be mapped.
        if (!child.ok()) {
            record(child.takeError());
            continue;
        }
        Status st;
        if (target.managed) {
            if (target.managed->objectForKey(rm.destinationKey) != child->managed)
                st = target.managed->setObjectForKey(rm.destinationKey, child->managed);
        } else {
            st = target.record->setObjectForKey(rm.destinationKey, std::move(child).value());
        }
        if (!st.ok()) record(st.error().withContext(next.str()));
    }
}

// A list gives one object per element that could be mapped, so the result can be shorter than the
// list; any other value is treated as one object. Notes are matched by address, so none may be
// left over for a later representation.
std::vector<MappedObject> ObjectMapper::mapRepresentation(const Value& representation, const Mapping& mapping) {
    std::vector<MappedObject> out;
    if (representation.isNull()) return out;
    prefetch(representation, mapping);
    if (auto* list = representation.ifArray()) {
        out.reserve(list->size());
        for (size_t i = 0; i < list->size(); ++i) {
            auto o = mapObject((*list)[i], mapping, 0, Path{nullptr, {}, i});
            if (o.ok()) out.push_back(std::move(o).value());
            else record(o.takeError());
        }
    } else {
        auto o = mapObject(representation, mapping, 0, Path{});
        if (o.ok()) out.push_back(std::move(o).value());
        else record(o.takeError());
    }
    // What the prefetch noted points into this representation.
    seen_.clear();
    seenNext_ = 0;
    layouts_.clear();
    return out;
}

MappingResult ObjectMapper::mapDocument(const Value& document, const std::vector<ResponseDescriptor>& descriptors,
                                        const ResponseInfo& info) {
    MappingResult result;
    MappingResult* previous = sink_;
    // Set for the length of this run and put back at the end, so a run started inside another does
    // not take away the outer one's sink.
    sink_ = &result;
    std::set<std::pair<const Mapping*, std::optional<std::string>>> done;
    for (auto& d : descriptors) {
        if (!d.mapping || !d.matches(info)) continue;
        // The same mapping at the same key path runs once, as when both the manager and the
        // request list it; the first one wins.
        if (!done.insert({d.mapping.get(), d.keyPath}).second) continue;
        const Value* rep = d.keyPath ? valueAtKeyPath(document, *d.keyPath) : &document;
        if (!rep || rep->isNull()) continue;
        auto objects = mapRepresentation(*rep, *d.mapping);
        // An empty list still makes an entry, which tells a receiver that the key was there; a
        // single object that failed makes none.
        if (rep->isArray() || !objects.empty()) result.append(d.resultKey(), std::move(objects));
    }
    sink_ = previous;
    return result;
}

// Updates a given row or record without looking it up by identity. The fit is checked before
// anything is written: a row needs a mapping of the same entity name and a live context, a record
// one of the very same class object. Saving is left to the caller.
Status ObjectMapper::mapOnto(const Value& source, const MappedObject& destination, const Mapping& mapping) {
    if (!source.isDictionary())
        return mappingError(MappingErrorCode::WrongShape,
                            "expected an object to map onto " + mapping.targetName() + ", found a " + describe(source));
    std::unique_ptr<Ctx> local;
    if (destination.managed) {
        if (!mapping.isEntityMapping() ||
            static_cast<const EntityMapping&>(mapping).entityName() != destination.managed->entityName())
            return mappingError(MappingErrorCode::InvalidMapping,
                                "the mapping of " + mapping.targetName() + " does not fit a " +
                                    destination.managed->entityName() + " row");
        auto context = destination.managed->managedObjectContext();
        if (!context || !destination.managed->isValid())
            return mappingError(MappingErrorCode::InvalidMapping, "the destination row has no context");
        // Borrowed, not owned, and kept outside contexts_, so saveToPersistentStores does not save
        // it. Its cache lasts for this call only.
        local = std::make_unique<Ctx>();
        local->context = std::move(context);
    } else if (destination.record) {
        if (mapping.isEntityMapping() ||
            &static_cast<const ObjectMapping&>(mapping).recordClass() != &destination.record->recordClass())
            return mappingError(MappingErrorCode::InvalidMapping, "the mapping of " + mapping.targetName() +
                                                                      " does not fit a " + destination.record->className());
    } else {
        return mappingError(MappingErrorCode::InvalidMapping, "no destination to map onto");
    }
    Ctx* previous = fixed_;
    // Puts related rows into the destination's own context: ctxFor answers this one until the
    // earlier value is put back below, before `local` goes away.
    if (local) fixed_ = local.get();
    bool touched = false;
    const Path root{nullptr, mapping.targetName()};
    applyAttributes(destination, source, mapping, root, &touched);
    applyRelationships(destination, source, mapping, 0, root, &touched);
    fixed_ = previous;
    // Known only after both passes. A key present with null counts as found, and so does one whose
    // value failed.
    if (!touched)
        return mappingError(MappingErrorCode::NoMappableValues,
                            "none of the keys of the mapping of " + mapping.targetName() + " is in the source");
    return okStatus();
}

}  // namespace rh
