// Every screen a person reaches, laid out for the phone it runs on: the app launched as the program
// launches it (against the real sample service) on a 320, a 375 and a 414 point wide screen, walked
// to each screen as a finger would, and the layout check (tests/support/LayoutCheck.h) run on
// each once it has stopped moving. A picture of every screen is kept under
// test-results/journeys/<test>/<launch>/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

struct Phone {
    const char* name;
    const char* device;
    double width;
    double height;
};

class LayoutJourneyTest : public JourneyTest, public ::testing::WithParamInterface<Phone> {
protected:
    // The layout check on the screen now (after `step`'s own picture); `allow` names the views the
    // screen means to put under a bar, cut or cover ("bars=...", "cut=...", "covered=...").
    void checkScreen(AppLaunch& app, const std::string& screen, const std::vector<std::string>& allow = {}) {
        std::vector<std::string> command = {"layout", "10"};
        command.insert(command.end(), allow.begin(), allow.end());
        const StepAnswer a = app.send(command);
        EXPECT_TRUE(a.ok) << GetParam().name << ", " << screen << ":\n" << a.text;
        app.send({"screenshot", app.picturesFolder() + "/layout-" + std::to_string(++checked_) + "-" + screen + ".png"});
    }
    int checked_ = 0;
};

// Signed in: the feed and what opens from a klippet, the discover tab and the search, the inbox,
// the conversations and a chat, one's own profile, its editor, the settings and the language
// chooser, the create menu and the song picker.
TEST_P(LayoutJourneyTest, EveryScreenOfASignedInPerson) {
    JourneyHome home;
    AppLaunch app(home.path(), std::string("signed-in-") + GetParam().name, true, {}, {"--device", GetParam().device});
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    checkScreen(app, "feed");

    app.step("the song's disc", {"wait-id", "songDisc", "20"});
    app.step("the song's page", {"press-id", "songDisc"});
    app.step("the song's klippets", {"count-class", "RHSongKlippetCollectionCell", "30", "1"});
    checkScreen(app, "song page");
    app.step("back from the song", {"back"});

    app.step("open the comments", {"tap-id", "commentsButton"});
    app.step("the comments", {"wait-text", "Comments", "20", "contains"});
    checkScreen(app, "comments");
    app.step("close the comments", {"tap-id", "barButtonItem"});

    app.step("the author's profile", {"tap-id", "userAvatarImageView"});
    app.step("their grid", {"count-class", "RHUserKlippetCollectionCell", "30", "1"});
    checkScreen(app, "profile of another");
    app.step("open one of their klippets", {"tap-class", "RHUserKlippetCollectionCell", "10", "0"});
    app.step("it plays", {"playing", "60"});
    checkScreen(app, "viewer");
    app.step("back to the profile", {"back"});
    app.step("the profile again", {"count-class", "RHUserKlippetCollectionCell", "30", "1"});
    app.step("back to the feed", {"back"});
    app.step("the feed again", {"wait-id", "feedsSegmentControl", "20"});
    checkScreen(app, "feed again");


    app.step("discover", {"press-id", "tab.1"});
    app.step("the entry tiles", {"wait-id", "popularButton", "20"});
    checkScreen(app, "discover");
    app.step("a trending hashtag", {"tap-class", "RHTopicCollectionViewCell", "20", "0"});
    app.step("the hashtag's klippets", {"count-class", "RHTagKlippetCollectionViewCell", "30", "1"});
    checkScreen(app, "hashtag page");
    app.step("back from the hashtag", {"back"});
    app.step("search", {"tap-id", "customSearchBar"});
    app.step("type a name", {"type", "femi"});
    app.step("people found", {"wait-text", "@femicastell", "30", "contains"});
    checkScreen(app, "search");
    // The keyboard covers the tab bar: its return key puts it away first, as a person would.
    app.step("done typing", {"return"});

    app.step("the inbox", {"press-id", "tab.3"});
    app.step("notifications listed", {"count-class", "RHInboxSystemMessageCell", "30", "1"});
    checkScreen(app, "inbox");
    app.step("the messages", {"tap-id", "inboxMessages", "30"});
    app.step("connected", {"wait-text", "Direct", "60"});
    app.step("the conversations", {"count-class", "MQConversationTableViewCell", "30", "1"});
    // A row's last message is one line, cut with "…" when longer.
    checkScreen(app, "conversations", {"cut=conversation.preview"});
    app.step("open the hello", {"tap-text", "Hi! Welcome to Reelhop.", "30"});
    app.step("the chat", {"wait-text", "Hi! Welcome to Reelhop.", "30"});
    app.step("its title", {"wait-id", "chat.title", "30"});
    checkScreen(app, "chat");
    app.step("back to the conversations", {"back"});
    app.step("the conversations again", {"wait-id", "navbar_back", "30"});
    app.step("back to the inbox", {"tap-id", "navbar_back", "10"});
    app.step("the inbox again", {"wait-id", "inboxMessages", "30"});

    app.step("one's profile", {"press-id", "tab.4"});
    app.step("the profile's header", {"wait-id", "profileHandle", "20"});
    checkScreen(app, "own profile");
    app.step("edit the profile", {"tap-text", "edit profile"});
    app.step("the editor", {"wait-id", "editProfileBio", "20"});
    checkScreen(app, "edit profile");
    // The editor is presented: its bar's left button closes it.
    app.step("close the editor", {"tap-id", "barButtonItem", "10"});
    app.step("the profile again", {"wait-gone", "instagram ID", "20"});
    // The bar's right button (its settings wheel).
    app.step("the profile's menu", {"tap-at", std::to_string(GetParam().width - 30), "42"});
    app.step("settings", {"alert-button", "settings"}, true);
    app.step("the settings", {"wait-text", "private account", "20"});
    checkScreen(app, "settings");
    app.step("the language chooser", {"tap-text", "language", "10"});
    app.step("its languages", {"wait-text", "Save", "20"});
    checkScreen(app, "language chooser");
    app.step("cancel", {"tap-text", "Cancel", "10"});
    app.step("the settings again", {"wait-gone", "Save", "20"});
    app.step("back from the settings", {"back"});

    app.step("the create button", {"press-id", "tab.2"});
    app.step("the create menu", {"wait-id", "createMenu", "20"});
    checkScreen(app, "create menu");
    app.step("pick music first", {"tap-id", "create.pickMusic"});
    app.step("the sound categories", {"count-class", "RHMusicTagCollectionViewCell", "30", "1"});
    checkScreen(app, "song picker");
    EXPECT_EQ(app.quit(), 0) << app.log();
}

// Signed out: the sign-in screen, its e-mail sheet and the e-mail log-in.
TEST_P(LayoutJourneyTest, TheSignInScreens) {
    JourneyHome home;
    AppLaunch app(home.path(), std::string("signed-out-") + GetParam().name, false, {}, {"--device", GetParam().device});
    ASSERT_TRUE(app.started()) << app.startError();
    // The two demo pages, each left by its next button at the bottom right.
    const std::string nextX = std::to_string(int(GetParam().width) - 38), nextY = std::to_string(int(GetParam().height) - 42);
    app.step("the first demo page", {"wait-text", "lip sync", "60"});
    checkScreen(app, "first demo page");
    app.step("next", {"tap-at", nextX, nextY});
    app.step("the second demo page", {"wait-text", "live moment", "20"});
    app.step("next again", {"tap-at", nextX, nextY});
    app.step("the sign-in screen", {"wait-id", "loginEmail", "60"});
    checkScreen(app, "sign-in");
    app.step("e-mail", {"tap-id", "loginEmail"});
    checkScreen(app, "e-mail sheet");
    app.step("log in", {"alert-button", "log in"}, true);
    app.step("the e-mail log-in", {"wait-id", "emailLoginName", "20"});
    checkScreen(app, "e-mail log-in");
    EXPECT_EQ(app.quit(), 0) << app.log();
}

INSTANTIATE_TEST_SUITE_P(Phones, LayoutJourneyTest,
                         ::testing::Values(Phone{"w320", "320x568@2", 320, 568},
                                           Phone{"w375", "375x667@2", 375, 667},
                                           Phone{"w414", "414x736@2", 414, 736}),
                         [](const ::testing::TestParamInfo<Phone>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rh::test
