// New-klippet polling: the three count requests with their anchors from the stored feed rows, the
// counts posted, the 90 s timer on the virtual clock (held while a scroll is tracked), and nothing
// sent while signed out.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/ApiTestSupport.h"
#include "common/NotificationCenterAddition.h"
#include "platform/entity/ManagedObjectContext.h"
#include "services/RHFeedsSwitchManager.h"
#include "shell/RHServerNotificationHelper.h"
#include "store/Feeds.h"
#include "store/FeedsForMe.h"
#include "store/RHOUser.h"
#include "ShellTestSupport.h"

namespace rh::test {
namespace {

// Every test begins with one answer stored for each of the three count paths, and signing in is
// left to the test itself. posted_ keeps each notification as "name=count" text, so a whole
// outcome compares as one vector.
class RHServerNotificationHelperTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        // Timed rules on the virtual clock; answers still come back from the server's threads.
        RunLoop::resetMainForTesting(true);
        // The session and the feeds switch are process-wide, so both are reset here and again in
        // TearDown. Otherwise one test's sign-in or two-feed setting would reach the next.
        RHUserBasic::resetForTesting();
        RHFeedsSwitchManager::resetForTesting();
        // The three defaults differ, so a posted number tells which request it came from. Popular
        // starts at 0, which posts nothing: unless a test changes it, a three-feed poll yields the
        // for-me count alone.
        answer("rest/v2/klippets/popular/count", Value(0));
        answer("rest/v2/klippets/feeds/count", Value(5));
        answer("rest/v2/klippets/unreadCount", Value(3));
        for (auto name : {kNewFeedsPopularNumberNotification, kNewFeedsForMeNumberNotification, kNewFeedsNumberNotification})
            NotificationCenter::defaultCenter().addObserver(this, std::string(name), [this](const Notification& n) {
                posted_.push_back(n.name + "=" + n.object.stringValue());
            });
    }
    void TearDown() override {
        // Tests that make no timer leave this null. One left valid could go on polling in a later
        // test.
        if (timer_) timer_->invalidate();
        NotificationCenter::defaultCenter().removeObserver(this);
        RHUserBasic::resetForTesting();
        RHFeedsSwitchManager::resetForTesting();
        ApiServerTest::TearDown();
    }
    // A second answer for the same path replaces the first, which lets a test override the
    // defaults from SetUp.
    void answer(const std::string& path, Value count) { double_->answerOk("GET", path, std::move(count)); }
    // Only paths below /klippets/ count, so sign-in and notification requests do not disturb the
    // totals that settle() compares.
    std::vector<RecordedRequest> countRequests() const {
        std::vector<RecordedRequest> out;
        for (auto& r : double_->service().requests())
            if (r.path.find("/klippets/") != std::string::npos) out.push_back(r);
        return out;
    }
    // The one count request to a path (they travel at once, so they may arrive in either order).
    RecordedRequest requestTo(const std::string& path) const {
        auto sent = double_->service().requestsTo(path);
        // EXPECT does not stop the test, so an empty record is returned when nothing was sent. The
        // caller's comparison then fails, where front() on an empty vector would be undefined.
        EXPECT_EQ(sent.size(), 1u) << path;
        return sent.empty() ? RecordedRequest() : sent.front();
    }
    // Waits for `n` count requests and their answers.
    bool settle(size_t n) {
        // `n` is the total since the test began, not the number for one poll. The wait ends at `n`
        // or more, the drain gives surplus requests time to show up, and the exact comparison then
        // rejects them: with n = 2 and three requests the wait succeeds but the result is false.
        // With n = 0 the wait ends at once and the drain is the only chance to catch a request.
        bool arrived = waitFor([&] { return countRequests().size() >= n; }, 10);
        drain(0.3);
        return arrived && countRequests().size() == n;
    }
    // Index times get an extra 0.75 s so that the tests can see the fraction dropped. An ASSERT in
    // here returns from this helper only, and the calling test goes on.
    static void storeFeeds(std::vector<int64_t> indexSeconds, std::vector<int64_t> activityIds) {
        auto context = AppContext::remoteContext();
        for (int64_t s : indexSeconds) {
            auto row = Feeds::insertInManagedObjectContext(*context);
            ASSERT_TRUE(row.ok());
            (*row)->setIndexTime(Date::fromSeconds(double(s) + 0.75));
        }
        for (int64_t id : activityIds) {
            auto row = FeedsForMe::insertInManagedObjectContext(*context);
            ASSERT_TRUE(row.ok());
            (*row)->setActivityId(id);
        }
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    }

    std::vector<std::string> posted_;
    // Kept in the fixture, so TearDown can stop the timer even when an ASSERT has ended the test
    // early.
    std::shared_ptr<Timer> timer_;
};

TEST_F(RHServerNotificationHelperTest, ThreeFeedsAskWithTheNewestAnchorsAndPostCountsAboveZero) {
    signInSession("me", "7");
    // The largest value stands in the middle of both lists, so taking the first or the last stored
    // row would give the wrong anchor.
    storeFeeds({1700000000, 1700000500, 1699999000}, {40, 90, 12});
    RHServerNotificationHelper().fireServerCommunication();
    ASSERT_TRUE(settle(2));
    // The newest row is stored as 1700000500.75 s. It is cut to 1700000500 whole seconds and then
    // multiplied by 1000.
    EXPECT_EQ(requestTo("rest/v2/klippets/popular/count").param("anchor"), "1700000500000");
    EXPECT_EQ(requestTo("rest/v2/klippets/feeds/count").param("anchor"), "90");
    EXPECT_EQ(posted_, std::vector<std::string>{"NewFeedsForMeNumber=5"});
}

TEST_F(RHServerNotificationHelperTest, WithoutStoredRowsThePopularAnchorIsNowAndForMeHasNone) {
    signInSession("me", "7");
    answer("rest/v2/klippets/popular/count", Value(2));
    // Whole seconds taken before and after the call bracket the anchor, because its own clock
    // reading lies somewhere between them.
    const int64_t before = int64_t(Date::now().secondsSince1970());
    RHServerNotificationHelper().fireServerCommunication();
    ASSERT_TRUE(settle(2));
    const int64_t after = int64_t(Date::now().secondsSince1970());
    std::string anchor = requestTo("rest/v2/klippets/popular/count").param("anchor");
    // Guards the cuts below: with fewer than four characters substr or stoll would throw.
    ASSERT_GT(anchor.size(), 3u);
    EXPECT_EQ(anchor.substr(anchor.size() - 3), "000");
    int64_t seconds = std::stoll(anchor.substr(0, anchor.size() - 3));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The raw target is searched, so an anchor key sent with an empty value would fail too.
    EXPECT_EQ(requestTo("rest/v2/klippets/feeds/count").target.find("anchor"), std::string::npos);
    // The two answers may arrive in either order, so the notifications are sorted before the
    // comparison.
    std::sort(posted_.begin(), posted_.end());
    EXPECT_EQ(posted_, (std::vector<std::string>{"NewFeedsForMeNumber=5", "NewFeedsPopularNumber=2"}));
}

TEST_F(RHServerNotificationHelperTest, TwoFeedsAskTheUnreadCountAndSkipNothingToTell) {
    signInSession("me", "7");
    RHFeedsSwitchManager::sharedInstance().setOpenThreeFeedsTrigger(false);
    storeFeeds({1700000000}, {});
    struct Case {
        const char* name;
        ServiceDouble::Answer answer;
        std::vector<std::string> posted;
    };
    const Case cases[] = {{"three", ServiceDouble::ok(Value(3)), {"NewFeedsNumber=3"}},
                          {"zero", ServiceDouble::ok(Value(0)), {}},
                          {"below zero", ServiceDouble::ok(Value(-4)), {}},
                          {"no result", ServiceDouble::ok(), {}},
                          {"failure", ServiceDouble::failure("500", "busy"), {}}};
    // Recorded requests are not cleared between cases, so the expected total grows by one each
    // time, up to 5 for "failure".
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted_.clear();
        double_->answer("GET", "rest/v2/klippets/unreadCount", c.answer);
        RHServerNotificationHelper().fireServerCommunication();
        ASSERT_TRUE(settle(++sent));
        EXPECT_EQ(countRequests().back().path, "/rest/v2/klippets/unreadCount");
        EXPECT_EQ(countRequests().back().param("indexTime"), "1700000000000");
        EXPECT_EQ(posted_, c.posted);
    }
}

TEST_F(RHServerNotificationHelperTest, TheTimerPollsEveryNinetySecondsAndWaitsWhileAScrollIsTracked) {
    signInSession("me", "7");
    timer_ = RHServerNotificationHelper::setupServerNotification();
    ASSERT_TRUE(settle(2));  // at once
    // 89 s and then 1 s more pin the period from both sides: a shorter one would poll too early, a
    // longer one would miss the second check.
    RunLoop::main().advance(89);
    ASSERT_TRUE(settle(2));
    RunLoop::main().advance(1);
    ASSERT_TRUE(settle(4));  // 90 s
    RunLoop::main().advance(90);
    ASSERT_TRUE(settle(6));  // 180 s

    RunLoop::main().setMode(RunLoopMode::Tracking);
    // The clock goes from 180 s to 380 s, past the ticks due at 270 s and 360 s. Back in the
    // default mode they become a single poll, so the total is 8 and not 10.
    RunLoop::main().advance(200);
    ASSERT_TRUE(settle(6));  // nothing while tracking
    RunLoop::main().setMode(RunLoopMode::Default);
    RunLoop::main().runUntilIdle();
    ASSERT_TRUE(settle(8));  // the missed ticks as one

    timer_->invalidate();
    // Two full periods pass after the invalidation without a request.
    RunLoop::main().advance(180);
    ASSERT_TRUE(settle(8));
}

TEST_F(RHServerNotificationHelperTest, SignedOutSendsNothingButKeepsTheTimerForLater) {
    timer_ = RHServerNotificationHelper::setupServerNotification();
    ASSERT_TRUE(timer_ && timer_->isValid());
    RunLoop::main().advance(90);
    // Covers both the poll made at setup and the tick at 90 s.
    ASSERT_TRUE(settle(0));
    EXPECT_TRUE(double_->service().requests().empty() || countRequests().empty());
    signInSession("me", "7");
    // The same timer sends both requests at its next tick, so signing in needs no new setup.
    RunLoop::main().advance(90);
    ASSERT_TRUE(settle(2));
}

TEST_F(RHServerNotificationHelperTest, NotificationCountsAreFetchedOncePerStart) {
    serveNewerDataLayer();
    RHSessionToken::setProvider([] { return std::string("session-token"); });
    auto session = signInSession("me", "7");
    RHOUser::updateCurrentUser(RHOUser::fromPropertyDictionary(session->toNewUser()));
    auto fetches = [&] {
        size_t n = 0;
        for (const auto& r : double_->service().requests())
            if (r.path.find("listUserAllNotifications") != std::string::npos) ++n;
        return n;
    };
    timer_ = RHServerNotificationHelper::setupServerNotification();
    ASSERT_TRUE(waitFor([&] { return fetches() == 1; }));
    // The total of 4 shows that a second poll took place, while the notification fetch stays at
    // one: it belongs to the start and not to the tick.
    RunLoop::main().advance(90);
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(fetches(), 1u);
    // Firing by hand counts as a new start and fetches the notifications again.
    RHServerNotificationHelper::fireServerNotification();
    ASSERT_TRUE(waitFor([&] { return fetches() == 2; }));
    drain(0.3);
}

}  // namespace
}  // namespace rh::test
