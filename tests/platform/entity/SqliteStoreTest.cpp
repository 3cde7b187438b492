// The file under a store: model descriptions are checked, an older file migrates when the change
// can be inferred and is left untouched when it cannot, a locked or foreign file is an error.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/SqlDatabase.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

// The file is read and parsed again on each call, so a test can edit the returned value without
// its changes reaching the next case.
Value testModelDescription() {
    std::ifstream in(test::entityTestModelPath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return expectOk(Value::fromJson(text));
}

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string rather than an error, so a comparison needs one side known to exist.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Entity `name` of a model description, for editing.
Value& entityOf(Value& model, const std::string& name) {
    // The result is dereferenced unchecked, so the description must hold an "entities" array. The
    // returned reference points into that array; look the entity up again after entities are added
    // or removed instead of keeping it.
    auto& arr = *model.slot("entities").ifArray();
    for (auto& e : arr)
        if (e["name"] == Value(name)) return e;
    // Throwing makes a misspelled entity name fail the test; otherwise the edit would be lost and
    // the case would test an unchanged model.
    throw std::logic_error("no entity " + name);
}

// Each bad description carries one defect, and all of them, broken JSON included, must come back
// as InvalidModel in the entity domain. The intact test model is then loaded to check what the
// parser works out for itself.
TEST(EntityModelTest, MalformedDescriptionsAreRefused) {
    struct Case {
        const char* name;
        const char* json;
    } cases[] = {
        {"not json", "{"},
        {"quote in a name", R"({"entities":[{"name":"Bad\"Name"}]})"},
        {"reserved prefix", R"({"entities":[{"name":"A","attributes":[{"name":"Z_PK","type":"int64"}]}]})"},
        {"duplicate property", R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"int64"},{"name":"x","type":"string"}]}]})"},
        {"unknown type", R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"float128"}]}]})"},
        {"stored transformable", R"({"entities":[{"name":"A","attributes":[{"name":"x","type":"transformable"}]}]})"},
        {"unknown destination", R"({"entities":[{"name":"A","relationships":[{"name":"r","destination":"B"}]}]})"},
        {"one-sided inverse",
         R"({"entities":[{"name":"A","relationships":[{"name":"b","destination":"B","inverse":"a"}]},
                          {"name":"B","relationships":[{"name":"a","destination":"A"}]}]})"},
        {"duplicate entity", R"({"entities":[{"name":"A"},{"name":"A"}]})"},
    };
    for (auto& c : cases) {
        auto m = EntityModel::fromJson(c.json);
        ASSERT_FALSE(m.ok()) << c.name;
        EXPECT_TRUE(m.error().is(kEntityErrorDomain, EntityErrorCode::InvalidModel)) << c.name;
    }
    // From here on the facts are derived while loading: which to-many side is computed, which
    // relationship needs a join table, which has no inverse, and which attribute identifies an
    // author. The identity is held as a property index, hence the comparison with index.
    auto m = test::loadTestModel();
    ASSERT_TRUE(m);
    const auto* author = m->entity("Author");
    ASSERT_TRUE(author);
    EXPECT_TRUE(author->property("books")->isDerivedToMany);
    EXPECT_TRUE(m->entity("Book")->property("tags")->hasJoinTable());
    EXPECT_FALSE(m->entity("Pin")->property("book")->inverse.has_value());
    EXPECT_EQ(*author->identityAttribute, author->property("authorID")->index);
}

// Tests here run in two stages: writeRows fills a store under the unedited model, then openWith
// opens Test.sqlite under an edited one.
class MigrationTest : public test::EntityTest {
protected:
    // Leaves authors 0, 1 and 2 with one book apiece, linked from the book's side; later checks
    // count on these numbers. The store is a local, so this handle is gone before the caller reads
    // or reopens the file.
    void writeRows() {
        auto store = openStore();
        auto main = store->mainQueueContext();
        for (int i = 0; i < 3; ++i) {
            auto a = expectOk(main->insertNewObject("Author"));
            expectOk(a->setValueForKey("authorID", i));
            auto b = expectOk(main->insertNewObject("Book"));
            expectOk(b->setObjectForKey("author", a));
        }
        expectOk(main->saveToPersistentStoreAndWait());
    }
    // Null means the edited description itself was refused, which is a mistake in the test. A file
    // that does not fit the model still gives a store, with isUsable() false and the reason in
    // openError(). ADD_FAILURE is used because ASSERT macros cannot return from a non-void
    // function.
    std::shared_ptr<EntityStore> openWith(const Value& description) {
        auto model = EntityModel::fromValue(description);
        if (!model.ok()) {
            ADD_FAILURE() << model.error().debugDescription();
            return nullptr;
        }
        return EntityStore::open(dir_.file("Test.sqlite"), model.value());
    }
};

// Several additions are migrated in one step. The file is opened twice with the same new model:
// first to migrate and write, then to show that the result lasted.
TEST_F(MigrationTest, NewAttributesEntitiesAndRelationshipsKeepEveryRow) {
    writeRows();
    Value next = testModelDescription();
    next.set("version", "2");
    entityOf(next, "Author").slot("attributes").push_back(Value{{"name", "nickname"}, {"type", "string"}});
    // Adding to the array may move its elements, so Author before and Book after are each looked
    // up within their own statement.
    next.slot("entities").push_back(Value{
        {"name", "Shelf"},
        {"attributes", Value::array({Value{{"name", "label"}, {"type", "string"}}})},
        {"relationships", Value::array({Value{{"name", "books"}, {"destination", "Book"}, {"toMany", true}}})}});
    entityOf(next, "Book").slot("relationships").push_back(
        Value{{"name", "similar"}, {"destination", "Book"}, {"toMany", true}});
    {
        // This block ends the first store before the file is opened again, so the later counts
        // come from saved data and not from live objects.
        auto store = openWith(next);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->isUsable()) << store->openError()->debugDescription();
        auto main = store->mainQueueContext();
        auto authors = expectOk(main->executeFetchRequest(FetchRequest("Author", {}, {{"authorID", true}})));
        ASSERT_EQ(authors.size(), 3u);
        EXPECT_TRUE(authors[0]->valueForKey("nickname").isNull());
        EXPECT_EQ(authors[2]->objectsForKey("books").size(), 1u);
        expectOk(authors[0]->setValueForKey("nickname", "A"));
        auto shelf = expectOk(main->insertNewObject("Shelf"));
        // Joins an object of the new entity to a book that was in the file before the migration,
        // so the new relationship is tried on an old row.
        expectOk(shelf->addObjectForKey("books", authors[0]->objectsForKey("books")[0]));
        expectOk(main->saveToPersistentStoreAndWait());
    }
    auto store = openWith(next);
    ASSERT_TRUE(store->isUsable());
    auto main = store->mainQueueContext();
    EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Author", Predicate::equal("nickname", "A")))), 1u);
    EXPECT_EQ(expectOk(main->countForFetchRequest(FetchRequest("Book"))), 3u);
    auto shelf = expectOk(main->fetchFirst(FetchRequest("Shelf")));
    ASSERT_TRUE(shelf);
    EXPECT_EQ(shelf->objectsForKey("books").size(), 1u);
    // Reads the metadata table directly, past the store, to see that the migration also recorded
    // the new version: the "2" set on the description above.
    auto db = expectOk(SqlDatabase::open(dir_.file("Test.sqlite")));
    auto st = expectOk(db->prepare("SELECT value FROM Z_METADATA WHERE key = 'modelVersion'"));
    ASSERT_TRUE(expectOk(st.step()));
    EXPECT_EQ(st.text(0), "2");
}

TEST_F(MigrationTest, ChangesThatCannotBeInferredAreRefusedAndTheFileIsUntouched) {
    writeRows();
    std::string path = dir_.file("Test.sqlite");
    // Taken once writeRows has returned. Comparing bytes is stricter than comparing rows, as it
    // would also show a rewritten header or metadata entry.
    std::string before = fileBytes(path);
    using Edit = std::function<void(Value&)>;
    // The edits go by position and depend on the order in the test model: Author loses its last
    // attribute and then the one at index 1, Book's attribute at index 2 changes type, the last
    // entity goes, and Pin's first relationship becomes to-many. Reordering the model changes what
    // these cases test.
    struct Case {
        const char* name;
        Edit edit;
    } cases[] = {
        {"attribute removed", [](Value& m) { entityOf(m, "Author").slot("attributes").ifArray()->pop_back(); entityOf(m, "Author").slot("attributes").ifArray()->erase(entityOf(m, "Author").slot("attributes").ifArray()->begin() + 1); }},
        {"type changed", [](Value& m) { (*entityOf(m, "Book").slot("attributes").ifArray())[2].set("type", "string"); }},
        {"entity removed", [](Value& m) { m.slot("entities").ifArray()->pop_back(); }},
        {"to-one became to-many",
         [](Value& m) { (*entityOf(m, "Pin").slot("relationships").ifArray())[0].set("toMany", true); }},
    };
    // The cases share one file, which works because each refusal must leave it as it was.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value next = testModelDescription();
        c.edit(next);
        auto store = openWith(next);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->isUsable());
        // The open error wraps its cause, so the specific code is read from userInfo, where it is
        // stored as an integer.
        EXPECT_EQ(store->openError()->userInfo()["underlyingCode"], Value(int64_t(EntityErrorCode::IncompatibleSchema)));
        // A fetch on an unusable store must fail; an empty result would look like a store without
        // books.
        auto fetched = store->mainQueueContext()->executeFetchRequest(FetchRequest("Book"));
        EXPECT_FALSE(fetched.ok());
        // The store is released first, so that anything written while closing would show up in the
        // comparison.
        store.reset();
        EXPECT_EQ(fileBytes(path), before) << "the refused file must not change";
    }
    auto store = openStore();
    ASSERT_TRUE(store->isUsable());
    EXPECT_EQ(expectOk(store->mainQueueContext()->countForFetchRequest(FetchRequest("Author"))), 3u);
}

TEST_F(MigrationTest, ForeignAndLockedFilesAreErrorsNotEmptyStores) {
    {
        auto db = expectOk(SqlDatabase::open(dir_.file("Foreign.sqlite")));
        // This is a valid SQLite database with a table of its own, so opening it succeeds at the
        // SQLite level and the refusal has to come from looking at the schema.
        expectOk(db->exec("CREATE TABLE other (x); INSERT INTO other VALUES (1)"));
    }
    auto foreign = openStore("Foreign.sqlite");
    ASSERT_FALSE(foreign->isUsable());
    EXPECT_EQ(foreign->openError()->userInfo()["underlyingCode"], Value(int64_t(EntityErrorCode::IncompatibleSchema)));
    foreign.reset();
    auto check = expectOk(SqlDatabase::open(dir_.file("Foreign.sqlite")));
    auto st = expectOk(check->prepare("SELECT count(*) FROM other"));
    ASSERT_TRUE(expectOk(st.step()));
    EXPECT_EQ(st.int64(0), 1);

    writeRows();
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("Test.sqlite").c_str(), &holder), SQLITE_OK);
    // In WAL mode BEGIN EXCLUSIVE alone still lets readers in, so the locking mode is set first to
    // keep other connections out. The update is never committed.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE Author SET age = 1;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    EntityStore::Options options;
    // The lock is not released while the store waits, so a short timeout keeps the test quick.
    options.busyTimeoutMs = 50;
    auto locked = EntityStore::open(dir_.file("Test.sqlite"), test::loadTestModel(), options);
    ASSERT_FALSE(locked->isUsable());
    EXPECT_EQ(locked->openError()->userInfo()["underlyingCode"], Value(int64_t(EntityErrorCode::StoreLocked)));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    // In exclusive locking mode the file lock outlives the transaction, so the rollback is not
    // enough and the connection must be closed before the store can open.
    sqlite3_close(holder);
    locked.reset();
    auto again = openStore();
    ASSERT_TRUE(again->isUsable());
    EXPECT_EQ(expectOk(again->mainQueueContext()->countForFetchRequest(FetchRequest("Author"))), 3u);
}

}  // namespace
}  // namespace rh
