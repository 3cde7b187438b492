// The settings object: one user-defaults key per setting, named like the setting, read fresh,
// durable at once; nothing on a fresh install except the animated-cover default of start-up; the
// animated-cover setting watched.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/foundation/UserDefaults.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

using Getter = Value (RHConfigurationUtil::*)() const;
using Setter = void (RHConfigurationUtil::*)(Value);

// Ties each setting's name to its getter, its setter and a sample value, so that one table can
// drive the checks on every setting. The tests call the accessors through member pointers and
// compare the result with what UserDefaults holds, which exposes a setting stored under a wrong
// key. Resetting the shared state of the test home stands for a relaunch and forces values to be
// read from disk again. The second fixture covers the one setting that can be observed, including
// how writes from another thread are delivered.
struct SettingCase {
    const char* name;
    Getter get;
    Setter set;
    Value value;
};

// Both spellings are needed because the preprocessor cannot change case: hasLoginEver gives the
// string and the getter, HasLoginEver is pasted into setHasLoginEver. A value with commas inside
// braces needs its own parentheses, as houseKeepingVersions has, or it would be split into several
// macro arguments.
#define RH_CASE(name, Name, value) {#name, &RHConfigurationUtil::name, &RHConfigurationUtil::set##Name, Value(value)}

// Rows must stay in the order of settingNames(), because the first test compares the two by index.
// The samples mix types and include false, which must be stored as a value and not be taken for
// nothing.
std::vector<SettingCase> allSettings() {
    return {
        RH_CASE(usingFrontFacingCamera, UsingFrontFacingCamera, true),
        RH_CASE(selectedSpeedIndex, SelectedSpeedIndex, 3),
        RH_CASE(shownCaptureSwipeTutorial, ShownCaptureSwipeTutorial, true),
        RH_CASE(shownFeedsTutorial, ShownFeedsTutorial, true),
        RH_CASE(shownReverseCoachmark, ShownReverseCoachmark, true),
        RH_CASE(shownNewFiltersCoachmark, ShownNewFiltersCoachmark, true),
        RH_CASE(shownChangeSongCoachmark, ShownChangeSongCoachmark, false),
        RH_CASE(shownSaveDraftTutorial, ShownSaveDraftTutorial, true),
        RH_CASE(doneDataFix30, DoneDataFix30, 1),
        RH_CASE(shownFeaturedUsers, ShownFeaturedUsers, true),
        RH_CASE(shownSwipeFilterCoachMark, ShownSwipeFilterCoachMark, 2),
        RH_CASE(shakeVideoAppeared, ShakeVideoAppeared, true),
        RH_CASE(lastFeedViewIndex, LastFeedViewIndex, 17),
        RH_CASE(userDraftKlippetNum, UserDraftKlippetNum, 4u),
        RH_CASE(hasLoginEver, HasLoginEver, true),
        RH_CASE(shouldShowAnimatedCover, ShouldShowAnimatedCover, false),
        RH_CASE(preferedLanguage, PreferedLanguage, "pt-BR"),
        RH_CASE(lastLoggedActiveDate, LastLoggedActiveDate, Date::fromSeconds(1450000000.5)),
        RH_CASE(houseKeepingVersions, HouseKeepingVersions, (Value::Array{Value("2.1"), Value("2.2")})),
        RH_CASE(serverTimeDifferences, ServerTimeDifferences, 1000.25),
    };
}
#undef RH_CASE

class RHConfigurationUtilTest : public test::ServicesTest {};

TEST_F(RHConfigurationUtilTest, EverySettingIsOneOfTheTwentyNamesInDeclarationOrder) {
    auto cases = allSettings();
    const auto& names = RHConfigurationUtil::settingNames();
    ASSERT_EQ(cases.size(), 20u);
    // Equal sizes are asserted before the loop, which uses one index for both lists.
    ASSERT_EQ(names.size(), cases.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], cases[i].name);
}

TEST_F(RHConfigurationUtilTest, FreshInstallReadsNothingExceptTheAnimatedCoverDefaultOfStartUp) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    // A setting that was never written reads as null, not as false or 0, so callers can tell it
    // from a stored choice.
    for (const auto& c : allSettings()) EXPECT_TRUE((settings.*c.get)().isNull()) << c.name;

    RHFeatures::load();
    for (const auto& c : allSettings()) {
        if (std::string(c.name) == "shouldShowAnimatedCover") {
            EXPECT_EQ((settings.*c.get)(), Value(true));
        } else {
            EXPECT_TRUE((settings.*c.get)().isNull()) << c.name;
        }
    }
    // Counting the whole store also catches a key that start-up might write outside the table of
    // settings.
    EXPECT_EQ(UserDefaults::standard().dictionaryRepresentation().size(), 1u);
}

// The default may be written only when the key is absent. A stored false has to count as present;
// a plain truth test would turn the user's false back into true.
TEST_F(RHConfigurationUtilTest, StartUpDefaultNeverOverwritesAChoice) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    settings.setShouldShowAnimatedCover(Value(false));
    RHFeatures::load();
    EXPECT_EQ(settings.shouldShowAnimatedCover(), Value(false));
}

TEST_F(RHConfigurationUtilTest, EachSettingPersistsUnderItsOwnNameAndSurvivesAReopen) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    std::set<std::string> written;
    for (const auto& c : allSettings()) {
        SCOPED_TRACE(c.name);
        (settings.*c.set)(c.value);
        written.insert(c.name);
        // Exactly the keys written so far, each under the setting's own name.
        auto stored = UserDefaults::standard().dictionaryRepresentation();
        std::set<std::string> keys;
        for (const auto& [k, v] : stored) keys.insert(k);
        // Comparing the full set of keys after each write catches a setter that writes an extra
        // key or shares one with another setting, which reading back through its own getter would
        // hide.
        EXPECT_EQ(keys, written);
        EXPECT_EQ(stored[c.name], c.value);
    }
    // A relaunch in the same home reads every value back from the file.
    test::TestHome::resetSharedState();
    for (const auto& c : allSettings()) EXPECT_EQ((settings.*c.get)(), c.value) << c.name;
}

TEST_F(RHConfigurationUtilTest, StoringNothingRemovesTheKeyDurably) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    settings.setUsingFrontFacingCamera(Value(true));
    settings.setUsingFrontFacingCamera(Value());
    EXPECT_TRUE(settings.usingFrontFacingCamera().isNull());
    // Repeats the check after a reload: had the removal reached only memory, the earlier true
    // would come back from the file.
    test::TestHome::resetSharedState();
    EXPECT_TRUE(settings.usingFrontFacingCamera().isNull());
    EXPECT_FALSE(settings.usingFrontFacingCamera().boolValue());  // the recorder then picks the rear camera
}

TEST_F(RHConfigurationUtilTest, ReadsAreNeverCachedAndWrongTypesPassThrough) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    // Writes past the settings object, so a cached value would show as stale. The string "7" must
    // come back as a string; converting it is left to the caller.
    UserDefaults::standard().setObject(Value("7"), "selectedSpeedIndex");
    EXPECT_EQ(settings.selectedSpeedIndex(), Value("7"));
    UserDefaults::standard().setObject(Value(2), "selectedSpeedIndex");
    EXPECT_EQ(settings.selectedSpeedIndex(), Value(2));
}

// Only one letter is lowered, so "setURLValue:" gives "uRLValue" and not "urlValue". Changing this
// rule would leave values already stored under the old keys unread.
TEST_F(RHConfigurationUtilTest, SetterNamesMapToKeysByLoweringOnlyTheFirstLetter) {
    struct {
        const char* setter;
        const char* key;
    } cases[] = {
        {"setShownNewFiltersCoachmark:", "shownNewFiltersCoachmark"},
        {"setPreferedLanguage:", "preferedLanguage"},
        {"setURLValue:", "uRLValue"},
        {"setX:", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(RHConfigurationUtil::keyForSetter(c.setter), c.key);
    // Each input breaks one part of the form: no "set" in front, another prefix, no name between
    // prefix and colon, and no closing colon.
    for (const char* bad : {"shownFeedsTutorial", "getX:", "set:", "setX"}) {
        EXPECT_THROW(RHConfigurationUtil::keyForSetter(bad), std::logic_error) << bad;
    }
}

}  // namespace
}  // namespace rh

namespace rh {
namespace {

class AnimatedCoverWatchTest : public test::ServicesTest {};

TEST_F(AnimatedCoverWatchTest, SendsTheStoredValueThenEveryWriteOnTheMainThread) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    settings.setShouldShowAnimatedCover(Value(true));
    std::vector<Value> seen;
    std::vector<bool> onMain;
    // The callback holds references to the two vectors. The subscription is declared after them
    // and so is destroyed first, which keeps the callback from outliving what it writes to.
    Subscription watch = settings.observeShouldShowAnimatedCover([&](const Value& v) {
        seen.push_back(v);
        onMain.push_back(isMainThread());
    });
    // The stored value is delivered during the observe call itself, before any turn of the run
    // loop.
    ASSERT_EQ(seen, std::vector<Value>{Value(true)});
    settings.setShouldShowAnimatedCover(Value(false));
    settings.setShouldShowAnimatedCover(Value(false));  // a write of the same value is sent too
    // One initial value and two writes make three. Writes made on the main thread are delivered
    // before the setter returns.
    EXPECT_EQ(seen.size(), 3u);
    // Another setting is not this one.
    settings.setShownFeedsTutorial(Value(true));
    EXPECT_EQ(seen.size(), 3u);

    std::thread writer([&] { settings.setShouldShowAnimatedCover(Value(true)); });
    // Joining first guarantees that the write has finished, so a count still at 3 means the
    // delivery is waiting for the main run loop and not that the writer is slow.
    writer.join();
    EXPECT_EQ(seen.size(), 3u) << "delivered on the main thread, not the writer's";
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back(), Value(true));
    EXPECT_EQ(onMain, std::vector<bool>(4, true));

    watch.reset();
    // A main-thread write would be delivered at once, so the unchanged count shows that reset()
    // ended the watch without needing a run-loop turn.
    settings.setShouldShowAnimatedCover(Value(false));
    EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace rh
