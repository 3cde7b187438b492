// Entity classes on several threads resolving their attribute indexes over many layouts at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/entity/EntityModel.h"
#include "platform/entity/PropertySlots.h"

namespace rh::test {
namespace {

// Four threads look up the same two names through one shared PropertySlots while walking twelve
// layouts, each layout putting the names at different indexes. Models are built before the threads
// start and only read afterwards, and each thread counts its wrong answers for the main thread to
// check after joining.
TEST(PropertySlotsTest, ThreadsResolvingManyLayoutsAtOnceAgree) {
    // Layouts of 0 to 11 attributes in front of price and title.
    std::vector<std::shared_ptr<const EntityModel>> models;
    for (int k = 0; k < 12; ++k) {
        std::string attributes;
        for (int j = 0; j < k; ++j) attributes += R"({"name": "pad)" + std::to_string(j) + R"(", "type": "int64"}, )";
        auto m = EntityModel::fromJson(R"({"version": "1", "entities": [{"name": "Book", "attributes": [)" +
                                       attributes + R"({"name": "title", "type": "string"}, {"name": "price", "type": "double"}]}]})");
        ASSERT_TRUE(m.ok()) << m.error().debugDescription();
        models.push_back(m.value());
    }
    static const PropertySlots slots{"price", "title"};
    std::vector<std::thread> threads;
    // One counter per thread, so the increments need no lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (size_t k = 0; k < models.size(); ++k) {
                    // Each thread starts at a different layout: thread 2 begins with two pads,
                    // where title is at 2 and price at 3. Slot 0 is price, hence pad + 1.
                    const auto& ed = *models[(k + size_t(t)) % models.size()]->entity("Book");
                    const uint32_t pad = uint32_t((k + size_t(t)) % models.size());
                    if (slots.index(ed, 0) != pad + 1 || slots.index(ed, 1) != pad) ++wrong[size_t(t)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

}  // namespace
}  // namespace rh::test
