// The song disc on a 320 x 568 screen: its resting place, where it slides while the list pages,
// the songs it shows, a disc without a song, the turning and its restart, and how it looks.
#include "FeedCellSupport.h"

#include "feed/RHKlippetSongDisc.h"
#include "shell/RHLoginUtil.h"
#include "platform/ui/Animation.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

class SongDiscTest : public FeedCellTest {
protected:
    void SetUp() override {
        FeedCellTest::SetUp();
        table_ = std::make_shared<ScrollView>(Rect(0, 0, 320, 568));
        table_->setContentSize(Size(320, 568 * 10));
        auto root = std::make_shared<ViewController>();
        root->view()->setBackgroundColor(Color::black());
        root->view()->addSubview(table_);
        window_->setRootViewController(root);
        driver_->settle();
    }
    std::shared_ptr<ScrollView> table_;
};

TEST_F(SongDiscTest, RestsAtTheBottomRightAndSlidesBetweenPages) {
    for (bool nonfeeds : {false, true}) {
        auto disc = RHKlippetSongDisc::make();
        disc->buildInTableView(table_, nonfeeds);
        const Rect f = disc->coverContainerView()->frame();
        EXPECT_NEAR(f.x(), 275, 1e-6);
        EXPECT_NEAR(f.y(), nonfeeds ? 509 : 468, 1e-6);
        EXPECT_NEAR(f.width(), 42, 1e-6);
        disc->coverContainerView()->removeFromSuperview();
    }
    auto disc = RHKlippetSongDisc::make();
    disc->buildInTableView(table_, false);
    auto current = serverKlippet(701, "current");
    auto next = serverKlippet(702, "next");
    auto currentSong = song(std::string("Now"), std::string("A"));
    auto nextSong = song(std::string("Next"), std::string("B"));
    current->setSong(currentSong);
    next->setSong(nextSong);
    struct Case {
        double offset;
        double x;
        std::shared_ptr<Track> shows;
    };
    const std::vector<Case> cases = {
        {142, 297.5, currentSong},  // first quarter of the page: the current disc slides out
        {426, 297.5, nextSong},     // second half: the next one slides back in
        {568, 275, nextSong},       // the next page settled
        {0, 275, currentSong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        table_->setContentOffset(Point(0, c.offset));
        disc->scrollViewDidScroll(*table_, IndexPath{0, 0}, current, next);
        EXPECT_NEAR(disc->coverContainerView()->frame().x(), c.x, 1e-6);
        EXPECT_NEAR(disc->coverContainerView()->frame().y(), c.offset + 468, 1e-6);
        EXPECT_EQ(disc->nowSongTrack(), c.shows);
    }
    // Pulling for refresh leaves it where it is.
    const Rect before = disc->coverContainerView()->frame();
    table_->setContentOffset(Point(0, -40));
    disc->scrollViewDidScroll(*table_, IndexPath{0, 0}, next, current);
    EXPECT_EQ(disc->coverContainerView()->frame(), before);
    EXPECT_EQ(disc->nowSongTrack(), currentSong);
}

TEST_F(SongDiscTest, WithoutASongTheDefaultCoverHasNoHoleAndTakesNoTaps) {
    auto disc = RHKlippetSongDisc::make();
    disc->buildInTableView(table_, false);
    int taps = 0;
    disc->tapped = [&] { ++taps; };
    RHLoginUtil::installSignInGate();
    signInSession("me", "7");
    // A cover file in the private data folder: shown with its hole, taps go through.
    auto withCover = song(std::string("Covered"), std::string("C"));
    {
        Canvas canvas(Size(40, 40), 1);
        canvas.fillEllipse(Rect(0, 0, 40, 40), Color::rgb255(240, 180, 30));
        auto png = ImageCodec::encodePNG(*canvas.makeImage());
        std::ofstream(AppFolders::privateDataPath() + "/cover-1.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    withCover->setCoverFileURL("cover-1.png");
    disc->changeAlbumWith(withCover);
    EXPECT_FALSE(disc->defaultAlbumIcon()->isHidden());
    EXPECT_TRUE(disc->coverImageView()->isUserInteractionEnabled());
    ASSERT_TRUE(disc->coverImageView()->image());
    ASSERT_TRUE(driver_->tap(*disc->coverImageView()).ok());
    EXPECT_EQ(taps, 1);
    // The same song object again: nothing reloads.
    auto shown = disc->coverImageView()->image();
    disc->changeAlbumWith(withCover);
    EXPECT_EQ(disc->coverImageView()->image(), shown);
    // No song.
    disc->changeAlbumWith(nullptr);
    EXPECT_TRUE(disc->defaultAlbumIcon()->isHidden());
    EXPECT_FALSE(disc->coverImageView()->isUserInteractionEnabled());
    EXPECT_EQ(disc->coverImageView()->image(), Placeholder::defaultAlbumCover());
    // An unreadable cover file: an empty cover without the hole.
    auto broken = song(std::string("Broken"), std::nullopt);
    broken->setCoverFileURL("missing.png");
    disc->changeAlbumWith(broken);
    EXPECT_EQ(disc->coverImageView()->image(), nullptr);
    EXPECT_TRUE(disc->defaultAlbumIcon()->isHidden());
}

TEST_F(SongDiscTest, TurnsOnceIn24SecondsAndStartsAgainAfterAnInterruption) {
    auto disc = RHKlippetSongDisc::make();
    disc->buildInTableView(table_, false);
    Layer& layer = disc->coverContainerView()->layer();
    ASSERT_TRUE(layer.hasAnimations());
    driver_->advance(6);  // a quarter turn
    auto quarter = layer.presentation().transform;
    EXPECT_NEAR(quarter.b, 1.0, 1e-6);
    driver_->advance(18.5);  // the turn ended and the next one runs
    EXPECT_TRUE(layer.hasAnimations());
    layer.removeAllAnimations();  // interrupted
    driver_->settle();
    EXPECT_FALSE(layer.hasAnimations());
    driver_->advance(0.4);
    EXPECT_FALSE(layer.hasAnimations());
    driver_->advance(0.2);
    EXPECT_TRUE(layer.hasAnimations());
}

TEST_F(SongDiscTest, LooksLikeATurningRecordOverTheList) {
    auto disc = RHKlippetSongDisc::make();
    disc->buildInTableView(table_, false);
    auto k = serverKlippet(703, "look");
    auto s = song(std::string("Look"), std::string("D"));
    {
        Canvas canvas(Size(84, 84), 1);
        canvas.fillRect(Rect(0, 0, 84, 84), Color::rgb255(230, 120, 40));
        canvas.fillRect(Rect(0, 42, 84, 42), Color::rgb255(60, 160, 90));
        auto png = ImageCodec::encodePNG(*canvas.makeImage());
        std::ofstream(AppFolders::privateDataPath() + "/cover-look.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    }
    s->setCoverFileURL("cover-look.png");
    k->setSong(s);
    disc->scrollViewDidScroll(*table_, IndexPath{0, 0}, k, nullptr);
    driver_->advance(3);  // an eighth of a turn
    auto shot = driver_->screenshot();
    ASSERT_TRUE(shot);
    if (const char* keep = std::getenv("FEED_SHOTS")) (void)Screenshot::writePNG(*shot, std::string(keep) + "/disc.png");
    expectScreenSnapshot("tests/feed/snapshots/song_disc.png");
}

}  // namespace
}  // namespace rh::test
