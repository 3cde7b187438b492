// The value transformers and the conversions the mapper applies to attribute types.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/mapping/MappingError.h"
#include "platform/mapping/ObjectMapper.h"
#include "platform/mapping/ValueTransformer.h"

namespace rh {
namespace {

// In milliseconds this is 1418000000123. A double of this size moves in steps of about 2.4e-7 s,
// so the .123 is not held exactly and the tests compare it within a tolerance.
const Date kSample = Date::fromSeconds(1418000000.123);

// Integers, doubles and text all go through the same division by 1000, so -1500 gives -1.5 s, a
// time before 1970. Whitespace around the digits is ignored, a fraction of a millisecond survives,
// and 0 is a real date rather than a missing one.
TEST(MillisecondDateTransformer, NumbersAndDecimalTextAreMillisecondsSince1970) {
    MillisecondDateTransformer t;
    struct Case {
        Value input;
        double seconds;
    } cases[] = {
        {Value(int64_t(1418000000123)), 1418000000.123},
        {Value("1418000000123"), 1418000000.123},
        {Value("  1418000000123\n"), 1418000000.123},
        {Value(1418000000123.0), 1418000000.123},
        {Value("1418000000123.5"), 1418000000.1235},
        {Value(int64_t(-1500)), -1.5},
        {Value(0), 0.0},
    };
    for (auto& c : cases) {
        auto d = t.transform(c.input, ValueClass::Date);
        ASSERT_TRUE(d.ok()) << c.input.debugDescription() << ": " << d.error().debugDescription();
        ASSERT_TRUE(d->isDate()) << c.input.debugDescription();
        // The tolerance of 1e-6 s is a few double steps wide at this size, yet still far below one
        // millisecond.
        EXPECT_NEAR(d->ifDate()->secondsSince1970(), c.seconds, 1e-6) << c.input.debugDescription();
    }
}

// Empty text and malformed text end differently. The first is a success holding null, so a caller
// has to look at isNull() as well as ok() before using the date.
TEST(MillisecondDateTransformer, BlankTextIsNoDateAndOtherTextFailsWith3002) {
    MillisecondDateTransformer t;
    for (const char* blank : {"", "   ", "\n\t "}) {
        auto d = t.transform(Value(blank), ValueClass::Date);
        ASSERT_TRUE(d.ok());
        EXPECT_TRUE(d->isNull());
    }
    // The whole text has to be a plain decimal number. Digits followed by letters, a grouping
    // comma, an exponent, a doubled sign and a point without digits are all refused, and nothing
    // is read from the valid beginning of "12abc".
    for (const char* bad : {"yesterday", "12abc", "1,418", "1e3", "--5", "."}) {
        auto d = t.transform(Value(bad), ValueClass::Date);
        ASSERT_FALSE(d.ok()) << bad;
        EXPECT_TRUE(d.error().is(kValueTransformerErrorDomain, ValueTransformerErrorCode::TransformationFailed)) << bad;
        // The message has to quote the refused text, so that a failed mapping can be traced to its
        // value.
        EXPECT_NE(d.error().localizedDescription().find(bad), std::string::npos);
    }
}

// Each call breaks one side only, which ties the error code to that side: an array going to a date
// has a bad input, a number going to a dictionary has a bad output. Both messages list the
// accepted kinds in the same order.
TEST(MillisecondDateTransformer, WrongInputOrOutputKindsFailWith3000And3001) {
    MillisecondDateTransformer t;
    auto in = t.transform(Value::array({Value(1)}), ValueClass::Date);
    ASSERT_FALSE(in.ok());
    EXPECT_TRUE(in.error().is(kValueTransformerErrorDomain, ValueTransformerErrorCode::UntransformableInputValue));
    EXPECT_EQ(in.error().localizedDescription(),
              "Expected an `inputValue` of type `number, string, date`, but got a `array`.");
    auto out = t.transform(Value(5), ValueClass::Dictionary);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().is(kValueTransformerErrorDomain, ValueTransformerErrorCode::UnsupportedOutputClass));
    EXPECT_EQ(out.error().localizedDescription(),
              "Expected an `outputValueClass` of type `number, string, date`, but got a `dictionary`.");
    // Number and string are each accepted kinds, but the pair is judged together and this one has
    // no date on either side.
    EXPECT_FALSE(t.validatesTransformation(ValueClass::Number, ValueClass::String));
    EXPECT_FALSE(t.validatesTransformation(ValueClass::Array, ValueClass::Date));
    EXPECT_TRUE(t.validatesTransformation(ValueClass::Date, ValueClass::String));
}

TEST(MillisecondDateTransformer, DatesBecomeMillisecondNumbersAndTextThatReadBack) {
    MillisecondDateTransformer t;
    auto n = t.transform(Value(kSample), ValueClass::Number);
    ASSERT_TRUE(n.ok());
    ASSERT_TRUE(n->isDouble());
    // The tolerance here is in milliseconds, so 1e-3 allows an error of one microsecond.
    EXPECT_NEAR(*n->ifDouble(), 1418000000123.0, 1e-3);
    auto s = t.transform(Value(kSample), ValueClass::String);
    ASSERT_TRUE(s.ok());
    // The text form is compared exactly: no fraction, no exponent and no trace of the rounding in
    // the double.
    EXPECT_EQ(*s->ifString(), "1418000000123");
    auto back = t.transform(s.value(), ValueClass::Date);
    ASSERT_TRUE(back.ok());
    EXPECT_NEAR(back->ifDate()->secondsSince1970(), kSample.secondsSince1970(), 1e-6);
}

// The same number 1000 reads as 1000 s with the default chain and as 1 s once the millisecond
// transformer has taken over. The chain is shared by the whole process, so the test resets it on
// entry and again on exit.
TEST(DefaultValueTransformer, SwappingTheSecondsTransformerForMillisecondsChangesHowNumbersReadAsDates) {
    resetDefaultValueTransformerForTesting();
    auto& chain = defaultValueTransformer();
    auto seconds = chain.transform(Value(1000), ValueClass::Date);
    ASSERT_TRUE(seconds.ok());
    EXPECT_DOUBLE_EQ(seconds->ifDate()->secondsSince1970(), 1000.0);

    // Removal reports whether something was found, so the second call with the same name returns
    // false. After it no transformer in the chain turns a number into a date, which shows the
    // seconds one was the only provider.
    EXPECT_TRUE(chain.removeValueTransformerNamed(kSecondsSince1970DateTransformerName));
    EXPECT_FALSE(chain.removeValueTransformerNamed(kSecondsSince1970DateTransformerName));
    EXPECT_FALSE(chain.validatesTransformation(ValueClass::Number, ValueClass::Date));
    chain.addValueTransformer(std::make_shared<MillisecondDateTransformer>());
    // A newly added transformer goes to the end of the list.
    EXPECT_EQ(chain.valueTransformers().back()->name(), kMillisecondDateTransformerName);
    auto ms = chain.transform(Value(1000), ValueClass::Date);
    ASSERT_TRUE(ms.ok());
    EXPECT_DOUBLE_EQ(ms->ifDate()->secondsSince1970(), 1.0);
    resetDefaultValueTransformerForTesting();
}

TEST(DecimalNumbers, ReadsWholeNumbersExactlyAndFractionsAsDoubles) {
    // This is 2^53 + 1, which a double cannot hold: parsing through one would give
    // 9007199254740992. Whole numbers therefore have to be read as integers.
    auto big = parseDecimalNumber("9007199254740993");
    ASSERT_TRUE(big.ok());
    ASSERT_TRUE(big->isInt());
    EXPECT_EQ(*big->ifInt(), 9007199254740993);
    auto min = parseDecimalNumber("-9223372036854775808");
    ASSERT_TRUE(min.ok() && min->isInt());
    EXPECT_EQ(*min->ifInt(), INT64_MIN);
    // Twenty digits exceed the int64 range, so the result falls back to a double instead of
    // failing or wrapping.
    auto huge = parseDecimalNumber("99999999999999999999");
    ASSERT_TRUE(huge.ok() && huge->isDouble());
    auto half = parseDecimalNumber(".5");
    ASSERT_TRUE(half.ok() && half->isDouble());
    EXPECT_DOUBLE_EQ(*half->ifDouble(), 0.5);
    EXPECT_FALSE(parseDecimalNumber("").ok());
    EXPECT_FALSE(parseDecimalNumber("+").ok());
    EXPECT_EQ(formatDecimalNumber(1.5), "1.5");
    // Rounding to zero also drops the sign, so the text is "0" and not "-0".
    EXPECT_EQ(formatDecimalNumber(-0.0001), "0");
    // Large values are written out in full: 1e300 has 301 digits, with no exponent.
    EXPECT_EQ(formatDecimalNumber(1e300).size(), 301u);
}

// How one JSON value lands in each attribute type.
TEST(ValueConversion, JsonFormsIntoAttributeTypes) {
    // Another test swaps a transformer in this shared chain, so the table starts from the default
    // set.
    resetDefaultValueTransformerForTesting();
    auto chain = defaultValueTransformer().snapshot();
    struct Case {
        Value json;
        AttributeType type;
        Value expected;  // null + fails=true: must fail
        bool fails = false;
    } cases[] = {
        {Value(12), AttributeType::Int32, Value(12)},
        {Value("12"), AttributeType::Int32, Value(12)},
        {Value(" -7 "), AttributeType::Int64, Value(-7)},
        {Value(true), AttributeType::Int32, Value(1)},
        {Value(12.9), AttributeType::Int64, Value(12)},
        {Value(-12.9), AttributeType::Int64, Value(-12)},
        {Value(int64_t(3000000000)), AttributeType::Int32, Value(), true},
        {Value("9223372036854775807"), AttributeType::Int64, Value(INT64_MAX)},
        {Value(1e30), AttributeType::Int64, Value(), true},
        {Value("abc"), AttributeType::Int64, Value(), true},
        {Value::array({}), AttributeType::Int64, Value(), true},
        {Value::dictionary({{"b", 1}, {"a", Value::array({true})}}), AttributeType::String, Value(R"({"a":[true],"b":1})")},
        {Value(3), AttributeType::Double, Value(3.0)},
        {Value("2.5"), AttributeType::Double, Value(2.5)},
        {Value(0), AttributeType::Bool, Value(false)},
        {Value(2), AttributeType::Bool, Value(true)},
        {Value("true"), AttributeType::Bool, Value(true)},
        {Value("NO"), AttributeType::Bool, Value(false)},
        {Value("1"), AttributeType::Bool, Value(true)},
        {Value("maybe"), AttributeType::Bool, Value(), true},
        {Value(123), AttributeType::String, Value("123")},
        {Value(2.5), AttributeType::String, Value("2.5")},
        {Value(true), AttributeType::String, Value("true")},
        {Value(false), AttributeType::String, Value("false")},
        {Value("x"), AttributeType::String, Value("x")},
        {Value::dictionary({{"a", 1}}), AttributeType::Transformable, Value::dictionary({{"a", 1}})},
        {Value(), AttributeType::Int64, Value()},
    };
    // Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12. Values outside the
    // target range fail instead of wrapping: 3000000000 is above the Int32 limit of 2147483647. A
    // dictionary becomes JSON text with "a" before "b", although the input names "b" first. Null
    // converts to null and counts as a success.
    for (auto& c : cases) {
        auto r = ObjectMapper::convertValue(c.json, c.type, *chain);
        // A failed conversion has no value to compare, so the row ends here.
        if (c.fails) {
            EXPECT_FALSE(r.ok()) << c.json.debugDescription() << " -> " << attributeTypeName(c.type);
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.json.debugDescription() << " -> " << attributeTypeName(c.type) << ": "
                            << r.error().debugDescription();
        EXPECT_EQ(r.value(), c.expected) << c.json.debugDescription() << " -> " << attributeTypeName(c.type);
    }
}

}  // namespace
}  // namespace rh
