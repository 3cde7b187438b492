#include "support/TestHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace rh {
// Defined by the UI kit.
void resetUiKitForTesting() __attribute__((weak));
}  // namespace rh

namespace rh::test {

TestHome::TestHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "reelhop-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary app home");
    path_ = pattern;
    if (const char* prev = std::getenv("REELHOP_HOME")) previousHome_ = prev;
    ::setenv("REELHOP_HOME", path_.c_str(), 1);
    AppFolders::setHomeForTesting(path_);
    resetSharedState();
    RunLoop::resetMainForTesting(true);
}

TestHome::~TestHome() {
    // Work still queued on the main loop may point into the finished test: drop it.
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
    Bundle::resetForTesting();
    Device::resetForTesting();
    Application::resetForTesting();
    // Only programs that link the UI kit have its state (and this hook); the others start without
    // loading the graphics libraries behind it.
    if (resetUiKitForTesting) resetUiKitForTesting();
}

}  // namespace rh::test
