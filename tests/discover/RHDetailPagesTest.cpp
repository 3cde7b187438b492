// The hashtag page and the song page: their links (pushed, presented, featured, ignored), sorting
// with its overlay and held rows, the official mark and the ranks, the header layout, the viewer,
// the store and video links, the hashtag's create menu (captions, import-only hashtags, closing,
// shooting on either system), the fixed song (stored, damaged, downloaded, cancelled), the duet's
// movie (kept, fetched again, failed, timed out) and the song page's shoot now (banned, damaged file,
// inspired caption).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "../shell/ShellTestSupport.h"
#include "DiscoverTestSupport.h"
#include "capture/RHCreateViewController.h"
#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "content/ManualSelectLanguage.h"
#include "content/QFBlobDownloadManager.h"
#include "discover/RHDetailPageSupport.h"
#include "discover/RHPageGridCells.h"
#include "discover/RHSongDetailCollectionViewController.h"
#include "discover/RHTagDetailViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/NotificationCenter.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/RHShellNeighbours.h"
#include "shell/ShellDialogSinks.h"
#include "common/CommonSeams.h"
#include "songs/RHFromLibraryTapped.h"
#include "songs/RHMusicFetchingViewController.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "support/net/LoopbackServer.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// These paths serve three purposes: SetUp registers an endpoint under each one, the tests use them
// as keys for canned rows and simulated failures, and they name the path when requests are
// counted. Using the same constant everywhere keeps a canned answer and the request that collects
// it on the same key.
constexpr const char* kTagPopular = "rest/v2/klippets/listByTag4Popular";
constexpr const char* kTagRecent = "rest/v2/klippets/listByTag4Recent";
constexpr const char* kSongPopular = "rest/v2/klippets/listByTrack4Popular";
constexpr const char* kSongRecent = "rest/v2/klippets/listByTrack4Recent";

// Builds count rows with consecutive ids starting at first, so klippetRows(10, 2) gives klippetId
// 10 and 11 with bid "k10" and "k11". The movieURL key is left out altogether when movieBase is
// empty, which gives the page rows without a movie. Tests use separate id ranges for the popular
// and recent lists so that the two stay distinguishable.
Value klippetRows(int first, int count, const std::string& movieBase = "") {
    Value rows = Value::array();
    for (int i = first; i < first + count; ++i) {
        Value row{{"klippetId", i}, {"bid", "k" + std::to_string(i)}};
        if (!movieBase.empty()) row.set("movieURL", movieBase + "/v/k" + std::to_string(i) + ".mp4");
        rows.push_back(std::move(row));
    }
    return rows;
}

// Stands in for the stand-alone viewer: what the page handed it.
class TagViewer : public ViewController, public RHKlippetViewerScreen {
public:
    // The setters only store what the page passed, and the refresh and preload settings are
    // accepted without being recorded. path and tag are optional so that a test can tell "not
    // handed over" from a real value such as index path 0,0. The two flags start as false, so a
    // false flag can also mean that the setter was not called.
    void setViewerList(std::shared_ptr<RHFetchResultsController> l) override { list = std::move(l); }
    void setViewerStartIndexPath(IndexPath p) override { path = p; }
    void setAllowEnterSongDetail(bool a) override { song = a; }
    void setAllowEnterProfile(bool a) override { profile = a; }
    void setViewerNeedRefresh(bool) override {}
    void setViewerPreLoad(bool) override {}
    void setBindTagName(std::optional<std::string> t) override { tag = std::move(t); }
    std::shared_ptr<RHFetchResultsController> list;
    std::optional<IndexPath> path;
    bool song = false, profile = false;
    std::optional<std::string> tag;
};

// A web page scene's first screen.
class WebPage : public ViewController, public RHWebPageScreen {
public:
    // Records the address and the presented flag so that a test can check them after the page has
    // opened a video link. The tests reach the instance through webPages, because the scene itself
    // hands out the navigation controller around it.
    void setUrl(std::string u) override { url = std::move(u); }
    void setPresented(bool p) override { presented = p; }
    std::string url;
    bool presented = false;
};

// Fixture for both detail pages. Scene factories replace the viewer, the web page and the camera
// with recording screens, and the service endpoints answer from a shared State that the tests fill
// before opening a page. A typical test sets its answers, opens the page by a link or showMe,
// waits for the request and its effect, and then inspects the page, the recorders, the analytics
// labels or the dialogs.
class DetailPagesTest : public DiscoverTest {
protected:
    // The base set-up runs first because the code below already uses its service double. The
    // system version is pinned to 9.0 since shooting and duets behave differently on older
    // systems; tests that need 7.1 switch to it themselves, and TearDown resets the device.
    void SetUp() override {
        DiscoverTest::SetUp();
        Device::setSystemVersion("9.0");
        installShellDialogSinks();
        const char* shared = AppStoryboard::sharedStoryboard();
        // The factory runs each time the scene is instantiated and appends a new recorder, so
        // viewers.size() tells how many viewers were opened and the last element is the newest.
        // The same scheme is used for webPages and captures.
        Storyboard::registerScene(shared, "nonfeeds", [this] {
            viewers.push_back(std::make_shared<TagViewer>());
            return viewers.back();
        });
        Storyboard::registerScene(shared, "RHWebNav", [this] {
            webPages.push_back(std::make_shared<WebPage>());
            return NavigationController::withRootViewController(webPages.back());
        });
        RHCreateViewController::registerScenes();
        // The camera placeholder is wrapped in an RHNavigationController because that is where the
        // pages leave the klippet being made. Tests cast the presented controller to this type and
        // read klippet() from it, so a plain navigation controller here would make those casts
        // yield null.
        Storyboard::registerScene(AppStoryboard::mainStoryboard(), "captureNav", [this] {
            captures.push_back(std::make_shared<RHCapturePlaceholder>());
            return RHNavigationController::withRoot(captures.back());
        });
        Storyboard::registerScene(AppStoryboard::musicStoryboard(), "selectMusicTagsNav", [] {
            return RHNavigationController::withRoot(std::make_shared<RHPlaceholderScreen>());
        });
        Storyboard::registerScene(AppStoryboard::musicStoryboard(), RHMusicFetchingViewController::kSceneIdentifier,
                                  [] { return RHMusicFetchingViewController::makeFromScene(); });
        RHTagDetailViewController::registerScene();
        RHSongDetailCollectionViewController::registerScenes();
        // Both callbacks merely answer true, so a store link counts as opened without anything
        // further happening. The tests read the addresses from Application's openedUrls().
        Application::shared().setUrlOpener([](const std::string&) { return true; },
                                           [](const std::string&) { return true; });
        // The handlers capture this copy of the shared pointer rather than the fixture, so the
        // state lives as long as any handler that may still run. They take the mutex because a
        // test can change the answers while a request is being served.
        auto state = state_;
        // A hashtag that was not given to answerTag gets a 404 failure, so a test that needs the
        // record must call answerTag before opening the link.
        double_->endpoint("GET", "rest/v2/tags", [state](const RecordedRequest& r) {
            std::lock_guard lock(state->mu);
            auto found = state->tags.find(r.param("tag"));
            if (found == state->tags.end()) return ServiceDouble::failure("404", "no such tag");
            return ServiceDouble::ok(found->second);
        });
        // One handler serves all four list paths, each with its own copy of the path as key. A
        // simulated failure is checked first and wins over stored rows, and a path without rows
        // answers with an empty content list rather than an error. The request's parameters are
        // ignored, so the same rows come back whatever offset is asked for.
        for (const char* path : {kTagPopular, kTagRecent, kSongPopular, kSongRecent}) {
            double_->endpoint("GET", path, [state, path = std::string(path)](const RecordedRequest&) {
                std::lock_guard lock(state->mu);
                if (state->failing.count(path)) return ServiceDouble::failure("500", "down");
                return ServiceDouble::ok(Value{{"content", state->rows.count(path) ? state->rows[path] : Value::array()}});
            });
        }
    }
    // The create menu is attached to the window and not to its page, so popping the page does not
    // remove it and it is taken off here. The loop walks a copy of the subview list because
    // removing a view changes the list. The base tear-down comes last, since window_ is still
    // needed above and the static resets should happen while the fixture is intact.
    void TearDown() override {
        const auto shown = window_->subviews();
        for (const auto& w : shown) {
            if (w && w->accessibilityIdentifier() == "createMenu") w->removeFromSuperview();
        }
        viewers.clear();
        webPages.clear();
        captures.clear();
        Device::resetForTesting();
        CommonSeams::resetForTesting();
        QFBlobDownloadManager::resetForTesting();
        DiscoverTest::TearDown();
    }

    // Holds the canned service answers: tags is keyed by hashtag name, while rows and failing are
    // keyed by request path. The members must be read and written with mu held, which the helpers
    // below and the endpoint handlers do.
    struct State {
        std::mutex mu;
        std::map<std::string, Value> tags;
        std::map<std::string, Value> rows;
        std::set<std::string> failing;
    };
    // Writes the name into the record itself, so a test passes only the fields it cares about, or
    // an empty dictionary. A second call with the same name replaces the earlier record.
    void answerTag(const std::string& name, Value record) {
        record.set("tag", name);
        std::lock_guard lock(state_->mu);
        state_->tags[name] = std::move(record);
    }
    void answerRows(const std::string& path, Value rows) {
        std::lock_guard lock(state_->mu);
        state_->rows[path] = std::move(rows);
    }
    // Switches the failure for one path on or off without touching its stored rows, which are
    // served again once the failure is lifted. Lifting a failure that was not set does nothing.
    void failRows(const std::string& path, bool fail) {
        std::lock_guard lock(state_->mu);
        if (fail)
            state_->failing.insert(path);
        else
            state_->failing.erase(path);
    }
    // Calls the page's link handler directly with the argument shape it expects, a dictionary
    // under "requestParams". No address is parsed on this route, so numbers and flags are passed
    // as text, such as "1" for present.
    static void link(Value::Dictionary params) {
        RHTagDetailViewController::processScheme(Value{{"requestParams", Value(std::move(params))}});
    }
    // Looks only at the top of the pushed stack and returns null when another screen is there. A
    // presented hashtag page is therefore not found this way; the link test goes through
    // presentedViewController for that. The stack must not be empty.
    std::shared_ptr<RHTagDetailViewController> pushedTagPage() {
        return std::dynamic_pointer_cast<RHTagDetailViewController>(nav_->viewControllers().back());
    }
    // Opens "summer" (pushed) and waits for its first page and its record.
    std::shared_ptr<RHTagDetailViewController> openSummer() {
        // The "summer" record has to be set with answerTag beforehand. The call returns null when
        // no hashtag page was pushed, so callers assert on the result before using it.
        link({{"tagName", Value("summer")}});
        settle();
        auto page = pushedTagPage();
        if (!page) return nullptr;
        // The record and the first list page come from separate requests and may arrive in either
        // order, so both are awaited. requestsTo counts requests and not processed answers, which
        // is why pumping and settling follow before the page is handed back. A timeout is not
        // reported here; the caller's own checks show it.
        waitFor([&] { return requestsTo(kTagPopular) >= 1 && page->klippetTag != nullptr; }, 60);
        pump(0.5);
        settle();
        return page;
    }
    // Returns the recorded requests themselves, for tests that look at parameters such as tag,
    // offset or trackId. Where only the number matters, the tests use requestsTo.
    std::vector<RecordedRequest> requestsOf(const std::string& path) const {
        return double_->service().requestsTo(path);
    }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> titles;
        for (auto& a : AlertView::visibleAlerts()) titles.push_back(a->title());
        return titles;
    }
    std::shared_ptr<RHCreateViewController> menuOf(RHTagDetailViewController& page) { return page.createVC; }
    // A catalogue track of the server store.
    std::shared_ptr<Track> serverTrack(int64_t id, const std::string& source = "it") {
        // The number is stored both as the internal id and as the text id, so serverTrack(42)
        // yields 42, "42" and the title "song 42". No artist is set, which the song page's title
        // test depends on. The track is saved before it is returned so that a link carrying its id
        // can find it in the store.
        auto t = *AppContext::remoteContext()->insertNew<Track>("Track");
        t->setTrackInternalID(id);
        t->setTrackID(std::to_string(id));
        t->setTrackSource(source);
        t->setTitle(std::string("song ") + std::to_string(id));
        save();
        return t;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::shared_ptr<TagViewer>> viewers;
    std::vector<std::shared_ptr<WebPage>> webPages;
    std::vector<std::shared_ptr<RHCapturePlaceholder>> captures;
};

// ---- Hashtag page ----

TEST_F(DetailPagesTest, TagLinksOpenPushedPresentedFeaturedOrNothing) {
    // The answers are in place before the first link because the page asks for its record and rows
    // as soon as it opens. The three rows also give the grid a definite count to wait for.
    answerTag("summer", Value{{"desc", "hot"}});
    answerRows(kTagPopular, klippetRows(1, 3));

    // Pushed, popular first page of the hashtag.
    link({{"tagName", Value("summer")}, {"sort", Value("time")}});
    settle();
    auto page = pushedTagPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitForRequests(kTagPopular, 1));
    auto first = requestsOf(kTagPopular).front();
    EXPECT_EQ(first.param("tag"), "summer");
    EXPECT_EQ(first.param("offset"), "0");
    EXPECT_EQ(requestsOf(kTagRecent).size(), 0u) << "\"sort=time\" still lands on popular";
    ASSERT_TRUE(page->headerView);
    EXPECT_EQ(page->headerView->recentPopuSeg->selectedSegmentIndex(), 0);
    EXPECT_FALSE(page->navigationItem().leftBarButtonItem()) << "a pushed page has no close button";
    EXPECT_TRUE(waitFor([&] { return page->collectionView()->numberOfItemsInSection(0) == 3; }, 60));
    EXPECT_EQ(page->navigationItem().title, "#summer ");
    settle();
    reviewShot("tag_page");
    nav_->popToRootViewControllerAnimated(false);
    settle();

    // Featured: the tag name is ignored, no hashtag is sent, no creation.
    const size_t before = requestsOf(kTagPopular).size();
    link({{"tagName", Value("1")}, {"featured", Value("1")}});
    settle();
    auto featured = pushedTagPage();
    ASSERT_TRUE(featured);
    EXPECT_TRUE(featured->featured);
    // The pushed page has already made popular requests, so the test waits for one more than the
    // count taken before the link. Only then is the last recorded request sure to be the featured
    // page's, whose missing "tag" parameter is checked next.
    ASSERT_TRUE(waitForRequests(kTagPopular, before + 1));
    EXPECT_FALSE(requestsOf(kTagPopular).back().params.count("tag"));
    EXPECT_EQ(featured->navigationItem().title, "featured");
    EXPECT_TRUE(featured->headerView->btnPost->isHidden());
    EXPECT_TRUE(featured->headerView->btnFollow->isHidden());
    nav_->popToRootViewControllerAnimated(false);
    settle();

    // No tag name, or an empty one: nothing opens.
    link({{"present", Value("1")}});
    link({{"tagName", Value("")}});
    settle();
    // A count of one means that only the root is left, so neither of the two links pushed a page.
    // The presented controller is checked as well because the first link asked for presentation.
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_EQ(nav_->presentedViewController(), nullptr);

    // Presented: the close button, and back dismisses.
    link({{"tagName", Value("summer")}, {"present", Value("1")}});
    settle();
    // A presented page comes inside its own navigation controller, which is what gives it a bar
    // for the close button. The hashtag page is the first and only screen looked up there, and
    // calling back() on it must remove the whole presentation.
    auto* presented = dynamic_cast<NavigationController*>(nav_->presentedViewController());
    ASSERT_TRUE(presented);
    auto modal = std::dynamic_pointer_cast<RHTagDetailViewController>(presented->viewControllers().front());
    ASSERT_TRUE(modal);
    ASSERT_TRUE(modal->navigationItem().leftBarButtonItem());
    modal->back();
    settle();
    EXPECT_EQ(nav_->presentedViewController(), nullptr);
}

TEST_F(DetailPagesTest, SortingAsksOncePerOrderShowsOneOverlayAndMarksTheOfficialKlippet) {
    // The official id 2 lies in the middle of the popular rows 1 to 3, so the mark belongs to item
    // 1 of the grid and not to item 0. The recent list uses ids 10 and 11 and differs in length,
    // so a mix-up of the two orders would change the item count.
    answerTag("summer", Value{{"officialKlippetId", 2}});
    answerRows(kTagPopular, klippetRows(1, 3));
    answerRows(kTagRecent, klippetRows(10, 2));
    auto page = openSummer();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->collectionView()->numberOfItemsInSection(0) == 3; }, 60));
    settle();
    auto official = std::dynamic_pointer_cast<RHTagKlippetCollectionViewCell>(
        page->collectionView()->cellForItemAtIndexPath(IndexPath{0, 1}));
    ASSERT_TRUE(official);
    EXPECT_TRUE(official->offical);
    ASSERT_TRUE(page->officalKlippet);
    EXPECT_EQ(page->officalKlippet->klippetIDValue(), 2);
    EXPECT_FALSE(std::dynamic_pointer_cast<RHTagKlippetCollectionViewCell>(
                     page->collectionView()->cellForItemAtIndexPath(IndexPath{0, 0}))
                     ->offical);

    auto seg = page->headerView->recentPopuSeg;
    // Sets the segment and then calls the page's handler by hand, in that order, because the
    // handler is given the control and has to find the new index in it.
    auto choose = [&](int index) {
        seg->setSelectedSegmentIndex(index);
        page->recentPopusegmentChanged(*seg);
    };
    // Two quick switches: one overlay, hidden after the content changes.
    choose(1);
    auto hud = page->currentHud();
    ASSERT_TRUE(hud);
    choose(0);
    EXPECT_EQ(page->currentHud(), hud) << "the overlay on screen is reused";
    ASSERT_TRUE(waitFor([&] { return requestsTo(kTagRecent) >= 1; }, 60));
    pump(0.5);
    settle();
    EXPECT_FALSE(hud->isShownToUser());
    choose(1);
    settle();
    choose(0);
    settle();
    // Popular was asked once when the page opened and recent once on the first switch. The later
    // switches back and forth are served from the rows the page holds, so both counts stay at one.
    EXPECT_EQ(requestsTo(kTagPopular), 1u);
    EXPECT_EQ(requestsTo(kTagRecent), 1u) << "each order is asked once";

    // A memory warning drops the held rows: the hashtag page asks again.
    page->didReceiveMemoryWarning();
    choose(1);
    ASSERT_TRUE(waitFor([&] { return requestsTo(kTagRecent) >= 2; }, 60));
    pump(0.5);
    settle();

    // A failed switch empties the grid: status 2, the label shows.
    failRows(kTagPopular, true);
    // The held popular rows have to be dropped first, otherwise the switch would show them and the
    // failing endpoint would not be reached. Popular had one request so far, so the second one is
    // the request that fails.
    page->didReceiveMemoryWarning();
    choose(0);
    ASSERT_TRUE(waitFor([&] { return requestsTo(kTagPopular) >= 2; }, 60));
    // Waits for both effects together, because a grid without items alone could also be a passing
    // state while the list is being exchanged. The pump inside the condition lets the failed
    // answer reach the page between two checks.
    EXPECT_TRUE(waitFor(
        [&] {
            pump(0.1);
            return page->collectionView()->numberOfItemsInSection(0) == 0 && !page->headerView->noKlippetLabel->isHidden();
        },
        60));
    EXPECT_FALSE(page->currentHud()->isShownToUser());
}

// The width in points of what a view draws (columns holding any opaque pixel).
double inkWidth(View& view) {
    ImagePtr image = Renderer(2).renderView(view);
    // The start values lie outside the image on both sides, so the first opaque pixel sets both
    // ends and an image without one leaves last below first. Pixels of at most half opacity are
    // skipped, which keeps faint edge smoothing from widening the result.
    int first = image->pixelWidth(), last = -1;
    for (int y = 0; y < image->pixelHeight(); ++y)
        for (int x = 0; x < image->pixelWidth(); ++x)
            if (image->bitmap().colorAt(x, y).alpha > 0.5) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    // Measures the span from the first to the last inked column, gaps included, and converts
    // pixels to points. With ink in columns 10 to 49 at two pixels per point this gives 40 / 2 =
    // 20. A view that draws nothing yields 0.
    return last < first ? 0 : double(last - first + 1) / image->scale();
}

TEST_F(DetailPagesTest, ATitleThatFitsTheBarIsNotCut) {
    // The comparison below reads actual pixels, so the rendering hooks are installed before the
    // page is opened and its title is laid out.
    installRenderingHooks();
    answerTag("summer", Value::dictionary());
    auto page = openSummer();
    ASSERT_TRUE(page);
    NavigationBar& bar = nav_->navigationBar();
    auto title = std::dynamic_pointer_cast<Label>(bar.titleView());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "#summer ");
    ASSERT_TRUE(bar.titleFont);
    EXPECT_EQ(title->font(), *bar.titleFont) << "the title is shown in the bar's font";
    EXPECT_GE(title->frame().width(), title->intrinsicContentSize().width);
    // Drawn whole: as wide as the same title given all the room it could want.
    auto roomy = std::make_shared<Label>(Rect(0, 0, title->frame().width() + 200, title->frame().height()));
    roomy->setFont(title->font());
    roomy->setTextColor(title->textColor());
    roomy->setText(title->text());
    // Without this check two labels that draw nothing would both measure 0 and pass the
    // comparison. The tolerance of one point on the next line equals two pixels at the scale
    // inkWidth uses.
    EXPECT_GT(inkWidth(*roomy), 0);
    EXPECT_NEAR(inkWidth(*title), inkWidth(*roomy), 1.0);
    reviewShot("tag_title");
}

TEST_F(DetailPagesTest, TheHeaderTakesTheSwitchHeightAndCentresTheEmptyLabel) {
    answerTag("summer", Value::dictionary());
    auto page = openSummer();
    ASSERT_TRUE(page);
    auto header = page->headerView;
    struct LayoutCase {
        double viewHeight, labelHeight, constant;
    };
    // The constant counts from the top, past the 300-point header. A view of 568 leaves 268 below
    // it, and a 20-point label centred there starts 124 further down, at 424. A view of 320 leaves
    // only 20, where plain centring would give 300; the expected 330 shows that the label keeps at
    // least 30 points below the header.
    for (const LayoutCase& c : {LayoutCase{568, 20, 424}, LayoutCase{320, 20, 330}}) {
        Rect frame = page->view()->frame();
        frame.size.height = c.viewHeight;
        page->view()->setFrame(frame);
        Rect label = header->noKlippetLabel->frame();
        label.size.height = c.labelHeight;
        header->noKlippetLabel->setFrame(label);
        page->viewDidLayoutSubviews();
        const Rect seg = header->recentPopuSeg->frame();
        // The switch has to end at 294, which leaves 6 points to the bottom of the 300-point
        // header checked on the next line. Both values are the same for the tall and the short
        // view.
        EXPECT_EQ(seg.y() + seg.height(), 294);
        EXPECT_EQ(page->collectionView()->collectionViewLayout().headerReferenceSize, Size(320, 300));
        EXPECT_DOUBLE_EQ(header->noKlippetLableVCons->constant(), c.constant) << "view " << c.viewHeight;
    }
}

TEST_F(DetailPagesTest, ATapOpensTheViewerOnACopyWithTheHashtag) {
    answerTag("summer", Value::dictionary());
    answerRows(kTagPopular, klippetRows(1, 4));
    auto page = openSummer();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->collectionView()->numberOfItemsInSection(0) == 4; }, 60));
    settle();
    ASSERT_TRUE(driver_.tapItem(*page->collectionView(), IndexPath{0, 2}).ok());
    settle();
    ASSERT_EQ(viewers.size(), 1u);
    auto viewer = viewers.front();
    EXPECT_EQ(nav_->viewControllers().back(), viewer);
    EXPECT_EQ(viewer->tag, std::optional<std::string>("summer"));
    EXPECT_TRUE(viewer->profile);
    EXPECT_TRUE(viewer->song);
    EXPECT_EQ(viewer->path, (std::optional<IndexPath>(IndexPath{0, 2})));
    ASSERT_TRUE(viewer->list);
    // The viewer must get a controller of its own rather than the page's, yet with the same four
    // objects. The index path 0,2 from the grid therefore points at the same klippet in the copy.
    EXPECT_NE(viewer->list, page->fetchedResultsController()) << "a copy kept in step";
    EXPECT_EQ(viewer->list->numberOfFetchedObjects(), 4u);
    EXPECT_EQ(lastLabel("ClickOneThumbnail"), std::optional<std::string>("TagDetail"));
}

TEST_F(DetailPagesTest, FixedSongLinksOpenOnlyWebAddresses) {
    // The tracking parameters are joined with "?" when the address has no query and with "&" when
    // it already has one, as the next expectation shows with "?i=1". A fixed "?" would spoil the
    // second form.
    EXPECT_EQ(detail_page::storeBuyAddress("https://s.example/a"), "https://s.example/a?at=Kq3mWz&ct=lsb_song_detail");
    EXPECT_EQ(detail_page::storeBuyAddress("https://s.example/a?i=1"),
              "https://s.example/a?i=1&at=Kq3mWz&ct=lsb_song_detail");
    struct LinkCase {
        const char* buy;
        const char* video;
        bool opens;
    };
    for (const LinkCase& c : {LinkCase{"https://s.example/a", "https://v.example/w", true},
                              LinkCase{"javascript:x", "javascript:x", false},
                              LinkCase{"file:///etc/passwd", "tel:123", false}}) {
        // A hashtag per case: the stored copy of an earlier case would answer first.
        const std::string name = "fixed" + std::to_string(webPages.size()) + c.buy;
        // The service delivers ext as a string that itself contains JSON, which is why a raw
        // literal is glued together around the two links. The page has to parse that string before
        // it knows the fixed song's addresses.
        answerTag(name, Value{{"ext", Value(std::string(R"({"fixedTrack":{"trackId":7,"title":"Cover","buyLink":")") +
                                                c.buy + R"(","youtubeLink":")" + c.video + R"("}})")}});
        link({{"tagName", Value(name)}});
        settle();
        auto page = pushedTagPage();
        ASSERT_TRUE(page);
        // Waits for ext as well as for the record, since the fixed song is inside ext and both
        // button handlers called below need it.
        ASSERT_TRUE(waitFor([&] { pump(0.1); return page->klippetTag != nullptr && page->klippetTag->ext(); }, 60));
        pump(0.5);
        const size_t opened = Application::shared().openedUrls().size();
        const size_t pages = webPages.size();
        page->buyOniTunes();
        page->openYoutube();
        settle();
        // The counts taken before the two calls make each case independent of the earlier ones: an
        // https link adds exactly one, while the javascript, file and tel forms add nothing and
        // leave both lists as they were.
        EXPECT_EQ(Application::shared().openedUrls().size(), opened + (c.opens ? 1 : 0)) << c.buy;
        EXPECT_EQ(webPages.size(), pages + (c.opens ? 1 : 0)) << c.video;
        if (c.opens) {
            EXPECT_EQ(Application::shared().openedUrls().back(), "https://s.example/a?at=Kq3mWz&ct=lsb_song_detail");
            EXPECT_EQ(lastLabel("buySound"), std::optional<std::string>("Cover"));
            EXPECT_EQ(lastLabel("viewOnYoutube"), std::optional<std::string>("Cover"));
            EXPECT_EQ(webPages.back()->url, "https://v.example/w");
            EXPECT_TRUE(webPages.back()->presented);
            auto* web = dynamic_cast<NavigationController*>(page->presentedViewController());
            ASSERT_TRUE(web);
            EXPECT_EQ(web->title(), "YouTube");
            settle();
            page->dismissViewControllerAnimated(false);
            settle();
        }
        nav_->popToRootViewControllerAnimated(false);
        settle();
    }
}

// ---- Creation ----

TEST_F(DetailPagesTest, TheMenuFollowsTheFirstRecordAndCaptionsTheKlippet) {
    // The stored copy has no fixed song; the service's copy does: the first menu stays.
    auto stored = *AppContext::remoteContext()->insertNew<KlippetTag>("KlippetTag");
    // This record is saved before the page opens, so the page finds it ahead of the service's
    // answer and builds its menu from it. It carries no ext and therefore no fixed song.
    stored->setTagName(std::string("summer"));
    stored->setVideoCaption(std::string("Join us"));
    save();
    answerTag("summer", Value{{"videoCaption", "Join us"},
                              {"ext", R"({"fixedTrack":{"trackId":7,"previewUri":"https://x/p.m4a"}})"}});
    auto page = openSummer();
    ASSERT_TRUE(page);
    // ext exists only in the service's copy, so its appearance proves that the second record has
    // arrived. Checking the menu any earlier would not show whether the page keeps it when the
    // record changes.
    ASSERT_TRUE(waitFor([&] { pump(0.1); return page->klippetTag && page->klippetTag->ext(); }, 60));
    auto menu = page->createVC;
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->pickMusicView()) << "the menu of the first record, with song choice";
    EXPECT_TRUE(menu->view()->isHidden());
    // The menu sits on the window and is as high as the whole screen, so it also covers the bars
    // outside the page's view. It is created hidden and is only shown by createUsingCurrentTag.
    EXPECT_EQ(menu->view()->superview(), window_.get());
    EXPECT_EQ(menu->view()->frame(), Rect(0, 0, page->view()->bounds().width(), Screen::mainBounds().height()));
    // The hashtag's own caption is used when it has one, with a space added so that the user can
    // type on. Without one the caption is built from the name, as "#imp " in the import-only test.
    EXPECT_EQ(page->configKlippetCaption(), "Join us ");

    page->createUsingCurrentTag();
    EXPECT_FALSE(menu->view()->isHidden());
    EXPECT_EQ(lastLabel("shoot"), std::optional<std::string>("KlippetTagCreate"));
    // Its close button hides it again.
    auto close = driver_.findById(RHCreateViewController::kDismissId);
    ASSERT_TRUE(close);
    ASSERT_TRUE(driver_.tap(*close).ok());
    settle();
    EXPECT_TRUE(menu->view()->isHidden());

    // Shoot first on system 9: no song, the original sound, the caption, the camera.
    page->createUsingCurrentTag();
    ASSERT_TRUE(driver_.tap(*driver_.findById(RHCreateViewController::kShootFirstId)).ok());
    settle();
    ASSERT_EQ(captures.size(), 1u);
    auto* flow = dynamic_cast<RHNavigationController*>(page->presentedViewController());
    ASSERT_TRUE(flow);
    ASSERT_TRUE(flow->klippet());
    EXPECT_FALSE(flow->klippet()->song());
    EXPECT_EQ(flow->klippet()->caption(), std::optional<std::string>("Join us "));
    EXPECT_EQ(flow->klippet()->videoSourceValue(), 1);
    EXPECT_EQ(captures.front()->calls, (std::vector<std::string>{"setOriginalSoundCapture YES"}));
    settle();
    page->dismissViewControllerAnimated(false);
    settle();
    settle();

    // On system 7.1 the random song stays.
    Device::setSystemVersion("7.1");
    // Calls the handler directly instead of tapping the menu, so only the system version differs
    // from the shoot above. On 9.0 the klippet had no song and the camera was told to record
    // original sound; here the klippet keeps a song and the camera gets no such call.
    page->shootFirst(nullptr);
    settle();
    auto* older = dynamic_cast<RHNavigationController*>(page->presentedViewController());
    ASSERT_TRUE(older && older->klippet());
    EXPECT_TRUE(older->klippet()->song());
    EXPECT_TRUE(captures.back()->calls.empty());
    settle();
    page->dismissViewControllerAnimated(false);
    settle();
    settle();

    // Imports: the source and the empty movie.
    page->importPhotoSlideshow(nullptr);
    // The importer is kept by the page, and its klippet is prepared as soon as the import starts.
    // It can therefore be inspected without choosing any photo: it has the source value 4 and the
    // same caption as a camera klippet.
    ASSERT_TRUE(page->importer());
    EXPECT_EQ(page->importer()->klippet->videoSourceValue(), 4);
    EXPECT_EQ(page->importer()->klippet->movieURL(), std::optional<std::string>("have empty movie"));
    EXPECT_EQ(page->importer()->klippet->caption(), std::optional<std::string>("Join us "));
}

TEST_F(DetailPagesTest, ImportOnlyHashtagsOpenTheImportChoiceAndTheEntranceNamesTheEvent) {
    // The tagType of 1 is what makes createUsingCurrentTag offer a sheet of import choices instead
    // of the menu. The entranceType "2" in the link changes only the label of the shoot event,
    // from "KlippetTagCreate" in the menu test to "SearchTagCreate" here.
    answerTag("imp", Value{{"tagType", 1}});
    link({{"tagName", Value("imp")}, {"entranceType", Value("2")}});
    settle();
    auto page = pushedTagPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { pump(0.1); return page->klippetTag && page->klippetTag->tagTypeValue() == 1; }, 60));
    EXPECT_EQ(page->configKlippetCaption(), "#imp ");
    page->createUsingCurrentTag();
    settle();
    EXPECT_EQ(lastLabel("shoot"), std::optional<std::string>("SearchTagCreate"));
    EXPECT_TRUE(page->createVC->view()->isHidden()) << "the menu never shows";
    EXPECT_TRUE(driver_.dumpDialogs().find("video") != std::string::npos) << driver_.dumpDialogs();
    ASSERT_TRUE(driver_.pressSheetButton("video").ok());
    settle();
    ASSERT_TRUE(page->importer());
    EXPECT_EQ(page->importer()->klippet->videoSourceValue(), 2);
}

TEST_F(DetailPagesTest, TheFixedSongIsUsedCheckedDownloadedOrCancelled) {
    // The loopback server gives real downloads without leaving the machine. One song is delivered
    // at once and the other in small portions, so that a cancel can still catch the second one in
    // progress.
    LoopbackServer media;
    media.routeText("GET", "/p/good.m4a", 200, std::string(8000, 'a'), "audio/mp4");
    media.routeDrip("/p/slow.m4a", 400000, 1000, 0.05);
    const std::string base = "http://127.0.0.1:" + std::to_string(media.port());
    answerTag("fixed", Value{{"ext", R"({"fixedTrack":{"trackId":77,"title":"T","previewUri":")" + base +
                                         R"(/p/good.m4a"}})"}});
    link({{"tagName", Value("fixed")}});
    settle();
    auto page = pushedTagPage();
    ASSERT_TRUE(page);
    // The menu is built from the hashtag's record, so its existence shows that the record and its
    // fixed song have been read. Such a menu has no music choice, because the song is already
    // settled.
    ASSERT_TRUE(waitFor([&] { pump(0.1); return page->createVC != nullptr; }, 60));
    auto menu = page->createVC;
    EXPECT_FALSE(menu->pickMusicView()) << "the song-bound menu";
    auto label = std::dynamic_pointer_cast<Label>(menu->shootVideoView()->viewWithTag(1));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "shoot\nnow");

    // A damaged file in the cache: the alert, the file goes, nothing opens.
    auto track = *AppContext::localContext()->insertNew<Track>("Track");
    // The id and address match the fixed song in the hashtag's record, and the track is saved
    // locally so that the page finds it. The cached file is named after the last part of the
    // address, which is why good.m4a is the file to damage.
    Value fixed{{"trackId", 77}, {"title", "T"}, {"previewUri", base + "/p/good.m4a"}};
    ASSERT_TRUE(track->fromDictionary(fixed));
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    const std::string target = AppFileManager::cachePath() + "/good.m4a";
    { std::ofstream(target) << "bad"; }
    // The callback is meant for a usable song, so reaching it fails the test. Deleting the damaged
    // file matters for the next step: with it gone, the following tap has to download the song
    // again.
    page->prepareSong(fixed, [&](const std::shared_ptr<Track>&) { ADD_FAILURE() << "a damaged song was used"; });
    settle();
    EXPECT_FALSE(FileManager::fileExists(target));
    EXPECT_FALSE(AlertView::visibleAlerts().empty());
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);

    // The next tap downloads it under the overlay, then capture with the fixed song.
    page->createUsingCurrentTag();
    ASSERT_TRUE(driver_.tap(*driver_.findById(RHCreateViewController::kShootFirstId)).ok());
    EXPECT_TRUE(waitFor([&] { pump(0.1); return !captures.empty(); }, 60));
    EXPECT_FALSE(page->songFetching()) << "the overlay left";
    auto* flow = dynamic_cast<RHNavigationController*>(page->presentedViewController());
    ASSERT_TRUE(flow && flow->klippet());
    EXPECT_TRUE(flow->klippet()->fixTrackValue());
    EXPECT_TRUE(FileManager::fileExists(target));
    settle();
    page->dismissViewControllerAnimated(false);
    settle();
    settle();

    // Cancel during a download: the overlay and the partial file go, nothing opens later.
    auto slow = *AppContext::localContext()->insertNew<Track>("Track");
    slow->setPreviewURL(base + "/p/slow.m4a");
    bool completed = false;
    page->downloadSong(slow, [&](const std::shared_ptr<Track>&) { completed = true; });
    ASSERT_TRUE(page->songFetching());
    // Progress above zero shows that data has arrived, so the cancel hits a running download and
    // there is a partial file to clean up. Cancelling earlier would leave the file check below
    // without meaning.
    EXPECT_TRUE(waitFor([&] { pump(0.05); return page->songFetching()->progressbar()->progress() > 0; }, 60));
    ASSERT_TRUE(driver_.tap(*page->songFetching()->cancelButton()).ok());
    EXPECT_FALSE(page->songFetching());
    // Gives a late completion the chance to arrive before the checks. The capture count of one
    // further down is the screen opened by the earlier download, so an unchanged count means the
    // cancelled song opened nothing.
    pump(1.0);
    drain(0.3);
    EXPECT_FALSE(completed);
    EXPECT_FALSE(FileManager::fileExists(AppFileManager::cachePath() + "/slow.m4a"));
    EXPECT_EQ(captures.size(), 1u);
}

TEST_F(DetailPagesTest, TheDuetMovieIsKeptFetchedAgainFailedOrTimedOut) {
    LoopbackServer media;
    media.routeText("GET", "/v/k1.mp4", 500, "");
    media.routeDrip("/v/k2.mp4", 4000000, 1000, 0.5);
    const std::string base = "http://127.0.0.1:" + std::to_string(media.port());
    answerTag("duo", Value{{"inDuet", true}});
    answerRows(kTagPopular, Value::array());
    link({{"tagName", Value("duo")}});
    settle();
    auto page = pushedTagPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { pump(0.1); return page->klippetTag && page->klippetTag->inDuetValue(); }, 60));

    // No klippet to answer: only the three events.
    page->createUsingCurrentTag();
    EXPECT_EQ(lastLabel("duet"), std::optional<std::string>("promotedHashtag"));
    EXPECT_FALSE(page->currentHud());

    // Below system 8: refused.
    Device::setSystemVersion("7.1");
    auto official = *AppContext::remoteContext()->insertNew<Klippet>("Klippet");
    official->setKlippetID(int64_t(1));
    official->setMovieURL(base + "/v/k1.mp4");
    page->officalKlippet = official;
    page->startDuet();
    settle();
    EXPECT_NE(driver_.dumpDialogs().find("Not Compatible"), std::string::npos);
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    Device::setSystemVersion("9.0");

    // A cached movie of 300,000 bytes is broken: fetched again; the error alert.
    auto cached = official->movieURLCachePath();
    ASSERT_TRUE(cached);
    { std::ofstream(*cached) << std::string(300000, 'x'); }
    // The broken file is deleted and the new download started within this call, so both can be
    // checked without pumping.
    page->startDuet();
    EXPECT_FALSE(FileManager::fileExists(*cached));
    EXPECT_TRUE(page->isDownloading);
    page->startDuet();
    // The request may not have reached the server yet, so zero and one are both accepted; a second
    // download would make it two. The server's status 500 then ends the single download with the
    // error alert.
    EXPECT_EQ(media.requests().size() <= 1, true) << "a second tap joins";
    EXPECT_TRUE(waitFor([&] { pump(0.1); return !page->isDownloading; }, 60));
    EXPECT_NE(driver_.dumpDialogs().find("download failed"), std::string::npos) << driver_.dumpDialogs();
    EXPECT_TRUE(captures.empty());
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);

    // Held past 60 s: "Connection Issue", the download cancelled, no duet.
    auto slow = *AppContext::remoteContext()->insertNew<Klippet>("Klippet");
    slow->setKlippetID(int64_t(2));
    slow->setMovieURL(base + "/v/k2.mp4");
    page->officalKlippet = slow;
    page->startDuet();
    ASSERT_TRUE(page->isDownloading);
    pump(0.2);
    // The short pump before this lets the slow download get under way. Advancing the virtual clock
    // by 61 seconds passes the 60-second limit without real waiting, and the dripped movie is
    // still far from complete at that moment.
    driver_.advance(61);
    pump(0.5);
    EXPECT_NE(driver_.dumpDialogs().find("Connection Issue"), std::string::npos) << driver_.dumpDialogs();
    EXPECT_TRUE(waitFor([&] { pump(0.1); return !page->isDownloading; }, 60));
    pump(1.0);
    EXPECT_TRUE(captures.empty());
    // A klippet without a cache path falls back to a name that does not exist, so the check also
    // holds in that case. What matters is that the cancelled download leaves no movie that a later
    // duet would take for complete.
    EXPECT_FALSE(FileManager::fileExists(slow->movieURLCachePath().value_or("/none")));
}

TEST_F(DetailPagesTest, PickingMusicInChineseAFailedSongDownloadAndTheEventShareLink) {
    // The song picker gets a camera klippet with the caption.
    answerTag("pick", Value::dictionary());
    link({{"tagName", Value("pick")}});
    settle();
    auto page = pushedTagPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { pump(0.1); return page->createVC != nullptr; }, 60));
    page->createUsingCurrentTag();
    ASSERT_TRUE(driver_.tap(*driver_.findById(RHCreateViewController::kPickMusicId)).ok());
    settle();
    auto* picker = dynamic_cast<RHNavigationController*>(page->presentedViewController());
    ASSERT_TRUE(picker && picker->klippet());
    // The picker's klippet is marked with source value 1, the same as a klippet started from the
    // camera, and it already has its caption although no song is chosen yet.
    EXPECT_EQ(picker->klippet()->videoSourceValue(), 1);
    EXPECT_EQ(picker->klippet()->caption(), std::optional<std::string>("#pick "));
    settle();
    page->dismissViewControllerAnimated(false);
    settle();

    // A localised "shoot now" stays on one line.
    ManualSelectLanguage::setLanguage("zh-Hans");
    // The language was changed before the page opens because the menu takes its label text when it
    // is built. The preview address answers 404, which the failed download later in this test
    // relies on.
    LoopbackServer media;
    media.routeText("GET", "/p/gone.m4a", 404, "");
    const std::string base = "http://127.0.0.1:" + std::to_string(media.port());
    answerTag("zh", Value{{"ext", R"({"fixedTrack":{"trackId":88,"previewUri":")" + base + R"(/p/gone.m4a"}})"}});
    link({{"tagName", Value("zh")}});
    settle();
    auto chinese = pushedTagPage();
    ASSERT_TRUE(chinese);
    ASSERT_TRUE(waitFor([&] { pump(0.1); return chinese->createVC != nullptr; }, 60));
    auto label = std::dynamic_pointer_cast<Label>(chinese->createVC->shootVideoView()->viewWithTag(1));
    // The label is already fetched, so the language can go back at once. The dialogs checked below
    // are compared in English, and a failed assertion from here on no longer leaves Chinese set
    // for other tests.
    ManualSelectLanguage::setLanguage(std::nullopt);
    ASSERT_TRUE(label);
    // The English label is "shoot" and "now" on two lines, whereas the translation must stay
    // unbroken. The following check makes sure that a translation was really used, since an
    // untranslated text without a line break would pass this one.
    EXPECT_EQ(label->text().find('\n'), std::string::npos) << label->text();
    EXPECT_NE(label->text(), "shoot now");

    // A failed download: "Download failed", the overlay stays until cancel, nothing opens.
    chinese->createUsingCurrentTag();
    ASSERT_TRUE(driver_.tap(*driver_.findById(RHCreateViewController::kShootFirstId)).ok());
    EXPECT_TRUE(waitFor([&] { pump(0.1); return driver_.dumpDialogs().find("Download failed") != std::string::npos; }, 60))
        << driver_.dumpDialogs();
    // After a failure the overlay stays until the user cancels, unlike after a successful
    // download, where it leaves by itself. Cancelling then has to clear songFetching and must not
    // open the camera.
    ASSERT_TRUE(chinese->songFetching());
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    ASSERT_TRUE(driver_.tap(*chinese->songFetching()->cancelButton()).ok());
    EXPECT_FALSE(chinese->songFetching());
    EXPECT_TRUE(captures.empty());

    // "shareevent": the signed-in user's own row, as an event card.
    std::vector<std::pair<ViewController*, bool>> shared;
    // The replacement sheet writes into a local vector, so it has to be reset before the test
    // ends; the last line does that. The flag must come in as false, which marks an event card and
    // not a profile.
    DiscoverSharing::setShowShareProfileOrEventActionSheet(
        [&shared](ViewController& from, const std::shared_ptr<User>& user, bool isProfile) {
            EXPECT_EQ(user, RHUserBasic::currentUser()->userRemoteData());
            shared.emplace_back(&from, isProfile);
        });
    RHTagDetailViewController::processActionSheet(Value{{"requestParams", Value::dictionary()}});
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared.front().first, chinese.get()) << "the top screen of the navigation";
    EXPECT_FALSE(shared.front().second);
    DiscoverSharing::resetForTesting();
}

// ---- Song page ----

TEST_F(DetailPagesTest, SongLinksOpenByObjectStoredIdOrCatalogueAndNothingElse) {
    auto stored = serverTrack(42);
    // A stored track numbered 0 lies in wait for links whose id is missing or not a number. If
    // "abc" or an absent id were read as 0, this track would open and the cases expecting no page
    // would fail.
    auto zero = serverTrack(0);
    double_->endpoint("GET", "rest/v2/tracks/find", [](const RecordedRequest& r) {
        // With a service id only that id is sent.
        if (r.param("foreignId") != "f9" && r.param("trackId") != "5") return ServiceDouble::failure("404", "none");
        // The answer carries id 99 although the link asked for 5, so the opened page shows which
        // route was taken: 99 can only come from the catalogue and 42 only from the store or the
        // passed object.
        return ServiceDouble::ok(Value{{"trackId", 99}, {"title", "found"}, {"trackSource", "it"}});
    });
    // Builds the argument of a song link from its two parts. Text parameters go under
    // "requestParams", while a track object from inside the app travels under "userInfo" by
    // reference and needs no id at all.
    auto songLink = [](Value::Dictionary params, Value::Dictionary info = {}) {
        RHSongDetailCollectionViewController::processScheme(
            Value{{"requestParams", Value(std::move(params))}, {"userInfo", Value(std::move(info))}});
    };
    auto top = [&] {
        return std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(nav_->viewControllers().back());
    };
    struct SongCase {
        const char* name;
        Value::Dictionary params;
        bool byObject;
        std::optional<int64_t> opens;
    };
    // Each case names its parameters, whether the track object is passed along, and the internal
    // id expected on the page. An empty opens means that the link must leave the navigation as it
    // is.
    const std::vector<SongCase> cases = {
        {"object", {}, true, 42},
        {"stored id", {{"trackId", Value("42")}}, false, 42},
        {"catalogue", {{"trackId", Value("5")}, {"source", Value("it")}, {"foreignId", Value("f9")}}, false, 99},
        {"catalogue unknown", {{"source", Value("it")}, {"foreignId", Value("zz")}}, false, std::nullopt},
        {"no number", {{"trackId", Value("abc")}}, false, std::nullopt},
        {"nothing", {}, false, std::nullopt},
    };
    for (const SongCase& c : cases) {
        Value::Dictionary info;
        if (c.byObject) info["track"] = Value::reference(stored);
        songLink(c.params, info);
        // Only the catalogue route needs the service, so this case waits for the page to turn up.
        // The stored and passed tracks are there right after settling.
        if (c.opens && *c.opens == 99) {
            EXPECT_TRUE(waitFor([&] { pump(0.1); return top() != nullptr; }, 60)) << c.name;
        } else if (!c.opens && c.params.count("foreignId")) {
            // A missing page proves something only once the lookup has been made and answered. The
            // test therefore waits for this very request, found by its parameter, and then pumps
            // so that the failure can be handled.
            EXPECT_TRUE(waitForRequests("foreignId=zz", 1));
            pump(0.5);
        }
        settle();
        auto page = top();
        if (!c.opens) {
            EXPECT_FALSE(page) << c.name;
            continue;
        }
        ASSERT_TRUE(page) << c.name;
        ASSERT_TRUE(page->track);
        EXPECT_EQ(page->track->trackInternalIDValue(), *c.opens) << c.name;
        nav_->popToRootViewControllerAnimated(false);
        settle();
    }
    (void)zero;
}

TEST_F(DetailPagesTest, SongPageTitlesRanksAndLinks) {
    answerRows(kSongPopular, klippetRows(1, 3));
    answerRows(kSongRecent, klippetRows(10, 2));
    // The source "em" marks the track whose page is titled "default song". The track made further
    // down has the source "it" and no artist, and its page is titled "unknown" instead.
    auto shipped = serverTrack(11, "em");
    RHSongDetailCollectionViewController::showMe(nav_, shipped, nullptr, false, 0);
    settle();
    auto page = std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->navigationItem().title, "default song");
    ASSERT_TRUE(waitForRequests(kSongPopular, 1));
    EXPECT_EQ(requestsOf(kSongPopular).front().param("trackId"), "11");
    ASSERT_TRUE(waitFor([&] { pump(0.1); return page->collectionView()->numberOfItemsInSection(0) == 3; }, 60));
    settle();
    auto ranked = std::dynamic_pointer_cast<RHSongKlippetCollectionCell>(
        page->collectionView()->cellForItemAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(ranked);
    EXPECT_TRUE(ranked->shouldShowRank);
    auto seg = page->headerView->recentPopuSeg;
    seg->setSelectedSegmentIndex(1);
    page->recentPopusegmentChanged(*seg);
    // The popular list has three rows and the recent list two, so the count alone tells when the
    // new order is on screen. The cell has to be fetched again afterwards, because the rank flag
    // belongs to the cell shown for the new order.
    ASSERT_TRUE(waitFor([&] { pump(0.1); return page->collectionView()->numberOfItemsInSection(0) == 2; }, 60));
    settle();
    auto recent = std::dynamic_pointer_cast<RHSongKlippetCollectionCell>(
        page->collectionView()->cellForItemAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(recent);
    EXPECT_FALSE(recent->shouldShowRank) << "no ranks under \"time\"";
    reviewShot("song_page");

    // The viewer: neither tag nor song entry.
    ASSERT_TRUE(driver_.tapItem(*page->collectionView(), IndexPath{0, 1}).ok());
    settle();
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_FALSE(viewers.front()->tag);
    EXPECT_FALSE(viewers.front()->song);
    EXPECT_TRUE(viewers.front()->profile);
    nav_->popToRootViewControllerAnimated(false);
    settle();

    // No artist: "unknown"; the video buttons name their label; bad links open nothing.
    auto linked = serverTrack(12);
    linked->setBuyLink(std::string("https://s.example/a?i=1"));
    linked->setYoutubeLink(std::string("https://v.example/w"));
    RHSongDetailCollectionViewController::showMe(nav_, linked, nullptr, false, 1);
    settle();
    auto second = std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->navigationItem().title, "unknown");
    second->buyOniTunes();
    EXPECT_EQ(Application::shared().openedUrls().back(), "https://s.example/a?i=1&at=Kq3mWz&ct=lsb_song_detail");
    // The event's label depends on which button is passed as sender: the large one gives "Cover"
    // and the small one below gives "SmallIcon". Both open the same web page, so it is dismissed
    // before the second call.
    second->viewOnYoutube(second->headerView->youtubeBigButton.get());
    EXPECT_EQ(lastLabel("viewOnYoutubeClick"), std::optional<std::string>("Cover"));
    settle();
    second->dismissViewControllerAnimated(false);
    settle();
    settle();
    second->viewOnYoutube(second->headerView->youtubeButton.get());
    EXPECT_EQ(lastLabel("viewOnYoutubeClick"), std::optional<std::string>("SmallIcon"));
    settle();
    second->dismissViewControllerAnimated(false);
    settle();
    settle();
    const size_t opened = Application::shared().openedUrls().size();
    const size_t pages = webPages.size();
    // The links are changed on the track while its page is already open, so this also shows that
    // the page reads them at the time of the tap. The null sender further down is accepted as
    // well, and neither list may grow.
    linked->setBuyLink(std::string("javascript:x"));
    linked->setYoutubeLink(std::string("javascript:x"));
    second->buyOniTunes();
    second->viewOnYoutube(nullptr);
    settle();
    EXPECT_EQ(Application::shared().openedUrls().size(), opened);
    EXPECT_EQ(webPages.size(), pages);
}

TEST_F(DetailPagesTest, ShootNowRefusesBannedSongsDropsDamagedFilesAndCreditsTheInspiration) {
    answerRows(kSongPopular, Value::array());
    LoopbackServer media;
    const std::string base = "http://127.0.0.1:" + std::to_string(media.port());
    auto song = serverTrack(21);
    song->setPreviewURL(base + "/p/s21.m4a");
    // The ban is set on a song whose file is already in the cache, so the refusal cannot come from
    // a missing download. The file stays in place and serves as the damaged file in the step after
    // the ban is lifted.
    song->setBannedValue(1);
    const std::string file = AppFileManager::cachePath() + "/s21.m4a";
    { std::ofstream(file) << std::string(9000, 'g'); }
    auto author = *AppContext::remoteContext()->insertNew<User>("User");
    // The author's id differs from the signed-in user's 900, so the klippet counts as someone
    // else's and its author is credited in the caption. Later the id is changed to 900 to show
    // that users do not credit themselves.
    author->setUserID(int64_t(31));
    author->setUniqueHandler(std::string("kim"));
    auto from = *AppContext::remoteContext()->insertNew<Klippet>("Klippet");
    from->setKlippetID(int64_t(555));
    from->setAuthor(author);
    save();
    RHSongDetailCollectionViewController::showMe(nav_, song, from, false, 7);
    settle();
    auto page = std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(page);

    // Banned, even with the file cached.
    auto shootEvents = [] {
        // Adds one for each event named "shoot", since the comparison turns into 0 or 1 in the
        // sum. The test compares counts from before and after the tap, so shoot events recorded
        // earlier do not matter.
        size_t n = 0;
        for (const auto& name : analytics(AnalyticsKit::Kind::Event)) n += name == "shoot";
        return n;
    };
    const size_t shootsBefore = shootEvents();
    page->createUsingCurrentSong();
    settle();
    EXPECT_NE(driver_.dumpDialogs().find("Restricted Song"), std::string::npos);
    EXPECT_TRUE(captures.empty());
    EXPECT_EQ(shootEvents(), shootsBefore) << "entrance 7 sends no event";
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);

    // A garbage file: the failed key's alert, the file deleted, no capture.
    song->setBannedValue(0);
    save();
    page->createUsingCurrentSong();
    EXPECT_TRUE(waitFor([&] { pump(0.1); return !FileManager::fileExists(file); }, 60));
    settle();
    EXPECT_FALSE(AlertView::visibleAlerts().empty());
    EXPECT_TRUE(captures.empty());
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);

    // Nothing obtainable (no file, the download fails, no movie): the overlay goes, nothing opens.
    media.routeText("GET", "/p/s21.m4a", 404, "");
    // The garbage file was deleted in the previous step, so the song has to be downloaded, and the
    // server now answers 404. The klippet behind the page was given no movie address either, which
    // leaves no source for the sound.
    page->createUsingCurrentSong();
    ASSERT_TRUE(page->shootNowHud());
    auto hud = page->shootNowHud();
    EXPECT_TRUE(waitFor([&] { pump(0.1); return !hud->isShownToUser(); }, 60));
    pump(0.5);
    EXPECT_TRUE(captures.empty());

    // A playable file: capture, inspired by the klippet's author.
    for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
    // Starts the capture step directly, past the song check, because this test has no file that
    // would pass as playable. The new klippet is empty, so its caption can only come from the page
    // and the klippet it was opened from.
    page->startShootingWithKlippet(*AppContext::localContext()->insertNew<Klippet>("Klippet"));
    settle();
    auto* flow = dynamic_cast<RHNavigationController*>(page->presentedViewController());
    ASSERT_TRUE(flow && flow->klippet());
    EXPECT_EQ(flow->klippet()->caption(), std::optional<std::string>("inspired by @kim"));
    settle();
    page->dismissViewControllerAnimated(false);
    settle();
    settle();
    author->setUserID(int64_t(900));  // the signed-in user's own klippet
    page->startShootingWithKlippet(*AppContext::localContext()->insertNew<Klippet>("Klippet"));
    settle();
    flow = dynamic_cast<RHNavigationController*>(page->presentedViewController());
    ASSERT_TRUE(flow && flow->klippet());
    EXPECT_FALSE(flow->klippet()->caption());
}

// Shoot now while the song downloads: its overlay is its own (a list change leaves it), a second
// tap meanwhile starts nothing, and one capture screen opens when the song is there.
TEST_F(DetailPagesTest, ShootNowKeepsItsOverlayAndOpensOneCaptureScreen) {
    answerRows(kSongPopular, Value::array());
    LoopbackServer media;
    // The song arrives in small portions, which leaves time for the list change and the second tap
    // while the download is still running.
    media.routeDrip("/p/s22.m4a", 20000, 2000, 0.05);
    auto song = serverTrack(22);
    song->setPreviewURL(media.url("/p/s22.m4a"));
    save();
    RHSongDetailCollectionViewController::showMe(nav_, song, nullptr, false, 0);
    settle();
    auto page = std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(page);
    // Counts the klippets in the local store, where shoot now creates its new one. A failed count
    // reads as 0, which would break the comparison with before + 1 and so does not go unnoticed.
    auto klippets = [] {
        auto all = AppContext::localContext()->countForFetchRequest(FetchRequest("Klippet"));
        return all.ok() ? *all : size_t(0);
    };
    const size_t before = klippets();

    page->createUsingCurrentSong();
    auto hud = page->shootNowHud();
    ASSERT_TRUE(hud);
    EXPECT_NE(hud, page->currentHud());
    // The list changes (a sort, its answer) while the song downloads: the shoot-now overlay stays.
    if (auto list = page->songList()) page->controllerDidChangeContent(*list);
    EXPECT_TRUE(hud->superview()) << "the list's change does not take the shoot-now overlay away";
    // The second tap comes while the first is still waiting for the song. It must leave the same
    // overlay in place and create nothing, so the store holds one klippet more than before the
    // first tap, not two.
    page->createUsingCurrentSong();
    EXPECT_EQ(page->shootNowHud(), hud);
    EXPECT_EQ(klippets(), before + 1) << "the second tap made no klippet";

    ASSERT_TRUE(waitFor([&] { pump(0.1); return !captures.empty(); }, 60));
    // Waits a little after the first capture screen so that a second one would have time to open.
    // Only then does the count of one show that both taps led to a single screen.
    pump(0.5);
    settle();
    EXPECT_EQ(captures.size(), 1u);
    EXPECT_FALSE(page->shootNowHud());
    EXPECT_FALSE(hud->superview());
    EXPECT_TRUE(dynamic_cast<RHNavigationController*>(page->presentedViewController()));
}

// The page's own bar button and the header title's links, which the page posts as their sender.
TEST_F(DetailPagesTest, SongPageAnswersItsPlaylistButtonAndTheTitlesLinks) {
    answerRows(kSongPopular, Value::array());
    auto song = serverTrack(23);
    RHSongDetailCollectionViewController::showMe(nav_, song, nullptr, false, 0);
    settle();
    auto page = std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(nav_->viewControllers().back());
    ASSERT_TRUE(page && page->headerView);
    // The page holds its button only weakly, so the pointer is locked for the checks. The
    // navigation item has the same button as its right one, and that reference is what keeps it in
    // existence.
    auto playlist = page->addToPlayListButton.lock();
    ASSERT_TRUE(playlist);
    EXPECT_EQ(page->navigationItem().rightBarButtonItem(), playlist);
    EXPECT_EQ(playlist->title, "");
    ASSERT_TRUE(playlist->action);
    playlist->action(*playlist);  // does nothing
    settle();
    EXPECT_EQ(nav_->viewControllers().back(), page);
    EXPECT_FALSE(page->presentedViewController());

    std::vector<bool> senderWasPage;
    // The shared instance is brought up before the splash notification is posted, because a
    // notification reaches only the observers registered at that moment.
    RHURLSchemaUtil::sharedInstance();
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    RHURLSchemaUtil::registerHandlerClass("RHUserProfileCollectionViewController",
                                          {{"processScheme:", [&](const Value& argument) {
                                                // The page is cast to RHSchemeTarget before the
                                                // comparison because the sender is handed over as
                                                // that type. With several base classes the same
                                                // object can have different addresses for different
                                                // bases, so comparing without the cast would not be
                                                // reliable.
                                                senderWasPage.push_back(schemeSenderOf(argument["sender"]).get() ==
                                                                        static_cast<RHSchemeTarget*>(page.get()));
                                            }}});
    ASSERT_TRUE(page->headerView->songTitleLabel->onLinkTap);
    page->headerView->songTitleLabel->onLinkTap("reelhop://profile?uid=7");
    settle();
    // The handler refers to local variables of this test, so it is removed before they go out of
    // scope. The final check on the next line demands exactly one call, with the page as its
    // sender.
    RHURLSchemaUtil::unregisterHandlerClass("RHUserProfileCollectionViewController");
    EXPECT_EQ(senderWasPage, std::vector<bool>{true});
}

}  // namespace
}  // namespace rh::test
