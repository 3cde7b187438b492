// Contexts: values round-trip through the file, saves move one level up, inverses and delete rules,
// merge policies, and a store that failed to open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

class ContextTest : public test::EntityTest {
protected:
    std::shared_ptr<ManagedObject> insertAuthor(ManagedObjectContext& ctx, int64_t id, const std::string& name) {
        auto a = expectOk(ctx.insertNewObject("Author"));
        expectOk(a->setValueForKey("authorID", id));
        expectOk(a->setValueForKey("name", name));
        return a;
    }
    std::shared_ptr<ManagedObject> author(ManagedObjectContext& ctx, int64_t id) {
        return expectOk(ctx.fetchFirst(FetchRequest("Author", Predicate::equal("authorID", id))));
    }
    // What the file holds, through a second store on the same file.
    std::shared_ptr<ManagedObject> authorOnDisk(int64_t id) {
        diskStore_ = openStore();
        return author(*diskStore_->mainQueueContext(), id);
    }
    std::shared_ptr<EntityStore> diskStore_;
};

TEST_F(ContextTest, EveryAttributeTypeSurvivesReopeningAndUnsetIsNotZero) {
    {
        auto store = openStore();
        auto main = store->mainQueueContext();
        auto a = insertAuthor(*main, 1, "Ann");
        expectOk(a->setValueForKey("age", 0));
        expectOk(a->setValueForKey("rating", 4));  // an Int for a double is stored as 4.0
        expectOk(a->setValueForKey("active", false));
        expectOk(a->setValueForKey("born", Date::fromSeconds(1234.5)));
        expectOk(a->setValueForKey("avatar", Bytes{0, 1, 2, 255}));
        expectOk(a->setValueForKey("scratch", Value{{"k", 1}}));
        insertAuthor(*main, 2, "");
        expectOk(main->saveToPersistentStoreAndWait());
        EXPECT_FALSE(main->hasChanges());
    }
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = author(*main, 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->valueForKey("age"), Value(0));
    EXPECT_EQ(a->valueForKey("rating"), Value(4.0));
    EXPECT_EQ(a->valueForKey("active"), Value(false));
    EXPECT_EQ(a->valueForKey("born"), Value(Date::fromSeconds(1234.5)));
    EXPECT_EQ(a->valueForKey("avatar"), Value(Bytes{0, 1, 2, 255}));
    EXPECT_TRUE(a->valueForKey("scratch").isNull()) << "transient attributes are not stored";
    auto b = author(*main, 2);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->valueForKey("name"), Value(""));
    EXPECT_TRUE(b->valueForKey("age").isNull());
    EXPECT_FALSE(b->int64ForKey("age").has_value());
    EXPECT_EQ(b->int32ValueForKey("age"), 0);
    EXPECT_EQ(a->attributeNames(),
              (std::vector<std::string>{"authorID", "name", "age", "rating", "active", "born", "avatar", "scratch"}));
    // One object per row per context.
    EXPECT_EQ(author(*main, 1).get(), a.get());
    EXPECT_EQ(expectOk(main->existingObjectWithID(a->objectID())).get(), a.get());
}

// The typed reads by name: each answers its own kind and the numbers it can read as that kind;
// an unset attribute, an unknown name, a relationship and a value of another kind answer nothing.
TEST_F(ContextTest, TypedReadsByNameAnswerTheirKindAndNothingElse) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = insertAuthor(*main, 7, "Ann Long Enough To Leave The Short String Buffer");
    expectOk(a->setValueForKey("age", 41));
    expectOk(a->setValueForKey("rating", 2.75));
    expectOk(a->setValueForKey("active", true));
    expectOk(a->setValueForKey("born", Date::fromSeconds(99.5)));
    expectOk(a->setValueForKey("avatar", Bytes{7, 8}));
    struct Case {
        const char* key;
        std::optional<int64_t> i;
        std::optional<double> d;
        std::optional<bool> b;
        std::optional<std::string> s;
        bool date, data;
    };
    const Case cases[] = {
        {"authorID", 7, 7.0, true, std::nullopt, false, false},
        {"name", std::nullopt, std::nullopt, std::nullopt, "Ann Long Enough To Leave The Short String Buffer", false, false},
        {"age", 41, 41.0, true, std::nullopt, false, false},
        {"rating", 2, 2.75, true, std::nullopt, false, false},
        {"active", 1, 1.0, true, std::nullopt, false, false},
        {"born", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, false},
        {"avatar", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true},
        {"scratch", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},  // unset
        {"books", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},    // a to-many
        {"nope", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},     // no such name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(a->int64ForKey(c.key), c.i);
        EXPECT_EQ(a->doubleForKey(c.key), c.d);
        EXPECT_EQ(a->boolForKey(c.key), c.b);
        EXPECT_EQ(a->stringForKey(c.key), c.s);
        EXPECT_EQ(a->dateForKey(c.key).has_value(), c.date);
        EXPECT_EQ(a->dataForKey(c.key).has_value(), c.data);
    }
    EXPECT_EQ(a->dateForKey("born")->secondsSince1970(), 99.5);
    EXPECT_EQ(a->dataForKey("avatar"), (Bytes{7, 8}));
}

// A row handed to a late callback (a failed request's undo) can outlive its store and its model.
TEST_F(ContextTest, AnObjectOutlivingItsStoreKeepsItsValuesAndRefusesChanges) {
    std::shared_ptr<ManagedObject> inserted, fetched;
    {
        auto store = openStore();
        auto main = store->mainQueueContext();
        inserted = insertAuthor(*main, 1, "Ann");
        expectOk(main->saveToPersistentStoreAndWait());
        auto child = ManagedObjectContext::newChildContext(main);
        fetched = author(*child, 1);
        ASSERT_TRUE(fetched);
    }
    for (auto& o : {inserted, fetched}) {
        EXPECT_EQ(o->entityName(), "Author");
        EXPECT_EQ(o->stringForKey("name"), "Ann");
        EXPECT_EQ(o->int64ForKey("authorID"), 1);
        auto set = o->setValueForKey("name", "Bo");
        ASSERT_FALSE(set.ok());
        EXPECT_TRUE(set.error().is(kEntityErrorDomain, EntityErrorCode::ObjectNotFound));
        EXPECT_FALSE(o->setValueForKey("nope", 1).ok());
    }
}

// An entity class: named accessors over the generic ones.
class TagEntity : public ManagedObject {
public:
    std::string name() const { return stringForKey("name").value_or(""); }
    Status setName(std::string n) { return setValueForKey("name", std::move(n)); }
    int awakened = 0;

protected:
    void awakeFromInsert() override { ++awakened; }
    void awakeFromFetch() override { ++awakened; }
};

TEST_F(ContextTest, RegisteredEntityClassesComeBackFromFetches) {
    EntityClassRegistry::registerClass<TagEntity>("Tag");
    auto store = openStore();  // classes are resolved when the store opens
    auto main = store->mainQueueContext();
    auto tag = expectOk(main->insertNew<TagEntity>("Tag"));
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->awakened, 1);
    expectOk(tag->setName("pop"));
    expectOk(main->saveToPersistentStoreAndWait());
    auto child = ManagedObjectContext::newChildContext(main);
    auto tags = expectOk(child->fetch<TagEntity>(FetchRequest("Tag")));
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0]->name(), "pop");
    EXPECT_EQ(tags[0]->awakened, 1);
    EXPECT_NE(tags[0].get(), tag.get()) << "each context has its own object for the row";
    EXPECT_FALSE(main->insertNew<TagEntity>("Author").ok()) << "an Author is not a TagEntity";
    EntityClassRegistry::resetForTesting();
}

// A class registered by its type is made in the context's own memory; one registered with a
// factory of its own is made by that factory, in every context, until registered again.
TEST_F(ContextTest, AClassRegisteredWithItsOwnFactoryIsMadeByIt) {
    int made = 0;
    EntityClassRegistry::registerClass("Tag", [&made]() -> std::shared_ptr<ManagedObject> {
        ++made;
        return std::make_shared<TagEntity>();
    });
    {
        auto store = openStore();
        auto main = store->mainQueueContext();
        auto tag = expectOk(main->insertNew<TagEntity>("Tag"));
        ASSERT_TRUE(tag);
        expectOk(tag->setName("by factory"));
        expectOk(main->saveToPersistentStoreAndWait());
        auto child = ManagedObjectContext::newChildContext(main);
        auto tags = expectOk(child->fetch<TagEntity>(FetchRequest("Tag")));
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0]->name(), "by factory");
        EXPECT_EQ(made, 2) << "the insert and the fetch";
    }
    EntityClassRegistry::registerClass<TagEntity>("Tag");
    {
        auto store = openStore();
        auto main = store->mainQueueContext();
        auto tags = expectOk(main->fetch<TagEntity>(FetchRequest("Tag")));
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0]->name(), "by factory");
        EXPECT_EQ(tags[0]->awakened, 1);
        EXPECT_EQ(made, 2) << "registered by its type, the class no longer goes through the factory";
    }
    EntityClassRegistry::resetForTesting();
}

TEST_F(ContextTest, ValuesOfTheWrongTypeAreErrors) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = insertAuthor(*main, 1, "Ann");
    struct Bad {
        const char* key;
        Value value;
    } bad[] = {{"age", "12"}, {"age", int64_t(1) << 40}, {"age", 1.5}, {"authorID", true}, {"rating", "x"},
               {"active", 1}, {"name", 5}, {"born", 12.0}, {"avatar", "bytes"}, {"books", Value::array()}};
    for (auto& b : bad) {
        auto st = a->setValueForKey(b.key, b.value);
        ASSERT_FALSE(st.ok()) << b.key << " " << b.value.debugDescription();
        EXPECT_EQ(st.error().domain(), kEntityErrorDomain);
    }
    EXPECT_TRUE(a->setValueForKey("missing", 1).error().is(kEntityErrorDomain, EntityErrorCode::UnknownProperty));
    EXPECT_EQ(a->valueForKey("name"), Value("Ann"));
    EXPECT_TRUE(a->valueForKey("age").isNull());
    expectOk(a->setValueForKey("age", Value()));
}

TEST_F(ContextTest, PlainChildSaveIsNotDurableUntilSavedThrough) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto child = ManagedObjectContext::newChildContext(main);
    insertAuthor(*child, 7, "Child");
    expectOk(child->save());
    EXPECT_FALSE(child->hasChanges());
    EXPECT_TRUE(main->hasChanges());
    EXPECT_TRUE(author(*main, 7)) << "one level up: the main context has it";
    EXPECT_FALSE(authorOnDisk(7)) << "but the file does not";
    expectOk(main->save());  // main -> root: still not in the file
    EXPECT_FALSE(authorOnDisk(7));
    expectOk(store->rootContext()->save());
    EXPECT_TRUE(authorOnDisk(7));

    insertAuthor(*child, 8, "Through");
    expectOk(child->saveToPersistentStoreAndWait());
    EXPECT_TRUE(authorOnDisk(8));
    EXPECT_FALSE(main->hasChanges());
    EXPECT_FALSE(store->rootContext()->hasChanges());
}

TEST_F(ContextTest, RelationshipsKeepTheirInversesThroughSaves) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto ann = insertAuthor(*main, 1, "Ann");
    auto bob = insertAuthor(*main, 2, "Bob");
    auto b1 = expectOk(main->insertNewObject("Book"));
    auto b2 = expectOk(main->insertNewObject("Book"));
    auto pop = expectOk(main->insertNewObject("Tag"));
    auto p1 = expectOk(main->insertNewObject("Profile"));
    expectOk(b1->setObjectForKey("author", ann));
    expectOk(ann->addObjectForKey("books", b2));  // the to-many side sets the inverse
    expectOk(b1->addObjectForKey("tags", pop));
    expectOk(ann->setObjectForKey("profile", p1));
    EXPECT_EQ(b2->objectForKey("author"), ann);
    EXPECT_EQ(ann->objectsForKey("books").size(), 2u);
    EXPECT_EQ(pop->objectsForKey("books"), (std::vector<std::shared_ptr<ManagedObject>>{b1}));
    EXPECT_EQ(p1->objectForKey("owner"), ann);
    // One-to-one moves: the profile changes owner; Ann loses it.
    expectOk(p1->setObjectForKey("owner", bob));
    EXPECT_EQ(ann->objectForKey("profile"), nullptr);
    EXPECT_EQ(bob->objectForKey("profile"), p1);
    expectOk(b2->setObjectForKey("author", bob));
    EXPECT_EQ(ann->objectsForKey("books"), (std::vector<std::shared_ptr<ManagedObject>>{b1}));
    expectOk(main->saveToPersistentStoreAndWait());

    auto disk = openStore();
    auto m2 = disk->mainQueueContext();
    auto ann2 = author(*m2, 1);
    auto bob2 = author(*m2, 2);
    ASSERT_TRUE(ann2 && bob2);
    ASSERT_EQ(ann2->objectsForKey("books").size(), 1u);
    auto book = ann2->objectsForKey("books")[0];
    ASSERT_EQ(book->objectsForKey("tags").size(), 1u);
    EXPECT_EQ(book->objectsForKey("tags")[0]->objectsForKey("books")[0], book);
    EXPECT_EQ(bob2->objectForKey("profile")->objectForKey("owner"), bob2);
    EXPECT_EQ(ann2->objectForKey("profile"), nullptr);
    // A child's edit of a many-to-many reaches the file on both sides.
    auto child = ManagedObjectContext::newChildContext(m2);
    auto bookInChild = expectOk(child->existingObjectWithID(book->objectID()));
    auto tagInChild = bookInChild->objectsForKey("tags")[0];
    expectOk(tagInChild->removeObjectForKey("books", bookInChild));
    EXPECT_TRUE(bookInChild->objectsForKey("tags").empty());
    expectOk(child->saveToPersistentStoreAndWait());
    auto disk3 = openStore();
    auto ann3 = author(*disk3->mainQueueContext(), 1);
    EXPECT_TRUE(ann3->objectsForKey("books")[0]->objectsForKey("tags").empty());
}

TEST_F(ContextTest, DeleteRulesCascadeNullifyAndClearReferencesWithoutInverse) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto ann = insertAuthor(*main, 1, "Ann");
    auto b1 = expectOk(main->insertNewObject("Book"));
    auto b2 = expectOk(main->insertNewObject("Book"));
    auto tag = expectOk(main->insertNewObject("Tag"));
    auto pin = expectOk(main->insertNewObject("Pin"));
    expectOk(b1->setObjectForKey("author", ann));
    expectOk(b1->addObjectForKey("tags", tag));
    expectOk(pin->setObjectForKey("book", b2));
    expectOk(pin->addObjectForKey("favourites", b2));
    expectOk(pin->addObjectForKey("favourites", b1));
    expectOk(main->saveToPersistentStoreAndWait());

    // Books of a deleted author go too (cascade); the tag forgets the book (nullify).
    expectOk(main->deleteObject(ann));
    EXPECT_TRUE(b1->isDeleted());
    EXPECT_TRUE(tag->objectsForKey("books").empty());
    // A pin's references have no inverse: the file clears them when the book goes.
    expectOk(main->deleteObject(b2));
    expectOk(main->saveToPersistentStoreAndWait());
    EXPECT_FALSE(b1->isValid());
    EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Book"))), 0u);
    auto disk = openStore();
    auto m2 = disk->mainQueueContext();
    auto pin2 = expectOk(m2->fetchFirst(FetchRequest("Pin")));
    ASSERT_TRUE(pin2);
    EXPECT_EQ(pin2->objectForKey("book"), nullptr);
    EXPECT_TRUE(pin2->valueForKey("book").isNull());
    EXPECT_TRUE(pin2->objectsForKey("favourites").empty());
    EXPECT_EQ(expectOk(m2->countForFetchRequest(FetchRequest("Pin", Predicate::isNotNil("book")))), 0u);
    EXPECT_EQ(expectOk(m2->countForFetchRequest(FetchRequest("Tag"))), 1u);
}

// A save that removes many rows at once clears the references to every one of them (to-one
// columns and join rows of relationships without an inverse, in rows no context has loaded) and
// leaves the references to the rows it kept: for one removed row, a few, and more than one list of
// keys holds.
TEST_F(ContextTest, RemovingManyRowsClearsEveryReferenceToThemAndNoOther) {
    const int removals[] = {1, 5, 70, 600};
    constexpr int kBooks = 650;
    for (int removed : removals) {
        SCOPED_TRACE(removed);
        const std::string file = "Refs" + std::to_string(removed) + ".sqlite";
        {
            auto store = openStore(file);
            auto main = store->mainQueueContext();
            std::vector<std::shared_ptr<ManagedObject>> books;
            for (int i = 0; i < kBooks; ++i) {
                auto b = expectOk(main->insertNewObject("Book"));
                expectOk(b->setValueForKey("bookID", int64_t(i)));
                books.push_back(b);
            }
            for (int i = 0; i < kBooks; ++i) {
                auto pin = expectOk(main->insertNewObject("Pin"));
                expectOk(pin->setValueForKey("label", std::to_string(i)));
                expectOk(pin->setObjectForKey("book", books[size_t(i)]));
                expectOk(pin->addObjectForKey("favourites", books[size_t(i)]));
                expectOk(pin->addObjectForKey("favourites", books[size_t((i + 1) % kBooks)]));
            }
            expectOk(main->saveToPersistentStoreAndWait());
        }
        {
            // A second launch removes books without loading a single pin.
            auto store = openStore(file);
            auto main = store->mainQueueContext();
            auto gone = expectOk(main->executeFetchRequest(
                FetchRequest("Book", Predicate::less("bookID", int64_t(removed)))));
            ASSERT_EQ(gone.size(), size_t(removed));
            for (auto& b : gone) expectOk(main->deleteObject(b));
            expectOk(main->saveToPersistentStoreAndWait());
        }
        auto store = openStore(file);
        auto main = store->mainQueueContext();
        // The file itself holds no key of a removed book (a dangling key reads as no object).
        EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Pin", Predicate::isNotNil("book")))),
                  size_t(kBooks - removed));
        auto pins = expectOk(main->executeFetchRequest(FetchRequest("Pin")));
        ASSERT_EQ(pins.size(), size_t(kBooks));
        for (auto& pin : pins) {
            const int i = std::stoi(pin->valueForKey("label").stringValue());
            auto book = pin->objectForKey("book");
            if (i < removed) {
                EXPECT_EQ(book, nullptr) << "pin " << i;
            } else {
                ASSERT_NE(book, nullptr) << "pin " << i;
                EXPECT_EQ(book->valueForKey("bookID"), Value(int64_t(i)));
            }
            std::set<int64_t> favourites;
            for (auto& b : pin->objectsForKey("favourites")) favourites.insert(b->valueForKey("bookID").int64Value());
            std::set<int64_t> want;
            for (int64_t id : {int64_t(i), int64_t((i + 1) % kBooks)})
                if (id >= removed) want.insert(id);
            EXPECT_EQ(favourites, want) << "pin " << i;
        }
    }
}

// A list fetched again in a context that holds many of its objects: those come back as the very
// objects held, the rows it does not hold (never fetched, released, saved by another context) are
// read, removed rows are gone, and the order, the predicate and the values are what the file says.
TEST_F(ContextTest, FetchingAgainAnswersTheObjectsHeldAndReadsTheRest) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    std::vector<std::shared_ptr<ManagedObject>> held;
    for (int i = 0; i < 60; ++i) {
        auto b = expectOk(main->insertNewObject("Book"));
        expectOk(b->setValueForKey("bookID", int64_t(i)));
        expectOk(b->setValueForKey("title", "t" + std::to_string(i)));
        expectOk(b->setValueForKey("pages", i % 3 ? 10 + i : 0));
        held.push_back(b);
    }
    expectOk(main->saveToPersistentStoreAndWait());
    held.resize(45);  // books 45-59 are no longer held
    std::atomic<bool> done{false};
    std::thread worker([&] {
        auto mapping = ManagedObjectContext::newChildContext(store->rootContext());
        for (int i = 60; i < 66; ++i) {
            auto b = expectOk(mapping->insertNewObject("Book"));
            expectOk(b->setValueForKey("bookID", int64_t(i)));
            expectOk(b->setValueForKey("title", "new" + std::to_string(i)));
            expectOk(b->setValueForKey("pages", 5));
        }
        for (int64_t gone : {1, 2, 50}) {
            auto b = expectOk(mapping->fetchFirst(FetchRequest("Book", Predicate::equal("bookID", gone))));
            if (b) expectOk(mapping->deleteObject(b));
        }
        expectOk(mapping->saveToPersistentStoreAndWait());
        done = true;
    });
    worker.join();
    ASSERT_TRUE(done);
    // Before the worker's changes are merged into the main context.
    const FetchRequest request("Book", Predicate::greater("pages", 0), {{"title", false}});
    auto got = expectOk(main->executeFetchRequest(request));
    auto fresh = expectOk(openStore()->mainQueueContext()->executeFetchRequest(request));
    ASSERT_EQ(got.size(), fresh.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const int64_t id = got[i]->valueForKey("bookID").int64Value();
        EXPECT_EQ(id, fresh[i]->valueForKey("bookID").int64Value());
        EXPECT_EQ(got[i]->valueForKey("title"), fresh[i]->valueForKey("title"));
        EXPECT_EQ(got[i]->valueForKey("pages"), fresh[i]->valueForKey("pages"));
        if (id < 45) {
            EXPECT_EQ(got[i], held[size_t(id)]);
        }
    }
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](auto& o) { return o->valueForKey("title") == Value("new63"); }));
    RunLoop::main().runUntilIdle();
}

TEST_F(ContextTest, InsertedThenDeletedObjectNeverReachesTheParent) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = insertAuthor(*main, 1, "Ann");
    expectOk(main->deleteObject(a));
    EXPECT_FALSE(main->hasChanges());
    EXPECT_FALSE(a->isValid());
    expectOk(main->saveToPersistentStoreAndWait());
    EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Author"))), 0u);
}

TEST_F(ContextTest, RollbackRestoresAndForgetsInserts) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = insertAuthor(*main, 1, "Ann");
    expectOk(main->saveToPersistentStoreAndWait());
    expectOk(a->setValueForKey("name", "Changed"));
    EXPECT_EQ(a->committedValueForKey("name"), Value("Ann"));
    EXPECT_EQ(a->changedValues(), Value({{"name", "Changed"}}));
    auto b = insertAuthor(*main, 2, "New");
    main->rollback();
    EXPECT_EQ(a->valueForKey("name"), Value("Ann"));
    EXPECT_FALSE(b->isValid());
    EXPECT_FALSE(main->hasChanges());
    EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Author"))), 1u);
}

TEST_F(ContextTest, RefreshReadsTheParentAndResetForgetsEverything) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = insertAuthor(*main, 1, "Ann");
    expectOk(a->setValueForKey("age", 1));
    expectOk(main->saveToPersistentStoreAndWait());
    auto child = ManagedObjectContext::newChildContext(main);
    auto c = author(*child, 1);
    expectOk(c->setValueForKey("name", "child edit"));
    expectOk(a->setValueForKey("age", 2));  // the parent moves on
    child->refreshObject(c, true);           // keeps the child's edit, takes the parent's age
    EXPECT_EQ(c->valueForKey("name"), Value("child edit"));
    EXPECT_EQ(c->valueForKey("age"), Value(2));
    EXPECT_TRUE(child->hasChanges());
    child->refreshObject(c, false);  // drops the edit
    EXPECT_EQ(c->valueForKey("name"), Value("Ann"));
    EXPECT_FALSE(child->hasChanges());
    child->reset();
    EXPECT_FALSE(c->isValid());
    auto again = author(*child, 1);
    ASSERT_TRUE(again);
    EXPECT_NE(again.get(), c.get());
    EXPECT_EQ(again->valueForKey("age"), Value(2));
}

// A fetch that loads some attributes (as the mapping layer's prefetch does) reads the rest of the
// row from the parent the first time any of it is used: reads, committed values, comparisons before
// a write, and saves that compare whole rows all see the row, never the unread gaps.
TEST_F(ContextTest, APartialFetchReadsTheRestOfTheRowOnFirstUse) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    for (int64_t id : {1, 2, 3}) {
        auto a = insertAuthor(*main, id, "Ann " + std::to_string(id));
        expectOk(a->setValueForKey("age", 30));
        expectOk(a->setValueForKey("rating", 2.5));
    }
    expectOk(main->saveToPersistentStoreAndWait());
    auto partial = [&](ManagedObjectContext& ctx, int64_t id) {
        FetchRequest request("Author", Predicate::equal("authorID", id));
        request.propertiesToLoad = {"authorID", "name"};
        auto rows = expectOk(ctx.executeFetchRequest(request));
        return rows.size() == 1 ? rows.front() : nullptr;
    };

    auto ctx = ManagedObjectContext::newChildContext(store->rootContext());
    ctx->setMergePolicy(MergePolicy::MergeByPropertyObjectTrump);
    auto a1 = partial(*ctx, 1);
    ASSERT_TRUE(a1);
    // The parent moves on before the unread attributes are used: they show the row as it is then.
    auto m1 = author(*main, 1);
    expectOk(m1->setValueForKey("age", 31));
    expectOk(main->saveToPersistentStoreAndWait());
    EXPECT_EQ(a1->valueForKey("name"), Value("Ann 1"));
    EXPECT_EQ(a1->valueForKey("age"), Value(31));
    EXPECT_EQ(a1->doubleForKey("rating"), 2.5);
    EXPECT_FALSE(ctx->hasChanges());

    // Writing an unread attribute keeps its committed value; the same value again is no change.
    auto a2 = partial(*ctx, 2);
    ASSERT_TRUE(a2);
    expectOk(a2->setValueForKey("age", 30));
    EXPECT_FALSE(ctx->hasChanges());
    expectOk(a2->setValueForKey("rating", 4.0));
    EXPECT_EQ(a2->committedValueForKey("rating"), Value(2.5));
    // A later fetch of every attribute fills what is still unread.
    auto a3 = partial(*ctx, 3);
    auto full = expectOk(ctx->executeFetchRequest(FetchRequest("Author", Predicate::greaterOrEqual("age", 30))));
    EXPECT_EQ(full.size(), 3u);
    EXPECT_EQ(a3->valueForKey("age"), Value(30));
    expectOk(ctx->saveToPersistentStoreAndWait());
    auto disk2 = authorOnDisk(2);
    ASSERT_TRUE(disk2);
    EXPECT_EQ(disk2->valueForKey("name"), Value("Ann 2"));
    EXPECT_EQ(disk2->valueForKey("age"), Value(30));
    EXPECT_EQ(disk2->valueForKey("rating"), Value(4.0));

    // A child whose saves compare whole rows reads its partial objects in before it hands them up.
    auto strict = ManagedObjectContext::newChildContext(store->rootContext());
    auto s3 = partial(*strict, 3);
    ASSERT_TRUE(s3);
    expectOk(s3->setValueForKey("name", "Ann three"));
    expectOk(strict->saveToPersistentStoreAndWait());
    auto disk3 = authorOnDisk(3);
    ASSERT_TRUE(disk3);
    EXPECT_EQ(disk3->valueForKey("name"), Value("Ann three"));
    EXPECT_EQ(disk3->valueForKey("age"), Value(30));
    EXPECT_EQ(disk3->valueForKey("rating"), Value(2.5));

    // Naming a property the entity does not have is an error.
    FetchRequest bad("Author");
    bad.propertiesToLoad = {"nope"};
    auto r = ctx->executeFetchRequest(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kEntityErrorDomain, EntityErrorCode::UnknownProperty));
}

// Reads under one hold answer what valueAt answers, attribute by attribute: set and unset values,
// a to-many and a to-one relationship, places past the end, an object fetched with only some of its
// attributes (the rest read in at the first held read), and a changed value seen at the next hold.
TEST_F(ContextTest, ReadsUnderOneHoldAnswerWhatSingleReadsAnswer) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto full = insertAuthor(*main, 1, "Ann");
    expectOk(full->setValueForKey("age", 30));
    expectOk(full->setValueForKey("rating", 2.5));
    expectOk(full->setValueForKey("active", true));
    expectOk(full->setValueForKey("born", Value(Date::fromSeconds(99))));
    insertAuthor(*main, 2, "Bo");  // the rest left unset
    expectOk(main->saveToPersistentStoreAndWait());

    const EntityDescription& ed = full->entity();
    const auto expectSame = [&](const ManagedObject& o, const std::vector<Value>& expected) {
        const auto hold = o.holdForReads();
        for (uint32_t i = 0; i < ed.properties.size(); ++i)
            EXPECT_EQ(o.storedValueAt(hold, i), expected[i]) << ed.properties[i].name;
        EXPECT_TRUE(o.storedValueAt(hold, uint32_t(ed.properties.size())).isNull());
        EXPECT_TRUE(o.storedValueAt(hold, UINT32_MAX).isNull());
    };
    const auto singleReads = [&](const ManagedObject& o) {
        std::vector<Value> out;
        for (uint32_t i = 0; i < ed.properties.size(); ++i) out.push_back(o.valueAt(i));
        return out;
    };
    for (int64_t id : {1, 2}) {
        SCOPED_TRACE(id);
        auto o = author(*main, id);
        ASSERT_TRUE(o);
        expectSame(*o, singleReads(*o));
        // Read partially into a child of the root: the first held read brings in the rest.
        auto child = ManagedObjectContext::newChildContext(store->rootContext());
        FetchRequest request("Author", Predicate::equal("authorID", id));
        request.propertiesToLoad = {"authorID"};
        auto rows = expectOk(child->executeFetchRequest(request));
        ASSERT_EQ(rows.size(), 1u);
        expectSame(*rows.front(), singleReads(*o));
    }
    const uint32_t age = *ed.propertyIndex("age");
    expectOk(full->setValueForKey("age", 31));
    {
        const auto hold = full->holdForReads();
        EXPECT_EQ(full->storedValueAt(hold, age), Value(31));
        EXPECT_TRUE(full->storedValueAt(hold, *ed.propertyIndex("books")).isNull());  // a to-many reads unset
    }
}

// The values stamp stays while nothing is written (reads, held reads, fetches of the same row) and
// moves with every way a value changes: a set by name or by place, a rollback, a child's save, a
// worker's save merged into the main context, a refresh, a partly read object completed by its
// first read. The object is watched: the watched epoch moves with its stamp, and writes to objects
// nobody watches (the worker's own copy, another author) leave the epoch where it is.
TEST_F(ContextTest, TheValuesStampMovesWithEveryChangeAndOnlyThen) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    auto a = insertAuthor(*main, 1, "Ann");
    auto unwatched = insertAuthor(*main, 2, "Ugo");
    expectOk(main->saveToPersistentStoreAndWait());
    {
        const auto hold = a->holdForReads();
        a->watchValues(hold);
    }
    const uint32_t age = *a->entity().propertyIndex("age");
    const uint32_t name = *a->entity().propertyIndex("name");
    struct Step {
        const char* what;
        std::function<void()> act;
        bool moves;
        Value nameAfter;
    };
    const auto workerRenames = [&](const std::string& to) {
        std::thread worker([&] {
            auto mapping = ManagedObjectContext::newChildContext(store->rootContext());
            auto w = expectOk(mapping->fetchFirst(FetchRequest("Author", Predicate::equal("authorID", 1))));
            ASSERT_TRUE(w);
            expectOk(w->setValueForKey("name", to));
            expectOk(mapping->saveToPersistentStoreAndWait());
        });
        worker.join();
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return a->valueForKey("name") == Value(to); }, 60));
    };
    const Step steps[] = {
        {"reads", [&] { (void)a->valueForKey("name"); (void)a->valueAt(age); }, false, Value("Ann")},
        {"held reads", [&] { const auto hold = a->holdForReads(); (void)a->storedValueAt(hold, name); }, false, Value("Ann")},
        {"fetched again", [&] { EXPECT_EQ(author(*main, 1), a); }, false, Value("Ann")},
        {"set by name", [&] { expectOk(a->setValueForKey("name", "Bo")); }, true, Value("Bo")},
        {"set by place", [&] { expectOk(a->setValueAt(age, Value(5))); }, true, Value("Bo")},
        {"rollback", [&] { main->rollback(); }, true, Value("Ann")},
        {"a child's save",
         [&] {
             auto child = ManagedObjectContext::newChildContext(main);
             expectOk(author(*child, 1)->setValueForKey("name", "Cy"));
             expectOk(child->save());
         },
         true, Value("Cy")},
        {"saved", [&] { expectOk(main->saveToPersistentStoreAndWait()); }, false, Value("Cy")},
        {"a worker's save merged", [&] { workerRenames("Di"); }, true, Value("Di")},
        {"refreshed", [&] { main->refreshObject(a, false); }, true, Value("Di")},
        {"another author set", [&] { expectOk(unwatched->setValueForKey("name", "Vi")); }, false, Value("Di")},
    };
    for (const Step& step : steps) {
        const uint64_t before = a->valuesStamp();
        const uint64_t epochBefore = ManagedObject::watchedValuesEpoch();
        step.act();
        EXPECT_EQ(a->valuesStamp() != before, step.moves) << step.what;
        EXPECT_EQ(ManagedObject::watchedValuesEpoch() != epochBefore, step.moves) << step.what << ": the watched epoch";
        EXPECT_EQ(a->valueForKey("name"), step.nameAfter) << step.what;
    }
    // A partly read object: completing it on its first read moves its stamp.
    auto child = ManagedObjectContext::newChildContext(store->rootContext());
    FetchRequest request("Author", Predicate::equal("authorID", 1));
    request.propertiesToLoad = {"authorID"};
    auto rows = expectOk(child->executeFetchRequest(request));
    ASSERT_EQ(rows.size(), 1u);
    const uint64_t partly = rows.front()->valuesStamp();
    {
        const auto hold = rows.front()->holdForReads();
        EXPECT_EQ(rows.front()->storedValueAt(hold, name), Value("Di"));
    }
    EXPECT_NE(rows.front()->valuesStamp(), partly);
}

// Two children of the main context both change the same author; the second save meets the first.
struct PolicyCase {
    const char* name;
    MergePolicy policy;
    bool saveFails;
    const char* mainName;    // in the main context after both saves
    Value mainRating;        // the first child changed rating to 1.0; the second did not touch it
    int64_t mainAge;         // only the second child changed age (to 5)
    const char* secondView;  // the name the second child's object shows afterwards
};

TEST_F(ContextTest, MergePoliciesDecideBetweenConcurrentSaves) {
    const PolicyCase cases[] = {
        {"error", MergePolicy::Error, true, "first", 1.0, 0, "second"},
        {"store trump", MergePolicy::MergeByPropertyStoreTrump, false, "first", 1.0, 5, "first"},
        {"object trump", MergePolicy::MergeByPropertyObjectTrump, false, "second", 1.0, 5, "second"},
        {"overwrite", MergePolicy::Overwrite, false, "second", Value(), 5, "second"},
        {"rollback", MergePolicy::Rollback, false, "first", 1.0, 0, "first"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = openStore(std::string(c.name) + ".sqlite");
        auto main = store->mainQueueContext();
        auto a = insertAuthor(*main, 1, "start");
        expectOk(a->setValueForKey("age", 0));
        expectOk(main->saveToPersistentStoreAndWait());
        auto first = ManagedObjectContext::newChildContext(main);
        auto second = ManagedObjectContext::newChildContext(main);
        second->setMergePolicy(c.policy);
        auto a1 = author(*first, 1);
        auto a2 = author(*second, 1);
        expectOk(a1->setValueForKey("name", "first"));
        expectOk(a1->setValueForKey("rating", 1.0));
        expectOk(first->save());
        expectOk(a2->setValueForKey("name", "second"));
        expectOk(a2->setValueForKey("age", 5));
        auto st = second->save();
        EXPECT_EQ(!st.ok(), c.saveFails);
        if (!st.ok()) {
            EXPECT_TRUE(st.error().is(kEntityErrorDomain, EntityErrorCode::MergeConflict));
            EXPECT_EQ(st.error().userInfo()["conflicts"].size(), 1u);
            EXPECT_TRUE(second->hasChanges()) << "a failed save keeps the changes";
        } else {
            EXPECT_FALSE(second->hasChanges());
        }
        EXPECT_EQ(a->valueForKey("name"), Value(c.mainName));
        EXPECT_EQ(a->valueForKey("rating"), c.mainRating);
        EXPECT_EQ(a->int64ValueForKey("age"), c.mainAge);
        EXPECT_EQ(a2->valueForKey("name"), Value(c.secondView));
    }
}

// The same two saves met in the file: both children save straight to it, the second after the
// first, and the file, the main context and the second child's object show the outcome. A
// property merge reads only the changed columns of the file's row: a column the second child did
// not change (the rating) must keep what the first wrote.
TEST_F(ContextTest, MergePoliciesDecideBetweenSavesMetInTheFile) {
    const PolicyCase cases[] = {
        {"error", MergePolicy::Error, true, "first", 1.0, 0, "second"},
        {"store trump", MergePolicy::MergeByPropertyStoreTrump, false, "first", 1.0, 5, "first"},
        {"object trump", MergePolicy::MergeByPropertyObjectTrump, false, "second", 1.0, 5, "second"},
        {"overwrite", MergePolicy::Overwrite, false, "second", Value(), 5, "second"},
        {"rollback", MergePolicy::Rollback, false, "first", 1.0, 0, "first"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + " in the file.sqlite";
        auto store = openStore(file);
        auto main = store->mainQueueContext();
        auto a = insertAuthor(*main, 1, "start");
        expectOk(a->setValueForKey("age", 0));
        expectOk(main->saveToPersistentStoreAndWait());
        auto first = ManagedObjectContext::newChildContext(store->rootContext());
        auto second = ManagedObjectContext::newChildContext(store->rootContext());
        second->setMergePolicy(c.policy);
        auto a1 = author(*first, 1);
        auto a2 = author(*second, 1);
        expectOk(a1->setValueForKey("name", "first"));
        expectOk(a1->setValueForKey("rating", 1.0));
        expectOk(first->saveToPersistentStoreAndWait());
        expectOk(a2->setValueForKey("name", "second"));
        expectOk(a2->setValueForKey("age", 5));
        auto st = second->saveToPersistentStoreAndWait();
        EXPECT_EQ(!st.ok(), c.saveFails);
        if (!st.ok()) {
            EXPECT_TRUE(st.error().is(kEntityErrorDomain, EntityErrorCode::MergeConflict));
            EXPECT_TRUE(second->hasChanges()) << "a failed save keeps the changes";
        } else {
            EXPECT_FALSE(second->hasChanges());
        }
        auto reopened = openStore(file);
        auto disk = author(*reopened->mainQueueContext(), 1);
        ASSERT_TRUE(disk);
        EXPECT_EQ(disk->valueForKey("name"), Value(c.mainName));
        EXPECT_EQ(disk->valueForKey("rating"), c.mainRating);
        EXPECT_EQ(disk->int64ValueForKey("age"), c.mainAge);
        EXPECT_EQ(a->valueForKey("name"), Value(c.mainName)) << "the main context follows the file";
        EXPECT_EQ(a->int64ValueForKey("age"), c.mainAge);
        EXPECT_EQ(a2->valueForKey("name"), Value(c.secondView));
    }
}

// A save straight into the file checks its rows inside the write's transaction: a conflict found
// there rolls the transaction back, writes nothing, and leaves the store able to save.
TEST_F(ContextTest, AConflictFoundWhileSavingToTheFileWritesNothingAndLaterSavesWork) {
    auto store = openStore();
    auto main = store->mainQueueContext();
    insertAuthor(*main, 1, "start");
    expectOk(main->saveToPersistentStoreAndWait());
    auto early = ManagedObjectContext::newChildContext(store->rootContext());
    auto late = ManagedObjectContext::newChildContext(store->rootContext());
    auto mine = author(*early, 1);
    auto theirs = author(*late, 1);
    expectOk(theirs->setValueForKey("name", "theirs"));
    expectOk(late->saveToPersistentStoreAndWait());
    expectOk(mine->setValueForKey("name", "mine"));
    insertAuthor(*early, 2, "new in the failed save");
    auto st = early->saveToPersistentStoreAndWait();
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().is(kEntityErrorDomain, EntityErrorCode::MergeConflict));
    EXPECT_TRUE(early->hasChanges()) << "a failed save keeps the changes";
    EXPECT_EQ(authorOnDisk(1)->valueForKey("name"), Value("theirs"));
    EXPECT_EQ(authorOnDisk(2), nullptr) << "nothing of the failed save reached the file";
    auto next = ManagedObjectContext::newChildContext(store->rootContext());
    insertAuthor(*next, 3, "after");
    expectOk(next->saveToPersistentStoreAndWait());
    EXPECT_EQ(authorOnDisk(3)->valueForKey("name"), Value("after"));
}

TEST_F(ContextTest, StoreUnavailableAnswersErrorsAndKeepsChanges) {
    std::string path = dir_.file("Damaged.sqlite");
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(8192, 'x');
    }
    auto store = EntityStore::open(path, test::loadTestModel());
    ASSERT_FALSE(store->isUsable());
    ASSERT_TRUE(store->openError());
    EXPECT_TRUE(store->openError()->is(kEntityErrorDomain, EntityErrorCode::StoreUnavailable));
    EXPECT_EQ(store->openError()->userInfo()["underlyingCode"], Value(int64_t(EntityErrorCode::StoreDamaged)));
    auto main = store->mainQueueContext();
    auto fetched = main->executeFetchRequest(FetchRequest("Author"));
    ASSERT_FALSE(fetched.ok());
    EXPECT_TRUE(fetched.error().is(kEntityErrorDomain, EntityErrorCode::StoreUnavailable));
    auto a = insertAuthor(*main, 1, "Ann");
    auto st = main->saveToPersistentStoreAndWait();
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(main->hasChanges());
    EXPECT_EQ(a->valueForKey("name"), Value("Ann"));
    auto child = ManagedObjectContext::newChildContext(main);
    EXPECT_FALSE(child->save().ok() && child->countForFetchRequest(FetchRequest("Author")).ok());
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(8192, 'x')) << "a damaged file is never rewritten";
}

}  // namespace
}  // namespace rh
