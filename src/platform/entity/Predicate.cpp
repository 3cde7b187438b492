/*
 * Builds the condition trees that fetch requests carry, prints them as text, and splits a sort
 * list into descriptors. Each factory fills a fresh node and passes it to the private constructor,
 * which keeps it behind a pointer to const, so copies of a predicate share one tree and no node
 * changes once it is wrapped. Nothing is checked at this stage: an unknown key path or a constant
 * of the wrong type is stored as given. The operators && and || flatten groups of their own kind,
 * and description() walks the finished tree recursively.
 */
#include "platform/entity/Predicate.h"

namespace rh {

namespace {

// Returned as non-const so that a factory can fill it in; once moved into a Predicate it is
// reachable only through a const pointer.
std::shared_ptr<Predicate::Node> makeNode(Predicate::Kind k) {
    auto n = std::make_shared<Predicate::Node>();
    n->kind = k;
    return n;
}

std::string opText(PredicateOperator op) {
    switch (op) {
        case PredicateOperator::Equal: return "==";
        case PredicateOperator::NotEqual: return "!=";
        case PredicateOperator::Less: return "<";
        case PredicateOperator::LessOrEqual: return "<=";
        case PredicateOperator::Greater: return ">";
        case PredicateOperator::GreaterOrEqual: return ">=";
        case PredicateOperator::In: return "IN";
        case PredicateOperator::NotIn: return "NOT IN";
        case PredicateOperator::Contains: return "CONTAINS";
        case PredicateOperator::BeginsWith: return "BEGINSWITH";
        case PredicateOperator::EndsWith: return "ENDSWITH";
    }
    // The switch names every operator and has no default, so a compiler can warn when one is
    // added; only a value outside the enum gets here.
    return "?";
}

std::string valueText(const Value& v) {
    if (v.isNull()) return "nil";
    if (v.isString()) return "\"" + *v.ifString() + "\"";
    if (v.isBool()) return *v.ifBool() ? "YES" : "NO";
    return v.debugDescription();
}

}  // namespace

// Even the default predicate gets a node, so kind() and node() dereference node_ without a null
// test. A moved-from predicate has none and must not be read.
Predicate::Predicate() : node_(makeNode(Kind::True)) {}
Predicate Predicate::alwaysTrue() { return Predicate(); }
Predicate Predicate::alwaysFalse() { return Predicate(makeNode(Kind::False)); }

Predicate Predicate::compare(std::string keyPath, PredicateOperator op, Value constant, bool ci) {
    auto n = makeNode(Kind::Comparison);
    n->keyPath = std::move(keyPath);
    n->op = op;
    n->caseInsensitive = ci;
    // An array given to IN or NOT IN is spread into the set: {1, 2} gives two values, an empty
    // array an empty set. A constant that is not an array becomes a set of one. With any other
    // operator an array stays a single constant.
    if ((op == PredicateOperator::In || op == PredicateOperator::NotIn) && constant.isArray())
        n->values = *constant.ifArray();
    else
        n->values.push_back(std::move(constant));
    return Predicate(std::move(n));
}

Predicate Predicate::in(std::string keyPath, std::vector<Value> values) {
    auto n = makeNode(Kind::Comparison);
    n->keyPath = std::move(keyPath);
    n->op = PredicateOperator::In;
    n->values = std::move(values);
    return Predicate(std::move(n));
}

Predicate Predicate::notIn(std::string keyPath, std::vector<Value> values) {
    auto n = makeNode(Kind::Comparison);
    n->keyPath = std::move(keyPath);
    n->op = PredicateOperator::NotIn;
    // An empty set is kept as it is: NOT IN then holds on every row, and IN on none.
    n->values = std::move(values);
    return Predicate(std::move(n));
}

Predicate Predicate::compare(std::string keyPath, PredicateOperator op, ObjectID object) {
    auto n = makeNode(Kind::Comparison);
    n->keyPath = std::move(keyPath);
    n->op = op;
    // Tells readers to use objects and ignore values. An id with row key 0 is stored unchanged and
    // becomes a nil constant when the predicate is resolved.
    n->objectOperand = true;
    n->objects.push_back(object);
    return Predicate(std::move(n));
}

Predicate Predicate::in(std::string keyPath, std::vector<ObjectID> objects) {
    auto n = makeNode(Kind::Comparison);
    n->keyPath = std::move(keyPath);
    n->op = PredicateOperator::In;
    n->objectOperand = true;
    n->objects = std::move(objects);
    return Predicate(std::move(n));
}

Predicate Predicate::notIn(std::string keyPath, std::vector<ObjectID> objects) {
    auto n = makeNode(Kind::Comparison);
    n->keyPath = std::move(keyPath);
    n->op = PredicateOperator::NotIn;
    n->objectOperand = true;
    n->objects = std::move(objects);
    return Predicate(std::move(n));
}

Predicate Predicate::any(std::string keyPath, PredicateOperator op, Value constant, bool ci) {
    Predicate p = compare(std::move(keyPath), op, std::move(constant), ci);
    // The node made by compare() is const, so the flag is set on a copy. Going through compare()
    // keeps its unpacking of an array for IN.
    auto n = std::make_shared<Node>(*p.node_);
    n->any = true;
    return Predicate(std::move(n));
}

Predicate Predicate::allOf(std::vector<Predicate> parts) {
    // Parts are kept as given, with no flattening and no dropping of TRUE. An empty list makes a
    // group that evaluates to true; for anyOf() it evaluates to false.
    auto n = makeNode(Kind::And);
    n->children = std::move(parts);
    return Predicate(std::move(n));
}

Predicate Predicate::anyOf(std::vector<Predicate> parts) {
    auto n = makeNode(Kind::Or);
    n->children = std::move(parts);
    return Predicate(std::move(n));
}

Predicate Predicate::negation(Predicate p) {
    auto n = makeNode(Kind::Not);
    n->children.push_back(std::move(p));
    return Predicate(std::move(n));
}

Predicate operator&&(Predicate a, Predicate b) {
    // TRUE changes nothing in an AND, so a filter can be built up from a default Predicate without
    // leaving a TRUE in the tree. FALSE gets no such shortcut.
    if (a.isTrue()) return b;
    if (b.isTrue()) return a;
    std::vector<Predicate> parts;
    for (auto* p : {&a, &b}) {
        // Splices in the children of an AND operand: (x AND y) && z becomes one group of three, in
        // the same order, and not a group within a group.
        if (p->kind() == Predicate::Kind::And)
            parts.insert(parts.end(), p->node().children.begin(), p->node().children.end());
        else
            parts.push_back(*p);
    }
    return Predicate::allOf(std::move(parts));
}

Predicate operator||(Predicate a, Predicate b) {
    // No operand is simplified away here: TRUE || x stays a group of two.
    std::vector<Predicate> parts;
    for (auto* p : {&a, &b}) {
        if (p->kind() == Predicate::Kind::Or)
            parts.insert(parts.end(), p->node().children.begin(), p->node().children.end());
        else
            parts.push_back(*p);
    }
    return Predicate::anyOf(std::move(parts));
}

Predicate operator!(Predicate a) { return Predicate::negation(std::move(a)); }

std::string Predicate::description() const {
    const Node& n = *node_;
    switch (n.kind) {
        case Kind::True: return "TRUEPREDICATE";
        case Kind::False: return "FALSEPREDICATE";
        // negation() adds exactly one child, so children[0] exists.
        case Kind::Not: return "NOT (" + n.children[0].description() + ")";
        case Kind::And:
        case Kind::Or: {
            std::string out;
            for (size_t i = 0; i < n.children.size(); ++i) {
                if (i) out += n.kind == Kind::And ? " AND " : " OR ";
                // Only a group inside a group needs parentheses, as in x AND (y OR z); a NOT child
                // brings its own.
                bool wrap = n.children[i].kind() == Kind::And || n.children[i].kind() == Kind::Or;
                if (wrap) out.push_back('(');
                out.append(n.children[i].description());
                if (wrap) out.push_back(')');
            }
            return out;
        }
        case Kind::Comparison: {
            std::string out = n.any ? "ANY " : "";
            out += n.keyPath + " " + opText(n.op);
            if (n.caseInsensitive) out += "[c]";
            out += " ";
            bool many = n.op == PredicateOperator::In || n.op == PredicateOperator::NotIn;
            if (many) out += "{";
            // objectOperand decides which of the two lists holds the constants; the other one is
            // empty.
            size_t count = n.objectOperand ? n.objects.size() : n.values.size();
            for (size_t i = 0; i < count; ++i) {
                if (i) out += ", ";
                if (n.objectOperand)
                    out += n.objects[i].isValid() ? n.objects[i].uriRepresentation() : "nil";
                else
                    out += valueText(n.values[i]);
            }
            if (many) out += "}";
            return out;
        }
    }
    return "?";
}

std::vector<SortDescriptor> sortDescriptorsFromList(std::string_view list, bool ascending) {
    std::vector<SortDescriptor> out;
    size_t start = 0;
    // The test is <= so that the text after the last comma is read too; start then becomes size +
    // 1 and ends the loop. "a,,b" gives "a", an empty part and "b", and the empty part is dropped
    // below, as is one made only of spaces.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view part = list.substr(start, comma - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (!part.empty()) out.push_back({std::string(part), ascending});
        start = comma + 1;
    }
    return out;
}

}  // namespace rh
