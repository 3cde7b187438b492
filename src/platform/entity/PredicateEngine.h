// Internal: predicates and sort descriptors resolved against a model, compiled to SQL with bound
// parameters, and evaluated in memory with the same nil and ordering rules.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/entity/EntityModel.h"
#include "platform/entity/Predicate.h"

namespace rh::entity_detail {

struct PathStep {
    uint32_t entity = 0;  // entity the property belongs to
    uint32_t prop = 0;
    bool toMany = false;  // read through the context, never from a row
};

struct ResolvedPath {
    uint32_t rootEntity = 0;
    std::vector<PathStep> steps;  // empty: SELF
    int anyStep = -1;             // index of the to-many step walked by ANY
    enum class End { Attribute, Object, ObjectSet } end = End::Object;
    AttributeType type = AttributeType::Int64;
    uint32_t endEntity = 0;
    bool usesRelationships() const;
};

struct ResolvedPredicate {
    Predicate::Kind kind = Predicate::Kind::True;
    std::vector<ResolvedPredicate> children;
    ResolvedPath path;
    PredicateOperator op = PredicateOperator::Equal;
    bool caseInsensitive = false;
    std::vector<Value> constants;  // objects become their row keys (Int); nil is Null
    bool usesRelationships() const;
    size_t parameterCount() const;
};

struct ResolvedSort {
    ResolvedPath path;
    bool ascending = true;
};

Result<ResolvedPredicate> resolvePredicate(const EntityModel& model, uint32_t entity, const Predicate& p,
                                           uint32_t storeNumber);
Result<std::vector<ResolvedSort>> resolveSorts(const EntityModel& model, uint32_t entity,
                                               const std::vector<SortDescriptor>& sorts);

// Reads a property of any row as the evaluating context sees it: attributes as values, a to-one as
// the destination's row key (Int) or Null, a to-many as an Array of row keys.
using PropertyReader = std::function<Value(uint32_t entity, int64_t pk, uint32_t prop)>;

// Evaluates against one row (its key and its property values); further hops read through `read`.
bool evaluate(const ResolvedPredicate& p, int64_t pk, const std::vector<Value>& row, const PropertyReader& read);
// The value at the end of a direct (non-ANY) path, for sorting.
Value pathValue(const ResolvedPath& path, int64_t pk, const std::vector<Value>& row, const PropertyReader& read);

// SQLite's order of values: nil, numbers (and dates), text (bytewise), blobs.
int compareValues(const Value& a, const Value& b);

struct SqlFragment {
    std::string sql;
    std::vector<Value> binds;  // for ?1, ?2, ... in order
};

// WHERE text for rows of the root entity under alias "t0".
Result<SqlFragment> compileWhere(const EntityModel& model, const ResolvedPredicate& p);
// ORDER BY text (without the keywords), always ending with the row key for a stable order.
std::string compileOrderBy(const EntityModel& model, const std::vector<ResolvedSort>& sorts);

}  // namespace rh::entity_detail
