// What the app shell's tests share: the reset of the delegate's world, a signed-in session, and the
// record of the launch steps.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Keychain.h"
#include "platform/kits/AppLaunchKits.h"
#include "platform/kits/KitAnswer.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHAppDelegate.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHShellStores.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "support/CapturedLog.h"

namespace rh::test {

inline constexpr uint64_t kMiB = 1024 * 1024;

// Drops every scene of the app's storyboards. The stand-ins a test registers fill only scenes that
// nobody registered, so without this a test that installed the whole app's scenes (the headless
// run, the seams) or the real feed page (which registers its coach mark) would leave them to the
// next test in the process: the real create menu, import and launch screens, and a tutorial.
inline void dropAppScenes() {
    for (const char* storyboard :
         {AppStoryboard::mainStoryboard(), AppStoryboard::sharedStoryboard(), AppStoryboard::loginStoryboard(),
          AppStoryboard::profileStoryboard(), AppStoryboard::notificationStoryboard(), AppStoryboard::musicStoryboard(),
          AppStoryboard::findFriendsStoryboard(), AppStoryboard::discoveryStoryboard(), AppStoryboard::demoStoryboard(),
          AppStoryboard::integrationStoryboard(), AppStoryboard::chatStoryboard(), AppStoryboard::legalStoryboard()})
        Storyboard::unregisterStoryboard(storyboard);
}

inline void resetDelegateWorld() {
    dropAppScenes();
    RHAppDelegate::resetForTesting();
    RHUserBasic::resetForTesting();
    RHShellStores::resetForTesting();
    HotPatchKit::resetForTesting();
    FacebookAppKit::resetForTesting();
    SharingKitURLs::resetForTesting();
    SocialKitCalls::resetForTesting();
    AudioSession::resetForTesting();
    ImageCaches::resetForTesting();
    RHConfigItemViewModel::resetForTesting();
    AppFolders::setSpaceOverrideForTesting(std::nullopt, std::nullopt);
}

// Records the "launch step: ..." lines in order.
class LaunchStepLog {
public:
    // The steps, each cut at its first " (" so that figures do not matter.
    std::vector<std::string> names() const {
        constexpr std::string_view prefix = "launch step: ";
        std::vector<std::string> out;
        for (const auto& line : log_.lines()) {
            if (line.rfind(prefix, 0) != 0) continue;
            std::string step = line.substr(prefix.size());
            out.push_back(step.substr(0, step.find(" (")));
        }
        return out;
    }

private:
    CapturedLog log_;
};

// Signs `userId` in as a sign-in answer would (the session archived, its token stored) and drops
// the session object, so that the next currentUser() reads it back signed in.
inline void signInForTesting(const std::string& userId) {
    auto returned = std::make_shared<RHUserBasic>();
    returned->setUserId(userId);
    RHUserBasic::currentUser()->loginTheReturnedUserWithoutNotification(returned);
    (void)KeychainStore::appSharedKeychain().setString("token-" + userId, kSliderShowCookieKey);
    RHUserBasic::resetForTesting();
}

}  // namespace rh::test
