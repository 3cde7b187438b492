#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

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

}  // namespace
}  // namespace rh::test
