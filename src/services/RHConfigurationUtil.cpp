/*
 * Reads and writes named settings in the standard user defaults, saving after every write. Generic
 * writes arrive under a setter name, which keyForSetter() turns into the storage key. One key, the
 * animated-cover setting, is also published to observers once its write is done. Writes made
 * directly through plistSetter() reach no observer.
 */
#include "services/RHConfigurationUtil.h"

#include <cctype>
#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

namespace rh {

RHConfigurationUtil& RHConfigurationUtil::sharedInstance() {
    // Stateless: every read and write goes to the current UserDefaults::standard().
    static RHConfigurationUtil instance;
    return instance;
}

const std::vector<std::string>& RHConfigurationUtil::settingNames() {
    static const std::vector<std::string> names = {
        "usingFrontFacingCamera", "selectedSpeedIndex",       "shownCaptureSwipeTutorial",
        "shownFeedsTutorial",     "shownReverseCoachmark",    "shownNewFiltersCoachmark",
        "shownChangeSongCoachmark", "shownSaveDraftTutorial", "doneDataFix30",
        "shownFeaturedUsers",     "shownSwipeFilterCoachMark", "shakeVideoAppeared",
        "lastFeedViewIndex",      "userDraftKlippetNum",      "hasLoginEver",
        "shouldShowAnimatedCover", "preferedLanguage",        "lastLoggedActiveDate",
        "houseKeepingVersions",   "serverTimeDifferences",
    };
    return names;
}

Value RHConfigurationUtil::plistGetter(std::string_view key) const { return UserDefaults::standard().objectForKey(key); }

void RHConfigurationUtil::plistSetter(Value value, std::string_view key) {
    auto& defaults = UserDefaults::standard();
    defaults.setObject(std::move(value), key);
    auto status = defaults.synchronize();
    // A failed save is only logged; the caller gets no sign of it.
    if (!status.ok()) RH_LOG(Error) << "setting " << key << " not saved: " << status.error().localizedDescription();
}

Value RHConfigurationUtil::generalBool(std::string_view getterName) const { return plistGetter(getterName); }

namespace {

// The writes of the animated-cover setting, told on the main thread.
Observable<Value>& animatedCoverWrites() {
    static Observable<Value> writes;
    return writes;
}

}  // namespace

void RHConfigurationUtil::setGeneralBool(std::string_view setterName, Value value) {
    const std::string key = keyForSetter(setterName);
    const bool animatedCover = key == "shouldShowAnimatedCover";
    // Copied before the next line moves `value` away; other keys skip the copy.
    Value written = animatedCover ? value : Value();
    plistSetter(std::move(value), key);
    if (!animatedCover) return;
    if (isMainThread()) {
        animatedCoverWrites().set(std::move(written));
    } else {
        // Off the main thread observers hear later, possibly after this method has returned,
        // though the setting is already written.
        RunLoop::main().post([written = std::move(written)]() mutable { animatedCoverWrites().set(std::move(written)); });
    }
}

Subscription RHConfigurationUtil::observeShouldShowAnimatedCover(std::function<void(const Value&)> block) const {
    // The block first gets the current value, before this call returns, and must run here because
    // the next line moves it away.
    block(shouldShowAnimatedCover());
    return animatedCoverWrites().changes().subscribe(std::move(block));
}

std::string RHConfigurationUtil::keyForSetter(std::string_view setterName) {
    // Five characters is the shortest valid form, "setX:", so the key is never empty and key[0]
    // below exists.
    if (setterName.size() < 5 || setterName.substr(0, 3) != "set" || setterName.back() != ':')
        throw std::logic_error("not a setter name: " + std::string(setterName));
    // Drops "set" and the colon: "setShownFeedsTutorial:" has 22 characters, so 18 are taken from
    // index 3, giving "shownFeedsTutorial" once the first letter is lowered.
    std::string key(setterName.substr(3, setterName.size() - 4));
    // The cast matters because tolower() is undefined for negative char values.
    key[0] = char(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
}

}  // namespace rh
