// The klippet share object: the target table and the installed check, the crop origin and the crop
// step, the texts of every target with their cuts, the kit posts with the linked-account
// authorisation and the kit's outcomes, mail, text message, pasteboard and WhatsApp's open-in menu.
#include <filesystem>

#include "ShareTestSupport.h"
#include "platform/base/Strings.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/NavigationController.h"
#include "sharing/RHShareViewController.h"
#include "support/media/LibavOracle.h"
#include "widgets/TextHelpers.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// Video hand-offs that record each call and complete at once.
struct HandoffLog {
    // The five lists run in parallel: entry i of each describes the same hand-off, since note()
    // pushes to all of them in one call.
    std::vector<int32_t> types;
    // Weak references, so that the log does not keep a dismissed crop screen alive; a test must
    // lock an entry while the screen still exists.
    std::vector<std::weak_ptr<ViewController>> presenters;
    std::vector<RHCropPoint> crops;
    std::vector<float> angles;
    std::vector<bool> fullSizes;
    // When false, a hand-off is recorded but its completion is left uncalled, as if the video work
    // were still going on.
    bool complete = true;
};

class ShareUtilTest : public ShareTestBase {
protected:
    void installHandoffs() {
        auto log = handoffs_;
        // The values are read from the share object at the moment of the hand-off. A later share
        // overwrites them there, so the copies in the log are what the tests can compare
        // afterwards.
        auto note = [log](RHShareUtil& u) {
            log->types.push_back(u.shareType);
            log->presenters.push_back(u.vc);
            log->crops.push_back(u.cropAt);
            log->angles.push_back(u.rotateAngle);
            log->fullSizes.push_back(u.fullSizeInSquare);
        };
        auto withCompletion = [log, note](RHShareUtil& u, std::function<void()> completion) {
            note(u);
            // The completion may be empty, and calling an empty std::function throws, hence the
            // second condition.
            if (log->complete && completion) completion();
        };
        // The first three slots receive a completion and the last two do not. The crop test relies
        // on this completion to close the crop screen.
        RHShareUtil::setVideoHandoffs({withCompletion, withCompletion, withCompletion, note, note});
    }
    // The pipeline's kit answers arrive on workers and hop to the main queue.
    void settleKit() {
        // Waits for the kit to have recorded a post before looking for its outcome. A failure here
        // returns from this helper only, not from the test that called it.
        ASSERT_TRUE(waitUntil([] { return !kitPosts().empty(); }, 20));
        // The kit answers on its own thread: wait for the outcome to show (every outcome is a toast
        // or an alert) rather than a fixed moment, which two loaded cores can overrun.
        waitUntil([this] { return !toasts().empty() || !shownAlerts().empty(); }, 30);
        // Turns the loop for another 0.2 s after the first outcome, so that a wrongly repeated
        // toast or alert would be on screen when the test counts them.
        RunLoop::main().runUntil([] { return false; }, 0.2);
        driver_.settle();
    }

    // Shared with the hand-off closures, which are installed through a static setter and so must
    // not depend on the fixture still being alive.
    std::shared_ptr<HandoffLog> handoffs_ = std::make_shared<HandoffLog>();
};

// ---------------------------------------------------------------------------------------------
// Target table

TEST_F(ShareUtilTest, TheTargetTableNamesEachTargetAndOnlyTargetsWithAKitPlatformCanBeInstalled) {
    struct Row {
        int32_t type;
        // Empty for types without an entry in the table. Those pair with platform 0, and the
        // installed check answers no for them without an alert.
        std::optional<std::string> name;
        int platform;
        const char* scheme;  // the app that makes it installed
    };
    // Different types can share a target: 11 and 12 are both "whatsapp" on platform 43. Rows with
    // a name but no scheme (7, 9 and 10) have no app that could make them installed, so the loop
    // tests just the refusal for them.
    const Row rows[] = {
        {0, "facebook", 10, "fb"},           {1, "twitter", 11, "twitter"},     {2, "instagram", 15, "instagram"},
        {3, "weixin timeline", 23, "weixin"}, {4, "weixin session", 22, "weixin"}, {5, "sina weibo", 1, "sinaweibo"},
        {6, "QQ", 24, "mqq"},                {7, "email", 18, nullptr},         {8, std::nullopt, 0, nullptr},
        {9, "sms link", 19, nullptr},        {10, "sms file", 19, nullptr},     {11, "whatsapp", 43, "whatsapp"},
        {12, "whatsapp", 43, "whatsapp"},    {13, "line", 42, "line"},          {14, std::nullopt, 0, nullptr},
        {15, std::nullopt, 0, nullptr},      {16, std::nullopt, 0, nullptr},
    };
    auto u = util();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(u->shareTypeName(r.type), r.name);
        EXPECT_EQ(u->platformOf(r.type), r.platform);
        // Nothing installed: a target without entry answers NO silently; others explain.
        InstalledApps::setInstalledSchemesForTesting(std::vector<std::string>{});
        // This has to run with an empty scheme list on each round, because the round before may
        // have installed its own app.
        EXPECT_FALSE(u->checkClientInstalledFor(r.type));
        auto seen = shownAlerts();
        if (!r.name) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, "");
        EXPECT_EQ(seen[0].message, *r.name + " is not installed, please install it first and retry.");
        EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"OK"});
        // The refusal's alert is removed before the app is installed, since the successful check
        // further down expects no alert at all.
        dismissAlerts();
        if (!r.scheme) continue;
        InstalledApps::setInstalled(r.scheme, true);
        EXPECT_TRUE(u->checkClientInstalledFor(r.type));
        EXPECT_TRUE(shownAlerts().empty());
    }
    // Instagram is asked through the URL opener: without one nothing is installed.
    Application::resetForTesting();
    InstalledApps::setInstalled("instagram", true);
    EXPECT_FALSE(u->checkClientInstalledFor(RHShareTypeInstagram));
    dismissAlerts();
}

TEST_F(ShareUtilTest, TheCropOriginIsTheTopOfACentredSquareAndZeroWithoutWidth) {
    struct Case {
        int width, height;
        RHCropPoint expected;
    };
    installHandoffs();
    // The origins fit a picture scaled to 320 wide with a 320 square centred on it. 1080 x 1920
    // becomes 320 x 568.9, and (568.9 - 320) / 2 = 124.4 gives 124. 1920 x 1080 becomes 320 x 180,
    // and (180 - 320) / 2 = -70, a square reaching beyond the picture. Width 0 allows no scaling
    // and gives 0.
    for (const Case& c : {Case{1080, 1920, {0, 124}}, Case{1920, 1080, {0, -70}}, Case{720, 720, {0, 0}},
                          Case{0, 1920, {0, 0}}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        KlippetMade made;
        made.width = c.width;
        made.height = c.height;
        auto k = klippet(made);
        util()->shareRHShareType(RHShareTypeSnapchat, *root_, k);
        EXPECT_EQ(util()->cropAt, c.expected);
        EXPECT_EQ(util()->rotateAngle, 0.0f);
        EXPECT_FALSE(util()->fullSizeInSquare);
        EXPECT_EQ(util()->klippet, k);
        EXPECT_EQ(util()->vc.lock(), root_);
        EXPECT_EQ(util()->view.lock(), root_->view());
    }
    // One hand-off for each of the four sizes, the zero-width one included: missing dimensions do
    // not stop the share.
    EXPECT_EQ(handoffs_->types, (std::vector<int32_t>{15, 15, 15, 15}));
}

TEST_F(ShareUtilTest, WithoutAHandoffTheVideoTargetsOnlyLog) {
    // Type 2 is left out on purpose: Instagram is first checked for being installed, and its
    // refusal would show an alert, which the expectation after the loop rules out.
    for (int32_t type : {0, 14, 15, 16}) {
        util()->shareRHShareType(type, *root_, klippet());
        EXPECT_TRUE(loggedAt(LogLevel::Info, "no video hand-off installed for type " + std::to_string(type)));
    }
    EXPECT_TRUE(shownAlerts().empty());
    EXPECT_FALSE(root_->presentedViewController());
}

// ---------------------------------------------------------------------------------------------
// Crop step

TEST_F(ShareUtilTest, TheCropStepIsPushedFromTheSheetPresentedElsewhereAndItsChoiceFramesTheCopy) {
    // The crop step depends on this setting. The test after this group's first one leaves it out
    // and sees the same three types go straight to their hand-offs.
    settings(R"({"video-need-crop": true})");
    installHandoffs();
    // Needed for type 2 alone: without the app, Instagram would stop at the installed check and no
    // crop screen would appear.
    install({"instagram"});
    RHShareViewController::registerScenes();
    auto sheet = std::dynamic_pointer_cast<RHShareViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Main", "shareVC"));
    ASSERT_TRUE(sheet);
    auto k = klippet({.width = 1080, .height = 1920});
    sheet->setShareKlippet(k);
    // The sheet sits inside a navigation controller, which is what makes the crop step a push
    // here; root_ has none, and from there the same step is presented.
    auto nav = NavigationController::withRootViewController(sheet);
    root_->presentViewController(nav, false);
    driver_.settle();
    for (int32_t type : {0, 2, 14}) {
        SCOPED_TRACE(type);
        // From the sheet: pushed on its navigation controller.
        util()->shareRHShareType(type, *sheet, k);
        driver_.advance(1);
        auto pushed = std::dynamic_pointer_cast<RHCropVideoViewController>(nav->topViewController()->shared());
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->shareType, type);
        EXPECT_EQ(pushed->klippet, k);
        EXPECT_EQ(pushed->delegate, util());
        // Showing the crop screen must not start the video work. The hand-off waits until the
        // delegate is told of a choice.
        EXPECT_TRUE(handoffs_->types.empty());
        // The crop screen is popped so that the sheet is on top again; otherwise the next round
        // could find the previous round's screen and pass on it.
        nav->popViewControllerAnimated(false);
        driver_.settle();
    }
    // root_ has to be free of the sheet before it can present the crop screen itself in the next
    // step.
    nav->dismissViewControllerAnimated(false);
    driver_.settle();
    util()->shareRHShareType(RHShareTypeFacebook, *root_, k);
    driver_.advance(1);
    auto presented = std::dynamic_pointer_cast<RHCropVideoViewController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(presented);
    // The square cut: the point and angle, not full size, the crop screen presents what follows.
    util()->cropVideoViewController(presented, Point{0, 57}, 90);
    ASSERT_EQ(handoffs_->types, std::vector<int32_t>{0});
    EXPECT_EQ(handoffs_->crops[0], (RHCropPoint{0, 57}));
    EXPECT_EQ(handoffs_->angles[0], 90.0f);
    EXPECT_FALSE(handoffs_->fullSizes[0]);
    // The presenter has moved from root_ to the crop screen, because that is the screen now in
    // front and what the hand-off shows has to appear on it.
    EXPECT_EQ(handoffs_->presenters[0].lock(), presented);
    EXPECT_EQ(util()->view.lock(), presented->view());
    // The completion closed the crop screen.
    driver_.advance(1);
    EXPECT_FALSE(root_->presentedViewController());

    // Full size: origin (0, 0), fitted into the square.
    util()->shareRHShareType(RHShareTypeVine, *root_, k);
    driver_.advance(1);
    presented = std::dynamic_pointer_cast<RHCropVideoViewController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(presented);
    // The choice is reported by calling the delegate method directly, with no tap on the crop
    // screen. The angle is passed through with its sign, while the origin is fixed at (0, 0).
    util()->cropFullSizeVideoViewController(presented, -90);
    ASSERT_EQ(handoffs_->types.size(), 2u);
    EXPECT_EQ(handoffs_->types[1], 14);
    EXPECT_EQ(handoffs_->crops[1], (RHCropPoint{0, 0}));
    EXPECT_TRUE(handoffs_->fullSizes[1]);
    EXPECT_EQ(handoffs_->angles[1], -90.0f);
    driver_.advance(1);
    EXPECT_FALSE(root_->presentedViewController());

    // Other targets never crop.
    util()->shareRHShareType(RHShareTypeSnapchat, *root_, k);
    EXPECT_FALSE(root_->presentedViewController());
    EXPECT_EQ(handoffs_->types.back(), 15);
}

TEST_F(ShareUtilTest, WithTheCropSettingOffTheVideoTargetsGoStraightOnCentred) {
    installHandoffs();
    install({"instagram"});
    auto k = klippet({.width = 1080, .height = 1920});
    for (int32_t type : {0, 2, 14}) {
        util()->shareRHShareType(type, *root_, k);
        EXPECT_FALSE(root_->presentedViewController());
    }
    EXPECT_EQ(handoffs_->types, (std::vector<int32_t>{0, 2, 14}));
    // Without a crop choice the hand-off gets the centred origin worked out from the klippet's
    // size, 124 for 1080 x 1920, no rotation, and the original screen as presenter.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(handoffs_->crops[i], (RHCropPoint{0, 124}));
        EXPECT_EQ(handoffs_->angles[i], 0.0f);
        EXPECT_FALSE(handoffs_->fullSizes[i]);
        EXPECT_EQ(handoffs_->presenters[i].lock(), root_);
    }
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST_F(ShareUtilTest, TheTextsOfEachTargetAreBuiltAndCutInUTF16Units) {
    auto u = util();
    const std::string link = "https://www.reelhop.test/v/b7.html";
    // Sets the share object's fields directly and runs just the text step, so no installed check,
    // alert or post takes part.
    auto text = [&](int32_t type, KlippetMade made) {
        u->klippet = klippet(made);
        u->shareType = type;
        // A marker left over from an imagined earlier share: a target that forgets to clear or set
        // its title would still show "stale".
        u->shareTitle = "stale";
        (void)u->prepareFirstPass({});
        return u->shareContent;
    };
    const std::string thirty(30, 'c');
    struct Case {
        const char* name;
        int32_t type;
        KlippetMade made;
        std::string expected;
        // The expected length in UTF-16 units; 0 means that the length is not checked for this
        // case.
        size_t units;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two units
    // Vine: caption + " (made by @ ann with @reelhopapp) #reelhopapp #x".
    const std::string vineTail = " (made by @ ann with @reelhopapp) #reelhopapp #x";
    // The tail is 48 units long, which leaves 92 for the caption. 92 letters make exactly 140 and
    // stay whole; 93 make 141, and the cut drops the tag's last letter.
    const size_t room = 140 - utf16Length(vineTail);
    const std::string vineWhole(room, 'v');
    const std::string vineOver(room + 1, 'v');
    // Snapchat's limit shows in the first two rows: with "ann" the text is exactly 30 units, with
    // "anna" it is 31 and loses its last "p". In the WeChat row the three dots are added after the
    // 30 units kept, so the result is 33 long.
    const Case cases[] = {
        {"Snapchat without caption", 15, {}, "made by @ ann with @reelhopapp", 30},
        {"Snapchat cut", 15, {.handle = std::string("anna")}, "made by @ anna with @reelhopap", 30},
        {"Snapchat caption", 15, {.caption = std::string("hello")}, "hello", 5},
        {"Snapchat without handle or name", 15, {.handle = std::nullopt, .nickname = std::nullopt},
         "made  with @reelhopapp", 22},
        {"Snapchat name without handle", 15, {.handle = std::nullopt, .nickname = std::string(" Bo ")},
         "made by @ Bo with @reelhopapp", 29},
        {"WeChat whole", 4, {.caption = std::string("abc")}, "abc ♬ 音乐: x - y ", 16},
        {"WeChat cut", 3, {.caption = thirty}, thirty + "...", 33},
        {"WeChat without song or caption", 4, {.title = std::nullopt, .artist = std::nullopt}, " ♬ 音乐:  -  ", 11},
        {"Vine 140 whole", 14, {.caption = vineWhole}, vineWhole + vineTail, 140},
        {"Vine 141 cut", 14, {.caption = vineOver}, (vineOver + vineTail).substr(0, 140), 140},
        {"Vine empty tag", 14, {.caption = std::string("c"), .artist = std::string("!!")},
         "c (made by @ ann with @reelhopapp) #reelhopapp #", 0},
        {"e-mail without link", 7, {}, "Check out this klippet made by @ ann with reelhop app. Get the app and follow me: "
                                       "https://www.reelhop.example/download", 0},
        {"e-mail with link", 7, {.id = 7}, "Check out this klippet made by @ ann with reelhop app: " + link +
                                               " . Get the app and follow me: https://www.reelhop.example/download ", 0},
        {"SMS without link", 9, {}, "Check out this klippet made by @ ann with reelhop app. Get the app and follow me: "
                                    "https://www.reelhop.example/download", 0},
        {"SMS with link", 10, {.id = 7}, "Check out this klippet made by @ ann with reelhop app: " + link +
                                             ". Get the app and follow me: https://www.reelhop.example/download", 0},
        {"WhatsApp", 11, {.id = 7}, "Check out this klippet made by @ ann with reelhop app: " + link +
                                        ". Get the app and follow me!", 0},
        {"LINE", 13, {.id = 7}, "Check out this klippet made by @ ann with reelhop app: " + link +
                                    ". Get the app and follow me: https://www.reelhop.example/download", 0},
        {"copy link", 8, {.id = 7}, link + " is copied", 0},
        {"Facebook clears", 0, {.caption = std::string("c")}, "", 0},
        {"WhatsApp file clears", 12, {.caption = std::string("c")}, "", 0},
    };
    // Both addresses are set before the loop, since the texts are built inside text() and read the
    // settings at that time.
    AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    AppConfiguration::shared().set("appDownloadPageURL", "https://www.reelhop.example/download");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = text(c.type, c.made);
        EXPECT_EQ(got, c.expected);
        if (c.units) { EXPECT_EQ(utf16Length(got), c.units); }
        // E-mail and the two WeChat types make a title of their own, which is checked further
        // down; the other types must have replaced "stale" with an empty title.
        if (c.type != RHShareTypeEmail && c.type != 3 && c.type != 4) {
            EXPECT_EQ(u->shareTitle, "") << "the title is cleared";
        }
    }
    // A cut never splits a surrogate pair: the emoji on units 139-140 of the text goes whole.
    const std::string cut = text(14, {.caption = std::string(139, 'v') + emoji});
    // The emoji would be units 140 and 141, so a plain cut at 140 would keep half of it. The cut
    // steps back to 139 instead, and the result is one unit shorter than the limit.
    EXPECT_EQ(cut, std::string(139, 'v'));
    // The text has 4 units, two letters and one pair. A limit of 3 falls inside the pair and gives
    // "ab"; a limit of 4 fits the whole text.
    EXPECT_EQ(RHShareUtil::cutUTF16("ab" + emoji, 3), "ab");
    EXPECT_EQ(RHShareUtil::cutUTF16("ab" + emoji, 4), "ab" + emoji);

    // E-mail subjects.
    text(7, {.caption = std::string("my day")});
    EXPECT_EQ(u->shareTitle, "Check out this klippet: my day");
    // A missing caption and an empty one must give the same subject, without a colon that leads to
    // nothing.
    for (auto caption : {std::optional<std::string>(), std::optional<std::string>("")}) {
        text(7, {.caption = caption});
        EXPECT_EQ(u->shareTitle, "Check out this klippet");
    }
    // WeChat's title names the author by name.
    text(3, {.nickname = std::string("Ann Lee")});
    EXPECT_EQ(u->shareTitle, "快来围观Ann Lee用#锐霍普#拍的音乐剧吧！^_^");
}

TEST_F(ShareUtilTest, TheAuthorisedNetworksTextsAreBuiltOnceAuthorised) {
    AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    auto u = util();
    const std::string link = "https://www.reelhop.test/v/b7.html";
    // Twitter: 140 whole, 141 cut to 140. The text is 52 + link + " by @ ann" + HA.
    const std::string fixed = "Check out this klippet: " + link + " (made by @ ann with @reelhopapp) #";
    // The fixed part is 93 units: 24 before the link, 34 for the link and 35 after it. That leaves
    // 47 for the artist's tag, so the loop tries 47 letters for 140 units and 48 for 141.
    const size_t room = 140 - utf16Length(fixed);
    ASSERT_GT(room, 1u);
    // Guards the unsigned subtraction as well: if the fixed part grew past 140, room would wrap to
    // a huge number and fail here instead of building an enormous artist name.
    ASSERT_LT(room, 60u);
    for (size_t extra : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(extra);
        u->klippet = klippet({.id = 7, .artist = std::string(room + extra, 'a')});
        u->shareType = RHShareTypeTwitter;
        auto post = u->prepareAuthorisedPost(11, {});
        EXPECT_EQ(utf16Length(u->shareContent), 140u);
        EXPECT_EQ(u->shareContent, (fixed + std::string(room + extra, 'a')).substr(0, 140));
        EXPECT_EQ(post.text, u->shareContent);
        EXPECT_EQ(post.url, link);
        EXPECT_EQ(post.mediaType, 0);
        EXPECT_TRUE(post.image.isEmpty());
    }
    auto image = SharingImage{"/x.jpg", Bytes{1, 2, 3}};
    u->klippet = klippet({.id = 7, .caption = std::string(" #fun day ")});
    // The platform argument decides which text is built. shareType still holds Twitter's value
    // from the loop above, yet platform 1 gives the Weibo text and 24 the QQ one.
    auto weibo = u->prepareAuthorisedPost(1, image);
    EXPECT_EQ(weibo.text, "快来围观by @ ann用#锐霍普#拍的音乐剧吧！^_^ " + hashTagForWeibo(" #fun day ") +
                              " ♬ 音乐: x - y (#锐霍普#: 用你最爱的音乐 拍你最酷的MV) 猛击 " + link + " 查看完整视频");
    EXPECT_EQ(weibo.mediaType, 1);
    EXPECT_EQ(weibo.image.data, image.data);
    EXPECT_EQ(u->shareTitle, "");
    // A caption of spaces counts as none: no tag is added, and the two spaces left in the expected
    // text are those that would stand on either side of it.
    u->klippet = klippet({.id = 7, .caption = std::string("  ")});
    EXPECT_EQ(u->prepareAuthorisedPost(1, image).text,
              "快来围观by @ ann用#锐霍普#拍的音乐剧吧！^_^  ♬ 音乐: x - y (#锐霍普#: 用你最爱的音乐 拍你最酷的MV) 猛击 " + link +
                  " 查看完整视频");
    u->klippet = klippet({.id = 7, .caption = std::string("c")});
    auto qq = u->prepareAuthorisedPost(24, image);
    EXPECT_EQ(qq.text, link + " c ♬ 音乐: x - y (锐霍普: 用你最爱的音乐 拍你最酷的MV)");
    EXPECT_EQ(qq.title, "快来围观by @ ann用#锐霍普#拍的音乐剧吧！^_^");
    // QQ differs from the two networks above in carrying a title and media type 4, where Twitter
    // uses 0 and Weibo 1.
    EXPECT_EQ(qq.mediaType, 4);
    EXPECT_EQ(qq.url, link);
}

TEST_F(ShareUtilTest, TheInstagramTextReplacesThePasteboardEvenWhenInstagramIsMissing) {
    // A known earlier value makes the replacement visible; on an empty pasteboard the check would
    // not show that old content is overwritten.
    Pasteboard::generalPasteboard().setString(std::string("before"));
    auto k = klippet({.caption = std::string("cap"), .title = std::string("Hey Jude!"), .artist = std::string("The B")});
    util()->shareRHShareType(RHShareTypeInstagram, *root_, k);
    const std::string expected =
        "cap (made by @ ann with @reelhop) ♬ Hey Jude! - The B. #reelhopapp #TheB #HeyJude #music #musicvideo "
        "#klippet #musica #followme #bestoftheday #instadaily";
    // The pasteboard is filled before the installed check, so the text is there even though the
    // share ends in an alert. In the tags, spaces and punctuation are dropped: "Hey Jude!" becomes
    // #HeyJude and "The B" becomes #TheB.
    EXPECT_EQ(Pasteboard::generalPasteboard().string(), expected);
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "instagram is not installed, please install it first and retry.");
}

// ---------------------------------------------------------------------------------------------
// Kit posts and outcomes

TEST_F(ShareUtilTest, KitPostsCarryTheTablesFieldsAndSucceedWithAToast) {
    AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    install({"weixin", "whatsapp", "line"});
    struct Case {
        int32_t type;
        int platform;
        int mediaType;
        bool image;
        bool title;
        const char* toast;
    };
    const Case cases[] = {
        {3, 23, 4, true, true, "share to weixin timeline successfully"},
        {4, 22, 4, true, true, "share to weixin session successfully"},
        {11, 43, 0, false, false, "share to whatsapp successfully"},
        {13, 42, 1, false, false, "share to line successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Clears the recorded calls, so that the single post expected below belongs to this round
        // and settleKit does not return early on an old one.
        SocialKitCalls::resetForTesting();
        SharingKit::shared().setShareScript(c.platform, SharingShareScript{SharingState::Success, {}, {},
                                                                            KitAnswerThread::Worker});
        auto k = klippet({.id = 7, .caption = std::string("abc")});
        util()->shareRHShareType(c.type, *root_, k);
        // Checked before settleKit turns the main loop: the kit answers on a worker and its
        // outcome needs the main queue, so the spinner must still be up at this point.
        EXPECT_TRUE(util()->hud && util()->hud->superview()) << "the spinner while the kit posts";
        settleKit();
        auto posts = kitPosts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0]["platform"].int64Value(), c.platform);
        const Value& content = posts[0]["content"];
        // Compared with the share object's own text, whose wording is tested elsewhere. What
        // counts here is that the kit receives the same string.
        EXPECT_EQ(content["text"].stringValue(), util()->shareContent);
        EXPECT_EQ(content["url"].stringValue(), "https://www.reelhop.test/v/b7.html");
        EXPECT_EQ(content["mediaType"].int64Value(), c.mediaType);
        EXPECT_EQ(content["title"].stringValue(), c.title ? util()->shareTitle : std::string());
        EXPECT_EQ(content["defaultText"].stringValue(), "");
        EXPECT_EQ(content["description"].stringValue(), "");
        EXPECT_EQ(content["hasImage"].boolValue(), c.image) << "the first frame";
        // LINE has a further unit of its own in the content. It must refer back to the common
        // content and carry no image.
        if (c.platform == 42) {
            EXPECT_EQ(content["lineUnit"]["content"].stringValue(), kSharingInheritContent);
            EXPECT_FALSE(content["lineUnit"]["hasImage"].boolValue());
        }
        EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
        // Centred on the presenting screen's view.
        auto shown = Toast::toastsInView(*root_->view());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->center(), root_->view()->center());
        EXPECT_FALSE(util()->hud->isShownToUser());
        // A toast of one second.
        driver_.advance(0.9);
        // At 0.9 s the toast is still there, and the further 0.2 s take it past its one second,
        // which also leaves the screen clear for the next round's toast.
        EXPECT_EQ(toasts().size(), 1u);
        driver_.advance(0.2);
        EXPECT_TRUE(toasts().empty());
    }
    EXPECT_TRUE(shownAlerts().empty());
    // A klippet without caption, song or first frame still posts, with the empty parts empty.
    SocialKitCalls::resetForTesting();
    // The success script given to platform 22 in the loop still applies, so this post ends with a
    // toast as well and settleKit has an outcome to wait for.
    util()->shareRHShareType(RHShareTypeWeixinSession, *root_,
                             klippet({.id = 9, .title = std::nullopt, .artist = std::nullopt, .firstFrame = false}));
    settleKit();
    auto posts = kitPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["content"]["text"].stringValue(), " ♬ 音乐:  -  ");
    EXPECT_FALSE(posts[0]["content"]["hasImage"].boolValue());
}

TEST_F(ShareUtilTest, AFailedPostIsLoggedAndRetryRepeatsTheChecksAndACancelledOneSaysSo) {
    install({"line", "whatsapp"});
    Error failure(std::string(kSocialKitErrorDomain), 7, Value{{"level", 2}});
    // The description is added to the same user info that already holds the level. The logged line
    // expected below takes its three parts from the error: code 7, "boom" and level 2.
    failure.userInfo().set(std::string(kLocalizedDescriptionKey), std::string("boom"));
    SharingKit::shared().setShareScript(42, SharingShareScript{SharingState::Fail, {}, failure, KitAnswerThread::Worker});
    auto k = klippet({.id = 7});
    util()->shareRHShareType(RHShareTypeLine, *root_, k);
    settleKit();
    EXPECT_TRUE(loggedAt(LogLevel::Error, "share to line failed, 7, boom, 2"));
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "share");
    EXPECT_EQ(seen[0].message, "share to line failed");
    EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"cancel", "retry"}));
    EXPECT_FALSE(util()->hud->isShownToUser());
    // A failure speaks through the alert alone; the toast is kept for success and cancellation.
    EXPECT_TRUE(toasts().empty());
    // "retry" runs the checks again: LINE is gone now.
    InstalledApps::setInstalled("line", false);
    tapAlert("share to line failed", "retry");
    seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "line is not installed, please install it first and retry.");
    dismissAlerts();
    // The count is still that of the first attempt, which shows that the retry stopped at the
    // installed check and did not reach the kit.
    EXPECT_EQ(kitPosts().size(), 1u);
    // Retrying a post of a klippet that lost its link asks to upload first.
    InstalledApps::setInstalled("line", true);
    util()->shareRHShareType(RHShareTypeLine, *root_, k);
    settleKit();
    // Taking the id away while the failure alert is open leaves the klippet without a link. The
    // retry has to look at the klippet again, not at what the first attempt found.
    k->setKlippetID(std::nullopt);
    tapAlert("share to line failed", "retry");
    seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "You need to first upload this klippet to use this share option. Do you want to upload?");
    dismissAlerts();

    // Cancelled on a worker: a toast, no alert; nothing posted twice.
    SocialKitCalls::resetForTesting();
    // This script is for platform 43 and sits beside the failing one for 42, so the share below
    // has to go to WhatsApp to be cancelled.
    SharingKit::shared().setShareScript(43, SharingShareScript{SharingState::Cancel, {}, {}, KitAnswerThread::Worker});
    util()->shareRHShareType(RHShareTypeWhatsapp, *root_, klippet({.id = 8}));
    settleKit();
    EXPECT_EQ(toasts(), std::vector<std::string>{"share to whatsapp cancelled"});
    EXPECT_TRUE(shownAlerts().empty());
    EXPECT_EQ(kitPosts().size(), 1u);
}

TEST_F(ShareUtilTest, TheLinkedAccountIsAuthorisedBeforeTwitterWeiboAndQQPosts) {
    AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    // Refused: the alert, no post.
    TwitterKit::shared().setScript(TwitterScript{std::nullopt, Error(std::string(kSocialKitErrorDomain), 2),
                                                 KitAnswerThread::Worker});
    util()->shareRHShareType(RHShareTypeTwitter, *root_, klippet({.id = 7}));
    // settleKit cannot be used here: it waits for a recorded post, and a refused authorisation
    // must not lead to one. The alert is the event to wait for.
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }, 20));
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "authenticate");
    EXPECT_EQ(seen[0].message, "authenticate with twitter failed");
    EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(util()->hud->isShownToUser());
    // Authorisation comes before the post, so a refusal leaves the kit's list of posts empty and
    // the spinner hidden.
    EXPECT_TRUE(kitPosts().empty());
    dismissAlerts();

    // Authorised (answers on workers): the post of each network.
    TwitterKit::shared().setScript(TwitterScript{TwitterSession{"ann", "11", "tok", "sec"}, {}, KitAnswerThread::Worker});
    for (int platform : {1, 24}) {
        SharingKit::shared().setScript(platform, SharingScript{SharingUser{"ann", {"u" + std::to_string(platform), "t", "", std::nullopt}},
                                                               {}, KitAnswerThread::Worker});
    }
    SharingKit::shared().setScript(6, SharingScript{SharingUser{"ann", {"u6", "t", "", std::nullopt}}, {}, KitAnswerThread::Worker});
    struct Case {
        int32_t type;
        int platform;
        int mediaType;
        bool image;
    };
    // Twitter's post carries its link without a picture, while Weibo and QQ send the first frame.
    // The types and platforms are numbered differently: type 5 is platform 1, and type 6 is
    // platform 24.
    for (const Case& c : {Case{1, 11, 0, false}, Case{5, 1, 1, true}, Case{6, 24, 4, true}}) {
        SCOPED_TRACE(c.type);
        SocialKitCalls::resetForTesting();
        SharingKit::shared().setShareScript(c.platform, SharingShareScript{SharingState::Success, {}, {},
                                                                            KitAnswerThread::Worker});
        util()->shareRHShareType(c.type, *root_, klippet({.id = 7}));
        settleKit();
        auto posts = kitPosts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0]["platform"].int64Value(), c.platform);
        EXPECT_EQ(posts[0]["content"]["mediaType"].int64Value(), c.mediaType);
        EXPECT_EQ(posts[0]["content"]["hasImage"].boolValue(), c.image);
        EXPECT_EQ(posts[0]["content"]["text"].stringValue(), util()->shareContent);
        EXPECT_EQ(posts[0]["content"]["url"].stringValue(), "https://www.reelhop.test/v/b7.html");
        EXPECT_EQ(toasts(), std::vector<std::string>{"share to " + *util()->shareTypeName(c.type) + " successfully"});
        // Two seconds are more than the toast's one, so the next round finds its own toast alone
        // on the screen.
        driver_.advance(2);
    }
}

// ---------------------------------------------------------------------------------------------
// Mail, text message, pasteboard, WhatsApp file

TEST_F(ShareUtilTest, MailNeedsAnAccountAttachesTheCopyAndEscapesTheBody) {
    AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    auto k = klippet({.id = 7, .caption = std::string("a & b"), .handle = std::nullopt,
                      .nickname = std::string("<b>x</b>")});
    // This is a path, not yet a file. The first share below must leave it absent, which shows that
    // the account is checked before any time is spent on making the copy.
    const std::string copy = *k->movieURLFullPathForSocial(10);
    util()->shareRHShareType(RHShareTypeEmail, *root_, k);
    EXPECT_EQ(toasts(), std::vector<std::string>{"mail account not configured"});
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(root_->presentedViewController());
    driver_.advance(2);

    AppConfiguration::shared().set("mailAccount", "me@reelhop.test");
    util()->shareRHShareType(RHShareTypeEmail, *root_, k);
    // The composer appears only after the video copy has been made, so the test waits for it with
    // a long limit instead of advancing the clock by a fixed amount.
    ASSERT_TRUE(waitUntil([&] { return root_->presentedViewController() != nullptr; }, 60));
    driver_.advance(1);
    auto composer = std::dynamic_pointer_cast<MailComposeViewController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->subject(), "Check out this klippet: a & b");
    EXPECT_TRUE(composer->isBodyHTML());
    // The body is HTML, so the name "<b>x</b>" has to arrive escaped, or it would be taken for
    // markup. The subject above is plain text and keeps its "&" as typed.
    EXPECT_EQ(composer->messageBody(),
              "Check out this klippet made by @ &lt;b&gt;x&lt;/b&gt; with reelhop app: https://www.reelhop.test/v/b7.html "
              ". Get the app and follow me: " +
                  AppConfiguration::shared().string("appDownloadPageURL") + " ");
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].mimeType, "video/mp4");
    EXPECT_EQ(composer->attachments()[0].fileName, fs::path(copy).filename().string());
    // The copy is decoded independently of the code that made it, so a file that exists but holds
    // no usable video fails here.
    auto decoded = oracleDecode(copy);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 480);
    EXPECT_EQ(decoded.height, 852);  // 480 x 96 / 54, rounded down to even
    EXPECT_EQ(composer->attachments()[0].data, *FileManager::readFile(copy));
    composer->send();
    driver_.advance(0.5);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Mail sent"});
    EXPECT_FALSE(root_->presentedViewController());

    // Every ending closes the composer; only sent and failed speak.
    struct Ending {
        MailComposeResult result;
        std::vector<std::string> toasts;
    };
    for (const Ending& e : {Ending{MailComposeResult::Failed, {"Failed to send the mail."}},
                            Ending{MailComposeResult::Saved, {}}, Ending{MailComposeResult::Cancelled, {}}}) {
        // Lets the toast of the previous ending run out first; the endings with an empty list
        // expect no toast on the screen.
        driver_.advance(2);
        auto sheet = ViewController::make<MailComposeViewController>();
        root_->presentViewController(sheet, false);
        driver_.settle();
        // The delegate method is called here without a share before it, so the screen that shows
        // the toast and closes the composer has to be set by hand.
        util()->vc = root_;
        util()->mailComposeControllerDidFinishWithResult(*sheet, e.result, std::nullopt);
        driver_.advance(0.5);
        EXPECT_EQ(toasts(), e.toasts);
        EXPECT_FALSE(root_->presentedViewController());
    }
}

TEST_F(ShareUtilTest, TextMessagesCarryTheLinkOrTheCopyAndSayHowTheyEnded) {
    AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    // No SMS: the copy is still made first for 10, then the toast.
    auto k = klippet({.id = 7});
    const std::string copy = *k->movieURLFullPathForSocial(10);
    util()->shareRHShareType(RHShareTypeSMSFile, *root_, k);
    // The wait is for the toast because for type 10 the copy is made before the SMS check; the
    // file's existence below confirms that order.
    ASSERT_TRUE(waitUntil([&] { return !toasts().empty(); }, 60));
    EXPECT_EQ(toasts(), std::vector<std::string>{"Device not configured to send SMS."});
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(root_->presentedViewController());
    driver_.advance(2);
    // The copy is removed so that the attachment tested later has to come from a copy made anew,
    // not from this one.
    fs::remove(copy);

    AppConfiguration::shared().set("smsCapable", true);
    // 9: the link text, no attachment.
    util()->shareRHShareType(RHShareTypeSMSLink, *root_, k);
    driver_.advance(1);
    auto composer = std::dynamic_pointer_cast<MessageComposeViewController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(composer);
    // A link message carries its text alone. The address is looked for separately below, because
    // comparing with shareContent would also pass on a text without a link.
    EXPECT_EQ(composer->body(), util()->shareContent);
    EXPECT_NE(composer->body().find("https://www.reelhop.test/v/b7.html"), std::string::npos);
    EXPECT_TRUE(composer->attachments().empty());
    composer->send();
    driver_.advance(0.5);
    EXPECT_EQ(toasts(), std::vector<std::string>{"SMS sent"});
    EXPECT_FALSE(root_->presentedViewController());
    driver_.advance(2);

    // 10: the copy attached as "video/mp4".
    util()->shareRHShareType(RHShareTypeSMSFile, *root_, k);
    // Unlike the link message, this one has a copy to make first, so the composer cannot be
    // expected after a fixed second.
    ASSERT_TRUE(waitUntil([&] { return root_->presentedViewController() != nullptr; }, 60));
    driver_.advance(1);
    composer = std::dynamic_pointer_cast<MessageComposeViewController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(composer);
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].typeIdentifier, "video/mp4");
    EXPECT_EQ(composer->attachments()[0].fileName, fs::path(copy).filename().string());
    EXPECT_EQ(oracleDecode(copy).width, 480);
    composer->cancel();
    driver_.advance(0.5);
    // Cancelling closes the composer without a word; a sent and a failed message each give a
    // toast.
    EXPECT_TRUE(toasts().empty());
    EXPECT_FALSE(root_->presentedViewController());

    auto sheet = ViewController::make<MessageComposeViewController>();
    root_->presentViewController(sheet, false);
    driver_.settle();
    // Failure is reported by calling the delegate directly on a fresh composer. The presenting
    // screen is still root_, left from the shares above.
    util()->messageComposeViewControllerDidFinishWithResult(*sheet, MessageComposeResult::Failed);
    driver_.advance(0.5);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Failed to send SMS."});
    EXPECT_FALSE(root_->presentedViewController());
}

TEST_F(ShareUtilTest, CopyLinkPutsTheLinkOnThePasteboardAndWhatsappFileOpensTheMenuSilently) {
    AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
    util()->shareRHShareType(RHShareTypeCopyLink, *root_, klippet({.id = 7}));
    EXPECT_EQ(Pasteboard::generalPasteboard().string(), std::optional<std::string>("https://www.reelhop.test/v/b7.html"));
    EXPECT_EQ(toasts(), std::vector<std::string>{"https://www.reelhop.test/v/b7.html is copied"});
    driver_.advance(2);

    // WhatsApp file: installed check first, then the copy in the open-in menu; nothing reported.
    util()->shareRHShareType(RHShareTypeWhatsappFile, *root_, klippet({.id = 8}));
    // One alert and nothing more: the app is missing, so the share ends at the installed check
    // before a copy or menu is made.
    ASSERT_EQ(shownAlerts().size(), 1u);
    dismissAlerts();
    install({"whatsapp"});
    auto k = klippet({.id = 8});
    util()->shareRHShareType(RHShareTypeWhatsappFile, *root_, k);
    // docController is filled after the copy has been made, so it serves as the sign that the menu
    // is ready to be examined.
    ASSERT_TRUE(waitUntil([&] { return util()->docController != nullptr; }, 60));
    driver_.settle();
    auto doc = util()->docController;
    EXPECT_EQ(doc->UTI(), "net.whatsapp.video");
    // The menu offers the copy made for social sharing, at the same path that mail and text
    // messages attach, not the klippet's own movie.
    EXPECT_EQ(DocumentInteractionController::filePathOfURL(doc->URL()), *k->movieURLFullPathForSocial(10));
    ASSERT_TRUE(doc->openInMenu());
    EXPECT_TRUE(doc->openInMenu()->isVisible());
    ASSERT_EQ(doc->offeredApps().size(), 1u);
    EXPECT_EQ(doc->offeredApps()[0].scheme, "whatsapp");
    // The preview callbacks must answer with the screen that started the share and with that
    // screen's view.
    EXPECT_EQ(util()->documentInteractionControllerViewControllerForPreview(*doc), root_.get());
    EXPECT_EQ(util()->documentInteractionControllerViewForPreview(*doc), root_->view().get());
    EXPECT_TRUE(toasts().empty());
    EXPECT_TRUE(shownAlerts().empty());
    // The file goes out through the open-in menu, so the sharing kit must not see a post, although
    // types 11 and 12 share one platform number.
    EXPECT_TRUE(kitPosts().empty());
}

}  // namespace
}  // namespace rh::test
