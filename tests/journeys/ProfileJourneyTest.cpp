#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// A phone set to Chinese: the app follows it until a language is chosen in the app.
const std::vector<std::string> kChinesePhone = {"LANGUAGE=zh_CN", "LC_ALL=", "LC_MESSAGES=", "LANG=zh_CN.UTF-8"};

// The profile's menu: the gear at the right of its bar.
void openSettings(AppLaunch& app, const std::string& settingsTitle, const std::string& privateTitle) {
    app.step("the profile's menu", {"tap-at", "345", "42"});
    app.step("settings", {"alert-button", settingsTitle, "10"}, true);
    app.step("the settings", {"wait-text", privateTitle, "30"});
}

// One's own profile and settings on a phone set to Chinese: English chosen in the app (the texts
// change), the bio edited, the account made private, the cache cleared, then signing out and in
// again with the sample account through the e-mail log-in; on the next launch of the home the
// language, the bio and the switch are still as left.
TEST_F(JourneyTest, ProfileSettingsSigningOutAndInAgain) {
    JourneyHome home;
    const std::string bio = "dancing in the rain since 2019";
    {
        AppLaunch app(home.path(), "settings", true, kChinesePhone);
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
        app.step("open one's profile", {"press-id", "tab.4"});
        app.step("the profile in Chinese", {"wait-text", "编辑资料", "30"});
        openSettings(app, "设置", "私密账号");
        app.step("the language", {"tap-text", "语言", "10"});
        app.step("choose English", {"tap-text", "English", "20"});
        app.step("save it", {"tap-text", "保存", "10"});
        // The interface is built again in the chosen language.
        app.step("the feed again", {"wait-id", "tab.4", "60"});
        app.step("one's profile again", {"press-id", "tab.4", "30"});
        app.step("the profile in English", {"wait-text", "edit profile", "30"});
        EXPECT_FALSE(app.shows("编辑资料"));

        app.step("edit the profile", {"tap-text", "edit profile", "10"});
        app.step("the bio", {"tap-id", "editProfileBio", "20"});
        app.step("clear the bio", {"clear"});
        app.step("type a bio", {"type", bio});
        app.step("done", {"tap-text", "done", "10"});
        app.step("the editor closes once saved", {"wait-gone", "short bio", "60"});
        app.step("the new bio shows", {"wait-text", bio, "30"});

        openSettings(app, "settings", "private account");
        // The world's account is public.
        EXPECT_EQ(app.step("it is off", {"switch-of", "settingsPrivate"}).text, "off");
        app.step("make the account private", {"tap-id", "settingsPrivate"});
        EXPECT_EQ(app.step("it is on", {"switch-of", "settingsPrivate"}).text, "on");
        app.step("down the settings", {"swipe", "up"});
        app.step("clear the cache", {"tap-text", "clear cache", "10"}, true);
        app.step("confirm", {"alert-button", "Clear", "10"}, true);
        app.step("sign out", {"tap-text", "sign out", "10"});
        app.step("the sign-in screen", {"wait-id", "loginEmail", "30"});
        app.step("e-mail", {"tap-id", "loginEmail"});
        app.step("log in", {"alert-button", "log in", "10"}, true);
        app.step("the e-mail field", {"tap-id", "emailLoginName", "20"});
        app.step("type the e-mail", {"type", JourneyService::shared().email});
        app.step("the password field", {"tap-id", "emailLoginPassword"});
        app.step("type the password", {"type", JourneyService::shared().password});
        app.step("log in now", {"tap-id", "emailLoginButton"});
        app.step("the featured klipsters", {"wait-text", "follow featured klipsters", "60"});
        app.step("skip them", {"tap-text", "skip", "10"});
        app.step("signed in: the tab bar", {"wait-id", "tab.4", "60"});
        app.step("one's profile once more", {"press-id", "tab.4", "30"});
        app.step("the bio after signing in again", {"wait-text", bio, "30"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    {
        AppLaunch app(home.path(), "settings-relaunched", false, kChinesePhone);
        ASSERT_TRUE(app.started()) << app.startError();
        app.step("signed in still", {"wait-id", "tab.4", "60"});
        app.step("open one's profile", {"press-id", "tab.4", "30"});
        app.step("in English still", {"wait-text", "edit profile", "30"});
        app.step("the bio as edited", {"wait-text", bio, "30"});
        openSettings(app, "settings", "private account");
        EXPECT_EQ(app.step("the account is private still", {"switch-of", "settingsPrivate"}).text, "on");
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

}  // namespace
}  // namespace rh::test
