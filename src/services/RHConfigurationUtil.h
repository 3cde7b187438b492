// RHConfigurationUtil: the settings object. The user's persisted preferences and one-time flags,
// one user-defaults key per setting, the key spelled exactly like the setting's name (including
// the misspelt `preferedLanguage`).
//
// Every accessor goes through the one generic getter and setter (generalBool / setGeneralBool),
// which take the key from the accessor's own name: the getter's name is the key; the setter's name
// minus "set", first letter lowered (only that one), minus the trailing colon. Reads are never
// cached (each asks UserDefaults::standard()); a write is durable before it returns. Null (nothing)
// removes the key. A key never written reads as null: the reader decides what that means. The one
// exception is `shouldShowAnimatedCover`, which the start-up step RHFeatures::load() stores as YES
// when it was never set.
//
// `shouldShowAnimatedCover` can be watched: observeShouldShowAnimatedCover sends the stored value at
// once, then the value of every write through the settings object (a write made on another thread
// is delivered on the main thread; one on the main thread at once).
//
// Values pass through unchanged (a number stored as a string reads as a string); booleans are stored
// as numbers.
//
// Thread-safe (the user-defaults store is): the server clock writes `serverTimeDifferences` from
// its own thread; everything else is written on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <functional>

#include "platform/base/Observable.h"
#include "platform/base/Value.h"

namespace rh {

// One getter and one setter per setting, both through the generic pair.
#define RH_CONFIGURATION_SETTING(name, Name)                                  \
    Value name() const { return generalBool(#name); }                         \
    void set##Name(Value value) { setGeneralBool("set" #Name ":", std::move(value)); }

class RHConfigurationUtil {
public:
    static RHConfigurationUtil& sharedInstance();

    RH_CONFIGURATION_SETTING(usingFrontFacingCamera, UsingFrontFacingCamera)        // boolean
    RH_CONFIGURATION_SETTING(selectedSpeedIndex, SelectedSpeedIndex)                // integer
    RH_CONFIGURATION_SETTING(shownCaptureSwipeTutorial, ShownCaptureSwipeTutorial)  // boolean
    RH_CONFIGURATION_SETTING(shownFeedsTutorial, ShownFeedsTutorial)                // boolean
    RH_CONFIGURATION_SETTING(shownReverseCoachmark, ShownReverseCoachmark)          // boolean
    RH_CONFIGURATION_SETTING(shownNewFiltersCoachmark, ShownNewFiltersCoachmark)    // boolean
    RH_CONFIGURATION_SETTING(shownChangeSongCoachmark, ShownChangeSongCoachmark)    // boolean
    RH_CONFIGURATION_SETTING(shownSaveDraftTutorial, ShownSaveDraftTutorial)        // boolean
    RH_CONFIGURATION_SETTING(doneDataFix30, DoneDataFix30)                          // number
    RH_CONFIGURATION_SETTING(shownFeaturedUsers, ShownFeaturedUsers)                // boolean
    RH_CONFIGURATION_SETTING(shownSwipeFilterCoachMark, ShownSwipeFilterCoachMark)  // number
    RH_CONFIGURATION_SETTING(shakeVideoAppeared, ShakeVideoAppeared)                // boolean
    RH_CONFIGURATION_SETTING(lastFeedViewIndex, LastFeedViewIndex)                  // integer
    RH_CONFIGURATION_SETTING(userDraftKlippetNum, UserDraftKlippetNum)              // unsigned
    RH_CONFIGURATION_SETTING(hasLoginEver, HasLoginEver)                            // boolean
    RH_CONFIGURATION_SETTING(shouldShowAnimatedCover, ShouldShowAnimatedCover)      // boolean
    RH_CONFIGURATION_SETTING(preferedLanguage, PreferedLanguage)                    // string: a language folder
    RH_CONFIGURATION_SETTING(lastLoggedActiveDate, LastLoggedActiveDate)            // date
    RH_CONFIGURATION_SETTING(houseKeepingVersions, HouseKeepingVersions)            // array of strings
    RH_CONFIGURATION_SETTING(serverTimeDifferences, ServerTimeDifferences)          // double, seconds

    // The stored value now (on the calling thread), then each later write on the main thread, while
    // the subscription lives.
    [[nodiscard]] Subscription observeShouldShowAnimatedCover(std::function<void(const Value&)> observer) const;

    // The settings' names, in declaration order (each is also its key).
    static const std::vector<std::string>& settingNames();

    // The user-defaults value of a key; storing it synchronises at once (null removes the key).
    Value plistGetter(std::string_view key) const;
    void plistSetter(Value value, std::string_view key);

    // The generic accessors behind every setting. `getterName` is the key. `setterName` must begin
    // with "set" (anything else is a programming error: std::logic_error).
    Value generalBool(std::string_view getterName) const;
    void setGeneralBool(std::string_view setterName, Value value);
    // The key a setter name stands for: "setShownNewFiltersCoachmark:" -> "shownNewFiltersCoachmark".
    static std::string keyForSetter(std::string_view setterName);

private:
    RHConfigurationUtil() = default;
};

#undef RH_CONFIGURATION_SETTING

}  // namespace rh
