// TestHome: a fresh temporary app home for one test.
//
// On construction it makes a new folder, points $REELHOP_HOME and AppFolders at it, and resets the
// process-wide state that lives in the home or outlives a test: UserDefaults::standard(),
// Keychain::shared(), Bundle::main() (language), Device overrides, Application, and the default
// NotificationCenter's observers, and the UI kit's process-wide state (key window, status bar,
// keyboard, pasteboard, animation switches, lifecycle observers; misuse checks strict); and it makes the calling thread the main thread with a fresh main
// run loop over the virtual clock (RunLoop::resetMainForTesting(true)). While it lives, Date::now()
// follows that clock from the moment the home was made (a test moves dates with RunLoop::advance();
// a main loop a test put on the real clock gives the wall clock). On destruction it drops the
// main loop's pending work, resets the shared state again, restores $REELHOP_HOME and removes the
// folder. Construct it on the test's main thread, before starting other threads.
//
//   TEST(X, Y) { rh::test::TestHome home; ... }        or        class XTest : public rh::test::TestHomeTest {};
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace rh::test {

class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Resets the shared instances of the foundation layer (not the run loop) without changing the
    // home: a test uses it to check what a relaunch of the app in the same home would see.
    static void resetSharedState();

private:
    std::string path_;
    std::optional<std::string> previousHome_;
};

// A GoogleTest fixture whose every test runs in its own home.
class TestHomeTest : public ::testing::Test {
protected:
    TestHome home_;
};

}  // namespace rh::test
