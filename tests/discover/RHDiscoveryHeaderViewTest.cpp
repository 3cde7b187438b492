// The discover grid's banner header: the device models that only show the cover (no clip asked)
// and those that play it muted, the same first banner resuming its player whatever its hashtag, a
// new one replacing it, still banners, the encoded link with the entrance type, the label, the
// contest mark, the top users' pictures, the controls calling the grid, and a portrait clip filling
// the whole banner at every phone width.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DiscoverTestSupport.h"
#include "common/AppFileManager.h"
#include "content/QFBlobDownloadManager.h"
#include "discover/RHDiscoveryHeaderView.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "platform/foundation/Device.h"
#include "platform/media/Player.h"
#include "platform/render/Screenshot.h"
#include "platform/uikits/PlayerLayer.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"
#include "support/media/SyntheticMedia.h"
#include "support/net/LoopbackServer.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Returns null after recording the failure, because ASSERT needs a void function. The shared
// pointer is handed on as it is, which lets a test compare the presented banner by identity.
std::shared_ptr<const RHOBanner> headerBanner(const Value& json) {
    auto model = JSONAdapter::modelOfClass<RHOBanner>(json);
    EXPECT_TRUE(model.ok());
    return model.ok() ? std::shared_ptr<const RHOBanner>(*model) : nullptr;
}

std::shared_ptr<const RHOUser> headerUser(const Value& json) {
    auto model = JSONAdapter::modelOfClass<RHOUser>(json);
    EXPECT_TRUE(model.ok());
    return model.ok() ? std::shared_ptr<const RHOUser>(*model) : nullptr;
}

// The grid as the header sees it: what its controls asked.
class HeaderViewGrid : public ViewController, public RHDiscoveryGridActions {
public:
    // Each call is written as one string with its argument, so a single comparison of the vector
    // checks which controls called, with what, and in which order.
    void trendingTagTapped(const std::string& tagName) override { calls.push_back("trending " + tagName); }
    void popularTapped() override { calls.push_back("popular"); }
    void randomTapped() override { calls.push_back("random"); }
    void openChart(const std::string& segue) override { calls.push_back("chart " + segue); }
    std::vector<std::string> calls;
};

// Counts resumes without playing anything; used only by the tests that call recordPlayers().
class HeaderViewPlayer : public RHBannerPlayer {
public:
    void restorePlaying() override { ++restores; }
    int restores = 0;
};

// Fixture that puts the header into a grid on the navigation stack. Without recordPlayers() the
// header makes its real players, which the two clip tests need in order to download and draw; the
// others that set banners record players instead.
class DiscoveryHeaderViewTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        // Download state is shared by the whole process, so it is reset before and after each
        // test.
        QFBlobDownloadManager::resetForTesting();
        std::filesystem::create_directories(AppFileManager::cachePath());
        grid_ = ViewController::make<HeaderViewGrid>();
        // The grid has to be on screen: it becomes the parent of the players, and the taps and
        // screenshots go through its window.
        nav_->pushViewController(grid_, false);
        settle();
        header_ = std::make_shared<RHDiscoveryHeaderView>();
        header_->setFrame(Rect(0, 0, 320, 322));
        grid_->view()->addSubview(header_);
        // Lays the wrapper out now, so that a banner set by a test finds it with its final size.
        header_->layoutIfNeeded();
        Device::setModelCode("iPhone7,2");
    }
    void TearDown() override {
        header_.reset();
        grid_.reset();
        Device::setModelCode("iPhone7,2");
        QFBlobDownloadManager::resetForTesting();
        DiscoverTest::TearDown();
    }
    // Call it before the first setUpBanner(), since players already made are not replaced. The
    // closure holds the shared vector and not the fixture, so it stays valid even if it is kept
    // longer than the test object.
    void recordPlayers() {
        DiscoverSeams::setMakeBannerPlayer([players = players_] {
            players->push_back(std::make_shared<HeaderViewPlayer>());
            return players->back();
        });
    }

    std::shared_ptr<HeaderViewGrid> grid_;
    std::shared_ptr<RHDiscoveryHeaderView> header_;
    std::shared_ptr<std::vector<std::shared_ptr<HeaderViewPlayer>>> players_ =
        std::make_shared<std::vector<std::shared_ptr<HeaderViewPlayer>>>();
};

TEST_F(DiscoveryHeaderViewTest, OldDevicesShowTheCoverOnlyAndNewerOnesPlayTheClipMuted) {
    LoopbackServer server;
    const std::string clip = home_.file("banner.mp4");
    ASSERT_TRUE(writeSyntheticMovie(clip, SyntheticMovie{}).ok());
    // Opened in binary mode and read whole, so the server sends exactly the bytes of the movie.
    std::ifstream in(clip, std::ios::binary);
    server.routeText("GET", "/m/banner.mp4", 200, std::string(std::istreambuf_iterator<char>(in), {}), "video/mp4");

    struct Case {
        const char* model;
        bool plays;
    };
    int n = 0;
    // Three models on each side of the rule, among them two-digit ones (iPhone10,3 and iPad11,1)
    // that a comparison as text would put among the old devices.
    for (const Case c : {Case{"iPhone5,2", false}, Case{"iPad3,4", false}, Case{"iPod5,1", false},
                         Case{"iPhone7,2", true}, Case{"iPhone10,3", true}, Case{"iPad11,1", true}}) {
        SCOPED_TRACE(c.model);
        Device::setModelCode(c.model);
        // Starts the count afresh, so that the zero expected below speaks of this model alone.
        server.clearRequests();
        // Removing a file that isn't there is no error, so the line also holds when nothing was
        // downloaded before.
        std::filesystem::remove(*RHVideoSimplePlayViewController::videoFilePath(server.url("/m/banner.mp4")));
        // Each case a new first banner (another picture), so a new player.
        ++n;
        // The picture address lies outside the test server, so a request for it can't be mistaken
        // for one for the clip in requestCount().
        const Value json{{"tag", "t"},
                         {"displayType", 2},
                         {"videoUri", server.url("/m/banner.mp4") + "?case=" + std::to_string(n)},
                         {"imageUri", "http://127.0.0.1:9/p" + std::to_string(n) + ".jpg"}};
        header_->setUpBanner({headerBanner(json)}, *grid_);
        auto player = std::dynamic_pointer_cast<RHVideoSimplePlayViewController>(header_->player());
        ASSERT_TRUE(player);
        EXPECT_TRUE(player->audioMute);
        if (!c.plays) {
            EXPECT_FALSE(player->videoUrl);
            // Proving that nothing is asked takes some waiting: read at once, the count would be
            // zero even if a download were about to start.
            pump(0.5);
            drain(0.2);
            EXPECT_EQ(server.requestCount(), 0u) << "no clip asked";
            EXPECT_FALSE(player->avPlayer());
            // An old device never gets an avPlayer, so the wait below would run into its limit.
            continue;
        }
        // The player object exists at once, but its avPlayer comes later, so it is polled for. A
        // rate of 1 then shows that the clip is really running and not just loaded.
        ASSERT_TRUE(waitFor([&] { return player->avPlayer() != nullptr; }, 60));
        EXPECT_TRUE(player->avPlayer()->isMuted());
        EXPECT_FLOAT_EQ(player->avPlayer()->rate(), 1.0f);
    }
}

TEST_F(DiscoveryHeaderViewTest, TheSameFirstBannerResumesItsPlayerAndANewOneReplacesIt) {
    recordPlayers();
    auto first = headerBanner(Value{{"tag", "one"}, {"displayType", 1}, {"imageUri", "http://x/a.jpg"}});
    header_->setUpBanner({first}, *grid_);
    ASSERT_EQ(players_->size(), 1u);
    auto player = players_->front();
    EXPECT_EQ(player->parentViewController(), grid_.get());
    EXPECT_EQ(player->view()->superview(), header_->playerWrapper.get());
    // Each centre is given in the coordinates of its own superview, the wrapper for the player and
    // the header for the wrapper. Equal numbers mean centred as long as the wrapper starts at the
    // header's origin.
    EXPECT_EQ(player->view()->center(), header_->playerWrapper->center()) << "the player sits on the wrapper's centre";
    EXPECT_EQ(player->type, "banner");
    EXPECT_EQ(player->maskImageUrl, "http://x/a.jpg") << "a still banner shows its picture";
    EXPECT_FALSE(player->videoUrl);

    // The same picture with another hashtag: the player is resumed, the old hashtag stays.
    header_->setUpBanner({headerBanner(Value{{"tag", "two"}, {"displayType", 1}, {"imageUri", "http://x/a.jpg"}})}, *grid_);
    EXPECT_EQ(players_->size(), 1u);
    EXPECT_EQ(player->restores, 1);
    // Compared by pointer: on a resume the newly passed banner is dropped, and the label and the
    // link go on using the first one.
    EXPECT_EQ(header_->presentingBanner(), first);
    EXPECT_EQ(header_->lblTagName->attributedText().string(), "#one");

    // An empty list changes nothing.
    header_->setUpBanner({}, *grid_);
    EXPECT_EQ(players_->size(), 1u);

    // Another first banner: a new player; the old one leaves its parent.
    header_->setUpBanner({headerBanner(Value{{"tag", "a b#c"}, {"displayType", 2}, {"videoUri", "http://x/v.mp4"},
                                       {"videoCoverUri", "http://x/c.jpg"}, {"inContest", 1}})},
                         *grid_);
    ASSERT_EQ(players_->size(), 2u);
    EXPECT_EQ(player->parentViewController(), nullptr);
    EXPECT_EQ(player->view()->superview(), nullptr);
    // This banner has displayType 2, so its video and cover addresses reach the player; the model
    // is iPhone7,2 from SetUp(), which is allowed to play.
    auto second = players_->back();
    EXPECT_EQ(second->videoUrl, "http://x/v.mp4");
    EXPECT_EQ(second->videoCoverUrl, "http://x/c.jpg");
    EXPECT_TRUE(second->audioMute);
    // The "#" inside the hashtag must become %23, or the rest of the link, sort and entrance type
    // included, would be read as a fragment. The label below shows the same hashtag unencoded.
    EXPECT_EQ(second->touchUrl, "reelhop://tag?tagName=a%20b%23c&sort=likedNum&entranceType=1");
    const auto& label = header_->lblTagName->attributedText();
    EXPECT_EQ(label.string(), "#a b#c");
    ASSERT_EQ(label.runs().size(), 2u);
    EXPECT_EQ(label.runs()[0].attributes.font, AppFont::appFontUltraLightWithSize(19));
    EXPECT_EQ(label.runs()[1].attributes.font, AppFont::appFontBoldWithSize(19));
    EXPECT_FALSE(header_->imgInContest->isHidden());

    // No inContest at all counts as not in the contest. The mark was showing just before, so this
    // also checks that it is hidden again.
    header_->setUpBanner({headerBanner(Value{{"tag", "d"}, {"displayType", 1}, {"imageUri", "http://x/d.jpg"}})}, *grid_);
    EXPECT_TRUE(header_->imgInContest->isHidden());
}

// A portrait clip (as every klippet is) in the wide banner: the video fills the banner edge to edge,
// its top and bottom cut, never a narrow band between black sides.
TEST_F(DiscoveryHeaderViewTest, APortraitClipFillsTheWholeBannerAtEveryWidth) {
    LoopbackServer server;
    const std::string clip = home_.file("portrait.mp4");
    SyntheticMovie movie;  // 192 x 320
    movie.frames = 60;
    // Every frame gets the same colour, so it doesn't matter at which moment of the clip the
    // screenshot is taken.
    movie.paint = [](PixelBuffer& pb, int) { paintColour(pb, 40, 170, 90); };
    ASSERT_TRUE(writeSyntheticMovie(clip, movie).ok());
    std::ifstream in(clip, std::ios::binary);
    server.routeText("GET", "/m/portrait.mp4", 200, std::string(std::istreambuf_iterator<char>(in), {}), "video/mp4");
    int n = 0;
    // At 320 wide, the 192 x 320 clip is scaled by 320 / 192 = 1.67 and becomes about 533 high,
    // more than the header's whole 322, so top and bottom are cut. Fitted into 322 of height
    // instead, it would be only about 193 wide, with bars on both sides.
    for (const double width : {320.0, 375.0, 414.0}) {
        SCOPED_TRACE(width);
        header_->setFrame(Rect(0, 0, width, 322));
        header_->layoutIfNeeded();
        // The number in the query makes each width a new first banner with a player of its own,
        // laid out for that width.
        const Value json{{"tag", "t" + std::to_string(++n)},
                         {"displayType", 2},
                         {"videoUri", server.url("/m/portrait.mp4") + "?w=" + std::to_string(n)},
                         {"videoCoverUri", "http://127.0.0.1:9/c" + std::to_string(n) + ".jpg"}};
        header_->setUpBanner({headerBanner(json)}, *grid_);
        auto player = std::dynamic_pointer_cast<RHVideoSimplePlayViewController>(header_->player());
        ASSERT_TRUE(player);
        ASSERT_TRUE(waitFor([&] { return player->avPlayer() != nullptr; }, 60));
        header_->layoutIfNeeded();
        // Both rectangles are converted to window coordinates, the only space in which the wrapper
        // and the video layer can be compared, and the one the screenshot is taken in.
        const Rect banner = header_->playerWrapper->convertRectToView(header_->playerWrapper->bounds(), nullptr);
        EXPECT_EQ(banner.width(), width);
        auto layer = player->playerLayer();
        ASSERT_TRUE(layer);
        EXPECT_EQ(layer->videoGravity(), VideoGravity::ResizeAspectFill);
        const Rect video = player->videoView()->convertRectToView(layer->frame(), nullptr);
        // The four checks are one-sided: the video may reach beyond the banner by any amount but
        // may fall short of it by at most half a point.
        EXPECT_LE(video.x(), banner.x() + 0.5);
        EXPECT_GE(video.maxX(), banner.maxX() - 0.5);
        EXPECT_LE(video.y(), banner.y() + 0.5);
        EXPECT_GE(video.maxY(), banner.maxY() - 0.5);
        // Drawn: the clip's green at the banner's left and right edges and in its middle.
        ImagePtr shot;
        // Every poll pumps the loop and draws the window before it asks whether the layer has a
        // frame to show.
        ASSERT_TRUE(waitFor(
            [&] {
                pump(0.1);
                shot = Screenshot::window(*window_);
                return layer->isReadyForDisplay();
            },
            60));
        // Taken again, because the last picture from the wait was drawn before the layer reported
        // ready and may lack the video.
        shot = Screenshot::window(*window_);
        ASSERT_TRUE(shot);
        // Positions are in points and the bitmap is in pixels: with a scale of 2, a banner from 0
        // to 320 is sampled at the pixels 4, 320 and 636.
        const double s = shot->scale();
        for (const double x : {banner.x() + 2, banner.midX(), banner.maxX() - 2}) {
            const Color c = shot->bitmap().colorAt(int(x * s), int(banner.midY() * s));
            // 0.08 is about 20 steps of 255, room for the small colour shifts of video coding. A
            // black side bar has a green of 0 against the expected 0.67 and fails clearly.
            EXPECT_NEAR(c.green, 170 / 255.0, 0.08) << "at x = " << x;
            EXPECT_NEAR(c.red, 40 / 255.0, 0.08) << "at x = " << x;
        }
    }
}

TEST_F(DiscoveryHeaderViewTest, TwoTopUsersFillTwoPicturesAndTheThirdStays) {
    const ImagePtr marker = Image::filledWithColor(Color::rgb255(1, 2, 3), Size(4, 4));
    header_->topUserImg3->setImage(marker);
    // Users with an id and no picture get the placeholder, so a filled view differs from the
    // marker in the third.
    header_->setUpTopUser({headerUser(Value{{"bid", "u1"}}), headerUser(Value{{"bid", "u2"}})}, *grid_);
    EXPECT_EQ(header_->topUserImg1->image(), Placeholder::avatarPlaceholderImage());
    EXPECT_EQ(header_->topUserImg2->image(), Placeholder::avatarPlaceholderImage());
    EXPECT_EQ(header_->topUserImg3->image(), marker);
}

TEST_F(DiscoveryHeaderViewTest, ControlsCallTheGrid) {
    recordPlayers();
    // The details button passes on the hashtag of the presented banner, so one has to be set
    // first. The grid receives it raw, as "a b", not in the encoded form of the link.
    header_->setUpBanner({headerBanner(Value{{"tag", "a b"}, {"displayType", 1}, {"imageUri", "http://x/a.jpg"}})}, *grid_);
    header_->layoutIfNeeded();
    EXPECT_EQ(header_->tagDetailButton->layer().borderWidth(), 2);
    EXPECT_EQ(header_->tagDetailButton->layer().borderColor(), Color::white());
    // The order of the taps is the order expected in calls; the first tap that fails ends the
    // test, as the comparison would mean nothing after it.
    for (const auto& button : {header_->tagDetailButton, header_->topUserButton, header_->popularButton,
                               header_->randomButton, header_->topSongButton})
        ASSERT_TRUE(driver_.tap(*button).ok());
    EXPECT_EQ(grid_->calls, (std::vector<std::string>{"trending a b", "chart topUser", "popular", "random",
                                                      "chart topSong"}));
}

TEST_F(DiscoveryHeaderViewTest, EntryButtonsShowTheirPictures) {
    // The picture names don't follow the button names: the random button shows "shake" and the
    // song chart button "songchart".
    const std::vector<std::pair<std::shared_ptr<Button>, std::string>> buttons = {
        {header_->popularButton, "popular"}, {header_->randomButton, "shake"}, {header_->topSongButton, "songchart"}};
    // Were no picture found, both sides of the comparison below could be null and still be equal;
    // this check rules that out for "popular".
    ASSERT_TRUE(imageNamed("popular")) << "the bundle's picture of the popular button";
    for (const auto& [button, name] : buttons) {
        SCOPED_TRACE(name);
        EXPECT_EQ(button->imageForState(ControlStates::Normal), imageNamed(name));
        // A button without a title is treated like one with an empty title, and both fail.
        EXPECT_FALSE(button->titleForState(ControlStates::Normal).value_or("").empty());
    }
}

TEST_F(DiscoveryHeaderViewTest, EntryPicturesStandAboveTheirTitlesInsideTheTile) {
    header_->setFrame(Rect(0, 0, 375, header_->bounds().height()));
    header_->layoutIfNeeded();
    for (const auto& button : {header_->popularButton, header_->randomButton, header_->topSongButton}) {
        SCOPED_TRACE(button->accessibilityIdentifier());
        // The title's frame is only up to date once the button itself has been laid out.
        button->layoutIfNeeded();
        const Rect tile = button->bounds();
        // The picture's place is worked out from the insets, the content insets first and the
        // image insets within what they leave, so it is the room given to the picture and not the
        // frame of an image view.
        const Rect picture = button->imageEdgeInsets.apply(button->contentEdgeInsets.apply(tile));
        const Rect title = button->titleLabel()->frame();
        // An empty rectangle could pass the checks for lying inside the tile and above the title,
        // so the picture must have some width first.
        EXPECT_GT(picture.width(), 0);
        const auto inside = [&](const Rect& r) {
            return r.x() >= tile.x() && r.y() >= tile.y() && r.maxX() <= tile.maxX() && r.maxY() <= tile.maxY();
        };
        EXPECT_TRUE(inside(picture) && inside(title));
        // Touching is allowed: the picture may end exactly where the title begins.
        EXPECT_LE(picture.maxY(), title.y()) << "the picture overlaps the title";
        EXPECT_NEAR(picture.midX(), tile.midX(), 0.5);
    }
}

}  // namespace
}  // namespace rh::test
