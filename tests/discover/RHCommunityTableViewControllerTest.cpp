// The community screen: the sections by what is stored and answered (contests first, at most 8),
// the store clean-up, failures, the row heights and headers, every row's action (the viewer by its
// scene, the leaderboards, the shake link, hashtag links with encoded names, find friends), the
// 1.0 s touch guard, and row 0 while nobody is signed in.
#include <gtest/gtest.h>

#include <mutex>

#include "../shell/ShellTestSupport.h"
#include "DiscoverTestSupport.h"
#include "discover/RHCommunityTableViewController.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "support/ScreenSnapshot.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

constexpr const char* kPromoted = "rest/v2/tags/promoted";

Value tagRecord(const std::string& name, bool contest, int64_t promotedAt) {
    return Value{{"tag", name},     {"displayName", name}, {"inContest", contest},
                 {"promoteType", 1}, {"promoteTime", promotedAt * 1000}};
}

class CommunityTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        double_->endpoint("GET", kPromoted, [this](const RecordedRequest&) {
            std::lock_guard lock(mu_);
            return answer_;
        });
        answerTags({});
    }
    void answerTags(const std::vector<Value>& records) {
        Value content = Value::array();
        for (const auto& r : records) content.push_back(r);
        std::lock_guard lock(mu_);
        answer_ = ServiceDouble::ok(Value{{"content", content}});
    }
    void answerFailure() {
        std::lock_guard lock(mu_);
        answer_ = ServiceDouble::failure("500", "down");
    }
    void storeTag(const std::string& name, bool contest, int64_t promotedAt) {
        auto t = *AppContext::remoteContext()->insertNew<KlippetTag>("KlippetTag");
        t->setTagName(name);
        t->setDisplayName(name);
        t->setInContest(contest);
        t->setPromoteTypeValue(1);
        t->setPromoteTime(Date::fromSeconds(double(promotedAt)));
        save();
    }
    // Pushes the screen and waits for the answer of its first appearance.
    std::shared_ptr<RHCommunityTableViewController> open(bool waitForAnswer = true) {
        const size_t asked = requestsTo(kPromoted);
        auto screen = std::dynamic_pointer_cast<RHCommunityTableViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Discovery", "community"));
        EXPECT_TRUE(screen);
        if (!screen) return nullptr;
        nav_->pushViewController(screen, false);
        settle();
        if (waitForAnswer) {
            EXPECT_TRUE(waitForRequests(kPromoted, asked + 1));
            pump(0.5);
        }
        return screen;
    }
    static std::vector<std::string> tagRows(const RHCommunityTableViewController& screen) {
        std::vector<std::string> names;
        for (size_t i = 5; i < screen.data().size(); ++i) {
            auto t = screen.data()[i].mapped().as<KlippetTag>();
            names.push_back(t ? t->tagName().value_or("?") : "?");
        }
        return names;
    }
    static size_t storedTags() {
        auto rows = AppContext::remoteContext()->fetch<KlippetTag>(FetchRequest("KlippetTag"));
        return rows.ok() ? rows->size() : 999;
    }
    TableView& table(RHCommunityTableViewController& s) { return *s.tableView(); }
    Status tapRow(RHCommunityTableViewController& s, IndexPath path) { return driver_.tapRow(table(s), path); }

    std::mutex mu_;
    ServiceDouble::Answer answer_;
};

TEST_F(CommunityTest, NothingPromotedGivesTwoSectionsAndFixedFunctionRows) {
    auto screen = open();
    ASSERT_TRUE(screen);
    TableView& t = table(*screen);
    EXPECT_EQ(screen->numberOfSectionsInTableView(t), 2u);
    EXPECT_EQ(screen->tableViewNumberOfRowsInSection(t, 0), 1u);
    EXPECT_EQ(screen->tableViewNumberOfRowsInSection(t, 1), 4u);
    EXPECT_FALSE(driver_.findById("commContestsHeader"));
    const char* names[] = {"popular", "leaderboard", "songchart", "shake"};
    const char* texts[] = {"popular now", "leaderboard", "song chart", "shake it off"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(screen->data()[i + 1].value()["name"].stringValue(), names[i]);
        auto cell = std::dynamic_pointer_cast<RHCommFuncCell>(t.cellForRowAtIndexPath(IndexPath{1, i}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->funcName->text(), texts[i]);
        EXPECT_TRUE(cell->iconView->image()) << names[i];
        EXPECT_EQ(cell->accessoryType(), TableViewCell::AccessoryType::DisclosureIndicator);
    }
    // Row 0 is the signed-in user's own row.
    EXPECT_FALSE(screen->data()[0].isNull());
    EXPECT_EQ(screen->navigationItem().title, "community");
    EXPECT_EQ(screen->tabBarItem().title, "community");
    EXPECT_TRUE(screen->navigationItem().rightBarButtonItem());
    EXPECT_FALSE(nav_->isNavigationBarHidden());
    EXPECT_FALSE(nav_->navigationBar().translucent);
}

TEST_F(CommunityTest, AnAnswerShowsTheFirstEightContestsFirstAndKeepsOnlyThemStored) {
    storeTag("old", false, 50);
    std::vector<Value> records;
    for (int i = 0; i < 12; ++i) records.push_back(tagRecord("t" + std::to_string(i), i == 3 || i == 5 || i == 9, 100 - i));
    answerTags(records);
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_EQ(tagRows(*screen), (std::vector<std::string>{"t3", "t5", "t0", "t1", "t2", "t4", "t6", "t7"}));
    EXPECT_EQ(storedTags(), 12u);  // "old" is gone, the twelve answered stay
    TableView& t = table(*screen);
    EXPECT_EQ(screen->numberOfSectionsInTableView(t), 3u);
    EXPECT_EQ(screen->tableViewNumberOfRowsInSection(t, 2), 8u);
    auto first = std::dynamic_pointer_cast<RHCommTagCell>(t.cellForRowAtIndexPath(IndexPath{2, 0}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tagLabel->text(), "#t3");
    EXPECT_FALSE(first->inContestLabel->isHidden());
    auto plain = std::dynamic_pointer_cast<RHCommTagCell>(t.cellForRowAtIndexPath(IndexPath{2, 2}));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->inContestLabel->isHidden());
    // Heights and headers.
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(t, IndexPath{0, 0}), 75.0);
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(t, IndexPath{1, 0}), 44.0);
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(t, IndexPath{2, 0}), 44.0);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(t, 0), 10.0);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(t, 1), 20.0);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(t, 2), 35.0);
    EXPECT_EQ(screen->tableViewHeightForFooterInSection(t, 0), 0.0);
    auto header = std::dynamic_pointer_cast<Label>(screen->tableViewViewForHeaderInSection(t, 2));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text(), "contests");
    expectScreenSnapshot("tests/discover/snapshots/community.png");
}

TEST_F(CommunityTest, StoredHashtagsShowBeforeTheAnswerAndAnEmptyAnswerClearsThem) {
    storeTag("s1", false, 10);
    storeTag("s2", true, 5);
    storeTag("s3", false, 20);
    auto screen = open(false);
    ASSERT_TRUE(screen);
    EXPECT_EQ(tagRows(*screen), (std::vector<std::string>{"s2", "s3", "s1"}));  // contests, then newest first
    EXPECT_TRUE(waitForRequests(kPromoted, 1));
    EXPECT_TRUE(waitFor([&] {
        driver_.advance(0.1);
        return screen->data().size() == 5;
    }));
    pump();
    EXPECT_EQ(screen->numberOfSectionsInTableView(table(*screen)), 2u);
    EXPECT_EQ(storedTags(), 0u);
}

TEST_F(CommunityTest, AnAnswerArrivingAfterTheScreenLeftStillUpdatesItsRows) {
    answerTags({tagRecord("late", true, 10)});
    auto screen = open(false);
    ASSERT_TRUE(screen);
    nav_->popViewControllerAnimated(false);
    settle();
    EXPECT_TRUE(waitForRequests(kPromoted, 1));
    EXPECT_TRUE(waitFor([&] {
        driver_.advance(0.1);
        return screen->data().size() == 6;
    }));
    EXPECT_EQ(tagRows(*screen), std::vector<std::string>{"late"});
}

TEST_F(CommunityTest, AFailedRefreshIsLoggedAndKeepsTheRows) {
    storeTag("kept", false, 10);
    answerFailure();
    LogCapture log;
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(waitFor([&] {
        driver_.advance(0.1);
        return log.contains("log klippet tag error:");
    }));
    EXPECT_EQ(tagRows(*screen), std::vector<std::string>{"kept"});
    EXPECT_EQ(storedTags(), 1u);
}

TEST_F(CommunityTest, RowsLeadOnAndTouchesWaitASecondAfterEachSelection) {
    answerTags({tagRecord("a b#ü", false, 10)});
    auto screen = open();
    ASSERT_TRUE(screen);
    TableView& t = table(*screen);
    AnalyticsKit::resetForTesting();

    // Popular: the viewer by its scene, given the popular list and its flags.
    ASSERT_TRUE(tapRow(*screen, IndexPath{1, 0}).ok());
    EXPECT_FALSE(t.isUserInteractionEnabled());
    driver_.advance(0.9);
    EXPECT_FALSE(t.isUserInteractionEnabled());
    driver_.advance(0.2);
    EXPECT_TRUE(t.isUserInteractionEnabled());
    settle();
    ASSERT_EQ(viewers_.size(), 1u);
    EXPECT_EQ(nav_->topViewController(), viewers_[0].get());
    ASSERT_EQ(viewers_[0]->setups.size(), 1u);
    const KlippetViewerSetup& setup = viewers_[0]->setups[0];
    EXPECT_TRUE(std::dynamic_pointer_cast<RHPopularKlippetsFetchResultsController>(setup.list));
    EXPECT_TRUE(setup.allowEnterProfile);
    EXPECT_TRUE(setup.allowEnterSongDetail);
    EXPECT_TRUE(setup.preLoad);
    nav_->popViewControllerAnimated(false);
    settle();

    // The leaderboards: pushed with their event keys.
    const struct {
        size_t row;
        const char* key;
    } charts[] = {{1, "topUser"}, {2, "topSong"}};
    for (const auto& c : charts) {
        ASSERT_TRUE(tapRow(*screen, IndexPath{1, c.row}).ok());
        settle();
        auto* chart = dynamic_cast<RHTopEventFetchedResultsTableViewController*>(nav_->topViewController());
        ASSERT_TRUE(chart) << c.key;
        EXPECT_EQ(chart->topItemKey, std::optional<std::string>(c.key));
        EXPECT_EQ(chart->headerImage, std::optional<std::string>(c.key));
        nav_->popViewControllerAnimated(false);
        settle();
    }

    // Shake, a hashtag with an encoded name, and find friends: links with the screen as sender.
    links_.clear();
    linkSenders_.clear();
    ASSERT_TRUE(tapRow(*screen, IndexPath{1, 3}).ok());
    settle();
    ASSERT_TRUE(tapRow(*screen, IndexPath{2, 0}).ok());
    settle();
    screen->navigationItem().rightBarButtonItem()->action(*screen->navigationItem().rightBarButtonItem());
    EXPECT_EQ(links_, (std::vector<std::string>{"reelhop://klippet?random=1", "reelhop://tag?tagName=a%20b%23%C3%BC",
                                                "reelhop://findfriends"}));
    for (void* sender : linkSenders_) EXPECT_EQ(sender, static_cast<RHSchemeTarget*>(screen.get()));
    EXPECT_EQ(analytics(AnalyticsKit::Kind::Event),
              (std::vector<std::string>{"PopularKlippet", "topUser", "topSong", "random"}));
}

TEST_F(CommunityTest, WithoutTheViewerSetUpPopularOpensNothing) {
    DiscoverSeams::setConfigureKlippetViewer(nullptr);
    auto screen = open();
    ASSERT_TRUE(screen);
    LogCapture log;
    ASSERT_TRUE(tapRow(*screen, IndexPath{1, 0}).ok());
    settle();
    EXPECT_EQ(nav_->topViewController(), screen.get());
    EXPECT_TRUE(log.contains("discover: no klippet viewer set-up installed"));
}

TEST_F(CommunityTest, SignedOutRowZeroAsksTheGate) {
    RHUserBasic::currentUser()->logoutNoAction();
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->data()[0].isNull());
    { auto st = tapRow(*screen, IndexPath{0, 0}); ASSERT_TRUE(st.ok()) << st.error().debugDescription(); }
    settle();
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Get Your Account!");
    alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex().value_or(0));
}

}  // namespace
}  // namespace rh::test
