// The upload-first road of a klippet share: a device klippet shared to a link target is posted and
// uploaded through the older service double and a loopback storage host, under the 60 s watchdog on
// the virtual clock, and then shared with the new server klippet's link.
#include "ShareTestSupport.h"
#include "capture/RHPreviewPublishPipeline.h"

namespace rh::test {
namespace {

// Follows a klippet without a server id from the copy-link target through the upload question to
// its end: a copied link, a failure alert or the watchdog giving up. start() asks and answers the
// question; the tests then hold, fail or release the service double and the storage host to fix
// the moment they look at. Two kinds of time are involved: waitUntil waits for work on other
// threads, while advance moves the virtual clock that the watchdog runs on. The id of the coming
// server klippet is read from nextId before start("OK"), since the post uses it up.
constexpr const char* kAskUpload = "You need to first upload this klippet to use this share option. Do you want to upload?";
constexpr const char* kSlow = "Your network connection seems to be slow. Please save local first, and retry later.";

class ShareUploadRoadTest : public ShareTestBase {
protected:
    void SetUp() override {
        ShareTestBase::SetUp();
        AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    }
    // Shares a device klippet to copy link and answers the upload question.
    std::shared_ptr<Klippet> start(const std::string& answer) {
        auto k = klippet({.caption = std::string("up")});
        util()->shareRHShareType(RHShareTypeCopyLink, *root_, k);
        auto seen = shownAlerts();
        EXPECT_EQ(seen.size(), 1u);
        // The check is repeated as a plain condition because EXPECT_EQ carries on after a failure
        // and ASSERT_EQ cannot be used in a function that returns a value; seen[0] needs the one
        // element.
        if (seen.size() == 1u) {
            EXPECT_EQ(seen[0].title, "");
            EXPECT_EQ(seen[0].message, kAskUpload);
            EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"cancel", "OK"}));
        }
        tapAlert(kAskUpload, answer);
        return k;
    }
    static std::string linkOf(int64_t id) { return "https://www.reelhop.test/v/k" + std::to_string(id) + ".html"; }
    // Tells that the road is over, not how: uploading() also turns false after a refused post or a
    // failed upload, so callers check the outcome themselves.
    bool waitForRoadEnd() {
        auto u = util();
        return waitUntil([u] { return !u->uploading(); });
    }
    size_t alertsWith(const std::string& message) const {
        size_t n = 0;
        for (const auto& a : shownAlerts()) n += a.message == message;
        return n;
    }
};

TEST_F(ShareUploadRoadTest, CancelLeavesEverythingAndOKUploadsThenSharesTheNewLink) {
    start("cancel");
    driver_.advance(1);
    EXPECT_FALSE(util()->uploading());
    EXPECT_FALSE(util()->hud);
    EXPECT_TRUE(api_->model().postedKlippets.empty());
    EXPECT_FALSE(Pasteboard::generalPasteboard().string());

    // Storage is held before the start so that the upload cannot finish while the overlay's first
    // state is being checked.
    storage_->setHeld(true);
    const int64_t id = api_->model().nextId;
    const size_t arrived = storage_->arrivals();
    auto k = start("OK");
    // The overlay at once: annular, "uploading...", at 0.
    auto hud = util()->hud;
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->superview(), root_->view().get());
    EXPECT_EQ(hud->mode, ProgressHUD::Mode::AnnularDeterminate);
    EXPECT_EQ(hud->labelText, "uploading...");
    EXPECT_FLOAT_EQ(hud->progress(), 0.0f);
    EXPECT_DOUBLE_EQ(hud->opacity, 0.9);
    EXPECT_EQ(hud->minSize, (Size{100, 100}));
    EXPECT_TRUE(util()->uploading());
    // The post answered: 0.1, then the upload moves the same overlay.
    ASSERT_TRUE(waitUntil([&] { return storage_->arrivals() > arrived; }));
    // The answered post accounts for 0.1, so a value above it can only be reached once the upload
    // itself reports into the overlay.
    ASSERT_TRUE(waitUntil([&] { return hud->progress() > 0.1f; }));
    EXPECT_EQ(RHUploadManager::sharedManager()->progressBar(), util()->progressView());
    storage_->setHeld(false);
    ASSERT_TRUE(waitForRoadEnd());
    driver_.settle();
    // Shared again with the server klippet: its link on the pasteboard.
    EXPECT_EQ(util()->klippet, util()->serverKlippet());
    // The helper now holds the server's klippet in place of the device klippet that start()
    // returned, and the link is taken from that one.
    EXPECT_NE(util()->klippet, k);
    EXPECT_EQ(util()->klippet->klippetID(), std::optional<int64_t>(id));
    EXPECT_EQ(Pasteboard::generalPasteboard().string(), std::optional<std::string>(linkOf(id)));
    EXPECT_EQ(toasts(), std::vector<std::string>{linkOf(id) + " is copied"});
    EXPECT_FALSE(hud->isShownToUser());
    EXPECT_EQ(api_->model().confirmedUploads.size(), 1u);
    EXPECT_TRUE(shownAlerts().empty());
}

TEST_F(ShareUploadRoadTest, ARefusedPostSaysTheServerIsBusy) {
    // The post refused.
    double_->answer("POST", "rest/v2/klippets",
                    answerOf(ServiceDouble::envelope(false, Value(), "500", "busy")));
    start("OK");
    ASSERT_TRUE(waitForRoadEnd());
    driver_.settle();
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "");
    EXPECT_EQ(seen[0].message, "Server is busy. Please try again later.");
    EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(util()->hud->isShownToUser());
    // With the watchdog's timer gone, a later turn of the clock cannot add the slow-network alert
    // to a road that has already ended.
    EXPECT_TRUE(util()->checkProgressTimer.expired());
    dismissAlerts();
    EXPECT_FALSE(Pasteboard::generalPasteboard().string());
}

TEST_F(ShareUploadRoadTest, AFailedUploadSaysNetworkIssueAndSharesNothing) {
    const int64_t id = api_->model().nextId;
    // The failing path contains the id that the post is about to receive, for example
    // /up/5/videoTicket for id 5, so it has to be set up before start().
    storage_->failNext("/up/" + std::to_string(id) + "/videoTicket", 10);
    start("OK");
    ASSERT_TRUE(waitForRoadEnd());
    driver_.settle();
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Network Issue");
    EXPECT_EQ(seen[0].message, kSlow);
    EXPECT_FALSE(util()->hud->isShownToUser());
    EXPECT_FALSE(Pasteboard::generalPasteboard().string());
    EXPECT_TRUE(toasts().empty());
}

TEST_F(ShareUploadRoadTest, TheWatchdogGivesUpOnlyOnAnUploadUnderHalfDoneAfterSixtySeconds) {
    struct Case {
        const char* name;
        float progressAt60;
    };
    for (const Case& c : {Case{"0.3 at 60 s", 0.3f}, Case{"0.5 at 60 s, done at 200 s", 0.5f}}) {
        SCOPED_TRACE(c.name);
        Pasteboard::resetForTesting();
        storage_->setHeld(true);
        const int64_t id = api_->model().nextId;
        const size_t arrived = storage_->arrivals();
        start("OK");
        ASSERT_TRUE(waitUntil([&] { return storage_->arrivals() > arrived; }));
        // Waiting for the transfer's late progress first keeps its reports from overwriting the
        // value set by hand below; with storage held, nothing further moves it before the clock
        // does.
        ASSERT_TRUE(waitUntil([&] { return util()->progressView()->progress() >= 0.79f; }));
        const std::string bid = "k" + std::to_string(id);
        util()->progressView()->setProgress(c.progressAt60);
        RunLoop::main().advance(60);
        // The limit is strict: 0.3 at 60 s is given up, while exactly 0.5 is allowed to go on.
        if (c.progressAt60 < 0.5f) {
            EXPECT_EQ(alertsWith(kSlow), 1u);
            EXPECT_FALSE(util()->uploading());
            EXPECT_FALSE(util()->hud->isShownToUser());
            // Cancelled by the server klippet's id: deleted on the service, no queue row.
            EXPECT_TRUE(waitUntil([&] { return deletesOf(bid) == 1; }, 20));
            EXPECT_EQ(queueRows(), 0u);
            // The held transfer ends later; nothing is shared.
            const size_t answered = storage_->uploads().size();
            storage_->setHeld(false);
            ASSERT_TRUE(waitUntil([&] { return storage_->uploads().size() > answered; }, 30));
            // The condition never holds, so this turns the main loop for the full 0.3 s and gives
            // a late completion the chance to show a second alert or copy a link.
            RunLoop::main().runUntil([] { return false; }, 0.3);
            EXPECT_FALSE(Pasteboard::generalPasteboard().string());
            EXPECT_EQ(alertsWith(kSlow), 1u);
            dismissAlerts();
        } else {
            EXPECT_TRUE(shownAlerts().empty());
            // 60 + 140 brings the clock to the 200 s of the case's name, showing that the check at
            // 60 s is not repeated later on a slow but accepted upload.
            RunLoop::main().advance(140);
            EXPECT_TRUE(shownAlerts().empty());
            EXPECT_TRUE(util()->uploading());
            storage_->setHeld(false);
            ASSERT_TRUE(waitForRoadEnd());
            driver_.settle();
            EXPECT_EQ(Pasteboard::generalPasteboard().string(), std::optional<std::string>(linkOf(id)));
            EXPECT_EQ(deletesOf(bid), 0u);
            EXPECT_TRUE(shownAlerts().empty());
        }
        driver_.advance(2);
    }
}

TEST_F(ShareUploadRoadTest, APostAnsweringAfterTheWatchdogQueuesNothingAndItsKlippetIsDeleted) {
    api_->setPostsHeld(true);
    start("OK");
    // The inner wait is kept to 0.01 so that waitUntil gets control back between tries, while its
    // own limit of 20 bounds the whole wait.
    ASSERT_TRUE(waitUntil([&] { return api_->waitForHeldPosts(1, 0.01); }, 20));
    RunLoop::main().advance(60);
    EXPECT_EQ(alertsWith(kSlow), 1u);
    EXPECT_FALSE(util()->uploading());
    RunLoop::main().advance(1);
    api_->setPostsHeld(false);
    // The service made the klippet when it took the post; the late answer takes it back.
    ASSERT_TRUE(waitUntil([&] { return api_->model().klippets.empty() && !api_->model().postedKlippets.empty(); }, 20));
    ASSERT_TRUE(waitUntil([&] { return loggedAt(LogLevel::Info, "deleted on the service"); }, 20));
    EXPECT_EQ(queueRows(), 0u);
    EXPECT_TRUE(storage_->uploads().empty());
    EXPECT_EQ(alertsWith(kSlow), 1u);
    // Together with the line above this allows one alert in total, so the late answer may add
    // neither a second slow-network alert nor one of another kind.
    EXPECT_EQ(shownAlerts().size(), 1u);
    EXPECT_FALSE(util()->serverKlippet());
    EXPECT_FALSE(Pasteboard::generalPasteboard().string());
    EXPECT_TRUE(toasts().empty());
}

}  // namespace
}  // namespace rh::test
