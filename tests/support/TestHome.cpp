#include "support/TestHome.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/base/Date.h"
#include "platform/base/TestingResets.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "support/StringTableCheck.h"

namespace rh {
// Defined by the UI kit.
void resetUiKitForTesting() __attribute__((weak));
}  // namespace rh

namespace rh::test {

namespace test_home_clock {

// The wall-clock time at which the current home's main loop started its virtual clock.
std::atomic<double>& origin() {
    static std::atomic<double> o{0};
    return o;
}

// Date::now() inside a test home: the home's start plus the main loop's virtual time, so a test
// moves dates with RunLoop::advance() exactly as it moves timers. A test that put the main loop on
// the real clock gets the wall clock.
Date followMainLoop() {
    const Clock& clock = RunLoop::main().clock();
    if (!clock.isVirtual()) return Date::systemNow();
    return Date::fromSeconds(origin().load() + clock.now());
}

}  // namespace test_home_clock

// Besides the foundation's shared instances (TestHome.h), the home runs every registered testing
// reset of the linked layers (platform/base/TestingResets.h: screens, clients, stores and their
// contexts, kits and their records, the log's secrets) when it is made and when it ends, so that a
// test program runs whole in one process, in any order.
TestHome::TestHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "reelhop-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary app home");
    path_ = pattern;
    if (const char* prev = std::getenv("REELHOP_HOME")) previousHome_ = prev;
    ::setenv("REELHOP_HOME", path_.c_str(), 1);
    AppFolders::setHomeForTesting(path_);
    enableStringTableCheck();
    // Whatever an earlier test of this program left behind goes first: its screens, clients,
    // stores, kits and records.
    RunLoop::resetMainForTesting(true);
    TestingResets::runAll();
    resetSharedState();
    RunLoop::resetMainForTesting(true);
    test_home_clock::origin().store(Date::systemNow().secondsSince1970());
    Date::setNowSourceForTesting(test_home_clock::followMainLoop);
}

TestHome::~TestHome() {
    Date::setNowSourceForTesting(nullptr);
    // Observers the test registered may hold its locals, which are gone by now: drop them before
    // the resets below post anything.
    NotificationCenter::resetForTesting();
    // Work still queued on the main loop may point into the finished test: drop it, close what
    // the test opened in its home (stores, clients, kits), and drop what those resets queued.
    RunLoop::resetMainForTesting(true);
    TestingResets::runAll();
    RunLoop::resetMainForTesting(true);
    resetSharedState();
    AppFolders::setHomeForTesting("");
    AppFolders::setSpaceOverrideForTesting(std::nullopt);
    if (previousHome_) ::setenv("REELHOP_HOME", previousHome_->c_str(), 1);
    else ::unsetenv("REELHOP_HOME");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TestHome::resetSharedState() {
    NotificationCenter::resetForTesting();
    UserDefaults::resetForTesting();
    Keychain::resetForTesting();
    // No test writes into the keyring of a developer's own session (the keyring's tests allow it).
    Keychain::setSecretServiceAllowed(false);
    Bundle::resetForTesting();
    Device::resetForTesting();
    Application::resetForTesting();
    // Only programs that link the UI kit have its state (and this hook); the others start without
    // loading the graphics libraries behind it.
    if (resetUiKitForTesting) resetUiKitForTesting();
}

}  // namespace rh::test
