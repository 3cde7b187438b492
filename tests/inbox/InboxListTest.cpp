// The inbox list screen over the summary and all notifications, fed by the service double's
// notification pages: routing of taps, swipe deletion, the empty picture and the measured heights.
#include <condition_variable>
#include <fstream>

#include "accounts/AccountsScenes.h"
#include "accounts/RHUserTableViewPlaceHolderViewController.h"
#include "inbox/InboxRowsTestSupport.h"
#include "inbox/InboxScenes.h"
#include "inbox/RHFollowRequestTableViewController.h"
#include "inbox/RHInboxFetchedResultsTableViewController.h"
#include "platform/ui/Widgets.h"
#include "lists/NQCompoundFetchedResultsController.h"
#include "lists/RHInboxFriendRequestsSummaryFetchedResultsController.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Keychain.h"
#include "platform/kvstore/KVTransaction.h"
#include "api/NQClient.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "common/RHAudioExtraction.h"
#include "common/RHDuetCropper.h"
#include "content/QFBlobDownloadManager.h"
#include "media/RHDuetManager.h"
#include "media/RHMediaAudioExtraction.h"
#include "support/media/SyntheticMedia.h"
#include "common/CachePaths.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UITestDriver.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "store/Klippet.h"
#include "support/net/LoopbackServer.h"
#include "support/net/OlderApiDouble.h"
#include "platform/ui/Window.h"
#include "platform/kits/AnalyticsKit.h"
#include "support/ScreenSnapshot.h"
#include "widgets/AppLook.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace {

// The list asks this path for its notification page, so answerPage() has to run before open(): the
// first load starts once the screen shows.
constexpr const char* kAllPath = "rest/v2/users/listUserAllNotifications";

// A test hands a page to answerPage(), then open() builds the screen and waits for its first load,
// then tap() or a direct delegate call drives it. Section 0 holds the follow-request summary and
// section 1 the notifications. The links that taps open are gathered in links_ and compared there,
// and TearDown() checks that neither the screen nor its list stays alive.
class InboxListTest : public InboxRowsTest {
protected:
    void SetUp() override {
        InboxRowsTest::SetUp();
        // The client accepts the certificate of the test's own authority and finds both host names
        // on the loopback address, so requests to them reach the local doubles.
        NQClient::configureSessionsForTesting({authority_.certificateDer()},
                                              {{kOwnHost, "127.0.0.1"}, {kOutsideHost, "127.0.0.1"}});
        // The signed-in user has id 900, apart from the senders' ids 501 to 503, so no row's
        // sender is the user.
        auto me = JSONAdapter::modelOfClass<RHOUser>(Value{{"userId", 900}, {"bid", "me"}, {"name", "Me"}});
        ASSERT_TRUE(me.ok());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("tok", RHOUser::kTokenKey).ok());
        RHOUser::updateCurrentUser(*me);
        registerAccountsScenes();
        registerInboxScenes();
    }
    // Lets go of the screens in an order that makes leaks visible: the window gives up its root,
    // weak pointers are taken, and the fixture's own references are dropped before the waits. A
    // test that never called open() has a null list_, so both weak pointers are empty and count as
    // expired at once.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        std::weak_ptr<NQBaseFetchedResultsController> frc = list_ ? list_->fetchedResultsController() : nullptr;
        std::weak_ptr<ViewController> screen = list_;
        list_.reset();
        nav_.reset();
        // A running push or pop holds its screens until it ends.
        EXPECT_TRUE(waitFor([&] { return screen.expired(); }, 20)) << "the list screen outlives the test";
        // The screen owns a reference to its list, so the list is checked after the screen has
        // gone.
        EXPECT_TRUE(waitFor([&] { return frc.expired(); }, 20)) << "the list outlives its screen";
        // The system version is shared by the whole process. A test that set "7.1" would otherwise
        // hand it on to the next one.
        Device::setSystemVersion("9.0");
        InboxRowsTest::TearDown();
    }
    // Wraps the rows as the "content" of a successful envelope. An empty vector is a valid page:
    // the first load still ends, with nothing listed.
    void answerPage(const std::vector<Value>& rows) {
        double_->answer("GET", kAllPath, answerOf(ServiceDouble::envelope(true, Value{{"content", Value::array(rows)}})));
    }
    // Builds one notification as the service sends it. The fields of `extra` are set after the
    // three defaults, and an `extra` that is not a dictionary adds nothing.
    static Value json(int64_t id, int64_t type, Value extra = Value::dictionary()) {
        Value n{{"notifyId", id}, {"notifyType", type}, {"checked", 0}};
        if (const auto* fields = extra.ifDictionary())
            for (const auto& [k, v] : *fields) n.set(k, v);
        return n;
    }
    // Shows the list (as the inbox tab does) and waits until it shows `rows` rows in its second section.
    void open(size_t rows) {
        // The cast gives null when the scene yields another class, and the assertion below then
        // stops the helper. The helper returns void because the ASSERT macros return from the
        // function they stand in.
        list_ = std::dynamic_pointer_cast<RHInboxFetchedResultsTableViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Notification", "messagesVC"));
        ASSERT_TRUE(list_);
        // The order of this list fixes the section numbers: the summary comes first and is section
        // 0, the notifications are section 1. The index paths in the tests rely on it, so a swap
        // here would break them.
        list_->setFetchedResultsController(RHInboxCompoundFetchedResultsController::initWithFetchedResultsControllers(
            {RHInboxFriendRequestsSummaryFetchedResultsController::create(),
             NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>()}));
        nav_ = RHNavigationController::withRoot(list_);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        // The first load has ended (its page answered) and the rows are in.
        ASSERT_TRUE(waitFor([&] {
            // Both conditions are needed. For open(0) the row count already matches before any
            // answer has come, so without the first-load flag the wait would end too early.
            return !list_->firstTimeLoad() && list_->fetchedResultsController()->numberOfObjectsInSection(1) == rows;
        })) << list_->fetchedResultsController()->numberOfObjectsInSection(1);
        // Work still queued gets a moment to run, then a forced layout builds the visible cells,
        // which the tests fetch with cellForRowAtIndexPath right after open().
        drain(0.05);
        list_->tableView()->layoutIfNeeded();
    }
    // Selects the row of a notification id in the second section.
    void tap(const std::string& notifyId) {
        // Looks through both sections, because a summary row in section 0 carries a notification
        // id as well. The first match is tapped and ends the search; an unknown id fails the test
        // without stopping it.
        auto& frc = *list_->fetchedResultsController();
        for (size_t s = 0; s < frc.numberOfSections(); ++s) {
            for (size_t r = 0; r < frc.numberOfObjectsInSection(s); ++r) {
                auto n = RHInboxFetchedResultsTableViewController::notificationOf(frc.objectAtIndexPath({s, r}));
                if (n && n->notifyId() == notifyId) {
                    // The row is scrolled into view and laid out before it is selected, so its
                    // cell can exist even if the row started off screen. The delegate method is
                    // called directly, so no touch handling is involved.
                    list_->tableView()->scrollToRowAtIndexPath({s, r}, ScrollPosition::Middle, false);
                    list_->tableView()->layoutIfNeeded();
                    list_->tableViewDidSelectRowAtIndexPath(*list_->tableView(), {s, r});
                    return;
                }
            }
        }
        ADD_FAILURE() << "no row " << notifyId;
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    std::shared_ptr<NavigationController> nav_;
    std::shared_ptr<RHInboxFetchedResultsTableViewController> list_;
};

// Follows the choice of link from one row to the next. Row 9 has a profile url without a bid and a
// sender, so the link becomes profile?bid=s1; row 8 has the same url without a sender and keeps it
// unchanged. Rows 5 to 7 have no url and open their klippet, where types 2 and 10 add local=YES
// and type 9 does not. Row 4 falls back to its sender.
TEST_F(InboxListTest, TapsRouteByTypeUrlKlippetAndSender) {
    const Value s1 = sender("s1", 501);
    answerPage({
        json(10, 24, Value{{"url", "reelhop://profile?bid=zz"}, {"notifyBy", s1}}),
        json(9, 2, Value{{"url", "reelhop://profile?x=1"}, {"notifyBy", s1}}),
        json(8, 2, Value{{"url", "reelhop://profile?x=1"}}),
        json(7, 9, Value{{"refBid", "k9"}, {"notifyBy", s1}}),
        json(6, 10, Value{{"refBid", "k9"}, {"notifyBy", s1}}),
        json(5, 2, Value{{"refBid", "a&b#c"}, {"notifyBy", s1}}),
        json(4, 2, Value{{"notifyBy", sender("x&y", 502)}}),
        json(3, 3, Value::dictionary()),
    });
    open(8);
    // The bids of rows 5 and 4 hold characters with a meaning in a query, so they must arrive
    // escaped: a&b#c becomes a%26b%23c and x&y becomes x%26y. Left raw, the bid would be cut at
    // the first of them.
    struct Case {
        const char* id;
        std::vector<std::string> links;
    } cases[] = {
        {"9", {"reelhop://profile?bid=s1"}},
        {"8", {"reelhop://profile?x=1"}},
        {"7", {"reelhop://klippet?present=1&bid=k9&refresh=YES"}},
        {"6", {"reelhop://klippet?present=1&bid=k9&refresh=YES&local=YES"}},
        {"5", {"reelhop://klippet?present=1&bid=a%26b%23c&refresh=YES&local=YES"}},
        {"4", {"reelhop://profile?bid=x%26y"}},
        {"3", {}},  // a system message without url or links
    };
    // links_ is emptied before each tap, so a case is compared with its own links alone. Comparing
    // the whole vector also catches a link that is opened twice.
    for (const auto& c : cases) {
        links_.clear();
        tap(c.id);
        EXPECT_EQ(links_, c.links) << c.id;
    }
    // The unknown row opens the review page whatever its url: no link goes to the router.
    links_.clear();
    tap("10");
    EXPECT_TRUE(links_.empty());
}

// One notification carries both a sender and a klippet, so the row offers two targets. The image
// views are tapped themselves, not the row, which shows that the avatar leads to s1 and the cover
// to k1 independently of the table's selection.
TEST_F(InboxListTest, AvatarAndCoverTapsOpenProfileAndKlippet) {
    answerPage({json(1, 2, Value{{"refBid", "k1"}, {"refImgPath", "http://127.0.0.1:1/k.jpg"}, {"notifyBy", sender("s1", 501)}})});
    open(1);
    // Index path {1, 0} is the first notification, as section 0 belongs to the summary.
    auto row = std::dynamic_pointer_cast<RHInboxCellBase>(list_->tableView()->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(row);
    row->avatorView()->handleTap();
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://profile?bid=s1"});
    links_.clear();
    row->itemCoverImageView()->handleTap();
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://klippet?present=1&bid=k1&refresh=YES&local=YES"});
}

// The analytics records are cleared before the list opens, so exactly one begin record must follow
// the appearance, and no end record until the screen has been taken away.
TEST_F(InboxListTest, AppearingStylesTheBarAndLogsThePageViewUntilTheScreenIsGone) {
    AnalyticsKit::resetForTesting();
    answerPage({json(1, 2, Value{{"notifyBy", sender("s1", 501)}})});
    open(1);
    // The page view is waited for separately, since open() waits for the rows and not for the
    // appearance to finish.
    ASSERT_TRUE(waitFor([&] { return list_->isLoggingPageView(); }));
    auto& bar = nav_->navigationBar();
    EXPECT_TRUE(bar.backgroundImageForBarMetrics(BarMetrics::Default));
    EXPECT_FALSE(bar.translucent);
    EXPECT_EQ(bar.titleFont, AppFont::appFontDemiBoldWithSize(18));
    EXPECT_EQ(bar.titleColor, Color::white());
    EXPECT_FALSE(nav_->isNavigationBarHidden());
    EXPECT_EQ(list_->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    auto begun = AnalyticsKit::shared().records(AnalyticsKit::Kind::BeginPageView);
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0].name, "Inbox");
    EXPECT_TRUE(AnalyticsKit::shared().records(AnalyticsKit::Kind::EndPageView).empty());

    // Taking the root away from the window makes the screen disappear, though list_ still holds
    // it. The end of the page view therefore comes from the disappearance and not from the
    // destruction of the screen.
    window_->setRootViewController(nullptr);
    ASSERT_TRUE(waitFor([&] { return !list_->isLoggingPageView(); }));
    auto ended = AnalyticsKit::shared().records(AnalyticsKit::Kind::EndPageView);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].name, "Inbox");
}

// Plays the fetched results controller's part: it sends will-change, one Update and did-change to
// the screen, in the order a real change would. An update in place must keep the cell object,
// whereas a reload could put another one there.
TEST_F(InboxListTest, AChangedShownRowIsUpdatedInPlace) {
    answerPage({json(2, 1, Value{{"notifyBy", sender("s1", 501)}}), json(1, 2, Value{{"notifyBy", sender("s2", 502)}})});
    open(2);
    auto& frc = *list_->fetchedResultsController();
    auto shown = list_->tableView()->cellForRowAtIndexPath({1, 0});
    auto followed = std::dynamic_pointer_cast<RHInboxFollowedCell>(shown);
    ASSERT_TRUE(followed);
    // Read before the update, so that the later comparison shows that the relation image survived
    // it.
    const std::string image = followed->followImageName();
    list_->controllerWillChangeContent(frc);
    // An update moves nothing, so there is no new index path to pass.
    list_->controllerDidChangeObject(frc, frc.objectAtIndexPath({1, 0}), IndexPath{1, 0},
                                     NQFetchedResultsChangeType::Update, std::nullopt);
    list_->controllerDidChangeContent(frc);
    list_->tableView()->layoutIfNeeded();
    // The same row object, not a reloaded one, with its index path and relation shown again.
    EXPECT_EQ(list_->tableView()->cellForRowAtIndexPath({1, 0}), shown);
    EXPECT_EQ(followed->indexPath(), (IndexPath{1, 0}));
    EXPECT_EQ(followed->followImageName(), image);
}

// The six rows bring together the followed, base, comment, system and unknown kinds, so one
// picture covers the layouts of all five. Changing a text, an id or the order here changes the
// drawing that is compared with the stored snapshot.
TEST_F(InboxListTest, TheListLooksAsDrawn) {
    answerPage({
        json(6, 1, Value{{"notifyBy", sender("s1", 501, "Ann")}}),
        json(5, 2, Value{{"notifyBy", sender("s2", 502, "Bo")}, {"refBid", "k1"}}),
        json(4, 10, Value{{"notifyBy", sender("s3", 503, "Cy")}, {"message", "nice moves"}}),
        json(3, 11, Value{{"message", "You ranked #9 in daily leaderboard"}}),
        json(2, 0, Value{{"subject", ""}, {"message", "Welcome to #reelhop"}}),
        json(1, 99, Value::dictionary()),
    });
    open(6);
    UITestDriver driver(window_.get());
    // The driver lets the screen come to rest first; a picture taken during a transition would
    // differ from run to run.
    driver.settle();
    // The driver draws the window too (it needs the renderer's hooks).
    auto shot = driver.screenshot();
    ASSERT_TRUE(shot);
    EXPECT_GT(shot->size().width, 0);
    expectScreenSnapshot("tests/inbox/snapshots/inbox-list.png");
}

// Calls the table's commit method as a finished swipe does. Id 2 is listed first, so {1, 0}
// deletes it and id 1 remains.
TEST_F(InboxListTest, SwipeDeletesTheStoredNotification) {
    answerPage({json(2, 2, Value{{"notifyBy", sender("s1", 501)}}), json(1, 8, Value{{"notifyBy", sender("s1", 501)}})});
    open(2);
    list_->tableViewCommitEditingStyleForRowAtIndexPath(*list_->tableView(), TableViewCellEditingStyle::Delete, {1, 0});
    // The row count drops from 2 to 1 only after the deletion has come back through the list, so
    // it is waited for.
    ASSERT_TRUE(waitFor([&] { return list_->fetchedResultsController()->numberOfObjectsInSection(1) == 1; }));
    bool gone = false;
    // Reads the store itself, under the key "2". A row that had merely been hidden in the table
    // would still be found here.
    ASSERT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
        gone = !t.object("2", RHONotification::collectionName());
    }).ok());
    EXPECT_TRUE(gone);
    EXPECT_EQ(list_->tableView()->numberOfRowsInSection(1), 1u);
}

// An empty page must end the first load and then bring up the placeholder. The placeholder may
// come after open() has returned, hence the second wait.
TEST_F(InboxListTest, EmptyListShowsTheBoltAndItsText) {
    answerPage({});
    open(0);
    ASSERT_TRUE(waitFor([&] { return list_->placeHolderViewController() != nullptr; }));
    auto& view = *list_->placeHolderViewController()->view();
    EXPECT_EQ(view.backgroundColor(), Color::white(238 / 255.0));
    // The subviews are read by position: the text is the second one, so adding a view or changing
    // their order breaks the cast below.
    ASSERT_EQ(view.subviews().size(), 2u);
    auto text = std::dynamic_pointer_cast<Label>(view.subviews()[1]);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "no notifications yet");
    EXPECT_EQ(text->frame().origin.y, 136);
    expectScreenSnapshot("tests/inbox/snapshots/inbox-empty.png");
}

// On system 7.1 the screen measures the heights itself and keeps them by notification id. Two rows
// give 2 measurements, a reload adds none, and after a memory warning has emptied the cache the
// next reload adds 2 more, which makes 4.
TEST_F(InboxListTest, HeightsBelowSystem8AreMeasuredOncePerNotification) {
    // Set before open(), because the rows are already measured during the first layout.
    Device::setSystemVersion("7.1");
    answerPage({json(2, 10, Value{{"message", std::string(300, 'w')}, {"notifyBy", sender("s1", 501)}}),
                json(1, 2, Value{{"notifyBy", sender("s1", 501)}})});
    open(2);
    const size_t first = list_->measuredRows();
    EXPECT_EQ(list_->cachedItem().size(), 2u);
    EXPECT_EQ(first, 2u);
    // Row 2 shows a comment of 300 characters and row 1 has none, so their heights must differ.
    // Equal heights would mean that the text was not measured.
    EXPECT_GT(list_->cachedItem().at("2"), list_->cachedItem().at("1"));
    list_->tableView()->reloadData();
    list_->tableView()->layoutIfNeeded();
    EXPECT_EQ(list_->measuredRows(), first);
    list_->didReceiveMemoryWarning();
    EXPECT_TRUE(list_->cachedItem().empty());
    list_->tableView()->reloadData();
    list_->tableView()->layoutIfNeeded();
    EXPECT_EQ(list_->measuredRows(), first + 2);
}

// Adds the follow-request list that is pushed on top of the inbox. Its tests put a notification of
// type 15 with id 7 into the store, answer an empty page, call open(0), wait for the summary row
// in section 0 and then call openRequests().
class FollowRequestListTest : public InboxListTest {
protected:
    // Taps the summary row and answers the pushed follow-request list (its first row laid out).
    std::shared_ptr<RHFollowRequestTableViewController> openRequests() {
        // 7 is the id that the tests of this class give the stored request, and its summary row
        // sits in section 0.
        tap("7");
        std::shared_ptr<RHFollowRequestTableViewController> requests;
        EXPECT_TRUE(waitFor([&] {
            auto* top = dynamic_cast<RHFollowRequestTableViewController*>(nav_->topViewController());
            // Each poll sets the pointer anew and clears it while another screen is on top. The
            // navigation controller hands out a plain pointer; shared() turns it into an owning
            // one, so the screen stays valid for the test even after a pop.
            requests = top ? std::static_pointer_cast<RHFollowRequestTableViewController>(top->shared()) : nullptr;
            // A person taps the pushed screen only once its push has ended; on a loaded machine the
            // answer to a tap made mid-push would pop while the push still runs.
            return requests && requests->tableView()->numberOfRowsInSection(0) == 1 && requests->isVisible();
        }));
        // The row's cell has to be laid out before requestRow() can find it.
        if (requests) requests->tableView()->layoutIfNeeded();
        return requests;
    }
    // Gives null when the first row has no cell yet or a cell of another kind, so callers assert
    // on the result before using it.
    std::shared_ptr<RHInboxFollowRequestCell> requestRow(RHFollowRequestTableViewController& requests) {
        return std::dynamic_pointer_cast<RHInboxFollowRequestCell>(requests.tableView()->cellForRowAtIndexPath({0, 0}));
    }
};

// The bar is deliberately given the wrong look, and hidden, before the push. Otherwise the style
// left by the inbox would satisfy the checks even if the pushed list set nothing.
TEST_F(FollowRequestListTest, TheRequestListAppearsUnderTheAppsBarWithALightStatusBar) {
    store({notification(Value{{"notifyId", 7}, {"notifyType", 15}, {"notifyBy", sender("s1", 501)}})});
    answerPage({});
    open(0);
    // open(0) waits for section 1 only. The summary row in section 0 can appear later and must be
    // there before it is tapped.
    ASSERT_TRUE(waitFor([&] { return list_->fetchedResultsController()->numberOfObjectsInSection(0) == 1; }));
    // Whatever the bar looked like before, the pushed list styles it itself.
    auto& bar = nav_->navigationBar();
    bar.setBackgroundImage(nullptr, BarMetrics::Default);
    bar.translucent = true;
    bar.titleFont = AppFont::appFontRegularWithSize(12);
    bar.titleColor = Color::black();
    nav_->setNavigationBarHidden(true, false);
    auto requests = openRequests();
    ASSERT_TRUE(requests);
    EXPECT_TRUE(bar.backgroundImageForBarMetrics(BarMetrics::Default));
    EXPECT_FALSE(bar.translucent);
    EXPECT_EQ(bar.titleFont, AppFont::appFontDemiBoldWithSize(18));
    EXPECT_EQ(bar.titleColor, Color::white());
    EXPECT_FALSE(nav_->isNavigationBarHidden());
    EXPECT_EQ(requests->preferredStatusBarStyle(), StatusBarStyle::LightContent);
}

// The pushed list lies under the opaque bar as the inbox does: its first row starts below the bar,
// on white, so the senders' names (dark text) show.
TEST_F(FollowRequestListTest, TheRequestRowsShowTheirNamesOnWhiteBelowTheBar) {
    // The sender is named "Bo" so that the label can be searched for by its text further down.
    store({notification(Value{{"notifyId", 7}, {"notifyType", 15}, {"notifyBy", sender("s1", 501, "Bo")}})});
    answerPage({});
    open(0);
    ASSERT_TRUE(waitFor([&] { return list_->fetchedResultsController()->numberOfObjectsInSection(0) == 1; }));
    auto requests = openRequests();
    ASSERT_TRUE(requests);
    auto row = requestRow(*requests);
    ASSERT_TRUE(row);
    auto& bar = nav_->navigationBar();
    // Converting to a null view gives window coordinates, the one system in which the bar and the
    // row can be compared.
    const double barBottom = bar.convertRectToView(bar.bounds(), nullptr).maxY();
    EXPECT_GE(row->convertRectToView(row->bounds(), nullptr).y(), barBottom);
    // At rest the table is scrolled up by the height that the bar covers. If the bar ends at 64,
    // for example, the offset is -64 and the first row starts at 64.
    EXPECT_EQ(requests->tableView()->contentOffset().y, -barBottom);
    EXPECT_EQ(requests->tableView()->backgroundColor(), Color::white());
    EXPECT_EQ(requests->view()->backgroundColor(), Color::white());
    EXPECT_EQ(row->titleLabel()->text(), "Bo");
    UITestDriver driver(window_.get());
    auto name = driver.findTappableByText("Bo");
    // Compares the object and not just the text: the driver has to reach this row's own label, so
    // a view lying over it makes the test fail.
    EXPECT_EQ(name.get(), row->titleLabel().get()) << "the name is covered";
}

// Builds its own list instead of using open(), because here the inbox is presented by a host
// screen and is not the window's root. list_ and nav_ stay null, which TearDown() allows for.
TEST_F(InboxListTest, CloseDismissesTheModallyShownInbox) {
    answerPage({json(1, 2, Value{{"notifyBy", sender("s1", 501)}})});
    auto host = ViewController::make();
    window_->setRootViewController(host);
    window_->makeKeyAndVisible();
    auto list = std::dynamic_pointer_cast<RHInboxFetchedResultsTableViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Notification", "messagesVC"));
    ASSERT_TRUE(list);
    list->setFetchedResultsController(RHInboxCompoundFetchedResultsController::initWithFetchedResultsControllers(
        {RHInboxFriendRequestsSummaryFetchedResultsController::create(),
         NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>()}));
    auto nav = NavigationController::withRootViewController(list);
    host->presentViewController(nav, false);
    // The host presents the navigation controller that wraps the list, so that is the pointer to
    // compare. The list must also be visible, so that close() does not meet a presentation still
    // under way.
    ASSERT_TRUE(waitFor([&] { return host->presentedViewController() == nav.get() && list->isVisible(); }));
    // close() is called on the inner list, yet the whole navigation controller has to leave the
    // host.
    list->close();
    ASSERT_TRUE(waitFor([&] { return host->presentedViewController() == nullptr; }));
    EXPECT_FALSE(list->isVisible());
}

// Follows one request from the tap to its end: the button gives way to a spinner, the service
// turns the request into a follow, the emptied list pops itself, and the inbox loses its summary
// and gains a row of type 1.
TEST_F(FollowRequestListTest, AcceptingTheOnlyRequestPopsAndListsANewFollower) {
    store({notification(Value{{"notifyId", 7}, {"notifyType", 15}, {"notifyBy", sender("s1", 501)}})});
    answerPage({});
    open(0);
    ASSERT_TRUE(waitFor([&] { return list_->fetchedResultsController()->numberOfObjectsInSection(0) == 1; }));
    auto requests = openRequests();
    ASSERT_TRUE(requests);
    EXPECT_EQ(requests->title(), "follow requests");
    auto row = requestRow(*requests);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleLabel()->text(), "nick");
    // The service holds the pending request and turns it into a follow.
    OlderApiDouble api(*double_);
    // A request is held as a pair of the asking user and the asked one, here s1 and the signed-in
    // user. The follow checked at the end uses the same order.
    api.withModel([](OlderApiDouble::Model& m) {
        m.users["s1"] = Value{{"userId", 501}, {"bid", "s1"}};
        m.requests.insert({"s1", m.meBid});
    });
    row->checkButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    // Checked without any wait in between: the button is hidden by the tap itself and not by the
    // answer, so a second tap cannot be made meanwhile.
    EXPECT_TRUE(row->checkButton()->isHidden());
    EXPECT_TRUE(row->checkIndicator()->isAnimating());
    ASSERT_TRUE(waitFor([&] { return nav_->topViewController() == list_.get(); })) << "the list stays";
    // The summary is gone and the sender is listed as a new follower.
    ASSERT_TRUE(waitFor([&] {
        // Both sections are tested in one condition, since the summary's removal and the
        // follower's arrival need not reach the list together.
        return list_->fetchedResultsController()->numberOfObjectsInSection(0) == 0 &&
               list_->fetchedResultsController()->numberOfObjectsInSection(1) == 1;
    }));
    auto follower = RHInboxFetchedResultsTableViewController::notificationOf(
        list_->fetchedResultsController()->objectAtIndexPath({1, 0}));
    ASSERT_TRUE(follower);
    EXPECT_EQ(follower->notifyTypeValue(), 1);
    EXPECT_EQ(cellIdentifierForNotification(*follower), InboxCellIdentifier::kFollowed);
    // Looks at the service's side as well: the request must be used up, and s1 must now follow the
    // user exactly once.
    api.withModel([](OlderApiDouble::Model& m) {
        EXPECT_TRUE(m.requests.empty());
        EXPECT_EQ(m.follows.count({"s1", m.meBid}), 1u);
    });
}

// A refused reject must leave things as they were: the spinner stops, the button returns, and both
// the row and the screen stay. The sender has no bid, so the profile link at the end falls back to
// the user id, giving bid=502.
TEST_F(FollowRequestListTest, ARefusedRejectBringsTheButtonBackAndRowTapsOpenTheSender) {
    Value noBid{{"userId", 502}, {"nickName", "nobid"}};
    store({notification(Value{{"notifyId", 7}, {"notifyType", 15}, {"notifyBy", noBid}})});
    answerPage({});
    open(0);
    ASSERT_TRUE(waitFor([&] { return list_->fetchedResultsController()->numberOfObjectsInSection(0) == 1; }));
    auto requests = openRequests();
    ASSERT_TRUE(requests);
    auto row = requestRow(*requests);
    ASSERT_TRUE(row);
    // The service knows the user but holds no request of theirs: it refuses the reject.
    OlderApiDouble api(*double_);
    api.withModel([](OlderApiDouble::Model& m) { m.users["u502"] = Value{{"userId", 502}, {"bid", "u502"}}; });
    row->closeButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_TRUE(row->closeIndicator()->isAnimating());
    // The spinner's stop marks the arrival of the answer, so the checks that follow describe the
    // state after the refusal.
    ASSERT_TRUE(waitFor([&] { return !row->closeIndicator()->isAnimating(); }));
    EXPECT_FALSE(row->closeButton()->isHidden());
    EXPECT_EQ(requests->tableView()->numberOfRowsInSection(0), 1u);
    EXPECT_EQ(nav_->topViewController(), requests.get());
    links_.clear();
    requests->tableViewDidSelectRowAtIndexPath(*requests->tableView(), {0, 0});
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://profile?bid=502"});
}

// The duet from an invitation row: the klippet from the service double, its movie from a media
// server whose answers the test holds; the main loop on the virtual clock for the 60 s time-out.
class DuetTest : public InboxListTest {
protected:
    // With a virtual clock the 60 s time-out is reached by moving the time on with advance(), so
    // the test need not wait a real minute.
    bool usesVirtualMainClock() const override { return true; }
    void SetUp() override {
        InboxListTest::SetUp();
        AnalyticsKit::resetForTesting();
        RHShellNeighbours::registerPlaceholderScenes();
        // The media engine makes the duet: the movie's sound taken out, the movie cropped.
        RHMediaAudioExtraction::install();
        RHDuetManager::install();
        // A small, short movie keeps the real cropping and sound extraction quick. It is a valid
        // file, because the media engine has to be able to read it.
        SyntheticMovie made;
        made.width = 64;
        made.height = 96;
        made.frames = 15;
        ASSERT_TRUE(writeSyntheticMovie(home_.file("clip.mp4"), made).ok());
        // Opened as binary so that the bytes served are exactly those of the file.
        std::ifstream clip(home_.file("clip.mp4"), std::ios::binary);
        movie_.assign(std::istreambuf_iterator<char>(clip), std::istreambuf_iterator<char>());
        // The handler runs on a thread of the server and holds its answer until release(), which
        // lets a test look at the screen in mid-download. The wait ends after 60 real seconds in
        // any case, so a forgotten release cannot block the server for ever.
        media_.route("GET", "/m/k1.mp4", [this](const httplib::Request&, httplib::Response& res) {
            {
                std::unique_lock lock(mu_);
                // The predicate makes the order irrelevant: if release() came before the request,
                // open_ is already true and the answer goes out at once.
                released_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
            }
            res.status = status_.load();
            res.set_content(movie_, "video/mp4");
        });
        movieURL_ = media_.url("m/k1.mp4");
        double_->answer("GET", "rest/v2/klippets/k1",
                        answerOf(ServiceDouble::envelope(true, Value{{"klippetId", 1}, {"bid", "k1"}, {"videoUri", movieURL_}})));
        // Type 20 gives the row kind that has a duet button, and k1 ties the row to the klippet
        // answered above.
        answerPage({json(1, 20, Value{{"refBid", "k1"}, {"notifyBy", sender("s1", 501)}})});
    }
    // The gate is opened first, so that no handler is still waiting when the server stops. The
    // duet screen is then dismissed, with virtual time before and after for the transitions, so
    // that the base TearDown() finds the screens free to go.
    void TearDown() override {
        release();
        // Transitions run on the virtual clock: let them end, then take the duet screen away.
        advance(2);
        if (nav_ && nav_->presentedViewController()) nav_->dismissViewControllerAnimated(false);
        advance(1);
        QFBlobDownloadManager::resetForTesting();
        media_.stop();
        InboxListTest::TearDown();
        // SetUp() installed the media engine for the whole process, so it is taken out again for
        // tests that do not expect it.
        RHDuetCropper::resetForTesting();
        RHAudioExtraction::resetForTesting();
    }
    // The flag changes under the mutex, so a handler that has just tested it cannot miss the
    // wake-up. All waiters are woken, and the gate stays open for the rest of the test.
    void release() {
        std::lock_guard lock(mu_);
        open_ = true;
        released_.notify_all();
    }
    // Where the app looks for a movie before downloading it. Both optionals are dereferenced
    // unchecked, so movieURL_ must have been set by SetUp().
    std::string cachePath() const { return *localCachedPath(*relativeURL(movieURL_)); }
    // Opens the list and taps the invitation row's duet button.
    void startDuet() {
        // Returns as soon as the duet has been started; callers wait for the state they need. As
        // it opens the list anew, a second attempt within one test goes through the row directly.
        open(1);
        auto row = std::dynamic_pointer_cast<RHInboxMetionKlippetCell>(list_->tableView()->cellForRowAtIndexPath({1, 0}));
        ASSERT_TRUE(row);
        row->startDuet();
    }
    bool hudShown() {
        // The HUD lies on the list view's superview while there is one, and on the list view
        // itself otherwise, so it is looked up by the same rule.
        View* super = list_->view()->superview();
        return ProgressHUD::HUDForView(super ? *super : *list_->view()) != nullptr;
    }
    std::shared_ptr<RHNavigationController> presented() {
        // Either the navigation controller or the list may report the presented screen, so both
        // are asked. Anything other than an RHNavigationController counts as not presented.
        ViewController* shown = nav_->presentedViewController();
        if (!shown) shown = list_->presentedViewController();
        auto* nav = dynamic_cast<RHNavigationController*>(shown);
        return nav ? std::static_pointer_cast<RHNavigationController>(nav->shared()) : nullptr;
    }
    // Alerts on screen and those the alert sink took, as "title: message".
    std::vector<std::string> alerts() const {
        std::vector<std::string> out;
        for (const auto& a : AlertView::visibleAlerts()) out.push_back(a->title() + ": " + a->message());
        for (const auto& a : alerts_->alerts()) out.push_back(a.title + ": " + a.message);
        return out;
    }
    // Real answers and virtual time together (transitions run on the virtual clock), at most
    // `seconds` of virtual time.
    bool settle(const std::function<bool()>& done, double seconds = 5) {
        // Up to `seconds` of virtual time pass in steps of 0.1, each with 0.02 s for real answers:
        // the default of 5 makes about 50 steps. The condition is tested before each step, so a
        // finished state costs no time.
        for (double t = 0; t < seconds; t += 0.1) {
            if (done()) return true;
            RunLoop::main().advance(0.1);
            drain(0.02);
        }
        // The media engine works on its own threads: wait for it in real time too.
        return waitFor([&] {
            // The virtual clock has to move on during the real wait too, or a transition that
            // begins after the media work would never end.
            RunLoop::main().advance(0.1);
            return done();
        }, 60);
    }
    // The main loop's virtual time moves on by `seconds`, a second at a time, letting answers in.
    void advance(double seconds) {
        // Moves in whole seconds, rounding up: advance(2.5) makes three steps. The pauses between
        // them let network answers come in before the next second passes.
        for (double t = 0; t < seconds; t += 1) {
            RunLoop::main().advance(1);
            drain(0.01);
        }
    }

    LoopbackServer media_;
    std::string movie_;
    std::string movieURL_;
    // Guards open_, which the test's thread sets and the server's threads read while they wait on
    // released_.
    std::mutex mu_;
    std::condition_variable released_;
    bool open_ = false;
    // Written by the test and read on the server's threads without the mutex, hence atomic.
    std::atomic<int> status_{200};
};

// The movie is put where the app caches it, so the duet must start without asking the media
// server. That server's empty request list is the proof that nothing was downloaded.
TEST_F(DuetTest, ACachedMovieGoesStraightToCaptureWithBothKlippets) {
    // copy_file does not create directories, so the cache folder has to exist first.
    std::filesystem::create_directories(std::filesystem::path(cachePath()).parent_path());
    std::filesystem::copy_file(home_.file("clip.mp4"), cachePath());
    startDuet();
    ASSERT_TRUE(settle([&] { return presented() != nullptr; })) << list_->isDownloading() << hudShown();
    auto nav = presented();
    ASSERT_TRUE(nav->klippet());
    ASSERT_FALSE(nav->viewControllers().empty());
    auto* capture = dynamic_cast<RHCapturePlaceholder*>(nav->viewControllers().front().get());
    ASSERT_TRUE(capture && capture->duetKlippet);
    EXPECT_EQ(capture->duetKlippet->bid(), std::optional<std::string>("k1"));
    // The movie's klippet is handed to the capture screen as duetKlippet, while the navigation
    // controller holds another object for the new recording. Sharing one would mix the two.
    EXPECT_NE(nav->klippet(), capture->duetKlippet);
    EXPECT_TRUE(media_.requests().empty());
    EXPECT_FALSE(list_->isDownloading());
    EXPECT_FALSE(hudShown());
    EXPECT_TRUE(alerts().empty());
    auto events = AnalyticsKit::shared().records(AnalyticsKit::Kind::Event);
    // Further events may follow, but the first two must be "shoot" and "duet", in that order.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "shoot");
    EXPECT_EQ(events[0].label, std::optional<std::string>("Duet"));
    EXPECT_EQ(events[1].name, "duet");
    EXPECT_EQ(events[1].label, std::optional<std::string>("message"));
}

// The answer comes after 30 of the 60 virtual seconds, so the download is still running and must
// finish normally. The later advance brings the total past 60, where the time-out must find
// nothing left to cancel.
TEST_F(DuetTest, ADownloadAnsweredAfterThirtySecondsIsCachedAndPresentedWithoutAlert) {
    startDuet();
    // The klippet is fetched before its movie, so the download does not begin at the tap itself.
    ASSERT_TRUE(waitFor([&] { return list_->isDownloading(); }));
    EXPECT_TRUE(hudShown());
    advance(30);
    EXPECT_TRUE(list_->isDownloading());
    release();
    ASSERT_TRUE(waitFor([&] { return !list_->isDownloading(); }));
    ASSERT_TRUE(settle([&] { return presented() != nullptr; }));
    EXPECT_TRUE(std::filesystem::exists(cachePath()));
    EXPECT_FALSE(hudShown());
    advance(31);  // the timer fires after the end and does nothing
    EXPECT_TRUE(alerts().empty());
}

// The media server never answers within the 60 virtual seconds, so the time-out ends the download
// with one alert.
TEST_F(DuetTest, ADownloadStillRunningAtSixtySecondsIsCancelled) {
    startDuet();
    ASSERT_TRUE(waitFor([&] { return list_->isDownloading(); }));
    advance(60);
    ASSERT_TRUE(waitFor([&] { return !list_->isDownloading(); }));
    EXPECT_EQ(alerts(), std::vector<std::string>{
                            "Connection Issue: There seems to be a problem with the network connection. Please try again."});
    EXPECT_FALSE(hudShown());
    // The held answer is let go only after the cancellation. It must neither reach the cache nor
    // present a duet.
    release();
    drain(0.2);
    EXPECT_EQ(presented(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(cachePath()));
}

// The status is set and the gate opened before the request is made, so the 404 comes back without
// delay.
TEST_F(DuetTest, AFailedDownloadSaysSorry) {
    status_ = 404;
    release();
    startDuet();
    // The alert and the end of the download need not come at the same moment, so both are waited
    // for.
    ASSERT_TRUE(waitFor([&] { return !alerts().empty() && !list_->isDownloading(); }));
    EXPECT_EQ(alerts(), std::vector<std::string>{"Sorry: download failed"});
    EXPECT_FALSE(hudShown());
    EXPECT_EQ(presented(), nullptr);
}

// Pushing another screen must cancel the download silently. The movie's answer is then released
// and 61 virtual seconds pass, so that neither a late answer nor the time-out can show an alert or
// a duet unnoticed.
TEST_F(DuetTest, LeavingMidDownloadCancelsItAndNothingComesLater) {
    startDuet();
    ASSERT_TRUE(waitFor([&] { return list_->isDownloading(); }));
    auto other = std::make_shared<ViewController>();
    nav_->pushViewController(other, false);
    ASSERT_TRUE(waitFor([&] { return !list_->isDownloading(); }));
    release();
    advance(61);
    EXPECT_EQ(presented(), nullptr);
    EXPECT_EQ(nav_->presentedViewController(), nullptr);
    EXPECT_TRUE(alerts().empty());
    EXPECT_FALSE(hudShown());
}

TEST_F(DuetTest, AFetchAnsweringAfterTheListLeftStartsNothing) {
    auto fetchAnswer = answerOf(
        ServiceDouble::envelope(true, Value{{"klippetId", 1}, {"bid", "k1"}, {"videoUri", movieURL_}}));
    // Holds back the klippet itself, using the same gate as the movie. The list leaves while the
    // fetch is still open, a step earlier than in the test above.
    double_->endpoint("GET", "rest/v2/klippets/k1", [this, fetchAnswer](const RecordedRequest&) {
        std::unique_lock lock(mu_);
        released_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
        return fetchAnswer;
    });
    startDuet();
    EXPECT_TRUE(hudShown());
    nav_->pushViewController(std::make_shared<ViewController>(), false);
    release();
    ASSERT_TRUE(waitFor([&] { return !hudShown(); }));
    drain(0.2);
    EXPECT_FALSE(list_->isDownloading());
    // The klippet did arrive, but after the list had left, so its movie must not even be
    // requested.
    EXPECT_TRUE(media_.requests().empty());
    EXPECT_EQ(nav_->presentedViewController(), nullptr);
}

// Two failures on one open list. On system 7.1 the tap is refused with an alert before any klippet
// is fetched; on 9.0 the fetch fails, and the HUD goes away without a download or a duet.
TEST_F(DuetTest, RefusedBelowSystemEightAndAFailedFetchOnlyHidesTheHUD) {
    Device::setSystemVersion("7.1");
    startDuet();
    ASSERT_EQ(alerts().size(), 1u);
    // The prefix compared is 15 characters long, the title and its colon, so the wording of the
    // message may change freely.
    EXPECT_EQ(alerts()[0].substr(0, 15), "Not Compatible:");
    EXPECT_FALSE(hudShown());
    EXPECT_EQ(double_->service().requestsTo("rest/v2/klippets/k1").size(), 0u);

    Device::setSystemVersion("9.0");
    // alerts() reads two sources, the sink and the alerts on screen, so both are emptied before
    // the second half.
    alerts_->clear();
    for (const auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0);
    double_->answer("GET", "rest/v2/klippets/k1", answerOf(ServiceDouble::envelope(false, Value())));
    auto row = std::dynamic_pointer_cast<RHInboxMetionKlippetCell>(list_->tableView()->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(row);
    row->startDuet();
    EXPECT_TRUE(hudShown());
    ASSERT_TRUE(waitFor([&] { return !hudShown(); }));
    EXPECT_FALSE(list_->isDownloading());
    EXPECT_EQ(presented(), nullptr);
}

}  // namespace
}  // namespace rh::test
