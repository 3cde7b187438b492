// The web page, the terms pages and the terms acceptance against loopback servers (the web page's
// own host, the service double's API host), on the virtual clock, driven through hit testing.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../api/ApiTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/InterfaceOrientation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "platform/uikits/PlayerLayer.h"
#include "platform/web/WebVideoPlayer.h"
#include "sharing/RHWebPages.h"
#include "sharing/SharingScenes.h"
#include "shell/RHAppDelegate.h"
#include "store/RHUserBasic.h"
#include "support/ScreenSnapshot.h"
#include "support/media/SyntheticMedia.h"
#include "support/net/LoopbackServer.h"
#include "support/net/OlderApiDouble.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Runs the web page, terms and legal screens in a live view tree and serves their pages from
// loopback servers. The base fixture gives each test a key window with one plain root controller,
// and open() presents or pushes a page over it. Tests then wait in two ways: waitUntil turns the
// main loop while network or media threads work, and driver_.advance moves the virtual clock past
// fades and transitions. Handlers that must answer late block on a future the test fulfils.
// LegalPageTest adds a signed-in user on disk and reads the outcome from recorded requests and the
// saved session. The delegate, the user and the page session are process-wide, so set-up and
// tear-down both handle them.
constexpr const char* kPage = "<html><body><h1>Song video</h1><p>Watch the klippet's song.</p></body></html>";

class SharingPagesTest : public ApiServerTest {
protected:
    // Puts the main clock in the test's hands, so driver_.advance(1.0) steps past a fade or a
    // transition without sleeping for it.
    bool usesVirtualMainClock() const override { return true; }

    // Singletons left over from an earlier test are reset before anything here reads them, and the
    // window is shown last, over a finished set-up.
    void SetUp() override {
        ApiServerTest::SetUp();
        RHUserBasic::resetForTesting();
        RHAppDelegate::resetForTesting();
        // Pinned because layout, tap positions and the snapshots depend on it: 320 by 568 points
        // at scale 2 is a picture of 640 by 1136 pixels.
        Device::setScreen(Size{320, 568}, 2);
        HttpSession::Configuration config;
        config.name = "web-test";
        // Without the test authority's certificate the session would reject a loopback server
        // whose certificate that authority issued.
        config.additionalTrustedCertificates = {authority_.certificateDer()};
        session_ = HttpSession::create(std::move(config));
        // Sends connections for this host name to the local machine, while the address a page asks
        // for keeps the name.
        session_->setHostOverride(kOwnHost, "127.0.0.1");
        RHWebPageBase::setSessionForTesting(session_);
        // Has to precede any open(), which makes its page from a scene name.
        registerSharingScenes();
        window_ = std::make_shared<Window>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    // The views go first, while the session and the singletons they use still exist. The page
    // class then drops its session before the fixture releases its own, and the base comes down
    // last.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        driver_.settle();
        RHWebPageBase::setSessionForTesting(nullptr);
        session_.reset();
        RHAppDelegate::resetForTesting();
        RHUserBasic::resetForTesting();
        ApiServerTest::TearDown();
    }

    // Presents (or pushes in a navigation stack under the root) a page scene and answers its page.
    std::shared_ptr<RHWebPageBase> open(const char* scene, const std::string& url, bool presented,
                                        const std::string& title = {}) {
        // The scene comes wrapped in its own navigation stack in both modes. Presenting uses that
        // stack as it is, while pushing takes the page out of it.
        auto nav = std::dynamic_pointer_cast<NavigationController>(makeWebNavigation(scene, url, presented, title));
        // EXPECT with an explicit return, because gtest's ASSERT macros only work in functions
        // that return void. Callers therefore check the answer for null themselves.
        EXPECT_TRUE(nav);
        if (!nav) return nullptr;
        // The cast gives null when the front controller is not a web page, which callers also
        // catch with their own check.
        auto page = std::dynamic_pointer_cast<RHWebPageBase>(nav->viewControllers().front());
        if (presented) {
            root_->presentViewController(nav, false);
        } else {
            // A blank controller sits at the bottom so that there is something to go back to: the
            // page becomes the second of two controllers.
            auto stack = NavigationController::withRootViewController(std::make_shared<ViewController>());
            root_->presentViewController(stack, false);
            driver_.settle();
            auto pageOnly = nav->viewControllers().front();
            // Takes the page out of its first stack before it joins another, since a controller
            // belongs to one stack at a time. The local pointers keep it alive in between.
            nav->setViewControllers({}, false);
            stack->pushViewController(pageOnly, false);
        }
        driver_.settle();
        return page;
    }
    // Gives false if 30 seconds pass without the condition holding, so callers assert on the
    // result instead of hanging.
    bool waitUntil(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, 30.0); }
    // An overlay object can still be attached while it is no longer shown, so finding one is not
    // enough. A view without any overlay counts as not shown.
    static bool hudShown(const View& view) {
        auto hud = ProgressHUD::HUDForView(view);
        return hud && hud->isShownToUser();
    }

    std::shared_ptr<HttpSession> session_;
    std::shared_ptr<Window> window_;
    // Created with the fixture, so it exists before SetUp hands it to the window. Pages are
    // presented from it, and a null presentedViewController() is how tests see that a page has
    // closed.
    std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
    // Built without a window argument, unlike the driver the video test creates for the player's
    // window.
    UITestDriver driver_;
};

// Holds the server's answer back to look at the loading state, lets it go to look at the finished
// page, then closes the page in three ways: the close button when presented, the bar's button and
// back() when pushed.
TEST_F(SharingPagesTest, TheWebPageShowsItsOverlayWhileLoadingAndClosesAsItWasOpened) {
    LoopbackServer site;
    // Declared after the server and so destroyed before it. If an assertion returns early, the
    // promise's destructor makes the shared state ready, and a handler blocked in wait() gets free
    // before the server is torn down.
    std::promise<void> release;
    // Shared because the handler is a copyable lambda that serves several loads of the same
    // address. Once the value is set, wait() returns at once for the later loads.
    std::shared_future<void> released = release.get_future().share();
    site.route("GET", "/video.html", [released](const httplib::Request&, httplib::Response& res) {
        released.wait();
        res.set_content(kPage, "text/html");
    });
    // The escaped space and the ampersand are there to expose re-encoding: escaping the address
    // again would turn %20 into %2520 and fail the comparison below.
    const std::string address = site.url("/video.html?v=a%20b&list=1");

    auto page = open(RHWebViewController::kNavScene, address, true, "YouTube");
    ASSERT_TRUE(page);
    auto web = page->RHLisenceWebView();
    ASSERT_TRUE(web);
    EXPECT_EQ(page->title(), "YouTube");
    ASSERT_TRUE(web->request());
    EXPECT_EQ(web->request()->url(), address) << "the address is loaded unchanged";
    EXPECT_TRUE(hudShown(*web)) << "the overlay shows while the page loads";
    auto& bar = page->navigationController()->navigationBar();
    EXPECT_FALSE(bar.translucent);
    EXPECT_EQ(bar.titleFont, (Font{"AvenirNext-DemiBold", 17}));
    EXPECT_EQ(bar.titleColor, Color::white());
    EXPECT_TRUE(bar.backgroundImageForBarMetrics(BarMetrics::Default));
    EXPECT_EQ(page->preferredStatusBarStyle(), StatusBarStyle::LightContent);

    // Everything that inspects the loading state has to stand above this line, and a wait for the
    // end of loading has to stand below it, or it would run into its time limit.
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return !web->isLoading(); }));
    // Loading ends before the overlay has left the screen, so a second of virtual time is given to
    // its disappearance.
    driver_.advance(1.0);
    EXPECT_FALSE(hudShown(*web)) << "gone once the page finished";
    EXPECT_TRUE(driver_.findByText("Song video")) << driver_.dumpViews();
    expectScreenSnapshot("tests/sharing/snapshots/web_page.png");

    // Presented: the close button dismisses it.
    auto close = driver_.findById(RHWebPageBase::kCloseId);
    ASSERT_TRUE(close);
    ASSERT_TRUE(driver_.tap(*close).ok());
    driver_.advance(1.0);
    EXPECT_EQ(root_->presentedViewController(), nullptr);

    // Pushed: no close button; the bar's back button pops it, and so does the page's own back.
    for (bool byBar : {true, false}) {
        SCOPED_TRACE(byBar ? "the bar's back button" : "back");
        auto pushed = open(RHWebViewController::kNavScene, address, false);
        ASSERT_TRUE(pushed);
        // Closing belongs to the presented form. A second way out here would compete with the back
        // button.
        EXPECT_FALSE(driver_.findById(RHWebPageBase::kCloseId));
        auto* stack = pushed->navigationController();
        ASSERT_TRUE(stack);
        ASSERT_EQ(stack->viewControllers().size(), 2u);
        if (byBar) {
            auto back = driver_.findByText("Back");
            ASSERT_TRUE(back) << driver_.dumpViews();
            ASSERT_TRUE(driver_.tap(*back).ok());
        } else {
            pushed->back();
        }
        driver_.advance(1.0);
        EXPECT_EQ(stack->viewControllers().size(), 1u);
        // Removes the stack that open() presented, so the next pass starts from a root with
        // nothing over it.
        root_->dismissViewControllerAnimated(false);
        driver_.settle();
    }
}

TEST_F(SharingPagesTest, AFailedLoadKeepsTheOverlayUntilThePageCloses) {
    // The server is started only to obtain an address with a real port, then stopped, so that
    // nothing answers there and the load fails quickly.
    LoopbackServer closed;
    const std::string address = closed.url("/gone.html");
    closed.stop();
    auto page = open(RHWebViewController::kNavScene, address, true, "YouTube");
    ASSERT_TRUE(page);
    auto web = page->RHLisenceWebView();
    // A failed load also ends isLoading(), so this wait finishes without any page having arrived.
    ASSERT_TRUE(waitUntil([&] { return !web->isLoading(); }));
    // The same second that clears the overlay after a successful load. Without it the check could
    // pass merely because a fade had not run yet.
    driver_.advance(1.0);
    EXPECT_TRUE(hudShown(*web)) << "a failure changes nothing";
}

TEST_F(SharingPagesTest, AFullScreenVideoWindowLetsTheInterfaceTurnUntilItHides) {
    // The provider the app delegate installs at launch.
    InterfaceOrientation::setSupportedOrientationsProvider(
        [](Window*) { return RHAppDelegate::sharedInstance()->supportedInterfaceOrientationsForWindow(); });
    // The address needs no server. What matters is that a page exists while another window comes
    // and goes, since the page is what passes this on to the app delegate.
    auto page = open(RHWebViewController::kNavScene, "about:blank", true, "YouTube");
    ASSERT_TRUE(page);
    auto app = RHAppDelegate::sharedInstance();
    EXPECT_FALSE(app->isFull());
    // Turns the device, not the interface. The interface follows only if the provider's mask
    // allows the new orientation, which is why the two are checked separately.
    DeviceOrientationState::set(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(InterfaceOrientation::current(), DeviceOrientation::Portrait) << "portrait only without a video";

    // A player's window comes over the app: free turning.
    auto player = std::make_shared<Window>();
    player->setRootViewController(std::make_shared<ViewController>());
    // An ordinary window stands in for a player here: becoming visible over the app is enough to
    // raise the full-screen flag.
    player->makeKeyAndVisible();
    driver_.settle();
    EXPECT_TRUE(app->isFull());
    EXPECT_EQ(app->supportedInterfaceOrientationsForWindow(), 30u);
    // The opposite landscape from the one refused above, so the device really changes orientation
    // and the interface has a new turn to follow.
    DeviceOrientationState::set(DeviceOrientation::LandscapeRight);
    EXPECT_EQ(InterfaceOrientation::current(), DeviceOrientation::LandscapeRight) << "the turn is followed";

    // Its window hides: portrait again, and the device is told so.
    player->setHidden(true);
    driver_.settle();
    EXPECT_FALSE(app->isFull());
    EXPECT_EQ(DeviceOrientationState::current(), DeviceOrientation::Portrait);
    EXPECT_EQ(InterfaceOrientation::current(), DeviceOrientation::Portrait);
    // The plain window took key status and nothing here gives it back by itself, so the app's
    // window is made key by hand.
    window_->makeKeyAndVisible();

    // Closed and gone: the notifications reach nobody.
    std::weak_ptr<RHWebPageBase> weak = page;
    page.reset();
    root_->dismissViewControllerAnimated(false);
    driver_.settle();
    ASSERT_TRUE(weak.expired());
    // Showing the window again would raise the flag if an observer of the closed page were still
    // registered.
    player->setHidden(false);
    EXPECT_FALSE(app->isFull());
}

// A video of the page, tapped through hit testing: its own full-screen window over the app (free
// turning while it shows), "Done" closes it and the interface is portrait again; the video's end
// closes it too.
TEST_F(SharingPagesTest, APageVideoPlaysFullScreenAndTurnsFreelyUntilDone) {
    // The interface orientation is decided through this provider, so the delegate's full-screen
    // state has no effect on turning until it is installed.
    InterfaceOrientation::setSupportedOrientationsProvider(
        [](Window*) { return RHAppDelegate::sharedInstance()->supportedInterfaceOrientationsForWindow(); });
    const std::string clip = home_.file("clip.mp4");
    SyntheticMovie shape;
    // Ten frames at ten per second make a clip of one second: long enough to press Done while it
    // plays, short enough to wait for its end.
    shape.frames = 10;
    shape.fps = 10;
    shape.audioSeconds = 0;
    ASSERT_TRUE(writeSyntheticMovie(clip, shape).ok());
    const Bytes bytes = FileManager::readFile(clip).value();
    // Built from a range rather than from a C string, because movie data contains zero bytes that
    // would cut it short.
    const std::string movie(bytes.begin(), bytes.end());
    LoopbackServer site;
    site.routeText("GET", "/song.html", 200,
                   "<html><body><p>The song</p><video src=\"/clip.mp4\" width=\"280\" height=\"160\"></video></body></html>",
                   "text/html");
    site.routeText("GET", "/clip.mp4", 200, movie, "video/mp4");
    auto page = open(RHWebViewController::kNavScene, site.url("/song.html"), true, "YouTube");
    ASSERT_TRUE(page);
    auto web = page->RHLisenceWebView();
    ASSERT_TRUE(waitUntil([&] { return !web->isLoading(); }));
    driver_.advance(1.0);
    auto app = RHAppDelegate::sharedInstance();

    struct Case {
        bool byDone;
    } cases[] = {{true}, {false}};
    // Both passes use the same loaded page, so the second also shows that a video can be opened
    // again after its player has closed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byDone ? "Done" : "the end");
        auto box = driver_.findByClass("WebImageView");
        ASSERT_TRUE(box) << driver_.dumpViews();
        // The size comes from the width and height attributes of the video tag in the page above.
        EXPECT_EQ(box->frame().size, (Size{280, 160}));
        ASSERT_TRUE(driver_.tap(*box).ok()) << driver_.checkTappable(*box).error().localizedDescription();
        // Held by the test so that the window can still be examined after it has closed and
        // current() has become empty.
        auto player = WebVideoPlayer::current();
        ASSERT_TRUE(player);
        EXPECT_EQ(Window::keyWindow(), player.get());
        EXPECT_TRUE(app->isFull());
        EXPECT_EQ(app->supportedInterfaceOrientationsForWindow(), 30u);
        // The window opens on the tap, before the movie has been fetched, so the player inside it
        // appears later and has to be waited for.
        ASSERT_TRUE(waitUntil([&] { return player->player() != nullptr; })) << "the video arrived";
        // Turned to landscape while the video shows, so that the portrait check at the end of the
        // pass proves a real change back.
        DeviceOrientationState::set(DeviceOrientation::LandscapeLeft);
        EXPECT_EQ(InterfaceOrientation::current(), DeviceOrientation::LandscapeLeft);
        if (c.byDone) {
            // A driver bound to the player's window, because the Done button lives there and not
            // in the app's window.
            UITestDriver onPlayer(player.get());
            // Each turn moves the clock by half a frame (0.05 s of 0.1 s), so the wait stops near
            // the first picture, with most of the second left for tapping Done before the end
            // closes the window.
            ASSERT_TRUE(waitUntil([&] {
                driver_.advance(0.05);
                return player->playerLayer()->currentFrame() != nullptr;
            })) << "the video shows";
            auto done = onPlayer.findById(WebVideoPlayer::kDoneId);
            ASSERT_TRUE(done);
            ASSERT_TRUE(onPlayer.tap(*done).ok());
        } else {
            // The one-second clip plays to its end once its item is ready (read on the media threads).
            ASSERT_TRUE(waitUntil([&] {
                driver_.advance(0.1);
                return !WebVideoPlayer::current();
            }));
        }
        // Common to both ways of closing: the player is no longer current, its window is hidden,
        // and key status and portrait are back without the test restoring them.
        EXPECT_FALSE(WebVideoPlayer::current());
        EXPECT_TRUE(player->isHidden());
        EXPECT_EQ(Window::keyWindow(), window_.get()) << "the app's window is key again";
        EXPECT_FALSE(app->isFull());
        EXPECT_EQ(InterfaceOrientation::current(), DeviceOrientation::Portrait);
    }
}

TEST_F(SharingPagesTest, TermsPagesLoadFromTheApiHostAndKeepTheirTitles) {
    // The terms come from the API double and not from a site of the test's own, since a terms page
    // is opened by path alone.
    double_->service().answer("GET", "/term.html",
                              ServiceDouble::Answer{200, Value("<html><body><p>Our terms</p></body></html>"), {}, "text/html"});
    double_->service().answer("GET", "/privacy.html",
                              ServiceDouble::Answer{200, Value("<html><body><p>Our privacy</p></body></html>"), {}, "text/html"});

    auto terms = open(RHTermViewController::kNavScene, "/term.html", true);
    ASSERT_TRUE(terms);
    auto web = terms->RHLisenceWebView();
    EXPECT_TRUE(web->scalesPageToFit());
    // The page was given only "/term.html"; the expected address shows the API client's server
    // placed in front of it.
    EXPECT_EQ(web->request()->url(), RHClient::socialClient()->serverURL() + "/term.html");
    EXPECT_EQ(terms->title(), "terms of use") << "presented terms keep the scene's title";
    EXPECT_TRUE(hudShown(*web));
    ASSERT_TRUE(waitUntil([&] { return !web->isLoading(); }));
    driver_.advance(1.0);
    EXPECT_FALSE(hudShown(*web));
    EXPECT_TRUE(driver_.findByText("Our terms"));
    // One opening makes one request: neither a reload nor a second start is hidden behind the
    // finished page.
    EXPECT_EQ(double_->service().requestsTo("/term.html").size(), 1u);
    ASSERT_TRUE(driver_.tap(*driver_.findById(RHWebPageBase::kCloseId)).ok());
    driver_.advance(1.0);
    EXPECT_EQ(root_->presentedViewController(), nullptr);

    // Here a title is passed in, and it wins over the one the scene carries, as opposed to the
    // first page, which was opened without one.
    auto privacy = open(RHTermViewController::kNavScene, "/privacy.html", true, "privacy policy");
    ASSERT_TRUE(privacy);
    EXPECT_EQ(privacy->title(), "privacy policy");
    ASSERT_TRUE(waitUntil([&] { return !privacy->RHLisenceWebView()->isLoading(); }));
    EXPECT_TRUE(driver_.findByText("Our privacy"));
    root_->dismissViewControllerAnimated(false);
    driver_.settle();

    auto pushed = open(RHTermViewController::kNavScene, "/term.html", false, "terms of use");
    ASSERT_TRUE(pushed);
    EXPECT_FALSE(driver_.findById(RHWebPageBase::kCloseId)) << "pushed from settings: back, no close";
}

// Two loads that overlap: the first is cut off by the second (a failure, which changes nothing), so
// its overlay stays. The web page hides every overlay when the second finishes; the terms page
// hides only the overlay of its latest start.
TEST_F(SharingPagesTest, WhenLoadsOverlapTheWebPageHidesEveryOverlayAndTheTermsPageItsLatest) {
    // Serves the first, undisturbed load of the terms case; the overlapping loads go to the test's
    // own site in both cases.
    double_->service().answer("GET", "/term.html",
                              ServiceDouble::Answer{200, Value("<html><body><p>Our terms</p></body></html>"), {}, "text/html"});
    LoopbackServer site;
    // Fulfilled only when the test ends, so the slow load can never finish by itself and has to be
    // cut off by the next one.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    site.route("GET", "/slow.html", [released](const httplib::Request&, httplib::Response& res) {
        released.wait();
        res.set_content(kPage, "text/html");
    });
    site.routeText("GET", "/fast.html", 200, kPage, "text/html");
    // The second load of each case is held too, until both overlays have been counted: answered at
    // once, it could end (and hide its overlay) before the count on a busy machine.
    std::vector<std::shared_ptr<std::promise<void>>> seconds;
    for (int i = 0; i < 2; ++i) {
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = gate->get_future().share();
        site.route("GET", "/second" + std::to_string(i) + ".html",
                   [opened](const httplib::Request&, httplib::Response& res) {
                       opened.wait();
                       res.set_content(kPage, "text/html");
                   });
        seconds.push_back(std::move(gate));
    }
    // Lets the held requests go before the server stops, however the test ends.
    struct Release {
        std::vector<std::shared_ptr<std::promise<void>>> promises;
        ~Release() {
            for (auto& p : promises) {
                // The gates the loop has already opened throw here, and an exception leaving a
                // destructor would end the process. This object is declared after the server, so
                // it runs before the server is destroyed.
                try {
                    p->set_value();
                } catch (const std::future_error&) {  // already let go
                }
            }
        }
    } releaseAtEnd{{release, seconds[0], seconds[1]}};
    struct Case {
        const char* scene;
        std::string url;
        // What remains of the two overlays after the second load finishes: 2 - 2 = 0 for the web
        // page, 2 - 1 = 1 for the terms page.
        size_t overlaysLeft;
    } cases[] = {{RHWebViewController::kNavScene, site.url("/fast.html"), 0},
                 {RHTermViewController::kNavScene, "/term.html", 1}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.scene);
        auto page = open(c.scene, c.url, true);
        ASSERT_TRUE(page);
        auto web = page->RHLisenceWebView();
        ASSERT_TRUE(waitUntil([&] { return !web->isLoading(); }));
        driver_.advance(1.0);
        // Counts the overlays among the view's children, because hudShown() looks up a single one
        // and could not tell one from two.
        auto shownOverlays = [&] {
            size_t shown = 0;
            for (const auto& v : web->subviews())
                if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(v); hud && hud->isShownToUser()) ++shown;
            return shown;
        };
        // Starting from zero makes the later counts belong to the two overlapping loads alone.
        ASSERT_EQ(shownOverlays(), 0u);
        web->loadRequest(HttpRequest(site.url("/slow.html")));
        web->loadRequest(HttpRequest(site.url("/second" + std::to_string(i) + ".html")));
        driver_.advance(1.0);
        EXPECT_EQ(shownOverlays(), 2u) << "one overlay per start";
        // Opens the gate only after both overlays have been counted, so exactly one load finishes
        // from here on.
        seconds[i]->set_value();
        ASSERT_TRUE(waitUntil([&] { return !web->isLoading(); }));
        driver_.advance(1.0);
        EXPECT_EQ(shownOverlays(), c.overlaysLeft);
        root_->dismissViewControllerAnimated(false);
        driver_.settle();
    }
}

// Signs a session in whose edits the double takes, as a sign-in would leave it on disk.
class LegalPageTest : public SharingPagesTest {
protected:
    void SetUp() override {
        // Comes first because it resets the current user and prepares double_, on which the
        // account and the saved session below are built.
        SharingPagesTest::SetUp();
        api_ = std::make_unique<OlderApiDouble>(*double_);
        api_->withModel([](OlderApiDouble::Model& m) {
            // The same person as the session below, so an edit sent for that session finds its
            // user in the double.
            m.users["me"] = Value{{"userId", 900}, {"bid", "me"}, {"handle", "kim"}, {"nickName", "Kim"}};
        });
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        auto session = RHUserBasic::currentUser();
        session->setUserId("900");
        session->setBid("me");
        session->setHandle("kim");
        session->setNickName("Kim");
        // Starts at 0, so a 1 read back later can only come from the acceptance.
        session->setPolicyVersion(0);
        // Puts the session file in place before any test accepts the terms.
        ASSERT_TRUE(session->saveToDisk());
    }
    // Undone in reverse: api_ was built on *double_, so it goes before the base fixture is torn
    // down.
    void TearDown() override {
        resetPipeline();
        api_.reset();
        SharingPagesTest::TearDown();
    }
    std::shared_ptr<RHLegalViewController> present() {
        auto legal = std::dynamic_pointer_cast<RHLegalViewController>(
            Storyboard::instantiateInitialViewController(AppStoryboard::legalStoryboard()));
        // Does not stop the test, as the method returns a value; callers assert on the pointer
        // they get.
        EXPECT_TRUE(legal);
        if (legal) root_->presentViewController(legal, false);
        driver_.settle();
        return legal;
    }
    // The policy version as the saved session file gives it back.
    static int64_t savedPolicyVersion() {
        // Forgets the user in memory first, so the answer comes from the file and not from the
        // object just changed. This replaces the current user, so tests call it last.
        RHUserBasic::resetForTesting();
        EXPECT_TRUE(RHUserBasic::currentUser()->loadFromDisk());
        return RHUserBasic::currentUser()->policyVersion();
    }
    size_t edits() const { return double_->service().requestsTo("rest/v2/users/edit").size(); }
    std::unique_ptr<OlderApiDouble> api_;
};

TEST_F(LegalPageTest, AcceptingRecordsVersionOneSendsTheEditOnceAndCloses) {
    auto legal = present();
    ASSERT_TRUE(legal);
    auto text = legal->textView();
    ASSERT_TRUE(text);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(text->text().rfind("Reelhop Terms of Use", 0), 0u) << "the terms text from its start";
    EXPECT_EQ(text->selectedRange().location, 0u);
    EXPECT_FALSE(text->isEditable());
    EXPECT_DOUBLE_EQ(text->layer().borderWidth(), 0.5);
    // 221 of 255 is a light grey of about 0.87.
    EXPECT_EQ(text->layer().borderColor(), Color::white(221.0 / 255.0));
    expectScreenSnapshot("tests/sharing/snapshots/legal.png");

    auto accept = driver_.findById(RHLegalViewController::kAcceptId);
    ASSERT_TRUE(accept);
    ASSERT_TRUE(driver_.tap(*accept).ok());
    driver_.advance(1.0);
    // Checked before waiting for the request, as closing does not depend on the server's answer.
    EXPECT_EQ(root_->presentedViewController(), nullptr) << "dismissed";
    ASSERT_TRUE(waitUntil([&] { return edits() >= 1; }));
    // The condition never holds, so the loop simply runs 0.3 s longer and gives a repeated edit
    // the time to arrive before the count.
    RunLoop::main().runUntil([] { return false; }, 0.3);
    auto sent = double_->service().requestsTo("rest/v2/users/edit");
    ASSERT_EQ(sent.size(), 1u) << "sent once, never again";
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_NE(sent[0].header("Content-Type").find("multipart/form-data"), std::string::npos);
    EXPECT_FALSE(sent[0].parts.empty());
    EXPECT_EQ(savedPolicyVersion(), 1);
}

TEST_F(LegalPageTest, ARefusedEditLeavesTheAcceptanceStanding) {
    // Replaces the double's normal answer for this call, so the edit reaches the server and comes
    // back as a failure.
    double_->service().answerFailure("POST", "rest/v2/users/edit", "10009", "refused");
    auto legal = present();
    ASSERT_TRUE(legal);
    legal->acceptTapped();
    ASSERT_TRUE(waitUntil([&] { return edits() >= 1; }));
    RunLoop::main().runUntil([] { return false; }, 0.3);
    driver_.advance(1.0);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    // The version is kept locally whatever the server says: the refusal does not put it back to 0.
    EXPECT_EQ(savedPolicyVersion(), 1);
}

TEST_F(LegalPageTest, BelowEightItHidesAndRemovesItsContainer) {
    Device::setSystemVersion("7.1");
    struct Case {
        bool withContainer;
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withContainer);
        // Not made through present(), because on this system version the view is placed into other
        // views by hand instead of being presented.
        auto legal = std::dynamic_pointer_cast<RHLegalViewController>(
            Storyboard::instantiateInitialViewController(AppStoryboard::legalStoryboard()));
        ASSERT_TRUE(legal);
        // Builds root view, container, holder, legal view from the outside in, which puts the
        // container exactly two levels above the legal view.
        auto container = std::make_shared<View>(root_->view()->bounds());
        auto holder = std::make_shared<View>(container->bounds());
        if (c.withContainer) {
            root_->view()->addSubview(container);
            container->addSubview(holder);
            holder->addSubview(legal->view());
        } else {
            // The window is the direct parent and has no parent of its own, so looking two levels
            // up finds null.
            window_->addSubview(legal->view());  // nothing two levels above it
        }
        driver_.settle();
        legal->acceptTapped();
        EXPECT_TRUE(legal->view()->isHidden());
        if (c.withContainer) {
            EXPECT_EQ(container->superview(), nullptr) << "the container is gone";
        } else {
            EXPECT_EQ(legal->view()->superview(), window_.get()) << "without a container it only hides";
            // The app's own view, a sibling in the window, has to survive when there is no
            // container to remove.
            EXPECT_EQ(root_->view()->superview(), window_.get());
        }
        legal->view()->removeFromSuperview();
    }
}

}  // namespace
}  // namespace rh::test
