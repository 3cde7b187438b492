// ObjectMapper: one mapping run. It turns JSON into entity rows and records by the mappings it is
// given and keeps what it touched in contexts of its own.
//
// Rules:
// - Identity. An entity object is looked up by its identity value in the context of its mapping's
//   store and updated in place, or inserted. The identity value is first converted to the identity
//   attribute's type, so the number 5 and the text "5" name the same row, and a 64-bit id is read
//   as an integer, never through a double. The same id twice in one run is one row: later values
//   win. Identity values of a whole answer are fetched in a few IN queries before mapping.
// - Missing identity. An entity object whose identity key is missing, null or not convertible is
//   not mapped (no row is made); the run records a MissingIdentity error and goes on. A relationship
//   to it is left as it was.
// - Missing keys. A key path that is not in the JSON leaves its attribute or relationship untouched
//   (a partial nested object never wipes the fields it does not carry).
// - JSON null. A null value unsets the attribute (or clears the relationship): the server said
//   "no value". A null where an object or a list of objects is expected maps nothing.
// - Conversions go through defaultValueTransformer() (snapshot taken when the run starts), then to
//   the attribute's width: numbers, flags and numeric strings into int32/int64/double/bool (a
//   fractional number into an integer is cut toward zero; out of range fails); numbers into
//   strings ("12"; flags "true"/"false"); an object or list into a string attribute as its compact
//   JSON text (the text attributes that receive them hold JSON); dates through the date transformer; transformable
//   attributes and properties take the whole JSON value. A value that fails its conversion leaves
//   that one attribute as it was (unset on a new row), is recorded as a ValueConversion error, and
//   the rest of the object and of the answer maps on.
// - Unchanged values are not written, so re-mapping an answer does not dirty its rows.
// - Shapes. A list where one object is expected, a scalar where an object is expected, or an
//   element of a list that is no object: that piece is skipped with a WrongShape error. Same-object
//   relationships and nesting deeper than kMaxDepth stop with TooDeep.
//
// Contexts: for a run over answers (mapDocument), each store gets a context of the run made on the
// calling thread as a child of the store's root context, with the run's values winning over rows
// changed meanwhile (MergeByPropertyObjectTrump); saveToPersistentStores() saves them through to
// the files. A single-object run (mapOnto) works in the destination row's context and saves nothing.
//
// An ObjectMapper belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/entity/EntityStore.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/mapping/Mapping.h"
#include "platform/mapping/MappingResult.h"
#include "platform/mapping/ResponseDescriptor.h"
#include "platform/mapping/ValueTransformer.h"

namespace rh {

class ObjectMapper {
public:
    static constexpr int kMaxDepth = 32;

    // `defaultStore` serves entity mappings that name no store (may be null).
    explicit ObjectMapper(std::shared_ptr<EntityStore> defaultStore = nullptr);
    ~ObjectMapper();
    ObjectMapper(const ObjectMapper&) = delete;
    ObjectMapper& operator=(const ObjectMapper&) = delete;

    // Maps what every matching descriptor finds in the document. Descriptors with the same mapping
    // and key path map once. Each descriptor maps on its own: a failure in one never stops another.
    MappingResult mapDocument(const Value& document, const std::vector<ResponseDescriptor>& descriptors,
                              const ResponseInfo& info);
    // Maps an object (one result) or a list (one result per element) with a mapping.
    std::vector<MappedObject> mapRepresentation(const Value& representation, const Mapping& mapping);

    // Maps one JSON object onto an existing row or record (the identity is not looked up). Related
    // entity rows go into the destination's context. Fails when the source is no object, when the
    // destination is missing or does not fit the mapping, or when none of the mapping's keys is in
    // the source (NoMappableValues); conversion failures of single values do not fail it (see
    // errors()). Saves nothing.
    Status mapOnto(const Value& source, const MappedObject& destination, const Mapping& mapping);

    // The context the run uses for a store (made on first use).
    Result<std::shared_ptr<ManagedObjectContext>> contextForStore(const std::shared_ptr<EntityStore>& store);
    // Saves every context of the run through to its file (mapOnto contexts are the caller's and
    // are not saved here).
    Status saveToPersistentStores();
    // The stores whose contexts the run used (to resolve rows on another thread).
    std::vector<std::shared_ptr<EntityStore>> stores() const;

    // Failures of single values and objects of mapRepresentation and mapOnto calls (those of
    // mapDocument are in its result).
    const std::vector<Error>& errors() const { return diagnostics_.errors(); }

    // Converts one JSON value to an attribute type by the rules above (exposed for tests and for
    // code that converts by hand).
    static Result<Value> convertValue(const Value& json, AttributeType type,
                                      const CompoundValueTransformer::List& transformers);

private:
    struct Ctx;
    // Which keys of an object feed which attribute mappings, by the key's place in the object:
    // worked out once for a run of objects with the same keys (a page's rows mostly have).
    struct KeyLayout {
        std::vector<std::pair<uint32_t, uint32_t>> hits;  // (place of the key in the object, attribute mapping)
        const EntityDescription* entity = nullptr;
        const std::vector<int32_t>* indexes = nullptr;    // attributeIndexes of the mapping in `entity`
    };
    // Where in the answer an object sits, rendered only for error messages ("result.content[3].author").
    struct Path {
        const Path* parent = nullptr;
        std::string_view key;
        size_t index = SIZE_MAX;
        std::string str() const;
    };
    // Property numbers of a mapping's attribute destinations in one entity (-1: no such attribute).
    const std::vector<int32_t>& attributeIndexes(const Mapping& mapping, const EntityDescription& entity);
    Result<MappedObject> mapObject(const Value& json, const Mapping& mapping, int depth, const Path& where);
    Result<std::shared_ptr<ManagedObject>> mapEntity(const Value& json, const EntityMapping& mapping, int depth,
                                                     const Path& where);
    void applyAttributes(const MappedObject& target, const Value& json, const Mapping& mapping,
                         const Path& where, bool* touched, const KeyLayout* layout = nullptr);
    void applyRelationships(const MappedObject& target, const Value& json, const Mapping& mapping, int depth,
                            const Path& where, bool* touched);
    Result<Ctx*> ctxFor(const EntityMapping& mapping);
    Result<Value> identityOf(const Value& json, const EntityMapping& mapping, const EntityDescription& entity);
    void prefetch(const Value& representation, const Mapping& mapping);
    // What the prefetch of one mapping reads: the identities found, and which of its attribute
    // mappings any of the objects carries (only those columns are compared or written).
    struct Wanted {
        std::vector<Value> ids;
        std::vector<bool> carried;  // by attribute mapping
        const Value::Dictionary* lastObject = nullptr;  // the keys of the page's rows are mostly the same
        uint32_t lastLayout = 0;
    };
    // What the prefetch found out about one object of the answer under one entity mapping, used
    // again when the object is mapped: its context, entity, identity value and key layout. Kept in
    // the order the prefetch met the objects, which is the order they are mapped in.
    struct Seen {
        const Value::Dictionary* object = nullptr;
        const Mapping* mapping = nullptr;
        Ctx* ctx = nullptr;
        const EntityDescription* entity = nullptr;
        Value id;
        uint32_t layout = 0;
    };
    // The prefetch's note on `object` under `mapping` (null when there is none).
    const Seen* seenFor(const Value::Dictionary* object, const Mapping& mapping);
    uint32_t layoutFor(const Value::Dictionary& dict, const Mapping& mapping, const EntityDescription* entity);
    // The attribute values of `json` (by attribute mapping) into found_: by the layout when there is
    // one, otherwise by looking each key up.
    void findAttributeValues(const Value& json, const Mapping& mapping, const KeyLayout* layout);
    // What the prefetch resolves once per entity mapping it meets (ctx null: the mapping cannot map).
    struct CollectStep {
        const EntityMapping* mapping = nullptr;
        Ctx* ctx = nullptr;
        const EntityDescription* entity = nullptr;
        const AttributeMapping* identity = nullptr;
        const PropertyDescription* identityProperty = nullptr;
        Wanted* wanted = nullptr;
    };
    using WantedMap = std::map<std::pair<Ctx*, const EntityMapping*>, Wanted>;
    const CollectStep& collectStepFor(const EntityMapping& mapping, WantedMap& out);
    Result<Value> identityFrom(const Value& json, const EntityMapping& mapping, const AttributeMapping& identity,
                               const PropertyDescription& property);
    void collectIdentities(const Value& json, const Mapping& mapping, int depth, WantedMap& out);
    void record(Error e) { sink_->addError(std::move(e)); }

    std::shared_ptr<EntityStore> defaultStore_;
    std::shared_ptr<const CompoundValueTransformer::List> transformers_;
    std::vector<std::unique_ptr<Ctx>> contexts_;
    Ctx* fixed_ = nullptr;
    std::map<std::pair<const Mapping*, const EntityDescription*>, std::vector<int32_t>> attributeIndexes_;  // mapOnto: the destination's context
    // Kept for one mapRepresentation call (the objects are the answer's, alive while it maps).
    std::vector<CollectStep> collectSteps_;
    std::vector<Seen> seen_;
    size_t seenNext_ = 0;  // where the next object mapped is expected in seen_
    std::vector<KeyLayout> layouts_;
    std::vector<const Value*> found_;
    MappingResult diagnostics_;
    MappingResult* sink_ = &diagnostics_;
};

// Looks a dotted key path up in nested dictionaries: null when a key is missing or a step is no
// dictionary (a JSON null found at the path is answered as a null Value, not as missing).
const Value* valueAtKeyPath(const Value& json, std::string_view keyPath);

}  // namespace rh
