/*
 * Keeps reset functions in one list per stage behind a mutex, and calls them stage by stage.
 */
#include "platform/base/TestingResets.h"

#include <array>
#include <mutex>
#include <vector>

namespace rh {

namespace {

struct TestingResetList {
    std::mutex mu;
    std::array<std::vector<std::function<void()>>, kTestingResetStageCount> stages;
};

// Made on first use: registrations run from other files' static initialisers.
TestingResetList& testingResetList() {
    // Never deleted, so it stays usable while static objects are destroyed.
    static TestingResetList* list = new TestingResetList();
    return *list;
}

}  // namespace

bool TestingResets::add(TestingResetStage stage, std::function<void()> reset) {
    auto& list = testingResetList();
    std::lock_guard lock(list.mu);
    list.stages.at(size_t(stage)).push_back(std::move(reset));
    return true;
}

void TestingResets::runAll() {
    auto& list = testingResetList();
    std::array<std::vector<std::function<void()>>, kTestingResetStageCount> copy;
    {
        // The resets run from a copy with the lock released, so one that calls add does not
        // deadlock; its addition waits for the next runAll.
        std::lock_guard lock(list.mu);
        copy = list.stages;
    }
    for (const auto& stage : copy) {
        for (const auto& reset : stage) reset();
    }
}

}  // namespace rh
