// The home feeds: the layout and first feed by the remote settings, the sign-in gate, switching with
// the sliding underline and the dots, the nearby feed's position and its failures, the header's
// geometry, and what each appearance does (coach mark, terms, language fields).
#include "FeedCellSupport.h"
#include "content/RHKlippetDetailFetcher.h"
#include "feed/FeedSeams.h"
#include "feed/RHFeedsHomeViewController.h"
#include "feed/RHFeedsViewController.h"
#include "feed/RHKlippetsTableViewController.h"
#include "lists/RHFeedsFetchResultsController.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/kits/CrashReporter.h"
#include "platform/kits/LocationService.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/Dialogs.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeedsSwitchManager.h"
#include "services/RHOLocationManager.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Feeds.h"
#include "store/RHUserBasic.h"
#include "support/ScreenSnapshot.h"
#include "widgets/ScreenHelpers.h"

namespace rh::test {
namespace {

using LocStatus = LocationAuthorizationStatus;

// A terms screen that records that it was made.
class TermsScreen : public ViewController {
public:
    // Counts constructions over the whole process, so SetUp sets it to 0 and a test that opens two
    // terms screens reads 2.
    static inline int made = 0;
    TermsScreen() { ++made; }
};

// Builds a signed-in or signed-out home against the service double. A test first calls settings()
// and signIn(), then showHome(), because the home takes its layout and first feed from what is
// stored when it is made. closeHome() lets one test go through several homes in a row.
class FeedsHomeTest : public FeedCellTest {
protected:
    // State is cleared after the base set itself up and before anything is arranged. The tutorial
    // counts as shown by default, so a test that wants the coach mark has to clear that flag
    // itself.
    void SetUp() override {
        FeedCellTest::SetUp();
        resetState();
        Device::setSystemVersion("9.0");
        RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
        // Has to follow resetState(), which unregisters the main storyboard that showHome()
        // instantiates from.
        RHFeedsHomeViewController::registerScene();
        TermsScreen::made = 0;
        // Whatever the pages ask the service: empty pages.
        for (const char* path : {"rest/v2/klippets", "rest/v2/klippets/popular", "rest/v2/klippets/feeds",
                                 "rest/v2/klippets/nearby"})
            double_->service().answerOk("GET", path, Value::array());
    }
    // The home leaves the window and is released, and the main loop then runs out of queued work,
    // all before resetState() drops the shared instances that such work could still use.
    void TearDown() override {
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        if (window_) window_->setRootViewController(nullptr);
        home_.reset();
        RunLoop::main().runUntilIdle();
        resetState();
        FeedCellTest::TearDown();
    }
    // Runs at both ends of a test, so neither an earlier test nor this one leaks singletons,
    // location state or scenes into the next.
    void resetState() {
        RHKlippetDetailFetcher::resetForTesting();
        RHURLSchemaUtil::resetForTesting();
        RHConfigParametersViewModel::resetForTesting();
        RHFeedsSwitchManager::resetForTesting();
        FeedSeams::resetForTesting();
        RHUserBasic::resetForTesting();
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        Application::resetForTesting();
        CrashReporter::resetForTesting();
        Storyboard::unregisterStoryboard(AppStoryboard::mainStoryboard());
        Storyboard::unregisterStoryboard(AppStoryboard::legalStoryboard());
    }
    // Call it before showHome(). An ASSERT in here ends only this helper, and the test goes on.
    void settings(const std::string& json) {
        ASSERT_TRUE(RHConfigParametersViewModel::sharedInstance()->storeParametersContent(json).ok());
        // The readers see the write once the main loop turned; a new instance reads it at once.
        RunLoop::main().runUntilIdle();
        RHConfigParametersViewModel::resetForTesting();
        // The switch manager is dropped along with the parameters, so a layout choice read from
        // earlier settings does not live on.
        RHFeedsSwitchManager::resetForTesting();
    }
    // Signs in a user following `following` people; policy version 1 and a language unless told.
    void signIn(int64_t following = 0, bool accepted = true, bool withLanguage = true) {
        // With accepted or withLanguage false the field is simply left unset, which is the state
        // the terms and profile edit tests start from.
        auto session = RHUserBasic::currentUser();
        session->setBid("me-bid");
        session->setUserId("42");
        session->setFollowNum(following);
        if (accepted) session->setPolicyVersion(1);
        if (withLanguage) session->setLanguageCode("en");
        ASSERT_TRUE(session->saveToDisk());
        // The saved user and the keychain entry are both in place before the shared user is
        // dropped; the next currentUser() is then built from what was stored, as after a launch,
        // and has to count as logged in.
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("session-token", kSliderShowCookieKey).ok());
        RHUserBasic::resetForTesting();
        ASSERT_TRUE(RHUserBasic::currentUser()->isLogin());
    }
    // The home inside its navigation scene, in a tab bar (as tab slot 0).
    std::shared_ptr<RHFeedsHomeViewController> showHome() {
        // The checks here are EXPECT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        auto nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), "feedsHomeNav"));
        EXPECT_TRUE(nav);
        tabs_ = std::make_shared<TabBarController>();
        tabs_->setViewControllers({nav});
        // With the tutorial still to come the bar starts hidden, so the coach mark test can see
        // that dismissing the mark brings it back.
        if (!RHConfigurationUtil::sharedInstance().shownFeedsTutorial().boolValue()) tabs_->setTabBarHidden(true, false);
        window_->setRootViewController(tabs_);
        driver_->settle();
        // Kept in home_ as well as returned, because currentTitle() and playingOnScreen() read the
        // member.
        home_ = std::dynamic_pointer_cast<RHFeedsHomeViewController>(nav->viewControllers().front());
        return home_;
    }
    // Open alerts go first, so the next home's topAlert() does not find one left by this home.
    void closeHome() {
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        window_->setRootViewController(nullptr);
        home_.reset();
        tabs_.reset();
        driver_->settle();
    }
    // A tap on a segment through hit testing.
    Status tapSegment(SegmentedControl& control, int index) {
        // Aims at the middle of the segment, in coordinates outside the control. With three equal
        // segments over 320, segment 2 starts at 213.33, is 106.67 wide and is tapped 266.67 from
        // the control's left edge.
        Rect r = control.convertRectToView(control.rectForSegmentAtIndex(size_t(index)), nullptr);
        return driver_->tapAt(Point{r.x() + r.width() / 2, r.y() + r.height() / 2});
    }
    // An empty string stands for no page on screen.
    std::string currentTitle() {
        auto page = home_->currentPage();
        return page ? page->title() : std::string();
    }
    // Opening the home can already send requests, so tests take a count first and compare later
    // ones with it.
    size_t requestsTo(const std::string& path) { return double_->service().requestsTo(path).size(); }
    // Klippets kept from an earlier launch: stored with their feed rows (newest first by index
    // time), their videos cached.
    std::vector<std::shared_ptr<Klippet>> storeFeedRows(int n) {
        std::vector<std::shared_ptr<Klippet>> out;
        for (int i = 0; i < n; ++i) {
            // Ids run from 700 and names from stored0. Row i is 60 * i seconds older than row 0,
            // so out[0] is the newest and the one expected at the top of the list.
            auto k = serverKlippet(700 + i, "stored" + std::to_string(i));
            cacheVideo(*k);
            auto row = *Feeds::insertInManagedObjectContext(*AppContext::remoteContext());
            row->setKlippetID(k->klippetIDValue());
            row->setIndexTime(Date::fromSeconds(1'700'000'000.0 - 60.0 * i));
            row->setKlippet(k);
            out.push_back(k);
        }
        // One save after the loop covers all the rows. The klippets are returned so that tests can
        // compare them by identity with what plays.
        EXPECT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        return out;
    }
    // The klippet the page on screen shows, when its row's player runs it (nullptr otherwise).
    std::shared_ptr<Klippet> playingOnScreen() {
        // Walks from the page to its list, its first visible cell and that cell's player; a
        // missing link anywhere gives nullptr, so a test reads "nothing plays" and "no page"
        // alike.
        auto page = home_ ? home_->currentPage() : nullptr;
        auto list = page ? page->containerVC() : nullptr;
        if (!list || !list->isViewLoaded()) return nullptr;
        auto cells = list->tableView()->visibleCells();
        // Only the first visible cell is looked at. A klippet running in a lower row is not
        // reported.
        auto cell = cells.empty() ? nullptr : std::dynamic_pointer_cast<RHKlippetTableViewCell>(cells.front());
        if (!cell || !cell->hasPlayer() || !cell->player()->started()) return nullptr;
        auto current = cell->player()->currentObject();
        // A player that holds an item but has a rate of 0 is paused, and that counts as not
        // playing.
        if (!current || !current->player || current->player->rate() <= 0) return nullptr;
        // The player has to run the klippet its own cell shows; a player still on another row's
        // klippet gives nullptr.
        return cell->player()->klippet() == cell->klippet() ? cell->klippet() : nullptr;
    }

    std::shared_ptr<TabBarController> tabs_;
    std::shared_ptr<RHFeedsHomeViewController> home_;
};

// The follow feed comes first only when the user follows more people than the limit: with a limit
// of 10, 10 followed gives popular and 11 gives follow. A limit of 0 or -1 means none, so 50
// followed still gives popular. In the two-feed layout the limit changes nothing and feeds comes
// first.
TEST_F(FeedsHomeTest, LayoutBySwitchAndFirstFeedByFollowingLimit) {
    struct Case {
        const char* settings;
        int64_t following;
        bool three;
        const char* first;
    } cases[] = {
        {"{}", 50, true, "popular"},  // no limit: popular, the switch absent: three feeds
        {R"({"split_feeds_tab_enabled": 1, "show_followtab_following_limit": 0})", 50, true, "popular"},
        {R"({"show_followtab_following_limit": -1})", 50, true, "popular"},
        {R"({"show_followtab_following_limit": 10})", 10, true, "popular"},
        {R"({"show_followtab_following_limit": 10})", 11, true, "follow"},
        {R"({"split_feeds_tab_enabled": 0, "show_followtab_following_limit": 10})", 11, false, "feeds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + std::string(" following ") + std::to_string(c.following));
        // The instance that read the previous case's settings is dropped before the new JSON is
        // stored.
        RHConfigParametersViewModel::resetForTesting();
        settings(c.settings);
        signIn(c.following);
        auto home = showHome();
        ASSERT_TRUE(home);
        // The layouts exclude each other: follow and popular exist together or feeds exists in
        // their place. Nearby belongs to both.
        EXPECT_EQ(bool(home->followVC), c.three);
        EXPECT_EQ(bool(home->popularVC), c.three);
        EXPECT_EQ(bool(home->feedsVC), !c.three);
        ASSERT_TRUE(home->nearbyVC);
        // A page's type is not its segment index: feeds is 0, popular 1, follow 2 and nearby 3,
        // while follow sits at segment 0 and popular at segment 1.
        EXPECT_EQ(home->nearbyVC->type, 3);
        EXPECT_TRUE(std::dynamic_pointer_cast<RHFeedsNeabyFetchResultsController>(home->nearbyVC->feedsFetchResultController));
        EXPECT_EQ(currentTitle(), c.first);
        // Both header views exist in either layout; only their hidden flags differ.
        EXPECT_EQ(home->feedsView->isHidden(), !c.three);
        EXPECT_EQ(home->oldFeedsView->isHidden(), c.three);
        if (c.three) {
            const int index = std::string(c.first) == "follow" ? 0 : 1;
            EXPECT_EQ(home->feedsSegmentControl->selectedSegmentIndex(), index);
            // Holds the segment to return to when nearby cannot be shown, so it has to start at
            // the first feed's index.
            EXPECT_EQ(home->tagBeforeMyCity, index);
            EXPECT_EQ(home->followVC->type, 2);
            EXPECT_EQ(home->popularVC->type, 1);
            // The constant is narrowed to float because underlineX() is compared in float
            // precision.
            EXPECT_FLOAT_EQ(float(home->shortLineLeftConstraint->constant()), RHFeedsHomeViewController::underlineX(320, index));
            EXPECT_TRUE(home->followBadge->isHidden());
            EXPECT_TRUE(home->popularBadge->isHidden());
        } else {
            EXPECT_EQ(home->oldFeedsSegmentControl->selectedSegmentIndex(), 0);
            EXPECT_EQ(home->feedsVC->type, 0);
        }
        closeHome();
        // Signs the user out and drops the shared instance, so the next case's follow number is
        // set on a fresh session.
        RHUserBasic::currentUser()->logout();
        RHUserBasic::resetForTesting();
    }
}

// Follow and nearby need an account, popular and feeds do not. That makes the gated segments 0 and
// 2 in the three-feed home and only 1 in the two-feed home.
TEST_F(FeedsHomeTest, SignedOutChoicesNeedingAnAccountShowThePromptAndStay) {
    for (bool three : {true, false}) {
        SCOPED_TRACE(three ? "three feeds" : "two feeds");
        RHConfigParametersViewModel::resetForTesting();
        settings(three ? "{}" : R"({"split_feeds_tab_enabled": 0})");
        auto home = showHome();
        // The cast gives both branches one reference type, so control is the home's own segment
        // control whichever layout is on.
        SegmentedControl& control = three ? static_cast<SegmentedControl&>(*home->feedsSegmentControl)
                                          : *home->oldFeedsSegmentControl;
        const std::string shown = currentTitle();
        for (int index : three ? std::vector<int>{0, 2} : std::vector<int>{1}) {
            ASSERT_TRUE(tapSegment(control, index).ok());
            auto alert = AlertView::topAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->title(), "Get Your Account!");
            alert->dismissWithClickedButtonIndex(1);
            driver_->settle();
            // The tap itself moves the selection, so this shows that the home moved it back to the
            // feed still on screen.
            EXPECT_EQ(control.selectedSegmentIndex(), three ? 1 : 0);
            EXPECT_EQ(currentTitle(), shown);
        }
        // The account check comes before the location request: even the tap on nearby does not
        // start the location service.
        EXPECT_EQ(LocationService::shared().startCount(), 0) << "no position is fetched";
        closeHome();
    }
}

TEST_F(FeedsHomeTest, SwitchingSlidesTheUnderlineLogsAndReplaysOrRefreshes) {
    signIn();
    auto home = showHome();
    auto& control = *home->feedsSegmentControl;
    ASSERT_EQ(currentTitle(), "popular");
    // The baseline is taken after the first load, so later differences come from the taps alone.
    const size_t popularAtLoad = requestsTo("rest/v2/klippets/popular");

    ASSERT_TRUE(tapSegment(control, 0).ok());
    // Read before the clock moves: the page changes at the tap, and only the underline takes time.
    EXPECT_EQ(currentTitle(), "follow");
    EXPECT_FALSE(home->popularVC->view()->superview()) << "the other pages leave the screen";
    EXPECT_FALSE(control.isUserInteractionEnabled()) << "touches wait for the underline";
    (void)tapSegment(control, 1);
    EXPECT_EQ(currentTitle(), "follow") << "a tap while the underline slides does not reach the control";
    // A tenth of a second past the slide, so the end state is read and not a frame on the way.
    driver_->advance(RHFeedsHomeViewController::kSwitchSeconds + 0.1);
    driver_->settle();
    EXPECT_TRUE(control.isUserInteractionEnabled());
    EXPECT_FLOAT_EQ(float(home->shortLineLeftConstraint->constant()), RHFeedsHomeViewController::underlineX(320, 0));
    // The constraint's constant alone would not prove the line moved; this reads the frame after
    // layout.
    EXPECT_NEAR(home->shortLine->frame().x(), 15.802469, 1e-4);
    EXPECT_EQ(home->tagBeforeMyCity, 0);

    // Dots: the feed on screen ignores its count; 250 shows a dot, 0 hides it.
    NotificationCenter::defaultCenter().post("NewFeedsForMeNumber", Value(7));
    // The follow page is on screen, so its 7 leaves no dot, while the count for popular, which is
    // off screen, shows one.
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value(250));
    driver_->settle();
    EXPECT_TRUE(home->followBadge->isHidden());
    EXPECT_FALSE(home->popularBadge->isHidden());
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value(0));
    // No settle in between: the dot is already hidden when post() returns.
    EXPECT_TRUE(home->popularBadge->isHidden());
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value("many"));
    EXPECT_TRUE(home->popularBadge->isHidden()) << "a count that is not a number counts 0";

    // Back to popular without its dot: only a replay; with its dot: a refresh.
    ASSERT_TRUE(tapSegment(control, 1).ok());
    driver_->advance(1.0);
    EXPECT_EQ(currentTitle(), "popular");
    // The count equals the baseline, so going back without a dot asks the service for nothing.
    EXPECT_EQ(requestsTo("rest/v2/klippets/popular"), popularAtLoad);
    ASSERT_TRUE(tapSegment(control, 0).ok());
    driver_->advance(1.0);
    // Popular has to be off screen when its count arrives, which is why the test went back to
    // follow first.
    NotificationCenter::defaultCenter().post("NewFeedsPopularNumber", Value(3));
    ASSERT_FALSE(home->popularBadge->isHidden());
    ASSERT_TRUE(tapSegment(control, 1).ok());
    // The tap clears the dot at once, before the reload it causes has reached the service.
    EXPECT_TRUE(home->popularBadge->isHidden());
    EXPECT_TRUE(waitFor([&] {
        RunLoop::main().runUntilIdle();
        return requestsTo("rest/v2/klippets/popular") > popularAtLoad;
    })) << "the popular page reloads from the service";
    // Four labels for five taps: the one made during the slide logs nothing, nor does the feed
    // shown on opening. The popular tab is logged as "featured".
    EXPECT_EQ(eventLabels("Hometabs"), (std::vector<std::string>{"follow", "featured", "follow", "featured"}));
    closeHome();
}

TEST_F(FeedsHomeTest, TwoFeedHomeSwitchesBetweenFeedsAndNearby) {
    settings(R"({"split_feeds_tab_enabled": 0})");
    signIn();
    // Permission is granted before the tap, so the request goes on to wait for a position and does
    // not end in an error alert.
    LocationService::shared().setAuthorizationStatus(LocStatus::AuthorizedWhenInUse);
    auto home = showHome();
    ASSERT_TRUE(tapSegment(*home->oldFeedsSegmentControl, 1).ok());
    LocationService::shared().deliverLocations({Location{48.85, 2.35, Date::now(), 50}});
    driver_->advance(1.0);
    EXPECT_EQ(currentTitle(), "nearby");
    // Two segments share the 320 points, so the line for segment 1 starts at 160 and the one for
    // segment 0 at 0.
    EXPECT_DOUBLE_EQ(home->shortLineOldLeftConstraint->constant(), 160);
    ASSERT_TRUE(tapSegment(*home->oldFeedsSegmentControl, 0).ok());
    driver_->advance(1.0);
    EXPECT_EQ(currentTitle(), "feeds");
    EXPECT_DOUBLE_EQ(home->shortLineOldLeftConstraint->constant(), 0);
    // The labels differ from the page titles: nearby is logged as "my city" and feeds as "feed".
    EXPECT_EQ(eventLabels("Hometabs"), (std::vector<std::string>{"my city", "feed"}));
    closeHome();
}

// The switch to nearby has two steps. The tap only starts the location request and shows the
// overlay; the page, the underline and the log entry are checked once a position has been
// delivered.
TEST_F(FeedsHomeTest, NearbyGetsThePositionUnderTheOverlayAndRefreshes) {
    signIn();
    LocationService::shared().setAuthorizationStatus(LocStatus::AuthorizedWhenInUse);
    auto home = showHome();
    // The nearby page may have asked already, so the reload is recognised by a count above this
    // one.
    const size_t before = requestsTo("rest/v2/klippets/nearby");
    ASSERT_TRUE(tapSegment(*home->feedsSegmentControl, 2).ok());
    auto hud = driver_->hudOn(*home->view());
    ASSERT_TRUE(hud) << "the overlay while the position comes\n";
    EXPECT_EQ(currentTitle(), "popular") << "nothing changes before the position";
    LocationService::shared().deliverLocations({Location{48.85, 2.35, Date::now(), 50}});
    driver_->advance(1.0);
    EXPECT_FALSE(hud->isShownToUser());
    EXPECT_EQ(currentTitle(), "nearby");
    // The position has to reach the results controller behind the page, since that is what the
    // reload works from.
    auto source = std::dynamic_pointer_cast<RHFeedsNeabyFetchResultsController>(home->nearbyVC->feedsFetchResultController);
    ASSERT_TRUE(source->location());
    EXPECT_DOUBLE_EQ(source->location()->latitude, 48.85);
    EXPECT_FLOAT_EQ(float(home->shortLineLeftConstraint->constant()), RHFeedsHomeViewController::underlineX(320, 2));
    // Popular's index 1 stays stored while nearby is shown, so a later failure has a real feed to
    // return to.
    EXPECT_EQ(home->tagBeforeMyCity, 1) << "nearby is never the feed to go back to";
    EXPECT_TRUE(waitFor([&] {
        RunLoop::main().runUntilIdle();
        return requestsTo("rest/v2/klippets/nearby") > before;
    })) << "the nearby page reloads with the position";
    EXPECT_EQ(eventLabels("Hometabs"), (std::vector<std::string>{"my city"}));
    closeHome();
}

// Each case arranges the location service, taps nearby and compares the alert's title, message and
// buttons. Where the state alone causes the error, fail is left empty; the last case needs a
// failure delivered after the request has started.
TEST_F(FeedsHomeTest, LocationErrorsShowTheirAlertAndPutTheControlBack) {
    const std::string domain(kRHOLocationManagerErrorDomain);
    struct Case {
        const char* name;
        const char* system;
        std::function<void()> arrange;  // before the tap
        std::function<void()> fail;     // after the tap
        std::string title, message;
        std::vector<std::string> buttons;
    } cases[] = {
        {"denied on 9.0", "9.0", [] { LocationService::shared().setAuthorizationStatus(LocStatus::Denied); }, {},
         "No Location Access",
         "We are unable to read your location. Please go to settings to give reelhop access to your location data.",
         {"got it", "go to settings"}},
        {"denied on 7.1", "7.1", [] { LocationService::shared().setAuthorizationStatus(LocStatus::Denied); }, {},
         "No Location Access",
         "We are unable to read your location. Please go to settings to give reelhop access to your location data.",
         {"got it"}},
        {"services off", "9.0", [] { LocationService::shared().setServicesEnabled(false); }, {}, "No Location Access",
         "We are unable to read your location. Please go to settings to enable location service.", {"got it"}},
        {"restricted", "9.0", [] { LocationService::shared().setAuthorizationStatus(LocStatus::Restricted); }, {},
         "No Location Access", "We are unable to read your location. Your device has access control turned on. ",
         {"got it"}},
        {"source failure", "9.0",
         [] { LocationService::shared().setAuthorizationStatus(LocStatus::AuthorizedWhenInUse); },
         [] {
             // This error carries the location service's own domain, not the manager's, which
             // leads to the general alert and a crash report entry.
             LocationService::shared().deliverFailure(
                 Error(std::string(kLocationErrorDomain), int64_t(LocationErrorCode::LocationUnknown), Value()));
         },
         "Can’t Read Location", "Sorry, there is a problem accessing your location. Please try again later.",
         {"got it"}},
    };
    // Once is enough, as the resets in the loop leave the user alone. Signed out, the tap would
    // bring the account prompt and no location error.
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Device::setSystemVersion(c.system);
        // Permission, recorded errors and opened addresses of the previous case are cleared here.
        // arrange() has to come after this, or the reset would undo what it set.
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        CrashReporter::resetForTesting();
        Application::resetForTesting();
        c.arrange();
        auto home = showHome();
        ASSERT_TRUE(tapSegment(*home->feedsSegmentControl, 2).ok());
        if (c.fail) c.fail();
        driver_->advance(1.0);
        auto alert = AlertView::topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        EXPECT_EQ(alert->buttonTitles(), c.buttons);
        // The tap had put the control on 2; the failure returns it to the stored index, 1 for
        // popular.
        EXPECT_EQ(home->feedsSegmentControl->selectedSegmentIndex(), 1) << "back on the feed before";
        EXPECT_EQ(currentTitle(), "popular");
        // Either no overlay is found or the one found is no longer shown; both mean that waiting
        // is over.
        EXPECT_FALSE(driver_->hudOn(*home->view()) && driver_->hudOn(*home->view())->isShownToUser());
        const bool foreign = c.title == "Can’t Read Location";
        // Only the failure that did not come from the manager's own checks is reported; refused,
        // restricted and disabled access leave the list empty.
        EXPECT_EQ(CrashReporter::shared().recordedErrors().size(), foreign ? 1u : 0u);
        // The second button appears only for denied access on 9.0, and pressing it opens the app's
        // settings page. On 7.1 the same refusal offers "got it" alone.
        if (c.buttons.size() == 2) {
            ASSERT_TRUE(driver_->pressAlertButton("go to settings").ok());
            EXPECT_EQ(Application::shared().openedUrls(), (std::vector<std::string>{"app-settings:"}));
        }
        closeHome();
    }
    // An unknown code of the location manager: no alert, the control still goes back.
    auto home = showHome();
    // The selection is set by hand and the error handed over directly, with the manager's own
    // domain, so nothing but the code decides the outcome.
    home->feedsSegmentControl->setSelectedSegmentIndex(2);
    home->locationFailed(Error(domain, 4, Value()));
    EXPECT_FALSE(AlertView::topAlert());
    EXPECT_EQ(home->feedsSegmentControl->selectedSegmentIndex(), 1);
    closeHome();
}

// Neighbouring underline positions lie one segment apart: 122.469136 - 15.802469 = 106.666667,
// which is 320 / 3.
TEST_F(FeedsHomeTest, UnderlineAndDotGeometry) {
    struct Case {
        int segment;
        float x;
    } cases[] = {{0, 15.802469f}, {1, 122.469136f}, {2, 229.135802f}};
    for (const auto& c : cases) EXPECT_NEAR(RHFeedsHomeViewController::underlineX(320, c.segment), c.x, 1e-4);

    auto home = showHome();
    const double width = home->feedsSegmentControl->bounds().width();
    // The numbers below hold only for this width, so the test stops if the control is laid out
    // differently.
    ASSERT_DOUBLE_EQ(width, 320);
    const Font bold = AppFont::appFontBoldWithSize(13);
    // The limit of 1e6 is far wider than the title, so the measured width is that of a single
    // line.
    const double t0 = AttributedString("follow").boundingSize(1e6, bold).width;
    const double t1 = AttributedString("popular").boundingSize(1e6, bold).width;
    // The dot starts where the centred title ends: the middle of the segment plus half the text.
    // The middle is 320 / 6 = 53.33 for follow and 106.67 + 53.33 = 160 for popular.
    EXPECT_DOUBLE_EQ(home->followBadgeLeadingConstrant->constant(), width / 6 + t0 / 2);
    EXPECT_DOUBLE_EQ(home->popularBadgeLeadingConstraint->constant(), width / 3 + width / 6 + t1 / 2);
    // Popular is on screen, so a count for follow makes that dot visible, and its laid-out frame
    // can be compared with the constant.
    NotificationCenter::defaultCenter().post("NewFeedsForMeNumber", Value(2));
    driver_->settle();
    EXPECT_NEAR(home->followBadge->frame().x(), width / 6 + t0 / 2, 1e-9) << "the dot sits at the title's end";

    // Later layout passes leave the underline where it is.
    home->shortLineLeftConstraint->setConstant(3);
    home->view()->setNeedsLayout();
    home->view()->layoutIfNeeded();
    // 3 is not the position of any segment, so a layout pass that set the underline again would
    // show up here.
    EXPECT_DOUBLE_EQ(home->shortLineLeftConstraint->constant(), 3);
    closeHome();
}

TEST_F(FeedsHomeTest, FirstVisitShowsTheCoachMarkOnceThenTheTabBar) {
    // Has to precede showHome(), which reads the flag to hide the tab bar, as does the home when
    // it appears.
    RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(false));
    auto home = showHome();
    ASSERT_TRUE(tabs_->tabBar().isHidden() || tabs_->tabBar().alpha() < 0.01);
    // Counts direct subviews with the coach mark's tag, adding 1 for each match, so a second mark
    // would be noticed where viewWithTag() gives just one view.
    auto marks = [&] {
        size_t n = 0;
        for (const auto& v : home->view()->subviews()) n += v->tag() == kFeedsCoachMarkTag;
        return n;
    };
    EXPECT_EQ(marks(), 1u);
    // Appearing again while it shows adds none.
    home->viewDidAppear(false);
    EXPECT_EQ(marks(), 1u);
    auto mark = home->view()->viewWithTag(kFeedsCoachMarkTag);
    // Lets the mark finish coming in before it is swiped.
    driver_->advance(0.5);
    ASSERT_TRUE(driver_->swipe(*mark, SwipeUp).ok());
    // Straight after the swipe the mark is still leaving and the flag still false; the flag turns
    // true, and the bar returns, once the animation has run.
    EXPECT_FALSE(RHConfigurationUtil::sharedInstance().shownFeedsTutorial().boolValue()) << "stored in the completion";
    driver_->advance(1.0);
    EXPECT_EQ(marks(), 0u);
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shownFeedsTutorial().boolValue());
    EXPECT_FALSE(tabs_->tabBar().isHidden());
    // The next appearance shows none.
    closeHome();
    // The flag is now stored as true, so this home starts with its tab bar visible and no mark.
    home = showHome();
    EXPECT_EQ(marks(), 0u);
    closeHome();
}

TEST_F(FeedsHomeTest, TermsForPolicyVersionZero) {
    Storyboard::registerScene("Legal", "legal", [] { return std::make_shared<TermsScreen>(); });
    // The stub becomes the storyboard's initial scene, so opening the legal storyboard makes a
    // TermsScreen, and its counter shows how often.
    Storyboard::setInitialScene("Legal", "legal");
    signIn(0, /*accepted=*/false);
    auto home = showHome();
    driver_->advance(1.0);
    EXPECT_EQ(TermsScreen::made, 1);
    // Any of the three controllers may report the presentation; the test does not fix which one
    // presents.
    ASSERT_TRUE(home->navigationController()->presentedViewController() || home->presentedViewController() ||
                tabs_->presentedViewController());
    closeHome();

    // Before system 8: added on top of the window.
    Device::setSystemVersion("7.1");
    home = showHome();
    EXPECT_EQ(TermsScreen::made, 2);
    EXPECT_FALSE(tabs_->presentedViewController());
    // The last subview is the topmost one, and its controller tells that it is the terms screen.
    auto top = window_->subviews().back();
    ASSERT_TRUE(top->viewController());
    EXPECT_TRUE(dynamic_cast<TermsScreen*>(top->viewController()));
    EXPECT_EQ(top->frame(), Screen::mainBounds());
    // Taken off by hand: this view hangs on the window itself, outside the root controller that
    // closeHome() removes.
    top->removeFromSuperview();
    closeHome();

    // No terms screen: logged, nothing else.
    Storyboard::unregisterStoryboard("Legal");
    // Back on 9.0 the home takes the presenting path again, this time with no scene to present.
    Device::setSystemVersion("9.0");
    home = showHome();
    EXPECT_FALSE(tabs_->presentedViewController());
    closeHome();
}

TEST_F(FeedsHomeTest, MissingLanguageSendsOneProfileEditAndCopiesTheAnswer) {
    // Shared with the endpoint, which the double keeps (and may run) after this body ends.
    auto edits = std::make_shared<std::atomic<int>>(0);
    double_->service().endpoint("POST", "rest/v2/users/edit", [edits](const RecordedRequest&) {
        ++*edits;
        // The answer carries a nickname the local user does not have, so finding it there proves
        // that the answer was copied and not merely received.
        return ServiceDouble::ok(Value{{"bid", "me-bid"}, {"userId", 42}, {"nickName", "from the service"},
                                       {"userSettingDTO", Value{{"languageCode", "en"}, {"policyVersion", 1}}}});
    });
    signIn(0, true, /*withLanguage=*/false);
    auto home = showHome();
    ASSERT_TRUE(waitFor([&] {
        RunLoop::main().runUntilIdle();
        return RHUserBasic::currentUser()->nickName() == "from the service";
    }));
    const auto requests = double_->service().requestsTo("rest/v2/users/edit");
    // An ASSERT, because the next lines read requests[0].
    ASSERT_EQ(requests.size(), 1u);
    const RecordedPart* user = nullptr;
    for (const auto& p : requests[0].parts)
        if (p.name == "user") user = &p;
    ASSERT_TRUE(user) << "a multipart body";
    auto sent = Value::fromJson(user->head);
    ASSERT_TRUE(sent.ok());
    // The language only has to be present as a string, while country and time zone must also have
    // content.
    EXPECT_TRUE(sent->atPath("userSettingDTO.languageCode").isString());
    EXPECT_FALSE(sent->atPath("userSettingDTO.countryCode").stringValue().empty());
    EXPECT_FALSE(sent->atPath("userSettingDTO.timeZone").stringValue().empty());
    closeHome();

    // Present now (the service's answer holds one): nothing more is sent; "" counts as present.
    RHUserBasic::currentUser()->setLanguageCode("");
    // Saved with an empty language code, which is not the same as one that was never set: the home
    // shown next must not send an edit for it.
    ASSERT_TRUE(RHUserBasic::currentUser()->saveToDisk());
    showHome();
    driver_->advance(1.0);
    // A second edit would reach the double moments later (signed and sent off the main thread):
    // give it the chance rather than reading the count at once.
    waitFor([&] { return edits->load() > 1; }, 3);
    // Still the one edit from the first home.
    EXPECT_EQ(edits->load(), 1);
    closeHome();
}

// The service answers the edit with a failure. The values the home filled in stay on the user, and
// showing the home again sends no second edit.
TEST_F(FeedsHomeTest, AFailedLanguageUpdateIsOnlyLogged) {
    double_->service().answerFailure("POST", "rest/v2/users/edit", "500", "down");
    signIn(0, true, /*withLanguage=*/false);
    showHome();
    // The request leaves some time after the home appears, so the test waits for it before giving
    // the failure time to arrive.
    ASSERT_TRUE(waitFor([&] {
        RunLoop::main().runUntilIdle();
        return !double_->service().requestsTo("rest/v2/users/edit").empty();
    }));
    driver_->advance(1.0);
    // Fails only if language and country are both empty, so one of them kept is enough.
    EXPECT_FALSE(RHUserBasic::currentUser()->languageCode().empty() &&
                 RHUserBasic::currentUser()->countryCode().empty())
        << "the fields set stay";
    closeHome();
    showHome();
    driver_->advance(1.0);
    EXPECT_EQ(double_->service().requestsTo("rest/v2/users/edit").size(), 1u) << "not retried";
    closeHome();
}

// A launch after an earlier one, signed in: the home in the tab bar shows the stored rows and its
// first klippet plays by itself, without waiting for a page from the service.
TEST_F(FeedsHomeTest, StoredRowsPlayWhenTheHomeFirstShows) {
    signIn();
    // Stored before the home is made, so the rows are there when the list first loads.
    auto rows = storeFeedRows(3);
    auto home = showHome();
    ASSERT_EQ(currentTitle(), home->popularVC ? home->popularVC->title() : std::string());
    // rows[0] has the latest index time. The comparison is by identity, so the list has to hand
    // out the same object that was stored.
    EXPECT_EQ(playingOnScreen(), rows[0]);
    // Another tab and back: the list pauses, then plays its row again.
    auto other = ViewController::make();
    // The home's navigation controller stays at index 0, so selecting 1 and then 0 leaves the home
    // and returns to it.
    tabs_->setViewControllers({tabs_->viewControllers().front(), other});
    driver_->settle();
    tabs_->setSelectedIndex(1);
    driver_->settle();
    // The page is still there but its player no longer runs, which playingOnScreen() reports as
    // nullptr.
    EXPECT_EQ(playingOnScreen(), nullptr);
    tabs_->setSelectedIndex(0);
    driver_->settle();
    EXPECT_EQ(playingOnScreen(), rows[0]);
    closeHome();
}

// The home passes the index path, pausing and replaying on to its popular page. Each call is
// checked by its effect on that page.
TEST_F(FeedsHomeTest, ForwardersReachThePopularPage) {
    signIn();
    auto rows = storeFeedRows(4);
    auto home = showHome();
    ASSERT_TRUE(home->popularVC);
    EXPECT_EQ(playingOnScreen(), rows[0]);
    // Row 3 is the last of the four stored rows. The path is only handed over here: the list does
    // not scroll, as rows[0] is still the first visible row when it replays below.
    home->setIndexPath({0, 3});
    EXPECT_EQ(home->popularVC->indexPath, std::optional<IndexPath>(IndexPath{0, 3}));
    home->pauseCurrentItemForceNoAutoPlay();
    driver_->settle();
    EXPECT_EQ(playingOnScreen(), nullptr) << "the popular page's row is paused";
    home->playCurrentItemForceReplay(true);
    driver_->settle();
    EXPECT_EQ(playingOnScreen(), rows[0]) << "and replayed";
    closeHome();
    // Changed between two homes, because the layout is settled when a home is made.
    settings(R"({"split_feeds_tab_enabled": 0})");
    home = showHome();
    home->setIndexPath({0, 3});  // nothing in the two-feed home
    EXPECT_FALSE(home->popularVC);
    closeHome();
}

// Compares the whole screen with a stored picture, so everything that moves or loads has to be
// over before the shot.
TEST_F(FeedsHomeTest, LooksLikeTheHome) {
    signIn();
    auto home = showHome();
    // The empty pages have come back (a refresh in flight would draw its spinner).
    ASSERT_TRUE(waitFor([] { return HttpSession::activeTaskCountOfAllSessions() == 0; }, 60));
    // Puts the dot beside follow into the picture, as popular is the page on screen.
    NotificationCenter::defaultCenter().post("NewFeedsForMeNumber", Value(2));
    driver_->advance(1.0);
    driver_->settle();
    // With FEED_SHOTS set, a copy of the shot is also written to the folder it names; the
    // comparison below runs either way.
    if (const char* keep = std::getenv("FEED_SHOTS")) {
        auto shot = driver_->screenshot();
        ASSERT_TRUE(shot);
        (void)Screenshot::writePNG(*shot, std::string(keep) + "/feeds_home.png");
    }
    expectScreenSnapshot("tests/feed/snapshots/feeds_home.png");
    closeHome();
}

}  // namespace
}  // namespace rh::test
