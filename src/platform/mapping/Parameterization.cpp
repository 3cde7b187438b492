/*
 * Walks an entity row or a record through a mapping and builds the JSON dictionary for it. The
 * public entry point checks the object, takes one snapshot of the transformer chain and starts a
 * recursive writer at depth 0. That writer puts attributes first, then calls itself for each
 * related object, and both kinds of result land in the output through the key path setter. The
 * first error ends the whole run, so a caller gets a complete dictionary or none.
 */
#include "platform/mapping/Parameterization.h"

#include "platform/base/Strings.h"
#include "platform/mapping/MappingError.h"
#include "platform/mapping/ObjectMapper.h"
#include "platform/mapping/ValueTransformer.h"

namespace rh {

void setValueAtKeyPath(Value& dictionary, std::string_view keyPath, Value value) {
    Value* cur = &dictionary;
    while (true) {
        // Whatever stands at a step and is no dictionary, a scalar or list included, is replaced
        // by an empty one. For "a.b" the first pass steps into the slot "a", and the second makes
        // it a dictionary and sets "b" there.
        if (!cur->isDictionary()) *cur = Value::dictionary();
        auto dot = keyPath.find('.');
        std::string key(keyPath.substr(0, dot));
        if (dot == std::string_view::npos) {
            cur->set(key, std::move(value));
            return;
        }
        cur = &cur->slot(key);
        keyPath.remove_prefix(dot + 1);
    }
}

namespace {

Result<Value> jsonForValue(const Value& v, const CompoundValueTransformer::List& chain) {
    if (v.isDate()) return CompoundValueTransformer::transformWith(chain, v, ValueClass::Number);
    // Bytes become a string with the same bytes, with no encoding step between.
    if (v.isData()) {
        auto* d = v.ifData();
        return Value(std::string(d->begin(), d->end()));
    }
    return v;
}

Status writeObject(Value& out, const MappedObject& object, const Mapping& mapping,
                   const CompoundValueTransformer::List& chain, int depth) {
    // Rows can point back at each other, so this limit is what ends a cycle: the root is depth 0,
    // depth 32 is still written and depth 33 fails.
    if (depth > ObjectMapper::kMaxDepth)
        return Error(kMappingErrorDomain, MappingErrorCode::TooDeep, "relationships nested too deeply");
    for (auto& am : mapping.attributeMappings()) {
        Value v;
        // A getter takes the place of the lookup by destination key, for rows and records alike.
        if (am.getter) {
            v = am.getter(object);
        } else if (object.managed) {
            v = object.managed->valueForKey(am.destinationKey);
        } else if (object.record) {
            v = object.record->valueForKey(am.destinationKey);
        }
        if (v.isNull()) continue;
        auto json = jsonForValue(v, chain);
        if (!json.ok()) return json.takeError();
        setValueAtKeyPath(out, am.sourceKeyPath, json.value());
    }
    for (auto& rm : mapping.relationshipMappings()) {
        std::vector<MappedObject> related;
        bool toMany = false;
        if (object.managed) {
            auto* p = object.managed->entity().property(rm.destinationKey);
            // A destination that is unknown or a plain attribute is passed over without an error.
            if (!p || !p->isRelationship) continue;
            toMany = p->isToMany;
            if (toMany) {
                for (auto& o : object.managed->objectsForKey(rm.destinationKey)) related.emplace_back(o);
            } else if (auto o = object.managed->objectForKey(rm.destinationKey)) {
                related.emplace_back(o);
            }
        } else if (object.record) {
            auto* p = object.record->recordClass().property(rm.destinationKey);
            if (!p || p->kind == RecordPropertyKind::Attribute) continue;
            toMany = p->kind == RecordPropertyKind::ToMany;
            related = object.record->objectsForKey(rm.destinationKey);
        }
        if (!rm.sourceKeyPath) {
            // Without a key path the related objects share the parent's dictionary, yet each still
            // counts as one level deeper.
            for (auto& r : related) RH_TRY(writeObject(out, r, *rm.mapping, chain, depth + 1));
            continue;
        }
        if (toMany) {
            // An empty to-many still writes its key, with an empty list, whereas an empty to-one
            // adds no key.
            Value list = Value::array();
            for (auto& r : related) {
                Value item = Value::dictionary();
                RH_TRY(writeObject(item, r, *rm.mapping, chain, depth + 1));
                list.push_back(std::move(item));
            }
            setValueAtKeyPath(out, *rm.sourceKeyPath, std::move(list));
        } else if (!related.empty()) {
            Value item = Value::dictionary();
            RH_TRY(writeObject(item, related.front(), *rm.mapping, chain, depth + 1));
            setValueAtKeyPath(out, *rm.sourceKeyPath, std::move(item));
        }
    }
    return okStatus();
}

}  // namespace

Result<Value> parametersForObject(const MappedObject& object, const Mapping& mapping) {
    // An object that carries only an objectID is refused too, since there is no row here to read
    // values from.
    if (object.isNull() || (!object.managed && !object.record))
        return Error(kMappingErrorDomain, MappingErrorCode::InvalidMapping, "no object to turn into parameters");
    auto chain = defaultValueTransformer().snapshot();
    Result<Value> out(Value::dictionary());
    RH_TRY(writeObject(out.value(), object, mapping, *chain, 0));
    return out;
}

}  // namespace rh
