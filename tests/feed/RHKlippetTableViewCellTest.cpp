// The klippet cell in a list on a 320 x 568 screen: stills while the files arrive, playing through
// the shared players (status notifications, pause first, banned klippets), the song line, which
// controls show, the cell that goes away, and what the cell looks like.
#include "FeedCellSupport.h"

#include "support/ScreenSnapshot.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

using CellTest = FeedCellTest;

TEST_F(CellTest, StillsFollowTheFilesAsTheyArriveAndPlaybackStartsOnTheVideo) {
    // The files come from a host that answers nothing while the test runs: the cell waits for
    // them (a download that failed meanwhile would stop the spinner).
    LoopbackServer media;
    media.route("GET", "/.*", [&media](const httplib::Request&, httplib::Response& res) {
        media.sleepFor(600);
        res.status = 503;
    });
    auto k = serverKlippet(501, "k1");
    k->setMovieURL(media.url("m/k1.mp4"));
    k->setFirstFrameURL(media.url("f/k1.jpg"));
    auto list = showList({k});
    auto cell = list->cell(0);
    ASSERT_TRUE(cell);
    // Neither file: the default cover with the spinner.
    EXPECT_EQ(cell->maskViewInner()->image(), Placeholder::defaultVideoCover());
    EXPECT_EQ(cell->maskViewInner()->alpha(), 1.0);
    EXPECT_EQ(cell->maskViewTopNewLayer()->alpha(), 0.0);
    EXPECT_TRUE(cell->downloadingIndicator()->isAnnimating());

    // The first frame arrives: the blurred frame over the sharp cover.
    cacheFirstFrame(*k);
    cell->downloadCoverFinished(*k->firstFrameURLCachePath());
    EXPECT_FALSE(cell->downloadingIndicator()->isAnnimating());
    ASSERT_TRUE(cell->maskViewTopNew()->image());
    EXPECT_NE(cell->maskViewTopNew()->image(), cell->maskViewInner()->image());
    EXPECT_EQ(cell->maskViewTopNewLayer()->alpha(), 1.0);
    // Progress fades the blur to 1 - p.
    cell->updateDownloadVideoProgress(0.25f);
    EXPECT_DOUBLE_EQ(cell->maskViewTopNewLayer()->alpha(), 0.75);

    // A play request before the video: NO and nothing more.
    cell->startPlay();
    EXPECT_EQ(klippetCellStatus_, (std::vector<bool>{false}));
    EXPECT_TRUE(cell->shouldAutoPlayAfterDownload());
    EXPECT_FALSE(cell->hasPlayer() && cell->player()->started());

    // The video arrives: it plays in the cell's video layer, uncovered, and YES follows.
    cacheVideo(*k);
    cell->downloadVideoFinished(*k->movieURLCachePath());
    EXPECT_EQ(klippetCellStatus_, (std::vector<bool>{false, true}));
    EXPECT_TRUE(cell->player()->started());
    EXPECT_EQ(cell->player()->view()->superview(), cell->videoLayer().get());
    EXPECT_EQ(cell->maskViewInner()->alpha(), 0.0);
    EXPECT_EQ(cell->player()->klippet(), k);
    EXPECT_FALSE(cell->shouldAutoPlayAfterDownload());
}

TEST_F(CellTest, PauseBeforeTheVideoKeepsTheDownloadFromStartingPlayback) {
    auto k = serverKlippet(502, "k2");
    cacheFirstFrame(*k);
    auto cell = showList({k})->cell(0);
    cell->startPlay();
    cell->pause();
    cacheVideo(*k);
    cell->downloadVideoFinished(*k->movieURLCachePath());
    EXPECT_EQ(klippetCellStatus_, (std::vector<bool>{false}));
    EXPECT_FALSE(cell->player()->started());
    // An unreadable first frame gives empty stills.
    { std::ofstream(*k->firstFrameURLCachePath()) << "not a picture"; }
    cell->configureWithIndexPath({0, 0}, k);
    EXPECT_EQ(cell->backgroundImageView()->image(), nullptr);
    EXPECT_EQ(cell->maskViewInner()->image(), nullptr);
}

// The two shared players go round the cells: a cell whose player another cell has played since
// (a swipe back before the list settled, a reused cell) resumes in its own video layer with its
// own klippet, not out of sight in the other cell; untouched, it resumes without starting anew.
TEST_F(CellTest, ResumingAfterAnotherCellPlayedItsPlayerPlaysInThisCell) {
    auto mine = serverKlippet(507, "mine");
    auto theirs = serverKlippet(508, "theirs");
    for (const auto& k : {mine, theirs}) {
        cacheFirstFrame(*k);
        cacheVideo(*k);
    }
    auto list = showList({mine, theirs});
    auto cell = list->cell(0);
    ASSERT_TRUE(cell);
    cell->startPlay();
    const auto player = cell->player();
    ASSERT_TRUE(player->started());

    klippetCellStatus_.clear();
    cell->continuePlay();
    EXPECT_TRUE(klippetCellStatus_.empty()) << "an untouched player resumes";
    EXPECT_EQ(player->view()->superview(), cell->videoLayer().get());

    // A cell that took the same shared player plays its klippet.
    std::shared_ptr<RHKlippetTableViewCell> other;
    for (int i = 0; i < 3 && (!other || other->player() != player); ++i) other = RHKlippetTableViewCell::make();
    ASSERT_EQ(other->player(), player);
    other->configureWithIndexPath({0, 1}, theirs);
    other->startPlay();
    ASSERT_EQ(player->view()->superview(), other->videoLayer().get());

    klippetCellStatus_.clear();
    cell->continuePlay();
    EXPECT_FALSE(klippetCellStatus_.empty()) << "played anew";
    EXPECT_EQ(player->klippet(), mine);
    EXPECT_EQ(player->view()->superview(), cell->videoLayer().get());
    EXPECT_TRUE(player->started());
}

TEST_F(CellTest, ABannedKlippetPlaysMutedUnderItsMaskAndTheNextUnmutes) {
    auto banned = serverKlippet(503, "banned");
    banned->setBanned(int32_t(1));
    auto next = serverKlippet(504, "next");
    for (const auto& k : {banned, next}) {
        cacheFirstFrame(*k);
        cacheVideo(*k);
    }
    auto list = showList({banned, next});
    auto cell = list->cell(0);
    cell->startPlay();
    EXPECT_FALSE(cell->bannedKlippetMask()->isHidden());
    for (const auto& o : cell->player()->playerObjects()) EXPECT_TRUE(o->player->isMuted());
    cell->configureWithIndexPath({0, 1}, next);
    cell->startPlay();
    EXPECT_TRUE(cell->bannedKlippetMask()->isHidden());
    for (const auto& o : cell->player()->playerObjects()) EXPECT_FALSE(o->player->isMuted());
}

TEST_F(CellTest, TheSongLine) {
    struct Case {
        std::string name;
        std::optional<std::string> title, artist;
        std::string line;  // the text after the music icon
        bool musicianShown;
        std::string musician;
    };
    const std::vector<Case> cases = {
        {"title and artist", "Night Drive", "The Wheels", "  Night Drive - The Wheels   ", true, "#TheWheels"},
        {"default music", "Loop", "default music", "  Loop - default music   ", false, ""},
        {"no artist", "Alone", std::nullopt, "  Alone   ", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = serverKlippet(510, "song");
        k->setSong(song(c.title, c.artist));
        auto cell = showList({k})->cell(0);
        const std::string text = cell->songInfoLabel()->attributedText().string();
        ASSERT_GE(text.size(), c.line.size());
        EXPECT_EQ(text.substr(text.size() - c.line.size()), c.line);
        EXPECT_EQ(!cell->musician()->isHidden(), c.musicianShown);
        EXPECT_EQ(cell->musician()->text(), c.musician);
        EXPECT_LE(cell->songInfoWidthConstraint(), RHKlippetTableViewCell::kSongLineMaxWidth);
    }
    // A line wider than 210 pt keeps the width at 210 and scrolls.
    auto k = serverKlippet(511, "long");
    k->setSong(song(std::string(60, 'w'), std::string("Someone")));
    auto cell = showList({k})->cell(0);
    EXPECT_EQ(cell->songInfoWidthConstraint(), 210);
    EXPECT_TRUE(cell->songInfoLabel()->scrolls());
    // No song at all: no artist tag, neither the last klippet's nor an empty one.
    ASSERT_FALSE(cell->musician()->isHidden());
    k->setSong(nullptr);
    cell->configureWithIndexPath({0, 0}, k);
    EXPECT_EQ(cell->songInfoLabel()->text(), "no background music   ");
    EXPECT_TRUE(cell->musician()->isHidden());
    EXPECT_EQ(cell->musician()->text(), "");
    auto bare = serverKlippet(512, "bare");
    auto fresh = showList({bare})->cell(0);
    EXPECT_TRUE(fresh->musician()->isHidden()) << "a fresh cell without a song";
}

TEST_F(CellTest, WhichControlsShow) {
    struct Case {
        std::string name;
        bool mine, uploading, inTabBar, nonfeeds, local;
        bool like, comments, more, share, avatar;
        double moreBottom;  // non-feed lists only (0: not checked)
    };
    const std::vector<Case> cases = {
        {"own klippet in the home feed", true, false, true, false, false, true, true, true, false, true, 0},
        {"own klippet in a pushed list", true, false, false, true, false, true, true, true, true, false, 130},
        {"someone's klippet in a pushed list", false, false, false, true, false, true, true, true, false, true, 80},
        {"uploading", false, true, false, false, false, false, false, false, false, false, 0},
        {"made on the device", false, false, false, true, true, false, false, true, true, false, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = serverKlippet(520, "ctl");
        k->setMine(c.mine);
        k->setUploading(c.uploading);
        if (c.local) k->setKlippetSource(std::string(kKlippetSourceLocal));
        auto cell = showList({k}, c.inTabBar, c.nonfeeds)->cell(0);
        EXPECT_EQ(!cell->likeButton()->isHidden(), c.like);
        EXPECT_EQ(!cell->commentsButton()->isHidden(), c.comments);
        EXPECT_EQ(!cell->moreActionButton()->isHidden(), c.more);
        EXPECT_EQ(!cell->shareButton()->isHidden(), c.share);
        EXPECT_EQ(!cell->userAvatarImageView()->isHidden(), c.avatar);
        if (c.moreBottom > 0) { EXPECT_EQ(cell->moreButtonBottomConstraint(), c.moreBottom); }
        if (c.nonfeeds) { EXPECT_EQ(cell->songTitleBottomConstraint(), 25); }
        EXPECT_EQ(list_->hideSongIconCalls.back(), false);
    }
}

TEST_F(CellTest, MetaInfoRefreshRebuildsTheOverlayAndLeavesStillsAndPlayer) {
    auto k = serverKlippet(535, "meta");
    cacheFirstFrame(*k);
    cacheVideo(*k);
    auto cell = showList({k})->cell(0);
    cell->startPlay();
    auto still = cell->backgroundImageView()->image();
    auto asset = cell->player()->asset();
    ASSERT_TRUE(still);
    k->setCaption("An edited caption");
    k->setLiked(true);
    k->setLikedNum(int64_t(40));
    k->setCommentsNum(int64_t(5));
    cell->configMetaInfoKlippet(k);
    EXPECT_EQ(cell->captionLabel()->text(), "An edited caption");
    EXPECT_EQ(cell->likeNumLabel()->text(), "40");
    EXPECT_EQ(cell->likeButton()->backgroundColor(), AppColor::appTintColor());
    EXPECT_EQ(cell->commentsNumLabel()->text(), "5");
    EXPECT_EQ(cell->backgroundImageView()->image(), still);
    EXPECT_EQ(cell->player()->asset(), asset);
    EXPECT_TRUE(cell->player()->started());
}

TEST_F(CellTest, AReleasedViewerCellLeavesTheFeedCellPlaying) {
    auto feedKlippet = serverKlippet(530, "feed");
    auto viewerKlippet = serverKlippet(531, "viewer");
    for (const auto& k : {feedKlippet, viewerKlippet}) {
        cacheFirstFrame(*k);
        cacheVideo(*k);
    }
    auto feedCell = RHKlippetTableViewCell::make();
    auto shared = feedCell->player();                         // player A
    (void)RHKlippetPlayerManager::dequeuePlayerInstance();   // player B
    auto viewerCell = RHKlippetTableViewCell::make();
    ASSERT_EQ(viewerCell->player(), shared);                  // A again: both cells hold it
    viewerCell->configureWithIndexPath({0, 0}, viewerKlippet);
    viewerCell->startPlay();
    feedCell->configureWithIndexPath({0, 0}, feedKlippet);
    feedCell->startPlay();
    ASSERT_EQ(shared->view()->superview(), feedCell->videoLayer().get());
    viewerCell.reset();  // the viewer was popped
    EXPECT_EQ(shared->view()->superview(), feedCell->videoLayer().get());
    EXPECT_TRUE(shared->started());
    EXPECT_EQ(shared->currentObject()->player->rate(), 1.0f);
    // The feed cell going away takes the player's view with it and pauses it.
    feedCell.reset();
    EXPECT_EQ(shared->view()->superview(), nullptr);
    EXPECT_EQ(shared->currentObject()->player->rate(), 0.0f);
}

TEST_F(CellTest, LooksLikeAKlippetWithItsOverlay) {
    signInSession("me", "7");
    auto k = serverKlippet(540, "look");
    k->setCaption("Summer nights with @kai and #beach vibes");
    k->setSong(song(std::string("Golden Hour"), std::string("Sun Riders")));
    k->setKlippetType(int32_t(1));
    k->setPromoted(true);
    cacheFirstFrame(*k);
    auto list = showList({k});
    auto cell = list->cell(0);
    cell->configMaskView();
    driver_->settle();
    auto shot = driver_->screenshot();
    ASSERT_TRUE(shot);
    ASSERT_TRUE(Screenshot::writePNG(*shot, home_.file("cell.png")).ok());
    if (const char* keep = std::getenv("FEED_SHOTS")) (void)Screenshot::writePNG(*shot, std::string(keep) + "/cell.png");
    expectScreenSnapshot("tests/feed/snapshots/klippet_cell.png");
}

}  // namespace
}  // namespace rh::test
