#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// Discover: the banners, the entry tiles and the charts, a banner's details; then the search for
// people, hashtags and sounds, and a result of each opened (a klippet of the hashtag's and the
// sound's pages plays, the one tapped).
// Each kind of search types its own words, as a person would: the one typed for people finds no
// hashtag.
TEST_F(JourneyTest, DiscoverAndSearch) {
    JourneyHome home;
    AppLaunch app(home.path(), "discover");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    app.step("open discover", {"press-id", "tab.1"});
    app.step("the entry tiles", {"wait-id", "popularButton", "20"});
    // The header stands before the banners come; its details button does nothing until a banner
    // shows, so a person waits for the banner's title first.
    app.step("a banner's title", {"wait-filled", "lblTagName", "60"});
    // On the first visit already, the banner's own player plays its klippet in the header.
    app.step("the banner plays", {"banner-playing", "60"});
    app.step("the banner's details", {"tap-id", "tagDetailButton"});
    app.step("view by", {"alert-button", "most recent", "10"}, true);
    app.step("the banner's klippets play", {"playing-shown", "60"});
    app.step("back to discover", {"back"});
    app.step("popular now", {"tap-id", "popularButton"});
    app.step("popular klippets", {"playing-shown", "60"});
    app.step("back from popular", {"back"});
    app.step("the song chart", {"tap-id", "topSongButton"});
    app.step("songs in the chart", {"wait-text", "Neon Tide", "30"});
    app.step("back from the chart", {"back"});

    app.step("search", {"tap-id", "customSearchBar"});
    app.step("type a name", {"type", "femi"});
    app.step("people found", {"wait-text", "@femicastell", "30", "contains"});
    app.step("open the person", {"tap-text", "@femicastell", "10", "contains"});
    app.step("their profile", {"wait-id", "profileHandle", "20"});
    EXPECT_EQ(app.send({"text-of", "profileHandle"}).text, "@femicastell");
    app.step("back to the search", {"back"});
    app.step("hashtags", {"tap-id", "slidingtab.1"});
    app.step("search a hashtag", {"tap-id", "customSearchBar"});
    app.step("clear the name", {"clear"});
    app.step("type a hashtag", {"type", "dance"});
    app.step("hashtags found", {"wait-text", "#dance", "30", "contains"});
    app.step("open the hashtag", {"tap-text", "#dance", "10", "contains"});
    // The page's own title ("#dance" and a blank), not the search's row still sliding away.
    app.step("the hashtag's page", {"wait-text", "#dance ", "30"});
    openTheLastCellAndSeeItPlay(app, "RHTagKlippetCollectionViewCell", "the hashtag's page");
    app.step("back to the hashtag's page", {"back"});
    app.step("back to the hashtags", {"back"});
    app.step("sounds", {"tap-id", "slidingtab.2"});
    app.step("search a sound", {"tap-id", "customSearchBar"});
    app.step("clear the hashtag", {"clear"});
    app.step("type a title", {"type", "neon"});
    app.step("sounds found", {"wait-text", "Neon Tide", "30", "contains"});
    app.step("open the sound", {"tap-text", "Neon Tide", "10", "contains"});
    openTheLastCellAndSeeItPlay(app, "RHSongKlippetCollectionCell", "the sound's page");
    EXPECT_EQ(app.quit(), 0) << app.log();
}

// A hashtag of discover's list: its page's grid opens the viewer, and there a tap on the author's
// avatar opens the author's profile (the page lets the viewer open profiles); back leads to the
// viewer again.
TEST_F(JourneyTest, AHashtagsKlippetOpensItsAuthorsProfile) {
    JourneyHome home;
    AppLaunch app(home.path(), "hashtag-author");
    ASSERT_TRUE(app.started()) << app.startError();
    startOnTheFeed(app);
    app.step("open discover", {"press-id", "tab.1"});
    app.step("the hashtags", {"tap-text", "#dance", "60"});
    app.step("the hashtag's page", {"wait-text", "#dance ", "30"});
    openTheLastCellAndSeeItPlay(app, "RHTagKlippetCollectionViewCell", "the hashtag's page");
    // One's own klippets show no avatar (the share button stands there): the ones before it in the
    // grid are others' (the last cell opened, so the list goes back).
    for (int swipes = 0; swipes < 5 && !app.send({"wait-id", "userAvatarImageView", "5"}).ok; ++swipes) {
        app.step("the klippet before", {"swipe", "down"});
        app.step("it plays", {"playing-shown", "60"});
    }
    app.step("the author's avatar", {"tap-id", "userAvatarImageView"});
    app.step("their profile", {"wait-id", "profileHandle", "20"});
    EXPECT_EQ(app.send({"text-of", "profileHandle"}).text.rfind('@', 0), 0u);
    app.step("back to the klippet", {"back"});
    app.step("it plays again", {"playing-shown", "60"});
    EXPECT_EQ(app.quit(), 0) << app.log();
}

}  // namespace
}  // namespace rh::test
