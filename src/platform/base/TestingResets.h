// TestingResets: the process-wide state of every linked layer, put back to a fresh launch's between
// two tests of one test program.
//
// Each shared instance's source file registers its resetForTesting() here with a stage; the test
// home (tests/support/TestHome) runs them all when it is made and when it ends, so a test program
// runs whole in one process, in any order, without each fixture knowing every singleton its code
// reaches. Only what a program links registers: a layer the program does not use has nothing to
// reset.
//
// Stages run in order, from the screens down to the platform, so that what uses a shared instance
// lets go of it before that instance is reset (a client cancels its requests before the stores it
// maps into close). Within a stage the order is the registrations' (the link order).
//
//   RH_TESTING_RESET(Stores, [] { RHCoreDataManager::resetForTesting(); });   // at namespace scope
#pragma once

#include <functional>

namespace rh {

enum class TestingResetStage {
    Screens = 0,    // screens, shell, creation flow, widgets
    Features = 1,   // media makers, content, lists
    Requests = 2,   // the request pipelines and their clients
    Services = 3,     // app services and seams
    CurrentUser = 4,  // the signed-in user (its queued writes finish first)
    Stores = 5,       // stores and their contexts
    Platform = 6,     // kits, network, audio, media devices, mapping, configuration, the log's secrets
};
inline constexpr int kTestingResetStageCount = 7;

class TestingResets {
public:
    // Adds `reset` to `stage`. Called from static initialisers; returns true so that a namespace
    // scope variable can hold the call.
    static bool add(TestingResetStage stage, std::function<void()> reset);
    // Runs every registered reset, stage by stage. Not thread-safe against other threads using the
    // state: call it between tests, on the test's main thread.
    static void runAll();
};

}  // namespace rh

#define RH_TESTING_RESET_CONCAT2(a, b) a##b
#define RH_TESTING_RESET_CONCAT(a, b) RH_TESTING_RESET_CONCAT2(a, b)
#define RH_TESTING_RESET(stage, fn)                                                                  \
    [[maybe_unused]] static const bool RH_TESTING_RESET_CONCAT(rhTestingReset_, __COUNTER__) =       \
        ::rh::TestingResets::add(::rh::TestingResetStage::stage, fn)
