// Internal helpers of the two mapping tables (RHObjectMapping, RHLocalObjectMapping).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/entity/EntityStore.h"
#include "platform/mapping/Mapping.h"

namespace rh::mapping_tables {

using KeyPairs = std::vector<std::pair<std::string, std::string>>;
using Names = std::vector<std::string>;

// Builds the mapping of a stored entity. The single `identity` attribute becomes the whole
// identification list, so one attribute tells the rows apart. `keyed` holds pairs for names that
// differ between the two sides, and `same` lists those that are spelled alike.
inline std::shared_ptr<EntityMapping> entity(std::string name, const std::shared_ptr<EntityStore>& store,
                                             std::string identity, const KeyPairs& keyed, const Names& same = {}) {
    auto m = EntityMapping::mappingForEntityForName(std::move(name), store);
    m->setIdentificationAttributes({std::move(identity)});
    m->addAttributeMappingsFromDictionary(keyed);
    m->addAttributeMappingsFromArray(same);
    return m;
}

// The counterpart for plain records: it takes a record class in place of an entity name, and
// neither a store nor an identity attribute.
inline std::shared_ptr<ObjectMapping> object(const RecordClass& cls, const KeyPairs& keyed, const Names& same = {}) {
    auto m = ObjectMapping::mappingForClass(cls);
    m->addAttributeMappingsFromDictionary(keyed);
    m->addAttributeMappingsFromArray(same);
    return m;
}

}  // namespace rh::mapping_tables
