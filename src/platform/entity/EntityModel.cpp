/*
 * Turns a JSON model description into a linked, checked EntityModel and answers lookups by name on
 * the result. loadFile reads text for fromJson, which parses it for fromValue, where the real work
 * happens. fromValue runs passes that must keep their order: entities with attributes, then
 * relationships, then inverses, then the data derived from them. Entities and properties refer to
 * each other by vector index rather than pointer, so positions must not change once assigned. The
 * first problem found ends the load with an error, and no partial model is returned.
 */
#include "platform/entity/EntityModel.h"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>

#include "platform/entity/EntityError.h"
#include "platform/entity/SqlDatabase.h"

namespace rh {

namespace {

// Every malformed description gets the same InvalidModel code, so callers can tell the cases apart
// only by the message.
Error modelError(const std::string& what) {
    return Error(kEntityErrorDomain, EntityErrorCode::InvalidModel, "invalid model: " + what);
}

// There is no default type: an empty or unknown name gives nullopt, which fromValue turns into an
// error. Names are case-sensitive and must stay in step with attributeTypeName, which is the
// reverse mapping.
std::optional<AttributeType> parseType(std::string_view s) {
    if (s == "int32") return AttributeType::Int32;
    if (s == "int64") return AttributeType::Int64;
    if (s == "double") return AttributeType::Double;
    if (s == "bool") return AttributeType::Bool;
    if (s == "string") return AttributeType::String;
    if (s == "date") return AttributeType::Date;
    if (s == "binary") return AttributeType::Binary;
    if (s == "transformable") return AttributeType::Transformable;
    return std::nullopt;
}

// Unlike a type, a delete rule may be left empty and then means nullify; a misspelt rule is still
// rejected.
std::optional<DeleteRule> parseRule(std::string_view s) {
    if (s.empty() || s == "nullify") return DeleteRule::Nullify;
    if (s == "cascade") return DeleteRule::Cascade;
    if (s == "deny") return DeleteRule::Deny;
    if (s == "noAction") return DeleteRule::NoAction;
    return std::nullopt;
}

// Names become table and column names: identifiers only, and never our own "Z_" prefix.
bool validName(std::string_view n) { return isValidSqlIdentifier(n) && n.substr(0, 2) != "Z_" && n != "SELF"; }

}  // namespace

std::string_view attributeTypeName(AttributeType t) {
    switch (t) {
        case AttributeType::Int32: return "int32";
        case AttributeType::Int64: return "int64";
        case AttributeType::Double: return "double";
        case AttributeType::Bool: return "bool";
        case AttributeType::String: return "string";
        case AttributeType::Date: return "date";
        case AttributeType::Binary: return "binary";
        case AttributeType::Transformable: return "transformable";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new type is not handled above.
    return "?";
}

// The pointer refers into the properties vector, so it lasts only as long as this description and
// must not be kept while properties are being added.
const PropertyDescription* EntityDescription::property(std::string_view n) const {
    auto it = byName_.find(n);
    return it == byName_.end() ? nullptr : &properties[it->second];
}

std::optional<uint32_t> EntityDescription::propertyIndex(std::string_view n) const {
    auto it = byName_.find(n);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> EntityDescription::attributeNames() const {
    std::vector<std::string> out;
    for (auto& p : properties)
        if (p.isAttribute()) out.push_back(p.name);
    return out;
}

// Follows property order and tests only isRelationship, so derived to-many relationships are
// listed too.
std::vector<std::string> EntityDescription::relationshipNames() const {
    std::vector<std::string> out;
    for (auto& p : properties)
        if (p.isRelationship) out.push_back(p.name);
    return out;
}

const EntityDescription* EntityModel::entity(std::string_view name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : &entities_[it->second];
}

Result<std::shared_ptr<const EntityModel>> EntityModel::fromJson(std::string_view text) {
    auto v = Value::fromJson(text);
    if (!v.ok()) return modelError("not JSON: " + v.error().localizedDescription());
    return fromValue(v.value());
}

Result<std::shared_ptr<const EntityModel>> EntityModel::loadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error(kEntityErrorDomain, EntityErrorCode::InvalidModel, "cannot read model file " + path);
    std::stringstream ss;
    // The whole file is buffered before parsing; an empty file simply hands empty text to
    // fromJson.
    ss << in.rdbuf();
    return fromJson(ss.str());
}

namespace {

// One number per sequence of names (entity, then its properties in order), the same for every
// model loaded in this process that has it.
uint64_t layoutIdOf(const EntityDescription& ed) {
    std::string names = ed.name;
    for (const auto& p : ed.properties) {
        // The NUL separator keeps different splits apart: entity "ab" with property "c" would
        // otherwise give the same key as entity "a" with property "bc". Types and flags are not
        // part of the key, so layouts that differ only in those share an id.
        names += '\0';
        names += p.name;
    }
    static std::mutex mu;
    // Allocated once and never freed, so it remains usable while other statics are being destroyed
    // at exit.
    static auto* ids = new std::unordered_map<std::string, uint64_t>;
    std::lock_guard lock(mu);
    // The size is read before the insertion, so ids run 1, 2, 3 and 0 is never handed out. A known
    // key keeps its earlier number.
    return ids->try_emplace(std::move(names), ids->size() + 1).first->second;
}

}  // namespace

Result<std::shared_ptr<const EntityModel>> EntityModel::fromValue(const Value& d) {
    auto model = std::make_shared<EntityModel>();
    model->description_ = d;
    if (!d.isDictionary()) return modelError("top level must be an object");
    model->version_ = d["version"].stringValue();
    const Value& ents = d["entities"];
    if (!ents.isArray()) return modelError("\"entities\" must be an array");

    // Pass 1: entities and their property names.
    for (size_t i = 0; i < ents.size(); ++i) {
        const Value& e = ents[i];
        EntityDescription ed;
        ed.name = e["name"].stringValue();
        // A bad entry returns instead of being skipped, so ents[i] and entities_[i] describe the
        // same entity; the later passes rely on this.
        ed.index = uint32_t(i);
        if (!validName(ed.name)) return modelError("bad entity name \"" + ed.name + "\"");
        if (model->byName_.count(ed.name)) return modelError("duplicate entity " + ed.name);
        // Keeps byName_ and the vector in step: a property's index is its position at insertion.
        // The lambda works on its own copy, so the caller's p never receives the index.
        auto addProperty = [&](PropertyDescription p) -> Status {
            if (!validName(p.name)) return modelError("bad property name \"" + p.name + "\" in " + ed.name);
            if (ed.byName_.count(p.name)) return modelError("duplicate property " + ed.name + "." + p.name);
            p.index = uint32_t(ed.properties.size());
            ed.byName_.emplace(p.name, p.index);
            ed.properties.push_back(std::move(p));
            return okStatus();
        };
        const Value& attrs = e["attributes"];
        if (!attrs.isNull() && !attrs.isArray()) return modelError(ed.name + ".attributes must be an array");
        for (size_t a = 0; a < attrs.size(); ++a) {
            const Value& av = attrs[a];
            PropertyDescription p;
            p.name = av["name"].stringValue();
            auto type = parseType(av["type"].stringValue());
            if (!type) return modelError("bad type of " + ed.name + "." + p.name);
            p.type = *type;
            p.isTransient = av["transient"].boolValue();
            // An identity attribute is indexed even when "indexed" is not set.
            p.isIndexed = av["indexed"].boolValue() || av["identity"].boolValue();
            if (p.type == AttributeType::Transformable && !p.isTransient)
                return modelError(ed.name + "." + p.name + ": transformable attributes must be transient");
            bool identity = av["identity"].boolValue();
            RH_TRY(addProperty(p));
            if (identity) {
                if (ed.identityAttribute) return modelError(ed.name + " has two identity attributes");
                if (p.isTransient) return modelError(ed.name + ": a transient identity");
                // The property just added is the last one, and p itself does not hold the assigned
                // index.
                ed.identityAttribute = uint32_t(ed.properties.size() - 1);
            }
        }
        model->byName_.emplace(ed.name, ed.index);
        model->entities_.push_back(std::move(ed));
    }
    // Pass 2: relationships (destinations may come later in the file).
    for (size_t i = 0; i < ents.size(); ++i) {
        auto& ed = model->entities_[i];
        const Value& rels = ents[i]["relationships"];
        if (!rels.isNull() && !rels.isArray()) return modelError(ed.name + ".relationships must be an array");
        for (size_t r = 0; r < rels.size(); ++r) {
            const Value& rv = rels[r];
            PropertyDescription p;
            p.isRelationship = true;
            p.name = rv["name"].stringValue();
            // All entities are registered by now, so a relationship may point forward in the file
            // or back at its own entity.
            auto dest = model->byName_.find(rv["destination"].stringValue());
            if (dest == model->byName_.end()) return modelError(ed.name + "." + p.name + ": unknown destination");
            p.destination = dest->second;
            p.isToMany = rv["toMany"].boolValue();
            auto rule = parseRule(rv["deleteRule"].stringValue());
            if (!rule) return modelError(ed.name + "." + p.name + ": bad delete rule");
            p.deleteRule = *rule;
            if (!validName(p.name)) return modelError("bad property name \"" + p.name + "\" in " + ed.name);
            if (ed.byName_.count(p.name)) return modelError("duplicate property " + ed.name + "." + p.name);
            // Numbering continues after the attributes: with three attributes, the first
            // relationship gets index 3. Both kinds share byName_, so a relationship cannot reuse
            // an attribute's name.
            p.index = uint32_t(ed.properties.size());
            ed.byName_.emplace(p.name, p.index);
            ed.properties.push_back(std::move(p));
        }
    }
    // Pass 3: inverses, which must name each other.
    for (size_t i = 0; i < ents.size(); ++i) {
        auto& ed = model->entities_[i];
        const Value& rels = ents[i]["relationships"];
        for (size_t r = 0; r < rels.size(); ++r) {
            std::string inv = rels[r]["inverse"].stringValue();
            // An inverse is optional; without one the relationship stays one-way and the checks
            // below skip it.
            if (inv.empty()) continue;
            auto& p = ed.properties[*ed.propertyIndex(rels[r]["name"].stringValue())];
            auto& dest = model->entities_[p.destination];
            auto* ip = dest.property(inv);
            if (!ip || !ip->isRelationship || ip->destination != ed.index)
                return modelError(ed.name + "." + p.name + ": inverse " + dest.name + "." + inv + " does not point back");
            // Sets this side only. The other side is filled from its own entry, which is why
            // agreement can be tested only after this pass has ended.
            p.inverse = ip->index;
        }
    }
    for (auto& ed : model->entities_) {
        for (auto& p : ed.properties) {
            if (!p.isRelationship || !p.inverse) continue;
            auto& ip = model->entities_[p.destination].properties[*p.inverse];
            // If A.items names B.owner but B.owner names nothing, or names another relationship of
            // A, the load fails here. A relationship may be its own inverse.
            if (!ip.inverse || *ip.inverse != p.index || model->entities_[ip.destination].index != ed.index)
                return modelError(ed.name + "." + p.name + ": inverses disagree");
            // In a one-to-many pair only the to-many side is marked: A.items is derived when
            // B.owner is to-one. In a many-to-many pair neither side is.
            if (p.isToMany && !ip.isToMany) p.isDerivedToMany = true;
        }
        // Runs after the loop above so that hasColumn and hasJoinTable see the final inverse and
        // isDerivedToMany values.
        for (auto& p : ed.properties) {
            if (p.hasColumn()) ed.columns.push_back(p.index);
            if (p.hasJoinTable()) ed.joinTables.push_back(p.index);
        }
        // Needs the complete property list, since the id depends on every name and on their order.
        ed.layoutId = layoutIdOf(ed);
    }
    return std::shared_ptr<const EntityModel>(std::move(model));
}

}  // namespace rh
