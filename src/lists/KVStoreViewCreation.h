// Declarations over the key-value store's extensions, as the lists use them:
//   - KVStoreView: a view built from plain declarations (one collection, group keys, sort keys);
//   - KVStoreSecondaryIndex: an index built from a property-to-column-type map;
//   - four class-wide registries (views, secondary indexes, relationships, custom extensions) that
//     collect declarations per model class and install them on every database as it opens
//     (KVStoreListRegistries::setupWithDatabase, which the start-up hands to
//     RHOKVStoreManager::setListRegistryConfigurator).
//
// A key names a property of a stored object: a field of a model of the newer data layer (read by
// name through the model's field table), or else an entry of a stored dictionary. An object
// "answers" a key when its class declares that field (or its dictionary holds that entry).
//
// The class name of a model is also its collection name.
//
// Threads: declare before the first database opens. The registries are guarded by one lock, so a
// late declaration is not a data race, but it reaches only databases opened afterwards. The
// grouping, sorting, index and edge functions run inside the store's writes on any thread and
// only read the objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVObject.h"
#include "platform/kvstore/KVRelationship.h"
#include "platform/kvstore/KVSecondaryIndex.h"
#include "platform/kvstore/KVView.h"

namespace rh {

// A list of keys; nullopt is a missing list (an empty list is another thing: see the version tag).
using KVKeyList = std::optional<std::vector<std::string>>;

// The value of a property of a stored object: nullopt when the object does not answer the key;
// a null Value when it answers it without a value. A nested model reads as a Value reference.
std::optional<Value> kvObjectProperty(const KVObject& object, std::string_view key);

// The class name of a stored model object ("" for a plain value).
std::string kvObjectClassName(const KVObject& object);

class KVStoreView {
public:
    static constexpr std::string_view kDescendingSuffix = "|DES";

    // Group keys joined by "-" ("all" when missing), "-", sort keys joined by "-" ("none" when missing).
    static std::string versionTagForKeys(const KVKeyList& groupByKeys, const KVKeyList& sortByKeys);

    // Only `collection` enters the view. With no (or an empty list of) group keys every row is in
    // the group "all"; with no sort keys all rows compare equal (the order they entered in). With
    // sort keys, rows that compareObjects finds equal go by collection, then key.
    static std::shared_ptr<KVView> viewWithCollection(std::string collection, KVKeyList groupByKeys,
                                                      KVKeyList sortByKeys, std::string versionTag);
    static std::shared_ptr<KVView> viewWithCollection(std::string collection, KVKeyList groupByKeys,
                                                      KVKeyList sortByKeys);

    // The group of an object: per key its property (a string as is, other values as text, "all"
    // for none) or the key itself when the object does not answer it; the parts joined by "-".
    static std::string groupOfObject(const KVObject& object, const std::vector<std::string>& groupByKeys);
    // Negative when `a` comes first; key by key ("|DES" reverses a key), the first key that finds
    // the objects' properties unequal decides. Per key a strict weak order: not answering the key
    // comes first, then null, numbers (booleans as 0 and 1; integers and doubles compared exactly;
    // NaN first), strings (by bytes), dates, and last any other kind (all equal). 0 when no key decides.
    static int compareObjects(const KVObject& a, const KVObject& b, const std::vector<std::string>& sortByKeys);
};

class KVStoreSecondaryIndex {
public:
    // One column per property; a row for each stored model of exactly the class `className`
    // (not a class built on it): numbers and strings as they are, dates as seconds since 1970,
    // anything else as its text, a missing value as null.
    static std::shared_ptr<KVSecondaryIndex> indexWithClass(std::string className,
                                                            std::map<std::string, KVIndexColumnType> properties);
};

// Registry of view declarations: class name -> { view name -> {"group": string or array, "sort": ...} }.
class KVStoreViewConfigurator {
public:
    static void configureViewWithClassName(const std::string& className, const std::string& viewName, Value params);
    // The class's view dictionary (an empty dictionary when none was declared).
    static Value viewsConfigurationWithClassName(const std::string& className);
    // Registers every declared view; a failure is logged and the others still install.
    static void setupViewsWithDatabase(KVDatabase& database);
    static void unregisterViewsWithDatabase(KVDatabase& database);
};

// Registry of secondary indexes: class name -> { index name -> { property -> column type } }.
class KVStoreSecondaryIndexConfigurator {
public:
    static void configureIndexWithClassName(const std::string& className, const std::string& indexName,
                                            std::map<std::string, KVIndexColumnType> selectors);
    static void configureIndexWithClassName(const std::string& className, const std::string& indexName,
                                            KVIndexColumnType type, const std::vector<std::string>& selectors);
    static std::map<std::string, std::map<std::string, KVIndexColumnType>> indicesConfigurationWithClassName(
        const std::string& className);
    static void setupIndicesWithDatabase(KVDatabase& database);
    static void unregisterIndicesWithDatabase(KVDatabase& database);
};

// Registry of relationship edges: class name -> { edge name -> {type, key, rules, edge} }. The
// relationship extension is registered as "relationship" on every database (once), whatever the
// registry holds; the edges of an object come from edgesWithInstance.
class KVStoreRelationshipConfigurator {
public:
    static constexpr std::string_view kExtensionName = "relationship";

    // An empty edge name names the edge after its property.
    static void configureHasManyRelationshipWithClassName(const std::string& className, const std::string& edgeName,
                                                          const std::string& childKey, uint16_t nodeDeleteRules);
    static void configureHasOneRelationshipWithClassName(const std::string& className, const std::string& edgeName,
                                                         const std::string& childKey, uint16_t nodeDeleteRules);
    static void configureBelongsToRelationshipWithClassName(const std::string& className, const std::string& edgeName,
                                                            const std::string& parentKey, uint16_t nodeDeleteRules);
    static void configureHasOneFileRelationshipWithClassName(const std::string& className, const std::string& edgeName,
                                                             const std::string& filePathKey, uint16_t nodeDeleteRules);
    // { edge name -> {"type", "key", "rule", "edge"} }; an empty dictionary when none.
    static Value relationshipConfigurationWithClassName(const std::string& className);
    static bool hasRelationshipConfigurationWithClassName(const std::string& className);
    // The edges of a stored object: nullopt unless its class has an entry. A declared property of
    // the wrong kind is a programming error (std::logic_error).
    static std::optional<std::vector<KVEdge>> edgesWithInstance(const KVObject& object);
    static void setupViewsWithDatabase(KVDatabase& database);
    static void unregisterViewsWithDatabase(KVDatabase& database);
};

// Registry of custom extensions: class names, each with the setup its class runs on a database.
class KVStoreCustomExtConfigurator {
public:
    using Setup = std::function<void(KVDatabase& database)>;
    // An empty name is ignored; a class without a setup is recorded and does nothing.
    static void configureCustomExtWithClassName(const std::string& className, Setup setup = {});
    static void setupCustomExtWithDatabase(KVDatabase* database);
};

class KVStoreListRegistries {
public:
    // Indexes, views, relationships, custom extensions: what a database's opener calls.
    static void setupWithDatabase(KVDatabase& database);
    // Forgets every declaration.
    static void resetForTesting();
};

}  // namespace rh
