// Values copied between threads: the copies share their lists and dictionaries until one changes,
// so each thread's changes, and the last holder's change in place, must stay its own.
#include "platform/base/Result.h"
#include "platform/base/Value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rh {
namespace {

Value document() {
    std::string rows;
    for (int i = 0; i < 20; ++i) {
        if (i) rows += ",";
        rows += R"({"id":)" + std::to_string(i) + R"(,"name":"row )" + std::to_string(i) + R"(","tags":["a","b"]})";
    }
    return *Value::fromJson(R"({"success":"true","result":{"content":[)" + rows + R"(],"total":20}})");
}

TEST(ValueThreadsTest, CopiesChangedOnSeveralThreadsKeepTheirOwnValues) {
    const Value doc = document();
    const std::string text = doc.toJson();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&doc, &text, &wrong, t, copy = doc] {
            for (int i = 0; i < 200; ++i) {
                Value mine = copy;
                Value& rows = mine.slot("result").slot("content");
                (*rows.ifArray())[size_t(i % 20)].set("name", "thread " + std::to_string(t));
                mine.set("thread", t);
                if (mine["thread"] != Value(t)) ++wrong;
                if (mine["result"]["content"][i % 20]["name"] != Value("thread " + std::to_string(t))) ++wrong;
                if (copy != doc) ++wrong;
                if (i % 50 == 0 && copy.toJson() != text) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(doc.toJson(), text);
}

// One copy goes to another thread, which reads it and lets it go; the copy kept here is then
// changed, in place once it is the last holder.
TEST(ValueThreadsTest, TheLastHolderChangesInPlaceAfterAnotherThreadLetsGo) {
    for (int i = 0; i < 200; ++i) {
        Value kept = document();
        Value given = kept;
        std::atomic<bool> read{false};
        std::thread reader([v = std::move(given), &read]() mutable {
            read = v["result"]["content"].size() == 20 && v["result"]["total"] == Value(20);
            v = Value();
        });
        kept.slot("result").set("total", i);
        (*kept.slot("result").slot("content").ifArray())[0].set("id", -i);
        reader.join();
        EXPECT_TRUE(read.load());
        EXPECT_EQ(kept["result"]["total"], Value(i));
        EXPECT_EQ(kept["result"]["content"][0]["id"], Value(-i));
    }
}

// A small dictionary (as stored objects are read back) shared by several threads that read it as a
// map at the same moment: one map is built and kept, every thread reads the same entries, and a
// thread that changes its own copy leaves the others' alone.
TEST(ValueThreadsTest, ASmallDictionaryReadAsAMapOnSeveralThreadsAtOnce) {
    for (int round = 0; round < 100; ++round) {
        Value::SmallDictionary builder(3);
        builder.add("score", round);
        builder.add("name", "user " + std::to_string(round) + ", a name long enough to live on the heap");
        builder.add("bio", "a short text that every row carries along");
        const Value shared = builder.take();
        const std::string text = shared.toJson();
        std::atomic<int> ready{0};
        std::atomic<int> wrong{0};
        std::vector<const Value::Dictionary*> maps(4, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t, copy = shared]() mutable {
                ready.fetch_add(1);
                while (ready.load() < 4) std::this_thread::yield();
                maps[size_t(t)] = shared.ifDictionary();
                if (std::as_const(copy).ifDictionary() != maps[size_t(t)]) ++wrong;
                if (maps[size_t(t)]->size() != 3 || maps[size_t(t)]->at("score") != Value(round)) ++wrong;
                if (copy["name"] != shared["name"] || copy.toJson() != text) ++wrong;
                if (t % 2) {
                    copy.set("score", -t);
                    if (copy["score"] != Value(-t)) ++wrong;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
        for (const auto* m : maps) EXPECT_EQ(m, maps[0]);
        EXPECT_EQ(shared.toJson(), text);
        EXPECT_EQ(shared["score"], Value(round));
    }
}

}  // namespace
}  // namespace rh
