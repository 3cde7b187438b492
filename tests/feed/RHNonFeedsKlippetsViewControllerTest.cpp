// The stand-alone klippet viewer on a 320 x 568 screen over the virtual clock: its links and
// openers, the cells' taps, going back, the administrator view, shake mode with its introduction,
// and the library mode's action bar with its upload.
#include <filesystem>

#include "ViewerTestSupport.h"
#include "api/Klippet+ItemFetch.h"
#include "content/QFBlobDownloadManager.h"
#include "feed/RHKlippetSongDisc.h"
#include "lists/RHOnceFetchResultsController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Keychain.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/net/HttpSession.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/TableView.h"
#include "platform/uikits/PlayerLayer.h"
#include "services/RHConfigurationUtil.h"
#include "support/net/LoopbackServer.h"
#include "support/net/StorageServerDouble.h"

namespace rh::test {
namespace {

using Viewer = RHNonFeedsKlippetsViewController;

// Wraps the parameters under "requestParams", the shape processScheme reads. Tests that use it
// hand the link straight to the viewer, without the router and the sign-in it asks for.
Value link(Value::Dictionary params) { return Value{{"requestParams", Value(std::move(params))}}; }

// Writes what the screen shows into $REELHOP_VIEWER_SHOTS (when set), to look at.
void writeScreenshotIfAsked(const ImagePtr& picture, const std::string& name) {
    // With the variable unset nothing is written, so an ordinary run leaves no pictures behind.
    // With it set, a picture that cannot be written fails the test, and the folder is not created
    // here.
    if (const char* folder = std::getenv("REELHOP_VIEWER_SHOTS")) {
        EXPECT_TRUE(Screenshot::writePNG(*picture, std::string(folder) + "/" + name).ok());
    }
}

// Adds to the base fixture the ways a klippet gets to the viewer: stored under a bid, as a row of
// a grid, or in the random queue. The helpers that make klippets save before returning, so a test
// may look them up at once.
class NonFeedsViewerTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        // The flag lives in a shared instance and would carry over from an earlier test. An empty
        // value counts as "introduction not shown yet"; tests that want to start without the
        // introduction set it to true themselves.
        RHConfigurationUtil::sharedInstance().setShakeVideoAppeared(Value());
    }
    // A stored klippet "bid-<name>" the double also knows.
    std::shared_ptr<Klippet> storedKlippet(int64_t id, const std::string& name) {
        auto k = othersKlippet(id, name);
        save();
        // The double's entry matters only once a request goes out, as with a refresh link. A
        // klippet made without it can still be opened from the store, but a fetch of its bid would
        // fail.
        api_->withModel([&](OlderApiDouble::Model& m) {
            m.klippets["bid-" + name] = Value{{"klippetId", Value(id)}, {"bid", Value("bid-" + name)}};
        });
        return k;
    }
    // Signs "me" in for the router, which takes links only while a user is signed in.
    static void signInForTheRouter() {
        auto session = RHUserBasic::currentUser();
        // Both halves of the sign-in, the session on disk and the token in the keychain, must be
        // written before the user in memory is dropped. The next currentUser() is then rebuilt
        // from them, and the last check shows that it counts as signed in.
        ASSERT_TRUE(session->saveToDisk());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("session-token", kSliderShowCookieKey).ok());
        RHUserBasic::resetForTesting();
        ASSERT_TRUE(RHUserBasic::currentUser()->isLogin());
    }
    // The klippet the viewer shows, whether its row's player started, and whether that player runs.
    struct OnScreen {
        // The klippet is empty when no cell is in view. It is filled in even when the cell has no
        // player, so a test can tell the wrong row from the right row that does not play.
        std::shared_ptr<Klippet> klippet;
        bool started = false, running = false;
    };
    static OnScreen onScreen(const Viewer& viewer) {
        OnScreen out;
        auto cell = viewer.currentCell();
        if (!cell) return out;
        out.klippet = cell->klippet();
        if (!cell->hasPlayer()) return out;
        // A player that started but still belongs to another klippet does not count, so a cell
        // that changed its klippet cannot pass on the playback of the earlier one.
        out.started = cell->player()->started() && cell->player()->klippet() == out.klippet;
        auto current = cell->player()->currentObject();
        // Started is not enough to be running: there must be a current object with a player whose
        // rate is above zero. A paused or stalled row gives started true and running false.
        out.running = out.started && current && current->player && current->player->rate() > 0;
        return out;
    }
    // `n` stored klippets of another author with cached videos and a song each, as a grid's list.
    std::vector<std::shared_ptr<Klippet>> gridRows(int n, int64_t firstID) {
        std::vector<std::shared_ptr<Klippet>> rows;
        for (int i = 0; i < n; ++i) {
            // Ids count up from firstID and the names follow them: gridRows(6, 3000) makes 3000 to
            // 3005, named "g3000" to "g3005". Callers that ask more than once in a test need
            // ranges that do not overlap.
            auto k = othersKlippet(firstID + i, "g" + std::to_string(firstID + i));
            k->setSong(song("Song " + std::to_string(firstID + i), std::string("Band")));
            rows.push_back(k);
        }
        save();
        return rows;
    }
    void queueRandom(int n, int64_t firstID = 500) {
        for (int i = 0; i < n; ++i) {
            auto k = othersKlippet(firstID + i, "r" + std::to_string(firstID + i));
            // The random time is what puts a klippet in the queue, and clearing it takes the
            // klippet out. The times rise by one second per row, 1000, 1001 and so on, so the
            // queue order is the id order: 500 first, then 501.
            k->setRandomUniqueTime(Date::fromSeconds(1000.0 + i));
        }
        save();
    }
};

// ---- Links ----

TEST_F(NonFeedsViewerTest, LinksOpenTheViewerTheirKeysAsk) {
    storedKlippet(10, "a");
    // The random case may ask the server for more klippets. An empty list answers that request
    // without adding rows.
    double_->answerOk("GET", "rest/v2/klippets/random", Value::array());
    struct Case {
        const char* name;
        Value::Dictionary params;
        // What the link should lead to: a viewer at all, presented rather than pushed, shake
        // support, a request to the server, and the own-data store as the source.
        bool opens, presented, random, fetches, local;
    } cases[] = {
        {"bid and random 0", {{"bid", Value("bid-a")}, {"random", Value("0")}}, true, false, true, false, false},
        {"stored bid", {{"bid", Value("bid-a")}}, true, false, false, false, false},
        {"refresh YES", {{"bid", Value("bid-a")}, {"refresh", Value("YES")}}, true, false, false, true, false},
        {"refresh true", {{"bid", Value("bid-a")}, {"refresh", Value("true")}}, true, false, false, true, false},
        {"refresh 1", {{"bid", Value("bid-a")}, {"refresh", Value("1")}}, true, false, false, true, false},
        {"present 1", {{"bid", Value("bid-a")}, {"present", Value("1")}}, true, true, false, false, false},
        {"neither key", {{"present", Value("1")}}, false, false, false, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests add up over the loop, so the count is taken anew for each case. The third
        // refresh case, for example, starts from 2 and ends at 3, which is a difference of 1.
        const size_t before = requestsTo("GET", "rest/v2/klippets/bid-a");
        Viewer::processScheme(link(c.params));
        // This must be looked at before any waiting, because the overlay is gone again once the
        // answer is in.
        if (c.fetches) {
            EXPECT_TRUE(driver_->hudOn(*root_->view())) << "the overlay shows while the klippet is fetched";
        }
        // For the link that opens nothing the condition holds at once. The settle after it gives a
        // viewer that opened by mistake the time to appear before the check below.
        ASSERT_TRUE(waitFor([&] { return !c.opens || presentedViewer() || nav_->viewControllers().size() > 1; }));
        settle();
        EXPECT_EQ(requestsTo("GET", "rest/v2/klippets/bid-a") - before, c.fetches ? 1u : 0u);
        auto viewer = c.presented ? presentedViewer() : (nav_->viewControllers().size() > 1 ? pushedViewer() : nullptr);
        ASSERT_EQ(viewer != nullptr, c.opens);
        if (!viewer) continue;
        EXPECT_EQ(viewer->shakeSupport, c.random);
        if (!c.random) {
            auto single = std::dynamic_pointer_cast<RHSingleKlippetFetchResultsController>(viewer->fetchResultsController);
            ASSERT_TRUE(single);
            EXPECT_EQ(single->klippetBID, std::optional<std::string>("bid-a"));
            // None of these links has a "local" key, so the list is expected to read the server
            // store in each of them.
            EXPECT_EQ(single->localContext, c.local);
        }
        EXPECT_EQ(viewer->backButton()->accessibilityIdentifier(), c.presented ? "close" : "navbar_back");
        EXPECT_FALSE(driver_->hudOn(*root_->view()));
        // The viewer has to be closed before the next case, which takes a second controller on the
        // stack, or a presented one, as the sign that its own link opened something.
        ASSERT_TRUE(driver_->tap(*viewer->backButton()).ok());
        settle();
        EXPECT_EQ(nav_->viewControllers().size(), 1u);
        EXPECT_EQ(nav_->presentedViewController(), nullptr);
    }
}

TEST_F(NonFeedsViewerTest, OnlyLocalYesSelectsTheOwnStoreAndAFailedFetchOpensNothing) {
    // The two values name different stores, yet "bid-x" is in neither, so both passes end in a
    // request that fails. That makes two requests in all, as counted after the loop.
    for (const char* value : {"YES", "true"}) {
        Viewer::processScheme(link({{"bid", Value("bid-x")}, {"local", Value(value)}}));
        // Neither store holds it: the fetch goes out; the double does not know it, so nothing opens.
        ASSERT_TRUE(waitFor([&] { return !driver_->hudOn(*root_->view()); }));
        settle();
        EXPECT_EQ(nav_->viewControllers().size(), 1u) << value << ": a failed fetch opens nothing";
    }
    EXPECT_EQ(requestsTo("GET", "rest/v2/klippets/bid-x"), 2u);
    // A klippet stored only in the own-data store opens with "YES" without a request.
    auto own = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
    own->setBid("bid-own");
    own->setKlippetSource(std::string(kKlippetSourceLocal));
    save();
    Viewer::processScheme(link({{"bid", Value("bid-own")}, {"local", Value("YES")}}));
    settle();
    ASSERT_EQ(nav_->viewControllers().size(), 2u);
    auto single = std::dynamic_pointer_cast<RHSingleKlippetFetchResultsController>(pushedViewer()->fetchResultsController);
    ASSERT_TRUE(single);
    EXPECT_TRUE(single->localContext);
    EXPECT_EQ(requestsTo("GET", "rest/v2/klippets/bid-own"), 0u);
    // "true" looks in the server store, which does not hold it: it is fetched.
    Viewer::processScheme(link({{"bid", Value("bid-own")}, {"local", Value("true")}}));
    // Only the request is waited for. Its going out already shows that the own-data store was not
    // consulted, although the klippet is there.
    ASSERT_TRUE(waitFor([&] { return requestsTo("GET", "rest/v2/klippets/bid-own") == 1; }));
}

// ---- Openers ----

TEST_F(NonFeedsViewerTest, OpenersDecidePushOrPresentAndTheSongTap) {
    auto k = storedKlippet(11, "b");
    // A navigation controller as the opener: pushed, song allowed.
    Viewer::showSinglePlayer(*nav_, k, false, false);
    settle();
    ASSERT_EQ(nav_->viewControllers().size(), 2u);
    EXPECT_TRUE(pushedViewer()->allowEnterSongDetail);
    // Takes the stack back to the root, so that the next opener starts without a viewer beneath
    // it.
    nav_->popViewControllerAnimated(false);
    settle();

    // A screen whose navigation controller shows a song page: the song tap goes back to it.
    auto page = std::make_shared<TestSongPage>();
    nav_->pushViewController(page, false);
    settle();
    Viewer::showSinglePlayer(*page, k, false, false);
    settle();
    auto viewer = pushedViewer();
    ASSERT_TRUE(viewer);
    EXPECT_FALSE(viewer->allowEnterSongDetail);
    // Calling the block stands in for a tap on the song in the cell. The check below compares
    // pointers: the page already on the stack must be back on top, not a second page for the same
    // song.
    viewer->containerVC()->songTappedBlock(k);
    settle();
    EXPECT_EQ(nav_->topViewController(), page.get());

    // No navigation controller at all: presented in a new one with "close".
    auto lone = ViewController::make();
    // Replacing the window's root gives an opener that belongs to no navigation controller, which
    // leaves presenting as the only way to show the viewer.
    window_->setRootViewController(lone);
    settle();
    Viewer::showSinglePlayer(*lone, k, false, false);
    settle();
    auto* presented = dynamic_cast<RHNavigationController*>(lone->presentedViewController());
    ASSERT_TRUE(presented);
    auto modal = std::dynamic_pointer_cast<Viewer>(presented->viewControllers().front());
    ASSERT_TRUE(modal);
    EXPECT_TRUE(modal->allowEnterSongDetail);
    EXPECT_EQ(modal->backButton()->accessibilityIdentifier(), "close");
}

TEST_F(NonFeedsViewerTest, ATableOpenersOverlayCoversTheKeyWindow) {
    storedKlippet(12, "c");
    auto tableScreen = RHKlippetsTableViewController::makeFromScene();
    tableScreen->setFetchedResultsController(std::make_shared<FeedRowsList>());
    nav_->pushViewController(tableScreen, false);
    settle();
    // The precondition of this test: the opener's own view is a scroll view. Were it a plain view,
    // the check for the overlay on the window would no longer cover the table case.
    ASSERT_TRUE(dynamic_cast<ScrollView*>(tableScreen->view().get())) << "the list screen's view scrolls";
    Viewer::showSinglePlayer(*tableScreen, std::string("bid-c"), true, false, false);
    EXPECT_TRUE(driver_->hudOn(*window_)) << "the overlay is on the key window";
    // Three controllers: the root, the table screen and the viewer on top of it.
    ASSERT_TRUE(waitFor([&] { return nav_->viewControllers().size() == 3; }));
    settle();
    EXPECT_FALSE(driver_->hudOn(*window_));
}

// What a grid does when a thumbnail is tapped (the profile, hashtag and song pages): the scene by
// its name, the grid's list as a copy, the tapped row, then a push. The viewer shows that klippet,
// its player runs, its song is on the disc at the stand-alone height, and it counts as played last.
TEST_F(NonFeedsViewerTest, AGridOpensTheViewerOnTheTappedKlippetAndPlaysIt) {
    // The tapped rows are one in the middle, the first and the last of six, so an offset by one or
    // a start row that is ignored shows up in at least one of them.
    struct Case {
        size_t tapped;
        bool allowSong;
    } cases[] = {{3, true}, {0, false}, {5, true}};
    int64_t firstID = 3000;
    for (auto c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.tapped));
        auto rows = gridRows(6, firstID);
        // Rows of earlier passes stay in the store, so each pass takes its own range: 3000, 3100,
        // then 3200. Without the step the second pass would make the ids of the first again.
        firstID += 100;
        auto grid = std::make_shared<RHOnceFetchResultsController>();
        for (auto& k : rows) grid->originalData().emplace_back(k);
        auto screen = Storyboard::instantiateViewControllerWithIdentifier(RHKlippetViewerScreen::kStoryboard,
                                                                          RHKlippetViewerScreen::kSceneIdentifier);
        auto* opened = dynamic_cast<RHKlippetViewerScreen*>(screen.get());
        ASSERT_TRUE(opened);
        // The list, the flags and the start row are all handed over before the push, since the
        // push is what brings up the screen that uses them.
        opened->setViewerList(RHOnceFetchResultsController::imageFetchResultsController(grid));
        opened->setAllowEnterProfile(true);
        opened->setAllowEnterSongDetail(c.allowSong);
        opened->setViewerStartIndexPath({0, c.tapped});
        nav_->pushViewController(screen, true);
        settle();
        auto viewer = pushedViewer();
        ASSERT_TRUE(viewer);
        auto shown = onScreen(*viewer);
        EXPECT_EQ(shown.klippet, rows[c.tapped]) << "the tapped klippet is the one on screen";
        EXPECT_TRUE(shown.running) << "and its player runs";
        auto list = viewer->containerVC();
        EXPECT_EQ(list->lastPlayeredIndexPath(), (IndexPath{0, c.tapped}));
        EXPECT_EQ(list->songDisc()->nowSongTrack(), rows[c.tapped]->song());
        // 568 is the screen height, so the cover's top edge is expected at 568 - 59 = 509.
        EXPECT_EQ(list->songDisc()->albumCoverOriginTop(), 568 - 59) << "the stand-alone viewer's disc height";
        ASSERT_TRUE(driver_->tap(*viewer->backButton()).ok());
        settle();
        ASSERT_EQ(nav_->viewControllers().size(), 1u);
    }
}

// A link to a klippet that is stored and whose video is cached, through the router and its routing
// table: the viewer opens on it and plays it.
TEST_F(NonFeedsViewerTest, ALinkToAStoredCachedKlippetPlaysIt) {
    signInForTheRouter();
    // The handler, the routing table and the end of the splash screen all come before the link is
    // posted. postScheme returning true says only that the link was accepted, so the opening
    // itself is waited for separately.
    Viewer::registerSchemeHandler();
    RHURLSchemaUtil::sharedInstance().setup();
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    auto k = storedKlippet(60, "linked");
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(nullptr, "reelhop://klippet?bid=bid-linked"));
    ASSERT_TRUE(waitFor([&] { return nav_->viewControllers().size() == 2; }));
    settle();
    auto viewer = pushedViewer();
    ASSERT_TRUE(viewer);
    auto shown = onScreen(*viewer);
    EXPECT_EQ(shown.klippet, k);
    EXPECT_TRUE(shown.running);
    EXPECT_EQ(requestsTo("GET", "rest/v2/klippets/bid-linked"), 0u) << "stored: no fetch";
}

// The flags the opener hands over reach the list before its view loads: "load on opening" (the
// profile's liked klippets) refreshes the list once as it opens, and only then; the administrator
// labels are written; the disc sits at the stand-alone height.
TEST_F(NonFeedsViewerTest, TheOpenersFlagsReachTheListBeforeItLoads) {
    for (bool preLoad : {true, false}) {
        SCOPED_TRACE(preLoad ? "load on opening" : "no load on opening");
        // The two passes use different ids and bids, so the klippet stored by the first pass
        // cannot stand in for the one the second expects on screen.
        auto k = storedKlippet(preLoad ? 70 : 71, preLoad ? "pre" : "nopre");
        // Gives the administrator label a date to write; the check further down depends on the
        // klippet having one.
        k->setCreateDate(Date::fromSeconds(1798148460));
        save();
        // The answer names the very klippet the list starts with. A refresh therefore leaves it in
        // place, and the same klippet can be expected on screen with and without loading.
        double_->answerOk("GET", "rest/v2/klippets/liked",
                          Value{{"content", Value(Value::Array{Value{{"klippetId", Value(k->klippetIDValue())},
                                                                     {"bid", Value(k->bid())}}})}});
        const size_t before = requestsTo("GET", "rest/v2/klippets/liked");
        auto liked = std::make_shared<RHUserLikesKlippetFetchResultsController>();
        liked->setUser(k->author());
        // Seeds the list by hand, so there is a row to play even in the pass that makes no
        // request.
        liked->originalData().emplace_back(k);
        auto viewer = Viewer::makeFromScene();
        viewer->setViewerList(liked);
        viewer->setViewerPreLoad(preLoad);
        viewer->showAdminView = true;
        nav_->pushViewController(viewer, false);
        settle();
        if (preLoad) {
            ASSERT_TRUE(waitFor([&] { return requestsTo("GET", "rest/v2/klippets/liked") == before + 1; }));
        }
        // Waits until no request is under way before counting. A second refresh, or one in the
        // pass that should make none, would otherwise come too late to be noticed.
        ASSERT_TRUE(waitFor([] { return HttpSession::activeTaskCountOfAllSessions() == 0; }, 60));
        settle();
        EXPECT_EQ(requestsTo("GET", "rest/v2/klippets/liked") - before, preLoad ? 1u : 0u);
        auto list = viewer->containerVC();
        EXPECT_TRUE(list->nonfeedsView);
        EXPECT_EQ(list->songDisc()->albumCoverOriginTop(), 568 - 59);
        ASSERT_TRUE(list->lblAdmCreateDate()) << "the administrator labels are built";
        EXPECT_EQ(list->lblAdmCreateDate()->superview(), viewer->adminView().get());
        // "create date" is what the label reads as long as no klippet's date has reached it.
        EXPECT_NE(list->lblAdmCreateDate()->text(), "create date") << "the playing klippet's date is written";
        auto shown = onScreen(*viewer);
        EXPECT_EQ(shown.klippet, k);
        EXPECT_TRUE(shown.running);
        nav_->popViewControllerAnimated(false);
        settle();
    }
}

// ---- Taps ----

TEST_F(NonFeedsViewerTest, AvatarAndSongTapsFollowTheFlags) {
    auto mine = othersKlippet(20, "m");
    // "me" is the signed-in user's bid, so this klippet counts as one's own. That is why the
    // viewer opened on it does not allow entering the profile, and its avatar tap goes back.
    mine->author()->setBid("me");
    auto theirs = storedKlippet(21, "t");
    auto track = song(std::string("Tune"), std::string("Band"));
    track->setTrackInternalID(int64_t(4242));
    theirs->setSong(track);
    save();

    // One's own klippet: the avatar goes back.
    Viewer::showSinglePlayer(*root_, mine, false, false);
    settle();
    auto viewer = pushedViewer();
    EXPECT_FALSE(viewer->allowEnterProfile);
    viewer->containerVC()->avatarTappedBlock(mine->author());
    settle();
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    // posted_ collects the links that were sent. It must still be empty here: the avatar of one's
    // own klippet closes the viewer and does not open a profile link.
    EXPECT_TRUE(posted_.empty());

    // Another's: the profile link; the song: our song page with the track's internal id, entrance 0.
    Viewer::showSinglePlayer(*root_, theirs, false, false);
    settle();
    viewer = pushedViewer();
    EXPECT_TRUE(viewer->allowEnterProfile);
    viewer->containerVC()->avatarTappedBlock(theirs->author());
    settle();
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], "reelhop://profile?bid=other");
    viewer->containerVC()->songTappedBlock(theirs);
    settle();
    auto page = std::dynamic_pointer_cast<TestSongPage>(nav_->viewControllers().back());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->entrance, 0);
    EXPECT_EQ(page->track, track);
    EXPECT_EQ(page->klippet, theirs);
    auto source = std::dynamic_pointer_cast<RHSongDetailsFetchResultsController>(page->list);
    ASSERT_TRUE(source);
    // The number 4242 set on the track arrives as the text "4242" in the list behind the song
    // page.
    EXPECT_EQ(source->trackID(), std::optional<std::string>("4242"));
}

TEST_F(NonFeedsViewerTest, BackCancelsDownloadsAndTheAdminViewSitsWhereAsked) {
    // A video that trickles in for far longer than the test waits.
    LoopbackServer media;
    // 2,000,000 bytes in pieces of 1,000, one every 0.05 s, take about 100 s, so the download is
    // still going when the test taps back.
    media.routeDrip("/m/slow.mp4", 2'000'000, 1000, 0.05);
    auto k = storedKlippet(30, "d");
    // The helper gives the klippet a cached video. With that file in place nothing would have to
    // be downloaded, and there would be nothing to cancel.
    std::filesystem::remove(*k->movieURLCachePath());
    k->setMovieURL(media.url("m/slow.mp4"));
    save();
    auto viewer = Viewer::makeFromScene();
    auto source = std::make_shared<RHSingleKlippetFetchResultsController>();
    source->klippetBID = std::string("bid-d");
    viewer->fetchResultsController = source;
    viewer->showAdminView = true;
    nav_->pushViewController(viewer, false);
    settle();
    ASSERT_TRUE(viewer->adminView());
    // The right edge lies at 150 + 150 = 300, which leaves 20 of the 320 points of screen width
    // free. With interaction switched off, touches on the view go to what lies beneath it.
    EXPECT_EQ(viewer->adminView()->frame(), Rect(150, 160, 150, 150));
    EXPECT_FALSE(viewer->adminView()->isUserInteractionEnabled());
    EXPECT_EQ(viewer->containerVC()->adminView, viewer->adminView());
    ASSERT_TRUE(viewer->containerVC()->downloadStrategy);
    const std::string url = *k->movieURL();
    // The download must be seen running before the tap on back. Otherwise the last check, that no
    // downloader is left for the URL, would also pass if none had ever started.
    ASSERT_TRUE(waitFor([&] { return QFBlobDownloadManager::sharedInstance().downloaderForURL(url) != nullptr; }));
    ASSERT_TRUE(driver_->tap(*viewer->backButton()).ok());
    settle();
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_TRUE(waitFor([&] { return !QFBlobDownloadManager::sharedInstance().downloaderForURL(url); }))
        << "going back cancels the list's downloads";
}

// ---- Shake ----

TEST_F(NonFeedsViewerTest, FirstVisitShowsTheIntroductionAndTheFirstShakeSlidesItAway) {
    queueRandom(3);
    double_->answerOk("GET", "rest/v2/klippets/random", Value::array());
    Viewer::showRandomPlayer(*root_, false);
    settle();
    auto viewer = pushedViewer();
    ASSERT_TRUE(viewer && viewer->shakeSupport);
    auto intro = viewer->shakeVideoView();
    ASSERT_TRUE(intro);
    EXPECT_TRUE(driver_->findByText("shake phone"));
    EXPECT_TRUE(driver_->findByText("to encounter a random klippet"));
    // The list's controller exists already, but its view is not in the hierarchy until the
    // introduction goes.
    EXPECT_EQ(viewer->containerVC()->view()->superview(), nullptr) << "the list waits for the first shake";
    ASSERT_TRUE(viewer->shakePlayer()) << "the clip plays";
    EXPECT_GT(viewer->shakePlayer()->rate(), 0.0f);
    EXPECT_FALSE(viewer->containerVC()->tableView()->isScrollEnabled());

    auto picture = driver_->screenshot();
    ASSERT_TRUE(picture);
    writeScreenshotIfAsked(picture, "nonfeeds_shake_intro.png");

    // Two shakes in quick succession: one slide, two vibrations, the list once, the flag at once.
    driver_->shake();
    // Read before the clock moves: the flag is set when the shake arrives, not when the slide
    // ends. The second shake below therefore falls in the middle of the slide.
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shakeVideoAppeared().boolValue());
    driver_->shake();
    EXPECT_EQ(PushCenter::shared().playedSystemSounds(), (std::vector<uint32_t>{4095, 4095}));
    size_t lists = 0;
    // Counts how often the list is among the child controllers. If the second shake added it
    // again, the sum would be 2.
    for (const auto& child : viewer->childViewControllers()) lists += child == viewer->containerVC();
    EXPECT_EQ(lists, 1u);
    // One second on the virtual clock is enough for the slide to finish, after which the
    // introduction is gone and the list's view sits in its container.
    driver_->advance(1.0);
    EXPECT_FALSE(viewer->shakeVideoView());
    EXPECT_EQ(viewer->containerVC()->view()->superview(), viewer->containerView().get());

    // Back works; a second visit shows no introduction.
    ASSERT_TRUE(driver_->tap(*viewer->backButton()).ok());
    settle();
    Viewer::showRandomPlayer(*root_, false);
    settle();
    EXPECT_FALSE(pushedViewer()->shakeVideoView());
    EXPECT_TRUE(pushedViewer()->containerVC()->autoPlay);
}

// After the introduction slides away the first queued klippet plays; the next shake takes that
// klippet (seen) out of the queue and plays the next one.
TEST_F(NonFeedsViewerTest, AfterTheIntroductionTheFirstKlippetPlaysAndTheNextShakeMovesOn) {
    queueRandom(6);
    double_->answerOk("GET", "rest/v2/klippets/random", Value::array());
    Viewer::showRandomPlayer(*root_, false);
    settle();
    auto viewer = pushedViewer();
    ASSERT_TRUE(viewer && viewer->shakeVideoView());
    driver_->shake();
    // The clock has to run past the slide first; the settle after it lets the list, now in view,
    // start its first row.
    driver_->advance(1.0);
    settle();
    ASSERT_FALSE(viewer->shakeVideoView());
    auto first = onScreen(*viewer);
    ASSERT_TRUE(first.klippet);
    EXPECT_EQ(first.klippet->klippetIDValue(), 500);
    EXPECT_TRUE(first.running) << "the first klippet plays once the introduction is gone";

    driver_->shake();
    settle();
    // An empty random time means the klippet is out of the queue, which is what makes 501 the next
    // one to play.
    EXPECT_FALSE(first.klippet->randomUniqueTime()) << "the klippet that played left the queue";
    auto second = onScreen(*viewer);
    ASSERT_TRUE(second.klippet);
    EXPECT_EQ(second.klippet->klippetIDValue(), 501);
    EXPECT_TRUE(second.running);
}

TEST_F(NonFeedsViewerTest, IntroductionLoopsAndBackWorksMeanwhile) {
    // Nothing is queued here: the introduction shows even when there is no klippet to follow it.
    double_->answerOk("GET", "rest/v2/klippets/random", Value::array());
    Viewer::showRandomPlayer(*root_, false);
    settle();
    auto viewer = pushedViewer();
    // Kept in a variable so that its rate can still be read after the viewer has closed; a rate of
    // 0 then shows that closing stopped the clip.
    auto player = viewer->shakePlayer();
    ASSERT_TRUE(player);
    // The clip loads on its own thread: the loop needs its length, so wait until it is ready.
    ASSERT_TRUE(waitFor([&] {
        auto item = player->currentItem();
        return item && item->status() != PlayerItemStatus::Unknown;
    }, 60));
    driver_->advance(2.5);  // the clip lasts 2 s
    EXPECT_GT(player->rate(), 0.0f) << "the clip started again at its end";
    // After 2.5 s a looping clip of 2 s is about 0.5 s into its second round, hence below 1.0.
    // Without the loop it would stand at its end with rate 0.
    EXPECT_LT(player->currentTime().seconds(), 1.0);
    ASSERT_TRUE(driver_->tap(*viewer->backButton()).ok());
    settle();
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_EQ(player->rate(), 0.0f);
}

TEST_F(NonFeedsViewerTest, EachShakeMovesToTheNextQueuedKlippetAndRefillsUnderSix) {
    RHConfigurationUtil::sharedInstance().setShakeVideoAppeared(Value(true));
    double_->answerOk("GET", "rest/v2/klippets/random", Value::array());
    // Six is the edge of the refill rule: six in the queue ask for nothing, five do. The helper's
    // klippets are there before the viewer opens, so opening it sees a full queue.
    queueRandom(6);
    Viewer::showRandomPlayer(*root_, false);
    settle();
    auto viewer = pushedViewer();
    ASSERT_FALSE(viewer->shakeVideoView());
    auto first = viewer->currentKlippet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->klippetIDValue(), 500);
    const size_t opened = requestsTo("GET", "rest/v2/klippets/random");
    EXPECT_EQ(opened, 0u) << "six queued: no refill";

    driver_->shake();
    settle();
    EXPECT_FALSE(first->randomUniqueTime()) << "the klippet left the queue";
    auto second = viewer->currentKlippet();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->klippetIDValue(), 501);
    // The row is still 0 although another klippet plays: once 500 has left the queue, 501 moves up
    // into the first row.
    EXPECT_EQ(viewer->containerVC()->lastPlayeredIndexPath(), std::optional<IndexPath>(IndexPath{0, 0}));
    EXPECT_EQ(PushCenter::shared().playedSystemSounds().size(), 1u);
    // The shake began with six queued: nothing asked. The next one begins with five.
    EXPECT_EQ(requestsTo("GET", "rest/v2/klippets/random"), 0u);
    driver_->shake();
    ASSERT_TRUE(waitFor([&] { return requestsTo("GET", "rest/v2/klippets/random") >= 1; }, 60));
    // Every answer in: a refill the first shake had asked for would show by now.
    ASSERT_TRUE(waitFor([] { return HttpSession::activeTaskCountOfAllSessions() == 0; }, 60));
    EXPECT_EQ(requestsTo("GET", "rest/v2/klippets/random"), 1u);
    const auto asked = served("rest/v2/klippets/random");
    ASSERT_FALSE(asked.empty());
    EXPECT_FALSE(asked.back().param("_").empty()) << "the refill carries its time stamp";

    // A drag does not move the list.
    const Point before = viewer->containerVC()->tableView()->contentOffset();
    (void)driver_->drag(*viewer->containerVC()->tableView(), Point{0, -300});
    // The result of the drag itself is ignored; an unchanged offset is what shows that only shakes
    // move the list in this mode.
    EXPECT_EQ(viewer->containerVC()->tableView()->contentOffset(), before);
}

TEST_F(NonFeedsViewerTest, AShakeOverAnEmptyQueueDoesNothing) {
    // With the introduction marked as seen, the shake goes straight to the queue, which is empty.
    // Neither a vibration nor a change of screen may follow.
    RHConfigurationUtil::sharedInstance().setShakeVideoAppeared(Value(true));
    double_->answerOk("GET", "rest/v2/klippets/random", Value::array());
    Viewer::showRandomPlayer(*root_, false);
    settle();
    driver_->shake();
    settle();
    EXPECT_TRUE(PushCenter::shared().playedSystemSounds().empty());
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
}

// ---- Library mode ----

class LibraryViewerTest : public NonFeedsViewerTest {
protected:
    // A name made up for the test. The session maps it to the local machine, and the storage
    // double holds a certificate issued for it, so uploads run over a real connection without
    // leaving the host.
    static constexpr const char* kStorageHost = "storage.outside.test";
    void SetUp() override {
        NonFeedsViewerTest::SetUp();
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kStorageHost}));
        // Both names are listed, the API's own host and the storage host, because an upload talks
        // to both in turn. The storage endpoint is then put into the API double's model, which is
        // how the client learns where to send the video.
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"}, {kStorageHost, "127.0.0.1"}});
        api_->withModel([&](OlderApiDouble::Model& m) { m.storageEndpoint = storage_->endpoint(kStorageHost); });
    }
    void TearDown() override {
        // A test may end, or stop at a failed assertion, while answers are held back. They are
        // released first so that waiting requests can finish during the base teardown, and the
        // storage server goes last because those requests may still use it.
        storage_->setHeld(false);
        api_->setPostsHeld(false);
        NonFeedsViewerTest::TearDown();
        storage_.reset();
    }
    // An own draft with a video and a first frame in the own-data store.
    std::shared_ptr<Klippet> draft(int64_t id, bool emptyVideo = false) {
        // The id decides how a draft is treated: 0 is one not posted yet, 77 in the tests below
        // one that is posted. Drafts with the same id also share their bid and video name, which
        // is why copying overwrites a file already there.
        auto k = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
        k->setKlippetSource(std::string(kKlippetSourceLocal));
        k->setMine(true);
        k->setKlippetID(id);
        k->setBid("draft-" + std::to_string(id));
        const std::string folder = AppFolders::privateDataPath();
        std::filesystem::create_directories(folder);
        const std::string name = "draft" + std::to_string(id) + ".mp4";
        // Creates a file of zero length: the video exists under its name but has no content to
        // upload.
        if (emptyVideo) std::ofstream(folder + "/" + name).flush();
        else std::filesystem::copy_file(FeedClips::oneSecond(), folder + "/" + name,
                                        std::filesystem::copy_options::overwrite_existing);
        // Only the file name is stored, not the full path; the file itself was put in the private
        // data folder above.
        k->setMovieURL(name);
        k->setFirstFrameURL(name + ".jpg");
        k->setCaption("my draft");
        save();
        return k;
    }
    std::shared_ptr<Viewer> openLibrary(const std::shared_ptr<Klippet>& k) {
        auto viewer = Viewer::makeFromScene();
        auto source = std::make_shared<RHSingleKlippetFetchResultsController>();
        source->klippetBID = k->bid();
        // Sends the lookup of the bid to the own-data store, where draft() inserts its klippets.
        // The source and the library flag are both set before the push.
        source->localContext = true;
        viewer->fetchResultsController = source;
        viewer->libraryView = true;
        nav_->pushViewController(viewer, false);
        settle();
        return viewer;
    }

    std::unique_ptr<StorageServerDouble> storage_;
};

// The bar shows while the klippet in view plays, as its cell reports: opening the library viewer
// plays the draft, which brings the bar up. Outside library mode a playing cell shows no bar.
TEST_F(LibraryViewerTest, TheBarFollowsTheCellsPlayback) {
    auto k = draft(0);
    auto viewer = openLibrary(k);
    auto shown = onScreen(*viewer);
    EXPECT_EQ(shown.klippet, k);
    EXPECT_TRUE(shown.running);
    ASSERT_FALSE(klippetCellStatus_.empty());
    EXPECT_TRUE(klippetCellStatus_.back()) << "the cell reported its playback";
    EXPECT_FALSE(viewer->actionBarView()->isHidden());
    ASSERT_TRUE(driver_->findById("nonfeeds.post"));
    auto picture = driver_->screenshot();
    ASSERT_TRUE(picture);
    writeScreenshotIfAsked(picture, "nonfeeds_library.png");

    // Coming back to the app starts the row anew: the cell reports "not playing" first, and the bar
    // follows it down before it comes back up with the playback.
    std::vector<bool> bar;
    // Notes whether the bar is visible at every status report. The block refers to local
    // variables, so the observer is removed again before the test goes on.
    NotificationCenter::defaultCenter().addObserver(&bar, "KlippetCellStatusChange", [&](const Notification&) {
        bar.push_back(!viewer->actionBarView()->isHidden());
    });
    Application::shared().postWillResignActive();
    settle();
    Application::shared().postDidBecomeActive();
    settle();
    NotificationCenter::defaultCenter().removeObserver(&bar);
    EXPECT_EQ(bar, (std::vector<bool>{false, true}));

    nav_->popViewControllerAnimated(false);
    settle();
    // Forgets the reports of the library viewer, so the checks below can only be met by the second
    // viewer's cell.
    klippetCellStatus_.clear();
    Viewer::showSinglePlayer(*root_, storedKlippet(40, "e"), false, false);
    settle();
    EXPECT_TRUE(onScreen(*pushedViewer()).running);
    ASSERT_FALSE(klippetCellStatus_.empty());
    EXPECT_TRUE(klippetCellStatus_.back());
    EXPECT_TRUE(pushedViewer()->actionBarView()->isHidden());
}

TEST_F(LibraryViewerTest, APostedKlippetHasNoChangesFromTheBarOrTheSheet) {
    auto k = draft(77);
    auto viewer = openLibrary(k);
    // Posts the cell's report by hand, so the bar is up for the tap whatever the playback is doing
    // at that moment.
    NotificationCenter::defaultCenter().post("KlippetCellStatusChange", Value(true));
    ASSERT_TRUE(driver_->tap(*driver_->findById("nonfeeds.post")).ok());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"No changes"});
    // The first alert is closed before the sheet is tried; the second check expects exactly one
    // title and would find a leftover one.
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    ASSERT_TRUE(driver_->tap(*driver_->findById("nonfeeds.more")).ok());
    ASSERT_TRUE(topSheet());
    EXPECT_EQ(topSheet()->buttonTitles(), (std::vector<std::string>{"post", "delete", "cancel"}));
    ASSERT_TRUE(driver_->pressSheetButton("post").ok());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"No changes"});
    EXPECT_EQ(requestsTo("POST", "rest/v2/klippets"), 0u);
}

TEST_F(LibraryViewerTest, AnEmptyVideoFailsOnceAndRestoresTheId) {
    // A negative id differs both from 0 and from the positive id of a posted klippet, so finding
    // -5 again after the failure shows that the old value was put back.
    auto k = draft(-5, /*emptyVideo=*/true);
    auto viewer = openLibrary(k);
    viewer->uploadKlippet(k);
    settle();
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Network Issue"});
    EXPECT_EQ(k->klippetIDValue(), -5);
    EXPECT_FALSE(AppContext::localContext()->hasChanges()) << "the restored id is saved";
    EXPECT_FALSE(viewer->uploadProgress()->isShownToUser());
    // A timer left behind would still fire later and act on an upload that has already ended.
    EXPECT_FALSE(viewer->checkProgressTimer());
}

TEST_F(LibraryViewerTest, ASuccessfulUploadMovesTheRingAndRefreshesTheList) {
    auto k = draft(0);
    auto viewer = openLibrary(k);
    // Holding back the storage server keeps the upload under way, so the ring and the timer can be
    // examined before it completes.
    storage_->setHeld(true);
    viewer->uploadKlippet(k);
    ASSERT_TRUE(viewer->uploadProgress());
    EXPECT_TRUE(viewer->uploadProgress()->mode == ProgressHUD::Mode::AnnularDeterminate);
    // The ring is there as soon as uploadKlippet returns, while the timer appears only later, so
    // it has to be waited for. By then the ring stands at 0.1 or more.
    ASSERT_TRUE(waitFor([&] { return viewer->checkProgressTimer() != nullptr; }));
    EXPECT_GE(viewer->uploadProgress()->progress(), 0.1f);
    auto ring = viewer->uploadProgress();
    storage_->setHeld(false);
    // The end of an upload has two signs, the ring hidden and the timer gone, and both are
    // required here. The absence of an alert and the confirmed upload in the double's model then
    // tell success from failure.
    ASSERT_TRUE(waitFor([&] { return !ring->isShownToUser() && !viewer->checkProgressTimer(); }));
    EXPECT_TRUE(alertTitles().empty());
    bool confirmed = false;
    api_->withModel([&](OlderApiDouble::Model& m) { confirmed = !m.confirmedUploads.empty(); });
    EXPECT_TRUE(confirmed);

    // A second upload shows the same ring again.
    auto second = draft(0);
    viewer->uploadKlippet(second);
    EXPECT_EQ(viewer->uploadProgress(), ring);
    EXPECT_TRUE(ring->isShownToUser() || !ring->isFinished());
    // Lets the second upload run to its end, so it is not cut off by the teardown.
    ASSERT_TRUE(waitFor([&] { return !viewer->checkProgressTimer() && !ring->isShownToUser(); }));
}

TEST_F(LibraryViewerTest, TheWatchdogCancelsASlowUploadOnceUnderHalf) {
    // One value below the limit and one exactly on it: 0.3 is cancelled, 0.5 is left to go on.
    for (float at : {0.3f, 0.5f}) {
        SCOPED_TRACE(at);
        auto k = draft(0);
        auto viewer = openLibrary(k);
        storage_->setHeld(true);
        viewer->uploadKlippet(k);
        ASSERT_TRUE(waitFor([&] { return viewer->checkProgressTimer() != nullptr; }));
        std::string bid;
        // The double has already counted past the klippet it just made, so the newest is nextId -
        // 1: with nextId at 8 the bid is "k7". It is read after the timer appeared, when the
        // server has the klippet.
        api_->withModel([&](OlderApiDouble::Model& m) { bid = "k" + std::to_string(m.nextId - 1); });
        // The held server lets no real progress through, so the value the watchdog will compare is
        // set by hand.
        viewer->uploadProgress()->setProgress(at);
        driver_->advance(RHNonFeedsKlippetsViewController::kUploadWatchdogSeconds + 1);
        if (at < 0.5f) {
            // Cancelling also removes the klippet from the server, with exactly one request, and
            // gives the draft back the id 0 it had before the upload.
            ASSERT_TRUE(waitFor([&] { return requestsTo("DELETE", "rest/v2/klippets/" + bid) == 1; }));
            EXPECT_EQ(alertTitles(), std::vector<std::string>{"Network Issue"});
            EXPECT_EQ(k->klippetIDValue(), 0);
            // The server is released only after the cancel, so a late result of the cancelled job
            // has its chance to arrive. The list of alerts must still hold one title afterwards.
            storage_->setHeld(false);
            drain(0.5);
            EXPECT_EQ(alertTitles(), std::vector<std::string>{"Network Issue"}) << "the cancelled job's failure is silent";
            // Closes the alert before the next pass, which expects none.
            ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
        } else {
            EXPECT_TRUE(alertTitles().empty());
            EXPECT_EQ(requestsTo("DELETE", "rest/v2/klippets/" + bid), 0u);
            storage_->setHeld(false);
            // At half or more the upload is left alone, so once the server answers it runs to its
            // end and the ring goes away.
            ASSERT_TRUE(waitFor([&] { return !viewer->uploadProgress()->isShownToUser(); }));
        }
        nav_->popViewControllerAnimated(false);
        settle();
    }
}

}  // namespace
}  // namespace rh::test
