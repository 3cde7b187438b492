// The chat's photo viewer and the messaging badge: no bar, the long press that offers saving (not
// after a move, not on a swipe), saving into the photo library and its failure, the done report and
// a tap that dismisses; the badge's size and place by alignment, tiny mode, an empty text and a
// background picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "messaging/MQPhotoBrowser.h"
#include "messaging/MQViewModels.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/net/HttpSession.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"
#include "support/net/TestCertificates.h"
#include "widgets/ImageLoader.h"

namespace rh::test {
namespace {

// The viewer's data: the photos and what it reported.
class Photos final : public RHPhotoBrowserDelegate {
public:
    // The order here is the page order of the viewer, and the tests look at these same photo
    // objects to see what the viewer loaded into them.
    std::vector<std::shared_ptr<PhotoBrowserPhoto>> list;
    // One entry per report, so a missing report, a repeated one and a wrong index each break the
    // comparison in the done test.
    std::vector<size_t> done;
    int taps = 0;
    // Weak, so this delegate does not keep a dismissed controller alive. show() points it at the
    // new controller each time a viewer is put up.
    std::weak_ptr<NavigationController> nav;
    size_t numberOfPhotosInPhotoBrowser(PhotoBrowser&) override { return list.size(); }
    std::shared_ptr<PhotoBrowserPhoto> photoBrowserPhotoAtIndex(PhotoBrowser&, size_t i) override {
        // An index past the end gives null instead of reading beyond the vector.
        return i < list.size() ? list[i] : nullptr;
    }
    // The tap test relies on the dismissal made here. If the controller is already gone, only the
    // count goes up.
    void photoBrowserDidTapPhotoAtIndex(PhotoBrowser&, size_t) override {
        ++taps;
        if (auto n = nav.lock()) n->dismissViewControllerAnimated(true);
    }
    // Only records the index. Nothing here dismisses, so when the viewer is gone after a press on
    // done, this delegate did not close it.
    void photoBrowserDoneButtonPressedForPhotoAtIndex(MQPhotoBrowser&, size_t index) override { done.push_back(index); }
};

// Gives each test a fresh main run loop, an emptied photo library and a key window whose root can
// present the viewer. Tests move time on themselves with advance(), so animations and timed
// messages are checked at chosen moments.
class MQPhotoBrowserTest : public TestHomeTest {
protected:
    // The loop is reset before the window exists, so that what the window queues goes to the new
    // loop. The final runUntilIdle() works that off before the test body starts.
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        PhotoLibrary::resetForTesting();
        window_ = std::make_shared<Window>(Screen::mainBounds());
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    // The window and root are let go first and the loop is drained after them, so nothing they
    // queued runs in a later test. The fixed text advance is undone here on behalf of
    // MQBadgeViewTest, which sets it but has no TearDown of its own.
    void TearDown() override {
        window_.reset();
        root_.reset();
        RunLoop::main().runUntilIdle();
        PhotoLibrary::resetForTesting();
        TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    }
    // A viewer of two pictures, shown the way the chat shows it.
    std::shared_ptr<MQPhotoBrowser> show(std::shared_ptr<Photos> photos) {
        auto browser = std::make_shared<MQPhotoBrowser>();
        // The delegate is in place before the viewer is presented, so the photos can be asked for
        // as soon as its view comes up.
        browser->setRHDelegate(photos);
        auto nav = NavigationController::withRootViewController(browser);
        photos->nav = nav;
        root_->presentViewController(nav, true);
        // Lets the animated presentation finish, so callers can use pages() and send touches
        // straight away.
        RunLoop::main().advance(1);
        return browser;
    }
    // One wide and one tall picture. Both hold their image from the start, so tests using them
    // need neither a loader nor a server.
    static std::shared_ptr<Photos> twoPictures() {
        auto photos = std::make_shared<Photos>();
        photos->list = {PhotoBrowserPhoto::photoWithImage(Image::filledWithColor(Color::rgb255(200, 30, 30), {60, 40})),
                        PhotoBrowserPhoto::photoWithImage(Image::filledWithColor(Color::rgb255(30, 30, 200), {40, 60}))};
        return photos;
    }
    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_;
};

TEST_F(MQPhotoBrowserTest, NoBarALongPressOffersSavingAndTheSavedPictureLandsInTheLibrary) {
    auto photos = twoPictures();
    auto browser = show(photos);
    UITestDriver driver(window_.get());
    ASSERT_TRUE(browser->navigationController());
    EXPECT_TRUE(browser->navigationController()->isNavigationBarHidden());
    EXPECT_EQ(browser->numberOfPhotos(), 2u);

    ASSERT_TRUE(driver.longPress(*browser->pages()[0]).ok());
    // Asserted rather than expected, because front() below must not be called on an empty list.
    ASSERT_EQ(ActionSheet::visibleSheets().size(), 1u);
    // A long press must not count as a tap as well: the delegate would then dismiss the viewer,
    // which the next check would show.
    EXPECT_EQ(photos->taps, 0);
    EXPECT_TRUE(root_->presentedViewController());
    auto sheet = ActionSheet::visibleSheets().front();
    EXPECT_EQ(sheet->title(), std::optional<std::string>("photo"));
    EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"save to camera roll", "cancel"}));
    ASSERT_TRUE(driver.pressSheetButton("save to camera roll").ok());
    // This tenth of a second counts towards the message's life. The checks below fall about 1.1 s
    // after the press (still shown), 1.6 s (hidden) and 2.1 s (removed from the view).
    RunLoop::main().advance(0.1);
    EXPECT_EQ(PhotoLibrary::pictureAssets().size(), 1u);
    auto hud = driver.hudOn(*browser->view());
    ASSERT_TRUE(hud) << driver.dumpDialogs();
    EXPECT_EQ(hud->labelText, "saved photo to camera roll");
    EXPECT_EQ(hud->mode, ProgressHUD::Mode::CustomView);
    RunLoop::main().advance(1.0);
    EXPECT_TRUE(hud->isShownToUser());
    RunLoop::main().advance(0.5);
    EXPECT_FALSE(hud->isShownToUser());
    RunLoop::main().advance(0.5);
    EXPECT_FALSE(driver.hudOn(*browser->view()));  // gone once hidden

    // The whole round of sheet, save and message leaves the viewer open and reports no tap.
    EXPECT_EQ(photos->taps, 0);
    EXPECT_TRUE(root_->presentedViewController());
    // Cancel saves nothing; a failing library says so.
    auto pressed = driver.longPress(*browser->pages()[0]);
    ASSERT_TRUE(pressed.ok()) << pressed.error().debugDescription();
    ASSERT_TRUE(driver.pressSheetButton("cancel").ok());
    // The one asset is from the first save; cancel added none.
    EXPECT_EQ(PhotoLibrary::pictureAssets().size(), 1u);
    // Switched on only now, after the successful save, so the count of 1 at the end shows that the
    // failed attempt added nothing.
    PhotoLibrary::setWriteFailsForTesting(true);
    ASSERT_TRUE(driver.longPress(*browser->pages()[0]).ok());
    ASSERT_TRUE(driver.pressSheetButton("save to camera roll").ok());
    RunLoop::main().runUntilIdle();
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "save failed");
    EXPECT_EQ(alert->message(), "photo can not be saved");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"cancel"}));
    ASSERT_TRUE(driver.pressAlertButton("cancel").ok());
    EXPECT_EQ(PhotoLibrary::pictureAssets().size(), 1u);
}

TEST_F(MQPhotoBrowserTest, AMovingPressOrASwipeOpensNoSheetAndTheSwipePages) {
    auto photos = twoPictures();
    auto browser = show(photos);
    UITestDriver driver(window_.get());
    // A press that wanders 60 pt over its time is no long press.
    auto& page = *browser->pages()[0];
    // The movement is vertical, so it does not turn the page either and the index stays at 0.
    ASSERT_TRUE(driver.pan(page, {0, 60}, 0.8, 4).ok());
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    EXPECT_EQ(browser->currentIndex(), 0u);
    ASSERT_TRUE(driver.swipe(browser->pagingScrollView(), SwipeLeft, 200).ok());
    // The paging scroll runs on after the finger has left, so the index is read only once it has
    // come to rest.
    driver.waitForScrollToEnd(browser->pagingScrollView());
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    EXPECT_EQ(browser->currentIndex(), 1u);
}

TEST_F(MQPhotoBrowserTest, DoneReportsTheIndexAndATapDismisses) {
    auto photos = twoPictures();
    auto browser = show(photos);
    UITestDriver driver(window_.get());
    // Starts from the second photo, because a report of 0 could not be told from an index that was
    // never set.
    browser->setCurrentPhotoIndex(1);
    RunLoop::main().runUntilIdle();
    ASSERT_TRUE(driver.tap(*browser->doneButton()).ok());
    RunLoop::main().advance(1);
    EXPECT_EQ(photos->done, (std::vector<size_t>{1}));
    EXPECT_FALSE(root_->presentedViewController());

    // A second viewer with the same delegate. show() replaces the delegate's controller, so the
    // tap dismisses this one and not the viewer closed above.
    browser = show(photos);
    ASSERT_TRUE(driver.tap(*browser->pages()[0]).ok());
    RunLoop::main().advance(1);
    // The count was never reset, so 1 also shows that the press on done was not taken for a tap.
    EXPECT_EQ(photos->taps, 1);
    EXPECT_FALSE(root_->presentedViewController());
}

TEST_F(MQPhotoBrowserTest, SavingBeforeThePictureLoadedDoesNothing) {
    auto photos = std::make_shared<Photos>();
    // This photo has an address but no image, which is the state the save has to cope with.
    photos->list = {PhotoBrowserPhoto::photoWithURL("http://127.0.0.1:1/none.jpg")};
    auto browser = show(photos);
    // Calls the sheet's handler directly, without a sheet on screen. Index 0 is the save button,
    // the first of the titles checked in the long press test.
    browser->actionSheetClickedButtonAtIndex(0);
    RunLoop::main().advance(1);
    EXPECT_TRUE(PhotoLibrary::pictureAssets().empty());
    // With no picture to save, the viewer stays silent: this is not reported as a failed save.
    EXPECT_FALSE(AlertView::topAlert());
}

TEST_F(MQPhotoBrowserTest, APictureFileIsReadOnlyFromTheAppsHome) {
    auto png = ImageCodec::encodePNG(*Image::filledWithColor(Color::rgb255(10, 120, 200), {30, 20}));
    ASSERT_TRUE(png.ok());
    // Returns the path so that a case below can write its file and build its address in one
    // expression. The stream is a temporary, closed at the end of its statement, so the file is
    // complete before the path is returned.
    auto write = [&png](const std::string& path) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        return path;
    };
    // Another folder of the device, outside the app's home.
    char outsideTemplate[] = "/tmp/reelhop-outside-XXXXXX";
    // mkdtemp() writes the final name over the X's, so it needs a writable array, and the string
    // is copied from it only afterwards.
    ASSERT_TRUE(mkdtemp(outsideTemplate));
    const std::string outside = outsideTemplate;
    const std::string elsewhere = write(outside + "/peer.png");
    // The link's own path lies in the home and only its target does not, so comparing the start of
    // the path is not enough to refuse it.
    std::filesystem::create_symlink(elsewhere, home_.file("link.png"));
    struct Case {
        const char* name;
        std::string url;
        bool shown;
    };
    // In the last case substr(5) cuts the five characters of "/tmp/", leaving the folder's bare
    // name. The path thus begins with the home's own path, steps up one level and goes down into
    // that name.
    const Case cases[] = {
        {"in the home", "file://" + write(home_.file("mine.png")), true},
        {"elsewhere on the device", "file://" + elsewhere, false},
        {"a link from the home to elsewhere", "file://" + home_.file("link.png"), false},
        {"climbing out of the home", "file://" + home_.file("../" + outside.substr(5) + "/peer.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto photo = PhotoBrowserPhoto::photoWithURL(c.url);
        // No callback is given and the image is read on the next line, so a file must be loaded
        // before this call returns.
        photo->loadUnderlyingImageAndNotify({});
        EXPECT_EQ(photo->underlyingImage() != nullptr, c.shown);
    }
    // The folder lies outside the home, so the test removes it itself.
    std::filesystem::remove_all(outside);
}

// --- Badge ---

TEST_F(MQPhotoBrowserTest, TheAppsLoaderFetchesWebPhotosThroughTheImageCacheAndNothingElse) {
    // The messaging host, over HTTPS, signed by an authority the deployment names.
    TestCertificateAuthority authority("Reelhop Test Authority");
    LoopbackServer server(authority.issue({"127.0.0.1"}));
    // The trust and the base address are set before any photo is requested. The base address makes
    // this server the messaging host, the one whose pictures the loader fetches.
    HttpSession::setDeploymentTrustedCertificates({authority.certificateDer()});
    AppConfiguration::shared().set("messagingBaseURL", Value(server.baseUrl()));
    // Starts with empty caches, so that the first picture has to be requested from the server and
    // the counts below mean something.
    ImageCaches::resetForTesting();
    installPhotoBrowserURLLoader();
    auto png = ImageCodec::encodePNG(*Image::filledWithColor(Color::rgb255(10, 120, 200), {30, 20}));
    ASSERT_TRUE(png.ok());
    const std::string body(png->begin(), png->end());
    server.route("GET", "/p/.*", [&body](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/p/a.png") res.set_content(body, "image/png");
        else res.status = 404;
    });
    // Counts afresh from the server's log at each call, so it can be polled while a request is
    // still on its way.
    auto requestsFor = [&server](const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == path;
        return n;
    };
    auto photos = std::make_shared<Photos>();
    photos->list = {PhotoBrowserPhoto::photoWithURL(server.url("/p/a.png")),
                    PhotoBrowserPhoto::photoWithURL(server.url("/p/none.png")),
                    PhotoBrowserPhoto::photoWithURL("ftp://127.0.0.1/p/a.png")};
    auto browser = show(photos);
    // The answer comes over a real connection, so the loop is run until the image is there, with a
    // limit of 10, instead of being moved on by a fixed time.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return photos->list[0]->underlyingImage() != nullptr; }, 10));
    EXPECT_EQ(photos->list[0]->underlyingImage()->size(), (Size{30, 20}));
    RunLoop::main().runUntilIdle();
    ASSERT_FALSE(browser->pages().empty());
    // Compares pointers: the page shows the very image the photo holds.
    EXPECT_EQ(browser->pages()[0]->photoImageView().image(), photos->list[0]->underlyingImage());

    // A missing picture and another scheme: no image (the latter never asked for).
    bool called = false;
    // Both photos share one flag, so it stays false only if neither load calls back.
    for (size_t i : {1, 2}) photos->list[i]->loadUnderlyingImageAndNotify([&called] { called = true; });
    // The order of the two waits matters. Before the request has arrived, a count of no running
    // downloads could just mean that the download had not begun.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requestsFor("/p/none.png") >= 1; }, 10));
    ASSERT_TRUE(RunLoop::main().runUntil([] { return ImageCaches::imageCache()->runningDownloadCount() == 0; }, 10));
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(photos->list[1]->underlyingImage());
    EXPECT_FALSE(photos->list[2]->underlyingImage());
    EXPECT_FALSE(called);
    EXPECT_EQ(requestsFor("/p/a.png"), 1u);
    // Another scheme, plain HTTP or another host (whatever a peer names) is answered at once with
    // no image, without going to the cache.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server.port()) + "/p/a.png";
    // Each of these two differs from the accepted address in one point only: plain has another
    // scheme, otherHost another host name for the same server and path.
    const std::string otherHost = server.url("/p/a.png", "localhost");
    for (const std::string& other : {std::string("ftp://127.0.0.1/p/a.png"), std::string("file:///etc/passwd"),
                                     std::string("javascript:x"), plain, otherHost}) {
        bool answered = false;
        // Starts as a real image, so a null afterwards can only have come from the callback.
        ImagePtr got = Image::filledWithColor(Color::white(), {1, 1});
        PhotoBrowserPhoto::urlLoader()(other, [&](ImagePtr image) {
            answered = true;
            got = std::move(image);
        });
        // Checked without running the loop in between, so the answer has to come during the call
        // itself.
        EXPECT_TRUE(answered) << other;
        EXPECT_FALSE(got) << other;
    }

    // The same address again comes from the cache.
    auto again = PhotoBrowserPhoto::photoWithURL(server.url("/p/a.png"));
    // A new photo object holds no image yet, so with the request count still at 1 afterwards its
    // picture can only have come from the cache.
    again->loadUnderlyingImageAndNotify({});
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return again->underlyingImage() != nullptr; }, 10));
    EXPECT_EQ(requestsFor("/p/a.png"), 1u);
    EXPECT_EQ(requestsFor("/p/a.png"), 1u);
    // The loader, caches, trusted certificates and configuration are shared by the process, and
    // this fixture's TearDown resets none of them, so they are put back here.
    PhotoBrowserPhoto::urlLoader() = nullptr;
    ImageCaches::resetForTesting();
    HttpSession::setDeploymentTrustedCertificates({});
    AppConfiguration::resetForTesting();
}

// Adds a parent of 100 x 60 at the window's origin, so expected places are easy to read: the right
// edge is 100, the bottom 60 and the middle (50, 30).
class MQBadgeViewTest : public MQPhotoBrowserTest {
protected:
    // The base SetUp must run first, since it makes the root_ used below. Each character then
    // measures 6 wide, so badge widths do not depend on the fonts installed.
    void SetUp() override {
        MQPhotoBrowserTest::SetUp();
        TextMeasurer::shared().setFixedAdvanceForTesting(6);
        parent_ = std::make_shared<View>(Rect(0, 0, 100, 60));
        root_->view()->addSubview(parent_);
    }
    // Layout is forced at once, so a caller can read sizes and layers without running the loop.
    std::shared_ptr<MQBadgeView> badge(int alignment, const std::string& text) {
        auto b = MQBadgeView::initWithParentView(*parent_, alignment);
        b->setBadgeText(text);
        b->layoutIfNeeded();
        return b;
    }
    std::shared_ptr<View> parent_;
};

TEST_F(MQBadgeViewTest, ATextBadgeIsSeventeenHighAndCentredOnItsCorner) {
    struct Case {
        int alignment;
        Point adjustment;
        const char* text;
        Point center;
        Size size;
    };
    // With an adjustment of {-12, 5} the top right corner (100, 0) becomes (88, 5). The text "7"
    // measures 6, yet the badge stays 17 wide; "12345" measures 5 x 6 = 30, and that becomes the
    // width while the height stays 17.
    const Case cases[] = {
        {2, {0, 0}, "7", {100, 0}, {17, 17}},     {2, {-12, 5}, "7", {88, 5}, {17, 17}},
        {9, {0, 0}, "7", {50, 30}, {17, 17}},     {7, {0, 0}, "7", {100, 60}, {17, 17}},
        {1, {0, 0}, "7", {0, 0}, {17, 17}},       {8, {0, 0}, "7", {50, 60}, {17, 17}},
        {2, {0, 0}, "12345", {100, 0}, {30, 17}},
    };
    for (const auto& c : cases) {
        // Does not use badge(), because the adjustment has to be set before the first layout.
        auto b = MQBadgeView::initWithParentView(*parent_, c.alignment);
        b->badgePositionAdjustment = c.adjustment;
        b->setBadgeText(c.text);
        b->layoutIfNeeded();
        const std::string where = std::to_string(c.alignment) + " " + c.text;
        EXPECT_EQ(b->center(), c.center) << where;
        EXPECT_EQ(b->bounds().size, c.size) << where;
        EXPECT_FALSE(b->shapeLayer()->isHidden()) << where;
        EXPECT_EQ(b->shapeLayer()->fillColor, std::optional<Color>(Color::rgb255(255, 0, 0))) << where;
        EXPECT_EQ(b->textLabel()->text(), c.text) << where;
        EXPECT_FALSE(b->textLabel()->isHidden()) << where;
        b->removeFromSuperview();
    }
}

TEST_F(MQBadgeViewTest, TinyModeIsADotEmptyTextShowsNothingAndAPictureReplacesTheFill) {
    auto dot = badge(2, "3");
    // The setter has to ask for a layout itself; otherwise layoutIfNeeded() would do nothing and
    // the badge would keep its 17 x 17.
    dot->setTinyMode(true);
    dot->layoutIfNeeded();
    EXPECT_EQ(dot->bounds().size, (Size{10, 10}));
    // The dot has a red of its own, not the (255, 0, 0) of a badge with text.
    EXPECT_EQ(dot->shapeLayer()->fillColor, std::optional<Color>(Color::rgb255(255, 15, 80)));
    EXPECT_FALSE(dot->shapeLayer()->isHidden());
    EXPECT_TRUE(dot->textLabel()->isHidden());

    // Tiny mode is still on here, so this shows that an empty text hides even the dot.
    dot->setBadgeText("");
    dot->layoutIfNeeded();
    EXPECT_TRUE(dot->shapeLayer()->isHidden());
    EXPECT_TRUE(dot->imageLayer()->isHidden());
    EXPECT_TRUE(dot->textLabel()->isHidden());

    auto pictured = badge(2, "9");
    auto picture = Image::filledWithColor(Color::rgb255(0, 200, 0), {34, 34});
    pictured->setBadgeBackgroundImage(picture);
    pictured->layoutIfNeeded();
    // The colour is optional, and with a picture it is empty rather than clear.
    EXPECT_FALSE(pictured->shapeLayer()->fillColor);
    EXPECT_FALSE(pictured->imageLayer()->isHidden());
    EXPECT_EQ(pictured->imageLayer()->contents(), picture);
    EXPECT_FALSE(pictured->textLabel()->isHidden());
}

TEST_F(MQBadgeViewTest, TheStrokeOverlayAndShadowFollowTheirSettings) {
    // Alignment 9 centres the badge on (50, 30), so all of it lies inside the window for the
    // screenshot below.
    auto b = MQBadgeView::initWithParentView(*parent_, 9);
    b->badgeStrokeWidth = 1;
    b->badgeStrokeColor = Color::white();
    b->badgeOverlayColor = Color::rgba(1, 1, 1, 0.5);
    b->badgeShadowColor = Color::black(0.5);
    b->badgeShadowSize = {0, 3};
    b->badgeViewShadowRadius = 2;
    b->badgeTextShadowColor = Color::black();
    b->badgeTextShadowOffset = {0, 1};
    b->setBadgeText("7");
    b->layoutIfNeeded();
    // Margin 2 x stroke on every side: 17 + 4 square; the shape inside it, stroked.
    EXPECT_EQ(b->bounds().size, (Size{21, 21}));
    // The shape's place in the badge: 21 less a margin of 2 on both sides leaves 17, starting at
    // (2, 2).
    const Rect r(2, 2, 17, 17);
    // This reference and those to the overlay and text layers are read again after later layouts,
    // so the badge has to keep its layer objects and change them in place.
    auto& shape = *b->shapeLayer();
    ASSERT_TRUE(shape.path);
    EXPECT_EQ(*shape.path, BezierPath::withRoundedRect(r, 10));
    EXPECT_EQ(shape.strokeColor, std::optional<Color>(Color::white()));
    EXPECT_EQ(shape.lineWidth, 1);
    // The fill's shadow: the shadow colour, offset and radius.
    EXPECT_EQ(shape.shadowOpacity(), 1);
    EXPECT_EQ(shape.shadowColor(), Color::black(0.5));
    EXPECT_EQ(shape.shadowOffset(), (Size{0, 3}));
    EXPECT_EQ(shape.shadowRadius(), 2);
    // The overlay: an ellipse of the shape's size moved up by half its height, clipped by the shape.
    auto& overlay = *b->overlayLayer();
    EXPECT_FALSE(overlay.isHidden());
    ASSERT_TRUE(overlay.path);
    // Half of 17 is 8.5, and the offset expected is the whole number 9. The ellipse so runs from y
    // = -7 to y = 10 and covers only the upper part of the shape, which runs from 2 to 19.
    EXPECT_EQ(*overlay.path, BezierPath::withOvalInRect(Rect(2, 2 - 9, 17, 17)));
    EXPECT_EQ(overlay.fillColor, std::optional<Color>(Color::rgba(1, 1, 1, 0.5)));
    auto clip = std::dynamic_pointer_cast<ShapeLayer>(overlay.mask());
    ASSERT_TRUE(clip && clip->path);
    EXPECT_EQ(*clip->path, *shape.path);
    // The text's shadow: offset, blur 1, colour.
    auto& text = b->textLabel()->layer();
    EXPECT_EQ(text.shadowOpacity(), 1);
    EXPECT_EQ(text.shadowRadius(), 1);
    EXPECT_EQ(text.shadowOffset(), (Size{0, 1}));
    EXPECT_EQ(text.shadowColor(), Color::black());

    // On screen: the overlay lightens the top half of the red fill, not the bottom.
    installRenderingHooks();
    UITestDriver driver(window_.get());
    auto shot = driver.screenshot();
    ASSERT_TRUE(shot);
    // (10.5, 10.5) is the middle of the 21 x 21 badge, here turned into window coordinates.
    const Point c = b->convertPointToView({10.5, 10.5}, nullptr);
    const double scale = shot->scale();
    const Bitmap& bm = shot->bitmap();
    // Takes points and turns them into pixels by the screenshot's scale.
    auto pixel = [&](double x, double y) { return bm.pixel(int(x * scale), int(y * scale)); };
    // Both samples lie 5 to the left of the middle, beside the digit, which is 6 wide and so
    // reaches only 3 to each side. In the badge they are at y = 4.5, under the overlay, and y =
    // 16.5, below its end at 10.
    const PixelBGRA top = pixel(c.x - 5, c.y - 6), bottom = pixel(c.x - 5, c.y + 6);
    // Green tells them apart: pure red has none, while white at half strength over it gives about
    // 127. The margin of 40 leaves room for blending.
    EXPECT_GT(top.g, bottom.g + 40) << int(top.r) << "," << int(top.g) << " / " << int(bottom.r) << "," << int(bottom.g);
    EXPECT_GT(bottom.r, 200);

    // A clear overlay and no shadow radius: no overlay, no shadows.
    b->badgeOverlayColor = Color::clear();
    b->badgeViewShadowRadius = 0;
    // The settings are assigned as plain members, which does not ask for a layout, so the test has
    // to.
    b->setNeedsLayout();
    b->layoutIfNeeded();
    EXPECT_TRUE(overlay.isHidden());
    EXPECT_EQ(shape.shadowOpacity(), 0);
    // The text's shadow colour and offset are still set, so a radius of 0 on the badge is enough
    // to turn this shadow off too.
    EXPECT_EQ(text.shadowOpacity(), 0);
    // A dot casts no shadow even with a radius.
    b->badgeViewShadowRadius = 2;
    b->setTinyMode(true);
    b->layoutIfNeeded();
    EXPECT_EQ(shape.shadowOpacity(), 0);
}

}  // namespace
}  // namespace rh::test
