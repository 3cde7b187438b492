// The inbox list screen over the summary and all notifications, fed by the service double's
// notification pages: routing of taps, swipe deletion, the empty picture and the measured heights.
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
#include "platform/ui/Window.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace {

constexpr const char* kAllPath = "rest/v2/users/listUserAllNotifications";

class InboxListTest : public InboxRowsTest {
protected:
    void SetUp() override {
        InboxRowsTest::SetUp();
        NQClient::configureSessionsForTesting({authority_.certificateDer()},
                                              {{kOwnHost, "127.0.0.1"}, {kOutsideHost, "127.0.0.1"}});
        auto me = JSONAdapter::modelOfClass<RHOUser>(Value{{"userId", 900}, {"bid", "me"}, {"name", "Me"}});
        ASSERT_TRUE(me.ok());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("tok", RHOUser::kTokenKey).ok());
        RHOUser::updateCurrentUser(*me);
        registerAccountsScenes();
        registerInboxScenes();
    }
    void TearDown() override {
        window_->setRootViewController(nullptr);
        std::weak_ptr<NQBaseFetchedResultsController> frc = list_ ? list_->fetchedResultsController() : nullptr;
        std::weak_ptr<ViewController> screen = list_;
        list_.reset();
        nav_.reset();
        // A running push or pop holds its screens until it ends.
        EXPECT_TRUE(waitFor([&] { return screen.expired(); }, 20)) << "the list screen outlives the test";
        EXPECT_TRUE(waitFor([&] { return frc.expired(); }, 20)) << "the list outlives its screen";
        Device::setSystemVersion("9.0");
        InboxRowsTest::TearDown();
    }
    void answerPage(const std::vector<Value>& rows) {
        double_->answer("GET", kAllPath, answerOf(ServiceDouble::envelope(true, Value{{"content", Value::array(rows)}})));
    }
    static Value json(int64_t id, int64_t type, Value extra = Value::dictionary()) {
        Value n{{"notifyId", id}, {"notifyType", type}, {"checked", 0}};
        if (const auto* fields = extra.ifDictionary())
            for (const auto& [k, v] : *fields) n.set(k, v);
        return n;
    }
    // Shows the list (as the inbox tab does) and waits until it shows `rows` rows in its second section.
    void open(size_t rows) {
        list_ = std::dynamic_pointer_cast<RHInboxFetchedResultsTableViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Notification", "messagesVC"));
        ASSERT_TRUE(list_);
        list_->setFetchedResultsController(RHInboxCompoundFetchedResultsController::initWithFetchedResultsControllers(
            {RHInboxFriendRequestsSummaryFetchedResultsController::create(),
             NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>()}));
        nav_ = NavigationController::withRootViewController(list_);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        // The first load has ended (its page answered) and the rows are in.
        ASSERT_TRUE(waitFor([&] {
            return !list_->firstTimeLoad() && list_->fetchedResultsController()->numberOfObjectsInSection(1) == rows;
        })) << list_->fetchedResultsController()->numberOfObjectsInSection(1);
        drain(0.05);
        list_->tableView()->layoutIfNeeded();
    }
    // Selects the row of a notification id in the second section.
    void tap(const std::string& notifyId) {
        auto& frc = *list_->fetchedResultsController();
        for (size_t s = 0; s < frc.numberOfSections(); ++s) {
            for (size_t r = 0; r < frc.numberOfObjectsInSection(s); ++r) {
                auto n = RHInboxFetchedResultsTableViewController::notificationOf(frc.objectAtIndexPath({s, r}));
                if (n && n->notifyId() == notifyId) {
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

TEST_F(InboxListTest, AvatarAndCoverTapsOpenProfileAndKlippet) {
    answerPage({json(1, 2, Value{{"refBid", "k1"}, {"refImgPath", "http://127.0.0.1:1/k.jpg"}, {"notifyBy", sender("s1", 501)}})});
    open(1);
    auto row = std::dynamic_pointer_cast<RHInboxCellBase>(list_->tableView()->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(row);
    row->avatorView()->handleTap();
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://profile?bid=s1"});
    links_.clear();
    row->itemCoverImageView()->handleTap();
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://klippet?present=1&bid=k1&refresh=YES&local=YES"});
}

TEST_F(InboxListTest, SwipeDeletesTheStoredNotification) {
    answerPage({json(2, 2, Value{{"notifyBy", sender("s1", 501)}}), json(1, 8, Value{{"notifyBy", sender("s1", 501)}})});
    open(2);
    list_->tableViewCommitEditingStyleForRowAtIndexPath(*list_->tableView(), TableViewCellEditingStyle::Delete, {1, 0});
    ASSERT_TRUE(waitFor([&] { return list_->fetchedResultsController()->numberOfObjectsInSection(1) == 1; }));
    bool gone = false;
    ASSERT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
        gone = !t.object("2", RHONotification::collectionName());
    }).ok());
    EXPECT_TRUE(gone);
    EXPECT_EQ(list_->tableView()->numberOfRowsInSection(1), 1u);
}

TEST_F(InboxListTest, EmptyListShowsTheBoltAndItsText) {
    answerPage({});
    open(0);
    ASSERT_TRUE(waitFor([&] { return list_->placeHolderViewController() != nullptr; }));
    auto& view = *list_->placeHolderViewController()->view();
    EXPECT_EQ(view.backgroundColor(), Color::white(238 / 255.0));
    ASSERT_EQ(view.subviews().size(), 2u);
    auto text = std::dynamic_pointer_cast<Label>(view.subviews()[1]);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "no notifications yet");
    EXPECT_EQ(text->frame().origin.y, 136);
}

TEST_F(InboxListTest, HeightsBelowSystem8AreMeasuredOncePerNotification) {
    Device::setSystemVersion("7.1");
    answerPage({json(2, 10, Value{{"message", std::string(300, 'w')}, {"notifyBy", sender("s1", 501)}}),
                json(1, 2, Value{{"notifyBy", sender("s1", 501)}})});
    open(2);
    const size_t first = list_->measuredRows();
    EXPECT_EQ(list_->cachedItem().size(), 2u);
    EXPECT_EQ(first, 2u);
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

class FollowRequestListTest : public InboxListTest {
protected:
    // Taps the summary row and answers the pushed follow-request list (its first row laid out).
    std::shared_ptr<RHFollowRequestTableViewController> openRequests() {
        tap("7");
        std::shared_ptr<RHFollowRequestTableViewController> requests;
        EXPECT_TRUE(waitFor([&] {
            auto* top = dynamic_cast<RHFollowRequestTableViewController*>(nav_->topViewController());
            requests = top ? std::static_pointer_cast<RHFollowRequestTableViewController>(top->shared()) : nullptr;
            // A person taps the pushed screen only once its push has ended; on a loaded machine the
            // answer to a tap made mid-push would pop while the push still runs.
            return requests && requests->tableView()->numberOfRowsInSection(0) == 1 && requests->isVisible();
        }));
        if (requests) requests->tableView()->layoutIfNeeded();
        return requests;
    }
    std::shared_ptr<RHInboxFollowRequestCell> requestRow(RHFollowRequestTableViewController& requests) {
        return std::dynamic_pointer_cast<RHInboxFollowRequestCell>(requests.tableView()->cellForRowAtIndexPath({0, 0}));
    }
};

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
    double_->answerOk("POST", "rest/v2/users/acceptFollow/501");
    row->checkButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_TRUE(row->checkButton()->isHidden());
    EXPECT_TRUE(row->checkIndicator()->isAnimating());
    ASSERT_TRUE(waitFor([&] { return nav_->topViewController() == list_.get(); })) << "the list stays";
    // The summary is gone and the sender is listed as a new follower.
    ASSERT_TRUE(waitFor([&] {
        return list_->fetchedResultsController()->numberOfObjectsInSection(0) == 0 &&
               list_->fetchedResultsController()->numberOfObjectsInSection(1) == 1;
    }));
    auto follower = RHInboxFetchedResultsTableViewController::notificationOf(
        list_->fetchedResultsController()->objectAtIndexPath({1, 0}));
    ASSERT_TRUE(follower);
    EXPECT_EQ(follower->notifyTypeValue(), 1);
    EXPECT_EQ(cellIdentifierForNotification(*follower), InboxCellIdentifier::kFollowed);
}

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
    double_->answer("POST", "rest/v2/users/followdeny/502", ServiceDouble::failure("30001", "no"));
    row->closeButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_TRUE(row->closeIndicator()->isAnimating());
    ASSERT_TRUE(waitFor([&] { return !row->closeIndicator()->isAnimating(); }));
    EXPECT_FALSE(row->closeButton()->isHidden());
    EXPECT_EQ(requests->tableView()->numberOfRowsInSection(0), 1u);
    EXPECT_EQ(nav_->topViewController(), requests.get());
    links_.clear();
    requests->tableViewDidSelectRowAtIndexPath(*requests->tableView(), {0, 0});
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://profile?bid=502"});
}

}  // namespace
}  // namespace rh::test
