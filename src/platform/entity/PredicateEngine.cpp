/*
 * Turns a Predicate into a checked form tied to an entity model, then evaluates it on a row in
 * memory or compiles it to SQL. resolvePredicate() has to come first: it turns key paths into
 * steps and objects into row keys and rejects bad combinations, so the later stages read constants
 * and steps without testing them again. Both back ends take the same resolved tree, so a change to
 * an operator's meaning belongs in compareScalar() and in SqlBuilder::comparison() alike. A path's
 * anyStep picks the route in both: negative means one value per row, otherwise a set of members is
 * searched.
 */
#include "platform/entity/PredicateEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/entity/EntityError.h"
#include "platform/entity/SqlDatabase.h"

namespace rh::entity_detail {

namespace {

Error predicateError(const std::string& what) {
    return Error(kEntityErrorDomain, EntityErrorCode::InvalidPredicate, what);
}

Error typeError(const std::string& what) {
    return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType, what);
}

// Follows the key path through the model name by name and records a step for each, with the entity
// it is read from. For "SELF.author.userID" SELF is dropped, step 0 is author on the root entity,
// step 1 is userID on author's destination, and the end is an attribute. "SELF" alone leaves no
// steps and ends at the object itself.
Result<ResolvedPath> resolvePath(const EntityModel& model, uint32_t entity, std::string_view keyPath, bool any) {
    ResolvedPath path;
    path.rootEntity = entity;
    path.endEntity = entity;
    path.end = ResolvedPath::End::Object;
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Yields one part more than there are dots, so an empty key path gives one empty name, which
    // is then looked up like any other.
    while (start <= keyPath.size()) {
        size_t dot = keyPath.find('.', start);
        if (dot == std::string_view::npos) dot = keyPath.size();
        parts.push_back(keyPath.substr(start, dot - start));
        start = dot + 1;
    }
    // Dropped only at the front. From here on the index of a part equals the index of its step,
    // which anyStep relies on.
    if (!parts.empty() && parts[0] == "SELF") parts.erase(parts.begin());
    uint32_t cur = entity;
    for (size_t i = 0; i < parts.size(); ++i) {
        const auto& ed = model.entity(cur);
        const PropertyDescription* p = ed.property(parts[i]);
        if (!p) return predicateError("no property \"" + std::string(parts[i]) + "\" in " + ed.name + " (key path " + std::string(keyPath) + ")");
        bool last = i + 1 == parts.size();
        path.steps.push_back({cur, p->index, p->isToMany});
        if (p->isAttribute()) {
            if (!last) return predicateError("key path " + std::string(keyPath) + " goes through an attribute");
            if (p->type == AttributeType::Transformable)
                return predicateError("transient attribute " + p->name + " cannot be fetched on");
            path.end = ResolvedPath::End::Attribute;
            path.type = p->type;
            break;
        }
        cur = p->destination;
        path.endEntity = cur;
        // At most one to-many, because both back ends search a single set of members. A path that
        // ends on it has the whole set as its left side.
        if (p->isToMany) {
            if (path.anyStep >= 0) return predicateError("key path " + std::string(keyPath) + " has two to-many hops");
            path.anyStep = int(i);
            if (last) path.end = ResolvedPath::End::ObjectSet;
        }
    }
    if (any && path.anyStep < 0) return predicateError("ANY on " + std::string(keyPath) + " without a to-many");
    // Without ANY a set may stand only at the end, where it can be tested for nil or with
    // CONTAINS; an attribute behind it would have several values to compare at once.
    if (!any && path.anyStep >= 0 && path.end != ResolvedPath::End::ObjectSet)
        return predicateError("key path " + std::string(keyPath) + " goes through a to-many: use ANY");
    // Under ANY the left side is one member at a time, so a path that ends on the to-many compares
    // as an object and not as a set.
    if (any && path.end == ResolvedPath::End::ObjectSet) path.end = ResolvedPath::End::Object;
    return path;
}

Status checkConstant(const ResolvedPath& path, const Value& v, const std::string& keyPath) {
    // Nil fits every type; whether the operator accepts it is decided in resolveNode(). The four
    // numeric types below share one test, so a constant need not have the attribute's exact type.
    if (v.isNull()) return okStatus();
    bool ok = false;
    switch (path.type) {
        case AttributeType::Int32:
        case AttributeType::Int64:
        case AttributeType::Double:
        case AttributeType::Bool: ok = v.isNumber(); break;
        case AttributeType::String: ok = v.isString(); break;
        case AttributeType::Date: ok = v.isDate(); break;
        case AttributeType::Binary: ok = v.isData(); break;
        case AttributeType::Transformable: ok = false; break;
    }
    if (!ok)
        return typeError("constant " + v.debugDescription() + " does not fit " + std::string(attributeTypeName(path.type)) +
                         " key path " + keyPath);
    return okStatus();
}

bool isStringOp(PredicateOperator op) {
    return op == PredicateOperator::Contains || op == PredicateOperator::BeginsWith || op == PredicateOperator::EndsWith;
}

bool isOrderingOp(PredicateOperator op) {
    return op == PredicateOperator::Less || op == PredicateOperator::LessOrEqual || op == PredicateOperator::Greater ||
           op == PredicateOperator::GreaterOrEqual;
}

// Resolves groups recursively and returns the first error met. For a comparison the path comes
// first, since its end decides which constants and operators are allowed.
Result<ResolvedPredicate> resolveNode(const EntityModel& model, uint32_t entity, const Predicate& p, uint32_t store) {
    const auto& n = p.node();
    ResolvedPredicate r;
    r.kind = n.kind;
    if (n.kind != Predicate::Kind::Comparison) {
        // evaluate() and SqlBuilder::node() read children[0] of a NOT without a test and depend on
        // this count. Empty AND and OR groups are let through.
        if (n.kind == Predicate::Kind::Not && n.children.size() != 1) return predicateError("NOT needs one operand");
        for (auto& c : n.children) {
            RH_ASSIGN_OR_RETURN(auto rc, resolveNode(model, entity, c, store));
            r.children.push_back(std::move(rc));
        }
        return r;
    }
    RH_ASSIGN_OR_RETURN(r.path, resolvePath(model, entity, n.keyPath, n.any));
    r.op = n.op;
    r.caseInsensitive = n.caseInsensitive;
    bool many = n.op == PredicateOperator::In || n.op == PredicateOperator::NotIn;
    const auto& path = r.path;
    if (n.objectOperand) {
        if (path.end == ResolvedPath::End::Attribute)
            return typeError("object constant for attribute key path " + n.keyPath);
        for (auto& id : n.objects) {
            if (!id.isValid()) {
                // An invalid id becomes a null constant, so comparing with it is a nil test.
                r.constants.emplace_back();
                continue;
            }
            // Only the row key is kept below, and keys are per table. An id of another store or
            // entity would otherwise match an unrelated row that has the same number.
            if (id.store != store || id.entity != path.endEntity)
                return Error(kEntityErrorDomain, EntityErrorCode::WrongContext,
                             "object " + id.uriRepresentation() + " does not belong to key path " + n.keyPath);
            r.constants.emplace_back(id.pk);
        }
    } else {
        r.constants = n.values;
        if (path.end != ResolvedPath::End::Attribute) {
            // A relationship compared with plain values: only nil tests.
            for (auto& v : r.constants)
                if (!v.isNull()) return typeError("value constant for relationship key path " + n.keyPath);
        }
        if (path.end == ResolvedPath::End::Attribute)
            for (auto& v : r.constants) RH_TRY(checkConstant(path, v, n.keyPath));
    }
    // Has to stand before the tests below, which read constants[0]. IN and NOT IN skip it because
    // their set may be empty.
    if (!many && r.constants.size() != 1) return predicateError("comparison needs one constant: " + p.description());
    // In SQL, x NOT IN (1, NULL) is never true, so a nil in the set would silently reject every
    // row that has a value.
    if (many)
        for (auto& v : r.constants)
            if (v.isNull()) return predicateError("nil inside IN: " + p.description());
    if (isOrderingOp(n.op)) {
        if (path.end != ResolvedPath::End::Attribute) return predicateError("ordering on a relationship: " + p.description());
        if (r.constants[0].isNull()) return predicateError("ordering against nil: " + p.description());
    }
    if (isStringOp(n.op)) {
        // The members of a set are objects, so the only thing it can contain is one non-nil
        // object. For an attribute, isString() below also refuses a nil constant.
        if (path.end == ResolvedPath::End::ObjectSet) {
            if (n.op != PredicateOperator::Contains || !n.objectOperand || r.constants[0].isNull())
                return predicateError("a to-many supports only CONTAINS an object: " + p.description());
        } else if (path.end != ResolvedPath::End::Attribute || path.type != AttributeType::String ||
                   !r.constants[0].isString()) {
            return predicateError("string operator needs a string attribute and a string: " + p.description());
        }
    }
    if (path.end == ResolvedPath::End::ObjectSet && !isStringOp(n.op)) {
        // An empty IN set can get this far. The operator is tested first, so constants[0] is read
        // only for Equal and NotEqual, which have exactly one constant.
        bool nilTest = (n.op == PredicateOperator::Equal || n.op == PredicateOperator::NotEqual) && r.constants[0].isNull();
        if (!nilTest) return predicateError("a to-many supports nil tests and CONTAINS only: " + p.description());
    }
    return r;
}

// Changes A to Z only, as SQLite's built-in lower() does by default; the compiled SQL uses that
// function for the same comparisons. An accented capital keeps its case.
std::string asciiLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The order between kinds: null, numbers and dates, strings, data. SQLite sorts its storage
// classes in the same order. Numbers, booleans and dates share a rank, so 1 and 1.0 are compared
// by value and not by kind.
int rank(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return 0;
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::Double:
        case Value::Kind::Date: return 1;
        case Value::Kind::String: return 2;
        case Value::Kind::Data: return 3;
        default: return 4;
    }
}

// Accepts integers and booleans; a double or a date answers false, which sends compareValues() to
// its comparison in doubles.
bool exactInt(const Value& v, int64_t& out) {
    if (auto* i = v.ifInt()) { out = *i; return true; }
    if (auto* b = v.ifBool()) { out = *b ? 1 : 0; return true; }
    return false;
}

double asDouble(const Value& v) {
    if (auto* d = v.ifDouble()) return *d;
    if (auto* dt = v.ifDate()) return dt->secondsSince1970();
    if (auto* i = v.ifInt()) return double(*i);
    if (auto* b = v.ifBool()) return *b ? 1.0 : 0.0;
    // Not reached from compareValues(), which calls this for rank 1 only.
    return 0;
}

// Takes copies so that they can be lowered in place. An empty rhs is contained in every string,
// and every string begins and ends with it.
bool stringOp(PredicateOperator op, std::string lhs, std::string rhs, bool ci) {
    if (ci) {
        lhs = asciiLower(std::move(lhs));
        rhs = asciiLower(std::move(rhs));
    }
    switch (op) {
        case PredicateOperator::Contains: return lhs.find(rhs) != std::string::npos;
        case PredicateOperator::BeginsWith: return lhs.compare(0, rhs.size(), rhs) == 0 && lhs.size() >= rhs.size();
        case PredicateOperator::EndsWith:
            // The size test must come first: with "ab" and "cab", 2 - 3 would wrap to a huge
            // position and compare() would throw. With "playlist" and "list" the comparison starts
            // at 8 - 4 = 4.
            return lhs.size() >= rhs.size() && lhs.compare(lhs.size() - rhs.size(), rhs.size(), rhs) == 0;
        default: return false;
    }
}

// The flag matters only when both sides are strings; other kinds fall through to the plain
// comparison.
bool equalValues(const Value& a, const Value& b, bool ci) {
    if (ci && a.isString() && b.isString()) return asciiLower(*a.ifString()) == asciiLower(*b.ifString());
    return compareValues(a, b) == 0;
}

bool compareScalar(const ResolvedPredicate& p, const Value& lhs) {
    // Apart from IN and NOT IN, resolveNode() guarantees exactly one constant, so c[0] exists. The
    // ordering cases test lhs for null themselves because compareValues() ranks null below
    // everything, and an unset value would otherwise pass Less.
    const auto& c = p.constants;
    switch (p.op) {
        case PredicateOperator::Equal:
            if (c[0].isNull()) return lhs.isNull();
            return !lhs.isNull() && equalValues(lhs, c[0], p.caseInsensitive);
        case PredicateOperator::NotEqual:
            if (c[0].isNull()) return !lhs.isNull();
            return lhs.isNull() || !equalValues(lhs, c[0], p.caseInsensitive);
        case PredicateOperator::Less: return !lhs.isNull() && compareValues(lhs, c[0]) < 0;
        case PredicateOperator::LessOrEqual: return !lhs.isNull() && compareValues(lhs, c[0]) <= 0;
        case PredicateOperator::Greater: return !lhs.isNull() && compareValues(lhs, c[0]) > 0;
        case PredicateOperator::GreaterOrEqual: return !lhs.isNull() && compareValues(lhs, c[0]) >= 0;
        case PredicateOperator::In:
            if (lhs.isNull()) return false;
            // An empty set falls out of the loop: false here, true for NOT IN below.
            for (auto& v : c)
                if (equalValues(lhs, v, p.caseInsensitive)) return true;
            return false;
        case PredicateOperator::NotIn:
            if (lhs.isNull()) return true;
            for (auto& v : c)
                if (equalValues(lhs, v, p.caseInsensitive)) return false;
            return true;
        case PredicateOperator::Contains:
        case PredicateOperator::BeginsWith:
        case PredicateOperator::EndsWith:
            if (!lhs.isString()) return false;
            return stringOp(p.op, *lhs.ifString(), *c[0].ifString(), p.caseInsensitive);
    }
    return false;
}

// Property value of step i: the first step reads the candidate row, later ones read through `read`.
Value stepValue(const ResolvedPath& path, size_t i, int64_t pk, const std::vector<Value>* row,
                const PropertyReader& read) {
    const auto& s = path.steps[i];
    // The row holds the candidate's values by property index. A to-many goes through `read` even
    // at the first step.
    if (row && !s.toMany) return (*row)[s.prop];
    return read(s.entity, pk, s.prop);
}

// Walks steps [from, to) of to-one hops from `pk`; answers the value at `to - 1`, or Null when a hop
// is nil. `row` is the first row's values when from == 0.
Value walk(const ResolvedPath& path, size_t from, size_t to, int64_t pk, const std::vector<Value>* row,
           const PropertyReader& read) {
    // No steps to walk means the object itself: "SELF", or a member when ANY ends on the to-many.
    if (from == to) return Value(pk);
    Value v;
    for (size_t i = from; i < to; ++i) {
        // The row serves the first step only; after a hop pk names another object, whose values it
        // does not hold.
        v = stepValue(path, i, pk, i == from ? row : nullptr, read);
        if (i + 1 < to) {
            // The value of a hop is the row key of its target. For "author.userID" on a row whose
            // author is 9, step 0 gives 9 and step 1 reads userID of row 9. An unset author stops
            // the walk with Null.
            auto* next = v.ifInt();
            if (!next) return Value();
            pk = *next;
        }
    }
    return v;
}

bool evaluateComparison(const ResolvedPredicate& p, int64_t pk, const std::vector<Value>& row,
                        const PropertyReader& read) {
    const auto& path = p.path;
    if (path.anyStep < 0) {
        Value lhs = walk(path, 0, path.steps.size(), pk, &row, read);
        return compareScalar(p, lhs);
    }
    // Walk to the to-many, then test each member.
    size_t manyStep = size_t(path.anyStep);
    // The walk includes the to-many step itself. If a to-one hop before it is nil, the result is
    // Null and not an array, and counts as an empty set: == nil holds, CONTAINS and ANY do not.
    Value set = walk(path, 0, manyStep + 1, pk, &row, read);
    const Value::Array* members = set.ifArray();
    if (path.end == ResolvedPath::End::ObjectSet) {
        size_t count = members ? members->size() : 0;
        if (p.op == PredicateOperator::Contains) {
            for (size_t i = 0; i < count; ++i)
                if (compareValues((*members)[i], p.constants[0]) == 0) return true;
            return false;
        }
        // nil tests: empty or not.
        return p.op == PredicateOperator::Equal ? count == 0 : count != 0;
    }
    if (!members) return false;
    // One matching member is enough. An empty set gives false even for operators that hold on an
    // unset value, such as NotEqual.
    for (auto& m : *members) {
        auto* mpk = m.ifInt();
        if (!mpk) continue;
        // Starts behind the to-many with the member's key. The candidate's row is withheld because
        // it does not describe the member.
        Value lhs = walk(path, manyStep + 1, path.steps.size(), *mpk, nullptr, read);
        if (compareScalar(p, lhs)) return true;
    }
    return false;
}

// SQL

struct SqlBuilder {
    const EntityModel& model;
    // The binds fill up while the text is being built; sql stays empty until compileWhere() stores
    // the finished text.
    SqlFragment out;
    // t0 stands for the candidate row in the text built below, so subquery aliases start after it.
    int aliasCounter = 1;

    std::string newAlias() { return "t" + std::to_string(aliasCounter++); }
    std::string bind(const Value& v) {
        out.binds.push_back(v);
        // Placeholders count from 1, so the number is the size after the push. Because each one
        // names its value, the order in which pieces of text are joined does not matter, and one
        // placeholder can be repeated, as EndsWith does.
        return "?" + std::to_string(out.binds.size());
    }
    const PropertyDescription& prop(const PathStep& s) const { return model.entity(s.entity).properties[s.prop]; }

    // Scalar expression of to-one hops [from, to) starting at alias `cur` (null-propagating).
    std::string scalar(const ResolvedPath& path, size_t from, size_t to, const std::string& cur) {
        if (from == to) return cur + ".Z_PK";
        const auto& p = prop(path.steps[from]);
        std::string col = cur + "." + quoteIdentifier(p.name);
        if (from + 1 == to) return col;
        // A to-one column holds the target's row key, so each further hop is a subquery on that
        // key. Leaving out the quoting, "author.userID" becomes (SELECT t1.userID FROM the author
        // table t1 WHERE t1.Z_PK = t0.author). With a NULL key no row is found and the subquery
        // yields NULL.
        std::string a = newAlias();
        const auto& dest = model.entity(p.destination);
        return "(SELECT " + scalar(path, from + 1, to, a) + " FROM " + quoteIdentifier(dest.tableName()) + " " + a +
               " WHERE " + a + ".Z_PK = " + col + ")";
    }

    // EXISTS over the to-many at step `manyStep` reached from alias `cur` by to-one hops from `from`;
    // `inner` builds the member condition from the member's alias.
    std::string exists(const ResolvedPath& path, size_t from, const std::string& cur,
                       const std::function<std::string(const std::string&)>& inner) {
        // Needs a to-many at or after `from`, since the recursion ends only there.
        const auto& p = prop(path.steps[from]);
        const auto& dest = model.entity(p.destination);
        std::string a = newAlias();
        // Each to-one before the set wraps one EXISTS around the next, so a nil hop gives the same
        // result as an empty set.
        if (!p.isToMany) {
            return "EXISTS (SELECT 1 FROM " + quoteIdentifier(dest.tableName()) + " " + a + " WHERE " + a +
                   ".Z_PK = " + cur + "." + quoteIdentifier(p.name) + " AND " + exists(path, from + 1, a, inner) + ")";
        }
        // Each member carries its owner's key in the column of the inverse, so no join table is
        // involved.
        if (p.isDerivedToMany) {
            const auto& inv = dest.properties[*p.inverse];
            return "EXISTS (SELECT 1 FROM " + quoteIdentifier(dest.tableName()) + " " + a + " WHERE " + a + "." +
                   quoteIdentifier(inv.name) + " = " + cur + ".Z_PK AND " + inner(a) + ")";
        }
        // Here pairs of owner and target keys have a table of their own. The destination table is
        // joined to it so that `inner` can use the member's columns through `a`.
        std::string j = newAlias();
        const auto& owner = model.entity(path.steps[from].entity);
        return "EXISTS (SELECT 1 FROM " + quoteIdentifier(owner.joinTableName(p)) + " " + j + " JOIN " +
               quoteIdentifier(dest.tableName()) + " " + a + " ON " + a + ".Z_PK = " + j + ".target WHERE " + j +
               ".owner = " + cur + ".Z_PK AND " + inner(a) + ")";
    }

    std::string comparison(const ResolvedPredicate& p, const std::string& lhs) {
        const auto& c = p.constants;
        // Limited to string attributes because lower() returns text: a number or row key passed
        // through it would no longer compare as a number.
        bool ci = p.caseInsensitive && p.path.end == ResolvedPath::End::Attribute && p.path.type == AttributeType::String;
        auto side = [&](const std::string& e) { return ci ? "lower(" + e + ")" : e; };
        auto val = [&](const Value& v) { return ci ? "lower(" + bind(v) + ")" : bind(v); };
        switch (p.op) {
            case PredicateOperator::Equal:
                // Nil is written into the text and not bound, because "= NULL" is never true in
                // SQL.
                if (c[0].isNull()) return lhs + " IS NULL";
                return side(lhs) + " = " + val(c[0]);
            case PredicateOperator::NotEqual:
                if (c[0].isNull()) return lhs + " IS NOT NULL";
                // IS NOT treats NULL as an ordinary value, so an unset left side counts as
                // different. With <> the result would be NULL and the row would be lost.
                return side(lhs) + " IS NOT " + val(c[0]);
            case PredicateOperator::Less: return lhs + " < " + bind(c[0]);
            case PredicateOperator::LessOrEqual: return lhs + " <= " + bind(c[0]);
            case PredicateOperator::Greater: return lhs + " > " + bind(c[0]);
            case PredicateOperator::GreaterOrEqual: return lhs + " >= " + bind(c[0]);
            case PredicateOperator::In:
            case PredicateOperator::NotIn: {
                bool in = p.op == PredicateOperator::In;
                // Settled without looking at the left side, so an empty NOT IN holds on an unset
                // value too, as in compareScalar().
                if (c.empty()) return in ? "0" : "1";
                std::string list;
                // Only a size hint; a longer list makes the string grow.
                list.reserve(c.size() * (ci ? 14 : 6));
                for (size_t i = 0; i < c.size(); ++i) {
                    if (i) list += ", ";
                    if (ci) {
                        list += val(c[i]);
                        continue;
                    }
                    // The placeholder written in place: an identity prefetch binds hundreds.
                    out.binds.push_back(c[i]);
                    list += '?';
                    char digits[24];
                    // The conversion cannot fail, since a 64-bit count has at most 20 digits; that
                    // is why ec is ignored.
                    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, out.binds.size());
                    (void)ec;
                    list.append(digits, end);
                }
                if (in) return side(lhs) + " IN (" + list + ")";
                // NULL NOT IN (...) is NULL in SQL, so the unset case needs its own test to hold.
                return "(" + lhs + " IS NULL OR " + side(lhs) + " NOT IN (" + list + "))";
            }
            // instr() answers the position of the first match counted from 1, or 0 for none, so =
            // 1 below means a match at the very start. Unlike LIKE it has no wildcards: % and _ in
            // the constant stand for themselves.
            case PredicateOperator::Contains: return "instr(" + side(lhs) + ", " + val(c[0]) + ") > 0";
            case PredicateOperator::BeginsWith: return "instr(" + side(lhs) + ", " + val(c[0]) + ") = 1";
            case PredicateOperator::EndsWith: {
                // Bound once, with the placeholder used three times. The empty constant needs its
                // own test because substr(x, 0) returns the whole string and not an empty one. A
                // left side shorter than the constant comes back whole from substr() and is
                // unequal by length.
                std::string v = val(c[0]);
                return "(" + lhs + " IS NOT NULL AND (length(" + v + ") = 0 OR substr(" + side(lhs) + ", -length(" + v +
                       ")) = " + v + "))";
            }
        }
        return "0";
    }

    std::string node(const ResolvedPredicate& p) {
        switch (p.kind) {
            case Predicate::Kind::True: return "1";
            case Predicate::Kind::False: return "0";
            case Predicate::Kind::Not: return "NOT (" + node(p.children[0]) + ")";
            case Predicate::Kind::And:
            case Predicate::Kind::Or: {
                // Parentheses with nothing in them would not be valid SQL. The results match
                // evaluate(), whose loops answer true for an empty AND and false for an empty OR.
                if (p.children.empty()) return p.kind == Predicate::Kind::And ? "1" : "0";
                std::string s = "(";
                for (size_t i = 0; i < p.children.size(); ++i) {
                    if (i) s += p.kind == Predicate::Kind::And ? " AND " : " OR ";
                    s += node(p.children[i]);
                }
                return s + ")";
            }
            case Predicate::Kind::Comparison: {
                const auto& path = p.path;
                if (path.anyStep < 0) return "(" + comparison(p, scalar(path, 0, path.steps.size(), "t0")) + ")";
                size_t manyStep = size_t(path.anyStep);
                if (path.end == ResolvedPath::End::ObjectSet) {
                    if (p.op == PredicateOperator::Contains) {
                        Value target = p.constants[0];
                        return exists(path, 0, "t0", [&](const std::string& a) { return a + ".Z_PK = " + bind(target); });
                    }
                    // Only the existence of a member matters, so the inner condition is constant.
                    // Besides CONTAINS, resolveNode() lets nothing but nil tests on a set get
                    // here: == nil asks for no member, != nil for at least one.
                    std::string e = exists(path, 0, "t0", [](const std::string&) { return std::string("1"); });
                    return p.op == PredicateOperator::Equal ? "NOT " + e : e;
                }
                // The whole comparison sits inside EXISTS and starts at the member's alias, so it
                // is tested on one member at a time, like the loop in evaluateComparison().
                return exists(path, 0, "t0", [&](const std::string& a) {
                    return "(" + comparison(p, scalar(path, manyStep + 1, path.steps.size(), a)) + ")";
                });
            }
        }
        return "0";
    }
};

}  // namespace

bool ResolvedPath::usesRelationships() const {
    // A path of one attribute is the only kind that answers false. "SELF" answers true although it
    // makes no hop, because it ends at an object.
    return steps.size() > 1 || end != End::Attribute;
}

bool ResolvedPredicate::usesRelationships() const {
    if (kind == Predicate::Kind::Comparison) return path.usesRelationships();
    for (auto& c : children)
        if (c.usesRelationships()) return true;
    return false;
}

size_t ResolvedPredicate::parameterCount() const {
    // An upper bound on the placeholders: nil constants are counted here but written as IS NULL
    // without a bind. "a == nil AND b IN {1, 2}" counts 3 and binds 2.
    size_t n = kind == Predicate::Kind::Comparison ? constants.size() : 0;
    for (auto& c : children) n += c.parameterCount();
    return n;
}

Result<ResolvedPredicate> resolvePredicate(const EntityModel& model, uint32_t entity, const Predicate& p,
                                           uint32_t storeNumber) {
    // The store number is there to reject object constants that come from another store.
    return resolveNode(model, entity, p, storeNumber);
}

Result<std::vector<ResolvedSort>> resolveSorts(const EntityModel& model, uint32_t entity,
                                               const std::vector<SortDescriptor>& sorts) {
    std::vector<ResolvedSort> out;
    for (auto& s : sorts) {
        RH_ASSIGN_OR_RETURN(auto path, resolvePath(model, entity, s.keyPath, false));
        // resolvePath() already refuses to go through a to-many without ANY, but lets a path end
        // on one; this catches that case. A path that ends on a to-one is accepted and sorts by
        // the target's row key.
        if (path.anyStep >= 0) return predicateError("cannot sort by a to-many key path " + s.keyPath);
        out.push_back({std::move(path), s.ascending});
    }
    return out;
}

int compareValues(const Value& a, const Value& b) {
    int ra = rank(a), rb = rank(b);
    // Different ranks settle the order at once, so the cases below see two values of the same
    // rank.
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 0: return 0;
        case 1: {
            int64_t ia, ib;
            // Integers are compared as integers because a double is exact only up to 2^53: as
            // doubles, 9007199254740993 and 9007199254740992 would be equal, and two different row
            // keys could match.
            if (exactInt(a, ia) && exactInt(b, ib)) return ia < ib ? -1 : ia > ib ? 1 : 0;
            double da = asDouble(a), db = asDouble(b);
            return da < db ? -1 : da > db ? 1 : 0;
        }
        case 2: {
            // Compares byte by byte without regard to language, as SQLite's default BINARY
            // collation does.
            int c = a.ifString()->compare(*b.ifString());
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        case 3: {
            const Bytes& x = *a.ifData();
            const Bytes& y = *b.ifData();
            // A value that is the beginning of a longer one sorts before it.
            return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()) ? -1 : (x == y ? 0 : 1);
        }
        default: return 0;
    }
}

// Expects a tree from resolvePredicate(), with pk and row describing the same candidate. AND and
// OR stop at the first child that settles the answer, so `read` may not be called for the rest.
bool evaluate(const ResolvedPredicate& p, int64_t pk, const std::vector<Value>& row, const PropertyReader& read) {
    switch (p.kind) {
        case Predicate::Kind::True: return true;
        case Predicate::Kind::False: return false;
        case Predicate::Kind::Not: return !evaluate(p.children[0], pk, row, read);
        case Predicate::Kind::And:
            for (auto& c : p.children)
                if (!evaluate(c, pk, row, read)) return false;
            return true;
        case Predicate::Kind::Or:
            for (auto& c : p.children)
                if (evaluate(c, pk, row, read)) return true;
            return false;
        case Predicate::Kind::Comparison: return evaluateComparison(p, pk, row, read);
    }
    return false;
}

Value pathValue(const ResolvedPath& path, int64_t pk, const std::vector<Value>& row, const PropertyReader& read) {
    // Suits the paths of resolveSorts(), which contain no to-many. "SELF" gives the row key, and a
    // nil hop gives Null.
    return walk(path, 0, path.steps.size(), pk, &row, read);
}

Result<SqlFragment> compileWhere(const EntityModel& model, const ResolvedPredicate& p) {
    SqlBuilder b{model, {}, 1};
    // Building the text also fills b.out.binds, so the two belong together: the numbers in the
    // text index that list. The text refers to the candidate row as t0, and the query around it
    // must use that alias.
    std::string sql = b.node(p);
    b.out.sql = std::move(sql);
    // A member of a local is not moved implicitly, so without std::move the text and the binds
    // would be copied.
    return std::move(b.out);
}

std::string compileOrderBy(const EntityModel& model, const std::vector<ResolvedSort>& sorts) {
    // Aliases start at t100 here, where compileWhere() starts at t1. scalar() binds nothing, so
    // returning the text alone loses no values.
    SqlBuilder b{model, {}, 100};
    std::string out;
    for (auto& s : sorts) {
        out += b.scalar(s.path, 0, s.path.steps.size(), "t0");
        out += s.ascending ? " ASC, " : " DESC, ";
    }
    // The row key breaks ties, so equal sort values still have one fixed order and a limit or
    // offset cuts at a definite place. It also completes the list after the last comma, and with
    // no sorts it is the whole order.
    out += "t0.Z_PK ASC";
    return out;
}

}  // namespace rh::entity_detail
