// The category grid, its catalogue search and a category's song list against the service double,
// and the category picker's requests.
#include <gtest/gtest.h>

#include "api/ApiTestSupport.h"
#include "lists/RHMusicFetchResultsController.h"
#include "platform/foundation/Device.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigParametersViewModel.h"
#include "shell/RHNavigationController.h"
#include "songs/RHMusicFetchingViewController.h"
#include "songs/RHMusicSwitchViewController.h"
#include "songs/RHMusicTagCollectionViewController.h"
#include "songs/RHSelectMusicViewController.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOKVStoreManager.h"
#include "store/Tag.h"
#include "store/Track.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Paths the service double matches on. SetUp answers the first and the last two for every test;
// the by-tag path is registered by the one test that opens a category, because it has to hold the
// answer back.
constexpr const char* kTagsPath = "rest/v2/tracks/tags";
constexpr const char* kByTagPath = "rest/v2/tracks/bytag";
constexpr const char* kCatalogueSearchPath = "1.1/search";
constexpr const char* kMusicSearchPath = "search";

// Exactly two categories: showGrid() waits for two tiles, and the tests rely on "Pop" being item 0
// and on a second tile at item 1. Adding a third here makes each showGrid() call time out.
Value categories() {
    return Value::array({Value{{"tagId", 1}, {"name", "pop"}, {"displayName", "Pop"}, {"sequence", 1}},
                         Value{{"tagId", 2}, {"name", "rock"}, {"displayName", "Rock"}, {"sequence", 2}}});
}

// A successful catalogue answer with a single song. The search tests take "one row in the results
// table" as the sign that the answer has arrived, so the count matters more than the song's
// fields.
Value catalogueAnswer() {
    Value body = SigningServiceDouble::musicEnvelope("Success", "0");
    body.set("results", Value::array({Value{{"trackId", "sd1"}, {"trackName", "Beat"}, {"source", "sd"}}}));
    return body;
}

// Fixture with a real window on a virtual main clock: time for animations is stepped with
// driver_.advance(), while answers from the double are awaited with waitFor(). Endpoints and
// scenes are ready before a test makes its first grid.
class SongGridTest : public ApiServerTest {
protected:
    bool usesVirtualMainClock() const override { return true; }
    // The base set-up comes first because the endpoints are registered on its double_. Screen,
    // scenes and endpoints must be in place before showGrid(), since a grid asks for its
    // categories as soon as it is shown.
    void SetUp() override {
        ApiServerTest::SetUp();
        Device::setScreen(Size{320, 480}, 2);
        registerSongScenes();
        double_->endpoint("GET", kTagsPath, [](const RecordedRequest&) {
            return answerOf(ServiceDouble::envelope(true, categories()));
        });
        double_->endpoint("GET", kCatalogueSearchPath, [](const RecordedRequest&) { return answerOf(catalogueAnswer()); });
        double_->endpoint("GET", kMusicSearchPath, [](const RecordedRequest&) {
            return answerOf(SigningServiceDouble::musicEnvelope("Success", "0", Value::array()));
        });
        window_->setFrame(Rect(0, 0, 320, 480));
    }
    // The reverse of the set-up: the screens go first, then the main loop runs dry so that work
    // they left queued ends while the double is still up, and the base fixture closes last.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        ApiServerTest::TearDown();
    }
    // Makes a new grid in a new navigation controller on each call and returns once both tiles are
    // there. The wait uses EXPECT because ASSERT cannot be used in a function that returns a
    // value; after a timeout the grid still comes back, so callers assert on the cells they fetch.
    std::shared_ptr<RHMusicTagCollectionViewController> showGrid() {
        auto grid = RHMusicTagCollectionViewController::makeFromScene();
        nav_ = RHNavigationController::withRoot(grid);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        EXPECT_TRUE(waitFor([&] { return grid->collectionView()->numberOfItemsInSection(0) == 2; }));
        driver_.advance(1);
        return grid;
    }
    // Stores all pairs in one transaction in the "parameters" collection, then empties the main
    // loop so that work queued by the write is done before the next grid is made. A failing ASSERT
    // here leaves this helper, not the calling test.
    static void writeParameters(const Value::Dictionary& pairs) {
        auto status = RHOKVStoreManager::commonInstance()->bgReadwriteConnection()->readWrite(
            [&](KVReadWriteTransaction& t) {
                for (const auto& [k, v] : pairs) t.setObject(v, k, "parameters");
            });
        ASSERT_TRUE(status.ok());
        RunLoop::main().runUntilIdle();
    }

    // nav_ is kept so that a test can look at the screen a tap pushed. driver_ is built from the
    // raw window pointer, so it must stay declared after window_: members are initialised in
    // declaration order and destroyed in reverse.
    std::shared_ptr<RHNavigationController> nav_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
};

// The cases share one store and depend on their order. The first must run while nothing is
// written, to show that a missing setting means a visible bar; then the text "0" hides it, and a
// boolean true brings it back.
TEST_F(SongGridTest, SearchBarFollowsTheRemoteSetting) {
    struct Case {
        std::optional<Value> setting;
        bool shown;
    } cases[] = {{std::nullopt, true}, {Value("0"), false}, {Value(true), true}};
    for (const auto& c : cases) {
        if (c.setting) writeParameters({{"ui-show-search", *c.setting}});
        auto grid = showGrid();
        ASSERT_TRUE(grid->headerView());
        auto bar = grid->headerView()->searchBar();
        EXPECT_EQ(!bar->isHidden(), c.shown);
        if (c.shown) {
            EXPECT_EQ(bar->searchField()->font().name, "AvenirNext-Regular");
            EXPECT_EQ(bar->searchField()->font().pointSize, 14);
        }
        auto cell = std::dynamic_pointer_cast<RHMusicTagCollectionViewCell>(
            grid->collectionView()->cellForItemAtIndexPath(IndexPath{0, 0}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->tagLabel()->text(), "Pop");
        EXPECT_EQ(cell->frame().size, Size(150, 150));
    }
}

// Checks the layout at three widths. The expected sides equal half of the width less 20, rounded
// down: (375 - 20) / 2 = 177.5 gives 177, and (414 - 20) / 2 gives 197.
TEST_F(SongGridTest, TilesAndSearchFillTheWindowAndResultsShowOverTheTiles) {
    struct Case {
        double width;
        double side;
    } cases[] = {{320, 150}, {375, 177}, {414, 197}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Screen and window change together and before showGrid(), so the new grid is laid out at
        // this case's width from the start.
        Device::setScreen(Size{c.width, 667}, 2);
        window_->setFrame(Rect(0, 0, c.width, 667));
        auto grid = showGrid();
        EXPECT_EQ(grid->headerView()->searchBar()->frame().size.width, c.width);
        auto second = std::dynamic_pointer_cast<RHMusicTagCollectionViewCell>(
            grid->collectionView()->cellForItemAtIndexPath(IndexPath{0, 1}));
        ASSERT_TRUE(second);
        EXPECT_EQ(second->frame().size, Size(c.side, c.side));
        EXPECT_LE(second->frame().maxX(), c.width);
        // With the check above this pins the second tile's right edge to the last 8 points: at
        // width 375 it must end between 367 and 375.
        EXPECT_GE(second->frame().maxX(), c.width - 8) << "no white column at the right";
        EXPECT_EQ(second->tagLabel()->frame().size.width, c.side - 12);

        // A search's rows take the finger, not the tiles the list lies over.
        auto bar = grid->headerView()->searchBar();
        auto results = grid->searchResultsTableViewController();
        bar->becomeFirstResponder();
        bar->setText("beat");
        bar->pressSearchButton();
        ASSERT_TRUE(waitFor([&] { return results->tableView()->numberOfRowsInSection(0) == 1; }));
        driver_.advance(1);
        auto row = results->tableView()->cellForRowAtIndexPath(IndexPath{0, 0});
        ASSERT_TRUE(row);
        // The row's place is turned into window coordinates because the hit test starts at the
        // window. The view found may be the row or something inside it, such as a label, so the
        // check below accepts descendants.
        const Rect place = row->convertRectToView(row->bounds(), nullptr);
        View* hit = window_->hitTest(Point(place.x() + 40, place.midY()), nullptr);  // over the first tile
        ASSERT_TRUE(hit);
        EXPECT_TRUE(hit == row.get() || hit->isDescendantOfView(row.get())) << "the touch goes to " << hit->className();
        // Takes this width's grid off the window and lets its pending work end before the next
        // case changes the screen size.
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
    }
}

// Follows one keyword through the search button, a clearing, a tap and a drag on the dimming
// layer. The request count at the catalogue path must stay at 1 throughout, so a repeated keyword
// has to show the rows already loaded.
TEST_F(SongGridTest, TheSameKeywordAfterClearingSendsOneRequest) {
    auto grid = showGrid();
    auto bar = grid->headerView()->searchBar();
    auto results = grid->searchResultsTableViewController();
    ASSERT_TRUE(results);
    // The count below is taken at the catalogue path, so the test first makes sure that the grid
    // searches the catalogue and not the music server.
    EXPECT_TRUE(dynamic_cast<RHSevenDigitalMusicFetchResultsController*>(results->fetchedResultsController().get()));
    bar->becomeFirstResponder();
    // The grid trims the keyword: " beat " turns into "beat" in the bar. That trimmed form is what
    // the later "beat" is compared with, so the two count as the same search.
    bar->setText(" beat ");
    ASSERT_TRUE(grid->searchOverlay() && grid->searchOverlay()->superview()) << "the dimming layer shows while editing";
    bar->pressSearchButton();
    ASSERT_TRUE(waitFor([&] { return results->tableView()->numberOfRowsInSection(0) == 1; }));
    EXPECT_EQ(bar->text(), "beat");
    EXPECT_FALSE(results->view()->isHidden());
    EXPECT_FALSE(grid->searchOverlay()->superview());

    bar->setText("");
    grid->reSearch();
    EXPECT_TRUE(results->view()->isHidden());
    // A tap on the dimming layer searches the text as it is.
    bar->becomeFirstResponder();
    bar->setText("beat");
    ASSERT_TRUE(driver_.tap(*grid->searchOverlay()).ok());
    // Leaves time for an unwanted second request to reach the double; counting straight after the
    // tap could miss it.
    drain(0.2);
    EXPECT_FALSE(results->view()->isHidden());
    EXPECT_FALSE(grid->searchOverlay()->superview());
    EXPECT_EQ(double_->service().requestsTo(kCatalogueSearchPath).size(), 1u);

    // A drag on it does the same; with an empty text it only hides the results and the layer.
    bar->becomeFirstResponder();
    // Two spaces trim to nothing, so this takes the empty-text path: no request, results hidden,
    // layer gone and the keyboard focus given up.
    bar->setText("  ");
    ASSERT_TRUE(grid->searchOverlay()->superview());
    ASSERT_TRUE(driver_.pan(*grid->searchOverlay(), Point(0, 80)).ok());
    drain(0.2);
    EXPECT_TRUE(results->view()->isHidden());
    EXPECT_FALSE(grid->searchOverlay()->superview());
    EXPECT_FALSE(bar->isFirstResponder());
    EXPECT_EQ(double_->service().requestsTo(kCatalogueSearchPath).size(), 1u);
}

// The region is set before the grid is made, since the grid comes with its results controller. The
// controller's type is the whole check; no search is sent.
TEST_F(SongGridTest, ChinaModeSearchesTheMusicServer) {
    Device::setRegionCode("CN");
    auto grid = showGrid();
    EXPECT_TRUE(dynamic_cast<RHMusicServerSearchResultsController*>(
        grid->searchResultsTableViewController()->fetchedResultsController().get()));
}

// Holds the category's answer back to look at the list in two states: while loading there is a
// progress overlay and no placeholder, and after the answer it is the other way round. An empty
// list and a failed request must end alike.
TEST_F(SongGridTest, CategoryListShowsItsPlaceholderOnlyAfterAnEmptyAnswer) {
    struct Case {
        ServiceDouble::Answer answer;
        const char* name;
    } cases[] = {
        {answerOf(ServiceDouble::envelope(true, Value{{"content", Value::array()}})), "empty"},
        {answerOf(ServiceDouble::envelope(false, Value(), "50000", "busy")), "failed"},
    };
    for (auto& c : cases) {
        // Shared with the endpoint, which the double keeps (and may run) after this case ends; the
        // wait also ends when the double stops, so a failed case cannot hold its tear-down.
        auto release = std::make_shared<std::atomic<bool>>(false);
        // A copy for the handler to capture by value, because the handler can outlive both the
        // loop variable and the test's table.
        ServiceDouble::Answer answer = c.answer;
        LoopbackServer* server = &double_->server();
        double_->endpoint("GET", kByTagPath, [release, answer, server](const RecordedRequest&) {
            while (!release->load() && !server->isStopping()) server->sleepFor(0.005);
            return answer;
        });
        auto grid = showGrid();
        ASSERT_TRUE(driver_.tapItem(*grid->collectionView(), IndexPath{0, 0}).ok());
        driver_.advance(1);
        auto list = std::dynamic_pointer_cast<RHSelectMusicViewController>(nav_->topViewController()->shared());
        ASSERT_TRUE(list) << c.name;
        EXPECT_EQ(list->title(), "Pop");
        ASSERT_TRUE(list->hud()) << c.name;
        auto placeholder = list->placeholderView();
        ASSERT_TRUE(placeholder);
        // Hidden or outside the view tree both count as "not shown" here. After the answer the
        // placeholder must be visible and in the tree, so both conditions are checked separately.
        EXPECT_TRUE(placeholder->isHidden() || !placeholder->superview()) << c.name;
        // Lets the waiting handler answer. The overlay's going is the sign that the list has dealt
        // with the answer, so the placeholder is read after that wait.
        release->store(true);
        ASSERT_TRUE(waitFor([&] { return !list->hud(); })) << c.name;
        EXPECT_FALSE(placeholder->isHidden()) << c.name;
        EXPECT_TRUE(placeholder->superview()) << c.name;
    }
}

// Inserts the categories in the order 2, 1, so that "Cat 1", "Cat 2" in the picker proves sorting
// by sequence and not by insertion. Their ids are 12 and 11; nothing is selected by hand, so
// done() must send the first row's id, 11.
TEST_F(SongGridTest, CategoryPickerFilesTheSongIntoTheChosenCategory) {
    auto context = AppContext::localContext();
    for (int i : {2, 1}) {
        auto tag = *Tag::insertInManagedObjectContext(*context);
        tag->setTagID(int64_t(10 + i));
        tag->setRegionValue(100001);
        tag->setSequenceValue(i);
        tag->setDisplayName("Cat " + std::to_string(i));
    }
    double_->endpoint("PUT", "rest/v2/tracks/tags/addTrack", [](const RecordedRequest&) { return answerOf(Value::dictionary()); });
    double_->endpoint("PUT", "rest/v2/tracks/tags/addItuneTrack", [](const RecordedRequest&) { return answerOf(Value::dictionary()); });
    // Both songs have the same source and track id, so the internal id alone decides the route:
    // with 77 the song goes to addTrack and 77 is sent as trackId, without one it goes to
    // addItuneTrack.
    struct Case {
        std::optional<int64_t> internalID;
        const char* path;
    } cases[] = {{77, "rest/v2/tracks/tags/addTrack"}, {std::nullopt, "rest/v2/tracks/tags/addItuneTrack"}};
    for (const auto& c : cases) {
        auto song = *Track::insertInManagedObjectContext(*context);
        song->setTrackSource(std::string("it"));
        song->setTrackID(std::string("it-1"));
        song->setTitle(std::string("Beat"));
        song->setTrackInternalID(c.internalID);
        auto picker = RHMusicTagPickerViewController::makeFromScene();
        picker->songTrack = song;
        picker->loadViewIfNeeded();
        ASSERT_EQ(picker->majorNames(), (std::vector<std::string>{"Cat 1", "Cat 2"}));
        Button sender;
        picker->done(sender);
        // The picker hides as soon as done() returns, without waiting for the server; the request
        // is awaited afterwards.
        EXPECT_TRUE(picker->view()->isHidden());
        ASSERT_TRUE(waitFor([&] { return !double_->service().requestsTo(c.path).empty(); })) << c.path;
        const auto sent = double_->service().requestsTo(c.path).back();
        EXPECT_EQ(sent.param("tagId"), "11") << c.path;
        if (c.internalID) { EXPECT_EQ(sent.param("trackId"), "77"); }
    }
}

}  // namespace
}  // namespace rh::test
