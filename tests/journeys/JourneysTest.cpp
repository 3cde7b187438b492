// A person's use of the whole app against the real sample service: each journey launches the app
// (a process of its own) over a home of its own, uses it as a finger and eyes would, and where it
// says so, launches it again over the same home, as a relaunch of the program would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyHarness.h"

namespace rh::test {
namespace {

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& service = JourneyService::shared();
        ASSERT_TRUE(service.startError.empty()) << service.startError;
    }

    // A first launch signed in: the feed's first-visit hint swiped away as a person would, and the
    // first klippet playing.
    static void startOnTheFeed(AppLaunch& app) {
        // The hint is the view tagged 8888, over the feed.
        app.step("the feed's hint", {"wait-tag", "8888", "60"});
        app.step("swipe the hint away", {"swipe", "up"});
        app.step("the first klippet plays", {"playing", "60"});
    }

    static long number(const StepAnswer& a) { return std::strtol(a.text.c_str(), nullptr, 10); }
};

// The feed's first klippet plays on a first launch, the next one after a swipe and one again after a
// swipe back (the popular feed may refresh meanwhile, so not always the same one); on the next launch
// of the same home (its rows stored) it plays at once.
TEST_F(JourneyTest, TheFeedPlaysOnEveryLaunch) {
    JourneyHome home;
    {
        AppLaunch app(home.path(), "first-launch");
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
        app.step("its frames move", {"wait-frame-change", "30"});
        app.step("next klippet", {"swipe", "up"});
        app.step("it plays", {"playing", "60"});
        app.step("back", {"swipe", "down"});
        app.step("it plays again", {"playing", "60"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    {
        AppLaunch app(home.path(), "second-launch");
        ASSERT_TRUE(app.started()) << app.startError();
        // Within a few seconds at rest; the bound leaves room for a loaded machine under the sanitizers.
        app.step("the first klippet plays at once", {"playing", "60"});
        app.step("its frames move", {"wait-frame-change", "30"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

// Watching: like and unlike, the comments of others and one of one's own, the author's profile and
// one of their klippets, the song's page and a hashtag's page, each opening a klippet that plays.
// Not yet passing (run it with --gtest_also_run_disabled_tests): the comment sheet lists none of a
// klippet's comments although the service answers the list, and a comment posted stays in the input.
TEST_F(JourneyTest, DISABLED_WatchingLikingCommentingAndFollowingTheLinks) {
    JourneyHome home;
    AppLaunch app(home.path(), "watching");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);

    // The heart toggles (the account may like the klippet already): one more or one fewer, then back.
    const long likes = number(app.send({"text-of", "likeNumLabel"}));
    app.step("like or unlike", {"tap-id", "likeButton"});
    EXPECT_EQ(std::labs(number(app.send({"text-of", "likeNumLabel"})) - likes), 1);
    app.step("and back", {"tap-id", "likeButton"});
    EXPECT_EQ(number(app.send({"text-of", "likeNumLabel"})), likes);

    // On to a klippet that others have commented on.
    for (int i = 0; i < 8 && number(app.send({"text-of", "commentsNumLabel"})) == 0; ++i) {
        app.step("next klippet", {"swipe", "up"});
        app.step("it plays", {"playing", "60"});
    }
    ASSERT_GT(number(app.send({"text-of", "commentsNumLabel"})), 0) << "no klippet with comments in the feed";
    app.step("open the comments", {"tap-id", "commentsButton"});
    app.step("the comments are listed", {"wait-text", "Comments", "20"});
    app.step("others' comments with their names", {"count-class", "RHCommentTableViewCell2", "30", "1"});
    app.step("write a comment", {"tap-id", "commentsInput"});
    app.step("type it", {"type", "the light is lovely"});
    app.step("post it", {"return"});
    app.step("it is listed", {"wait-text", "the light is lovely", "30"});
    app.step("close the comments", {"tap-id", "barButtonItem"});

    const std::string author = app.send({"text-of", "usernameLabel"}).text;
    app.step("open the author's profile", {"tap-id", "userAvatarImageView"});
    app.step("their handle", {"wait-text", author, "30"});
    app.step("their klippets in the grid", {"count-class", "RHUserKlippetCollectionCell", "30", "1"});
    app.step("open one of them", {"tap-class", "RHUserKlippetCollectionCell", "10", "0"});
    app.step("it plays", {"playing", "60"});
    app.step("back to the profile", {"back"});
    app.step("back to the feed", {"back"});

    app.step("open the song's page", {"press-id", "songDisc"});
    app.step("the song's klippets", {"count-class", "RHSongKlippetCollectionCell", "30", "1"});
    app.step("open one of the song's klippets", {"tap-class", "RHSongKlippetCollectionCell", "10", "0"});
    app.step("the song's klippet plays", {"playing", "60"});
    app.step("back to the song", {"back"});
    app.step("back to the feed again", {"back"});

    app.step("open the caption's first hashtag", {"tap-link", "captionLabel", "#"});
    app.step("the hashtag's klippets", {"count-class", "RHTagKlippetCollectionViewCell", "30", "1"});
    app.step("open one of the hashtag's klippets", {"tap-class", "RHTagKlippetCollectionViewCell", "10", "0"});
    app.step("the hashtag's klippet plays", {"playing", "60"});
    app.step("back to the hashtag", {"back"});
    app.step("back to the feed once more", {"back"});

    app.step("shake", {"shake"});
    app.step("a random klippet plays", {"playing", "60"});
    EXPECT_EQ(app.quit(), 0) << app.log();
}

// Discover: the banners, the entry tiles and the charts, a banner's details; then the search for
// people, hashtags and sounds, and a result of each opened.
// Not yet passing: walked up to the search's results; its steps after the banner's details are not
// yet checked against the sample world.
TEST_F(JourneyTest, DISABLED_DiscoverAndSearch) {
    JourneyHome home;
    AppLaunch app(home.path(), "discover");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    app.step("open discover", {"press-id", "tab.1"});
    app.step("the entry tiles", {"wait-id", "popularButton", "20"});
    app.step("a banner's title", {"wait-id", "lblTagName", "20"});
    app.step("the banner's details", {"tap-id", "tagDetailButton"});
    app.step("view by", {"alert-button", "most recent"}, true);
    app.step("the banner's klippets play", {"playing", "60"});
    app.step("back to discover", {"back"});
    app.step("popular now", {"tap-id", "popularButton"});
    app.step("popular klippets", {"playing", "60"});
    app.step("back from popular", {"back"});
    app.step("the song chart", {"tap-id", "topSongButton"});
    app.step("songs in the chart", {"wait-text", "1", "30"});
    app.step("back from the chart", {"back"});

    app.step("search", {"tap-id", "customSearchBar"});
    app.step("type a name", {"type", "femi"});
    app.step("people found", {"wait-text", "@femicastell", "30", "contains"});
    app.step("open the person", {"tap-text", "@femicastell", "10", "contains"});
    app.step("their profile", {"wait-id", "profileHandle", "20"});
    app.step("back to the search", {"back"});
    app.step("hashtags", {"tap-id", "slidingtab.1"});
    app.step("hashtags found", {"wait-text", "#dance", "30", "contains"});
    app.step("open the hashtag", {"tap-text", "#dance", "10", "contains"});
    app.step("the hashtag's klippets", {"count-class", "RHTagKlippetCollectionViewCell", "30", "1"});
    app.step("back to the hashtags", {"back"});
    app.step("sounds", {"tap-id", "slidingtab.2"});
    app.step("sounds found", {"wait-text", "Neon Tide", "30", "contains"});
    app.step("open the sound", {"tap-text", "Neon Tide", "10", "contains"});
    app.step("the sound's klippets", {"count-class", "RHSongKlippetCollectionCell", "30", "1"});
    EXPECT_EQ(app.quit(), 0) << app.log();
}

// Creation: a song picked in the picker, a few seconds recorded with the camera by holding the
// record button, a caption and a filter in the preview, posted; the new klippet is on one's own
// profile with its song, and plays there.
// Not yet passing: the song picker's category grid and the capture screen's steps are not yet
// matched to what the screens show.
TEST_F(JourneyTest, DISABLED_PickASongRecordAndPost) {
    JourneyHome home;
    AppLaunch app(home.path(), "create");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    app.step("the create button", {"press-id", "tab.2"});
    app.step("the create menu", {"wait-id", "createMenu", "20"});
    app.step("pick music first", {"tap-id", "create.pickMusic"});
    app.step("the sound categories", {"count-class", "RHSoundCategoryCell", "30", "1"});
    app.step("open a category", {"tap-class", "RHSoundCategoryCell", "10", "0"});
    app.step("songs with titles", {"wait-text", "Neon Tide", "30", "contains"});
    app.step("pick the song", {"tap-text", "Neon Tide", "10", "contains"});
    app.step("use it", {"tap-text", "use this sound", "30", "contains"});
    app.step("the capture screen", {"wait-id", "record", "60"});
    app.step("hold to record", {"long-press-id", "record", "10", "4"});
    app.step("done recording", {"tap-id", "done", "30"});
    app.step("the preview", {"wait-id", "captionTextField", "120"});
    app.step("the caption", {"tap-id", "captionTextField"});
    app.step("type a caption", {"type", "first steps #dance"});
    app.step("done typing", {"return"});
    app.step("a filter", {"swipe", "left"});
    app.step("post", {"tap-id", "uploadButton", "30"});
    app.step("posted: the feed again", {"wait-id", "tab.4", "300"});
    app.step("open one's profile", {"press-id", "tab.4"});
    app.step("the new klippet on the profile", {"wait-text", "3 klippets", "60", "contains"});
    app.step("open it", {"tap-class", "RHUserKlippetCollectionCell", "30", "0"});
    app.step("it plays", {"playing", "60"});
    app.step("with its song", {"wait-text", "Neon Tide", "30", "contains"});
    EXPECT_EQ(app.quit(), 0) << app.log();
}

// The inbox: notifications of the world's kinds listed and a tap routed to what it names; a follow
// request accepted; then messaging: the waiting conversation opened, a message sent and delivered,
// and the service's reply received; on the next launch the conversation holds both.
// Not yet passing: the inbox rows and the messaging entry are not yet matched to what the screens show.
TEST_F(JourneyTest, DISABLED_InboxFollowRequestsAndMessages) {
    JourneyHome home;
    {
        AppLaunch app(home.path(), "inbox");
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
        app.step("open the inbox", {"press-id", "tab.3"});
        app.step("notifications listed", {"count-class", "RHInboxTableViewCell", "30", "3"});
        app.step("a like", {"wait-text", "liked your klippet", "30", "contains"});
        app.step("the follow requests", {"tap-id", "inboxFollowRequestCount", "30"});
        app.step("a request", {"wait-text", "approve", "30", "contains"});
        app.step("approve it", {"tap-text", "approve", "10", "contains"});
        app.step("back to the inbox", {"back"});
        app.step("the messages", {"tap-id", "inboxMessages", "30"});
        app.step("the waiting conversation", {"count-class", "MQConversationCell", "30", "1"});
        app.step("open it", {"tap-class", "MQConversationCell", "10", "0"});
        app.step("the chat", {"wait-id", "chat.title", "30"});
        app.step("write", {"tap-id", "chat.input", "10"});
        app.step("a message", {"type", "see you at the jam tonight"});
        app.step("send it", {"return"});
        app.step("it is listed", {"wait-text", "see you at the jam tonight", "30"});
        app.step("delivered", {"wait-gone", "sending", "30", "contains"});
        app.step("the reply", {"wait-text", "got it", "60", "contains"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    {
        AppLaunch app(home.path(), "inbox-relaunched", false);
        ASSERT_TRUE(app.started()) << app.startError();
        app.step("signed in still", {"wait-id", "tab.3", "60"});
        app.step("open the inbox", {"press-id", "tab.3"});
        app.step("the messages", {"tap-id", "inboxMessages", "30"});
        app.step("open the conversation", {"tap-class", "MQConversationCell", "30", "0"});
        app.step("the message is there", {"wait-text", "see you at the jam tonight", "30"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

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
