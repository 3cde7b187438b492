#include "platform/base/Digest.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rh {
namespace {

// The same value with every dictionary in it made small (in reverse key order, so the small form
// sorts what it is given).
Value madeSmall(const Value& v) {
    if (const auto* a = v.ifArray()) {
        Value::Array out;
        for (const auto& e : *a) out.push_back(madeSmall(e));
        return Value(std::move(out));
    }
    const auto* d = v.ifDictionary();
    if (!d) return v;
    Value::SmallDictionary small(d->size());
    for (auto it = d->rbegin(); it != d->rend(); ++it) small.add(it->first, madeSmall(it->second));
    return small.take();
}

TEST(ValueTest, ConversionTable) {
    struct Case {
        Value v;
        bool b;
        int64_t i;
        double d;
        std::string s;
    };
    const Case cases[] = {
        {Value(true), true, 1, 1.0, "1"},
        {Value(false), false, 0, 0.0, "0"},
        {Value(int64_t(42)), true, 42, 42.0, "42"},
        {Value(0), false, 0, 0.0, "0"},
        {Value(2.5), true, 2, 2.5, "2.5"},
        {Value("YES"), true, 0, 0.0, "YES"},
        {Value("yes"), true, 0, 0.0, "yes"},
        {Value("true"), true, 0, 0.0, "true"},
        {Value("T"), true, 0, 0.0, "T"},
        {Value("false"), false, 0, 0.0, "false"},
        {Value("no"), false, 0, 0.0, "no"},
        {Value("1"), true, 1, 1.0, "1"},
        {Value("0"), false, 0, 0.0, "0"},
        {Value("007"), true, 7, 7.0, "007"},
        {Value("  9abc"), true, 9, 9.0, "  9abc"},
        {Value("-3"), true, -3, -3.0, "-3"},
        {Value("3.75"), true, 3, 3.75, "3.75"},
        {Value(""), false, 0, 0.0, ""},
        {Value("abc"), false, 0, 0.0, "abc"},
        {Value("nan"), false, 0, 0.0, "nan"},              // no number: not NaN
        {Value("-Infinity"), false, 0, 0.0, "-Infinity"},  // no number: not an infinity
        {Value("-.5"), false, 0, -0.5, "-.5"},
        {Value(), false, 0, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.debugDescription());
        EXPECT_EQ(c.v.boolValue(), c.b);
        EXPECT_EQ(c.v.int64Value(), c.i);
        EXPECT_DOUBLE_EQ(c.v.doubleValue(), c.d);
        EXPECT_EQ(c.v.stringValue(), c.s);
    }
}

TEST(ValueTest, SixtyFourBitIntegersSurviveJson) {
    const int64_t ids[] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                           9007199254740993LL /* 2^53 + 1: not a double */, -1, 0};
    for (int64_t id : ids) {
        Value doc{{"id", Value(id)}, {"list", Value::array({Value(id), Value(1.5)})}};
        auto back = Value::fromJson(doc.toJson());
        ASSERT_TRUE(back.ok());
        EXPECT_TRUE((*back)["id"].isInt());
        EXPECT_EQ(*(*back)["id"].ifInt(), id);
        EXPECT_EQ((*back)["list"][0].int64Value(), id);
        EXPECT_TRUE((*back)["list"][1].isDouble());
        EXPECT_EQ(*back, doc);
    }
}

TEST(ValueTest, ExactInt64AcceptsNumbersAndNumericStringsOnly) {
    EXPECT_EQ(Value("9007199254740993").exactInt64(), 9007199254740993LL);
    EXPECT_EQ(Value(12.0).exactInt64(), 12);
    EXPECT_EQ(Value(" 77 ").exactInt64(), 77);
    EXPECT_FALSE(Value(12.5).exactInt64());
    EXPECT_FALSE(Value("12abc").exactInt64());
    EXPECT_FALSE(Value("").exactInt64());
    EXPECT_FALSE(Value().exactInt64());
}

TEST(ValueTest, MalformedAndHostileJsonFailCleanly) {
    EXPECT_FALSE(Value::fromJson("{\"a\":").ok());
    EXPECT_FALSE(Value::fromJson("").ok());
    EXPECT_FALSE(Value::fromJson(std::string(100000, '[')).ok());
    EXPECT_TRUE(Value::fromJson(std::string(100, '[') + std::string(100, ']')).ok());
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(Value::fromJson("\"" + std::string(1000, '[') + "\"").ok());
}

// RFC 8259: after the value only JSON white space (space, tab, line feed, carriage return) may
// follow. A NUL is no white space and no end of text, wherever it stands.
TEST(ValueTest, OnlyJsonWhiteSpaceMayFollowTheValue) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        bool accepted;
    };
    const Case cases[] = {
        {"123\0"sv, false},
        {"{}\0"sv, false},
        {"[1]\0x"sv, false},
        {"\"a\"\0"sv, false},
        {"true\0 "sv, false},
        {"\0"sv, false},
        {"\0 1"sv, false},
        {"[1,\0 2]"sv, false},
        {"\"a\0b\""sv, false},  // a raw control character inside a string
        {"123\f"sv, false},     // form feed is not JSON white space
        {"123 \t\r\n"sv, true},
        {" \n[1, 2]\t"sv, true},
        {"\"\\u0000\""sv, true},  // an escaped NUL inside a string is text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(Value::fromJson(c.text).ok(), c.accepted);
    }
    EXPECT_EQ(Value::fromJson("\"\\u0000\""sv)->stringValue(), std::string(1, '\0'));
}

TEST(ValueTest, JsonTextsParseIntoTheirValues) {
    struct Case {
        const char* text;
        std::optional<Value> want;  // nullopt: the text is refused
    };
    const Case cases[] = {
        {"null", Value()},
        {" true ", Value(true)},
        {"-0", Value(int64_t(0))},
        {"1e2", Value(100.0)},
        {"18446744073709551615", Value(18446744073709551615.0)},  // beyond 64-bit signed: a double
        {"9223372036854775807", Value(std::numeric_limits<int64_t>::max())},
        {R"("a\u00e9\n")", Value("a\u00e9\n")},
        {R"({"k":1,"k":2})", Value{{"k", Value(2)}}},  // a repeated key keeps its last value
        {R"([[],{},[{"a":[1,{"b":null}]}],"x"])",
         Value::array({Value::array({}), Value(Value::Dictionary{}),
                       Value::array({Value{{"a", Value::array({Value(1), Value{{"b", Value()}}})}}}), Value("x")})},
        {R"({"a":[1,2],"b":{"c":[3]}})",
         Value{{"a", Value::array({Value(1), Value(2)})}, {"b", Value{{"c", Value::array({Value(3)})}}}}},
        {"[1,]", std::nullopt},
        {"{} {}", std::nullopt},  // text after the document
        {"{\"a\" 1}", std::nullopt},
        {"\"\xff\"", std::nullopt},  // not UTF-8
        {"[1 2]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = Value::fromJson(c.text);
        ASSERT_EQ(got.ok(), c.want.has_value());
        if (c.want) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// The edges of the grammar the reader decides by itself: escapes and surrogate pairs, the byte
// ranges of well-formed UTF-8, numbers at and beyond the 64-bit limits, the byte order mark.
TEST(ValueTest, JsonReaderEdgesOfStringsAndNumbers) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::optional<Value> want;  // nullopt: refused
    };
    const Case cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", Value("\"\\/\b\f\n\r\t")},
        {R"("\uD83D\uDE00")", Value("\xF0\x9F\x98\x80")},  // a surrogate pair is one code point
        {R"("\u00E9\u20ac")", Value("\xC3\xA9\xE2\x82\xAC")},
        {R"("\uD83D")", std::nullopt},         // a high surrogate alone
        {R"("\uD83Dx")", std::nullopt},
        {R"("\uD83D\u0041")", std::nullopt},  // followed by no low surrogate
        {R"("\uDE00")", std::nullopt},         // a low surrogate alone
        {R"("\u12G4")", std::nullopt},
        {R"("\x")", std::nullopt},
        {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"", Value("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"\"\xC0\xAF\"", std::nullopt},          // an overlong form
        {"\"\xE0\x80\xAF\"", std::nullopt},      // an overlong form of three bytes
        {"\"\xED\xA0\x80\"", std::nullopt},      // a surrogate written in UTF-8
        {"\"\xF4\x90\x80\x80\"", std::nullopt},  // beyond U+10FFFF
        {"\"\xE2\x82\"", std::nullopt},          // cut short
        {"\"\x7F\"", Value("\x7F")},
        {"\"abc", std::nullopt},
        {"\xEF\xBB\xBF[1]", Value::array({Value(1)})},  // a byte order mark before the value
        {"\xEF\xBB[1]", std::nullopt},
        {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
        {"-9223372036854775809", Value(-9223372036854775809.0)},  // beyond 64-bit signed: a double
        {"9223372036854775808", Value(9223372036854775808.0)},
        {"184467440737095516160", Value(184467440737095516160.0)},
        {"1E+2", Value(100.0)},
        {"-1.5e-3", Value(-0.0015)},
        {"0.1", Value(0.1)},
        {"1e400", std::nullopt},  // too large for a double
        {"-1e400", std::nullopt},
        {"1e-400", Value(0.0)},
        {"01", std::nullopt},
        {"+1", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"1e", std::nullopt},
        {"-", std::nullopt},
        {"[-]", std::nullopt},
        {"tru", std::nullopt},
        {"nul", std::nullopt},
        {"{\"a\":1,}", std::nullopt},
        {"{,}", std::nullopt},
        {"{\"a\"}", std::nullopt},
        {"{1:2}", std::nullopt},
        {"[", std::nullopt},
        {" ", std::nullopt},
        {" {\n\"a\" :\t[ 1 , { } ] }\r\n", Value{{"a", Value::array({Value(1), Value(Value::Dictionary{})})}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        auto got = Value::fromJson(c.text);
        ASSERT_EQ(got.ok(), c.want.has_value());
        if (c.want) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// What nlohmann::json reads from a text, as the Value the reader must answer for it.
std::optional<Value> referenceRead(const std::string& text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    auto convert = [](const auto& self, const nlohmann::json& j) -> Value {
        switch (j.type()) {
            case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
            case nlohmann::json::value_t::number_integer: return Value(j.get<int64_t>());
            case nlohmann::json::value_t::number_unsigned: {
                const auto u = j.get<uint64_t>();
                return u <= uint64_t(std::numeric_limits<int64_t>::max()) ? Value(int64_t(u)) : Value(double(u));
            }
            case nlohmann::json::value_t::number_float: return Value(j.get<double>());
            case nlohmann::json::value_t::string: return Value(j.get<std::string>());
            case nlohmann::json::value_t::array: {
                Value::Array a;
                for (const auto& e : j) a.push_back(self(self, e));
                return Value(std::move(a));
            }
            case nlohmann::json::value_t::object: {
                Value::Dictionary d;
                for (const auto& [k, e] : j.items()) d[k] = self(self, e);
                return Value(std::move(d));
            }
            default: return Value();
        }
    };
    return convert(convert, doc);
}

// Texts cut, spliced and with bytes changed at random from a document that uses every kind of
// value: the reader accepts exactly what the reference reader accepts, and reads the same values.
TEST(ValueTest, JsonReaderAgreesWithAReferenceReaderOnMangledTexts) {
    const std::string seed =
        R"({"success":"true","result":{"content":[{"klippetId":900000000001,"caption":"caf\u00e9 \"x\"\n",)"
        R"("liked":true,"gone":null,"ratio":-1.25e-3,"tags":["a","\ud83d\ude00","\u00e9t\u00e9"],"n":0},)"
        "{\"author\":{\"userId\":5000,\"nickName\":\"\xC3\xA9l\xC3\xA8ve\",\"fansNum\":18446744073709551615}}],"
        R"("totalElements":20,"big":123456789012345678901234,"e":1E5,"neg":-9223372036854775808}})";
    ASSERT_EQ(Value::fromJson(seed).ok(), true);
    const char alphabet[] = "{}[]\",:\\/ \t\n0123456789.eE+-truefalsnul\x80\xC3\xA9\xED\xF0";
    std::mt19937 random(20261225);
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed;
        const int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 4) {
                case 0: text[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
                case 1: text.erase(at, 1 + random() % 4); break;
                case 2: text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
                default: text.resize(at); break;
            }
        }
        SCOPED_TRACE(testing::PrintToString(text));
        const auto want = referenceRead(text);
        const auto got = Value::fromJson(text);
        ASSERT_EQ(got.ok(), want.has_value());
        if (want) {
            ++accepted;
            ASSERT_EQ(*got, *want);
        }
    }
    EXPECT_GT(accepted, 100);  // the edits leave enough valid texts to compare values
}

// What nlohmann::json writes for a value (dates as milliseconds, data as Base64, references and
// non-finite numbers as null), the text the writer must give for it.
nlohmann::json referenceDocument(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bool: return *v.ifBool();
        case Value::Kind::Int: return *v.ifInt();
        case Value::Kind::Double: return std::isfinite(*v.ifDouble()) ? nlohmann::json(*v.ifDouble()) : nlohmann::json();
        case Value::Kind::String: return *v.ifString();
        case Value::Kind::Date: return v.ifDate()->millisSince1970();
        case Value::Kind::Data: return base64Encode(std::span<const uint8_t>(*v.ifData()));
        case Value::Kind::Array: {
            nlohmann::json a = nlohmann::json::array();
            for (const auto& e : *v.ifArray()) a.push_back(referenceDocument(e));
            return a;
        }
        case Value::Kind::Dictionary: {
            nlohmann::json o = nlohmann::json::object();
            v.forEachEntry([&o](const std::string& k, const Value& e) { o[k] = referenceDocument(e); });
            return o;
        }
        default: return nullptr;
    }
}

std::string referenceWrite(const Value& v) {
    return referenceDocument(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(ValueTest, JsonWriterTexts) {
    const struct {
        const char* name;
        Value value;
        std::string text;
    } cases[] = {
        {"null", Value(), "null"},
        {"booleans", Value::array({true, false}), "[true,false]"},
        {"integer extremes", Value::array({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 0}),
         "[-9223372036854775808,9223372036854775807,0]"},
        {"doubles", Value::array({1.0, 0.1, -0.0, 1e300, 2.5e-8, 123456789.125}),
         "[1.0,0.1,-0.0,1e+300,2.5e-08,123456789.125]"},
        {"non-finite doubles", Value::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}),
         "[null,null]"},
        {"escapes", Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", 14)), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        {"a NUL inside", Value(std::string("a\0b", 3)), "\"a\\u0000b\""},
        {"UTF-8 of every length", Value("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"a stray continuation byte", Value("a\x80z"), "\"a\xEF\xBF\xBDz\""},
        {"an overlong form", Value("\xC0\xAF"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a surrogate", Value("\xED\xA0\x80!"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\""},
        {"a sequence cut at the end", Value("x\xE2\x82"), "\"x\xEF\xBF\xBD\""},
        {"nested, keys sorted", Value{{"b", Value::array({Value{{"y", 1}, {"x", Value::array({})}}})}, {"a", Value::Dictionary{}}},
         R"({"a":{},"b":[{"x":[],"y":1}]})"},
        {"a key that needs escapes", Value{{"k\"\n", 1}}, R"({"k\"\n":1})"},
        {"date and data", Value::array({Date::fromMillis(1700000000123), Value(Bytes{0xFF, 0x00, 0x10})}),
         R"([1700000000123,"/wAQ"])"},
        {"a reference", Value::array({Value::reference(std::make_shared<int>(3))}), "[null]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toJson(), c.text);
        EXPECT_EQ(madeSmall(c.value).toJson(), c.text);
        EXPECT_EQ(referenceWrite(c.value), c.text);
    }
}

// Strings of random bytes (escapes, control bytes, UTF-8 whole, cut and malformed) as values and
// keys, and doubles from random bits: the writer gives exactly the reference writer's text.
TEST(ValueTest, JsonWriterAgreesWithAReferenceWriterOnRandomStringsAndNumbers) {
    const std::string pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f", "\xC3\xA9",
                                  "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xBF", "\xC0", "\xC2", "\xE0\xA0",
                                  "\xED\xA0\x80", "\xED\x9F\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xF0\x90\x80",
                                  "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5", "\xFF", std::string(1, '\0')};
    std::mt19937_64 random(20261225);
    auto randomString = [&] {
        std::string s;
        const int n = int(random() % 8);
        for (int i = 0; i < n; ++i) s += pieces[random() % std::size(pieces)];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        Value::Dictionary dict;
        dict[randomString()] = randomString();
        dict[randomString()] = Value::array({randomString(), d, int64_t(bits), double(int32_t(bits)) / 64});
        const Value v(std::move(dict));
        const std::string want = referenceWrite(v);
        SCOPED_TRACE(testing::PrintToString(want));
        ASSERT_EQ(v.toJson(), want);
    }
}

TEST(ValueTest, PathsAndMissingKeys) {
    auto doc = Value::fromJson(R"({"a":{"b":{"c":"x"}},"n":null})");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->atPath("a.b.c").stringValue(), "x");
    EXPECT_TRUE(doc->atPath("a.z.c").isNull());
    EXPECT_TRUE((*doc)["n"].isNull());
    EXPECT_TRUE(doc->contains("n"));
    EXPECT_FALSE(doc->contains("m"));
    EXPECT_TRUE((*doc)["a"][3].isNull());
}

TEST(ValueTest, ReferencesCarryLiveObjectsByIdentity) {
    auto obj = std::make_shared<std::vector<int>>(3, 7);
    Value v = Value::reference(obj);
    EXPECT_EQ(v.ifReference<std::vector<int>>(), obj);
    EXPECT_EQ(v.ifReference<std::string>(), nullptr);
    EXPECT_EQ(v.toJson(), "null");
}

// Copies share a document's lists and dictionaries until one side changes: every way of changing
// one side leaves the other as it was, in both directions.
TEST(ValueTest, ChangingACopyLeavesTheOriginalAndTheOriginalLeavesTheCopy) {
    struct Change {
        const char* name;
        std::function<void(Value&)> apply;
    };
    const Change changes[] = {
        {"set a new key", [](Value& v) { v.set("new", 1); }},
        {"set a key it has", [](Value& v) { v.set("name", "changed"); }},
        {"write through slot", [](Value& v) { v.slot("name") = Value("changed"); }},
        {"erase through the dictionary", [](Value& v) { v.ifDictionary()->erase("name"); }},
        {"push into a nested list", [](Value& v) { v.slot("list").push_back(4); }},
        {"write a nested list's element", [](Value& v) { (*v.slot("list").ifArray())[0] = Value("x"); }},
        {"set in a nested dictionary", [](Value& v) { v.slot("inner").set("deep", false); }},
        {"set in a dictionary inside a list",
         [](Value& v) { (*v.slot("rows").ifArray())[1].set("id", 99); }},
        {"replace the whole value", [](Value& v) { v = Value("text"); }},
    };
    const auto parsed = Value::fromJson(
        R"({"name":"n","list":[1,2,3],"inner":{"deep":true},"rows":[{"id":1},{"id":2}]})");
    ASSERT_TRUE(parsed.ok());
    const std::string text = parsed->toJson();
    // The same document with every dictionary made small, as stored objects are read back.
    const Value small = madeSmall(*parsed);
    ASSERT_EQ(small, *parsed);
    for (const Value* source : {&*parsed, &small}) {
        SCOPED_TRACE(source == &small ? "small dictionaries" : "parsed");
        for (const auto& c : changes) {
            SCOPED_TRACE(c.name);
            for (const bool changeTheCopy : {true, false}) {
                Value original = *source;
                Value copy = original;
                Value& changed = changeTheCopy ? copy : original;
                const Value& kept = changeTheCopy ? original : copy;
                c.apply(changed);
                EXPECT_EQ(kept.toJson(), text);
                EXPECT_NE(changed.toJson(), text);
                EXPECT_NE(changed, kept);
                Value again = *source;
                c.apply(again);
                EXPECT_EQ(again, changed) << "the change is the same on an unshared value";
                Value fromParsed = *parsed;
                c.apply(fromParsed);
                EXPECT_EQ(fromParsed, changed) << "the change is the same on either form";
            }
        }
    }
}

// A small dictionary answers every read as the dictionary of the same entries built by `set` (in the
// same order: a key given twice keeps its last value), and equals it, in either direction.
TEST(ValueTest, ASmallDictionaryReadsAndComparesAsTheSameEntriesSet) {
    using Entries = std::vector<std::pair<std::string, Value>>;
    auto many = [](size_t n) {
        Entries e;
        for (size_t i = 0; i < n; ++i) e.emplace_back("key" + std::to_string((i * 7) % n), Value(int64_t(i)));
        return e;
    };
    struct Case {
        const char* name;
        Entries entries;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one", {{"score", 3}}},
        {"in key order", {{"bio", "a short text that every row carries along"}, {"name", "user1"}, {"score", 7}}},
        {"out of order", {{"score", 7}, {"bio", "b"}, {"name", "n"}, {"a", nullptr}}},
        {"a key twice keeps the last", {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}}},
        {"keys that are prefixes and empty", {{"ab", 1}, {"a", 2}, {"", 3}, {"abc", 4}, {std::string("a\0", 2), 5}}},
        {"nested values", {{"list", Value::array({1, "x"})}, {"inner", Value{{"deep", true}}}, {"date", Date::fromSeconds(5)},
                           {"data", Bytes{1, 2}}, {"double", 1.5}}},
        {"as many as kept small", many(Value::SmallDictionary::kMaxEntries)},
        {"more than kept small", many(Value::SmallDictionary::kMaxEntries + 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value::SmallDictionary builder(c.entries.size());
        Value plain = Value::dictionary();
        for (const auto& [k, v] : c.entries) {
            builder.add(k, v);
            plain.set(k, v);
        }
        const Value small = builder.take();
        ASSERT_TRUE(small.isDictionary());
        EXPECT_EQ(small, plain);
        EXPECT_EQ(plain, small);
        EXPECT_EQ(small.size(), plain.size());
        EXPECT_EQ(small.toJson(), plain.toJson());
        for (const auto& [k, v] : c.entries) {
            EXPECT_TRUE(small.contains(k)) << k;
            EXPECT_EQ(small[k], plain[k]) << k;
        }
        EXPECT_FALSE(small.contains("missing"));
        EXPECT_TRUE(small["missing"].isNull());
        std::vector<std::string> order;
        small.forEachEntry([&](const std::string& k, const Value& v) {
            order.push_back(k);
            EXPECT_EQ(v, plain[k]) << k;
        });
        std::vector<std::string> plainOrder;
        for (const auto& kv : *plain.ifDictionary()) plainOrder.push_back(kv.first);
        EXPECT_EQ(order, plainOrder);
        ASSERT_NE(small.ifDictionary(), nullptr);
        EXPECT_EQ(*small.ifDictionary(), *plain.ifDictionary());
        EXPECT_EQ(small.ifDictionary(), small.ifDictionary()) << "the map is built once";
        // Unequal to the same entries with one value, one key or one entry more changed.
        if (!c.entries.empty()) {
            Value otherValue = plain;
            otherValue.set(c.entries.front().first, "other");
            Value otherKey = plain;
            otherKey.ifDictionary()->erase(c.entries.front().first);
            otherKey.set("zz-other", plain[c.entries.front().first]);
            for (const Value* other : {&otherValue, &otherKey}) {
                EXPECT_NE(small, *other);
                EXPECT_NE(*other, small);
                const Value otherSmall = madeSmall(*other);
                EXPECT_NE(small, otherSmall);
                EXPECT_NE(otherSmall, small);
            }
        }
        Value longer = plain;
        longer.set("zz-more", 1);
        EXPECT_NE(small, longer);
        EXPECT_NE(longer, small);
        EXPECT_NE(small, madeSmall(longer));
    }
}

TEST(ValueTest, ASmallDictionaryRefusesMoreKeysThanItsCapacityAndFreesWhatItWasNotGiven) {
    Value::SmallDictionary full(2);
    full.add("a", "a long string that lives on the heap, not in place");
    full.add("b", Value{{"inner", 1}});
    full.add("a", 3);  // a key it has: no new entry
    EXPECT_THROW(full.add("c", 4), std::logic_error);
    EXPECT_THROW(full.emplace("c"), std::logic_error);
    Value& b = full.emplace("b");  // a key it has: its value made again in place, from null
    EXPECT_TRUE(b.isNull());
    b.set("again", 2);
    Value::SmallDictionary abandoned(3);
    abandoned.add("x", "another long string that lives on the heap, not in place");
    // Dropped without take(): its entries go with it.
    const Value v = full.take();
    EXPECT_EQ(v.toJson(), R"({"a":3,"b":{"again":2}})");
}

// A reference into a dictionary or list, kept by the caller, writes into that value alone even when
// the value was copied after the reference was handed out.
TEST(ValueTest, AReferenceHandedOutWritesIntoItsOwnValueAfterLaterCopies) {
    Value doc = *Value::fromJson(R"({"a":{"b":1},"list":[1,2]})");
    Value& a = doc.slot("a");
    Value::Array* list = doc.slot("list").ifArray();
    Value::Dictionary* inner = a.ifDictionary();
    const Value before = doc;
    std::vector<Value> copies(3, doc);
    a.set("b", 2);
    (*inner)["c"] = Value(3);
    list->push_back(Value(3));
    EXPECT_EQ(doc.toJson(), R"({"a":{"b":2,"c":3},"list":[1,2,3]})");
    EXPECT_EQ(before.toJson(), R"({"a":{"b":1},"list":[1,2]})");
    for (const auto& c : copies) EXPECT_EQ(c, before);
    // A copy made now shares nothing the references can reach.
    Value later = doc;
    (*inner)["c"] = Value(4);
    EXPECT_EQ(later["a"]["c"], Value(3));
    EXPECT_EQ(doc["a"]["c"], Value(4));
}

TEST(ValueTest, AMovedFromDictionaryOrListIsEmptyAndTakesNewEntries) {
    Value d = *Value::fromJson(R"({"a":1})");
    Value l = *Value::fromJson("[1,2]");
    Value d2 = std::move(d);
    Value l2 = std::move(l);
    EXPECT_EQ(d2.toJson(), R"({"a":1})");
    EXPECT_EQ(l2.toJson(), "[1,2]");
    // NOLINTBEGIN(bugprone-use-after-move): the moved-from state is what is checked
    ASSERT_TRUE(d.isDictionary());
    ASSERT_TRUE(l.isArray());
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(l.size(), 0u);
    EXPECT_TRUE(d["a"].isNull());
    d.set("b", 2);
    l.push_back(3);
    EXPECT_EQ(d.toJson(), R"({"b":2})");
    EXPECT_EQ(l.toJson(), "[3]");
    Value d3 = std::move(d2);
    EXPECT_TRUE(d2.ifDictionary()->empty());
    d2.slot("c") = Value(1);
    EXPECT_EQ(d2.toJson(), R"({"c":1})");
    // NOLINTEND(bugprone-use-after-move)
    EXPECT_EQ(d3.toJson(), R"({"a":1})");
}

}  // namespace
}  // namespace rh
