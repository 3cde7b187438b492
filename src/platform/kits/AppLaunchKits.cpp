/*
 * Stands in for several launch-time kits: calls are passed to SocialKitCalls, and the settings and
 * answers that can be read back sit in one state struct. The four classes have only static methods
 * and share that struct and its mutex, each using its own fields. The URL hooks record the call
 * first and then work out the answer, so a refused URL is recorded too. Each reset restores only
 * the fields of its own class and leaves what SocialKitCalls holds alone.
 */
#include "platform/kits/AppLaunchKits.h"

#include <atomic>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/kits/KitAnswer.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace app_launch_kits_detail {
// The mutex guards every field below, whichever class it belongs to. facebookAnswer has three
// states, since unset means that openURL() applies its own prefix rule; sharingAnswer needs only
// two, because there is no such rule behind it.
struct LaunchKitState {
    std::mutex mu;
    bool hotPatchStarted = false;
    bool hotPatchDebug = false;
    bool profileUpdates = false;
    std::optional<bool> facebookAnswer;
    bool sharingAnswer = false;
    std::vector<std::string> loadedKits;
};
// Built on first use, which the language makes safe across threads. Callers may call it again for
// each field, since it returns the same object whose mutex they hold.
LaunchKitState& launchKitState() {
    static LaunchKitState state;
    return state;
}
}  // namespace app_launch_kits_detail

using app_launch_kits_detail::launchKitState;

void HotPatchKit::startWithDebugMode(bool debug) {
    {
        std::lock_guard lock(launchKitState().mu);
        launchKitState().hotPatchStarted = true;
        launchKitState().hotPatchDebug = debug;
    }
    // The inner block has released the mutex by now, so it is not held while SocialKitCalls runs.
    SocialKitCalls::record("hotpatch", "start", Value{{"debug", debug}});
}

bool HotPatchKit::isStarted() {
    std::lock_guard lock(launchKitState().mu);
    return launchKitState().hotPatchStarted;
}

bool HotPatchKit::debugMode() {
    std::lock_guard lock(launchKitState().mu);
    return launchKitState().hotPatchDebug;
}

void HotPatchKit::resetForTesting() {
    std::lock_guard lock(launchKitState().mu);
    launchKitState().hotPatchStarted = false;
    launchKitState().hotPatchDebug = false;
}
RH_TESTING_RESET(Platform, [] { HotPatchKit::resetForTesting(); });

void FacebookAppKit::enableUpdatesOnAccessTokenChange(bool enable) {
    {
        std::lock_guard lock(launchKitState().mu);
        launchKitState().profileUpdates = enable;
    }
    SocialKitCalls::record("facebook", "enableUpdatesOnAccessTokenChange", Value{{"enable", enable}});
}

bool FacebookAppKit::updatesOnAccessTokenChange() {
    std::lock_guard lock(launchKitState().mu);
    return launchKitState().profileUpdates;
}

bool FacebookAppKit::didFinishLaunching(const Value& launchOptions) {
    // Only the option names are recorded, not their values. Options that are not a dictionary give
    // an empty array.
    Value keys = Value::Array{};
    if (const auto* options = launchOptions.ifDictionary())
        for (const auto& entry : *options) keys.push_back(Value(entry.first));
    SocialKitCalls::record("facebook", "didFinishLaunching", Value{{"optionKeys", keys}});
    return true;
}

bool FacebookAppKit::openURL(const std::string& url, const std::string& sourceApplication, const Value& annotation) {
    (void)annotation;
    SocialKitCalls::record("facebook", "openURL", Value{{"url", url}, {"sourceApplication", sourceApplication}});
    std::lock_guard lock(launchKitState().mu);
    // A set answer wins even when it is false, because the test is whether the optional holds a
    // value.
    if (launchKitState().facebookAnswer) return *launchKitState().facebookAnswer;
    return url.rfind("fb", 0) == 0;
}

void FacebookAppKit::activateApp() { SocialKitCalls::record("facebook", "activateApp"); }

void FacebookAppKit::setOpenURLAnswerForTesting(std::optional<bool> answer) {
    std::lock_guard lock(launchKitState().mu);
    launchKitState().facebookAnswer = answer;
}

void FacebookAppKit::resetForTesting() {
    std::lock_guard lock(launchKitState().mu);
    launchKitState().profileUpdates = false;
    launchKitState().facebookAnswer.reset();
}
RH_TESTING_RESET(Platform, [] { FacebookAppKit::resetForTesting(); });

bool SharingKitURLs::handleOpenURL(const std::string& url, const std::string& sourceApplication,
                                   const Value& annotation) {
    (void)annotation;
    SocialKitCalls::record("sharing", "handleOpenURL", Value{{"url", url}, {"sourceApplication", sourceApplication}});
    std::lock_guard lock(launchKitState().mu);
    return launchKitState().sharingAnswer;
}

void SharingKitURLs::setAnswerForTesting(bool answer) {
    std::lock_guard lock(launchKitState().mu);
    launchKitState().sharingAnswer = answer;
}

void SharingKitURLs::resetForTesting() {
    std::lock_guard lock(launchKitState().mu);
    launchKitState().sharingAnswer = false;
}
RH_TESTING_RESET(Platform, [] { SharingKitURLs::resetForTesting(); });

void KitLoader::startWithKits(const std::vector<std::string>& kits) {
    Value names = Value::array();
    for (const auto& k : kits) names.push_back(k);
    SocialKitCalls::record("crashreporter", "startWithKits", Value{{"kits", names}});
    std::lock_guard lock(launchKitState().mu);
    // The list is replaced, not extended: a start with two kits followed by a start with one
    // leaves just that one.
    launchKitState().loadedKits = kits;
}

std::vector<std::string> KitLoader::startedKits() {
    std::lock_guard lock(launchKitState().mu);
    return launchKitState().loadedKits;
}

void KitLoader::resetForTesting() {
    std::lock_guard lock(launchKitState().mu);
    launchKitState().loadedKits.clear();
}
RH_TESTING_RESET(Platform, [] { KitLoader::resetForTesting(); });

}  // namespace rh
