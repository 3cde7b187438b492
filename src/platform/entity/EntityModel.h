// EntityModel: the description of the entities a store holds (their typed attributes and their
// relationships), loaded from a description file (resources/Model.json) by each store, which keeps
// its own copy. Immutable once loaded; safe to read from any thread.
//
// File format (JSON):
//   { "version": "3",
//     "entities": [
//       { "name": "Klippet",
//         "attributes": [ { "name": "klippetID", "type": "int64", "identity": true },
//                         { "name": "caption", "type": "string" },
//                         { "name": "extObj", "type": "transformable", "transient": true } ],
//         "relationships": [ { "name": "author", "destination": "User", "inverse": "klippets",
//                              "toMany": false, "deleteRule": "nullify" } ] } ] }
// Attribute types: int32, int64, double, bool, string, date, binary, and transformable (transient
// only: any Value, kept in memory). Every attribute is optional: unset is distinct from 0.
// Delete rules: nullify (default), cascade, deny, noAction. "indexed": true adds an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

namespace entity_detail {
// Names to indexes, found by every read and write by name: hashed, looked up with a string_view.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
using NameIndex = std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>>;
}  // namespace entity_detail

enum class AttributeType { Int32, Int64, Double, Bool, String, Date, Binary, Transformable };
enum class DeleteRule { Nullify, Cascade, Deny, NoAction };

std::string_view attributeTypeName(AttributeType t);

// One attribute or relationship of an entity. Properties are numbered within their entity:
// attributes first, then relationships.
struct PropertyDescription {
    std::string name;
    uint32_t index = 0;
    bool isRelationship = false;

    // Attributes.
    AttributeType type = AttributeType::String;
    bool isTransient = false;
    bool isIndexed = false;

    // Relationships.
    uint32_t destination = 0;             // entity index
    bool isToMany = false;
    std::optional<uint32_t> inverse;      // property index in the destination
    DeleteRule deleteRule = DeleteRule::Nullify;
    // A to-many whose inverse is to-one: kept in the file only as the inverse's column.
    bool isDerivedToMany = false;

    bool isAttribute() const { return !isRelationship; }
    bool isToOne() const { return isRelationship && !isToMany; }
    // Has a column in the entity's table (stored attributes and to-one relationships).
    bool hasColumn() const { return isRelationship ? !isToMany : !isTransient; }
    // A to-many kept in a join table of its own (no inverse, or a to-many inverse).
    bool hasJoinTable() const { return isToMany && !isDerivedToMany; }
};

struct EntityDescription {
    std::string name;
    uint32_t index = 0;
    std::vector<PropertyDescription> properties;
    std::optional<uint32_t> identityAttribute;
    std::vector<uint32_t> columns;     // properties with a column, in column order
    std::vector<uint32_t> joinTables;  // to-many properties with a join table
    // Descriptions with the same entity name and property names in the same order share this
    // number (whichever model copy they come from): the index of a name is the same in all of them.
    uint64_t layoutId = 0;

    const PropertyDescription* property(std::string_view name) const;
    std::optional<uint32_t> propertyIndex(std::string_view name) const;
    // Names of the attributes (stored and transient), in model order.
    std::vector<std::string> attributeNames() const;
    std::vector<std::string> relationshipNames() const;
    size_t propertyCount() const { return properties.size(); }

    std::string tableName() const { return name; }
    std::string joinTableName(const PropertyDescription& p) const { return "Z_J_" + name + "_" + p.name; }

private:
    friend class EntityModel;
    entity_detail::NameIndex byName_;
};

class EntityModel {
public:
    static Result<std::shared_ptr<const EntityModel>> fromJson(std::string_view text);
    static Result<std::shared_ptr<const EntityModel>> fromValue(const Value& description);
    static Result<std::shared_ptr<const EntityModel>> loadFile(const std::string& path);
    // The bundle resource `name`.json (resources/Model.json for the app's model).
    static Result<std::shared_ptr<const EntityModel>> loadResource(std::string_view name = "Model");

    const std::string& version() const { return version_; }
    const std::vector<EntityDescription>& entities() const { return entities_; }
    const EntityDescription* entity(std::string_view name) const;
    const EntityDescription& entity(uint32_t index) const { return entities_[index]; }

    // The description the model was loaded from (stamped into each store file, which compares it
    // with the next model to infer a migration).
    const Value& description() const { return description_; }

private:
    std::string version_;
    std::vector<EntityDescription> entities_;
    entity_detail::NameIndex byName_;
    Value description_;
};

}  // namespace rh
