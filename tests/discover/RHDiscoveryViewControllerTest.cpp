// The discover grid: sizes and objects of both sections, when appearing refreshes (600 s, empty or
// failed hashtag lists, the foreground), the header's stored banners and users, hashtag links with
// encoded names, the viewer on a read-through copy and the delegate role on return, the highlight,
// the header's actions (view by, popular, random, charts), the downloads cancelled at load and the
// squares kept per row (refreshes, setting writes, a refresh heard by another screen).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "../shell/ShellTestSupport.h"
#include "DiscoverTestSupport.h"
#include "api/NQClient.h"
#include "api/RHRunLoopDate.h"
#include "content/QFBlobDownloadManager.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHDiscoveryHeaderView.h"
#include "discover/RHDiscoveryViewController.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "lists/RHFutureWrapperFetchResultsController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "widgets/ImageLoader.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "platform/foundation/Keychain.h"
#include "support/ScreenSnapshot.h"
#include "support/net/LoopbackServer.h"
#include "platform/dispatch/RunLoop.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

constexpr const char* kGridPromoted = "rest/v2/tags/promoted";
constexpr const char* kGridRecent = "rest/v2/klippets/recent";
constexpr const char* kGridConfig = "rest/v2/config";

Value gridKlippetRows(int count) {
    Value rows = Value::array();
    for (int i = 1; i <= count; ++i) rows.push_back(Value{{"klippetId", i}, {"bid", "k" + std::to_string(i)}});
    return rows;
}

// A header that records what the grid gives it.
class GridRecordingHeader : public RHDiscoveryHeader {
public:
    void setUpBanner(const Banners& banners, ViewController&) override { banners_.push_back(banners.size()); }
    void setUpTopUser(const Users& users, ViewController&) override { users_.push_back(users.size()); }
    std::vector<size_t> banners_, users_;
};

class DiscoveryGridTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        useConfigurationLists();
        double_->endpoint("GET", kGridPromoted, [this](const RecordedRequest&) {
            std::lock_guard lock(mu_);
            return tagsAnswer_;
        });
        double_->answer("GET", kGridRecent, answerOf(ServiceDouble::envelope(true, gridKlippetRows(5))));
        double_->endpoint("GET", kGridConfig, [](const RecordedRequest& r) {
            const std::string key = r.param("key");
            std::string content = "[]";
            if (key == "banners") content = R"([{"tag":"b1","position":1,"imageUri":"http://x/b1.jpg"}])";
            if (key == "topUser") content = R"([{"bid":"u1","icon":"http://x/u1.jpg"},{"bid":"u2"}])";
            return answerOf(ServiceDouble::envelope(true, Value{{"itemKey", key}, {"content", content}}));
        });
        answerTags({"t1", "t2", "t3"});
    }
    void TearDown() override {
        grid_.reset();
        DiscoverTest::TearDown();
    }
    void answerTags(const std::vector<std::string>& names) {
        Value content = Value::array();
        int64_t at = 1000;
        for (const auto& n : names)
            content.push_back(Value{{"tag", n}, {"displayName", n}, {"promoteType", 1}, {"promoteTime", (at--) * 1000}});
        std::lock_guard lock(mu_);
        tagsAnswer_ = ServiceDouble::ok(Value{{"content", content}});
    }
    void failTags() {
        std::lock_guard lock(mu_);
        tagsAnswer_ = ServiceDouble::failure("500", "down");
    }
    // Opens the grid as the discover tab does (prepared, then shown) and waits for its lists.
    std::shared_ptr<RHDiscoveryViewController> open() {
        auto screen = std::dynamic_pointer_cast<RHDiscoveryViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Discovery", "discovery"));
        EXPECT_TRUE(screen);
        if (!screen) return nullptr;
        screen->fillPreparedData();
        nav_->pushViewController(screen, false);
        settle();
        EXPECT_TRUE(waitForRequests(kGridPromoted, 1));
        EXPECT_TRUE(waitFor([&] { return screen->tagsFetcher()->fetchedObjects().size() == 3 &&
                                         screen->fetchedResultsController()->fetchedObjects().size() == 5; }, 60));
        pump(0.5);
        grid_ = screen;
        return screen;
    }
    CollectionView& grid() { return *grid_->collectionView(); }
    // Leaves the grid for another screen and comes back.
    void leaveAndReturn() {
        nav_->pushViewController(ViewController::make(), false);
        settle();
        nav_->popViewControllerAnimated(false);
        settle();
    }
    // Lets every request of a refresh reach the service and their answers in.
    void letAnswersIn() {
        pump(0.5);
        drain(0.2);
        pump(0.5);
    }

    std::mutex mu_;
    ServiceDouble::Answer tagsAnswer_;
    std::shared_ptr<RHDiscoveryViewController> grid_;
};

TEST_F(DiscoveryGridTest, SectionsSizesAndObjectsFollowBothLists) {
    auto screen = open();
    ASSERT_TRUE(screen);
    CollectionView& g = grid();
    const double w = g.bounds().width();
    EXPECT_EQ(screen->collectionViewNumberOfItemsInSection(g, 0), 3u);
    EXPECT_EQ(screen->collectionViewNumberOfItemsInSection(g, 1), 5u);
    EXPECT_EQ(g.frameForItemAtIndexPath({0, 0}).size, (Size{w, 50}));
    EXPECT_EQ(g.frameForItemAtIndexPath({1, 4}).size, (Size{w / 3, 150}));
    EXPECT_EQ(*screen->collectionViewReferenceSizeForHeaderInSection(g, 0), (Size{w, 322}));
    EXPECT_EQ(*screen->collectionViewReferenceSizeForFooterInSection(g, 0), (Size{w, 30}));
    EXPECT_EQ(*screen->collectionViewReferenceSizeForHeaderInSection(g, 1), (Size{0, 0}));
    EXPECT_EQ(*screen->collectionViewReferenceSizeForFooterInSection(g, 1), (Size{0, 0}));
    EXPECT_EQ(screen->collectionViewInsetForSectionAtIndex(g, 0)->top, -1);
    // Three klippets to a row, the first row under the hashtags.
    EXPECT_DOUBLE_EQ(g.frameForItemAtIndexPath({1, 1}).x(), w / 3);
    EXPECT_GT(g.frameForItemAtIndexPath({1, 0}).y(), g.frameForItemAtIndexPath({0, 2}).y());

    auto tagCell = std::dynamic_pointer_cast<RHTopicCollectionViewCell>(g.cellForItemAtIndexPath({0, 1}));
    ASSERT_TRUE(tagCell);
    ASSERT_TRUE(tagCell->tag());
    EXPECT_EQ(tagCell->tag()->tagName(), "t2");
    auto klippetCell = std::dynamic_pointer_cast<RHHappeningNowCollectionViewCell>(g.cellForItemAtIndexPath({1, 2}));
    ASSERT_TRUE(klippetCell);
    ASSERT_TRUE(klippetCell->object());
    EXPECT_EQ(klippetCell->object()->bid(), "k3");
    // An item past the klippets is configured with no object.
    EXPECT_TRUE(screen->objectAtGridPath({1, 5}).isNull());
    auto past = std::dynamic_pointer_cast<RHHappeningNowCollectionViewCell>(
        screen->collectionViewCellForItemAtIndexPath(g, IndexPath{1, 7}));
    ASSERT_TRUE(past);
    EXPECT_FALSE(past->object());

    EXPECT_TRUE(g.supplementaryViewForElementKind(kCollectionElementKindSectionHeader, 0));
    EXPECT_EQ(screen->headerView(), g.supplementaryViewForElementKind(kCollectionElementKindSectionHeader, 0));
    EXPECT_EQ(analytics(AnalyticsKit::Kind::Event).back(), "discoverPageDidAppear");

    reviewShot("discovery-grid");
}

TEST_F(DiscoveryGridTest, AppearingRefreshesAfterSixHundredSecondsOrWhileEmpty) {
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->lastUpdateAt());
    EXPECT_TRUE(waitForRequests(kGridRecent, 2)) << "the load and the first appearance both refresh the klippets";
    letAnswersIn();
    const size_t promoted = requestsTo(kGridPromoted), recent = requestsTo(kGridRecent);

    // Exactly 600 s after the last refresh: no refresh.
    driver_.advance(screen->lastUpdateAt()->secondsSince(RHRunLoopDate::now()) + 600);
    screen->viewWillAppear(false);
    letAnswersIn();
    EXPECT_EQ(requestsTo(kGridPromoted), promoted);
    EXPECT_EQ(requestsTo(kGridRecent), recent);
    // One second more: both lists refresh.
    driver_.advance(1);
    screen->viewWillAppear(false);
    EXPECT_TRUE(waitForRequests(kGridPromoted, promoted + 1));
    EXPECT_TRUE(waitForRequests(kGridRecent, recent + 1));
    letAnswersIn();

    // An empty answer leaves no hashtags: every appearance asks again.
    answerTags({});
    screen->refreshData();
    EXPECT_TRUE(waitFor([&] { return screen->tagsFetcher()->fetchedObjects().empty(); }, 60));
    letAnswersIn();
    for (int i = 0; i < 2; ++i) {
        const size_t before = requestsTo(kGridPromoted);
        leaveAndReturn();
        EXPECT_TRUE(waitForRequests(kGridPromoted, before + 1)) << "appearance " << i;
        letAnswersIn();
    }
}

TEST_F(DiscoveryGridTest, AFailedHashtagRefreshKeepsRowsAndTriesAgainAtTheNextAppearance) {
    auto screen = open();
    ASSERT_TRUE(screen);
    const Date before = *screen->lastUpdateAt();
    failTags();
    driver_.advance(700);
    const size_t asked = requestsTo(kGridPromoted);
    leaveAndReturn();
    EXPECT_TRUE(waitForRequests(kGridPromoted, asked + 1));
    letAnswersIn();
    EXPECT_EQ(screen->lastUpdateAt()->secondsSince1970(), before.secondsSince1970());
    EXPECT_EQ(screen->tagsFetcher()->fetchedObjects().size(), 3u);
    answerTags({"t1", "t2", "t3"});
    leaveAndReturn();
    EXPECT_TRUE(waitForRequests(kGridPromoted, asked + 2));
    EXPECT_TRUE(waitFor([&] { return screen->lastUpdateAt()->secondsSince(before) > 0; }, 60));

    // The foreground refreshes whatever the time.
    const size_t now = requestsTo(kGridPromoted);
    NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(waitForRequests(kGridPromoted, now + 1));
    letAnswersIn();
}

TEST_F(DiscoveryGridTest, RefreshBeforeTheHeaderOnlyFetchesAndTheDequeuedHeaderGetsWhatIsStored) {
    std::shared_ptr<GridRecordingHeader> header;
    DiscoverSeams::setMakeDiscoveryHeader([&] {
        header = std::make_shared<GridRecordingHeader>();
        return header;
    });
    auto screen = std::dynamic_pointer_cast<RHDiscoveryViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Discovery", "discovery"));
    ASSERT_TRUE(screen);
    screen->refreshData();
    EXPECT_FALSE(screen->headerView());
    EXPECT_TRUE(waitFor([&] { return double_->service().requestsTo(kGridConfig).size() >= 2; }, 60));
    EXPECT_TRUE(waitFor([&] { return RHConfigItemViewModel::sharedInstance()->configBanners().size() == 1 &&
                                     RHConfigItemViewModel::sharedInstance()->topUsers().size() == 2; }, 60));
    EXPECT_FALSE(header) << "no header was made before the grid asked for one";

    nav_->pushViewController(screen, false);
    settle();
    ASSERT_TRUE(header);
    ASSERT_FALSE(header->banners_.empty());
    EXPECT_EQ(header->banners_.back(), 1u);
    EXPECT_EQ(header->users_.back(), 2u);
    EXPECT_EQ(screen->headerView(), header);
}

// The banner's player is a child of the grid inside the header, which the grid lays out again as
// its lists and the banners come in: once they are in, the player stands shown (its load going),
// never left disappeared inside a shown grid.
TEST_F(DiscoveryGridTest, TheBannersPlayerStandsShownOnceTheListsAndBannersAreIn) {
    auto screen = open();
    ASSERT_TRUE(screen);
    letAnswersIn();
    auto header = std::dynamic_pointer_cast<RHDiscoveryHeaderView>(screen->headerView());
    ASSERT_TRUE(header);
    ASSERT_TRUE(waitFor([&] { return header->player() != nullptr; }, 60));
    letAnswersIn();
    auto player = header->player();
    ASSERT_TRUE(player->isViewLoaded());
    EXPECT_TRUE(player->view()->window()) << "the player's view is on screen";
    EXPECT_EQ(player->appearanceState(), AppearanceState::Appeared) << appearanceStateName(player->appearanceState());

    // A reload of the grid (a refresh's answer) keeps it shown.
    screen->refreshData();
    letAnswersIn();
    grid().reloadData();
    grid().layoutIfNeeded();
    letAnswersIn();
    EXPECT_EQ(header->player(), player);
    EXPECT_EQ(player->appearanceState(), AppearanceState::Appeared) << appearanceStateName(player->appearanceState());
}

// The banners' answer can land after the grid's last reload (the lists came in first): the header
// takes the banner then, with no further reload of the grid.
TEST_F(DiscoveryGridTest, ABannerAnsweredAfterTheListsReachesTheShownHeader) {
    std::atomic<bool> bannersIn{false};
    double_->endpoint("GET", kGridConfig, [&bannersIn](const RecordedRequest& r) {
        const std::string key = r.param("key");
        std::string content = "[]";
        if (key == "banners" && bannersIn) content = R"([{"tag":"b1","position":1,"imageUri":"http://x/b1.jpg"}])";
        return answerOf(ServiceDouble::envelope(true, Value{{"itemKey", key}, {"content", content}}));
    });
    auto screen = open();
    ASSERT_TRUE(screen);
    letAnswersIn();
    auto header = std::dynamic_pointer_cast<RHDiscoveryHeaderView>(screen->headerView());
    ASSERT_TRUE(header);
    ASSERT_FALSE(header->player()) << "no banner was answered yet";

    bannersIn = true;
    RHConfigItemViewModel::sharedInstance()->fetchConfigBannersFromServerWithCache(false);
    ASSERT_TRUE(waitFor([&] { return header->player() != nullptr; }, 60));
    EXPECT_EQ(screen->headerView(), header);
    letAnswersIn();
    EXPECT_EQ(header->player()->appearanceState(), AppearanceState::Appeared)
        << appearanceStateName(header->player()->appearanceState());
}

TEST_F(DiscoveryGridTest, AHashtagPostsItsEncodedLinkWithEntranceTypeOne) {
    answerTags({"t1", "t2", "a b#c"});
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_.tapItem(grid(), {0, 2}).ok());
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://tag?tagName=a%20b%23c&sort=likedNum&entranceType=1");
    EXPECT_EQ(linkSenders_.back(), static_cast<RHSchemeTarget*>(screen.get()));
    EXPECT_EQ(lastLabel("TrendingTag"), "2");

    // A hashtag cell without a hashtag posts nothing.
    const size_t posted = links_.size();
    auto cell = std::dynamic_pointer_cast<RHTopicCollectionViewCell>(grid().cellForItemAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    cell->setUserdata(std::any());
    screen->collectionViewDidSelectItemAtIndexPath(grid(), {0, 0});
    EXPECT_EQ(links_.size(), posted);
}

TEST_F(DiscoveryGridTest, AKlippetOpensTheViewerOnAReadThroughCopyAndTheGridTakesItsListBack) {
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(driver_.tapItem(grid(), {1, 4}).ok());
    settle();
    ASSERT_EQ(viewers_.size(), 1u);
    ASSERT_EQ(viewers_[0]->setups.size(), 1u);
    const KlippetViewerSetup& setup = viewers_[0]->setups[0];
    EXPECT_EQ(setup.indexPath, (IndexPath{0, 4}));
    EXPECT_TRUE(setup.allowEnterProfile);
    EXPECT_TRUE(setup.allowEnterSongDetail);
    auto copy = std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(setup.list);
    ASSERT_TRUE(copy);
    auto own = std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(screen->fetchedResultsController());
    ASSERT_TRUE(own);
    EXPECT_NE(copy->frc(), own->frc());
    EXPECT_EQ(copy->fetchedObjects().size(), 5u) << "the copy reads the grid's rows";
    EXPECT_EQ(nav_->topViewController(), viewers_[0].get());
    EXPECT_EQ(lastLabel("ClickOneThumbnail"), "HappeningNowOutside");

    // Something else takes the list's delegate role meanwhile; coming back takes it again.
    own->setDelegate({});
    nav_->popViewControllerAnimated(false);
    settle();
    EXPECT_EQ(own->delegate().get(), static_cast<RHFetchResultsControllerDelegate*>(screen.get()));
}

TEST_F(DiscoveryGridTest, TheGatesFirstAskDuringTheFirstSquareKeepsEveryRowAndTheKlippetsGoWithTheGrid) {
    // As on a new install: the cover setting is unset and the gates have not loaded, so the first
    // square's ask of the cover gate writes the setting's default, and the grid's watch of that
    // setting drops the squares it kept while they are being read.
    ASSERT_TRUE(RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover().isNull());
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover().boolValue());
    std::vector<std::weak_ptr<Klippet>> shown;
    for (size_t row = 0; row < 5; ++row) {
        auto cell = std::dynamic_pointer_cast<RHHappeningNowCollectionViewCell>(grid().cellForItemAtIndexPath({1, row}));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(cell->object());
        EXPECT_EQ(cell->object()->bid(), "k" + std::to_string(row + 1));
        const RHHappeningNowCellContent* kept = screen->shownKlippetAt(row);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->klippet, cell->object()) << "row " << row;
        shown.push_back(cell->object());
    }

    // Gone with the grid: no square of it still holds its klippet.
    nav_->popViewControllerAnimated(false);
    settle();
    screen.reset();
    grid_.reset();
    settle();
    for (size_t row = 0; row < shown.size(); ++row) EXPECT_TRUE(shown[row].expired()) << "row " << row;
}

// The squares keep what they show of each row's klippet: a refresh of the list, a write of the
// animated-cover setting and a refresh the grid did not hear (another screen held the list's
// delegate role) each show the rows as they are now, never a kept picture of before.
class DiscoveryGridSquaresTest : public DiscoveryGridTest {
protected:
    void SetUp() override {
        DiscoveryGridTest::SetUp();
        Device::setPhysicalMemory(RHFeatures::kMemoryThresholdBytes + 1);
        RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
        answerKlippets(0);
    }
    static std::string picture(const std::string& name) { return "http://covers.invalid/" + name + ".jpg"; }
    // One colour per picture name, kept in the image cache's memory.
    Color colourOf(const std::string& name) {
        auto it = colours_.find(name);
        if (it != colours_.end()) return it->second;
        const int n = int(colours_.size()) + 1;
        const Color colour = Color::rgb255((n * 37) % 256, (n * 91) % 256, 200);
        ImageCaches::imageCache()->storeInMemory(picture(name), Image::filledWithColor(colour, Size{4, 4}));
        colours_.emplace(name, colour);
        return colour;
    }
    // Klippets 1-`count`, their first frames "f<round>-<id>"; klippet 2 also has an animated cover.
    void answerKlippets(int round, int count = 5) {
        Value rows = Value::array();
        for (int i = 1; i <= count; ++i) {
            const std::string frame = "f" + std::to_string(round) + "-" + std::to_string(i);
            (void)colourOf(frame);
            Value row{{"klippetId", i}, {"bid", "k" + std::to_string(i)}, {"klippetSource", "RHServer"},
                      {"thumbnailUri", picture(frame)}};
            if (i == 2) {
                const std::string cover = "a" + std::to_string(round);
                (void)colourOf(cover);
                row.set("previewUrl", Value(picture(cover)));
            }
            rows.push_back(std::move(row));
        }
        double_->answer("GET", kGridRecent, answerOf(ServiceDouble::envelope(true, rows)));
    }
    // The picture each of the five squares shows ("?" for none of ours), laid out again from the
    // grid's rows.
    std::vector<std::string> squares() {
        CollectionView& g = grid();
        g.setContentOffset(Point(0, std::max(0.0, g.contentSize().height - g.bounds().height())));
        g.reloadData();
        g.layoutIfNeeded();
        std::vector<std::string> shown;
        for (size_t row = 0; row < 5; ++row) {
            auto cell = std::dynamic_pointer_cast<RHHappeningNowCollectionViewCell>(g.cellForItemAtIndexPath({1, row}));
            auto image = cell ? cell->thumbnailImageView->image() : nullptr;
            std::string name = "?";
            for (const auto& [picture, colour] : colours_)
                if (image && image->pixelWidth() == 4 && image->bitmap().colorAt(1, 1) == colour) name = picture;
            shown.push_back(name);
        }
        return shown;
    }
    static std::vector<std::string> expected(int round, bool covers) {
        std::vector<std::string> names;
        for (int i = 1; i <= 5; ++i)
            names.push_back(i == 2 && covers ? "a" + std::to_string(round)
                                             : "f" + std::to_string(round) + "-" + std::to_string(i));
        return names;
    }
    // Refreshes the list against round `round`'s answer and waits until its rows hold it.
    void refreshKlippets(int round, int count = 5) {
        answerKlippets(round, count);
        const size_t before = requestsTo(kGridRecent);
        grid_->refreshData();
        EXPECT_TRUE(waitForRequests(kGridRecent, before + 1));
        const std::string first = picture("f" + std::to_string(round) + "-1");
        EXPECT_TRUE(waitFor([&] {
            const auto rows = grid_->fetchedResultsController()->fetchedObjects();
            const auto k = rows.empty() ? nullptr : rows.front().mapped().as<Klippet>();
            return k && k->firstFrameURL() == first;
        }, 60));
        letAnswersIn();
    }
    // Stores another picture (a colour not used before) for `name`'s URL in the cache's memory.
    void recolour(const std::string& name) {
        ++recoloured_;
        const Color colour = Color::rgb255((recoloured_ * 53) % 256, 17, 90);
        ImageCaches::imageCache()->storeInMemory(picture(name), Image::filledWithColor(colour, Size{4, 4}));
        colours_[name] = colour;
    }
    std::map<std::string, Color> colours_;
    int recoloured_ = 0;
};

// The squares show a kept row's picture without asking the cache again only while its memory
// would answer the same: a picture stored in its place, or the memory emptied and filled again,
// shows at the next showing.
TEST_F(DiscoveryGridSquaresTest, SquaresShowTheCachesPictureAsItIsNowAfterItsMemoryChanged) {
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_EQ(squares(), expected(0, true));
    ASSERT_EQ(squares(), expected(0, true)) << "shown again from what was kept";

    recolour("f0-1");
    recolour("a0");
    EXPECT_EQ(squares(), expected(0, true)) << "the pictures stored in the first ones' places";

    ImageCaches::imageCache()->clearMemory();
    const auto emptied = squares();
    for (size_t row = 0; row < emptied.size(); ++row) EXPECT_EQ(emptied[row], "?") << "row " << row << ": the memory holds none";
    for (const auto& name : expected(0, true)) recolour(name);
    EXPECT_EQ(squares(), expected(0, true)) << "the memory filled again";
}

// Rows are read in runs ahead of the fling, downwards and upwards: every square that comes on
// screen shows its own row's klippet and picture, whichever way the grid goes after a refresh.
TEST_F(DiscoveryGridSquaresTest, EverySquareShowsItsOwnRowGoingDownAndUp) {
    constexpr int kRows = 61;  // runs of several rows and a last one cut short
    auto screen = open();
    ASSERT_TRUE(screen);
    refreshKlippets(1, kRows);
    CollectionView& g = grid();
    if (auto footer = g.infiniteScrollingView()) footer->setEnabled(false);
    g.reloadData();
    g.layoutIfNeeded();
    ASSERT_EQ(g.numberOfItemsInSection(1), size_t(kRows));
    const double bottom = std::max(0.0, g.contentSize().height - g.bounds().height());
    std::set<size_t> seen;
    // Moves the grid to `offset` and checks every square on screen.
    auto showAt = [&](double offset) {
        g.setContentOffset(Point(0, offset));
        g.layoutIfNeeded();
        for (const IndexPath& path : g.indexPathsForVisibleItems()) {
            if (path.section != 1) continue;
            auto cell = std::dynamic_pointer_cast<RHHappeningNowCollectionViewCell>(g.cellForItemAtIndexPath(path));
            ASSERT_TRUE(cell) << "row " << path.row;
            const int id = int(path.row) + 1;
            ASSERT_TRUE(cell->object()) << "row " << path.row;
            EXPECT_EQ(cell->object()->klippetIDValue(), id) << "row " << path.row;
            const std::string name = id == 2 ? "a1" : "f1-" + std::to_string(id);
            auto image = cell->thumbnailImageView->image();
            EXPECT_TRUE(image && image->bitmap().colorAt(1, 1) == colours_.at(name)) << "row " << path.row;
            seen.insert(path.row);
        }
    };
    for (int step = 0; step <= 40; ++step) showAt(bottom * step / 40);
    EXPECT_EQ(seen.size(), size_t(kRows)) << "going down, every row came on screen";

    // Read afresh (a write of the setting drops the kept rows), from the bottom up.
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
    seen.clear();
    for (int step = 40; step >= 0; --step) showAt(bottom * step / 40);
    EXPECT_EQ(seen.size(), size_t(kRows)) << "going up, every row came on screen";
}

TEST_F(DiscoveryGridSquaresTest, SquaresShowTheRowsAsTheyAreAfterRefreshesAndSettingWrites) {
    auto screen = open();
    ASSERT_TRUE(screen);
    ASSERT_EQ(squares(), expected(0, true)) << "the first rows";
    EXPECT_EQ(squares(), expected(0, true)) << "shown again from what was kept";

    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(false));
    EXPECT_EQ(squares(), expected(0, false)) << "the gate closed: the first frame";
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
    EXPECT_EQ(squares(), expected(0, true));

    // The same klippets come back with other pictures.
    refreshKlippets(1);
    EXPECT_EQ(squares(), expected(1, true)) << "after a refresh";

    // A refresh while another screen holds the list's delegate role, then the grid comes back.
    auto own = std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(screen->fetchedResultsController());
    ASSERT_TRUE(own);
    nav_->pushViewController(ViewController::make(), false);
    settle();
    own->setDelegate({});
    refreshKlippets(2);
    nav_->popViewControllerAnimated(false);
    settle();
    EXPECT_EQ(squares(), expected(2, true)) << "after a refresh it did not hear";
}

TEST_F(DiscoveryGridTest, HashtagRowsHighlightBlueAndFadeBackAfterAMoment) {
    auto screen = open();
    ASSERT_TRUE(screen);
    auto tagCell = grid().cellForItemAtIndexPath({0, 0});
    auto klippetCell = grid().cellForItemAtIndexPath({1, 0});
    ASSERT_TRUE(tagCell && klippetCell);
    const auto klippetBefore = klippetCell->contentView().backgroundColor();
    screen->collectionViewDidHighlightItemAtIndexPath(grid(), {0, 0});
    screen->collectionViewDidHighlightItemAtIndexPath(grid(), {1, 0});
    EXPECT_EQ(tagCell->contentView().backgroundColor(), (Color{0, 0, 1, 0.5}));
    EXPECT_EQ(klippetCell->contentView().backgroundColor(), klippetBefore) << "section 1 does not highlight";
    screen->collectionViewDidUnhighlightItemAtIndexPath(grid(), {0, 0});
    driver_.advance(0.1);
    EXPECT_EQ(tagCell->contentView().backgroundColor(), (Color{0, 0, 1, 0.5}));
    driver_.advance(0.1);
    EXPECT_EQ(tagCell->contentView().backgroundColor(), tagCell->backgroundColor());
}

TEST_F(DiscoveryGridTest, TheHeadersActionsOpenTagListsPopularRandomAndTheCharts) {
    Storyboard::registerScene("Discovery", "happeningnow", [] { return ViewController::make(); });
    auto screen = open();
    ASSERT_TRUE(screen);
    struct SortCase {
        const char* button;
        const char* sort;
        const char* path;
    };
    for (const SortCase& c : {SortCase{"most popular", "likedNum", "rest/v2/klippets/listByTag4Popular"},
                              SortCase{"most recent", "time", "rest/v2/klippets/listByTag4Recent"}}) {
        SCOPED_TRACE(c.button);
        viewers_.clear();
        screen->trendingTagTapped("a b");
        settle();
        ASSERT_FALSE(ActionSheet::visibleSheets().empty());
        EXPECT_EQ(ActionSheet::visibleSheets().back()->title(), "view by");
        ASSERT_TRUE(driver_.pressSheetButton(c.button).ok());
        settle();
        ASSERT_EQ(viewers_.size(), 1u);
        auto list = std::dynamic_pointer_cast<RHTagDetailsKlippetFetchResultsController>(viewers_[0]->setups.at(0).list);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->sort(), c.sort);
        EXPECT_EQ(list->tagName(), "a b");
        EXPECT_TRUE(viewers_[0]->setups[0].preLoad);
        // What the viewer's first load asks.
        list->refreshWithCompletion({});
        EXPECT_TRUE(waitForRequests(c.path, 1));
        letAnswersIn();
        nav_->popViewControllerAnimated(false);
        settle();
    }
    // Cancel opens nothing.
    viewers_.clear();
    screen->trendingTagTapped("x");
    settle();
    ASSERT_TRUE(driver_.pressSheetButton("cancel").ok());
    settle();
    EXPECT_TRUE(viewers_.empty());

    screen->popularTapped();
    settle();
    ASSERT_EQ(viewers_.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHPopularKlippetsFetchResultsController>(viewers_[0]->setups[0].list));
    EXPECT_TRUE(viewers_[0]->setups[0].preLoad);
    viewers_[0]->setups[0].list->refreshWithCompletion({});
    EXPECT_TRUE(waitForRequests("rest/v2/klippets/top", 1));
    letAnswersIn();
    nav_->popViewControllerAnimated(false);
    settle();

    screen->randomTapped();
    settle();
    EXPECT_EQ(nav_->topViewController()->sceneIdentifier(), "happeningnow");
    nav_->popViewControllerAnimated(false);
    settle();

    for (const char* chart : {"topSong", "topUser"}) {
        screen->openChart(chart);
        settle();
        auto opened = dynamic_cast<RHTopEventFetchedResultsTableViewController*>(nav_->topViewController());
        ASSERT_TRUE(opened) << chart;
        EXPECT_EQ(opened->topItemKey, chart);
        EXPECT_EQ(opened->headerImage, chart);
        nav_->popViewControllerAnimated(false);
        settle();
    }
    const auto events = analytics(AnalyticsKit::Kind::Event);
    for (const char* e : {"PopularKlippet", "Explore"})
        EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e;
}

}  // namespace
}  // namespace rh::test

namespace rh::test {
namespace {

TEST_F(DiscoveryGridTest, LoadingCancelsTheDownloadsThatRun) {
    LoopbackServer media;
    media.routeDrip("/v/slow.mp4", 2000000, 10000, 0.02);
    int progress = 0, completions = 0;
    bool succeeded = true;
    auto download = QFBlobDownloadManager::sharedInstance().startDownloadWithURL(
        media.url("/v/slow.mp4"), std::nullopt, {}, [&](float, float, int32_t) { ++progress; }, {},
        [&](bool success, const std::optional<std::string>&) {
            ++completions;
            succeeded = success;
        });
    ASSERT_TRUE(download);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return progress > 0; }, 30));
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return completions == 1; }, 30));
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(QFBlobDownloadManager::sharedInstance().downloadCount(), 0u);
}

}  // namespace
}  // namespace rh::test
