#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// One's own profile and settings: the bio edited, a privacy switch, the language and back, the
// cache cleared, then signing out and in again with the sample account through the e-mail log-in;
// on the next launch of the home the bio and the switch are still as left.
// Not yet passing: the profile editor's and the language chooser's steps are not yet matched to what
// the screens show.
TEST_F(JourneyTest, DISABLED_ProfileSettingsSigningOutAndInAgain) {
    JourneyHome home;
    const std::string bio = "dancing in the rain since 2019";
    {
        AppLaunch app(home.path(), "settings");
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
        app.step("open one's profile", {"press-id", "tab.4"});
        app.step("the profile's header", {"wait-id", "profileHandle", "20"});
        app.step("edit the profile", {"tap-text", "edit profile"});
        app.step("the bio", {"tap-id", "editProfileBio"});
        app.step("clear the bio", {"clear"});
        app.step("type a bio", {"type", bio});
        app.step("done", {"tap-text", "done"});
        app.step("the new bio shows", {"wait-text", "\"" + bio + "\"", "30"});

        app.step("the profile's menu", {"tap-at", "345", "22"});
        app.step("settings", {"alert-button", "settings"}, true);
        app.step("the settings", {"wait-text", "private account", "20"});
        app.step("make the account private", {"tap-id", "settingsPrivate"});
        EXPECT_EQ(app.step("it is on", {"switch-of", "settingsPrivate"}).text, "on");
        app.step("the language", {"tap-text", "language"});
        app.step("choose Chinese", {"tap-text", "中文"});
        app.step("save it", {"tap-text", "Save"});
        app.step("the texts are Chinese", {"wait-text", "清除缓存", "30"});
        app.step("the language again", {"tap-text", "语言"});
        app.step("choose English", {"tap-text", "English"});
        app.step("save it again", {"tap-text", "保存"});
        app.step("the texts are English again", {"wait-text", "clear cache", "30"});
        app.step("clear the cache", {"tap-text", "clear cache"});
        app.step("confirm", {"alert-button", "Clear"}, true);
        app.step("sign out", {"tap-text", "sign out"});
        app.step("the sign-in screen", {"wait-id", "loginEmail", "30"});
        app.step("e-mail", {"tap-id", "loginEmail"});
        app.step("log in", {"alert-button", "log in"}, true);
        app.step("the e-mail field", {"tap-id", "emailLoginName"});
        app.step("type the e-mail", {"type", JourneyService::shared().email});
        app.step("the password field", {"tap-id", "emailLoginPassword"});
        app.step("type the password", {"type", JourneyService::shared().password});
        app.step("log in now", {"tap-id", "emailLoginButton"});
        app.step("signed in: the tab bar", {"wait-id", "tab.4", "60"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    {
        AppLaunch app(home.path(), "settings-relaunched", false);
        ASSERT_TRUE(app.started()) << app.startError();
        app.step("signed in still", {"wait-id", "tab.4", "60"});
        app.step("open one's profile", {"press-id", "tab.4"});
        app.step("the bio as edited", {"wait-text", "\"" + bio + "\"", "30"});
        app.step("the profile's menu", {"tap-at", "345", "22"});
        app.step("settings", {"alert-button", "settings"}, true);
        EXPECT_EQ(app.step("the account is private still", {"switch-of", "settingsPrivate"}).text, "on");
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

}  // namespace
}  // namespace rh::test
