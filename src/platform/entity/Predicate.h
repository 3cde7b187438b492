// Predicate: a small immutable tree of conditions on an entity's key paths, used by fetch requests.
// A predicate is compiled to SQL with every constant bound as a parameter (never pasted into the
// text) and is also evaluated in memory over unsaved changes, with the same answers.
//
//   auto p = Predicate::equal("targetId", id) && Predicate::equal("targetType", 11) &&
//            Predicate::notEqual("status", 3);
//   auto q = Predicate::isNotNil("feeds");
//   auto r = !Predicate::in("SELF", keptIds);            // NOT (SELF IN %@)
//   auto s = Predicate::any("tag.tagName", PredicateOperator::Equal, "pop");
//
// Key paths: attribute names, to-one hops ("author.userID", "SELF.klippet.promoted"), "SELF" for
// the object itself. A to-many hop is allowed only under any() or as the left side of contains()
// with an object. Nil rules (the same in SQL and in memory): `== nil` and `!= nil` test for unset
// (for a to-many: empty / not empty); `x != c` holds when x is unset; ordering comparisons, IN,
// CONTAINS, BEGINSWITH and ENDSWITH never hold on an unset value; NOT IN holds on an unset value.
// Plain value type; safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/entity/ObjectID.h"

namespace rh {

enum class PredicateOperator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, In, NotIn,
                               Contains, BeginsWith, EndsWith };

class Predicate {
public:
    enum class Kind { True, False, Comparison, And, Or, Not };

    struct Node {
        Kind kind = Kind::True;
        std::vector<Predicate> children;
        // Comparison.
        std::string keyPath;
        PredicateOperator op = PredicateOperator::Equal;
        bool any = false;              // ANY over the to-many hop of the key path
        bool caseInsensitive = false;  // ASCII letters compare without case ([c])
        bool objectOperand = false;    // the constant is objects, not values
        std::vector<Value> values;     // one constant, or the set of IN / NOT IN
        std::vector<ObjectID> objects;
    };

    Predicate();  // matches every row
    static Predicate alwaysTrue();
    static Predicate alwaysFalse();

    static Predicate compare(std::string keyPath, PredicateOperator op, Value constant, bool caseInsensitive = false);
    static Predicate equal(std::string keyPath, Value v) { return compare(std::move(keyPath), PredicateOperator::Equal, std::move(v)); }
    static Predicate notEqual(std::string keyPath, Value v) { return compare(std::move(keyPath), PredicateOperator::NotEqual, std::move(v)); }
    static Predicate less(std::string keyPath, Value v) { return compare(std::move(keyPath), PredicateOperator::Less, std::move(v)); }
    static Predicate lessOrEqual(std::string keyPath, Value v) { return compare(std::move(keyPath), PredicateOperator::LessOrEqual, std::move(v)); }
    static Predicate greater(std::string keyPath, Value v) { return compare(std::move(keyPath), PredicateOperator::Greater, std::move(v)); }
    static Predicate greaterOrEqual(std::string keyPath, Value v) { return compare(std::move(keyPath), PredicateOperator::GreaterOrEqual, std::move(v)); }
    static Predicate isNil(std::string keyPath) { return equal(std::move(keyPath), Value()); }
    static Predicate isNotNil(std::string keyPath) { return notEqual(std::move(keyPath), Value()); }
    static Predicate in(std::string keyPath, std::vector<Value> values);
    static Predicate notIn(std::string keyPath, std::vector<Value> values);
    static Predicate contains(std::string keyPath, Value v, bool caseInsensitive = false) { return compare(std::move(keyPath), PredicateOperator::Contains, std::move(v), caseInsensitive); }
    static Predicate beginsWith(std::string keyPath, Value v, bool caseInsensitive = false) { return compare(std::move(keyPath), PredicateOperator::BeginsWith, std::move(v), caseInsensitive); }
    static Predicate endsWith(std::string keyPath, Value v, bool caseInsensitive = false) { return compare(std::move(keyPath), PredicateOperator::EndsWith, std::move(v), caseInsensitive); }

    // Object operands: "author == %@" (a to-one or SELF), "tag CONTAINS %@" (a to-many),
    // "SELF IN %@". An invalid ObjectID stands for nil.
    static Predicate compare(std::string keyPath, PredicateOperator op, ObjectID object);
    static Predicate equal(std::string keyPath, ObjectID object) { return compare(std::move(keyPath), PredicateOperator::Equal, object); }
    static Predicate notEqual(std::string keyPath, ObjectID object) { return compare(std::move(keyPath), PredicateOperator::NotEqual, object); }
    static Predicate contains(std::string keyPath, ObjectID object) { return compare(std::move(keyPath), PredicateOperator::Contains, object); }
    static Predicate in(std::string keyPath, std::vector<ObjectID> objects);
    static Predicate notIn(std::string keyPath, std::vector<ObjectID> objects);

    // ANY: holds when some object reached through the to-many hop of the key path matches.
    static Predicate any(std::string keyPath, PredicateOperator op, Value constant, bool caseInsensitive = false);

    static Predicate allOf(std::vector<Predicate> parts);
    static Predicate anyOf(std::vector<Predicate> parts);
    static Predicate negation(Predicate p);

    Kind kind() const { return node_->kind; }
    const Node& node() const { return *node_; }
    bool isTrue() const { return node_->kind == Kind::True; }
    // A readable form for logs and test failures ("klippetID >= 0 AND feeds != nil").
    std::string description() const;

private:
    explicit Predicate(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
    std::shared_ptr<const Node> node_;
};

Predicate operator&&(Predicate a, Predicate b);
Predicate operator||(Predicate a, Predicate b);
Predicate operator!(Predicate a);

struct SortDescriptor {
    std::string keyPath;
    bool ascending = true;
};

// "score,trackID" -> two descriptors with the same direction.
std::vector<SortDescriptor> sortDescriptorsFromList(std::string_view commaSeparated, bool ascending);

// What to fetch. A limit or offset of 0 means none. The batch size is accepted for callers that set
// one; rows are read with their values in one query, so it changes nothing here.
struct FetchRequest {
    std::string entityName;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    size_t fetchLimit = 0;
    size_t fetchOffset = 0;
    size_t fetchBatchSize = 0;
    // When not empty, a fetch in a child of the root context (other than the main-queue context)
    // reads only these attributes and every to-one relationship of the
    // rows it turns into new objects; the other attributes are read from the parent on their first
    // access (and then show the parent's row as it is at that moment). Other contexts read every
    // attribute.
    std::vector<std::string> propertiesToLoad;

    FetchRequest() = default;
    explicit FetchRequest(std::string entity, Predicate p = {}, std::vector<SortDescriptor> sorts = {})
        : entityName(std::move(entity)), predicate(std::move(p)), sortDescriptors(std::move(sorts)) {}
    static FetchRequest fetchRequestWithEntityName(std::string entity) { return FetchRequest(std::move(entity)); }
};

}  // namespace rh
