// Mappings: how one JSON object becomes one target object.
//
// - EntityMapping: an entity of an entity store and one identity attribute. A mapped object is
//   looked up by its identity value in that store and updated in place, or inserted when there is
//   none (see ObjectMapper for the rules).
// - ObjectMapping: a plain record class (Record); every mapped object is a new instance.
//
// Both list attribute mappings (a dotted JSON key path -> an attribute or property) and relationship
// mappings (a key path, or none for "the same JSON object", -> a relationship or property, with the
// mapping of the related object).
//
//   auto user = EntityMapping::mappingForEntityForName("User", store);
//   user->setIdentificationAttributes({"userID"});
//   user->addAttributeMappingsFromDictionary({{"userId", "userID"}, {"userSettingDTO.secret", "secret"}});
//   user->addAttributeMappingsFromArray({"bid", "nickName"});
//   klippet->addRelationshipMapping("author", "author", user);
//
// A mapping is built on one thread and then shared read-only by every thread: nothing may change it
// once it is in use. A variant is a copy (copy() shares the related mappings, which are immutable;
// deepCopy() copies them too).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/mapping/Record.h"

namespace rh {

class EntityStore;
class Mapping;

struct AttributeMapping {
    std::string sourceKeyPath;   // dotted JSON key path
    std::string destinationKey;  // attribute or property name
    // A setter that does more than store the value: it gets the JSON value as it arrived (null
    // included) and does the whole job. Runs on the mapping thread.
    std::function<Status(const MappedObject& target, const Value& json)> setter;
    // The inverse of a custom setter, for request bodies: the JSON value to write (null: left out).
    std::function<Value(const MappedObject& source)> getter;
};

struct RelationshipMapping {
    std::optional<std::string> sourceKeyPath;  // nullopt: the same JSON object as its parent
    std::string destinationKey;
    std::shared_ptr<const Mapping> mapping;
};

// A mapping's attribute mappings by the first key of their source key path, so that one pass over
// an object's keys finds every attribute value (instead of one tree search per attribute mapping).
struct AttributeKeyIndex {
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>> byFirstKey;
    std::vector<std::optional<std::string>> rest;  // by attribute mapping: the key path after its first key
};

class Mapping {
public:
    enum class Kind { Entity, Object };
    virtual ~Mapping() = default;

    Kind kind() const { return kind_; }
    bool isEntityMapping() const { return kind_ == Kind::Entity; }
    // A readable name for logs and errors: the entity or class name.
    virtual const std::string& targetName() const = 0;

    // Keys that go to properties of the same name.
    void addAttributeMappingsFromArray(const std::vector<std::string>& names);
    // JSON key path -> property, in the order given.
    void addAttributeMappingsFromDictionary(const std::vector<std::pair<std::string, std::string>>& keyPathToProperty);
    void addAttributeMapping(AttributeMapping mapping);
    // Replaces a mapping of the same destination.
    void addRelationshipMapping(std::optional<std::string> sourceKeyPath, std::string destinationKey,
                                std::shared_ptr<const Mapping> mapping);
    bool removeAttributeMappingForSourceKeyPath(std::string_view sourceKeyPath);
    bool removeRelationshipMappingForDestination(std::string_view destinationKey);

    const std::vector<AttributeMapping>& attributeMappings() const { return attributes_; }
    const std::vector<RelationshipMapping>& relationshipMappings() const { return relationships_; }
    const AttributeMapping* attributeMappingForDestination(std::string_view destinationKey) const;
    const AttributeMapping* attributeMappingForSourceKeyPath(std::string_view sourceKeyPath) const;
    const RelationshipMapping* relationshipMappingForDestination(std::string_view destinationKey) const;
    // Worked out by the first run that asks (from any thread) and kept while the attribute list
    // stays as it is; a copy works out its own.
    const AttributeKeyIndex& attributeKeyIndex() const;

    // A copy whose own lists can change; the related mappings are shared.
    virtual std::shared_ptr<Mapping> copy() const = 0;
    // A copy of the whole graph of related mappings (shared pieces stay shared, cycles stay cycles).
    std::shared_ptr<Mapping> deepCopy() const;

protected:
    explicit Mapping(Kind kind) : kind_(kind) {}
    Mapping(const Mapping&) = default;

private:
    // Built once under its lock, then read without it.
    class LazyKeyIndex {
    public:
        LazyKeyIndex() = default;
        LazyKeyIndex(const LazyKeyIndex&) {}
        LazyKeyIndex& operator=(const LazyKeyIndex&) {
            reset();
            return *this;
        }
        const AttributeKeyIndex& get(const std::vector<AttributeMapping>& attributes) const;
        // Only while the mapping is being built (on one thread, before any run uses it).
        void reset();

    private:
        mutable std::mutex mu_;
        mutable std::unique_ptr<const AttributeKeyIndex> index_;
        mutable std::atomic<const AttributeKeyIndex*> ready_{nullptr};
    };

    Kind kind_;
    std::vector<AttributeMapping> attributes_;
    std::vector<RelationshipMapping> relationships_;
    LazyKeyIndex keyIndex_;
};

class EntityMapping final : public Mapping {
public:
    // `store` may be null: the mapping then maps into the store of the run that uses it.
    static std::shared_ptr<EntityMapping> mappingForEntityForName(std::string entityName,
                                                                  std::shared_ptr<EntityStore> store);

    const std::string& entityName() const { return entity_; }
    const std::string& targetName() const override { return entity_; }
    const std::shared_ptr<EntityStore>& store() const { return store_; }
    // Exactly one identity attribute (an empty list or more than one is a programming error).
    void setIdentificationAttributes(const std::vector<std::string>& attributes);
    const std::string& identificationAttribute() const { return identity_; }
    // The attribute mapping that fills the identity attribute (null when the mapping has none).
    const AttributeMapping* identityMapping() const { return attributeMappingForDestination(identity_); }

    std::shared_ptr<Mapping> copy() const override { return std::make_shared<EntityMapping>(*this); }
    std::shared_ptr<EntityMapping> copyEntityMapping() const { return std::make_shared<EntityMapping>(*this); }

    EntityMapping(std::string entity, std::shared_ptr<EntityStore> store);
    EntityMapping(const EntityMapping&) = default;

private:
    std::string entity_;
    std::shared_ptr<EntityStore> store_;
    std::string identity_;
};

class ObjectMapping final : public Mapping {
public:
    static std::shared_ptr<ObjectMapping> mappingForClass(const RecordClass& cls);

    const RecordClass& recordClass() const { return *class_; }
    const std::string& targetName() const override { return class_->name(); }
    std::shared_ptr<Mapping> copy() const override { return std::make_shared<ObjectMapping>(*this); }

    explicit ObjectMapping(const RecordClass& cls) : Mapping(Kind::Object), class_(&cls) {}
    ObjectMapping(const ObjectMapping&) = default;

private:
    const RecordClass* class_;
};

}  // namespace rh
