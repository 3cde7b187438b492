// Values copied between threads: the copies share their lists and dictionaries until one changes,
// so each thread's changes, and the last holder's change in place, must stay its own.
#include "platform/base/Result.h"
#include "platform/base/Value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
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

}  // namespace
}  // namespace rh
