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
#include "shell/RHAppDelegate.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHShellStores.h"
#include "store/RHUserBasic.h"
#include "widgets/ImageLoader.h"

namespace rh::test {

inline constexpr uint64_t kMiB = 1024 * 1024;

inline void resetDelegateWorld() {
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
    LaunchStepLog() {
        sink_ = Log::addSink([this](LogLevel, std::string_view, int, std::string_view message) {
            constexpr std::string_view prefix = "launch step: ";
            if (message.substr(0, prefix.size()) == prefix) steps_.emplace_back(message.substr(prefix.size()));
        });
    }
    ~LaunchStepLog() { Log::removeSink(sink_); }
    // The steps, each cut at its first " (" so that figures do not matter.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : steps_) out.push_back(s.substr(0, s.find(" (")));
        return out;
    }

private:
    int sink_ = 0;
    std::vector<std::string> steps_;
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
