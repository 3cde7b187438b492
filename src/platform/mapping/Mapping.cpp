/*
 * Keeps two ordered tables, attributes keyed by source key path and relationships keyed by
 * destination, where adding an entry under a known key replaces the old one. Lookups scan the
 * tables. An index of the attributes by the first key of their path is built on first demand and
 * shared until an attribute change drops it. deepCopy clones the whole graph of mappings reachable
 * through relationships.
 */
#include "platform/mapping/Mapping.h"

#include <map>
#include <stdexcept>

#include "platform/entity/EntityStore.h"

namespace rh {

void Mapping::addAttributeMappingsFromArray(const std::vector<std::string>& names) {
    for (auto& n : names) addAttributeMapping({n, n, {}, {}});
}

void Mapping::addAttributeMappingsFromDictionary(const std::vector<std::pair<std::string, std::string>>& pairs) {
    for (auto& [from, to] : pairs) addAttributeMapping({from, to, {}, {}});
}

void Mapping::addAttributeMapping(AttributeMapping mapping) {
    if (mapping.sourceKeyPath.empty() || mapping.destinationKey.empty())
        throw std::logic_error("attribute mapping without a key path or destination");
    // The index refers to attributes by position, so it is dropped before the list changes and
    // rebuilt on the next request.
    keyIndex_.reset();
    for (auto& a : attributes_) {
        if (a.sourceKeyPath == mapping.sourceKeyPath) {
            // Replacing in place keeps the attribute's position. A source key path thus occurs
            // once, while several attributes may share a destination.
            a = std::move(mapping);
            return;
        }
    }
    attributes_.push_back(std::move(mapping));
}

void Mapping::addRelationshipMapping(std::optional<std::string> sourceKeyPath, std::string destinationKey,
                                     std::shared_ptr<const Mapping> mapping) {
    // Refusing a null mapping here lets deepCopyOf dereference r.mapping without a check. A
    // missing source key path is allowed.
    if (!mapping || destinationKey.empty()) throw std::logic_error("relationship mapping without a mapping");
    RelationshipMapping r{std::move(sourceKeyPath), std::move(destinationKey), std::move(mapping)};
    for (auto& existing : relationships_) {
        if (existing.destinationKey == r.destinationKey) {
            existing = std::move(r);
            return;
        }
    }
    relationships_.push_back(std::move(r));
}

bool Mapping::removeAttributeMappingForSourceKeyPath(std::string_view sourceKeyPath) {
    keyIndex_.reset();
    return std::erase_if(attributes_, [&](const AttributeMapping& a) { return a.sourceKeyPath == sourceKeyPath; }) > 0;
}

bool Mapping::removeRelationshipMappingForDestination(std::string_view destinationKey) {
    // No index reset is needed, since the index covers attributes alone.
    return std::erase_if(relationships_,
                         [&](const RelationshipMapping& r) { return r.destinationKey == destinationKey; }) > 0;
}

const AttributeMapping* Mapping::attributeMappingForDestination(std::string_view destinationKey) const {
    for (auto& a : attributes_)
        if (a.destinationKey == destinationKey) return &a;
    return nullptr;
}

const AttributeMapping* Mapping::attributeMappingForSourceKeyPath(std::string_view sourceKeyPath) const {
    for (auto& a : attributes_)
        if (a.sourceKeyPath == sourceKeyPath) return &a;
    return nullptr;
}

const RelationshipMapping* Mapping::relationshipMappingForDestination(std::string_view destinationKey) const {
    for (auto& r : relationships_)
        if (r.destinationKey == destinationKey) return &r;
    return nullptr;
}

const AttributeKeyIndex& Mapping::attributeKeyIndex() const { return keyIndex_.get(attributes_); }

const AttributeKeyIndex& Mapping::LazyKeyIndex::get(const std::vector<AttributeMapping>& attributes) const {
    // Fast path without the lock: the acquire load pairs with the release store below, so a
    // non-null pointer leads to a fully built index.
    if (const AttributeKeyIndex* ready = ready_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mu_);
    if (!index_) {
        auto keys = std::make_unique<AttributeKeyIndex>();
        keys->rest.reserve(attributes.size());
        // For the paths id and user.name, byFirstKey maps id to 0 and user to 1, rest[0] is
        // nullopt and rest[1] is "name". The split is at the first dot, so a.b.c leaves "b.c".
        for (uint32_t i = 0; i < attributes.size(); ++i) {
            std::string_view path = attributes[i].sourceKeyPath;
            auto dot = path.find('.');
            keys->byFirstKey[std::string(path.substr(0, dot))].push_back(i);
            keys->rest.push_back(dot == std::string_view::npos ? std::nullopt
                                                               : std::optional<std::string>(path.substr(dot + 1)));
        }
        index_ = std::move(keys);
        ready_.store(index_.get(), std::memory_order_release);
    }
    return *index_;
}

void Mapping::LazyKeyIndex::reset() {
    std::lock_guard lock(mu_);
    // Unpublished before it is freed. References given out earlier dangle after this, so
    // attributes must not change while another caller still uses the index.
    ready_.store(nullptr, std::memory_order_release);
    index_.reset();
}

namespace {
std::shared_ptr<Mapping> deepCopyOf(const Mapping& m, std::map<const Mapping*, std::shared_ptr<Mapping>>& done) {
    if (auto it = done.find(&m); it != done.end()) return it->second;
    auto copy = m.copy();
    // Recorded before the recursion, so a mapping that reaches itself through its relationships
    // finds this copy instead of recursing forever, and a shared one is copied once.
    done[&m] = copy;
    // Iterates over a separate list because addRelationshipMapping rewrites the entries of copy.
    // It matches on the destination, so each deep copy takes the place of its original in the same
    // order.
    auto relationships = copy->relationshipMappings();
    for (auto& r : relationships)
        copy->addRelationshipMapping(r.sourceKeyPath, r.destinationKey, deepCopyOf(*r.mapping, done));
    return copy;
}
}  // namespace

std::shared_ptr<Mapping> Mapping::deepCopy() const {
    std::map<const Mapping*, std::shared_ptr<Mapping>> done;
    return deepCopyOf(*this, done);
}

EntityMapping::EntityMapping(std::string entity, std::shared_ptr<EntityStore> store)
    : Mapping(Kind::Entity), entity_(std::move(entity)), store_(std::move(store)) {}

std::shared_ptr<EntityMapping> EntityMapping::mappingForEntityForName(std::string entityName,
                                                                      std::shared_ptr<EntityStore> store) {
    return std::make_shared<EntityMapping>(std::move(entityName), std::move(store));
}

void EntityMapping::setIdentificationAttributes(const std::vector<std::string>& attributes) {
    // An empty list, two names or a single empty name throw, and the previous identity then stays
    // as it was.
    if (attributes.size() != 1 || attributes.front().empty())
        throw std::logic_error("an entity mapping has exactly one identity attribute");
    identity_ = attributes.front();
}

std::shared_ptr<ObjectMapping> ObjectMapping::mappingForClass(const RecordClass& cls) {
    return std::make_shared<ObjectMapping>(cls);
}

}  // namespace rh
