// The mapper over a real store: identity, partial objects, nulls, conversions, shapes, records,
// single-object mapping, inverse mapping and descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "MappingTestSupport.h"
#include "platform/mapping/MappingError.h"
#include "platform/mapping/Parameterization.h"

namespace rh::test {
namespace {

// Feeds JSON answers through ObjectMapper and checks the rows, records and errors that come out. A
// descriptor ties a mapping to a key path, a mapper runs the document against a list of
// descriptors, and saving puts the run's changes into the store, where rowsInFile reads them back.
// The fixture shares one store and one set of mappings between the steps of a test, so an answer
// mapped second meets the rows the first one saved. Tests that look at pending changes create
// their own mapper, because its context has to be asked before the save. The last tests leave this
// path: they match descriptors, map onto one existing object, turn objects back into JSON and copy
// mappings.
ResponseDescriptor at(std::shared_ptr<const Mapping> m, std::optional<std::string> keyPath) {
    return ResponseDescriptor::make(std::move(m), RequestMethod::Any, std::nullopt, std::move(keyPath));
}

// Looks through the whole error list, so a check holds wherever the error stands and whatever
// others came with it. An empty list gives false.
bool hasError(const MappingResult& r, MappingErrorCode code) {
    for (auto& e : r.errors())
        if (e.is(kMappingErrorDomain, code)) return true;
    return false;
}

class ObjectMapperTest : public MappingTest {
protected:
    // Each call makes a new mapper, so two calls behave like two separate answers: what the second
    // one knows of the first comes from the saved store alone. The default ResponseInfo is enough
    // for descriptors made by at, which set no base address or path pattern.
    MappingResult map(const Value& doc, std::vector<ResponseDescriptor> descriptors, bool save = true) {
        ObjectMapper mapper(store_);
        auto r = mapper.mapDocument(doc, descriptors, ResponseInfo{});
        if (save) {
            // EXPECT and not ASSERT: gtest's fatal assertions return from the function without a
            // value, which does not compile in one that returns a result.
            EXPECT_TRUE(mapper.saveToPersistentStores().ok());
        }
        return r;
    }
    MappingResult mapPosts(std::string_view text) { return map(json(text), {at(maps_->post, "result")}); }
};

TEST_F(ObjectMapperTest, SameIdTwiceInOneAnswerOrInTwoAnswersIsOneRowWithTheLaterValues) {
    auto r = mapPosts(R"({"result": [{"id": 1, "title": "first"}, {"id": 2, "title": "other"},
                                     {"id": "1", "title": "second"}]})");
    // The result has one entry for each mapped JSON object, not for each row. Three objects give
    // three entries, but the number 1 and the text "1" are the same identity, so entries 0 and 2
    // point at one managed object.
    EXPECT_EQ(r.objectsForKeyPath("result").size(), 3u);
    EXPECT_EQ(r.objectsForKeyPath("result")[0].managed, r.objectsForKeyPath("result")[2].managed);
    // Here the key path holds a single object instead of a list. It maps the same way and finds
    // the row with id 2 that the first answer saved.
    mapPosts(R"({"result": {"id": 2, "title": "later"}})");
    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 2u);
    // The index checks here and below rely on rowsInFile returning rows in the order of the
    // attribute named in its second argument.
    EXPECT_EQ(rows[0]->stringForKey("title"), "second");
    EXPECT_EQ(rows[1]->stringForKey("title"), "later");
}

TEST_F(ObjectMapperTest, SixtyFourBitIdsStayExactWhetherSentAsNumberOrText) {
    // 2^53 + 1 is not a double: a trip through one would merge it with 2^53.
    mapPosts(R"({"result": [{"id": 9007199254740993, "title": "a"}, {"id": 9007199254740992, "title": "b"},
                            {"id": "9007199254740993", "title": "c"}]})");
    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 2u);
    // This row was sent second but has the smaller id, so it sorts first. The other row was sent
    // as a number with title "a" and then as text with title "c"; the later value stays.
    EXPECT_EQ(rows[0]->int64ForKey("postID"), 9007199254740992);
    EXPECT_EQ(rows[0]->stringForKey("title"), "b");
    EXPECT_EQ(rows[1]->int64ForKey("postID"), 9007199254740993);
    EXPECT_EQ(rows[1]->stringForKey("title"), "c");
}

TEST_F(ObjectMapperTest, AttributesOfEveryTypeFromTheirJsonForms) {
    // Nearly every value arrives in another form than its attribute has: a number for a text,
    // texts for numbers, a boolean and a date. Keys and attributes differ in name too, for example
    // stats.big fills bigCount and flag fills flagText.
    mapPosts(R"({"result": {"id": 5, "title": 42, "stats": {"views": "17", "big": "4294967296"}, "score": "2.5",
                            "published": "true", "created": "1418000000123", "flag": true,
                            "extra": {"k": [1, 2]}}})");
    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 1u);
    auto& p = rows[0];
    EXPECT_EQ(p->stringForKey("title"), "42");
    EXPECT_EQ(p->int64ForKey("views"), 17);
    // 4294967296 is 2^32, so it would not survive a pass through a 32-bit integer.
    EXPECT_EQ(p->int64ForKey("bigCount"), 4294967296);
    EXPECT_EQ(p->doubleForKey("score"), 2.5);
    EXPECT_EQ(p->boolForKey("published"), true);
    ASSERT_TRUE(p->dateForKey("createdAt"));
    // The text counts milliseconds: 1418000000123 becomes 1418000000.123 seconds. The fraction has
    // no exact double, hence the tolerance.
    EXPECT_NEAR(p->dateForKey("createdAt")->secondsSince1970(), 1418000000.123, 1e-6);
    EXPECT_EQ(p->stringForKey("flagText"), "true");
}

TEST_F(ObjectMapperTest, DottedKeyPathsReadOnlyFromObjectsAndUnchangedValuesLeaveTheRowClean) {
    mapPosts(R"({"result": {"id": 1, "title": "t", "stats": {"views": 3, "big": 4}}})");
    // The cases run in order on one row and each starts from what the one before saved. That is
    // why big is still 9 in the last case, though only the fourth one sends it.
    struct Case {
        const char* answer;
        bool changes;
        std::optional<std::string> title;
        std::optional<int64_t> views, big;
    };
    const Case cases[] = {
        // The same values again: nothing to write, texts included.
        {R"({"id": 1, "title": "t", "stats": {"views": "3", "big": 4}})", false, "t", 3, 4},
        // A scalar or a null where the path needs an object: both attributes keep their values.
        {R"({"id": 1, "stats": 5})", false, "t", 3, 4},
        {R"({"id": 1, "stats": null})", false, "t", 3, 4},
        // One key of the nested object: only its attribute changes.
        {R"({"id": 1, "stats": {"big": 9}})", true, "t", 3, 9},
        // A key that is the dotted path's text is another key.
        {R"({"id": 1, "stats.views": 8, "title": "u"})", true, "u", 3, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The helper would save at once. A mapper of its own lets the test ask for pending changes
        // between mapping and saving.
        ObjectMapper mapper(store_);
        auto r = mapper.mapDocument(json(std::string(R"({"result": )") + c.answer + "}"), {at(maps_->post, "result")},
                                    ResponseInfo{});
        ASSERT_EQ(r.objectsForKeyPath("result").size(), 1u);
        auto ctx = mapper.contextForStore(store_);
        ASSERT_TRUE(ctx.ok());
        // This must come before the save, after which the context would have nothing pending in
        // either kind of case.
        EXPECT_EQ(ctx.value()->hasChanges(), c.changes);
        ASSERT_TRUE(mapper.saveToPersistentStores().ok());
        auto rows = rowsInFile("Post", "postID");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->stringForKey("title"), c.title);
        EXPECT_EQ(rows[0]->int64ForKey("views"), c.views);
        EXPECT_EQ(rows[0]->int64ForKey("bigCount"), c.big);
    }
}

TEST_F(ObjectMapperTest, APartialNestedObjectLeavesTheFieldsItDoesNotCarry) {
    mapPosts(R"({"result": {"id": 1, "author": {"id": 7, "name": "Ann", "followers": 900, "verified": true}}})");
    // A later answer names the same person with only the name (like a notification's sender).
    mapPosts(R"({"result": {"id": 2, "author": {"id": "7", "name": "Ann B"}}})");
    auto people = rowsInFile("Person", "personID");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0]->stringForKey("name"), "Ann B");
    EXPECT_EQ(people[0]->int64ForKey("followers"), 900);
    EXPECT_EQ(people[0]->boolForKey("verified"), true);
    // Neither answer lists the person's posts. Setting the author on posts 1 and 2 fills the other
    // side of the relationship.
    EXPECT_EQ(people[0]->objectsForKey("posts").size(), 2u);
}

// The run reads only the attributes the answer carries; every other column of a mapped row keeps
// its value through the update, and reads of it in the run's context see the row.
TEST_F(ObjectMapperTest, AMappedUpdateKeepsTheColumnsTheAnswerDoesNotCarry) {
    mapPosts(R"({"result": {"id": 1, "title": "t", "score": 1.5, "author": {"id": 7, "name": "Ann", "followers": 900}}})");
    {
        // Sets two columns outside the mapper and saves them, so that the run below meets values
        // no answer has sent. It must stay before that run, which has to read the row with these
        // values in it.
        auto main = store_->mainQueueContext();
        auto post = main->fetchFirst(FetchRequest("Post", Predicate::equal("postID", 1)));
        ASSERT_TRUE(post.ok() && post.value());
        ASSERT_TRUE(post.value()->setValueForKey("payloadJson", R"({"seen": 1})").ok());
        ASSERT_TRUE(post.value()->setValueForKey("payloadSeen", true).ok());
        ASSERT_TRUE(main->saveToPersistentStoreAndWait().ok());
    }
    ObjectMapper mapper(store_);
    auto r = mapper.mapDocument(json(R"({"result": {"id": 1, "title": "u", "author": {"id": 7, "name": "Ann"}}})"),
                                {at(maps_->post, "result")}, ResponseInfo{});
    ASSERT_EQ(r.objectsForKeyPath("result").size(), 1u);
    auto post = r.objectsForKeyPath("result")[0].managed;
    ASSERT_TRUE(post);
    EXPECT_EQ(post->stringForKey("payloadJson"), R"({"seen": 1})");
    EXPECT_EQ(post->doubleForKey("score"), 1.5);
    // The run has set the title to "u" but has not saved yet, so the committed value is still the
    // "t" of the first answer.
    EXPECT_EQ(post->committedValueForKey("title"), Value("t"));
    // The answer gives the author only an id and a name. Reading followers through the
    // relationship must still find the 900 stored earlier.
    EXPECT_EQ(post->objectForKey("author")->int64ForKey("followers"), 900);
    // What the run's caller changes besides the answer is saved with it.
    ASSERT_TRUE(post->setValueForKey("payloadSeen", false).ok());
    ASSERT_TRUE(mapper.saveToPersistentStores().ok());
    // Lets work queued on the main run loop finish before the main-queue context is read at the
    // end of the test.
    RunLoop::main().runUntilIdle();

    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->stringForKey("title"), "u");
    EXPECT_EQ(rows[0]->doubleForKey("score"), 1.5);
    EXPECT_EQ(rows[0]->stringForKey("payloadJson"), R"({"seen": 1})");
    EXPECT_EQ(rows[0]->boolForKey("payloadSeen"), false);
    auto people = rowsInFile("Person", "personID");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0]->int64ForKey("followers"), 900);
    // The main-queue context took the merge of the mapped columns and kept the others.
    auto inMain = store_->mainQueueContext()->fetchFirst(FetchRequest("Post", Predicate::equal("postID", 1)));
    ASSERT_TRUE(inMain.ok() && inMain.value());
    EXPECT_EQ(inMain.value()->stringForKey("title"), "u");
    EXPECT_EQ(inMain.value()->stringForKey("payloadJson"), R"({"seen": 1})");
}

// Mapping an answer the file already holds writes nothing and tells no context of a change.
TEST_F(ObjectMapperTest, MappingTheSameAnswerAgainChangesNothingAndNotifiesNoOne) {
    // The answer covers nested attributes, a to-one and a to-many relationship, and the same
    // person under two posts. Setting any of these again to what it already is must not count as a
    // change.
    const char* answer = R"({"result": [{"id": 1, "title": "t", "score": 1.5, "stats": {"views": 3},
                                         "author": {"id": 7, "name": "Ann"}, "labels": [{"name": "x"}]},
                                        {"id": 2, "title": "v", "author": {"id": 7, "name": "Ann"}}]})";
    mapPosts(answer);
    // Drains what the first save left on the main run loop before the observers are added. A late
    // notice from that save would otherwise land in the list and fail the test.
    RunLoop::main().runUntilIdle();
    std::vector<ContextChanges> seen;
    // Both observers write into one list, so a single check covers both contexts. The list is
    // declared before the two handles and is therefore destroyed after them, which matters because
    // the callbacks hold a reference to it.
    auto onMain = store_->mainQueueContext()->observeChanges([&](const ContextChanges& c) { seen.push_back(c); });
    auto onRoot = store_->rootContext()->observeChanges([&](const ContextChanges& c) { seen.push_back(c); });
    ObjectMapper mapper(store_);
    auto r = mapper.mapDocument(json(answer), {at(maps_->post, "result")}, ResponseInfo{});
    EXPECT_EQ(r.objectsForKeyPath("result").size(), 2u);
    auto ctx = mapper.contextForStore(store_);
    ASSERT_TRUE(ctx.ok());
    EXPECT_FALSE(ctx.value()->hasChanges());
    ASSERT_TRUE(mapper.saveToPersistentStores().ok());
    // Runs the loop once more, so a notice that was queued and not yet delivered would still reach
    // the list before it is checked.
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(seen.empty());
}

// The rows of one list need not carry the same keys: each maps the values it carries and keeps
// the others, also when a row has as many keys as the one before it but other ones.
TEST_F(ObjectMapperTest, RowsOfOneListWithOtherKeysMapOnlyWhatEachCarries) {
    // Rows 1, 2 and 3 have four keys each, but row 2 has them in another order and row 3 has
    // another key among them. A mapper that reused the previous row's key positions because the
    // count fits would put values into the wrong attributes.
    mapPosts(R"({"result": [
        {"id": 1, "title": "a", "score": 1.5, "author": {"id": 7, "name": "Ann"}},
        {"id": 2, "score": 2.5, "title": "b", "author": {"id": 8, "followers": 3}},
        {"id": 3, "published": true, "title": "c", "author": {"id": 9, "name": "Cy"}},
        {"id": 4, "score": 4.5, "stats": {"views": 4}},
        {"id": 5, "score": 5.5, "stats": 5},
        {"id": 6, "flag": 1, "title": "f"},
        {"id": 7, "title": "g", "score": 7.5}]})");
    // Again with the key sets moved to other rows: what a row does not carry now stays.
    mapPosts(R"({"result": [
        {"id": 1, "published": false, "title": "a2", "author": {"id": 7, "followers": 1}},
        {"id": 2, "title": "b2", "score": 2.75},
        {"id": 3, "score": 3.5, "stats": {"views": 3}},
        {"id": 4, "title": "d", "flag": "x"}]})");
    struct Row {
        int64_t id;
        std::optional<std::string> title;
        std::optional<double> score;
        std::optional<bool> published;
        std::optional<int64_t> views;
        std::optional<std::string> flag;
    };
    // Each row is the two answers laid over each other. Row 1 takes title "a2" and published false
    // from the second and keeps score 1.5 from the first; row 3 keeps title "c" and published true
    // and gains score 3.5 and views 3. Rows 5 to 7 are missing from the second answer and stay as
    // they were.
    const Row expected[] = {
        {1, "a2", 1.5, false, {}, {}},   {2, "b2", 2.75, {}, {}, {}},  {3, "c", 3.5, true, 3, {}},
        {4, "d", 4.5, {}, 4, "x"},       {5, {}, 5.5, {}, {}, {}},     {6, "f", {}, {}, {}, "1"},
        {7, "g", 7.5, {}, {}, {}},
    };
    auto rows = rowsInFile("Post", "postID");
    // Stops the test on a wrong count, since the loop below uses the row index to read the
    // expected array as well.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(rows[i]->int64ForKey("postID"), expected[i].id);
        EXPECT_EQ(rows[i]->stringForKey("title"), expected[i].title);
        EXPECT_EQ(rows[i]->doubleForKey("score"), expected[i].score);
        EXPECT_EQ(rows[i]->boolForKey("published"), expected[i].published);
        EXPECT_EQ(rows[i]->int64ForKey("views"), expected[i].views);
        EXPECT_EQ(rows[i]->stringForKey("flagText"), expected[i].flag);
    }
    auto people = rowsInFile("Person", "personID");
    ASSERT_EQ(people.size(), 3u);
    // Person 7 got the name from the first answer and the followers from the second. Persons 8 and
    // 9 were each sent only one of the two, so the other stays unset.
    EXPECT_EQ(people[0]->stringForKey("name"), "Ann");
    EXPECT_EQ(people[0]->int64ForKey("followers"), 1);
    EXPECT_FALSE(people[1]->stringForKey("name"));
    EXPECT_EQ(people[1]->int64ForKey("followers"), 3);
    EXPECT_EQ(people[2]->stringForKey("name"), "Cy");
    EXPECT_FALSE(people[2]->int64ForKey("followers"));
}

TEST_F(ObjectMapperTest, JsonNullUnsetsAnAttributeAndClearsARelationship) {
    mapPosts(R"({"result": {"id": 1, "title": "t", "score": 1.5, "author": {"id": 7}}})");
    // A null and a missing key mean different things: title and author are sent as null and lose
    // their values, while score is not mentioned and keeps 1.5.
    mapPosts(R"({"result": {"id": 1, "title": null, "author": null}})");
    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0]->stringForKey("title"));
    EXPECT_EQ(rows[0]->doubleForKey("score"), 1.5);
    EXPECT_FALSE(rows[0]->objectForKey("author"));
    EXPECT_EQ(rowsInFile("Person", "personID").size(), 1u);  // the person row stays
}

TEST_F(ObjectMapperTest, AValueThatFailsItsConversionLeavesOnlyThatAttributeAndTheRestSaves) {
    mapPosts(R"({"result": {"id": 1, "created": "1000", "score": 1}})");
    // Both rows hold one value that cannot be converted: a text that is no time, and 99999999999,
    // which is beyond the 32-bit range of views. The other fields of the same objects must still
    // be written.
    auto r = mapPosts(R"({"result": [{"id": 1, "title": "kept", "created": "not a time", "score": 2},
                                     {"id": 2, "title": "other", "stats": {"views": 99999999999}}]})");
    // One error for each refused value. The checks on the first entry rely on errors coming in the
    // order of the rows.
    ASSERT_EQ(r.errorCount(), 2u);
    EXPECT_TRUE(r.errors()[0].is(kMappingErrorDomain, MappingErrorCode::ValueConversion));
    EXPECT_EQ(r.errors()[0].userInfo()["underlyingCode"], Value(3002));
    EXPECT_EQ(r.errors()[0].userInfo()["keyPath"], Value("created"));
    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->stringForKey("title"), "kept");
    EXPECT_EQ(rows[0]->doubleForKey("score"), 2.0);
    ASSERT_TRUE(rows[0]->dateForKey("createdAt"));
    EXPECT_DOUBLE_EQ(rows[0]->dateForKey("createdAt")->secondsSince1970(), 1.0);  // as it was
    EXPECT_EQ(rows[1]->stringForKey("title"), "other");
    EXPECT_FALSE(rows[1]->int64ForKey("views"));
}

// JSON numbers into number attributes: an integer, double or boolean that the attribute keeps as
// it is, and those it converts (across kinds, out of range). Each answer maps twice: the second
// time nothing changes.
TEST_F(ObjectMapperTest, NumbersIntoNumberAttributesOfEachKind) {
    // The fields text is pasted into an object after its id, so it can hold a plain or a nested
    // key. The attribute is the name on the row, which can differ from the key, as big and
    // bigCount do.
    struct Case {
        const char* fields;
        const char* attribute;
        std::optional<Value> stored;  // nullopt: refused, left unset
    };
    // The edges are chosen around the conversions: 2147483647 is the largest 32-bit integer and is
    // kept, one more is refused. 7.9 is cut to 7 and not rounded, and any number but zero gives
    // true, as 2.5 does.
    const Case cases[] = {
        {R"("stats": {"views": 7})", "views", Value(int64_t(7))},
        {R"("stats": {"views": -2147483648})", "views", Value(int64_t(INT32_MIN))},
        {R"("stats": {"views": 2147483647})", "views", Value(int64_t(INT32_MAX))},
        {R"("stats": {"views": 2147483648})", "views", std::nullopt},
        {R"("stats": {"views": 7.9})", "views", Value(int64_t(7))},
        {R"("stats": {"views": true})", "views", Value(int64_t(1))},
        {R"("stats": {"big": 9007199254740993})", "bigCount", Value(int64_t(9007199254740993))},
        {R"("score": 3)", "score", Value(3.0)},
        {R"("score": 2.25)", "score", Value(2.25)},
        {R"("score": false)", "score", Value(0.0)},
        {R"("published": true)", "published", Value(true)},
        {R"("published": 0)", "published", Value(false)},
        {R"("published": 2.5)", "published", Value(true)},
    };
    // Raised before use, so each case gets a row of its own, from 101 on. An earlier case can then
    // not leave a value behind that makes a later one pass.
    int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const std::string answer = R"({"result": {"id": )" + std::to_string(++id) + ", " + c.fields + "}}";
        for (int pass = 0; pass < 2; ++pass) {
            ObjectMapper mapper(store_);
            auto r = mapper.mapDocument(json(answer), {at(maps_->post, "result")}, ResponseInfo{});
            // A refused value is reported on both passes, even though the second one finds the
            // attribute just as unset as the first left it.
            EXPECT_EQ(r.errorCount(), c.stored ? 0u : 1u);
            auto ctx = mapper.contextForStore(store_);
            ASSERT_TRUE(ctx.ok());
            // The first pass inserts the row; the second finds every value as it is.
            if (pass == 1) {
                EXPECT_FALSE(ctx.value()->hasChanges());
            }
            ASSERT_TRUE(mapper.saveToPersistentStores().ok());
        }
        auto rows = rowsInFile("Post", "postID");
        // Rows of earlier cases stay in the store, so the row is searched by id and not taken by
        // position.
        auto row = std::find_if(rows.begin(), rows.end(), [&](auto& p) { return p->int64ForKey("postID") == id; });
        ASSERT_NE(row, rows.end());
        const Value stored = (*row)->valueForKey(c.attribute);
        if (c.stored) {
            EXPECT_EQ(stored, *c.stored) << stored.debugDescription();
        } else {
            EXPECT_TRUE(stored.isNull()) << stored.debugDescription();
        }
    }
}

// A mapping's key index is worked out by its first run; a copy changed after that run maps by its
// own list, and the mapping it was copied from keeps its own.
TEST_F(ObjectMapperTest, ACopyChangedAfterARunMapsByItsOwnKeys) {
    // This run has to come before the copy is made: it makes the original work out its key index,
    // and only then could a copy wrongly carry that index along.
    mapPosts(R"({"result": {"id": 1, "title": "first"}})");
    auto copy = maps_->post->copyEntityMapping();
    // For a moment the copy has two sources for title, the key of that name and headline. Removing
    // the first leaves headline as the only one, so a title in the answer has nowhere to go.
    copy->addAttributeMappingsFromDictionary({{"headline", "title"}});
    ASSERT_TRUE(copy->removeAttributeMappingForSourceKeyPath("title"));
    map(json(R"({"result": {"id": 1, "headline": "from the copy", "title": "ignored by the copy"}})"),
        {at(copy, "result")});
    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->stringForKey("title"), "from the copy");
    mapPosts(R"({"result": {"id": 1, "headline": "ignored by the original", "title": "second"}})");
    rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->stringForKey("title"), "second");
    // The copy's list changes again after its run: the next run sees the change.
    copy->addAttributeMappingsFromDictionary({{"title", "flagText"}});
    map(json(R"({"result": {"id": 1, "title": "into the flag"}})"), {at(copy, "result")});
    rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->stringForKey("flagText"), "into the flag");
    EXPECT_EQ(rows[0]->stringForKey("title"), "second");
}

TEST_F(ObjectMapperTest, BlankDateTextLeavesTheAttributeUnset) {
    mapPosts(R"({"result": {"id": 1, "created": 5000}})");
    // A blank text counts as no date: the stored one is cleared and no error is reported. A text
    // that is present but no time is treated differently, with an error and the old value kept.
    auto r = mapPosts(R"({"result": {"id": 1, "created": "  "}})");
    EXPECT_EQ(r.errorCount(), 0u);
    EXPECT_FALSE(rowsInFile("Post", "postID")[0]->dateForKey("createdAt"));
}

TEST_F(ObjectMapperTest, ObjectsWithoutIdentityAreSkippedAndTheOthersMap) {
    auto r = mapPosts(R"({"result": [{"title": "no id"}, {"id": null}, {"id": "abc"}, {"id": [1]},
                                     {"id": 3, "title": "ok", "author": {"name": "nobody"}}]})");
    EXPECT_EQ(r.objectsForKeyPath("result").size(), 1u);
    // Four list entries have no usable id: none at all, null, a text that is no number, and a
    // list. The fifth error comes from the author without an id, which costs post 3 its author but
    // not its row.
    EXPECT_EQ(r.errorCount(), 5u);
    EXPECT_TRUE(hasError(r, MappingErrorCode::MissingIdentity));
    auto rows = rowsInFile("Post", "postID");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0]->objectForKey("author"));
    EXPECT_TRUE(rowsInFile("Person", "personID").empty());
}

TEST_F(ObjectMapperTest, WrongShapesAreSkippedWithErrors) {
    struct Case {
        const char* doc;
        // Counts the objects in the result, not the rows. All cases share one store and use id 1
        // again, so a row count would mix them.
        size_t posts;
    } cases[] = {
        {R"({"result": "text"})", 0},
        {R"({"result": 12})", 0},
        {R"({"result": [1, "x", null, [], {"id": 1}]})", 1},
        {R"({"result": [{"id": 1, "author": [{"id": 2}]}]})", 1},
        {R"({"result": [{"id": 1, "labels": "pop"}]})", 1},
        {R"({"result": [{"id": 1, "stats": 5}]})", 1},
        {R"([{"id": 1}])", 0},
    };
    for (auto& c : cases) {
        auto r = mapPosts(c.doc);
        // A wrong shape costs only the piece that has it. A scalar at the key path gives nothing,
        // a bad entry drops out of its list, and a bad author, labels or stats value leaves its
        // post in the result.
        EXPECT_EQ(r.objectsForKeyPath("result").size(), c.posts) << c.doc;
    }
}

// Pieces skipped for their shape hold objects with ids of their own: none of them becomes a row or
// lends its values to the objects after it.
TEST_F(ObjectMapperTest, ObjectsAfterASkippedPieceMapTheirOwnValues) {
    auto r = mapPosts(R"({"result": [{"id": 1, "title": "a", "author": [{"id": 2, "name": "in a list"}]},
                                     [{"id": 9, "title": "in a nested list"}],
                                     {"id": 3, "title": "after", "author": {"id": 4, "name": "Dee"}},
                                     {"id": 5, "title": "e", "author": {"id": 4}}]})");
    // The objects with ids 1, 3 and 5. The nested list is skipped as a whole, so the object with
    // id 9 inside it is not mapped.
    EXPECT_EQ(r.objectsForKeyPath("result").size(), 3u);
    auto posts = rowsInFile("Post", "postID");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0]->int64ForKey("postID"), 1);
    EXPECT_EQ(posts[0]->stringForKey("title"), "a");
    EXPECT_FALSE(posts[0]->objectForKey("author"));
    EXPECT_EQ(posts[1]->int64ForKey("postID"), 3);
    EXPECT_EQ(posts[1]->stringForKey("title"), "after");
    ASSERT_TRUE(posts[1]->objectForKey("author"));
    EXPECT_EQ(posts[1]->objectForKey("author")->int64ForKey("personID"), 4);
    // Post 5 names its author by id alone and gets the very object that post 3 filled. The person
    // with id 2 sat in a list where one object belongs and becomes no row, which leaves one person
    // in the file.
    EXPECT_EQ(posts[2]->objectForKey("author"), posts[1]->objectForKey("author"));
    auto people = rowsInFile("Person", "personID");
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0]->stringForKey("name"), "Dee");
}

TEST_F(ObjectMapperTest, ToManyRelationshipsTakeTheListTheAnswerSends) {
    mapPosts(R"({"result": {"id": 1, "labels": [{"name": "a", "uses": 1}, {"name": "b"}]}})");
    // The new list replaces the old one and is not added to it: the post goes from a and b to b
    // and c. Label a loses its place on the post but keeps its row and its uses of 1.
    mapPosts(R"({"result": {"id": 1, "labels": [{"name": "b", "uses": 4}, {"name": "c"}]}})");
    auto posts = rowsInFile("Post", "postID");
    std::vector<std::string> names;
    for (auto& l : posts[0]->objectsForKey("tags")) names.push_back(*l->stringForKey("labelName"));
    // Sorted here because the test does not depend on the order in which a to-many relationship
    // returns its objects.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c"}));
    auto labels = rowsInFile("Label", "labelName");
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->int64ForKey("uses"), 1);
    EXPECT_EQ(labels[1]->int64ForKey("uses"), 4);
}

TEST_F(ObjectMapperTest, SameObjectRelationshipsMapOneJsonObjectIntoSeveralRows) {
    auto flat = EntityMapping::mappingForEntityForName("Post", store_);
    flat->setIdentificationAttributes({"postID"});
    flat->addAttributeMappingsFromDictionary({{"postId", "postID"}, {"postTitle", "title"}});
    auto who = EntityMapping::mappingForEntityForName("Person", store_);
    who->setIdentificationAttributes({"personID"});
    who->addAttributeMappingsFromDictionary({{"personId", "personID"}, {"personName", "name"}});
    // Without a source key path the relationship reads the same JSON object as the post. One flat
    // object with postId and personId therefore fills a Post row and a Person row.
    flat->addRelationshipMapping(std::nullopt, "author", who);
    // The second round must find the rows of the first by identity, both the post and the person
    // taken from the same object. Otherwise the counts below would double.
    for (int i = 0; i < 2; ++i)
        map(json(R"({"results": [{"postId": 1, "postTitle": "t", "personId": 9, "personName": "P"},
                                 {"postId": 2, "postTitle": "u"}]})"),
            {at(flat, "results")});
    auto posts = rowsInFile("Post", "postID");
    ASSERT_EQ(posts.size(), 2u);
    ASSERT_TRUE(posts[0]->objectForKey("author"));
    EXPECT_EQ(posts[0]->objectForKey("author")->stringForKey("name"), "P");
    // The second object has no personId, so there is no identity for an author and the
    // relationship stays empty.
    EXPECT_FALSE(posts[1]->objectForKey("author"));
    EXPECT_EQ(rowsInFile("Person", "personID").size(), 1u);
}

TEST_F(ObjectMapperTest, ACycleOfSameObjectRelationshipsStopsAtTheDepthLimit) {
    // A post mapping whose author maps the same object back into the post.
    auto self = EntityMapping::mappingForEntityForName("Post", store_);
    self->setIdentificationAttributes({"postID"});
    self->addAttributeMappingsFromDictionary({{"id", "postID"}});
    auto selfAuthor = EntityMapping::mappingForEntityForName("Person", store_);
    selfAuthor->setIdentificationAttributes({"personID"});
    selfAuthor->addAttributeMappingsFromDictionary({{"id", "personID"}});
    selfAuthor->addRelationshipMapping(std::nullopt, "posts", self);
    self->addRelationshipMapping(std::nullopt, "author", selfAuthor);
    // Post and person keep handing the same object to each other, so the JSON never runs out and
    // only the depth limit ends the run. The outermost post is still in the result, next to the
    // error.
    auto r = map(json(R"({"id": 1})"), {at(self, std::nullopt)});
    EXPECT_EQ(r.count(), 1u);
    EXPECT_TRUE(hasError(r, MappingErrorCode::TooDeep));
    self->removeRelationshipMappingForDestination("author");  // break the cycle of shared_ptrs
}

TEST_F(ObjectMapperTest, RecordsFromObjectMappingsWithNestedRecordsAndRows) {
    // One document fills records and rows together: the envelope and the page become records,
    // people and lead become Person rows. No key path is given, so the mapping starts at the
    // document itself.
    auto r = map(json(R"({"success": true, "errorCode": 0, "when": 2000,
                          "result": {"page": {"total": "12", "lastPage": 1},
                                     "people": [{"id": 1, "name": "a"}, {"id": 2}],
                                     "lead": {"id": 1, "followers": 5}}})"),
                 {at(maps_->envelope, std::nullopt)});
    auto env = r.firstObject().as<EnvelopeRecord>();
    ASSERT_TRUE(env);
    EXPECT_EQ(env->success(), "true");
    EXPECT_EQ(env->valueForKey("errorCode"), Value("0"));
    EXPECT_EQ(env->valueForKey("when"), Value(Date::fromSeconds(2.0)));
    EXPECT_TRUE(env->valueForKey("result")["people"].isArray());  // the whole JSON value
    auto page = env->objectForKey("page").as<PageRecord>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->valueForKey("total"), Value(12));
    EXPECT_EQ(page->valueForKey("lastPage"), Value(true));
    ASSERT_EQ(env->objectsForKey("people").size(), 2u);
    // Lead and the first of people both have id 1, so they are one managed object. That row gets
    // its name from the list and its followers from lead.
    EXPECT_EQ(env->objectForKey("lead").managed, env->objectsForKey("people")[0].managed);
    auto people = rowsInFile("Person", "personID");
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[0]->int64ForKey("followers"), 5);
}

TEST_F(ObjectMapperTest, CustomSettersGetTheJsonValueAndDoTheirWholeJob) {
    // Works on a copy, so the setter, which holds a reference to a local counter, does not end up
    // in the fixture's mapping.
    auto m = maps_->post->copyEntityMapping();
    int calls = 0;
    // The setter replaces the normal assignment. It gets the JSON value under data and writes two
    // attributes itself, neither of them named like the destination given here.
    m->addAttributeMapping({"data", "payload",
                            [&](const MappedObject& t, const Value& v) -> Status {
                                ++calls;
                                // A failure here returns from the setter before payloadSeen is
                                // touched. A JSON null becomes an unset attribute and not the text
                                // "null".
                                RH_TRY(t.managed->setValueForKey("payloadJson", v.isNull() ? Value() : Value(v.toJson())));
                                return t.managed->setValueForKey("payloadSeen", false);
                            },
                            {}});
    map(json(R"({"result": {"id": 1, "data": {"b": 2, "a": [1]}}})"), {at(m, "result")});
    EXPECT_EQ(calls, 1);
    auto rows = rowsInFile("Post", "postID");
    // The stored text has its keys in sorted order, a before b, although the answer sent b first.
    EXPECT_EQ(rows[0]->stringForKey("payloadJson"), R"({"a":[1],"b":2})");
    EXPECT_EQ(rows[0]->boolForKey("payloadSeen"), false);
}

TEST_F(ObjectMapperTest, DescriptorsApplyByStatusMethodPathAndBaseAddress) {
    auto d = at(maps_->page, "page");
    d.baseURL = "https://catalog.example/api";
    d.method = RequestMethod::Get | RequestMethod::Post;
    // The last part stands for one path segment of any text, so songs and x both fit, but a path
    // that ends at search does not.
    d.pathPattern = "search/:kind";
    // The first two cases fit in every respect, with a query string and with other letter case in
    // the host. The others each break one condition; apiv2 shows that the base address has to end
    // at a segment border and not merely be a prefix of the text.
    struct Case {
        int status;
        RequestMethod method;
        const char* url;
        bool matches;
    } cases[] = {
        {200, RequestMethod::Get, "https://catalog.example/api/search/songs?q=1", true},
        {204, RequestMethod::Post, "https://CATALOG.example/api/search/x", true},
        {404, RequestMethod::Get, "https://catalog.example/api/search/songs", false},
        {200, RequestMethod::Delete, "https://catalog.example/api/search/songs", false},
        {200, RequestMethod::Get, "https://other.example/api/search/songs", false},
        {200, RequestMethod::Get, "https://catalog.example/apiv2/search/songs", false},
        {200, RequestMethod::Get, "https://catalog.example/api/search", false},
        {200, RequestMethod::Get, "", false},
    };
    for (auto& c : cases) EXPECT_EQ(d.matches({c.status, c.method, c.url}), c.matches) << c.url << " " << c.status;
    auto plain = at(maps_->page, "page");
    // With no method, path or base address set, only the status decides: 299 is still accepted and
    // 300 is not.
    EXPECT_TRUE(plain.matches({299, RequestMethod::Put, "https://anywhere/x"}));
    EXPECT_FALSE(plain.matches({300, RequestMethod::Put, "https://anywhere/x"}));
}

TEST_F(ObjectMapperTest, TheSameMappingAtTheSameKeyPathMapsOnceAndEachDescriptorOnItsOwn) {
    auto restricted = at(maps_->post, "result");
    restricted.baseURL = "https://h";
    // The result key is described twice with the same mapping, yet its two objects are counted
    // once. With the page that makes three; bad adds only an error, and missing leaves no entry.
    auto r = map(json(R"({"result": [{"id": 1}, {"id": 2}], "page": {"total": 2}, "bad": 5})"),
                 {at(maps_->page, "page"), at(maps_->post, "result"), restricted, at(maps_->post, "bad"),
                  at(maps_->post, "missing")});
    EXPECT_EQ(r.objectsForKeyPath("result").size(), 2u);
    // In the document page stands after result, but its descriptor is first in the list, and the
    // record comes out first.
    EXPECT_TRUE(r.firstObject().as<PageRecord>());
    EXPECT_FALSE(r.hasKeyPath("missing"));
    EXPECT_EQ(r.count(), 3u);
    EXPECT_TRUE(hasError(r, MappingErrorCode::WrongShape));
}

TEST_F(ObjectMapperTest, MapOntoFillsAnExistingRowInItsContextAndSavesNothing) {
    auto ctx = store_->mainQueueContext();
    auto post = ctx->insertNewObject("Post").value();
    ASSERT_TRUE(post->setValueForKey("postID", 77).ok());
    // Saves the bare row first, so that the pending changes checked further down can only come
    // from the mapping.
    ASSERT_TRUE(ctx->saveToPersistentStoreAndWait().ok());
    // Made without a store: mapping onto one object works in the context that object already
    // belongs to, which is also where the new author is inserted.
    ObjectMapper mapper;
    ASSERT_TRUE(mapper.mapOnto(json(R"({"id": 5, "title": "t", "author": {"id": 3, "name": "x"}})"), post,
                               *maps_->post).ok());
    EXPECT_EQ(post->stringForKey("title"), "t");
    EXPECT_EQ(post->int64ForKey("postID"), 5);  // the identity key is mapped like any other
    auto author = post->objectForKey("author");
    ASSERT_TRUE(author);
    EXPECT_EQ(author->managedObjectContext(), ctx);
    EXPECT_TRUE(ctx->hasChanges());
    EXPECT_EQ(rowsInFile("Person", "personID").size(), 0u);

    // An object with none of the mapped keys is an error and not an empty success, so a caller can
    // tell that nothing was filled.
    auto none = mapper.mapOnto(json(R"({"unrelated": 1})"), post, *maps_->post);
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().is(kMappingErrorDomain, MappingErrorCode::NoMappableValues));
    // Three more refusals: a list where one object is needed, a mapping for another type than the
    // target, and an empty target.
    EXPECT_FALSE(mapper.mapOnto(json("[1]"), post, *maps_->post).ok());
    EXPECT_FALSE(mapper.mapOnto(json(R"({"total": 1})"), post, *maps_->page).ok());
    EXPECT_FALSE(mapper.mapOnto(json(R"({"id": 1})"), MappedObject(), *maps_->post).ok());

    // A record belongs to no store, and the same mapper without a store fills it as well.
    auto page = std::make_shared<PageRecord>();
    ASSERT_TRUE(mapper.mapOnto(json(R"({"total": 3})"), page, *maps_->page).ok());
    EXPECT_EQ(page->valueForKey("total"), Value(3));
}

TEST_F(ObjectMapperTest, InverseMappingWritesTargetsBackUnderTheirKeyPaths) {
    auto env = std::make_shared<EnvelopeRecord>();
    ASSERT_TRUE(env->setValueForKey("success", Value("true")).ok());
    ASSERT_TRUE(env->setValueForKey("when", Value(Date::fromSeconds(1.5))).ok());
    auto page = std::make_shared<PageRecord>();
    ASSERT_TRUE(page->setValueForKey("total", Value(4)).ok());
    ASSERT_TRUE(env->setObjectForKey("page", page).ok());
    auto ctx = store_->mainQueueContext();
    std::vector<MappedObject> people;
    for (int id : {1, 2}) {
        auto p = ctx->insertNewObject("Person").value();
        ASSERT_TRUE(p->setValueForKey("personID", id).ok());
        ASSERT_TRUE(p->setValueForKey("verified", id == 2).ok());
        people.emplace_back(p);
    }
    ASSERT_TRUE(env->setObjectsForKey("people", people).ok());
    auto params = parametersForObject(env, *maps_->envelope);
    ASSERT_TRUE(params.ok()) << params.error().debugDescription();
    // Dotted key paths become nested objects, so page and people share one result object. Values
    // go back through the reverse conversion, 1.5 seconds to 1500.0 milliseconds, and what was
    // never set, such as a person's name, is left out.
    EXPECT_EQ(params->toJson(),
              R"({"result":{"page":{"total":4},"people":[{"id":1,"verified":false},{"id":2,"verified":true}]},)"
              R"("success":"true","when":1500.0})");

    // A same-object relationship writes into the same dictionary.
    auto flat = maps_->post->copyEntityMapping();
    flat->removeRelationshipMappingForDestination("author");
    flat->addRelationshipMapping(std::nullopt, "author", maps_->person);
    auto post = ctx->insertNewObject("Post").value();
    ASSERT_TRUE(post->setValueForKey("postID", 9).ok());
    ASSERT_TRUE(post->setValueForKey("views", 3).ok());
    ASSERT_TRUE(post->setObjectForKey("author", people[0].managed).ok());
    auto p2 = parametersForObject(post, *flat);
    ASSERT_TRUE(p2.ok());
    // The post's id 9 is missing because post and person both write to the key id and the person's
    // 1 replaces it. An empty to-many relationship is written as an empty list, unlike an unset
    // attribute, which is left out.
    EXPECT_EQ(p2->toJson(), R"({"id":1,"labels":[],"stats":{"views":3},"verified":false})");
}

TEST_F(ObjectMapperTest, CopiesAddRelationshipsWithoutChangingTheSharedMapping) {
    auto feedRow = EntityMapping::mappingForEntityForName("Label", store_);
    feedRow->setIdentificationAttributes({"labelName"});
    feedRow->addAttributeMappingsFromDictionary({{"name", "labelName"}});
    // This copy has a relationship list of its own, so adding to it leaves the mapping it came
    // from without any.
    auto copy = feedRow->copyEntityMapping();
    copy->addRelationshipMapping(std::nullopt, "posts", maps_->post);
    EXPECT_TRUE(feedRow->relationshipMappings().empty());
    EXPECT_EQ(copy->relationshipMappings().size(), 1u);
    // The deep copy also duplicates the mappings its relationships point to: the author mapping is
    // another object with the same number of attributes. The cast is unchecked and relies on the
    // copy of an entity mapping being one itself.
    auto deep = std::static_pointer_cast<EntityMapping>(maps_->post->deepCopy());
    EXPECT_NE(deep->relationshipMappingForDestination("author")->mapping, maps_->person);
    EXPECT_EQ(deep->relationshipMappingForDestination("author")->mapping->attributeMappings().size(),
              maps_->person->attributeMappings().size());
}

}  // namespace
}  // namespace rh::test
