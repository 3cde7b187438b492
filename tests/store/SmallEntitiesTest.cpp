/*
 * Checks how small store entities turn stored rows and JSON text into answers. The tests insert
 * rows through the StoreTest fixture, and several change an attribute and ask again, which shows
 * where an entity parses anew and where it keeps an earlier result. ConfigItem follows its content
 * on every read, KlippetTag keeps its first successful parse, and AdvItem keeps the payload it was
 * given or has already read.
 */
#include <gtest/gtest.h>

#include "store/AdvItem.h"
#include "store/Comment.h"
#include "store/ConfigItem.h"
#include "store/KlippetTag.h"
#include "store/StoreTestSupport.h"
#include "store/User.h"
#include "store/UserTask.h"

namespace rh {
namespace {

class SmallEntitiesTest : public test::StoreTest {};

TEST_F(SmallEntitiesTest, TasksAreUnlockedByAStoredCompletedTask) {
    EXPECT_TRUE(UserTask::isUserTaskLocked(3));
    // The row is not saved in this test, so the lookup must also see objects that are still
    // pending in the context.
    auto task = insert<UserTask>(*remote());
    task->setTaskIDValue(3);
    task->setUser(insert<User>(*remote()));
    EXPECT_FALSE(UserTask::isUserTaskLocked(3));
    EXPECT_TRUE(UserTask::isUserTaskLocked(4));
    // Only the server-data store counts.
    auto localTask = insert<UserTask>(*local());
    localTask->setTaskIDValue(4);
    EXPECT_TRUE(UserTask::isUserTaskLocked(4));
}

TEST_F(SmallEntitiesTest, ConfigItemJson) {
    auto item = insert<ConfigItem>(*remote());
    item->setItemKey(std::string("parameters"));
    struct Case {
        std::optional<std::string> content;
        std::optional<Value> json;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {R"({"video-length":15})", Value{{"video-length", 15}}},
        {"[1,2]", Value::array({Value(1), Value(2)})},
    };
    // Unset, empty and malformed content all give no value rather than an error, while both
    // objects and arrays are accepted.
    for (const auto& c : cases) {
        item->setContent(c.content);
        EXPECT_EQ(item->toJson(), c.json) << c.content.value_or("(unset)");
    }
    // No kind check, no caching.
    item->setContent(std::string("[1]"));
    EXPECT_EQ(item->toDictionary(), Value::array({Value(1)}));
    item->setContent(std::string(R"({"a":1})"));
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(item->toArray(), (Value{{"a", 1}}));
}

TEST_F(SmallEntitiesTest, HashtagExtraSettingsAreParsedOnceAndCached) {
    auto tag = insert<KlippetTag>(*remote());
    tag->setTagName(std::string("dance"));
    EXPECT_EQ(tag->extDictionary(), std::nullopt);
    tag->setExt(std::string("{bad"));
    EXPECT_EQ(tag->extDictionary(), std::nullopt);
    tag->setExt(std::string(R"({"fixedTrack":{"trackId":5}})"));  // a failed parse is retried
    auto ext = tag->extDictionary();
    ASSERT_TRUE(ext);
    EXPECT_EQ((*ext)["fixedTrack"]["trackId"], Value(5));
    // Both accessors answer from one cache, so extToJson still gives the fixedTrack dictionary and
    // not the empty one now stored.
    tag->setExt(std::string("{}"));
    EXPECT_EQ(tag->extToJson(), ext);  // cached value stays

    auto empty = insert<KlippetTag>(*remote());
    empty->setExt(std::string("{}"));
    // An empty object is a successful parse, which callers can tell apart from no value.
    EXPECT_EQ(empty->extDictionary(), Value::dictionary());
}

TEST_F(SmallEntitiesTest, LocalHashtagLookup) {
    auto tag = insert<KlippetTag>(*remote());
    tag->setTagName(std::string("dance"));
    std::shared_ptr<KlippetTag> found;
    std::string missing;
    KlippetTag::klippetTagWithTagNameLocal("dance", [&](const auto& row) { found = row; },
                                           [&](const std::string& word) { missing = word; });
    EXPECT_EQ(found, tag);
    EXPECT_TRUE(missing.empty());
    // Cleared because it still holds the dance row, which would hide whether the second lookup
    // called the found block.
    found = nullptr;
    KlippetTag::klippetTagWithTagNameLocal("sing it", [&](const auto& row) { found = row; },
                                           [&](const std::string& word) { missing = word; });
    EXPECT_FALSE(found);
    EXPECT_EQ(missing, "sing it");
    KlippetTag::klippetTagWithTagNameLocal("none", nullptr, nullptr);  // either block may be absent
}

TEST_F(SmallEntitiesTest, AdvertPayload) {
    auto adv = insert<AdvItem>(*remote());
    adv->setItemIdValue(11);
    // Set to true first, so that the check below shows setData putting the flag back to false.
    adv->setReadedValue(true);
    Value payload{{"title", "Hi"}, {"n", 3}};
    adv->setData(payload);
    EXPECT_FALSE(adv->readedValue());
    EXPECT_EQ(adv->getData(), payload);
    ASSERT_TRUE(adv->jsonData());
    EXPECT_EQ(Value::fromJson(*adv->jsonData()).value(), payload);

    // A payload that is no object keeps the stored text.
    adv->setData(Value("plain"));
    EXPECT_EQ(Value::fromJson(*adv->jsonData()).value(), payload);

    // Another object of the same row parses the stored text.
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
    // With the manager reset, the next remote() works on the saved store, and the fetch gives a
    // row object with no payload in memory yet. The save has to come first, or there would be no
    // row to fetch.
    RHCoreDataManager::resetForTesting();
    auto again = remote()->fetch<AdvItem>(FetchRequest("AdvItem"));
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(again->at(0)->getData(), payload);
    // The payload already read stays the answer when the stored text changes.
    again->at(0)->setJsonData(std::string("{broken"));
    EXPECT_EQ(again->at(0)->getData(), payload);
    auto fresh = insert<AdvItem>(*remote());
    // This row has never held a payload, so its first read has to parse the broken text and gives
    // no value.
    fresh->setJsonData(std::string("{broken"));
    EXPECT_EQ(fresh->getData(), std::nullopt);
    // An absent payload clears the stored text, unlike the non-object payload above, which leaves
    // it alone.
    fresh->setData(std::nullopt);
    EXPECT_EQ(fresh->jsonData(), std::nullopt);
}

}  // namespace
}  // namespace rh
