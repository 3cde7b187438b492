#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

constexpr const char* kComment = "the light is lovely";

// Watching: the feed's first klippet, the next one and back; like and unlike; the comments of others
// and one of one's own; the author's profile and one of their klippets, the song's page and a
// hashtag's page, each opening the klippet tapped; a shake. The comment, a like and a follow left by
// the first launch are still there on the next launch of the same home.
TEST_F(JourneyTest, WatchingLikingCommentingAndFollowingTheLinks) {
    JourneyHome home;
    std::string commented;  // the klippet commented on and left liked
    std::string likesLeft;
    std::string author;
    std::string followLeft;  // the author's follow button as the first launch left it
    {
        AppLaunch app(home.path(), "watching");
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
        const std::string first = app.step("the first klippet on screen", {"playing-shown", "60"}).text;
        // Each swipe once the klippet swiped to plays (the one left may play on while the list
        // settles). The popular feed's first row may change place meanwhile (a refresh landing, or
        // the row mapped again from another list), so back is the row above, not always the first.
        app.step("next klippet", {"swipe", "up"});
        const std::string next = app.step("the next one plays", {"playing-shown", "60", first}).text;
        app.step("back to the first", {"swipe", "down"});
        app.step("the one above plays", {"playing-shown", "60", next});
        // A flick up and straight back, before the list settles: the klippet back on screen plays
        // there (not out of sight in a cell the list has let go).
        app.step("flick up", {"swipe", "up"});
        app.step("and straight back", {"swipe", "down"});
        app.step("the klippet back on screen plays", {"playing-shown", "60"});
        app.step("its frames move", {"wait-frame-change", "30"});

        // On to a klippet that others have commented on.
        commented = app.step("the klippet on screen", {"playing-shown", "60"}).text;
        for (int i = 0; i < 8 && number(app.send({"text-of", "commentsNumLabel"})) == 0; ++i) {
            app.step("next klippet", {"swipe", "up"});
            commented = app.step("it plays", {"playing-shown", "60", commented}).text;
        }
        ASSERT_GT(number(app.send({"text-of", "commentsNumLabel"})), 0) << "no klippet with comments in the feed";
        app.step("open the comments", {"tap-id", "commentsButton"});
        app.step("the comments are listed", {"wait-text", "Comments", "20"});
        const long others = number(app.step("others' comments with their names",
                                            {"count-class", "RHCommentTableViewCell2", "30", "1"}));
        app.step("write a comment", {"tap-id", "commentsInput"});
        app.step("type it", {"type", kComment});
        app.step("post it", {"return"});
        // Listed as a row of its own (not only the text still in the input), the input emptied.
        app.step("it is listed", {"count-class", "RHCommentTableViewCell2", "30", std::to_string(others + 1)});
        app.step("its text shows", {"wait-text", kComment, "30"});
        EXPECT_EQ(app.send({"text-of", "commentsInput"}).text, "");
        app.step("close the comments", {"tap-id", "barButtonItem"});

        // The heart toggles (the account may like the klippet already): one more or one fewer, then
        // back; then once more, left so for the next launch.
        const long likes = number(app.send({"text-of", "likeNumLabel"}));
        app.step("like or unlike", {"tap-id", "likeButton"});
        EXPECT_EQ(std::labs(number(app.send({"text-of", "likeNumLabel"})) - likes), 1);
        app.step("and back", {"tap-id", "likeButton"});
        EXPECT_EQ(number(app.send({"text-of", "likeNumLabel"})), likes);
        app.step("like it or unlike it, for good", {"tap-id", "likeButton"});
        likesLeft = app.send({"text-of", "likeNumLabel"}).text;
        EXPECT_EQ(std::labs(std::strtol(likesLeft.c_str(), nullptr, 10) - likes), 1);

        author = app.send({"text-of", "usernameLabel"}).text;
        app.step("open the author's profile", {"tap-id", "userAvatarImageView"});
        app.step("their handle", {"wait-text", author, "30"});
        // The follow button toggles; the next launch finds it as left here.
        const std::string follow = app.send({"text-of", "profileFollow"}).text;
        app.step("follow or unfollow", {"tap-id", "profileFollow"});
        app.step("the button turns", {"wait-gone", follow, "30"});
        followLeft = app.send({"text-of", "profileFollow"}).text;
        EXPECT_NE(followLeft, follow);
        openTheLastCellAndSeeItPlay(app, "RHUserKlippetCollectionCell", "the author's profile");
        app.step("back to the profile", {"back"});
        app.step("back to the feed", {"back"});
        // Not always the klippet left: the author's list maps it again, and with it its place in
        // the popular feed.
        app.step("the feed plays on", {"playing-shown", "60"});

        app.step("open the song's page", {"press-id", "songDisc"});
        openTheLastCellAndSeeItPlay(app, "RHSongKlippetCollectionCell", "the song's page");
        app.step("back to the song", {"back"});
        app.step("back to the feed again", {"back"});

        app.step("open the caption's first hashtag", {"tap-link", "captionLabel", "#"});
        openTheLastCellAndSeeItPlay(app, "RHTagKlippetCollectionViewCell", "the hashtag's page");
        app.step("back to the hashtag", {"back"});
        app.step("back to the feed once more", {"back"});

        // A shake over the feed changes nothing: the feed plays on.
        app.step("shake", {"shake"});
        app.step("the feed still plays", {"playing-shown", "60"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    if (HasFatalFailure()) return;

    // The next launch over the same home: the follow, the like and the comment are still there,
    // found through the author's profile (the feed's rows and their order are the service's).
    AppLaunch app(home.path(), "watching-again");
    ASSERT_TRUE(app.started()) << app.startError();
    app.step("the feed's first klippet plays", {"playing-shown", "60"});
    app.step("open discover", {"press-id", "tab.1"});
    app.step("search", {"tap-id", "customSearchBar", "20"});
    app.step("type the author's handle", {"type", author.substr(author.find('@') + 1)});
    app.step("the author found", {"wait-text", author, "30", "contains"});
    app.step("open the author's profile", {"tap-text", author, "10", "contains"});
    app.step("their handle", {"wait-id", "profileHandle", "20"});
    EXPECT_EQ(app.send({"text-of", "profileFollow"}).text, followLeft);
    const long cells = number(app.step("their klippets", {"count-class", "RHUserKlippetCollectionCell", "30", "1"}));
    long at = -1;
    for (long i = 0; i < cells && at < 0; ++i)
        if (app.send({"klippet-of-class", "RHUserKlippetCollectionCell", "10", std::to_string(i)}).text == commented) at = i;
    ASSERT_GE(at, 0) << "the commented klippet is not in its author's grid";
    app.step("open the commented klippet", {"tap-class", "RHUserKlippetCollectionCell", "10", std::to_string(at)});
    EXPECT_EQ(app.step("it plays", {"playing-shown", "60"}).text, commented);
    EXPECT_EQ(app.send({"text-of", "likeNumLabel"}).text, likesLeft);
    app.step("open the comments", {"tap-id", "commentsButton"});
    app.step("the comment is listed", {"wait-text", kComment, "30"});
    app.step("close the comments", {"tap-id", "barButtonItem"});

    // The world as it was for the journeys after this one: the like and the follow undone.
    app.step("undo the like", {"tap-id", "likeButton"});
    app.step("back to the profile", {"back"});
    const std::string follow = app.send({"text-of", "profileFollow"}).text;
    app.step("undo the follow", {"tap-id", "profileFollow"});
    app.step("it turns back", {"wait-gone", follow, "30"});
    EXPECT_EQ(app.quit(), 0) << app.log();
}

}  // namespace
}  // namespace rh::test
