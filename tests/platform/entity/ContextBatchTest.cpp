// Batches: changes made inside a ContextBatch behave exactly as the same changes made without one
// (values, errors, change tracking, what a save writes), and a batch only ever takes the path that
// skips the checks for objects of the context it holds.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/entity/EntityError.h"
#include "platform/entity/ManagedObjectContext.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

class ContextBatchTest : public test::EntityTest {};

// What one run of edits answered and left behind, to compare a batched run with a plain one.
struct EditOutcome {
    std::vector<std::string> errors;  // per step: "" for success, else the error's code
    bool changedAfterSameValue = true;
    Value committedName;
    Value changedValues;
    std::vector<Value> stored;  // name, age and rating of each author, in the file after the save
};

std::string codeOf(const Status& s) { return s.ok() ? "" : std::to_string(s.error().code()); }

EditOutcome runEdits(const std::shared_ptr<EntityStore>& store, bool batched) {
    EditOutcome out;
    auto main = store->mainQueueContext();
    const auto& ed = *main->model().entity("Author");
    const uint32_t idP = *ed.propertyIndex("authorID"), nameP = *ed.propertyIndex("name"),
                   ageP = *ed.propertyIndex("age"), ratingP = *ed.propertyIndex("rating");
    std::shared_ptr<ManagedObject> kept;
    {
        auto a = expectOk(main->insertNewObject("Author"));
        expectOk(a->setValueAt(idP, int64_t(1)));
        expectOk(a->setValueAt(nameP, "Ann"));
        expectOk(main->saveToPersistentStoreAndWait());
        kept = a;
    }
    {
        std::optional<ContextBatch> batch;
        if (batched) batch.emplace(main);
        auto b = expectOk(main->insertNewObject("Author"));
        auto gone = expectOk(main->insertNewObject("Author"));
        expectOk(main->deleteObject(gone));
        const struct {
            std::shared_ptr<ManagedObject> object;
            uint32_t prop;
            Value value;
        } steps[] = {
            {b, idP, int64_t(2)},
            {b, nameP, "Bo"},
            {b, ageP, 41},
            {b, ratingP, 3},                   // an Int for a double is stored as 3.0
            {b, ageP, int64_t(1) << 40},       // out of range for int32: refused, keeps 41
            {b, nameP, 7},                     // wrong type: refused
            {b, uint32_t(ed.properties.size()), 1},  // no such property
            {b, *ed.propertyIndex("books"), Value::array()},  // a relationship
            {gone, nameP, "never"},            // inserted then deleted: no longer in the context
            {kept, nameP, "Ann"},              // the value it holds: no change
        };
        for (auto& s : steps) out.errors.push_back(codeOf(s.object->setValueAt(s.prop, s.value)));
        out.changedAfterSameValue = kept->hasChanges();
        expectOk(kept->setValueAt(nameP, "Anne"));
        expectOk(kept->setValueAt(ageP, 30));
        expectOk(kept->setValueAt(ageP, Value()));  // set and unset again: still a change of age
        out.committedName = kept->committedValueForKey("name");
        out.changedValues = kept->changedValues();
    }
    expectOk(main->saveToPersistentStoreAndWait());
    auto reader = ManagedObjectContext::newChildContext(main);
    auto rows = expectOk(reader->executeFetchRequest(FetchRequest("Author", {}, {{"authorID", true}})));
    for (auto& r : rows)
        for (const char* key : {"name", "age", "rating"}) out.stored.push_back(r->valueForKey(key));
    return out;
}

TEST_F(ContextBatchTest, EditsInsideABatchAnswerAndSaveWhatTheSameEditsDoOutsideOne) {
    auto plainStore = openStore("Plain.sqlite");
    auto batchedStore = openStore("Batched.sqlite");
    EditOutcome plain = runEdits(plainStore, false);
    EditOutcome batched = runEdits(batchedStore, true);
    const std::vector<std::string> expectedErrors = {
        "", "", "", "", std::to_string(int(EntityErrorCode::WrongValueType)),
        std::to_string(int(EntityErrorCode::WrongValueType)), codeOf(Error::invalidArgument("")),
        std::to_string(int(EntityErrorCode::WrongValueType)), std::to_string(int(EntityErrorCode::ObjectNotFound)), ""};
    EXPECT_EQ(plain.errors, expectedErrors);
    EXPECT_EQ(batched.errors, plain.errors);
    EXPECT_FALSE(plain.changedAfterSameValue);
    EXPECT_EQ(batched.changedAfterSameValue, plain.changedAfterSameValue);
    EXPECT_EQ(plain.committedName, Value("Ann"));
    EXPECT_EQ(batched.committedName, plain.committedName);
    EXPECT_EQ(plain.changedValues, Value({{"name", "Anne"}, {"age", Value()}}));
    EXPECT_EQ(batched.changedValues, plain.changedValues);
    const std::vector<Value> expectedRows = {"Anne", Value(), Value(), "Bo", 41, 3.0};
    EXPECT_EQ(plain.stored, expectedRows);
    EXPECT_EQ(batched.stored, plain.stored);
}

// Inside a batch of one context, objects of other contexts (a child on the same thread, another
// store, a context that is gone) keep their own checks and their changes land in their own context;
// batches nest.
TEST_F(ContextBatchTest, ABatchHoldsOnlyItsOwnContextsObjects) {
    auto store = openStore();
    auto other = openStore("Other.sqlite");
    auto main = store->mainQueueContext();
    auto otherMain = other->mainQueueContext();
    for (auto& ctx : {main, otherMain}) {
        expectOk(expectOk(ctx->insertNewObject("Tag"))->setValueForKey("name", "seed"));
        expectOk(ctx->saveToPersistentStoreAndWait());
    }
    auto child = ManagedObjectContext::newChildContext(main);
    auto childSeed = expectOk(child->fetchFirst(FetchRequest("Tag")));
    auto otherSeed = expectOk(otherMain->fetchFirst(FetchRequest("Tag")));
    auto mainSeed = expectOk(main->fetchFirst(FetchRequest("Tag")));
    ASSERT_TRUE(childSeed && otherSeed && mainSeed);
    std::shared_ptr<ManagedObject> orphan;
    {
        auto gone = ManagedObjectContext::newChildContext(main);
        orphan = expectOk(gone->insertNewObject("Tag"));
    }
    std::shared_ptr<ManagedObject> mine;
    {
        ContextBatch outer(main);
        mine = expectOk(main->insertNewObject("Tag"));
        expectOk(childSeed->setValueForKey("name", "child"));
        {
            ContextBatch inner(otherMain);
            expectOk(otherSeed->setValueForKey("name", "other"));
            expectOk(mine->setValueForKey("name", "mine, inside the inner batch"));
        }
        // The outer batch holds again once the inner one ended.
        expectOk(mine->setValueForKey("name", "mine"));
        expectOk(mainSeed->setValueForKey("name", "main"));
        auto st = orphan->setValueForKey("name", "orphan");
        ASSERT_FALSE(st.ok());
        EXPECT_TRUE(st.error().is(kEntityErrorDomain, EntityErrorCode::ObjectNotFound));
    }
    EXPECT_EQ(main->insertedObjects(), std::vector<std::shared_ptr<ManagedObject>>{mine});
    EXPECT_EQ(main->updatedObjects(), std::vector<std::shared_ptr<ManagedObject>>{mainSeed});
    EXPECT_EQ(child->updatedObjects(), std::vector<std::shared_ptr<ManagedObject>>{childSeed});
    EXPECT_EQ(otherMain->updatedObjects(), std::vector<std::shared_ptr<ManagedObject>>{otherSeed});
    EXPECT_EQ(childSeed->committedValueForKey("name"), Value("seed"));
    EXPECT_FALSE(orphan->stringForKey("name").has_value());
    // main saves its two; the child's change conflicts with main's (the per-thread default refuses).
    expectOk(main->saveToPersistentStoreAndWait());
    auto reader = ManagedObjectContext::newChildContext(main);
    auto tags = expectOk(reader->executeFetchRequest(FetchRequest("Tag", {}, {{"name", true}})));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0]->stringForKey("name"), "main");
    EXPECT_EQ(tags[1]->stringForKey("name"), "mine");
    EXPECT_FALSE(child->save().ok());
    expectOk(otherMain->saveToPersistentStoreAndWait());
    auto otherReader = ManagedObjectContext::newChildContext(otherMain);
    EXPECT_EQ(expectOk(otherReader->fetchFirst(FetchRequest("Tag")))->stringForKey("name"), "other");
}

}  // namespace
}  // namespace rh
