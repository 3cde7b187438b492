// The device library: the title and placeholder as the own-data store fills, the cells' pictures
// (a device klippet's file, a service klippet's through the image loader), the copy of the own
// klippets from the service (before the oldest published one, without a date, or not at all without
// a bid), the viewer it presents, the cog's settings; the drawn screen.
#include <filesystem>

#include "ProfileScreenTestSupport.h"
#include "accounts/RHLibraryViewController.h"
#include "common/AppFileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "store/RHObjectMapping.h"
#include "widgets/ImageLoader.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

const Color kFileColor = Color::rgb255(200, 0, 0);
const Color kCachedColor = Color::rgb255(0, 0, 200);
constexpr const char* kCachedFrame = "http://media.test/frames/k1.png";

class LibraryTest : public ProfileScreenTest {
protected:
    void SetUp() override {
        ProfileScreenTest::SetUp();
        // Service stamps are milliseconds, as the app's launch sets the mapping up.
        RHObjectMapping::setUp();
        ImageCaches::resetForTesting();
        std::filesystem::create_directories(AppFileManager::privateDataPath());
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(kFileColor, Size{8, 8}));
        ASSERT_TRUE(png.ok());
        ASSERT_TRUE(ImageCodec::writeFileAtomically(AppFileManager::privateDataPath() + "/frame.png", *png).ok());
        ImageCaches::imageCache()->storeInMemory(kCachedFrame, Image::filledWithColor(kCachedColor, Size{8, 8}));
    }
    void TearDown() override {
        ProfileScreenTest::TearDown();
        ImageCaches::resetForTesting();
    }
    // An own klippet in the own-data store: its server id (0: made on the device), first frame and
    // age in seconds.
    std::shared_ptr<Klippet> ownKlippet(int64_t id, const std::string& frame, double age,
                                        const std::string& authorBid = "me", int64_t authorId = 900) {
        auto context = AppContext::localContext();
        auto author = *context->insertNew<User>("User");
        author->setBid(authorBid);
        author->setUserIDValue(authorId);
        auto k = *context->insertNew<Klippet>("Klippet");
        k->setMovieURL(std::string("movie") + std::to_string(id) + ".mp4");
        if (id > 0) {
            k->setKlippetIDValue(id);
            k->setBid("k" + std::to_string(id));
        }
        k->setKlippetSource(std::string(id > 0 ? "RHServer" : "RHLocal"));
        k->setFirstFrameURL(frame);
        k->setCreateDate(Date::fromSeconds(1700000000 - age));
        k->setAuthor(author);
        EXPECT_TRUE(context->saveToPersistentStoreAndWait().ok());
        return k;
    }
    // "Profile" "library" as the root of the window's navigation controller.
    std::shared_ptr<RHLibraryViewController> open() {
        auto screen = std::dynamic_pointer_cast<RHLibraryViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Profile", "library"));
        EXPECT_TRUE(screen);
        if (!screen) return nullptr;
        root_->setViewControllers({screen}, false);
        settle();
        return screen;
    }
    std::vector<std::string> mineTargets() const {
        std::vector<std::string> out;
        for (const auto& r : double_->service().requestsTo("rest/v2/klippets/mine")) out.push_back(r.target);
        return out;
    }
    // Lets the copy's request (if any) go out and its answer land.
    void letTheCopyRun() {
        drain(0.3);
        settle(0.1);
    }
    static std::optional<Color> shown(const RHLibraryCollectionViewCell& cell) {
        auto image = cell.thumbnailImageView->image();
        if (!image || image->pixelWidth() < 8) return std::nullopt;  // the 1-point placeholder
        return image->bitmap().colorAt(1, 1);
    }
};

TEST_F(LibraryTest, TheTitleAndPlaceholderFollowTheStore) {
    // The tab item is set as the scene is made; the screen's title takes it over once it loads.
    auto item = Storyboard::instantiateViewControllerWithIdentifier("Profile", "library")->tabBarItem();
    EXPECT_EQ(item.title, "library");
    ASSERT_TRUE(item.image);
    EXPECT_EQ(item.image->size(), Size(27, 27));
    auto screen = open();
    ASSERT_TRUE(screen);
    letTheCopyRun();
    EXPECT_EQ(screen->title(), "my library");
    ASSERT_TRUE(screen->placeholderView());
    EXPECT_EQ(screen->collectionView()->backgroundView(), screen->placeholderView());
    auto caption = driver_.findById<Label>("libraryPlaceholderText");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), "no klippet yet");
    EXPECT_EQ(caption->center().y, 200);
    // The tab item, the switches of a list that sends nothing, the cog.
    EXPECT_TRUE(screen->notPreload);
    EXPECT_FALSE(screen->shouldInitWithInfiniteScroll);
    EXPECT_FALSE(screen->shouldInitWithPullToRefresh);
    EXPECT_FALSE(screen->refreshControl());
    EXPECT_EQ(screen->navigationItem().rightBarButtonItem(), screen->settingsBarButton);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHMyKlippetFetchResultsController>(screen->fetchedResultsController()));

    // The first stored klippet: the count, no placeholder. Another user's and an empty movie stay out.
    ownKlippet(0, "frame.png", 10);
    ownKlippet(7, "frame.png", 20, "b1", 901);
    auto empty = ownKlippet(0, "frame.png", 30);
    empty->setMovieURL(std::string(kHaveEmptyMovie));
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    settle();
    EXPECT_EQ(screen->title(), "my library (1)");
    EXPECT_FALSE(screen->placeholderView());
    EXPECT_FALSE(screen->collectionView()->backgroundView());
    EXPECT_EQ(screen->collectionView()->numberOfItemsInSection(0), 1u);
}

TEST_F(LibraryTest, ADeviceCellReadsItsFileAndAServiceCellGoesThroughTheLoader) {
    // The same two first frames on either kind: only the device klippet reads the file, only the
    // service klippet finds the loader's cached picture.
    struct Case {
        int64_t id;
        const char* frame;
        std::optional<Color> expected;
    };
    auto cell = std::make_shared<RHLibraryCollectionViewCell>(Rect(0, 0, 106, 106));
    for (const Case& c : {Case{0, "frame.png", kFileColor}, Case{0, kCachedFrame, std::nullopt},
                          Case{11, kCachedFrame, kCachedColor}, Case{11, "frame.png", std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.frame);
        auto k = ownKlippet(c.id, c.frame, 10);
        cell->configureWithIndexPath(IndexPath(0, 4), k);
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(cell->object(), k);
        EXPECT_EQ(cell->indexPath(), IndexPath(0, 4));
        EXPECT_EQ(shown(*cell), c.expected);
    }
    // A klippet without a first frame shows the placeholder, not the previous row's picture.
    ownKlippet(0, "frame.png", 10);
    cell->configureWithIndexPath(IndexPath(0, 0), ownKlippet(0, "frame.png", 10));
    ASSERT_TRUE(shown(*cell));
    auto bare = ownKlippet(0, "", 10);
    bare->setFirstFrameURL(std::nullopt);
    cell->configureWithIndexPath(IndexPath(0, 1), bare);
    EXPECT_FALSE(shown(*cell));
}

TEST_F(LibraryTest, TheCopyAsksBeforeTheOldestPublishedOwnKlippet) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        {"no published klippet", [&] { ownKlippet(0, "frame.png", 5000); }, {"/rest/v2/klippets/mine"}},
        {"the oldest published one",
         [&] {
             ownKlippet(0, "frame.png", 5000);             // made on the device: not counted
             ownKlippet(21, "frame.png", 300);
             ownKlippet(22, "frame.png", 900);             // the oldest published
             ownKlippet(23, "frame.png", 4000, "b1", 901);  // someone else's
         },
         {"/rest/v2/klippets/mine?maxTime=1699999100000"}},
        {"no bid", [&] { RHUserBasic::currentUser()->setBid(""); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root_->setViewControllers({base_}, false);
        settle();
        auto context = AppContext::localContext();
        auto stored = context->executeFetchRequest(FetchRequest(Klippet::kEntityName, Predicate::alwaysTrue()));
        ASSERT_TRUE(stored.ok());
        for (auto& row : *stored) ASSERT_TRUE(context->deleteObject(row).ok());
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
        c.arrange();
        const size_t before = mineTargets().size();
        auto screen = open();
        ASSERT_TRUE(screen);
        if (!c.targets.empty()) {
            ASSERT_TRUE(waitRequests("rest/v2/klippets/mine", before + 1));
        }
        letTheCopyRun();
        const auto all = mineTargets();
        EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), c.targets);
    }
}

// The service answers the own klippets before the stamp: the older one joins the stored one, the
// newer one (already on the device in a real library) is not asked for.
TEST_F(LibraryTest, TheCopiedOlderKlippetsJoinTheGrid) {
    ownKlippet(30, "frame.png", 300);
    api_->withModel([](OlderApiDouble::Model& m) {
        for (auto [id, created] : {std::pair<int64_t, int64_t>{29, 1699999000000}, {31, 1700000000031}}) {
            m.klippets["k" + std::to_string(id)] = Value{{"klippetId", id},
                                                         {"bid", "k" + std::to_string(id)},
                                                         {"author", Value{{"bid", "me"}, {"userId", 900}}},
                                                         {"videoUri", "http://media.test/k" + std::to_string(id) + ".mp4"},
                                                         {"status", 2},
                                                         {"klippetSource", "RHServer"},
                                                         {"clientCreateTime", created}};
        }
    });
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), "my library (1)");
    ASSERT_TRUE(waitRequests("rest/v2/klippets/mine", 1));
    ASSERT_TRUE(waitFor([&] {
        RunLoop::main().runUntilIdle();
        return screen->title() == "my library (2)";
    }));
    std::vector<std::string> bids;
    for (auto& row : screen->fetchedResultsController()->fetchedObjects()) bids.push_back(row.mapped().as<Klippet>()->bid());
    EXPECT_EQ(bids, (std::vector<std::string>{"k30", "k29"}));
    EXPECT_FALSE(screen->placeholderView());
}

TEST_F(LibraryTest, ACellPresentsTheLibraryViewerAndTheCogPushesSettings) {
    ownKlippet(0, "frame.png", 10);
    ownKlippet(41, "frame.png", 20);
    auto screen = open();
    ASSERT_TRUE(screen);
    letTheCopyRun();
    ASSERT_EQ(screen->collectionView()->numberOfItemsInSection(0), 2u);
    ASSERT_TRUE(driver_.tapItem(*screen->collectionView(), IndexPath(0, 1)).ok());
    settle();
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(
        root_->presentedViewController() ? root_->presentedViewController()->shared() : nullptr);
    ASSERT_TRUE(nav);
    auto viewer = std::dynamic_pointer_cast<RecordingViewer>(nav->viewControllers().front());
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->library);
    EXPECT_TRUE(viewer->song);
    EXPECT_EQ(viewer->start, std::optional<IndexPath>(IndexPath(0, 1)));
    ASSERT_TRUE(std::dynamic_pointer_cast<RHMyKlippetFetchResultsController>(viewer->list));
    EXPECT_NE(viewer->list, screen->fetchedResultsController()) << "a list of its own";
    root_->dismissViewControllerAnimated(false);
    settle();

    screen->settingsBarButton->action(*screen->settingsBarButton);
    settle();
    ASSERT_EQ(root_->viewControllers().size(), 2u);
    EXPECT_NE(root_->viewControllers().back(), screen);
}

TEST_F(LibraryTest, DrawnLibrary) {
    TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    auto empty = open();
    ASSERT_TRUE(empty);
    letTheCopyRun();
    expectScreenSnapshot("tests/accounts/snapshots/library_empty.png");
    for (int i = 0; i < 4; ++i) ownKlippet(0, "frame.png", 10 + i);
    settle();
    RunLoop::main().runUntilIdle();
    expectScreenSnapshot("tests/accounts/snapshots/library_filled.png");
    TextMeasurer::shared().setFixedAdvanceForTesting(8);
}

}  // namespace
}  // namespace rh::test
