/*
 * Collects per-class declarations of views, indexes, relationship edges and custom setups in one
 * process-wide, mutex-guarded registry, and turns them into extensions on a database when setup
 * runs. Declaring only fills the registry; setup copies the maps out under the lock and registers
 * from the copies. Grouping, sorting, index rows and edges all read stored objects through
 * kvObjectProperty, which keeps "does not answer the key" apart from "answers it with null". Views
 * and indexes carry their own copy of the keys they were built with, while the edge function looks
 * the registry up again at each call.
 */
#include "lists/KVStoreViewCreation.h"

#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/mapping/JSONAdapter.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace kv_view_creation {

// Stands for two cases: the single group of a view without group keys, and the part of a group
// name whose property is null.
constexpr std::string_view kGroupAll = "all";

// The separator goes between keys only, so an empty list gives an empty string and a single key
// comes back unchanged.
std::string joinKeys(const std::vector<std::string>& keys, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) out += separator;
        out += keys[i];
    }
    return out;
}

// The text of a property value for a group name.
std::string groupPart(const Value& value) {
    // Null is tested first so that it shares the word used for ungrouped rows. A property the
    // object does not answer must not reach this function; groupOfObject puts the key's own name
    // there instead.
    if (value.isNull()) return std::string(kGroupAll);
    if (const std::string* s = value.ifString()) return *s;
    if (value.isNumber()) return value.stringValue();
    return value.debugDescription();
}

// Uses only operator<, so two values that are both not less than each other count as equal. NaN
// would therefore equal everything, which is why doubles go through compareDoubles first.
template <class T>
int threeWay(const T& x, const T& y) {
    return x < y ? -1 : (y < x ? 1 : 0);
}

// Doubles with NaN first (NaN equals NaN), so that every pair orders.
int compareDoubles(double x, double y) {
    // Without this step NaN would equal both 1 and 2 while 1 sorts before 2, and a sort or binary
    // search relying on a consistent order could misplace rows.
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : (xn ? -1 : 1);
    return threeWay(x, y);
}

// An integer against a double, exactly (no rounding of either to the other's type).
int compareIntegerWithDouble(int64_t i, double d) {
    // An integer comes after NaN, the same rule compareDoubles applies between doubles, so mixed
    // columns keep NaN first.
    if (std::isnan(d)) return 1;
    // Both range checks must come before the cast, because converting a double outside the int64
    // range is undefined behaviour. They also settle the infinities. Exactly -2^63 passes the
    // second check, as it fits the integer type.
    if (d >= 9223372036854775808.0) return -1;   // 2^63: above every integer
    if (d < -9223372036854775808.0) return 1;    // below -2^63
    const int64_t whole = static_cast<int64_t>(d);  // toward zero; exact in this range
    // Comparing as integers keeps large values apart: 2^53 + 1 against the double 2^53 gives 1
    // here, whereas turning the integer into a double would round it to 2^53 and report a tie.
    if (i != whole) return threeWay(i, whole);
    // Reached only when the whole parts agree, so the fraction decides. For 5 against 5.5 the rest
    // is 0.5 and the result is -1; for -5 against -5.5 the rest is -0.5 and the result is 1.
    const double rest = d - static_cast<double>(whole);  // exact
    return rest > 0 ? -1 : (rest < 0 ? 1 : 0);
}

// A property's place among the kinds: missing, null, numbers (booleans as 0 and 1), strings, dates,
// anything else (equal among themselves).
int kindRank(const std::optional<Value>& v) {
    // The ranks are also the case labels in compareProperties, so a change here has to be made
    // there too. Missing and null get separate ranks and so never tie.
    if (!v) return 0;
    if (v->isNull()) return 1;
    if (v->isNumber()) return 2;
    if (v->isString()) return 3;
    if (v->isDate()) return 4;
    return 5;
}

// A total preorder of property values: by kind rank, then by value within the kind.
int compareProperties(const std::optional<Value>& a, const std::optional<Value>& b) {
    const int ra = kindRank(a), rb = kindRank(b);
    // Different kinds are settled by rank alone, so past this line both sides are of the same kind
    // and the dereferences in the cases below hold for both.
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 2: {
            // Yields a value for booleans and integers and nullopt for a double, which lets the
            // four pairings below pick an exact comparison. True against 1 is a tie, and true
            // against 1.5 gives -1.
            auto integer = [](const Value& v) -> std::optional<int64_t> {
                if (const bool* flag = v.ifBool()) return *flag ? 1 : 0;
                if (const int64_t* i = v.ifInt()) return *i;
                return std::nullopt;
            };
            const auto x = integer(*a), y = integer(*b);
            if (x && y) return threeWay(*x, *y);
            if (x) return compareIntegerWithDouble(*x, *b->ifDouble());
            // The helper takes the integer first, so the arguments are swapped here and the sign
            // is turned back.
            if (y) return -compareIntegerWithDouble(*y, *a->ifDouble());
            return compareDoubles(*a->ifDouble(), *b->ifDouble());
        }
        case 3: {
            // std::string::compare promises only a sign, not a size, so the result is reduced to
            // -1, 0 or 1 like the other cases.
            const int c = a->ifString()->compare(*b->ifString());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case 4: return compareDoubles(a->ifDate()->secondsSince1970(), b->ifDate()->secondsSince1970());
        // Missing, null and the kinds of rank 5 have no order among themselves; a tie here hands
        // the decision to the next sort key.
        default: return 0;
    }
}

// Index column value of a property.
Value indexColumnValue(const std::optional<Value>& property) {
    // Missing and null both become a null column here, although sorting and grouping tell them
    // apart.
    if (!property || property->isNull()) return Value();
    const Value& v = *property;
    if (v.isNumber() || v.isString()) return v;
    if (const Date* d = v.ifDate()) return Value(d->secondsSince1970());
    // A nested model is stored as its JSON text. This has to precede the last line, which would
    // otherwise take the model's debug description.
    if (const auto model = v.ifReference<const JSONModel>()) return Value(model->toJSONDictionary().toJson());
    return Value(v.debugDescription());
}

// Values given as one string or an array of strings, as a key list.
KVKeyList keyListOf(const Value& v) {
    // A single string counts as a list of one. In an array, elements that are not strings are
    // dropped, so ["a", 7] gives {"a"} and [7] gives an empty list, which is not the same as the
    // missing list returned for other kinds of value.
    if (const std::string* s = v.ifString()) return std::vector<std::string>{*s};
    if (const Value::Array* a = v.ifArray()) {
        std::vector<std::string> keys;
        for (const Value& e : *a) {
            if (const std::string* s = e.ifString()) keys.push_back(*s);
        }
        return keys;
    }
    return std::nullopt;
}

// One declared edge. The type is one of the four strings the configure functions pass in, and
// edgesWithInstance branches on it; key is the property read from the object, and edge is the
// final name after the empty-name rule.
struct EdgeDeclaration {
    std::string type;
    std::string key;
    uint16_t rules = 0;
    std::string edge;
};

// The outer key of each map is a class name; in the first three the inner key is the view, index
// or edge name. One mutex guards all four, and since it is not recursive, code holding it must not
// call another function that takes it.
struct Registries {
    std::mutex mutex;
    std::map<std::string, Value::Dictionary> views;
    std::map<std::string, std::map<std::string, std::map<std::string, KVIndexColumnType>>> indexes;
    std::map<std::string, std::map<std::string, EdgeDeclaration>> edges;
    std::map<std::string, KVStoreCustomExtConfigurator::Setup> custom;
};

// A function-local static is built on first use and thread-safely, so declarations made during
// static initialisation in other source files find it ready.
Registries& registries() {
    static Registries r;
    return r;
}

// Shared by the four relationship kinds, which differ only in the type string. Declaring the same
// class and edge name again replaces the earlier entry, even if its kind or key was different.
void configureEdge(const std::string& className, const std::string& edgeName, const std::string& key,
                   uint16_t rules, std::string type) {
    Registries& r = registries();
    std::lock_guard lock(r.mutex);
    const std::string edge = edgeName.empty() ? key : edgeName;
    r.edges[className][edge] = EdgeDeclaration{std::move(type), key, rules, edge};
}

}  // namespace kv_view_creation

// For a model the key is looked up in the class's field table, and for a plain value in its
// dictionary. A model that is not a JSONModel, an unknown field, a value that is no dictionary and
// an absent entry all give nullopt.
std::optional<Value> kvObjectProperty(const KVObject& object, std::string_view key) {
    if (object.isModel()) {
        const auto model = std::dynamic_pointer_cast<const JSONModel>(object.model());
        if (!model) return std::nullopt;
        const auto index = model->modelClass().indexOf(key);
        if (!index) return std::nullopt;
        const JSONFieldValue& field = model->fieldValue(*index);
        // The reference points at the nested model itself, not at a copy. Constness is cast away
        // only to fit the reference type, so callers must treat the model as read-only.
        if (field.model) return Value::reference(std::const_pointer_cast<JSONModel>(field.model));
        return field.value;
    }
    const Value& value = object.value();
    // The contains test is what separates an absent entry from one that holds null; both matter to
    // sorting and grouping.
    if (!value.isDictionary() || !value.contains(key)) return std::nullopt;
    return value[key];
}

std::string kvObjectClassName(const KVObject& object) { return object.isModel() ? object.model()->className() : ""; }

// Group keys {"a","b"} without a sort list give "a-b-none". An empty list joins to nothing, so an
// empty group list with no sort list gives "-none", while a missing one gives "all-none", although
// viewWithCollection groups both the same way.
std::string KVStoreView::versionTagForKeys(const KVKeyList& groupByKeys, const KVKeyList& sortByKeys) {
    using kv_view_creation::joinKeys;
    return (groupByKeys ? joinKeys(*groupByKeys, "-") : std::string("all")) + "-" +
           (sortByKeys ? joinKeys(*sortByKeys, "-") : std::string("none"));
}

std::string KVStoreView::groupOfObject(const KVObject& object, const std::vector<std::string>& groupByKeys) {
    if (groupByKeys.empty()) return std::string(kv_view_creation::kGroupAll);
    std::string group;
    for (size_t i = 0; i < groupByKeys.size(); ++i) {
        if (i) group += "-";
        const auto property = kvObjectProperty(object, groupByKeys[i]);
        // With keys {"kind","owner"}, an object whose kind is "x" and whose owner is null lands in
        // "x-all"; if it does not answer owner at all, it lands in "x-owner".
        group += property ? kv_view_creation::groupPart(*property) : groupByKeys[i];
    }
    return group;
}

int KVStoreView::compareObjects(const KVObject& a, const KVObject& b, const std::vector<std::string>& sortByKeys) {
    for (const std::string& declared : sortByKeys) {
        std::string_view key = declared;
        bool descending = false;
        if (key.size() >= kDescendingSuffix.size() && key.ends_with(kDescendingSuffix)) {
            // Only the view is shortened, the declared string stays intact: "date|DES" reads the
            // property "date" with the order reversed.
            key.remove_suffix(kDescendingSuffix.size());
            descending = true;
        }
        const int c = kv_view_creation::compareProperties(kvObjectProperty(a, key), kvObjectProperty(b, key));
        // Negation is enough because compareProperties returns only -1, 0 or 1. It turns the whole
        // order round, so with a descending key the objects that do not answer it come last rather
        // than first.
        if (c != 0) return descending ? -c : c;
    }
    return 0;
}

std::shared_ptr<KVView> KVStoreView::viewWithCollection(std::string collection, KVKeyList groupByKeys,
                                                        KVKeyList sortByKeys, std::string versionTag) {
    KVViewOptions options;
    // The collection filter sits in the options, so the grouping function needs no check of its
    // own and gives a group to every row it is asked about.
    options.allowedCollections = std::set<std::string, std::less<>>{collection};
    std::vector<std::string> groups = groupByKeys.value_or(std::vector<std::string>{});
    std::vector<std::string> sorts = sortByKeys.value_or(std::vector<std::string>{});
    KVGroupingFn grouping;
    if (groups.empty()) {
        grouping = [](const KVViewItem&) -> std::optional<std::string> {
            return std::string(kv_view_creation::kGroupAll);
        };
    } else {
        // The keys are moved into the function, which may run long after this call returns;
        // nothing in it refers back to the registry or to the parameters.
        grouping = [groups = std::move(groups)](const KVViewItem& item) -> std::optional<std::string> {
            return groupOfObject(item.object, groups);
        };
    }
    // With sort keys, rows that no key orders go by collection, then key: one total order, so the
    // view's binary searches find every row where it was put.
    KVSortingFn sorting = [sorts = std::move(sorts)](const std::string&, const KVViewItem& a, const KVViewItem& b) {
        // Has to return before the tie-breaks below, which would otherwise order the rows by
        // collection and key instead of leaving them in the order they entered.
        if (sorts.empty()) return 0;
        if (const int c = compareObjects(a.object, b.object, sorts); c != 0) return c;
        if (const int c = a.collection.compare(b.collection); c != 0) return c < 0 ? -1 : 1;
        const int c = a.key.compare(b.key);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    return std::make_shared<KVView>(std::move(grouping), std::move(sorting), std::move(versionTag), std::move(options));
}

std::shared_ptr<KVView> KVStoreView::viewWithCollection(std::string collection, KVKeyList groupByKeys,
                                                        KVKeyList sortByKeys) {
    // The tag is built in its own statement because the next one moves from both lists. Argument
    // evaluation order is unspecified, so building it inside the call could read lists already
    // emptied.
    std::string tag = versionTagForKeys(groupByKeys, sortByKeys);
    return viewWithCollection(std::move(collection), std::move(groupByKeys), std::move(sortByKeys), std::move(tag));
}

std::shared_ptr<KVSecondaryIndex> KVStoreSecondaryIndex::indexWithClass(
    std::string className, std::map<std::string, KVIndexColumnType> properties) {
    // Both captures are copies, which leaves the parameter free to be moved into the index at the
    // end.
    auto rowFor = [className, properties](const KVViewItem& item) -> std::optional<Value::Dictionary> {
        // Returning nullopt gives the object no row. The comparison is by exact name, so objects
        // of derived classes are skipped.
        if (kvObjectClassName(item.object) != className) return std::nullopt;
        Value::Dictionary row;
        for (const auto& [property, type] : properties) {
            // Each declared property gets an entry, null when there is no value, so a row has the
            // same columns whatever the object holds.
            row[property] = kv_view_creation::indexColumnValue(kvObjectProperty(item.object, property));
        }
        return row;
    };
    return std::make_shared<KVSecondaryIndex>(std::move(properties), std::move(rowFor));
}

// --- views

void KVStoreViewConfigurator::configureViewWithClassName(const std::string& className, const std::string& viewName,
                                                         Value params) {
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    // A second declaration under the same class and view name replaces the first. Databases
    // already set up keep the view built from the old one.
    r.views[className][viewName] = std::move(params);
}

Value KVStoreViewConfigurator::viewsConfigurationWithClassName(const std::string& className) {
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    return Value::dictionary(r.views[className]);
}

void KVStoreViewConfigurator::setupViewsWithDatabase(KVDatabase& database) {
    std::map<std::string, Value::Dictionary> views;
    {
        auto& r = kv_view_creation::registries();
        std::lock_guard lock(r.mutex);
        // Copied so that the lock is free during registration. edgesWithInstance takes the same
        // mutex from inside the store's writes, so holding it across registerExtension could
        // deadlock.
        views = r.views;
    }
    for (const auto& [className, declared] : views) {
        for (const auto& [viewName, params] : declared) {
            // The view is registered under viewName alone; the class name serves only as its
            // collection.
            auto view = KVStoreView::viewWithCollection(className, kv_view_creation::keyListOf(params["group"]),
                                                        kv_view_creation::keyListOf(params["sort"]));
            if (!database.registerExtension(std::move(view), viewName).ok()) {
                RH_LOG(Error) << "error registering extension: view name = " << viewName;
            }
        }
    }
}

// Works from the names in the registry at this moment, not from what the database holds, so it has
// to run before the declarations are forgotten.
void KVStoreViewConfigurator::unregisterViewsWithDatabase(KVDatabase& database) {
    std::vector<std::string> names;
    {
        auto& r = kv_view_creation::registries();
        std::lock_guard lock(r.mutex);
        for (const auto& [className, declared] : r.views) {
            for (const auto& entry : declared) names.push_back(entry.first);
        }
    }
    for (const auto& name : names) database.unregisterExtension(name);
}

// --- secondary indexes

void KVStoreSecondaryIndexConfigurator::configureIndexWithClassName(const std::string& className,
                                                                    const std::string& indexName,
                                                                    std::map<std::string, KVIndexColumnType> selectors) {
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    r.indexes[className][indexName] = std::move(selectors);
}

void KVStoreSecondaryIndexConfigurator::configureIndexWithClassName(const std::string& className,
                                                                    const std::string& indexName, KVIndexColumnType type,
                                                                    const std::vector<std::string>& selectors) {
    std::map<std::string, KVIndexColumnType> columns;
    // All listed properties get the same column type, and a property listed twice still makes one
    // column.
    for (const auto& property : selectors) columns[property] = type;
    configureIndexWithClassName(className, indexName, std::move(columns));
}

std::map<std::string, std::map<std::string, KVIndexColumnType>>
KVStoreSecondaryIndexConfigurator::indicesConfigurationWithClassName(const std::string& className) {
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    return r.indexes[className];
}

void KVStoreSecondaryIndexConfigurator::setupIndicesWithDatabase(KVDatabase& database) {
    decltype(kv_view_creation::Registries::indexes) indexes;
    {
        auto& r = kv_view_creation::registries();
        std::lock_guard lock(r.mutex);
        // As with views, registration runs on a copy with the lock released, and a failure is
        // logged without stopping the remaining indexes.
        indexes = r.indexes;
    }
    for (const auto& [className, declared] : indexes) {
        for (const auto& [indexName, columns] : declared) {
            if (!database.registerExtension(KVStoreSecondaryIndex::indexWithClass(className, columns), indexName).ok()) {
                RH_LOG(Error) << "error registering extension: index name = " << indexName;
            }
        }
    }
}

void KVStoreSecondaryIndexConfigurator::unregisterIndicesWithDatabase(KVDatabase& database) {
    std::vector<std::string> names;
    {
        auto& r = kv_view_creation::registries();
        std::lock_guard lock(r.mutex);
        for (const auto& [className, declared] : r.indexes) {
            for (const auto& entry : declared) names.push_back(entry.first);
        }
    }
    for (const auto& name : names) database.unregisterExtension(name);
}

// --- relationships

void KVStoreRelationshipConfigurator::configureHasManyRelationshipWithClassName(const std::string& className,
                                                                                const std::string& edgeName,
                                                                                const std::string& childKey,
                                                                                uint16_t nodeDeleteRules) {
    kv_view_creation::configureEdge(className, edgeName, childKey, nodeDeleteRules, "has_many");
}

void KVStoreRelationshipConfigurator::configureHasOneRelationshipWithClassName(const std::string& className,
                                                                               const std::string& edgeName,
                                                                               const std::string& childKey,
                                                                               uint16_t nodeDeleteRules) {
    kv_view_creation::configureEdge(className, edgeName, childKey, nodeDeleteRules, "has_one");
}

void KVStoreRelationshipConfigurator::configureBelongsToRelationshipWithClassName(const std::string& className,
                                                                                  const std::string& edgeName,
                                                                                  const std::string& parentKey,
                                                                                  uint16_t nodeDeleteRules) {
    kv_view_creation::configureEdge(className, edgeName, parentKey, nodeDeleteRules, "belongs_to");
}

void KVStoreRelationshipConfigurator::configureHasOneFileRelationshipWithClassName(const std::string& className,
                                                                                   const std::string& edgeName,
                                                                                   const std::string& filePathKey,
                                                                                   uint16_t nodeDeleteRules) {
    kv_view_creation::configureEdge(className, edgeName, filePathKey, nodeDeleteRules, "has_one_file");
}

Value KVStoreRelationshipConfigurator::relationshipConfigurationWithClassName(const std::string& className) {
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    Value::Dictionary out;
    // Uses find because a subscript would insert an empty entry for an undeclared class, and
    // hasRelationshipConfigurationWithClassName would then answer true for it.
    auto found = r.edges.find(className);
    if (found == r.edges.end()) return Value::dictionary();
    for (const auto& [name, e] : found->second) {
        out[name] = Value{{"type", e.type}, {"key", e.key}, {"rule", int64_t(e.rules)}, {"edge", e.edge}};
    }
    return Value::dictionary(std::move(out));
}

bool KVStoreRelationshipConfigurator::hasRelationshipConfigurationWithClassName(const std::string& className) {
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    return r.edges.count(className) != 0;
}

// Nullopt means the class takes no part in relationships; an empty list means it does, but this
// object has no edges at present, for example because its declared properties are null.
std::optional<std::vector<KVEdge>> KVStoreRelationshipConfigurator::edgesWithInstance(const KVObject& object) {
    const std::string className = kvObjectClassName(object);
    std::map<std::string, kv_view_creation::EdgeDeclaration> declared;
    {
        auto& r = kv_view_creation::registries();
        std::lock_guard lock(r.mutex);
        auto found = r.edges.find(className);
        // A plain value has an empty class name and is turned away here, before any property is
        // read.
        if (className.empty() || found == r.edges.end()) return std::nullopt;
        declared = found->second;
    }
    std::vector<KVEdge> edges;
    for (const auto& [name, e] : declared) {
        const auto property = kvObjectProperty(object, e.key);
        // An unset property is an ordinary state and adds no edge; only a value of the wrong kind
        // throws below.
        if (!property || property->isNull()) continue;
        KVEdge edge;
        edge.name = e.edge;
        edge.rules = e.rules;
        if (e.type == "has_many") {
            const Value::Array* keys = property->ifArray();
            if (!keys) throw std::logic_error("the key (" + e.key + ") is not an array");
            // One edge per element, sharing name and rules: ["a","b"] gives two edges with
            // destination keys "a" and "b", and an empty array gives none. Elements that are not
            // strings are turned into text.
            for (const Value& key : *keys) {
                KVEdge each = edge;
                each.destinationCollection = className;
                each.destinationKey = key.isString() ? *key.ifString() : key.stringValue();
                edges.push_back(std::move(each));
            }
        } else if (e.type == "has_one_file") {
            const std::string* path = property->ifString();
            if (!path) throw std::logic_error("the file (" + e.key + ") is not string");
            // A file edge is identified by its path alone, so the destination collection and key
            // are left unset.
            edge.destinationFilePath = *path;
            edges.push_back(std::move(edge));
        } else {
            // Takes both has_one and belongs_to, which are read alike: the property must hold a
            // single string key.
            const std::string* key = property->ifString();
            if (!key) throw std::logic_error("the key (" + e.key + ") is not a key");
            edge.destinationCollection = className;
            edge.destinationKey = *key;
            edges.push_back(std::move(edge));
        }
    }
    if (declared.empty()) return std::nullopt;
    return edges;
}

void KVStoreRelationshipConfigurator::setupViewsWithDatabase(KVDatabase& database) {
    const std::string name(kExtensionName);
    // Makes a repeated call on the same database harmless. One extension serves all classes, since
    // its function finds the edges by the object's class name.
    if (database.registeredExtension(name)) return;
    auto relationship = std::make_shared<KVRelationship>(
        [](const KVViewItem& item) { return KVStoreRelationshipConfigurator::edgesWithInstance(item.object); });
    if (!database.registerExtension(std::move(relationship), name).ok()) {
        RH_LOG(Error) << "error registering extension: relationship";
    }
}

void KVStoreRelationshipConfigurator::unregisterViewsWithDatabase(KVDatabase& database) {
    database.unregisterExtension(std::string(kExtensionName));
}

// --- custom extensions

void KVStoreCustomExtConfigurator::configureCustomExtWithClassName(const std::string& className, Setup setup) {
    if (className.empty()) return;
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    r.custom[className] = std::move(setup);
}

void KVStoreCustomExtConfigurator::setupCustomExtWithDatabase(KVDatabase* database) {
    if (!database) return;
    std::map<std::string, Setup> custom;
    {
        auto& r = kv_view_creation::registries();
        std::lock_guard lock(r.mutex);
        // The setups run from a copy with the lock released, so a setup may itself declare views,
        // indexes or edges without blocking on the mutex.
        custom = r.custom;
    }
    for (const auto& [className, setup] : custom) {
        // A class may be recorded with no setup, and calling an empty std::function would throw
        // std::bad_function_call.
        if (setup) setup(*database);
    }
}

// Custom setups come last, so by the time they run the registration of the declared indexes, views
// and relationships has already been attempted.
void KVStoreListRegistries::setupWithDatabase(KVDatabase& database) {
    KVStoreSecondaryIndexConfigurator::setupIndicesWithDatabase(database);
    KVStoreViewConfigurator::setupViewsWithDatabase(database);
    KVStoreRelationshipConfigurator::setupViewsWithDatabase(database);
    KVStoreCustomExtConfigurator::setupCustomExtWithDatabase(&database);
}

// Clears the registry only; extensions already installed on a database stay there. Unregister
// views and indexes first, because afterwards their names are no longer known here.
void KVStoreListRegistries::resetForTesting() {
    auto& r = kv_view_creation::registries();
    std::lock_guard lock(r.mutex);
    r.views.clear();
    r.indexes.clear();
    r.edges.clear();
    r.custom.clear();
}
RH_TESTING_RESET(Features, [] { KVStoreListRegistries::resetForTesting(); });

}  // namespace rh
