// Predicates give the same rows whether SQL filters saved rows or a context evaluates its unsaved
// rows in memory; constants are bound, never pasted into SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

// Builds five books with deliberate gaps and fetches them through a table of predicates, comparing
// the titles that come back with one expected set per predicate. The table runs over unsaved
// objects in one context and again through a second store opened on the saved file, so both ways
// of evaluating answer to the same expectations. Further tests check sorting, paging and counting
// over a child context's unsaved changes, the error codes of predicates that do not fit the model,
// and object IDs used as operands. The error test inserts no rows, so its errors come from
// checking the request rather than from meeting a row.
struct BookRow {
    const char* title;
    // A null Value leaves the attribute unset, which the cases keep apart from zero: Gamma has
    // null pages and delta has 0, so a test for pages equal to 0 must find delta alone.
    Value pages;
    Value price;
    Value inPrint;
    const char* author;  // nullptr: none
    std::vector<const char*> tags;
};

// Titles are unique because results are compared by title, and they mix upper and lower case so
// that byte order and the [c] cases have something to show. Changing a row means working out again
// every expected set in cases() and the expected orders in the sorting test.
const std::vector<BookRow> kBooks = {
    {"Alpha", 100, 9.5, true, "Ann", {"pop", "rock"}},
    {"beta", 250, Value(), false, "Ann", {"rock"}},
    {"Gamma", Value(), 20.0, Value(), "Bob", {}},
    {"delta", 0, 0.0, true, nullptr, {"jazz"}},
    {"Epsilon", 3, 15.25, Value(), "Cid", {"pop"}},
};

struct Case {
    const char* name;
    Predicate predicate;
    std::set<std::string> expected;
};

// Unset values follow two rules here. An ordering test leaves them out, so pages below 200 omits
// Gamma, while a negative test keeps them, so pages other than 100 includes Gamma. The same holds
// through a to-one relationship: delta has no author, yet it passes when the author's name must
// differ from Ann.
std::vector<Case> cases() {
    return {
        {"equal int", Predicate::equal("pages", 100), {"Alpha"}},
        {"not equal keeps unset", Predicate::notEqual("pages", 100), {"beta", "Gamma", "delta", "Epsilon"}},
        {"unset is not zero", Predicate::equal("pages", 0), {"delta"}},
        {"nil test", Predicate::isNil("pages"), {"Gamma"}},
        {"not nil", Predicate::isNotNil("price"), {"Alpha", "Gamma", "delta", "Epsilon"}},
        {"less skips unset", Predicate::less("pages", 200), {"Alpha", "delta", "Epsilon"}},
        {"greater or equal double vs int", Predicate::greaterOrEqual("price", 15), {"Gamma", "Epsilon"}},
        {"bool equal YES", Predicate::equal("inPrint", true), {"Alpha", "delta"}},
        {"bool != YES keeps unset", Predicate::notEqual("inPrint", true), {"beta", "Gamma", "Epsilon"}},
        {"IN", Predicate::in("pages", {Value(3), Value(250), Value(7)}), {"beta", "Epsilon"}},
        {"NOT IN keeps unset", Predicate::notIn("pages", {Value(3), Value(250)}), {"Alpha", "Gamma", "delta"}},
        {"empty IN", Predicate::in("pages", std::vector<Value>{}), {}},
        // Constants bound before and after a long list keep their own places: only the list's last
        // value and the first constant name a row.
        {"IN between other constants",
         Predicate::equal("title", "beta") &&
             Predicate::in("pages", {Value(1), Value(2), Value(4), Value(5), Value(6), Value(7), Value(8), Value(9),
                                     Value(10), Value(11), Value(12), Value(250)}) &&
             Predicate::notEqual("title", "Alpha"),
         {"beta"}},
        {"empty NOT IN", Predicate::notIn("pages", std::vector<Value>{}), {"Alpha", "beta", "Gamma", "delta", "Epsilon"}},
        {"contains", Predicate::contains("title", "lph"), {"Alpha"}},
        {"contains [c]", Predicate::contains("title", "ALPH", true), {"Alpha"}},
        {"begins with", Predicate::beginsWith("title", "Ga"), {"Gamma"}},
        {"ends with", Predicate::endsWith("title", "ta"), {"beta", "delta"}},
        {"ends with empty", Predicate::endsWith("title", ""), {"Alpha", "beta", "Gamma", "delta", "Epsilon"}},
        {"equal [c]", Predicate::compare("title", PredicateOperator::Equal, "BETA", true), {"beta"}},
        {"AND / OR / NOT",
         (Predicate::greater("pages", 1) && !Predicate::equal("title", "Alpha")) || Predicate::isNil("pages"),
         {"beta", "Gamma", "Epsilon"}},
        {"to-one key path", Predicate::equal("author.name", "Ann"), {"Alpha", "beta"}},
        {"to-one key path != keeps nil", Predicate::notEqual("SELF.author.name", "Ann"), {"Gamma", "delta", "Epsilon"}},
        {"relationship present", Predicate::isNotNil("author"), {"Alpha", "beta", "Gamma", "Epsilon"}},
        {"relationship absent", Predicate::isNil("author"), {"delta"}},
        {"ANY over to-many", Predicate::any("tags.name", PredicateOperator::Equal, "rock"), {"Alpha", "beta"}},
        {"to-many not empty", Predicate::isNotNil("tags"), {"Alpha", "beta", "delta", "Epsilon"}},
        {"to-many empty", Predicate::isNil("tags"), {"Gamma"}},
        {"hostile string stays a value", Predicate::equal("title", "x' OR '1'='1"), {}},
        {"false", Predicate::alwaysFalse(), {}},
    };
}

class PredicateTest : public test::EntityTest {
protected:
    // Inserts the fixture rows into `ctx`.
    void insertBooks(ManagedObjectContext& ctx) {
        // Keyed by name and local to one call, so Ann is inserted once and shared by Alpha and
        // beta, and the rock tag likewise. A second call on the same context would insert another
        // set of authors and tags.
        std::map<std::string, std::shared_ptr<ManagedObject>> authors, tags;
        for (auto& b : kBooks) {
            auto book = expectOk(ctx.insertNewObject("Book"));
            expectOk(book->setValueForKey("title", b.title));
            expectOk(book->setValueForKey("pages", b.pages));
            expectOk(book->setValueForKey("price", b.price));
            expectOk(book->setValueForKey("inPrint", b.inPrint));
            // The null check has to come before the map lookup, since a null pointer cannot be
            // turned into the map's string key. For delta the relationship is then never set.
            if (b.author) {
                // The lookup adds an empty pointer for a name not met before. Because this is a
                // reference into the map, the assignment below also stores the new author for
                // later books; a copy would insert Ann twice.
                auto& a = authors[b.author];
                if (!a) {
                    a = expectOk(ctx.insertNewObject("Author"));
                    expectOk(a->setValueForKey("name", b.author));
                }
                expectOk(book->setObjectForKey("author", a));
            }
            for (auto* t : b.tags) {
                auto& tag = tags[t];
                if (!tag) {
                    tag = expectOk(ctx.insertNewObject("Tag"));
                    expectOk(tag->setValueForKey("name", t));
                }
                expectOk(book->addObjectForKey("tags", tag));
            }
        }
    }

    // Returns a set, so the order of the rows is not checked and a row fetched twice would not
    // show. A fetch without matches gives an empty set, which is what cases such as the empty IN
    // expect.
    std::set<std::string> titles(ManagedObjectContext& ctx, const Predicate& p) {
        auto objects = expectOk(ctx.executeFetchRequest(FetchRequest("Book", p)));
        std::set<std::string> out;
        // A book without a title becomes "?", which no expected set contains, so it shows up as a
        // mismatch instead of being dropped.
        for (auto& o : objects) out.insert(o->stringForKey("title").value_or("?"));
        return out;
    }
};

TEST_F(PredicateTest, SqlAndMemoryAgreeOnEveryForm) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    insertBooks(*main);
    // This loop must run before the save, while all the books are still pending changes of this
    // context.
    for (auto& c : cases()) EXPECT_EQ(titles(*main, c.predicate), c.expected) << "in memory: " << c.name;
    expectOk(main->saveToPersistentStoreAndWait());
    // A second store has its own contexts, so it has to get the books from the file and not from
    // the objects inserted above.
    auto fresh = EntityStore::open(dir_.file("Test.sqlite"), test::loadTestModel());
    for (auto& c : cases())
        EXPECT_EQ(titles(*fresh->mainQueueContext(), c.predicate), c.expected) << "in SQL: " << c.name;
}

TEST_F(PredicateTest, SortLimitOffsetAndCountAgreeOverPendingChanges) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    insertBooks(*main);
    expectOk(main->saveToPersistentStoreAndWait());
    // By falling price the books are Gamma 20, Epsilon 15.25, Alpha 9.5, delta 0 and beta unset.
    // Offset 1 skips Gamma and limit 3 stops before beta, so both ends of the window are tested.
    FetchRequest r("Book", Predicate::isNotNil("title"), {{"price", false}, {"title", true}});
    r.fetchOffset = 1;
    r.fetchLimit = 3;
    // The filter on title lets the lambda dereference each title without checking it.
    auto order = [&](ManagedObjectContext& ctx) {
        std::vector<std::string> out;
        for (auto& o : expectOk(ctx.executeFetchRequest(r))) out.push_back(*o->stringForKey("title"));
        return out;
    };
    // Descending puts unset last; ties break on the row key.
    EXPECT_EQ(order(*main), (std::vector<std::string>{"Epsilon", "Alpha", "delta"}));
    // A child changes a price and deletes a row without saving: its view reorders in memory.
    auto child = ManagedObjectContext::newChildContext(main);
    auto all = expectOk(child->executeFetchRequest(FetchRequest("Book", Predicate::equal("title", "delta"))));
    ASSERT_EQ(all.size(), 1u);
    expectOk(all[0]->setValueForKey("price", 99.0));
    auto eps = expectOk(child->fetchFirst(FetchRequest("Book", Predicate::equal("title", "Epsilon"))));
    ASSERT_TRUE(eps);
    expectOk(child->deleteObject(eps));
    // With delta at 99 and Epsilon deleted, the child's order is delta, Gamma, Alpha, beta.
    // Skipping one leaves Gamma, Alpha and beta, so the offset and limit must be applied after the
    // pending changes; cutting the saved rows first would lose Gamma and beta.
    EXPECT_EQ(order(*child), (std::vector<std::string>{"Gamma", "Alpha", "beta"}));
    EXPECT_EQ(expectOk(child->countForFetchRequest(FetchRequest("Book"))), 4u);
    // The parent still counts the deleted book, and its order below is unchanged, because the
    // child has not saved.
    EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Book"))), 5u);
    EXPECT_EQ(order(*main), (std::vector<std::string>{"Epsilon", "Alpha", "delta"}));
}

// Building a bad predicate raises nothing by itself; the error comes back from the fetch, with a
// code telling a bad key or form from a value of the wrong type.
TEST_F(PredicateTest, BadPredicatesAreErrors) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    struct Bad {
        const char* name;
        Predicate p;
        EntityErrorCode code;
    } bad[] = {
        {"unknown key", Predicate::equal("nope", 1), EntityErrorCode::InvalidPredicate},
        {"string for int", Predicate::equal("pages", "100"), EntityErrorCode::WrongValueType},
        {"int for string", Predicate::equal("title", 5), EntityErrorCode::WrongValueType},
        {"through to-many without ANY", Predicate::equal("tags.name", "pop"), EntityErrorCode::InvalidPredicate},
        {"ordering against nil", Predicate::less("pages", Value()), EntityErrorCode::InvalidPredicate},
        {"contains on int", Predicate::contains("pages", "1"), EntityErrorCode::WrongValueType},
        {"transient", Predicate::equal("author.scratch", 1), EntityErrorCode::InvalidPredicate},
        {"object of another entity", Predicate::equal("author", ObjectID{store->mainQueueContext()->storeNumber(), 2, 1}),
         EntityErrorCode::WrongContext},
    };
    for (auto& b : bad) {
        auto r = main->executeFetchRequest(FetchRequest("Book", b.p));
        // Stops the test if the fetch succeeds, as there would be no error to read on the next
        // line.
        ASSERT_FALSE(r.ok()) << b.name;
        EXPECT_TRUE(r.error().is(kEntityErrorDomain, b.code)) << b.name << ": " << r.error().debugDescription();
    }
    auto unknown = main->executeFetchRequest(FetchRequest("Nope"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(unknown.error().is(kEntityErrorDomain, EntityErrorCode::UnknownEntity));
}

TEST_F(PredicateTest, ObjectOperandsMatchSelfAndMembership) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    insertBooks(*main);
    expectOk(main->saveToPersistentStoreAndWait());
    // Capitals sort before small letters, giving Alpha, Epsilon, Gamma, beta, delta. The indexes
    // used below depend on this: keep holds Alpha and Gamma, and books[1] is Epsilon.
    auto books = expectOk(main->executeFetchRequest(FetchRequest("Book", {}, {{"title", true}})));
    ASSERT_EQ(books.size(), 5u);
    std::vector<ObjectID> keep = {books[0]->objectID(), books[2]->objectID()};
    auto pop = expectOk(main->fetchFirst(FetchRequest("Tag", Predicate::equal("name", "pop"))));
    ASSERT_TRUE(pop);
    auto ann = expectOk(main->fetchFirst(FetchRequest("Author", Predicate::equal("name", "Ann"))));
    ASSERT_TRUE(ann);
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 1 reads the file; pass 2 runs with unsaved changes, so in memory.
        EXPECT_EQ(titles(*main, !Predicate::in("SELF", keep)), (std::set<std::string>{"Epsilon", "beta", "delta"}));
        // With an object ID, contains tests membership of a to-many relationship, not a substring
        // as it does for title.
        EXPECT_EQ(titles(*main, Predicate::contains("tags", pop->objectID())), (std::set<std::string>{"Alpha", "Epsilon"}));
        EXPECT_EQ(titles(*main, Predicate::equal("author", ann->objectID())), (std::set<std::string>{"Alpha", "beta"}));
        EXPECT_EQ(titles(*main, Predicate::equal("SELF", books[1]->objectID())), (std::set<std::string>{"Epsilon"}));
        // Inserted after the checks so that the first pass runs with nothing unsaved. A Pin is
        // enough to make the context dirty and cannot change which books match.
        auto scratch = expectOk(main->insertNewObject("Pin"));
        (void)scratch;
    }
}

}  // namespace
}  // namespace rh
