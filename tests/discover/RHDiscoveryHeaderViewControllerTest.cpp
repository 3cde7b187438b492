// The banner header screen: one player per first banner (resumed when the same one comes again,
// replaced when another does), video or still by display type and device model, muted, its link;
// the label and contest mark; avatars and the song cover; empty lists; "details" without a
// hashtag; the popular button and the chart segues; the view model's lists as they change.
#include <gtest/gtest.h>

#include "DiscoverTestSupport.h"
#include "api/NQClient.h"
#include "discover/RHDiscoverBannerRules.h"
#include "discover/RHDiscoveryHeaderViewController.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Keychain.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Banner player for the tests that counts how often it is resumed. restorePlaying() doesn't call
// the base, so resuming one only raises the counter, and a test can tell "the old player went on"
// (restores grows) from "a new player was made" (players_ grows). The addresses and flags the
// screen sets stay readable in the inherited fields.
class RecordingBannerPlayer : public RHBannerPlayer {
public:
    void restorePlaying() override { ++restores; }
    int restores = 0;
};

// A parse failure is recorded with EXPECT, since the ASSERT macros can't be used in a function
// that returns a value. The test then goes on with a null banner.
std::shared_ptr<const RHOBanner> banner(const Value& json) {
    auto model = JSONAdapter::modelOfClass<RHOBanner>(json);
    EXPECT_TRUE(model.ok());
    return model.ok() ? std::shared_ptr<const RHOBanner>(*model) : nullptr;
}

std::shared_ptr<const RHOUser> user(const Value& json) {
    auto model = JSONAdapter::modelOfClass<RHOUser>(json);
    EXPECT_TRUE(model.ok());
    return model.ok() ? std::shared_ptr<const RHOUser>(*model) : nullptr;
}

// The two samples give displayType once as a number and once as a string, so both forms have to
// parse. The space in "a b" is there to show up as %20 in the links.
const Value kVideo{{"tag", "a b"}, {"displayType", 2}, {"videoUri", "http://x/v.mp4"}, {"videoCoverUri", "http://x/c.jpg"},
                   {"imageUri", "http://x/i.jpg"}, {"inContest", 1}};
const Value kStill{{"tag", "still"}, {"displayType", "1"}, {"imageUri", "http://x/s.jpg"}};

// Fixture that hosts the real screen but has the players made here, so players_ lists them in
// order of creation and players_.back() is the newest.
class BannerHeaderTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        useConfigurationLists();
        // The content is JSON text held in a string, not a nested list. Only "banners" gets an
        // entry; every other key is answered with an empty list, which leaves the avatars and the
        // cover to the tests.
        double_->endpoint("GET", "rest/v2/config", [](const RecordedRequest& r) {
            const std::string key = r.param("key");
            std::string content = "[]";
            if (key == "banners") content = R"([{"tag":"served","displayType":"1","imageUri":"http://x/served.jpg"}])";
            return answerOf(ServiceDouble::envelope(true, Value{{"itemKey", key}, {"content", content}}));
        });
        // Set before open(), because the list loaded on opening can already lead to a player, and
        // that one has to be recorded too.
        DiscoverSeams::setMakeBannerPlayer([this] {
            players_.push_back(std::make_shared<RecordingBannerPlayer>());
            return players_.back();
        });
        Device::setModelCode("iPhone7,2");
    }
    void TearDown() override {
        screen_.reset();
        players_.clear();
        // The model code outlives the test that sets it; the video test ends on "x86_64", which
        // would otherwise carry over.
        Device::setModelCode("iPhone7,2");
        DiscoverTest::TearDown();
    }
    // The header as the happening-now grid hosts it: a child of the top screen, 320 x 430.
    std::shared_ptr<RHDiscoveryHeaderViewController> open() {
        // A storyboard entry of another class gives null here, so callers check the result with
        // ASSERT before using it.
        auto screen = std::dynamic_pointer_cast<RHDiscoveryHeaderViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Discovery", "newHeader"));
        EXPECT_TRUE(screen);
        if (!screen) return nullptr;
        // The order is that of view controller containment: parent first, then the view, then the
        // notice that the move is done.
        root_->addChildViewController(screen);
        screen->view()->setFrame(Rect(0, 0, 320, 430));
        root_->view()->addSubview(screen->view());
        screen->didMoveToParentViewController(root_.get());
        settle();
        screen_ = screen;
        return screen;
    }
    // Counts requests to the path whatever their key, so it shows how many lists were asked for
    // and not which ones.
    size_t configRequests() const { return double_->service().requestsTo("rest/v2/config").size(); }

    std::vector<std::shared_ptr<RecordingBannerPlayer>> players_;
    std::shared_ptr<RHDiscoveryHeaderViewController> screen_;
};

TEST_F(BannerHeaderTest, TheSameFirstBannerResumesItsPlayerAndAnotherReplacesIt) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // The banner served on opening may already have made a player, so the counts below are
    // relative to this one.
    const size_t before = players_.size();
    // Two banners, yet one new player: only the first in the list is presented.
    screen->setUpBanner({banner(kVideo), banner(kStill)});
    ASSERT_EQ(players_.size(), before + 1);
    auto first = players_.back();
    EXPECT_EQ(screen->player(), first);
    EXPECT_EQ(first->parentViewController(), screen.get());
    EXPECT_EQ(first->view()->superview(), screen->playerWrapper.get());
    // The horizontal centre comes from the device's screen width, not from the 320 point frame
    // that open() gives the view.
    EXPECT_EQ(first->view()->center(), (Point{Device::screenSize().width / 2, 165}));
    EXPECT_EQ(first->type, "banner");

    // The same video address, or the same picture address, is the same banner.
    Value sameVideo = kVideo;
    sameVideo.set("imageUri", "http://x/other.jpg");
    Value samePicture = kVideo;
    samePicture.set("videoUri", "http://x/other.mp4");
    screen->setUpBanner({banner(sameVideo)});
    // This banner shares i.jpg with the first one but nothing with sameVideo, which had other.jpg
    // and v.mp4. It can only match if resuming leaves the first banner as the one compared
    // against.
    screen->setUpBanner({banner(samePicture)});
    EXPECT_EQ(players_.size(), before + 1);
    EXPECT_EQ(first->restores, 2);

    // A still banner replaces the player; its picture is the mask.
    screen->setUpBanner({banner(kStill)});
    ASSERT_EQ(players_.size(), before + 2);
    auto second = players_.back();
    EXPECT_EQ(screen->player(), second);
    // The replaced player is still alive, as players_ holds it, so its detachment from both the
    // parent controller and the wrapper view can be checked.
    EXPECT_FALSE(first->parentViewController());
    EXPECT_FALSE(first->view()->superview());
    EXPECT_EQ(second->maskImageUrl, "http://x/s.jpg");
    EXPECT_FALSE(second->videoUrl);
    EXPECT_TRUE(second->audioMute);
    EXPECT_EQ(screen->presentingBanner()->tag(), "still");

    // Empty lists change nothing.
    screen->setUpBanner({});
    EXPECT_EQ(screen->player(), second);
    EXPECT_EQ(screen->presentingBanner()->tag(), "still");
}

TEST_F(BannerHeaderTest, VideoBannersPlayMutedExceptOnTheOldestDevices) {
    struct ModelCase {
        const char* model;
        bool video;
    };
    // The two-digit models matter: compared as text, "10" sorts before "7", and iPhone10,3 would
    // pass for an old device. The major number has to be read as a number. A code of no known
    // family, such as x86_64, plays video.
    const ModelCase cases[] = {{"iPhone5,2", false}, {"iPod5,1", false},   {"iPad3,4", false},
                               {"iPhone1,1", false}, {"iPhone7,2", true},  {"iPhone10,3", true},
                               {"iPad11,1", true},   {"iPod10,1", true},   {"x86_64", true}};
    auto screen = open();
    ASSERT_TRUE(screen);
    int n = 0;
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.model);
        Device::setModelCode(c.model);
        // Both addresses change with every case. Were either one repeated, the earlier player
        // would be resumed and players_.back() would still carry what the previous model was
        // given.
        Value json = kVideo;
        json.set("videoUri", "http://x/v" + std::to_string(n) + ".mp4");
        json.set("imageUri", "http://x/i" + std::to_string(n++) + ".jpg");
        screen->setUpBanner({banner(json)});
        auto player = players_.back();
        // On a cover-only device the video address is absent, while the cover address is set in
        // both cases. The mask picture belongs to still banners, so it stays unset although the
        // JSON has an imageUri.
        EXPECT_EQ(player->videoUrl.has_value(), c.video);
        EXPECT_EQ(player->videoCoverUrl, "http://x/c.jpg");
        EXPECT_FALSE(player->maskImageUrl);
        EXPECT_TRUE(player->audioMute);
        // The screen's own link carries no entrance type.
        EXPECT_EQ(player->touchUrl, "reelhop://tag?tagName=a%20b&sort=likedNum");
        EXPECT_EQ(screen->touchURI(), "reelhop://tag?tagName=a%20b&sort=likedNum");
    }
    EXPECT_TRUE(RHDiscoverBannerRules::showsCoverOnly("iPad2,7"));
    // A family name without a number doesn't count as old.
    EXPECT_FALSE(RHDiscoverBannerRules::showsCoverOnly("iPad"));
    auto still = banner(kStill);
    // The second argument adds the entrance type, which the links of this screen go without.
    EXPECT_EQ(RHDiscoverBannerRules::bannerLink(*still, true), "reelhop://tag?tagName=still&sort=likedNum&entranceType=1");
}

TEST_F(BannerHeaderTest, LabelContestMarkAndDetailsFollowTheBannersHashtag) {
    auto screen = open();
    ASSERT_TRUE(screen);
    screen->setUpBanner({banner(kVideo)});
    EXPECT_EQ(screen->lblTagName->attributedText().string(), "#a b");
    // Two runs make up the label: the light "#" and the bold hashtag.
    ASSERT_EQ(screen->lblTagName->attributedText().runs().size(), 2u);
    EXPECT_EQ(screen->lblTagName->attributedText().runs()[0].attributes.font, AppFont::appFontUltraLightWithSize(19));
    EXPECT_EQ(screen->lblTagName->attributedText().runs()[1].attributes.font, AppFont::appFontBoldWithSize(19));
    EXPECT_FALSE(screen->imgInContest->isHidden());
    EXPECT_EQ(screen->tagDetailButton->titleForState(ControlStates::Normal), "details");
    ASSERT_TRUE(driver_.tap(*screen->tagDetailButton).ok());
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://tag?tagName=a%20b&sort=likedNum");
    // The sender is recorded as an RHSchemeTarget, so the screen is cast to that base before the
    // pointers are compared.
    EXPECT_EQ(linkSenders_.back(), static_cast<RHSchemeTarget*>(screen.get()));

    // No hashtag: "#" alone, no mark, and details posts nothing.
    const size_t posted = links_.size();
    // The new picture address forces a new player, so the missing touchUrl below is read from this
    // banner's own player and not left over from the one before.
    screen->setUpBanner({banner(Value{{"displayType", "1"}, {"imageUri", "http://x/none.jpg"}, {"inContest", 0}})});
    EXPECT_EQ(screen->lblTagName->attributedText().string(), "#");
    EXPECT_TRUE(screen->imgInContest->isHidden());
    EXPECT_FALSE(players_.back()->touchUrl);
    ASSERT_TRUE(driver_.tap(*screen->tagDetailButton).ok());
    EXPECT_EQ(links_.size(), posted);
}

TEST_F(BannerHeaderTest, TopUsersFillTheFirstAvatarsAndEmptyListsChangeNothing) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // A picture that is neither a placeholder nor a cover, so an untouched image view can be told
    // from one that was filled.
    auto marker = Image::filledWithColor(Color::rgb255(1, 2, 3), Size{4, 4});
    screen->topUserImg1->setImage(marker);
    screen->topUserImg2->setImage(marker);
    screen->topUserImg3->setImage(marker);
    screen->topSongImg->setImage(marker);
    screen->setUpTopUser({});
    screen->setUpTopSong({});
    EXPECT_EQ(screen->topUserImg1->image(), marker);
    EXPECT_EQ(screen->topSongImg->image(), marker);

    // The users have an id and no picture, so the placeholder is what filling an avatar looks
    // like. Two users for three views leave the third alone.
    screen->setUpTopUser({user(Value{{"bid", "u1"}}), user(Value{{"bid", "u2"}})});
    EXPECT_EQ(screen->topUserImg1->image(), Placeholder::avatarPlaceholderImage());
    EXPECT_EQ(screen->topUserImg2->image(), Placeholder::avatarPlaceholderImage());
    EXPECT_EQ(screen->topUserImg3->image(), marker) << "the third avatar keeps its picture";
    auto song = JSONAdapter::modelOfClass<RHOTopSong>(Value{{"trackId", 1}});
    ASSERT_TRUE(song.ok());
    screen->setUpTopSong({std::shared_ptr<const RHOTopSong>(*song)});
    EXPECT_EQ(screen->topSongImg->image(), Placeholder::defaultAlbumCover());
}

TEST_F(BannerHeaderTest, ThePopularButtonAndTheChartsOpenTheirScreens) {
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_.tap(*screen->popularButton).ok());
    settle();
    ASSERT_EQ(viewers_.size(), 1u);
    const auto& setup = viewers_[0]->setups.at(0);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHPopularKlippetsFetchResultsController>(setup.list));
    EXPECT_TRUE(setup.preLoad && setup.allowEnterProfile && setup.allowEnterSongDetail);
    // The header must be on top again before the next control can be tapped.
    nav_->popViewControllerAnimated(false);
    settle();
    // One name serves three times: "topSong" is tapped as "topSongEntry", then expected as both
    // the list key and the header picture.
    for (const char* chart : {"topSong", "topUser"}) {
        ASSERT_TRUE(driver_.tap(*driver_.findById(std::string(chart) + "Entry")).ok()) << chart;
        settle();
        // A plain pointer into the navigation stack, used only before the pop below.
        auto opened = dynamic_cast<RHTopEventFetchedResultsTableViewController*>(nav_->topViewController());
        ASSERT_TRUE(opened) << chart;
        EXPECT_EQ(opened->topItemKey, chart);
        EXPECT_EQ(opened->headerImage, chart);
        nav_->popViewControllerAnimated(false);
        settle();
    }
}

TEST_F(BannerHeaderTest, TheViewModelsListsReachTheScreenAsTheyChange) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // The load asked for the three lists.
    EXPECT_TRUE(waitFor([&] { return configRequests() >= 3; }, 60));
    // The list arrives asynchronously and there may be no banner yet, so the condition checks for
    // null before it reads the hashtag.
    EXPECT_TRUE(waitFor([&] { return screen->presentingBanner() && screen->presentingBanner()->tag() == "served"; }, 60));
    EXPECT_EQ(players_.back()->maskImageUrl, "http://x/served.jpg");
    reviewShot("banner-header");
}

}  // namespace
}  // namespace rh::test
