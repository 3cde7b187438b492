// The context's object registry: an open-addressing table whose erase shifts entries back. Checked
// against a std::map through a long run of registrations, replacements and erasures (runs of
// entries that wrap around the end of the table included), and for dropping expired objects.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "platform/entity/ManagedObject.h"
#include "platform/entity/ObjectRegistry.h"

namespace rh {
namespace {

using entity_detail::ObjectRegistry;

void expectSameEntries(ObjectRegistry& registry, const std::map<ObjectID, std::shared_ptr<ManagedObject>>& model) {
    ASSERT_EQ(registry.size(), model.size());
    for (auto& [id, object] : model) {
        auto* entry = registry.find(id);
        ASSERT_NE(entry, nullptr) << id.pk;
        EXPECT_EQ(entry->lock(), object) << id.pk;
    }
    size_t seen = 0;
    registry.forEach([&](const ObjectID& id, std::weak_ptr<ManagedObject>& weak) {
        ++seen;
        auto it = model.find(id);
        ASSERT_NE(it, model.end()) << id.pk;
        EXPECT_EQ(weak.lock(), it->second);
    });
    EXPECT_EQ(seen, model.size());
}

TEST(ObjectRegistryTest, AgreesWithAMapThroughInsertsReplacementsAndErasures) {
    ObjectRegistry registry;
    std::map<ObjectID, std::shared_ptr<ManagedObject>> model;
    std::mt19937 random(7);
    // Few distinct keys over two entities and two stores, so that slots are reused, runs collide
    // and wrap, and the table grows several times.
    for (int step = 0; step < 20000; ++step) {
        ObjectID id{uint32_t(random() % 2), uint32_t(random() % 2), int64_t(random() % 300) + 1};
        if (random() % 3 == 0) {
            registry.erase(id);
            model.erase(id);
        } else {
            auto object = std::make_shared<ManagedObject>();
            registry.assign(id, object);
            model[id] = object;
        }
        EXPECT_EQ(registry.find(ObjectID{9, 9, 1}), nullptr);
        if (step % 1000 == 0) expectSameEntries(registry, model);
    }
    expectSameEntries(registry, model);
    for (auto it = model.begin(); it != model.end();) {
        registry.erase(it->first);
        it = model.erase(it);
        if (model.size() % 50 == 0) expectSameEntries(registry, model);
    }
    EXPECT_EQ(registry.size(), 0u);
    registry.erase(ObjectID{0, 0, 1});  // erasing from an empty registry is harmless
}

// Room made ahead (a fetch about to register its rows) keeps every entry, and entries added after it
// are found as before.
TEST(ObjectRegistryTest, ReservingRoomKeepsEveryEntry) {
    ObjectRegistry registry;
    std::map<ObjectID, std::shared_ptr<ManagedObject>> model;
    auto add = [&](int64_t from, int64_t to) {
        for (int64_t pk = from; pk <= to; ++pk) {
            ObjectID id{1, uint32_t(pk % 3), pk};
            auto object = std::make_shared<ManagedObject>();
            registry.assign(id, object);
            model[id] = object;
        }
    };
    registry.reserve(100);  // an empty table
    add(1, 50);
    expectSameEntries(registry, model);
    registry.reserve(10);  // less than held: nothing changes
    expectSameEntries(registry, model);
    registry.reserve(5000);
    expectSameEntries(registry, model);
    add(51, 5000);
    expectSameEntries(registry, model);
    registry.erase(ObjectID{1, 1, 7});
    model.erase(ObjectID{1, 1, 7});
    expectSameEntries(registry, model);
}

TEST(ObjectRegistryTest, RemoveExpiredKeepsOnlyLiveObjects) {
    ObjectRegistry registry;
    std::map<ObjectID, std::shared_ptr<ManagedObject>> alive;
    std::vector<ObjectID> gone;
    for (int64_t pk = 1; pk <= 500; ++pk) {
        ObjectID id{1, 0, pk};
        auto object = std::make_shared<ManagedObject>();
        registry.assign(id, object);
        if (pk % 3 == 0) alive[id] = object;  // the rest expire at the end of this turn
        else gone.push_back(id);
    }
    registry.removeExpired();
    expectSameEntries(registry, alive);
    for (auto& id : gone) EXPECT_EQ(registry.find(id), nullptr);
    registry.clear();
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(registry.find(alive.begin()->first), nullptr);
}

}  // namespace
}  // namespace rh
