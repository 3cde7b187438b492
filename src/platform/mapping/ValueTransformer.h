// Value transformers: the conversions the mapper applies between the kinds of JSON values and the
// kinds its targets hold (a numeric string into a number, a number into a date...).
//
// The mapper converts every value through one process-wide chain, defaultValueTransformer(): the
// first transformer of the chain that accepts the pair (input kind, output kind) converts it. Out of
// the box the chain holds, in this order: the identity (same kind in and out), string to number,
// number to string, and seconds since 1970 <-> date. The app's start-up replaces the last one by the
// millisecond date transformer (the server's times are milliseconds since 1970):
//
//   auto& chain = defaultValueTransformer();
//   chain.removeValueTransformerNamed(kSecondsSince1970DateTransformerName);
//   chain.addValueTransformer(std::make_shared<MillisecondDateTransformer>());
//
// Transformers are immutable and safe on any thread. The chain may be changed from any thread;
// a mapping run takes one snapshot of it when it starts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

// The kinds a transformer tells apart. Booleans, integers and doubles are all Number.
enum class ValueClass { Null, Number, String, Date, Data, Array, Dictionary, Other };
ValueClass valueClassOf(const Value& v);
std::string_view valueClassName(ValueClass c);

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual std::string_view name() const = 0;
    // True when this transformer converts `input` values into `output` values.
    virtual bool validatesTransformation(ValueClass input, ValueClass output) const = 0;
    virtual Result<Value> transform(const Value& input, ValueClass output) const = 0;
};

inline constexpr std::string_view kIdentityTransformerName = "identity";
inline constexpr std::string_view kStringToNumberTransformerName = "string-to-number";
inline constexpr std::string_view kNumberToStringTransformerName = "number-to-string";
inline constexpr std::string_view kSecondsSince1970DateTransformerName = "seconds-since-1970-date";
inline constexpr std::string_view kMillisecondDateTransformerName = "millisecond-date";

std::shared_ptr<const ValueTransformer> makeIdentityTransformer();
// "12" -> 12, "-3.5" -> -3.5, "true"/"false"/"yes"/"no" (any case) -> a flag; other text fails
// with TransformationFailed.
std::shared_ptr<const ValueTransformer> makeStringToNumberTransformer();
// 12 -> "12", 2.5 -> "2.5", true/false -> "true"/"false".
std::shared_ptr<const ValueTransformer> makeNumberToStringTransformer();
// Numbers and numeric strings as seconds since 1970 <-> dates.
std::shared_ptr<const ValueTransformer> makeSecondsSince1970DateTransformer();

// Milliseconds since 1970 (a number or a decimal string) <-> dates.
//   number -> date: number / 1000 seconds since 1970;
//   string -> date: trimmed of white space and line ends; empty gives null (no date, success);
//                   otherwise read by the shared decimal number reader, failing with 3002;
//   date -> number: seconds * 1000 as a double; date -> string: the same, written in decimal.
// An input that is no number, string or date fails with 3000; an output kind other than number,
// string or date fails with 3001.
class MillisecondDateTransformer final : public ValueTransformer {
public:
    std::string_view name() const override { return kMillisecondDateTransformerName; }
    bool validatesTransformation(ValueClass input, ValueClass output) const override;
    Result<Value> transform(const Value& input, ValueClass output) const override;
};

// An ordered chain of transformers; itself a transformer (the first one that validates the pair
// converts it; when none does, the conversion fails with UnsupportedOutputClass).
class CompoundValueTransformer final : public ValueTransformer {
public:
    using List = std::vector<std::shared_ptr<const ValueTransformer>>;

    CompoundValueTransformer() : list_(std::make_shared<const List>()) {}
    explicit CompoundValueTransformer(List list) : list_(std::make_shared<const List>(std::move(list))) {}

    std::string_view name() const override { return "compound"; }
    bool validatesTransformation(ValueClass input, ValueClass output) const override;
    Result<Value> transform(const Value& input, ValueClass output) const override;

    void addValueTransformer(std::shared_ptr<const ValueTransformer> t);  // appended after all others
    void insertValueTransformer(std::shared_ptr<const ValueTransformer> t, size_t index);
    bool removeValueTransformerNamed(std::string_view name);
    List valueTransformers() const { return *snapshot(); }
    std::shared_ptr<const List> snapshot() const;
    void setValueTransformers(List list);

    // Converts with a snapshot taken earlier (what a mapping run uses).
    static Result<Value> transformWith(const List& list, const Value& input, ValueClass output);

private:
    mutable std::mutex mu_;
    std::shared_ptr<const List> list_;
};

// The process-wide chain every mapping uses (see the header comment for its initial content).
CompoundValueTransformer& defaultValueTransformer();
// Puts the initial chain back.
void resetDefaultValueTransformerForTesting();

// The shared decimal number reader and writer of the date transformer (locale-independent).
// Reads an optional sign, digits and an optional fraction ("1418000000000", "-2.5", ".5"); a whole
// number comes back as an exact 64-bit integer, anything else as a double. Other text fails with
// TransformationFailed and a message naming the text.
Result<Value> parseDecimalNumber(std::string_view text);
// Up to three fraction digits, no grouping: 1418000000000 -> "1418000000000", 1.5 -> "1.5".
std::string formatDecimalNumber(double value);

}  // namespace rh
