// Attribute indexes resolved once per entity layout, and the typed reads by index that entity
// classes make with them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "EntityTestSupport.h"
#include "platform/entity/PropertySlots.h"

namespace rh::test {
namespace {

std::shared_ptr<const EntityModel> bookModel(const std::string& attributes) {
    auto m = EntityModel::fromJson(R"({"version": "1", "entities": [{"name": "Book", "attributes": [)" + attributes +
                                   "]}]}");
    if (!m.ok()) ADD_FAILURE() << m.error().debugDescription();
    return m.ok() ? m.value() : nullptr;
}

const char* kBookAttributes = R"({"name": "title", "type": "string"}, {"name": "pages", "type": "int32"},
    {"name": "price", "type": "double"})";

// One instance for every layout, like an entity class's.
const PropertySlots& bookSlots() {
    static const PropertySlots slots{"title", "pages", "price", "missing"};
    return slots;
}

TEST(PropertySlotsTest, EachLayoutGetsItsOwnIndexes) {
    constexpr uint32_t kNo = PropertySlots::kMissing;
    struct Case {
        const char* name;
        std::string attributes;
        std::vector<uint32_t> expected;  // title, pages, price, missing
    };
    const std::vector<Case> cases = {
        {"the usual layout", kBookAttributes, {0, 1, 2, kNo}},
        {"an attribute in front", std::string(R"({"name": "isbn", "type": "string"}, )") + kBookAttributes,
         {1, 2, 3, kNo}},
        {"the same names in another order",
         R"({"name": "price", "type": "double"}, {"name": "title", "type": "string"}, {"name": "pages", "type": "int32"})",
         {1, 2, 0, kNo}},
        {"a name the entity lacks", R"({"name": "title", "type": "string"}, {"name": "price", "type": "double"})",
         {0, kNo, 1, kNo}},
        {"the name present", std::string(kBookAttributes) + R"(, {"name": "missing", "type": "bool"})", {0, 1, 2, 3}},
    };
    // Every layout twice, interleaved, so that later layouts do not disturb what earlier ones got.
    std::vector<std::shared_ptr<const EntityModel>> models;
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) models.push_back(bookModel(c.attributes));
    for (int pass = 0; pass < 3; ++pass) {
        for (size_t m = 0; m < models.size(); ++m) {
            const Case& c = cases[m % cases.size()];
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(models[m]);
            const EntityDescription& ed = *models[m]->entity("Book");
            for (size_t i = 0; i < bookSlots().size(); ++i) EXPECT_EQ(bookSlots().index(ed, i), c.expected[i]) << i;
        }
    }
    // Copies of one model share their layout; another order is another layout.
    EXPECT_EQ(models[0]->entity("Book")->layoutId, models[cases.size()]->entity("Book")->layoutId);
    EXPECT_NE(models[0]->entity("Book")->layoutId, models[2]->entity("Book")->layoutId);
}

using TypedReadsTest = EntityTest;

// Each typed read by index answers what the same read by name answers, for every attribute type,
// set, unset and of other types.
TEST_F(TypedReadsTest, ReadsByIndexAnswerWhatReadsByNameAnswer) {
    auto model = EntityModel::fromJson(R"({"version": "1", "entities": [{"name": "Item", "attributes": [
        {"name": "i32", "type": "int32"}, {"name": "i64", "type": "int64"}, {"name": "dbl", "type": "double"},
        {"name": "flag", "type": "bool"}, {"name": "text", "type": "string"}, {"name": "when", "type": "date"},
        {"name": "blob", "type": "binary"}]}]})");
    ASSERT_TRUE(model.ok()) << model.error().debugDescription();
    auto store = EntityStore::open(dir_.file("Typed.sqlite"), model.value());
    auto ctx = store->mainQueueContext();
    const std::vector<std::pair<const char*, Value>> values = {
        {"i32", Value(int64_t(-7))},  {"i64", Value(int64_t(1) << 40)},     {"dbl", Value(2.5)},
        {"flag", Value(true)},        {"text", Value(std::string("hi"))},   {"when", Value(Date::fromSeconds(12.5))},
        {"blob", Value(Bytes{1, 2})},
    };
    auto set = expectOk(ctx->insertNewObject("Item"));
    for (const auto& [name, v] : values) expectOk(set->setValueForKey(name, v));
    ASSERT_TRUE(expectOk(ctx->insertNewObject("Item")));  // left unset
    expectOk(ctx->saveToPersistentStoreAndWait());
    // Read back through a fresh context, so the values come from the file.
    auto reader = ManagedObjectContext::newChildContext(ctx);
    auto rows = expectOk(reader->executeFetchRequest(FetchRequest("Item")));
    ASSERT_EQ(rows.size(), 2u);
    const EntityDescription& ed = *model.value()->entity("Item");
    for (const auto& o : rows) {
        for (const auto& [name, v] : values) {
            SCOPED_TRACE(std::string(name) + (o->objectID() == set->objectID() ? " set" : " unset"));
            const uint32_t i = *ed.propertyIndex(name);
            EXPECT_EQ(o->int64At(i), o->int64ForKey(name));
            EXPECT_EQ(o->doubleAt(i), o->doubleForKey(name));
            EXPECT_EQ(o->boolAt(i), o->boolForKey(name));
            EXPECT_EQ(o->stringAt(i), o->stringForKey(name));
            EXPECT_EQ(o->dateAt(i), o->dateForKey(name));
            EXPECT_EQ(o->dataAt(i), o->dataForKey(name));
            EXPECT_EQ(o->valueAt(i), o->objectID() == set->objectID() ? v : Value());
        }
        EXPECT_EQ(o->int64At(PropertySlots::kMissing), std::nullopt);
        EXPECT_EQ(o->stringAt(uint32_t(ed.properties.size())), std::nullopt);
    }
}

}  // namespace
}  // namespace rh::test
