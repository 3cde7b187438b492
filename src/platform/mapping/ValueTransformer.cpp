/*
 * Converts values from one kind to another through an ordered chain in which the first transformer
 * that accepts the pair of kinds does the work. The chain's list is never altered once published:
 * each change builds a new list and swaps the pointer under the mutex, so readers can walk a
 * snapshot without holding the lock. Text becomes numbers and dates through one decimal reader,
 * and dates become text through the matching writer. Callers may use a transformer directly, so
 * each transform checks the kinds again and reports a mismatch as an error.
 */
#include "platform/mapping/ValueTransformer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/base/Strings.h"
#include "platform/mapping/MappingError.h"
#include "platform/base/TestingResets.h"

namespace rh {

// Flags, integers and doubles fall into one class, so the identity transformer passes a flag
// through unchanged where a number is asked for.
ValueClass valueClassOf(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return ValueClass::Null;
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::Double: return ValueClass::Number;
        case Value::Kind::String: return ValueClass::String;
        case Value::Kind::Date: return ValueClass::Date;
        case Value::Kind::Data: return ValueClass::Data;
        case Value::Kind::Array: return ValueClass::Array;
        case Value::Kind::Dictionary: return ValueClass::Dictionary;
        case Value::Kind::Reference: return ValueClass::Other;
    }
    return ValueClass::Other;
}

std::string_view valueClassName(ValueClass c) {
    switch (c) {
        case ValueClass::Null: return "null";
        case ValueClass::Number: return "number";
        case ValueClass::String: return "string";
        case ValueClass::Date: return "date";
        case ValueClass::Data: return "data";
        case ValueClass::Array: return "array";
        case ValueClass::Dictionary: return "dictionary";
        case ValueClass::Other: return "object";
    }
    return "object";
}

namespace {

Error transformError(ValueTransformerErrorCode code, std::string message) {
    return Error(kValueTransformerErrorDomain, code, message);
}

// Used both by single transformers for a pair they do not convert and by the chain when none of
// its members accepts the pair.
Error unsupportedPair(std::string_view who, ValueClass in, ValueClass out) {
    return transformError(ValueTransformerErrorCode::UnsupportedOutputClass,
                          std::string(who) + " cannot turn a " + std::string(valueClassName(in)) + " into a " +
                              std::string(valueClassName(out)));
}

class IdentityTransformer final : public ValueTransformer {
public:
    std::string_view name() const override { return kIdentityTransformerName; }
    bool validatesTransformation(ValueClass in, ValueClass out) const override { return in == out; }
    Result<Value> transform(const Value& input, ValueClass output) const override {
        if (valueClassOf(input) != output) return unsupportedPair(name(), valueClassOf(input), output);
        return input;
    }
};

class StringToNumberTransformer final : public ValueTransformer {
public:
    std::string_view name() const override { return kStringToNumberTransformerName; }
    bool validatesTransformation(ValueClass in, ValueClass out) const override {
        return in == ValueClass::String && out == ValueClass::Number;
    }
    // The four words are tried before the number reader and give flags, while "1" gives the
    // integer 1. Empty or blank text has no digits and therefore fails, unlike in the date
    // transformers, where it means null.
    Result<Value> transform(const Value& input, ValueClass output) const override {
        if (!input.isString() || output != ValueClass::Number)
            return unsupportedPair(name(), valueClassOf(input), output);
        std::string text = trim(*input.ifString());
        if (equalsIgnoringCase(text, "true") || equalsIgnoringCase(text, "yes")) return Value(true);
        if (equalsIgnoringCase(text, "false") || equalsIgnoringCase(text, "no")) return Value(false);
        return parseDecimalNumber(text);
    }
};

class NumberToStringTransformer final : public ValueTransformer {
public:
    std::string_view name() const override { return kNumberToStringTransformerName; }
    bool validatesTransformation(ValueClass in, ValueClass out) const override {
        return in == ValueClass::Number && out == ValueClass::String;
    }
    Result<Value> transform(const Value& input, ValueClass output) const override {
        if (!input.isNumber() || output != ValueClass::String)
            return unsupportedPair(name(), valueClassOf(input), output);
        // Flags share the Number class, so they are picked out here to be written as words before
        // the general number text is used.
        if (auto* b = input.ifBool()) return Value(*b ? "true" : "false");
        return Value(input.stringValue());
    }
};

// Reads a number or numeric string as a count of `unit` seconds since 1970.
Result<Value> numberToDate(const Value& input, double unit) {
    if (auto* i = input.ifInt()) {
        // Whole seconds and the remainder are converted apart to keep large integers precise:
        // 1418000000123 becomes 1418000000 + 0.123. Division truncates toward zero and the
        // remainder keeps the sign, so -1500 gives -1 + -0.5 = -1.5. The exact comparison works
        // because the millisecond callers pass the same literal.
        if (unit == 0.001) return Value(Date::fromSeconds(double(*i / 1000) + double(*i % 1000) / 1000.0));
        return Value(Date::fromSeconds(double(*i) * unit));
    }
    double d = input.doubleValue();
    // A double given directly as input can be NaN or infinite; numbers read from text have already
    // been checked by parseDecimalNumber.
    if (!std::isfinite(d))
        return transformError(ValueTransformerErrorCode::TransformationFailed, "the number is not finite");
    return Value(Date::fromSeconds(d * unit));
}

class SecondsDateTransformer final : public ValueTransformer {
public:
    std::string_view name() const override { return kSecondsSince1970DateTransformerName; }
    // Accepts numbers and strings to dates and back. Date to date is not accepted here; in the
    // initial chain the identity transformer takes that pair.
    bool validatesTransformation(ValueClass in, ValueClass out) const override {
        return ((in == ValueClass::Number || in == ValueClass::String) && out == ValueClass::Date) ||
               (in == ValueClass::Date && (out == ValueClass::Number || out == ValueClass::String));
    }
    Result<Value> transform(const Value& input, ValueClass output) const override {
        if (!validatesTransformation(valueClassOf(input), output))
            return unsupportedPair(name(), valueClassOf(input), output);
        if (auto* d = input.ifDate()) {
            if (output == ValueClass::Number) return Value(d->secondsSince1970());
            return Value(formatDecimalNumber(d->secondsSince1970()));
        }
        if (input.isString()) {
            std::string text = trim(*input.ifString());
            // Blank text is a successful conversion to null, not an error, so a missing date does
            // not fail the value.
            if (text.empty()) return Value();
            RH_ASSIGN_OR_RETURN(Value n, parseDecimalNumber(text));
            return numberToDate(n, 1.0);
        }
        return numberToDate(input, 1.0);
    }
};

}  // namespace

// These are the same pairs that the seconds transformer accepts. If both are in one chain, the
// earlier one wins and decides whether 1500 means 1500 seconds or 1.5 seconds.
bool MillisecondDateTransformer::validatesTransformation(ValueClass in, ValueClass out) const {
    return ((in == ValueClass::Number || in == ValueClass::String) && out == ValueClass::Date) ||
           (in == ValueClass::Date && (out == ValueClass::Number || out == ValueClass::String));
}

// Checks the input kind first, then the output kind, then the pair, so an input of an unusable
// kind is reported as such even when the output kind is wrong too. Called directly, it also
// returns a date unchanged for date to date, a pair that validatesTransformation does not announce
// to a chain.
Result<Value> MillisecondDateTransformer::transform(const Value& input, ValueClass output) const {
    const ValueClass in = valueClassOf(input);
    if (in != ValueClass::Number && in != ValueClass::String && in != ValueClass::Date)
        return transformError(ValueTransformerErrorCode::UntransformableInputValue,
                              "Expected an `inputValue` of type `number, string, date`, but got a `" +
                                  std::string(valueClassName(in)) + "`.");
    if (output != ValueClass::Number && output != ValueClass::String && output != ValueClass::Date)
        return transformError(ValueTransformerErrorCode::UnsupportedOutputClass,
                              "Expected an `outputValueClass` of type `number, string, date`, but got a `" +
                                  std::string(valueClassName(output)) + "`.");
    if (in == ValueClass::Date) {
        if (output == ValueClass::Date) return input;
        // A date at 1.5 seconds gives 1500.0 as a number and "1500" as text.
        const double ms = input.ifDate()->secondsSince1970() * 1000.0;
        if (output == ValueClass::Number) return Value(ms);
        return Value(formatDecimalNumber(ms));
    }
    // Each kind is allowed by itself at this point, but one side must be a date: number to string,
    // for example, ends here.
    if (output != ValueClass::Date) return unsupportedPair(name(), in, output);
    if (in == ValueClass::String) {
        std::string text = trim(*input.ifString());
        if (text.empty()) return Value();  // no date: the attribute becomes unset
        RH_ASSIGN_OR_RETURN(Value n, parseDecimalNumber(text));
        return numberToDate(n, 0.001);
    }
    return numberToDate(input, 0.001);
}

std::shared_ptr<const ValueTransformer> makeIdentityTransformer() { return std::make_shared<IdentityTransformer>(); }
std::shared_ptr<const ValueTransformer> makeStringToNumberTransformer() {
    return std::make_shared<StringToNumberTransformer>();
}
std::shared_ptr<const ValueTransformer> makeNumberToStringTransformer() {
    return std::make_shared<NumberToStringTransformer>();
}
std::shared_ptr<const ValueTransformer> makeSecondsSince1970DateTransformer() {
    return std::make_shared<SecondsDateTransformer>();
}

// --- chain ---

std::shared_ptr<const CompoundValueTransformer::List> CompoundValueTransformer::snapshot() const {
    // The lock covers only the copy of the pointer. The returned list stays alive and unchanged
    // for as long as the caller holds it, whatever happens to the chain meanwhile.
    std::lock_guard lock(mu_);
    return list_;
}

// The new list does not depend on the old one, so it is built before the lock is taken. Its
// entries must not be null, because lookups call through each pointer without a check.
void CompoundValueTransformer::setValueTransformers(List list) {
    auto next = std::make_shared<const List>(std::move(list));
    std::lock_guard lock(mu_);
    list_ = std::move(next);
}

// A null transformer is ignored. The new one goes last, so it converts only pairs that no earlier
// member accepts.
void CompoundValueTransformer::addValueTransformer(std::shared_ptr<const ValueTransformer> t) {
    if (!t) return;
    std::lock_guard lock(mu_);
    // Copying under the lock keeps two simultaneous changes from starting at the same list, where
    // the second swap would drop the first one's change. Snapshots already handed out keep the old
    // list.
    auto next = std::make_shared<List>(*list_);
    next->push_back(std::move(t));
    list_ = std::move(next);
}

void CompoundValueTransformer::insertValueTransformer(std::shared_ptr<const ValueTransformer> t, size_t index) {
    if (!t) return;
    std::lock_guard lock(mu_);
    auto next = std::make_shared<List>(*list_);
    // An index past the end is clamped and appends; index 0 gives the transformer precedence over
    // all the others.
    next->insert(next->begin() + std::ptrdiff_t(std::min(index, next->size())), std::move(t));
    list_ = std::move(next);
}

bool CompoundValueTransformer::removeValueTransformerNamed(std::string_view name) {
    std::lock_guard lock(mu_);
    auto next = std::make_shared<List>(*list_);
    auto before = next->size();
    // Removes every transformer with this name, not just the first. When none matches, the copy is
    // dropped and the published list stays in place.
    std::erase_if(*next, [&](const auto& t) { return t->name() == name; });
    if (next->size() == before) return false;
    list_ = std::move(next);
    return true;
}

bool CompoundValueTransformer::validatesTransformation(ValueClass in, ValueClass out) const {
    auto list = snapshot();
    for (auto& t : *list)
        if (t->validatesTransformation(in, out)) return true;
    return false;
}

// Works on a list supplied by the caller, so a series of conversions can keep to one snapshot
// while the chain is being changed.
Result<Value> CompoundValueTransformer::transformWith(const List& list, const Value& input, ValueClass output) {
    const ValueClass in = valueClassOf(input);
    // The first transformer that accepts the pair is final: if it then fails, as string-to-number
    // does on "abc", its error is returned and later members are not tried.
    for (auto& t : list)
        if (t->validatesTransformation(in, output)) return t->transform(input, output);
    return unsupportedPair("no value transformer", in, output);
}

Result<Value> CompoundValueTransformer::transform(const Value& input, ValueClass output) const {
    // The temporary pointer from snapshot() lives until the call returns, which keeps the list
    // alive even if another thread replaces it during the conversion.
    return transformWith(*snapshot(), input, output);
}

namespace {
// No two of these accept the same pair, so their order does not affect results until others are
// added. A second transformer between numbers and dates has to go before the seconds one or
// replace it, or it is never chosen for those pairs.
CompoundValueTransformer::List initialChain() {
    return {makeIdentityTransformer(), makeStringToNumberTransformer(), makeNumberToStringTransformer(),
            makeSecondsSince1970DateTransformer()};
}
}  // namespace

// The chain is built on first use, which C++ makes safe when several threads arrive at once, and
// the same object is returned from then on.
CompoundValueTransformer& defaultValueTransformer() {
    static CompoundValueTransformer chain(initialChain());
    return chain;
}

// Replaces the contents rather than the object, so references to the chain stay valid; snapshots
// taken earlier still hold the previous list.
void resetDefaultValueTransformerForTesting() { defaultValueTransformer().setValueTransformers(initialChain()); }
RH_TESTING_RESET(Platform, [] { resetDefaultValueTransformerForTesting(); });

// --- decimal numbers ---

Result<Value> parseDecimalNumber(std::string_view text) {
    // The message quotes at most the first 64 characters, so long input cannot swell the error.
    auto fail = [&] {
        return transformError(ValueTransformerErrorCode::TransformationFailed,
                              "Unparseable number: \"" + std::string(text.substr(0, 64)) + "\"");
    };
    std::string_view s = text;
    bool negative = false;
    // The sign is taken off by hand because std::from_chars does not accept '+', and because the
    // magnitude is read as unsigned below.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // This scan lets through only digits and a single point. Exponents, inner spaces and words
    // such as "inf" or "nan", which the floating-point reader might accept, are refused here.
    size_t digits = 0, dot = std::string_view::npos;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            ++digits;
        } else if (s[i] == '.' && dot == std::string_view::npos) {
            dot = i;
        } else {
            return fail();
        }
    }
    // Catches "", "-" and ".", which pass the scan without containing a digit.
    if (digits == 0) return fail();
    if (dot == std::string_view::npos) {
        uint64_t magnitude = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
            if (!negative && magnitude <= uint64_t(INT64_MAX)) return Value(int64_t(magnitude));
            // The negative range reaches one further than the positive one. For
            // "-9223372036854775808" the magnitude is INT64_MAX + 1, and subtracting it from 0 as
            // unsigned wraps to the bits of INT64_MIN without signed overflow. The same digits
            // without the minus go on to be read as a double.
            if (negative && magnitude <= uint64_t(INT64_MAX) + 1) return Value(int64_t(0 - magnitude));
        }
    }
    // A fraction, or a whole number beyond 64 bits: read as a double.
    std::string copy(s);
    double d = 0;
    auto r = std::from_chars(copy.data(), copy.data() + copy.size(), d);
    // A number too large for a double fails instead of turning into infinity.
    if (r.ec != std::errc() || r.ptr != copy.data() + copy.size() || !std::isfinite(d)) return fail();
    return Value(negative ? -d : d);
}

// NaN and both infinities all come out as "NaN", which parseDecimalNumber does not read back.
std::string formatDecimalNumber(double value) {
    if (!std::isfinite(value)) return "NaN";
    char buf[400];  // the widest double in fixed notation fits
    // Three decimals are always written, so the zero trimming below stops at the point at the
    // latest: 1500 goes from "1500.000" to "1500." and then "1500", keeping its own zeros. Finer
    // parts are rounded away.
    std::snprintf(buf, sizeof buf, "%.3f", value);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative value such as -0.0004 is rounded to "-0.000" and trimmed to "-0"; the sign
    // is dropped so that zero has one spelling.
    if (s == "-0") s = "0";
    return s;
}

}  // namespace rh
