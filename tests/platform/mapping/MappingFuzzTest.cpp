// Malformed and hostile answers fed to the mapper: it may map what it can, never crash.
#include <gtest/gtest.h>

#include <random>

#include "MappingTestSupport.h"

namespace rh::test {
namespace {

// Feeds the object mapper damaged and random answers, and checks that whatever it accepted can
// still be saved. The seed answer below uses the key paths that the mappings read; one test
// damages its text, another swaps random values into the parsed tree, and a third builds deep and
// very long answers. Documents go through mapAll, which makes a new mapper but keeps the fixture's
// store, so later rounds meet rows left by earlier ones.
const char* kSeed = R"({"success": "true", "errorCode": "0", "when": "1418000000000",
  "result": {"page": {"total": 3, "lastPage": false},
             "people": [{"id": 1, "name": "a", "followers": 3}, {"id": "2", "verified": true}],
             "lead": {"id": 1},
             "content": [{"id": 10, "title": "x", "stats": {"views": 3, "big": "12"}, "score": 1.5,
                          "published": true, "created": 1418000000000, "flag": false,
                          "author": {"id": 1, "name": "n"}, "labels": [{"name": "p", "uses": 2}]},
                         {"id": "11", "labels": [], "author": null}]}})";

// A random JSON value of bounded size, with the keys the mappings read so that they meet it.
Value randomValue(std::mt19937& rng, int depth) {
    static const char* keys[] = {"id", "name", "title", "stats", "views", "big", "author", "labels", "uses",
                                 "page", "people", "lead", "content", "result", "created", "score", "x"};
    // Beyond depth 6 only kinds 0 to 5 are drawn, which hold no children, so the recursion ends at
    // depth 7 at the latest.
    std::uniform_int_distribution<int> kind(0, depth > 6 ? 5 : 8);
    switch (kind(rng)) {
        case 0: return Value();
        case 1: return Value(bool(rng() & 1));
        case 2: return Value(int64_t(rng()) * (rng() & 1 ? 1 : -1) << (rng() % 40));
        // The larger factor can reach infinity: the greatest draw, 4294967295 / 7, is about 6.1e8,
        // and times 1e300 that passes the largest double, about 1.8e308.
        case 3: return Value(double(rng()) / 7.0 * ((rng() & 1) ? 1e300 : 1e-300));
        case 4: return Value(std::to_string(int64_t(rng()) - 100000));
        case 5: {
            std::string s;
            for (int i = int(rng() % 12); i > 0; --i) s.push_back(char(rng() % 256));
            return Value(s);
        }
        case 6:
        case 7: {
            Value d = Value::dictionary();
            for (int i = int(rng() % 6); i > 0; --i) d.set(keys[rng() % std::size(keys)], randomValue(rng, depth + 1));
            return d;
        }
        default: {
            Value a = Value::array();
            for (int i = int(rng() % 5); i > 0; --i) a.push_back(randomValue(rng, depth + 1));
            return a;
        }
    }
}

class MappingFuzzTest : public MappingTest {
protected:
    // The result of mapping is ignored, as any part of such an answer may fail; the save is what
    // must succeed. The post mapping runs at both result.content and result, so it also meets a
    // dictionary that is no post.
    void mapAll(const Value& doc) {
        ObjectMapper mapper(store_);
        std::vector<ResponseDescriptor> ds = {
            ResponseDescriptor::make(maps_->envelope, RequestMethod::Any, std::nullopt, std::nullopt),
            ResponseDescriptor::make(maps_->post, RequestMethod::Any, std::nullopt, "result.content"),
            ResponseDescriptor::make(maps_->person, RequestMethod::Any, std::nullopt, "result.people"),
            ResponseDescriptor::make(maps_->page, RequestMethod::Any, std::nullopt, "result.page"),
            ResponseDescriptor::make(maps_->post, RequestMethod::Any, std::nullopt, "result"),
        };
        auto r = mapper.mapDocument(doc, ds, ResponseInfo{});
        (void)r;
        auto st = mapper.saveToPersistentStores();
        EXPECT_TRUE(st.ok()) << st.error().debugDescription();
    }
};

TEST_F(MappingFuzzTest, MutatedAnswerTextNeverCrashesTheMapper) {
    std::mt19937 rng(20261216);
    const std::string seed = kSeed;
    for (int round = 0; round < 400; ++round) {
        std::string text = seed;
        for (int m = int(rng() % 6) + 1; m > 0; --m) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
                case 0: text[at] = char(rng() % 256); break;
                case 1: text.erase(at, rng() % 8); break;
                case 2: text.insert(at, std::string(1, "{}[]\",:0-.e"[rng() % 11])); break;
                default: text = text.substr(0, at); break;
            }
            // A cut at position 0 or an erase can empty the text, and the next draw of a position
            // would then divide by zero.
            if (text.empty()) text = "{";
        }
        auto doc = Value::fromJson(text);
        if (doc.ok()) mapAll(doc.value());
    }
}

TEST_F(MappingFuzzTest, RandomDocumentsAtTheKeyPathsTheMappingsReadNeverCrashTheMapper) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        Value doc = Value::fromJson(kSeed).value();
        // Replace a few values along the paths the mappings read.
        doc.slot("result").set("content", randomValue(rng, 0));
        if (rng() & 1) doc.slot("result").set("people", randomValue(rng, 0));
        // Overrides the two replacements above, so the mappings also meet a result of any kind,
        // not just odd values inside a dictionary.
        if (rng() & 1) doc.set("result", randomValue(rng, 0));
        if (rng() % 4 == 0) doc = randomValue(rng, 0);
        mapAll(doc);
    }
}

TEST_F(MappingFuzzTest, HugeAndDeeplyNestedAnswersMapWhatTheyCanOrFailClearly) {
    std::string deep(100000, '[');
    EXPECT_FALSE(Value::fromJson(deep).ok());
    Value nested = Value::dictionary({{"id", 1}});
    // The outermost post gets id 201 and its author id 200. The person mapping follows no
    // relationship, so deeper levels make no rows of their own.
    for (int i = 0; i < 200; ++i) nested = Value::dictionary({{"id", i + 2}, {"author", nested}});
    mapAll(Value::dictionary({{"result", Value::dictionary({{"content", Value::array({nested})}})}}));

    Value big = Value::array();
    // Each id from 0 to 4999 comes four times and must end as one row; post 201 from above is one
    // of them, so the file holds exactly 5000.
    for (int i = 0; i < 20000; ++i) big.push_back(Value::dictionary({{"id", i % 5000}, {"title", "t"}}));
    mapAll(Value::dictionary({{"result", Value::dictionary({{"content", big}})}}));
    EXPECT_EQ(rowsInFile("Post", "postID").size(), 5000u);
}

}  // namespace
}  // namespace rh::test
