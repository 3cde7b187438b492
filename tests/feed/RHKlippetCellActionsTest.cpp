// The klippet cell's actions against the service double: likes with their optimistic count, the
// double-tap heart, the sign-in prompt; and the advert view: its template (local or fetched), the
// globals the page sees, the read mark, and the links it routes.
#include "FeedCellSupport.h"

#include "api/RHSessionToken.h"
#include "content/ADTemplateZipHelper.h"
#include "platform/ui/Dialogs.h"
#include "store/AdvItem.h"
#include "store/Feeds.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

// Written without a leading slash, as the double's endpoint and requestsTo take it. The recorded
// target does start with one and also holds the query.
constexpr const char* kReadAdvPath = "rest/v2/users/readAdv";

// Id 601 gives "rest/v2/klippets/601/like". A like and an unlike share this path and differ in the
// method, PUT or DELETE.
std::string likePath(int64_t id) { return "rest/v2/klippets/" + std::to_string(id) + "/like"; }

class CellActionsTest : public FeedCellTest {
protected:
    void SetUp() override {
        FeedCellTest::SetUp();
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        signInSession("me", "7");
        // Likes are answered with success for these four ids. A new test that sends likes has to
        // use one of them or add its own endpoints.
        for (int64_t id : {601, 602, 603, 604})
            for (const char* method : {"PUT", "DELETE"})
                double_->service().endpoint(method, likePath(id), [](const RecordedRequest&) { return ServiceDouble::ok(); });
        double_->service().endpoint("PUT", kReadAdvPath, [](const RecordedRequest&) { return ServiceDouble::ok(); });
    }
    // The router is reset before the base fixture goes, because a test may have registered a
    // handler that captures its local variables.
    void TearDown() override {
        RHURLSchemaUtil::resetForTesting();
        FeedCellTest::TearDown();
    }
    // The comparison adds 1 for a matching method and 0 otherwise, so a like and an unlike on the
    // same path are counted apart.
    size_t requestsTo(const std::string& path, const std::string& method) {
        size_t n = 0;
        for (const auto& r : double_->service().requestsTo(path)) n += r.method == method;
        return n;
    }
    // Lets the requests reach the double (real time) without moving the virtual clock.
    void letRequestsArrive() { drain(0.5); }
};

TEST_F(CellActionsTest, TwoTapsWithinASecondLikeOnceAndTheCountIsOptimistic) {
    auto k = serverKlippet(601, "liked");
    auto cell = showList({k})->cell(0);
    // A server klippet from the fixture starts with 12 likes and not liked; the 13 and the later
    // 12 follow from that.
    EXPECT_EQ(cell->likeNumLabel()->text(), "12");
    ASSERT_TRUE(driver_->tap(*cell->likeButton()).ok());
    // The button takes no touches for 1 s: the second tap falls through to the overlay (a double
    // tap on a liked klippet: a heart, no request).
    (void)driver_->tap(*cell->likeButton());
    EXPECT_FALSE(cell->likeButton()->isUserInteractionEnabled());
    EXPECT_TRUE(waitFor([&] { return requestsTo(likePath(601), "PUT") == 1; }));
    // The wait above ends with the first PUT. This extra time gives a wrong second request the
    // chance to arrive before the counts are checked.
    letRequestsArrive();
    EXPECT_EQ(requestsTo(likePath(601), "PUT"), 1u);
    EXPECT_EQ(requestsTo(likePath(601), "DELETE"), 0u);
    EXPECT_TRUE(k->likedValue());
    EXPECT_EQ(k->likedNumValue(), 13);
    EXPECT_EQ(cell->likeNumLabel()->text(), "13");
    EXPECT_EQ(cell->likeButton()->backgroundColor(), AppColor::appTintColor());
    EXPECT_FALSE(AppContext::remoteContext()->hasChanges());  // saved
    // A second later the button takes taps again: the unlike.
    driver_->advance(1.0);
    ASSERT_TRUE(driver_->tap(*cell->likeButton()).ok());
    // The label is back at 12 after the unlike, so the optimistic count moves in both directions
    // by one.
    EXPECT_TRUE(waitFor([&] { return requestsTo(likePath(601), "DELETE") == 1; }));
    EXPECT_FALSE(k->likedValue());
    EXPECT_EQ(cell->likeNumLabel()->text(), "12");
    // The labels are filtered because the tap that fell through to the overlay logged a double
    // click of its own. The two presses left are the like and the unlike.
    std::vector<std::string> presses;
    for (const auto& l : eventLabels("Likes"))
        if (l == "PressHeart") presses.push_back(l);
    EXPECT_EQ(presses.size(), 2u);
}

TEST_F(CellActionsTest, TheLikeCountText) {
    struct Case {
        int64_t likedNum;
        bool liked;
        std::string text;
    };
    // A negative count shows as 0. A klippet the user likes never shows less than 1, even when the
    // stored count is 0, but a liked 7 stays 7: the user's own like is not added on top.
    const std::vector<Case> cases = {{-1, false, "0"}, {0, true, "1"}, {0, false, "0"}, {7, true, "7"}};
    auto k = serverKlippet(602, "count");
    auto cell = showList({k})->cell(0);
    for (const auto& c : cases) {
        k->setLikedNum(c.likedNum);
        k->setLiked(c.liked);
        cell->showLikeNumber();
        EXPECT_EQ(cell->likeNumLabel()->text(), c.text) << c.likedNum << " " << c.liked;
    }
}

TEST_F(CellActionsTest, AKlippetWithoutServerIdOnlyLogsThePress) {
    // Id 0 stands for a klippet the server doesn't know, so there is no like path to send to.
    auto k = serverKlippet(0, "unposted");
    auto cell = showList({k})->cell(0);
    // Both actions are called directly, one after the other, so the button's pause after a tap
    // can't hide the second.
    cell->like(cell->likeButton());
    cell->doubleClickedLocation(*cell->pageDetails(), Point(200, 300));
    letRequestsArrive();
    // The double click is not followed by a second press, unlike on an unliked klippet with an id,
    // where it goes on to like.
    EXPECT_EQ(eventLabels("Likes"), (std::vector<std::string>{"PressHeart", "DoubleClick"}));
    EXPECT_FALSE(k->likedValue());
    // The pause that follows a real like must not start here, since nothing was sent.
    EXPECT_TRUE(cell->likeButton()->isUserInteractionEnabled());
    // The newest heart has the tag of the base plus the current counter. Finding no view with that
    // tag shows that the double tap added no heart.
    EXPECT_EQ(cell->pageDetails()->viewWithTag(RHKlippetTableViewCell::kHeartTagBase + RHKlippetTableViewCell::heartCounter()),
              nullptr);
}

TEST_F(CellActionsTest, DoubleTapsShowHeartsAndLikeOnlyAnUnlikedKlippet) {
    auto k = serverKlippet(603, "hearts");
    auto cell = showList({k})->cell(0);
    // The counter is shared by all cells and keeps running, so tags are worked out from its value
    // at the start. If it was 3, the two hearts below get the base plus 4 and plus 5.
    const int before = RHKlippetTableViewCell::heartCounter();
    // Unliked: the heart, both events, one like.
    cell->doubleClickedLocation(*cell->pageDetails(), Point(160, 300));  // exactly half the width
    // The double click is logged first and then starts the ordinary like, which logs its own
    // press.
    EXPECT_EQ(eventLabels("Likes"), (std::vector<std::string>{"DoubleClick", "PressHeart"}));
    EXPECT_TRUE(waitFor([&] { return requestsTo(likePath(603), "PUT") == 1; }));
    auto first = cell->pageDetails()->viewWithTag(RHKlippetTableViewCell::kHeartTagBase + 1 + before);
    ASSERT_TRUE(first);
    // The sign of b tells the direction of the tilt; the exact angle is left open.
    EXPECT_GT(first->transform().b, 0);  // the right half (and the middle) tilts positive
    // Liked: the heart only, "DoubleClick" alone, no request; the left half tilts negative.
    AnalyticsKit::resetForTesting();
    // The cell is 320 wide, so x = 40 lies left of the middle at 160.
    cell->doubleClickedLocation(*cell->pageDetails(), Point(40, 300));
    auto second = cell->pageDetails()->viewWithTag(RHKlippetTableViewCell::kHeartTagBase + 2 + before);
    ASSERT_TRUE(second);
    EXPECT_LT(second->transform().b, 0);
    EXPECT_EQ(eventLabels("Likes"), (std::vector<std::string>{"DoubleClick"}));
    letRequestsArrive();
    EXPECT_EQ(requestsTo(likePath(603), "PUT"), 1u);
    // 12 plus the one like: the second double tap must not raise the count again.
    EXPECT_EQ(k->likedNumValue(), 13);
    // Reuse removes every heart at once.
    cell->prepareForReuse();
    EXPECT_EQ(cell->pageDetails()->viewWithTag(RHKlippetTableViewCell::kHeartTagBase + 1 + before), nullptr);
    EXPECT_EQ(cell->pageDetails()->viewWithTag(RHKlippetTableViewCell::kHeartTagBase + 2 + before), nullptr);
    // A heart left alone fades and goes after its spring and fade.
    cell->doubleClickedLocation(*cell->pageDetails(), Point(200, 300));
    // Read after the tap, so it names the heart just added, however many came before.
    const int tag = RHKlippetTableViewCell::kHeartTagBase + RHKlippetTableViewCell::heartCounter();
    ASSERT_TRUE(cell->pageDetails()->viewWithTag(tag));
    // The virtual clock moves past the spring and the fade together, after which the heart must
    // have removed itself.
    driver_->advance(1.3);
    EXPECT_EQ(cell->pageDetails()->viewWithTag(tag), nullptr);
}

TEST_F(CellActionsTest, SignedOutCommentsAndMoreShowThePromptOnly) {
    auto k = serverKlippet(604, "gate");
    auto cell = showList({k})->cell(0);
    int comments = 0, menus = 0;
    cell->commentsTappedBlock = [&](std::shared_ptr<Klippet>) { ++comments; };
    cell->player()->editTappedBlock = [&](std::shared_ptr<Klippet>) { ++menus; };
    // Signed in, the button calls the block. This baseline of 1 shows that the block is wired, so
    // an unchanged count after signing out means the prompt stopped it.
    ASSERT_TRUE(driver_->tap(*cell->commentsButton()).ok());
    EXPECT_EQ(comments, 1);
    RHUserBasic::currentUser()->logoutNoAction();
    // Lets the comments button take taps again after the first one; otherwise the next tap could
    // miss for a reason unrelated to the session.
    driver_->advance(1.0);
    for (const auto& button : {cell->commentsButton(), cell->moreActionButton()}) {
        ASSERT_TRUE(driver_->tap(*button).ok());
        auto alert = AlertView::topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Get Your Account!");
        // The prompt is closed before the next button is tapped, so the alert found on the second
        // pass belongs to that button.
        ASSERT_TRUE(driver_->pressAlertButton("Cancel").ok());
    }
    EXPECT_EQ(comments, 1);
    EXPECT_EQ(menus, 0);
    // A comment change anywhere re-reads this cell's own count.
    k->setCommentsNum(int64_t(9));
    NotificationCenter::defaultCenter().post("CommentDeleted");
    EXPECT_EQ(cell->commentsNumLabel()->text(), "9");
}

// ---- Advert ----

constexpr const char* kTemplate =
    "<html><body><div id=\"out\">empty</div><script>"
    "function render(){document.getElementById('out').textContent ="
    " JSON.stringify(advItem) + '|' + JSON.stringify(envItem);}"
    "</script></body></html>";

class AdvertTest : public CellActionsTest {
protected:
    void SetUp() override {
        CellActionsTest::SetUp();
        Device::setPreferredLanguages({"en"});
        // The remote and the local template have the same text, so the page output can't tell
        // which one was used. The server's request count does.
        templates_.routeText("GET", "/adv/remote.html", 200, kTemplate, "text/html");
        // An output stream doesn't create missing folders, so this comes first. The temporary
        // stream on the next line closes at the end of its statement, so the file is complete
        // before a test starts.
        std::filesystem::create_directories(ADTemplateZipHelper::advTemplatesFolder());
        std::ofstream(ADTemplateZipHelper::advTemplatesFolder() + "/local.html") << kTemplate;
    }
    void TearDown() override {
        templates_.stop();
        CellActionsTest::TearDown();
    }
    // Ties the klippet to the advert by id, through its Feeds object. An empty template name
    // stores no AdvItem for that id, "local.html" gets an address whose last part matches the file
    // in the templates folder, and other names point to the loopback server. Advert 7 gives
    // klippet 657.
    std::shared_ptr<Klippet> advertKlippet(int64_t advId, const std::string& templateName, std::optional<std::string> json) {
        auto k = serverKlippet(650 + advId, "adv" + std::to_string(advId));
        auto feeds = *Feeds::insertInManagedObjectContext(*AppContext::remoteContext());
        feeds->setAdvItemId(advId);
        k->setFeeds(feeds);
        if (!templateName.empty()) {
            auto item = *AdvItem::insertInManagedObjectContext(*AppContext::remoteContext());
            item->setItemId(advId);
            item->setTemplateUri(templateName == "local.html" ? "https://web.reelhop.test/adv/local.html"
                                                               : templates_.url("adv/" + templateName));
            if (json) item->setJsonData(*json);
        }
        return k;
    }
    // Web pages load in real time, so this runs the main loop for up to 20 seconds instead of
    // moving the virtual clock. It returns false when the time runs out.
    bool waitShown(RHKlippetTableViewCell& cell) {
        return RunLoop::main().runUntil([&] { return !cell.advWebView()->isHidden(); }, 20);
    }
    // Gives the two globals as JSON with a bar between them, or "empty" as long as the page's
    // render function has not run.
    static std::string pageOutput(RHKlippetTableViewCell& cell) {
        return cell.advWebView()->stringByEvaluatingJavaScriptFromString("document.getElementById('out').textContent");
    }

    LoopbackServer templates_;
};

TEST_F(AdvertTest, ALocalTemplateRendersThePayloadAndTheLanguageAndIsMarkedReadOnce) {
    auto k = advertKlippet(7, "local.html", std::string(R"({"title":"Summer sale"})"));
    auto cell = showList({k})->cell(0);
    ASSERT_TRUE(waitShown(*cell));
    // No request means the copy in the templates folder was used, although the advert's address is
    // a web address.
    EXPECT_EQ(templates_.requestCount(), 0u);
    // The payload sits under a "data" key in advItem, while the language comes from the device
    // setting made in SetUp.
    EXPECT_EQ(pageOutput(*cell), R"({"data":{"title":"Summer sale"}}|{"language":"en"})");
    // Advert mode hides the caption, the song line and the avatar and the disc.
    EXPECT_TRUE(cell->captionLabel()->isHidden());
    EXPECT_TRUE(cell->songInfoLabel()->isHidden());
    EXPECT_TRUE(cell->userAvatarImageView()->isHidden());
    EXPECT_EQ(list_->hideSongIconCalls.back(), true);
    EXPECT_TRUE(waitFor([&] { return double_->service().requestsTo(kReadAdvPath).size() == 1; }));
    // The advert id travels in the query, so the path alone would not show which advert was
    // marked.
    EXPECT_EQ(double_->service().requestsTo(kReadAdvPath)[0].target, "/" + std::string(kReadAdvPath) + "?advId=7");
    // Shown again: no second read mark.
    cell->configureWithIndexPath({0, 0}, k);
    EXPECT_TRUE(cell->advWebView()->isHidden());  // hidden again until the template rendered
    ASSERT_TRUE(waitShown(*cell));
    // Being shown the second time doesn't prove that no request follows, so time is allowed for
    // one before counting.
    letRequestsArrive();
    EXPECT_EQ(double_->service().requestsTo(kReadAdvPath).size(), 1u);
}

TEST_F(AdvertTest, AMissingTemplateComesFromItsAddressAndABadPayloadRendersEmptyData) {
    auto k = advertKlippet(8, "remote.html", std::string("not json {"));
    auto cell = showList({k})->cell(0);
    ASSERT_TRUE(waitShown(*cell));
    // A template absent from the folder is fetched once from its address.
    EXPECT_EQ(templates_.requestCount(), 1u);
    // A payload that can't be parsed becomes an empty object and the template still renders, so a
    // bad advert doesn't leave the page hidden.
    EXPECT_EQ(pageOutput(*cell), R"({"data":{}}|{"language":"en"})");
}

TEST_F(AdvertTest, NoAdvertOrAnUnknownOneLoadsTheBlankPageAndStaysHidden) {
    // Id 0 means no advert at all; 99 is an id for which no AdvItem was stored. Both must end as
    // an ordinary klippet with its caption visible.
    for (int64_t id : {int64_t(0), int64_t(99)}) {
        SCOPED_TRACE(id);
        auto k = advertKlippet(id, "", std::nullopt);
        auto cell = showList({k})->cell(0);
        // The hidden state is checked after loading has ended, because the web view is also hidden
        // while a good template loads.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return !cell->advWebView()->isLoading(); }, 10));
        driver_->settle();
        EXPECT_TRUE(cell->advWebView()->isHidden());
        EXPECT_EQ(cell->advItem(), nullptr);
        EXPECT_FALSE(cell->captionLabel()->isHidden());
    }
    letRequestsArrive();
    EXPECT_TRUE(double_->service().requestsTo(kReadAdvPath).empty());
}

TEST_F(AdvertTest, AFailedTemplateStaysHiddenAndUnread) {
    auto k = advertKlippet(9, "broken.html", std::nullopt);
    {
        LoopbackServer gone;  // the template's address: a server that stops before the load
        // The item stored by advertKlippet is looked up by its id and given the new address before
        // the list shows the klippet, so the first load already uses it.
        auto item = std::dynamic_pointer_cast<AdvItem>(*AppContext::remoteContext()->fetchFirst(
            FetchRequest(AdvItem::kEntityName, Predicate::equal("itemId", Value(int64_t(9))))));
        item->setTemplateUri(gone.url("adv/broken.html"));
    }
    auto cell = showList({k})->cell(0);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return !cell->advWebView()->isLoading(); }, 20));
    letRequestsArrive();
    EXPECT_TRUE(cell->advWebView()->isHidden());
    // The read mark depends on a rendered template, so a failed load must not tell the server that
    // the advert was seen.
    EXPECT_TRUE(double_->service().requestsTo(kReadAdvPath).empty());
}

TEST_F(AdvertTest, AppLinksAreRoutedAndWebLinksNavigate) {
    std::vector<Value> routed;
    RHURLSchemaUtil::registerHandlerClass("Tags", {{"processScheme:", [&](const Value& a) { routed.push_back(a); }}});
    auto& router = RHURLSchemaUtil::sharedInstance();
    // Writes straight into the router's table, so that the "tag" host of an app link leads to the
    // handler class registered above. The change lasts until TearDown resets the router.
    const_cast<Value&>(router.fileSchemes()) = Value{{"tag", "Tags"}};
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    auto k = advertKlippet(10, "local.html", std::nullopt);
    auto cell = showList({k})->cell(0);
    ASSERT_TRUE(waitShown(*cell));
    // False keeps the web view from loading the link itself; the handler gets it instead, by the
    // time the driver has settled.
    EXPECT_FALSE(cell->webViewShouldStartLoadWithRequestNavigationType(
        *cell->advWebView(), HttpRequest("reelhop://tag?tagName=summer"), WebViewNavigationType::LinkClicked));
    driver_->settle();
    ASSERT_EQ(routed.size(), 1u);
    // True lets the web view follow an ordinary web address, and the router is not needed.
    EXPECT_TRUE(cell->webViewShouldStartLoadWithRequestNavigationType(
        *cell->advWebView(), HttpRequest("https://shop.example.test/sale"), WebViewNavigationType::LinkClicked));
}

}  // namespace
}  // namespace rh::test
