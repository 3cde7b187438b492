// Profile and event sharing, invitations and the profile card: the sheets by China mode, the texts
// and cuts of each target, the pictures (card, event snapshot and its square), the kit posts with
// their outcomes and "retry", Instagram's photo hand-off, the Graph photo with its tags against the
// loopback double, the invitation road from the find-friends screen, and the card's pixels.
#include <filesystem>

#include "ShareTestSupport.h"
#include "accounts/AccountsSeams.h"
#include "accounts/RHFindFriendsViewController.h"
#include "capture/CaptureSeams.h"
#include "common/AppFileManager.h"
#include "discover/DiscoverSeams.h"
#include "platform/base/Digest.h"
#include "platform/base/Strings.h"
#include "platform/foundation/FileManager.h"
#include "platform/kits/FacebookKit.h"
#include "platform/kits/FacebookSharing.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/ui/MessageComposeViewController.h"
#include "sharing/RHImageUtil+Profile.h"
#include "sharing/RHInviteFriendsHelper.h"
#include "sharing/RHSharingSeams.h"
#include "support/net/LoopbackServer.h"
#include "support/net/SocialNetworkDoubles.h"
#include "widgets/ImageLoader.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// The download page and the web site have different hosts, so a text or link built from the wrong
// one of the two settings fails its comparison.
constexpr const char* kDownload = "https://www.reelhop.example/download";
constexpr const char* kSite = "https://www.reelhop.test";

// The screen the app-invite dialog reports to.
class InvitingScreen : public ViewController, public FacebookAppInviteDialogDelegate {
public:
    // The tests poll this counter with waitUntil(), because the dialog's answer arrives after the
    // tap has returned.
    void appInviteDialogDidCompleteWithResults(const Value&) override { ++completed; }
    void appInviteDialogDidFailWithError(const Error&) override {}
    int completed = 0;
};

// Much of what these tests change is process-wide: region, caches, kit scripts, seams and
// certificate roots. SetUp() gives every test the same start and TearDown() puts things back, so a
// new test that touches another shared setting has to restore it as well.
class ShareProfileInviteTest : public ShareTestBase {
protected:
    void SetUp() override {
        ShareTestBase::SetUp();
        installSharingSeams();
        FacebookShareDialog::resetForTesting();
        AnalyticsKit::resetForTesting();
        ImageCaches::resetForTesting();
        // The region is saved before it is overwritten, and TearDown() restores it. Tests that
        // switch to "CN" midway can therefore end without switching back.
        region_ = Device::regionCode();
        Device::setRegionCode("US");
        AppConfiguration::shared().set("webBaseURL", kSite);
        AppConfiguration::shared().set("appDownloadPageURL", kDownload);
        auto own = RHUserBasic::currentUser()->userLocalData();
        // The expected texts depend on this handle: ownText() and the invitation texts spell out
        // "@ me".
        own->setUniqueHandler(std::string("me"));
        own->setNickName(std::string("Me"));
    }
    void TearDown() override {
        FacebookShareDialog::resetForTesting();
        FacebookKit::resetForTesting();
        SharingKit::setGraphTrustedRootsForTesting({});
        ShareTestBase::TearDown();
        Device::setRegionCode(region_);
        ImageCaches::resetForTesting();
        AccountsSeams::resetForTesting();
        CaptureSeams::resetForTesting();
        DiscoverSharing::resetForTesting();
        // Puts back the timeout that the avatar test shortens to 5.
        RHImageUtilProfile::setAvatarTimeoutForTesting(30);
        // Does nothing in the tests that never called startGraph(), where the pointer is still
        // null.
        graph_.reset();
    }

    // Name and counts are fixed, so two users differ just in public id, number and handle. A
    // handle of nullopt means that the user has none, which the card treats differently from an
    // empty one.
    std::shared_ptr<User> user(const std::string& bid, int64_t id, std::optional<std::string> handle) {
        auto context = AppContext::remoteContext();
        auto u = *User::insertInManagedObjectContext(*context);
        u->setBid(bid);
        u->setUserID(id);
        u->setUniqueHandler(std::move(handle));
        u->setNickName(std::string("Ann"));
        u->setFollowNum(12);
        u->setFansNum(34);
        return u;
    }
    // A picture file of `size` points at scale 1: three horizontal bands (top, middle, bottom).
    std::string bandedPicture(const std::string& name, int w, int h, int top, int bottom) {
        Canvas canvas(Size(w, h), 1);
        canvas.fillRect(Rect(0, 0, w, top), Color::rgb255(255, 0, 0));
        // The middle band takes the rows that are left: a height of 60 with a top of 40 and a
        // bottom of 10 leaves 10 green rows. Top and bottom together must not exceed the height.
        canvas.fillRect(Rect(0, top, w, h - top - bottom), Color::rgb255(0, 255, 0));
        canvas.fillRect(Rect(0, h - bottom, w, bottom), Color::rgb255(0, 0, 255));
        const std::string path = AppFileManager::privateDataPath() + "/" + name;
        fs::create_directories(AppFileManager::privateDataPath());
        EXPECT_TRUE(FileManager::writeFileAtomically(path, *ImageCodec::encodePNG(*canvas.makeImage())).ok());
        return path;
    }
    static Color pixel(const Image& image, int x, int y) { return image.bitmap().colorAt(x, y); }
    // Compares on the 0 to 255 scale and allows 6 steps either way per channel, which absorbs
    // rounding in drawing and encoding but still tells the strong test colours apart.
    static bool near(Color c, int r, int g, int b) {
        auto close = [](double v, int want) { return std::abs(v * 255 - want) <= 6; };
        return close(c.red, r) && close(c.green, g) && close(c.blue, b);
    }
    // The argument is the total number of posts since the test began, not the number of new ones:
    // a test waiting for its second post passes 2.
    void settleKit(size_t posts) {
        ASSERT_TRUE(waitUntil([posts] { return kitPosts().size() >= posts; }, 20));
        // The condition is never true, so the main loop runs for the full 0.2. This gives the
        // answers that scripts send from a worker thread time to reach the screen.
        RunLoop::main().runUntil([] { return false; }, 0.2);
        driver_.settle();
    }
    size_t loggedCount(LogLevel level, std::string_view part) {
        // The lock is needed because log lines can be added from worker threads while the test is
        // counting.
        std::lock_guard lock(logMu_);
        size_t n = 0;
        for (const auto& [l, m] : logged_) n += l == level && m.find(part) != std::string::npos;
        return n;
    }
    static std::vector<std::string> analytics(const std::string& name) {
        std::vector<std::string> out;
        // A record without a label is listed as "", so the empty entries in the expected lists
        // below stand for events that were recorded without a target name.
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
            if (r.name == name) out.push_back(r.label.value_or(""));
        return out;
    }
    void startGraph() {
        graph_ = std::make_unique<FacebookGraphDouble>(authority_.issue({"127.0.0.1"}));
        AppConfiguration::shared().set("facebookGraphBaseURL", graph_->baseUrl());
        SharingKit::setGraphTrustedRootsForTesting({authority_.certificateDer()});
        ASSERT_TRUE(
            SharingKit::shared().registerCredential(10, SharingCredential{"fb-me", "fb-token", "", std::nullopt}).ok());
    }
    static Value friends(const std::vector<std::pair<std::string, std::string>>& list) {
        Value out = Value::array();
        // The order of the list is kept, because the mention budgets are spent from the front.
        for (const auto& [id, name] : list) out.push_back(Value{{"userid", id}, {"nickname", name}});
        return out;
    }

    std::string region_;
    std::unique_ptr<FacebookGraphDouble> graph_;
};

// Holds for the handle "me" from SetUp(). The Twitter test also measures this text to work out how
// long a handle may be.
std::string ownText() {
    return std::string("This reelhop app is soooooo fun! Follow me @ me and check out my music videos! ") + kDownload;
}
std::string otherText() {
    return std::string(
               "This reelhop user is really cool. Follow @ ann on reelhop and check out those amazing music "
               "videos! ") +
           kDownload;
}

// ---------------------------------------------------------------------------------------------
// The profile sheet

TEST_F(ShareProfileInviteTest, TheSheetListsTheTargetsOfItsModeAndWritesThePictureUnderAPlainPublicId) {
    // Reads the rows straight from RHShareUtil, so the loop below can compare the sheet on screen
    // with the same source after the rows themselves have been checked against literals.
    auto titles = [](bool china) {
        std::vector<std::string> out;
        for (const auto& [title, type] : RHShareUtil::profileSheetRows(china)) out.push_back(title);
        return out;
    };
    EXPECT_EQ(titles(true), (std::vector<std::string>{"weixin timeline", "weixin session", "weibo", "QQ", "instagram",
                                                      "email", "text message"}));
    EXPECT_EQ(titles(false), (std::vector<std::string>{"facebook", "twitter", "instagram", "email", "text message"}));

    for (bool china : {false, true}) {
        SCOPED_TRACE(china);
        Device::setRegionCode(china ? "CN" : "US");
        DiscoverSharing::showShareProfileOrEventActionSheet(*root_, user("u1", 901, "ann"), true);
        auto sheets = ActionSheet::visibleSheets();
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0]->title(), std::optional<std::string>("share profile to"));
        // The sheet shows the rows of its mode plus a closing "cancel", which is not part of the
        // rows.
        auto expected = titles(china);
        expected.push_back("cancel");
        EXPECT_EQ(sheets[0]->buttonTitles(), expected);
        // The sheet has to be closed before the next pass, which again expects exactly one to be
        // visible.
        sheets[0]->dismissWithClickedButtonIndex(*sheets[0]->cancelButtonIndex());
        driver_.settle();
    }
    // Both sheets were cancelled, yet the picture exists: it is written when the sheet is shown,
    // before a target is chosen, and is named after the user's public id.
    const std::string path = AppFileManager::privateDataPath() + "/u1.png";
    auto card = ImageCodec::decodeFile(path);
    ASSERT_TRUE(card.ok());
    EXPECT_EQ((*card)->pixelWidth(), 640);
    EXPECT_EQ((*card)->pixelHeight(), 640);
    EXPECT_TRUE(kitPosts().empty());

    // A public id that is no plain file name: nothing written, no sheet.
    DiscoverSharing::showShareProfileOrEventActionSheet(*root_, user("../x", 902, "bo"), true);
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    // With the id "../x" the name would point one folder above the private data folder, so that is
    // the place to check.
    EXPECT_FALSE(fs::exists(AppFileManager::privateDataPath() + "/../x.png"));
    EXPECT_TRUE(loggedAt(LogLevel::Error, "not a plain file name"));
}

TEST_F(ShareProfileInviteTest, TheEventIsTheScreenDrawnAndInstagramGetsItsMiddleSquare) {
    install({"instagram"});
    // The screen is 568 high and the square 320, so the middle square starts at (568 - 320) / 2 =
    // 124 and ends at 444. The bands change colour at exactly these rows, which makes a correct
    // cut pure green.
    auto background = std::make_shared<View>(Rect(0, 0, 320, 568));
    root_->view()->addSubview(background);
    auto band = [&](double y, double h, Color c) {
        auto v = std::make_shared<View>(Rect(0, y, 320, h));
        v->setBackgroundColor(c);
        background->addSubview(v);
    };
    band(0, 124, Color::rgb255(255, 0, 0));
    band(124, 320, Color::rgb255(0, 255, 0));
    band(444, 124, Color::rgb255(0, 0, 255));
    driver_.settle();
    DiscoverSharing::showShareProfileOrEventActionSheet(*root_, user("u1", 901, "ann"), false);
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), std::optional<std::string>("share event to"));
    // The event picture has the size of the screen, 320 by 568, where the profile card is 640
    // square. It goes under the same name, built from the public id.
    auto snapshot = ImageCodec::decodeFile(AppFileManager::privateDataPath() + "/u1.png");
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ((*snapshot)->pixelWidth(), 320);
    EXPECT_EQ((*snapshot)->pixelHeight(), 568);
    // "instagram": the middle square goes to Instagram's hand-off with the other user's text.
    sheets[0]->dismissWithClickedButtonIndex(2);
    // Button 2 is "instagram" in the order used outside China: facebook, twitter, instagram. In
    // the China sheet the same index would be "weibo", so the region set in SetUp() matters here.
    driver_.settle();
    auto doc = util()->docController;
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->UTI(), "com.instagram.exclusivegram");
    EXPECT_EQ(fs::path(DocumentInteractionController::filePathOfURL(doc->URL())).filename(), "instagram-share.igo");
    // The false passed when the sheet was opened survives until the tap and selects the event text
    // instead of a profile text.
    EXPECT_EQ(doc->annotation()["InstagramCaption"].stringValue(),
              std::string("Hey guys, check out this event on reelhop! ") + kDownload);
    ASSERT_TRUE(doc->openInMenu());
    auto square = ImageCodec::decodeFile(DocumentInteractionController::filePathOfURL(doc->URL()));
    ASSERT_TRUE(square.ok());
    EXPECT_EQ((*square)->pixelWidth(), 320);
    EXPECT_EQ((*square)->pixelHeight(), 320);
    // The corner points are two pixels inside the square. A cut that is three rows too high would
    // turn (2, 2) red, and one three rows too low would turn (317, 317) blue.
    for (auto [x, y] : {std::pair{2, 2}, std::pair{317, 317}, std::pair{160, 160}})
        EXPECT_TRUE(near(pixel(**square, x, y), 0, 255, 0)) << x << "," << y;
    EXPECT_EQ(analytics("profile_share"), std::vector<std::string>{"instagram"});
}

// ---------------------------------------------------------------------------------------------
// Texts and targets

TEST_F(ShareProfileInviteTest, OwnOtherAndEventTextsGoToTheKitAndEveryOtherTargetTakesItsOwnRoad) {
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    auto own = RHUserBasic::currentUser()->userLocalData();
    auto other = user("u2", 902, "ann");
    struct Case {
        std::shared_ptr<User> who;
        bool isProfile;
        std::string text, title;
    };
    // The text follows from two questions, whether this is a profile and whether it is the current
    // user's own. An event gets one text whoever it belongs to.
    const Case cases[] = {
        {own, true, ownText(), "Check out my reelhop profile"},
        {other, true, otherText(), "Check out this reelhop user profile"},
        {other, false, std::string("Hey guys, check out this event on reelhop! ") + kDownload,
         "Check out this reelhop event"},
    };
    // RHShareTypeEmail reaches the kit as platform 18, so that is the number to script. The answer
    // comes from a worker thread, as in the other kit posts here.
    SharingKit::shared().setShareScript(18, SharingShareScript{SharingState::Success, {}, {}, KitAnswerThread::Worker});
    size_t posts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        util()->shareProfileOrEventToShareType(RHShareTypeEmail, *root_, card, "https://link", c.who, c.isProfile);
        settleKit(++posts);
        auto post = kitPosts().back();
        EXPECT_EQ(post["platform"].int64Value(), 18);
        EXPECT_EQ(post["content"]["text"].stringValue(), c.text);
        EXPECT_EQ(post["content"]["title"].stringValue(), c.title);
        EXPECT_EQ(post["content"]["url"].stringValue(), "https://link");
        // Profile and event mails carry media type 1, while the invitation mail further down
        // carries 2.
        EXPECT_EQ(post["content"]["mediaType"].int64Value(), 1);
        EXPECT_TRUE(post["content"]["hasImage"].boolValue());
        EXPECT_EQ(toasts(), std::vector<std::string>{"share to email successfully"});
        // Lets the toast run out. The next case compares the complete list of toasts, so one left
        // over would make it fail.
        driver_.advance(2);
    }

    // 8: the link on the pasteboard, the profile text as the toast.
    util()->shareProfileOrEventToShareType(RHShareTypeCopyLink, *root_, card, "https://link", other, true);
    EXPECT_EQ(Pasteboard::generalPasteboard().string(), std::optional<std::string>("https://link"));
    // The link given by the caller goes to the pasteboard and the toast shows the text, so neither
    // contains what the other was given.
    EXPECT_EQ(toasts(), std::vector<std::string>{otherText()});
    driver_.advance(2);

    // 10: the message composer with the picture.
    AppConfiguration::shared().set("smsCapable", true);
    util()->shareProfileOrEventToShareType(RHShareTypeSMSFile, *root_, card, "https://link", other, true);
    driver_.advance(1);
    auto composer = std::dynamic_pointer_cast<MessageComposeViewController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->body(), otherText());
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].typeIdentifier, "image/png");
    // The attachment has the very bytes of the file, so the picture is not encoded anew on its way
    // to the composer.
    EXPECT_EQ(composer->attachments()[0].data, *FileManager::readFile(card));
    composer->cancel();
    driver_.advance(1);

    // 0: the Facebook photo dialog from the screen, its outcome from the dialog's callbacks.
    FacebookShareDialog::setScript(FacebookShareScript{FacebookShareScript::Outcome::Cancel, {}, {}});
    util()->shareProfileOrEventToShareType(RHShareTypeFacebook, *root_, card, "https://link", other, true);
    driver_.settle();
    EXPECT_EQ(util()->shareLink, kDownload);
    EXPECT_EQ(util()->shareContent, "");
    EXPECT_EQ(toasts(), std::vector<std::string>{"share to facebook cancelled"});
    bool photo = false;
    // The flag is overwritten at each share dialog in the record, so the last one decides.
    for (const auto& call : SocialKitCalls::all())
        if (call.call == "shareDialog") photo = call.details["content"]["kind"].stringValue() == "photo";
    EXPECT_TRUE(photo);
    driver_.advance(2);

    // 14: one warning; 15: two; nothing shared.
    const size_t before = kitPosts().size();
    util()->shareProfileOrEventToShareType(RHShareTypeVine, *root_, card, "https://link", other, true);
    // The counts are running totals. Vine logs one "method" warning; Snapchat logs another of
    // these plus one about the content, which gives 1, then 2 and 1.
    EXPECT_EQ(loggedCount(LogLevel::Warning, "share method is undefined"), 1u);
    util()->shareProfileOrEventToShareType(RHShareTypeSnapchat, *root_, card, "https://link", other, true);
    EXPECT_EQ(loggedCount(LogLevel::Warning, "share method is undefined"), 2u);
    EXPECT_EQ(loggedCount(LogLevel::Warning, "share content is undefined"), 1u);
    EXPECT_EQ(kitPosts().size(), before);
    // There is one event for each of the eight calls, including the two that shared nothing.
    // Copying the link, Vine and Snapchat have no label.
    EXPECT_EQ(analytics("profile_share"),
              (std::vector<std::string>{"email", "email", "email", "", "sms file", "facebook", "", ""}));
}

TEST_F(ShareProfileInviteTest, TwitterCutsTheOwnTextToExactly140AndInstagramTakesItsOwnTexts) {
    // With the authorisation refused, the post never leaves, but the text has already been cut and
    // kept in shareContent. The test can read it there and then wait for the alert that ends the
    // attempt.
    TwitterKit::shared().setScript(
        TwitterScript{std::nullopt, Error(std::string(kSocialKitErrorDomain), 2), KitAnswerThread::Worker});
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    auto own = RHUserBasic::currentUser()->userLocalData();
    // Lengths are counted in UTF-16 units. Subtracting the two of "me" leaves the part of the text
    // that does not depend on the handle.
    const size_t fixed = utf16Length(ownText()) - 2;  // without "me"
    for (size_t extra : {size_t(0), size_t(25)}) {
        SCOPED_TRACE(extra);
        // With extra 0 the whole text is exactly 140 units long and nothing may be lost. With
        // extra 25 it would be 165 and has to be cut to 140.
        own->setUniqueHandler(std::string(140 - fixed + extra, 'h'));
        util()->shareProfileOrEventToShareType(RHShareTypeTwitter, *root_, card, "https://link", own, true);
        EXPECT_EQ(utf16Length(util()->shareContent), 140u);
        EXPECT_EQ(util()->shareContent.rfind("This reelhop app is soooooo fun! Follow me @ hhh", 0), 0u);
        ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }, 20));
        EXPECT_EQ(shownAlerts()[0].message, "authenticate with twitter failed");
        // The next round waits until an alert is visible, so one left standing would end that wait
        // too early.
        dismissAlerts();
    }
    // An emoji across the 140th unit goes whole: the text stops before it.
    const std::string emoji = "\xF0\x9F\x98\x80";
    AppConfiguration::shared().set("appDownloadPageURL", "https://dl.example/" + emoji);
    // The fixed length is corrected for the new link by taking off the old link and adding the new
    // one, emoji included.
    const size_t withEmoji = fixed - utf16Length(kDownload) + utf16Length("https://dl.example/" + emoji);
    // This handle makes the text 141 units long. The emoji ends it and takes two units, the 140th
    // and the 141st, so a plain cut at 140 would keep half of it; the result has to be 139.
    own->setUniqueHandler(std::string(141 - withEmoji, 'h'));
    util()->shareProfileOrEventToShareType(RHShareTypeSinaWeibo, *root_, card, "https://link", own, true);
    EXPECT_EQ(utf16Length(util()->shareContent), 139u);
    // Looks for the first two bytes of the emoji rather than all four, so a broken remainder would
    // be found too.
    EXPECT_EQ(util()->shareContent.find("\xF0\x9F"), std::string::npos);
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }, 20));
    dismissAlerts();
    AppConfiguration::shared().set("appDownloadPageURL", kDownload);
    own->setUniqueHandler(std::string("me"));

    install({"instagram"});
    util()->shareProfileOrEventToShareType(RHShareTypeInstagram, *root_, card, "https://link", own, true);
    ASSERT_TRUE(util()->docController);
    EXPECT_EQ(util()->docController->annotation()["InstagramCaption"].stringValue(),
              std::string("I am having sooooo much fun making music videos on this reelhop app! Follow me @ me and "
                          "check them out!  ") +
                  kDownload);
    // The card is square already: handed over unchanged.
    auto handed = ImageCodec::decodeFile(DocumentInteractionController::filePathOfURL(util()->docController->URL()));
    ASSERT_TRUE(handed.ok());
    EXPECT_EQ((*handed)->pixelHeight(), 64);
    // The top band is 20 rows high, so (5, 5) is red unless the picture has been cut or moved.
    EXPECT_TRUE(near(pixel(**handed, 5, 5), 255, 0, 0));
    util()->shareProfileOrEventToShareType(RHShareTypeInstagram, *root_, card, "https://link", user("u2", 902, "ann"),
                                           true);
    EXPECT_EQ(util()->docController->annotation()["InstagramCaption"].stringValue(), otherText());
    // Twitter and Weibo stopped at the authorisation, and Instagram gets its picture as a
    // document, so none of these calls made a kit post.
    EXPECT_TRUE(kitPosts().empty());
}

TEST_F(ShareProfileInviteTest, AFailedPostOffersRetryWithTheSamePicture) {
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    // The code and the user info are there for the log: the line must contain the code 7, while
    // the alert keeps to a general message.
    Error failure(std::string(kSocialKitErrorDomain), 7, Value{{"NSLocalizedDescription", "down"}, {"level", 2}});
    SharingKit::shared().setShareScript(18,
                                        SharingShareScript{SharingState::Fail, {}, failure, KitAnswerThread::Worker});
    util()->shareProfileOrEventToShareType(RHShareTypeEmail, *root_, card, "https://link", user("u2", 902, "ann"),
                                           true);
    settleKit(1);
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "share");
    EXPECT_EQ(seen[0].message, "share to email failed");
    EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"cancel", "retry"}));
    EXPECT_TRUE(loggedAt(LogLevel::Error, "share to email failed, 7, "));
    EXPECT_FALSE(util()->hud->isShownToUser());
    // The new answer has to be in place before the tap, because "retry" posts at once with
    // whatever script is set for platform 18.
    SharingKit::shared().setShareScript(18, SharingShareScript{SharingState::Success, {}, {}, KitAnswerThread::Worker});
    tapAlert("share to email failed", "retry");
    settleKit(2);
    auto posts = kitPosts();
    // Compares the whole content and not just the text, so link, title and media type must survive
    // the retry as well.
    EXPECT_EQ(posts[1]["content"], posts[0]["content"]);
    EXPECT_EQ(toasts(), std::vector<std::string>{"share to email successfully"});
    driver_.advance(2);

    // A picture that cannot be read: shared without an image.
    util()->shareProfileOrEventToShareType(RHShareTypeEmail, *root_, card + ".missing", "https://link",
                                           user("u3", 903, "cy"), true);
    settleKit(3);
    // The post is still made. A missing picture is not treated as a failed share; it merely leaves
    // the image out.
    EXPECT_FALSE(kitPosts().back()["content"]["hasImage"].boolValue());
}

// ---------------------------------------------------------------------------------------------
// Invitations

TEST_F(ShareProfileInviteTest, TheChannelSheetInvitesByFacebookSmsAndEmail) {
    // This handle differs from the "me" that SetUp() stored in the local data. The invitation text
    // below says "@ann", so it is taken from here.
    RHUserBasic::currentUser()->setHandle("ann");
    AppConfiguration::shared().set("smsCapable", true);
    auto screen = ViewController::make<InvitingScreen>();
    root_->presentViewController(screen, false);
    driver_.settle();
    // Gives an empty list unless exactly one sheet is visible, so a missing or doubled sheet shows
    // up as a failed comparison.
    auto sheetRows = [] {
        auto sheets = ActionSheet::visibleSheets();
        return sheets.size() == 1 ? sheets[0]->buttonTitles() : std::vector<std::string>{};
    };
    // Finds the button by its title, so the same helper works for either region's order. The title
    // has to be on the sheet: for an unknown one the index would lie past the last button.
    auto choose = [](const std::string& title) {
        auto sheet = ActionSheet::visibleSheets().at(0);
        auto titles = sheet->buttonTitles();
        sheet->dismissWithClickedButtonIndex(size_t(std::find(titles.begin(), titles.end(), title) - titles.begin()));
    };
    Device::setRegionCode("CN");
    AccountsSeams::invitations()->showInviteSheet(*screen);
    EXPECT_EQ(sheetRows(), (std::vector<std::string>{"wechat", "sms", "email", "cancel"}));
    choose("cancel");
    // The region is read each time the sheet is shown, so the same screen offers "wechat" first
    // and "facebook" after the switch.
    Device::setRegionCode("US");
    AccountsSeams::invitations()->showInviteSheet(*screen);
    EXPECT_EQ(ActionSheet::visibleSheets().at(0)->title(), std::optional<std::string>("invite friends"));
    EXPECT_EQ(sheetRows(), (std::vector<std::string>{"facebook", "sms", "email", "cancel"}));

    // "facebook": the app-invite dialog with the web site, the screen as its delegate.
    FacebookShareDialog::setScript(FacebookShareScript{FacebookShareScript::Outcome::Complete, {}, {}});
    choose("facebook");
    // The completion reaches the screen itself, which shows that the sheet passed it on as the
    // dialog's delegate.
    ASSERT_TRUE(waitUntil([&] { return screen->completed > 0; }, 20));
    bool invited = false;
    for (const auto& call : SocialKitCalls::all())
        if (call.call == "appInviteDialog") invited = call.details["appLinkURL"].stringValue() == kSite;
    EXPECT_TRUE(invited);
    EXPECT_TRUE(kitPosts().empty());

    // "sms": the composer with the text and the card.
    const std::string text = std::string("I found this app reelhop pretty cool, you can get it from ") + kDownload +
                             ", find friends using username @ann to watch my klippets :-)!";
    // A sheet closes with the choice made on it, so each channel starts by showing a new one.
    AccountsSeams::invitations()->showInviteSheet(*screen);
    choose("sms");
    driver_.advance(1);
    auto composer =
        std::dynamic_pointer_cast<MessageComposeViewController>(screen->presentedViewController()->shared());
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->body(), text);
    ASSERT_EQ(composer->attachments().size(), 1u);
    EXPECT_EQ(composer->attachments()[0].typeIdentifier, "image/png");
    // Nobody passed a picture in: the invitation draws the 640 pixel profile card itself and
    // attaches it as PNG data.
    auto card = ImageCodec::decode(composer->attachments()[0].data);
    ASSERT_TRUE(card.ok());
    EXPECT_EQ((*card)->pixelWidth(), 640);
    EXPECT_TRUE(fs::exists(AppFileManager::privateDataPath() + "/me.png"));
    composer->cancel();
    driver_.advance(1);

    // "email": the kit's mail with media type 2; a failure offers "retry".
    Error failure(std::string(kSocialKitErrorDomain), 3);
    SharingKit::shared().setShareScript(18,
                                        SharingShareScript{SharingState::Fail, {}, failure, KitAnswerThread::Worker});
    AccountsSeams::invitations()->showInviteSheet(*screen);
    choose("email");
    settleKit(1);
    auto post = kitPosts()[0];
    EXPECT_EQ(post["platform"].int64Value(), 18);
    EXPECT_EQ(post["content"]["text"].stringValue(), text);
    EXPECT_EQ(post["content"]["title"].stringValue(), "Hi!");
    // The link has a space in front, so it is not the same string as the download page in the
    // text.
    EXPECT_EQ(post["content"]["url"].stringValue(), std::string(" ") + kDownload);
    EXPECT_EQ(post["content"]["mediaType"].int64Value(), 2);
    EXPECT_TRUE(post["content"]["hasImage"].boolValue());
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }, 20));
    auto seen = shownAlerts();
    EXPECT_EQ(seen[0].title, "invite friends");
    EXPECT_EQ(seen[0].message, "failed to invite friends");
    // The script still says Fail for platform 18, so the second post fails as well. The test just
    // needs to see that it was made.
    tapAlert("failed to invite friends", "retry");
    settleKit(2);
    // The labels are numbers: 10 for facebook, 19 for sms and 18 for email. The retry is recorded
    // again, hence 18 twice, and the cancelled sheet left no entry.
    EXPECT_EQ(analytics("invites"), (std::vector<std::string>{"10", "19", "18", "18"}));
}

TEST_F(ShareProfileInviteTest, TheFindFriendsScreensInviteButtonReachesTheChannelSheetAndTheAppInvite) {
    auto screen = std::make_shared<RHFindFriendsViewController>();
    root_->presentViewController(screen, false);
    driver_.settle();
    // Calls the button's action directly. From here on the path is the same as in the test above,
    // but with the real screen as the delegate.
    screen->inviteFriends();
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), std::optional<std::string>("invite friends"));
    EXPECT_EQ(sheets[0]->buttonTitles(), (std::vector<std::string>{"facebook", "sms", "email", "cancel"}));
    // The screen hears the app-invite dialog: a failure shows its alert.
    FacebookShareDialog::setScript(FacebookShareScript{FacebookShareScript::Outcome::Fail, {}, {}});
    // Button 0 is "facebook" in the order used outside China.
    sheets[0]->dismissWithClickedButtonIndex(0);
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }, 20));
    EXPECT_EQ(AlertView::topAlert()->message(), "There was a problem sending the invite, please try again later.");
    // The invitation is recorded when the channel is chosen, so it counts even though the dialog
    // failed.
    EXPECT_EQ(analytics("invites"), std::vector<std::string>{"10"});
}

TEST_F(ShareProfileInviteTest, InvitationTextsNameFriendsWithinEachNetworksBudget) {
    auto u = util();
    // prepareShareContents() takes the friends from uidsArray, so they must be set first. Its
    // results stay on the shared object, and the later checks of shareTitle and shareLink refer to
    // the latest call.
    auto textFor = [&](int64_t type, const Value& uids) {
        u->uidsArray = uids;
        u->prepareShareContents(type);
        return u->shareContent;
    };
    const std::string base =
        std::string("Can you join reelhop and follow me @ me? This app is so beautiful and addictive! ") + kDownload;
    // The mentions may use what the fixed text leaves of the 140 units. The assertion below makes
    // sure that this is enough for "@amy @bo  ", which takes 10, so the expected result stays
    // valid if the text changes slightly.
    const size_t budget = 140 - utf16Length(base);
    ASSERT_GT(budget, 20u);
    // Twitter: in order within the budget; a long name skipped, a later short one taken.
    const std::string longName(budget, 'L');
    const std::string twitter = textFor(6, friends({{"1", "amy"}, {"2", ""}, {"3", longName}, {"4", "bo"}}));
    // Each mention ends with a space and one more stands before the text, which makes two spaces
    // after "@bo". The friend with the empty name leaves no lone "@".
    EXPECT_EQ(twitter, "@amy @bo  " + base);
    EXPECT_LE(utf16Length(twitter), 140u);
    EXPECT_EQ(u->shareTitle, "Hi!");
    EXPECT_EQ(u->shareLink, std::string(kDownload) + " ");
    // A base of 140 or more: no mention, cut to 140.
    RHUserBasic::currentUser()->userLocalData()->setUniqueHandler(std::string(140, 'z'));
    const std::string crowded = textFor(1, friends({{"1", "amy"}}));
    EXPECT_EQ(utf16Length(crowded), 140u);
    // The leading space is the separator that remains when there are no mentions. It counts
    // towards the 140 units.
    EXPECT_EQ(crowded.rfind(" Can you join reelhop and follow me @ zzz", 0), 0u);
    RHUserBasic::currentUser()->userLocalData()->setUniqueHandler(std::string("me"));

    // Facebook: the first 50 names; Instagram: the first 5 mentions; empty names skipped.
    std::vector<std::pair<std::string, std::string>> sixty;
    // The fourth friend has an empty name, to show how a gap counts towards the limits of both
    // networks.
    for (int i = 0; i < 60; ++i) sixty.emplace_back("f" + std::to_string(i), i == 3 ? "" : "n" + std::to_string(i));
    std::string names;
    // The limit counts places in the list, not names written. The empty one uses up a place, so
    // the first 50 friends give 49 names and n50 is not moved up.
    for (int i = 0; i < 50; ++i)
        if (i != 3) names += "n" + std::to_string(i) + ", ";
    EXPECT_EQ(textFor(5, friends(sixty)), "Hey " + names +
                                              " can you join reelhop and follow me @ me? This app is so beautiful and "
                                              "addictive! " +
                                              kDownload);
    // The same counting applies with a limit of 5: places 0 to 4 hold four usable names, so n5 is
    // missing.
    EXPECT_EQ(
        textFor(7, friends(sixty)),
        std::string("@n0 @n1 @n2 @n4 Can you join reelhop and follow me @ me? This app is perfect for making music "
                    "videos for instagram, and it's soooooo fun! ") +
            kDownload);
    // WeChat: the default text with the site's link; QQ the default; 9 nothing.
    EXPECT_EQ(textFor(3, friends({})), std::string("Can you join reelhop and follow me? This app is so beautiful and "
                                                   "addictive! ") +
                                           kDownload);
    // Here the link is the web site with a slash and a space, while the text itself still names
    // the download page.
    EXPECT_EQ(u->shareLink, std::string(kSite) + "/ ");
    EXPECT_EQ(textFor(2, friends({})), textFor(3, friends({})));
    EXPECT_EQ(textFor(9, friends({{"1", "amy"}})), "");
    // Type 9 also clears the title and link that the previous call had left on the object.
    EXPECT_EQ(u->shareTitle, "");
    EXPECT_EQ(u->shareLink, "");
}

TEST_F(ShareProfileInviteTest, InstagramInvitationsPostTheTopSquareWithoutOverlayOrAuthorisation) {
    install({"instagram"});
    // The card is higher than it is wide, 40 by 60, and its red band covers exactly the top 40 by
    // 40 square.
    const std::string card = bandedPicture("card.png", 40, 60, 40, 10);
    SharingKit::shared().setShareScript(15, SharingShareScript{SharingState::Success, {}, {}, KitAnswerThread::Worker});
    util()->inviteSocialType(7, *root_, card, friends({{"1", "amy"}}));
    // Checked directly after the call and before any answer, when an overlay would still be up.
    EXPECT_FALSE(util()->hud);
    settleKit(1);
    auto post = kitPosts()[0];
    EXPECT_EQ(post["platform"].int64Value(), 15);
    EXPECT_TRUE(post["content"]["hasImage"].boolValue());
    EXPECT_EQ(post["content"]["mediaType"].int64Value(), 1);
    EXPECT_TRUE(toasts().empty()) << "Instagram's success says nothing";
    // getUserInfo is the kit call that asks for a user, so its absence shows that the post went
    // out without that step.
    for (const auto& call : SocialKitCalls::all()) EXPECT_NE(call.call, "getUserInfo");
    // The helper keeps the path it was given, not that of a square made from it, so a later
    // attempt starts from the original picture.
    EXPECT_EQ(util()->imagePath, card);
}

TEST_F(ShareProfileInviteTest, TheFacebookInvitationPostsThePhotoAndTagsTheFriendsOfItsOwnInvitation) {
    startGraph();
    // Just the photo is scripted. The success toast further down shows that the double's own
    // answer to the tag request is good enough.
    graph_->script("/me/photos", ScriptedAnswer::answer(200, R"({"id":"10151"})", "application/json"));
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    // The second friend has no name but is tagged all the same, since tagging uses the ids alone.
    auto first = friends({{"f1", "amy"}, {"f2", ""}});
    // This method takes no screen or view as an argument, so the view must be set beforehand;
    // inviteSocialType() is given a screen instead.
    util()->view = root_->view();
    util()->postToFacebookWithFileMessage(card, "join me", first);
    // A second invitation starts before the photo's answer: the first one's friends are tagged.
    util()->uidsArray = friends({{"x9", "zed"}});
    // The toast comes after the tag request has been answered, so both requests are in the record
    // once this wait ends.
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 30));
    auto requests = graph_->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/me/photos");
    std::map<std::string, RecordedPart> parts;
    for (const auto& p : requests[0].parts) parts[p.name] = p;
    EXPECT_EQ(parts["message"].head, "join me");
    // The file name sent with the part is the complete file URL, not just the last path component.
    EXPECT_EQ(parts["source"].fileName, "file://" + card);
    EXPECT_EQ(parts["source"].contentType, "image/png");
    EXPECT_EQ(requests[1].path, "/10151/tags");
    // The ids f1 and f2 belong to the list passed with the call. Had the tags been read from
    // uidsArray when the photo's answer came, x9 would be here.
    EXPECT_EQ(requests[1].param("tags"), R"([{"tag_uid":"f1"},{"tag_uid":"f2"}])");
    EXPECT_EQ(toasts(), std::vector<std::string>{"invite via facebook successfully"});
    EXPECT_FALSE(util()->hud->isShownToUser());
    driver_.advance(2);

    // No friend: no tag request, the success said.
    util()->postToFacebookWithFileMessage(card, "join me", friends({}));
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 30));
    // Two requests came from the first invitation, and this one added just its photo, without a
    // request for an empty list of tags.
    EXPECT_EQ(graph_->requests().size(), 3u);
    EXPECT_EQ(toasts(), std::vector<std::string>{"invite via facebook successfully"});
    driver_.advance(2);

    // The tags refused: logged, the overlay hidden, nothing said.
    graph_->script("/10151/tags", ScriptedAnswer::answer(400, R"({"error":{"message":"bad tag"}})", "application/json"));
    util()->postToFacebookWithFileMessage(card, "join me", first);
    ASSERT_TRUE(waitUntil([this] { return loggedAt(LogLevel::Info, "tag photo to facebook fail: bad tag"); }, 30));
    // A toast that should not come can only be ruled out by waiting. The log line may appear
    // before the screen has been updated, so the main loop gets a little more time.
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_FALSE(util()->hud->isShownToUser());
    EXPECT_TRUE(toasts().empty());

    // The photo refused: its toast.
    graph_->script("/me/photos", ScriptedAnswer::answer(500, R"({"error":{"message":"down"}})", "application/json"));
    util()->postToFacebookWithFileMessage(card, "join me", first);
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 30));
    // Once the photo itself is refused there is no id to tag, and here the user is told, unlike
    // with refused tags.
    EXPECT_EQ(toasts(), std::vector<std::string>{"invite via facebook failed"});
    EXPECT_TRUE(loggedAt(LogLevel::Info, "upload to facebook fail"));
}

TEST_F(ShareProfileInviteTest, TheGraphPhotoPostFollowsNoRedirectWithItsToken) {
    startGraph();
    // Its answer looks like a successful photo post, so a followed redirect would show in the
    // request count and not end in the "failed" toast.
    LoopbackServer thief;
    thief.routeText("POST", "/steal", 200, R"({"id":"1"})", "application/json");
    // Status 307 keeps the method and the body. A client that followed it would send the whole
    // POST again, picture and token included, to the other address.
    ScriptedAnswer moved = ScriptedAnswer::answer(307);
    moved.headers = {{"Location", thief.url("/steal")}};
    graph_->script("/me/photos", moved);
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    util()->view = root_->view();
    util()->postToFacebookWithFileMessage(card, "join me", friends({{"f1", "amy"}}));
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 30));
    EXPECT_EQ(toasts(), std::vector<std::string>{"invite via facebook failed"});
    EXPECT_EQ(thief.requestCount(), 0u);
}

TEST_F(ShareProfileInviteTest, APhotoIdThatIsNotAGraphIdTagsNobody) {
    startGraph();
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    util()->view = root_->view();
    // The id becomes part of the next request's path, as in "/10151/tags". These answers hold an
    // empty id, one with a path and a query, one that climbs a folder, a space, a "#", and no id
    // at all; each could lead to a different address.
    for (const char* answer : {R"({"id":""})", R"({"id":"me/feed?x="})", R"({"id":"../me"})", R"({"id":"1 2"})",
                               R"({"id":"12#"})", R"({})"}) {
        SCOPED_TRACE(answer);
        graph_->clearRequests();
        // The wait below looks for a log line that every round writes. Without clearing the log,
        // the line from the round before would end the wait at once.
        clearLog();
        graph_->script("/me/photos", ScriptedAnswer::answer(200, answer, "application/json"));
        util()->postToFacebookWithFileMessage(card, "join me", friends({{"f1", "amy"}}));
        ASSERT_TRUE(waitUntil([this] { return loggedAt(LogLevel::Info, "tag photo to facebook fail"); }, 30));
        // Gives a mistaken tag request time to arrive before the requests are counted.
        RunLoop::main().runUntil([] { return false; }, 0.2);
        auto requests = graph_->requests();
        ASSERT_EQ(requests.size(), 1u) << "a tag request went to " << requests.back().target;
        EXPECT_EQ(requests[0].path, "/me/photos");
        EXPECT_FALSE(util()->hud->isShownToUser());
        EXPECT_TRUE(toasts().empty());
    }
    // A numeric id answered as a JSON number is a Graph id.
    graph_->clearRequests();
    graph_->script("/me/photos", ScriptedAnswer::answer(200, R"({"id":4242})", "application/json"));
    util()->postToFacebookWithFileMessage(card, "join me", friends({{"f1", "amy"}}));
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 30));
    ASSERT_EQ(graph_->requests().size(), 2u);
    // The number is turned into its decimal digits in the path.
    EXPECT_EQ(graph_->requests()[1].path, "/4242/tags");
}

TEST_F(ShareProfileInviteTest, AnAuthorisedFacebookInvitationPostsTheCardWithItsTextAndTags) {
    startGraph();
    // The underscore shows that an id need not consist of digits alone: "10157_2" is accepted and
    // used in the path as it is.
    graph_->script("/me/photos", ScriptedAnswer::answer(200, R"({"id":"10157_2"})", "application/json"));
    FacebookScript script;
    // Runs through inviteSocialType(), so unlike the tests above it needs the Facebook kit to
    // answer with a token before the photo is sent.
    script.token = FacebookAccessToken{"fb-token", "fb-me", std::nullopt};
    script.graphResult = Value{{"name", "Me"}};
    FacebookKit::shared().setScript(script);
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    util()->inviteSocialType(5, *root_, card, friends({{"f1", "amy"}, {"f2", "bo"}}));
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 30));
    EXPECT_EQ(toasts(), std::vector<std::string>{"invite via facebook successfully"});
    auto requests = graph_->requests();
    ASSERT_EQ(requests.size(), 2u);
    std::map<std::string, RecordedPart> parts;
    for (const auto& p : requests[0].parts) parts[p.name] = p;
    // Each name is followed by a comma and a space, and the text adds a space of its own, hence
    // the two before "can".
    EXPECT_EQ(parts["message"].head,
              std::string("Hey amy, bo,  can you join reelhop and follow me @ me? This app is so "
                          "beautiful and addictive! ") +
                  kDownload);
    // The double keeps a hash of the uploaded part. Comparing it with the file's hash shows that
    // the picture was sent byte for byte.
    EXPECT_EQ(parts["source"].sha256Hex, sha256Hex([&] {
                  auto b = *FileManager::readFile(card);
                  return std::string(b.begin(), b.end());
              }()));
    EXPECT_EQ(requests[1].path, "/10157_2/tags");
    EXPECT_EQ(requests[1].param("tags"), R"([{"tag_uid":"f1"},{"tag_uid":"f2"}])");
    EXPECT_TRUE(kitPosts().empty()) << "the photo goes over the Graph, not the kit's post";
    driver_.advance(2);

    // The video upload that nothing in the app calls: "me/videos" with its fields.
    const std::string video = AppFileManager::privateDataPath() + "/v.mp4";
    // The content is plain text, so the "video/mp4" expected below cannot have been worked out
    // from the bytes.
    ASSERT_TRUE(FileManager::writeFileAtomically(video, std::string_view("not really a movie")).ok());
    util()->postToFacebookWithFileTitleDescription(video, "my title", "my words");
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 30));
    EXPECT_EQ(toasts(), std::vector<std::string>{"share to facebook successfully"});
    requests = graph_->requests();
    // The two requests of the invitation plus one for the video: a video is not followed by tags.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].path, "/me/videos");
    // Emptied first, so that a field missing from the video request is not hidden by a part left
    // from the photo.
    parts.clear();
    for (const auto& p : requests[2].parts) parts[p.name] = p;
    EXPECT_EQ(parts["title"].head, "my title");
    EXPECT_EQ(parts["description"].head, "my words");
    EXPECT_EQ(parts["source"].contentType, "video/mp4");
}

TEST_F(ShareProfileInviteTest, AFailedInvitationOffersRetryAndARefusedAuthorisationSaysSo) {
    const std::string card = bandedPicture("card.png", 64, 64, 20, 20);
    // Twitter refuses the authorisation.
    TwitterKit::shared().setScript(
        TwitterScript{std::nullopt, Error(std::string(kSocialKitErrorDomain), 2), KitAnswerThread::Worker});
    util()->inviteSocialType(6, *root_, card, friends({{"1", "amy"}}));
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }, 20));
    EXPECT_EQ(shownAlerts()[0].title, "authenticate");
    EXPECT_EQ(shownAlerts()[0].message, "authenticate with twitter failed");
    // The overlay must also go when the attempt ends at the authorisation, before any post was
    // made.
    EXPECT_FALSE(util()->hud->isShownToUser());
    dismissAlerts();
    // Sina Weibo authorised, its post fails: "retry" invites the same friends again.
    SharingKit::shared().setScript(1, SharingScript{SharingUser{"ann", {"u1", "t", "", std::nullopt}}, {}, KitAnswerThread::Worker});
    Error failure(std::string(kSocialKitErrorDomain), 5);
    SharingKit::shared().setShareScript(1,
                                        SharingShareScript{SharingState::Fail, {}, failure, KitAnswerThread::Worker});
    util()->inviteSocialType(1, *root_, card, friends({{"1", "amy"}}));
    // The total is 1 although this is the second invitation: the Twitter one was refused before it
    // reached the kit's post.
    settleKit(1);
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }, 20));
    auto seen = shownAlerts();
    // A failed post to a network has the title "share", whereas the failed mail from the channel
    // sheet is titled "invite friends".
    EXPECT_EQ(seen[0].title, "share");
    EXPECT_EQ(seen[0].message, "invite via sinaweibo failed");
    SharingKit::shared().setShareScript(1, SharingShareScript{SharingState::Success, {}, {}, KitAnswerThread::Worker});
    tapAlert("invite via sinaweibo failed", "retry");
    settleKit(2);
    ASSERT_TRUE(waitUntil([this] { return !toasts().empty(); }, 20));
    EXPECT_EQ(toasts(), std::vector<std::string>{"invite via sinaweibo successfully"});
    auto posts = kitPosts();
    // Equal texts mean that the retry still had the friend list, since the mention of amy is built
    // from it.
    EXPECT_EQ(posts[1]["content"]["text"].stringValue(), posts[0]["content"]["text"].stringValue());
    EXPECT_EQ(posts[0]["content"]["text"].stringValue().rfind("@amy  Can you join", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// The profile card

TEST_F(ShareProfileInviteTest, TheCardDrawsItsPartsWithWhiteInkOnlyInsideTheTextBoxes) {
    auto who = user("u1", 901, "ann");
    who->setIcon(std::string("avatars/local.png"));  // no web address: the placeholder
    auto card = RHImageUtilProfile::synthesizeProfileImageForUser(*who);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->pixelWidth(), 640);
    EXPECT_EQ(card->pixelHeight(), 640);
    // At scale 1 a point is a pixel, so the coordinates below can be used for both.
    EXPECT_EQ(card->scale(), 1.0);
    EXPECT_TRUE(near(pixel(*card, 10, 600), 34, 34, 34));
    EXPECT_TRUE(near(pixel(*card, 630, 575), 34, 34, 34));
    // The boxes sit around three centre lines. The name, the line below it and the bottom line are
    // centred on 320; the left pair is on 153 + 60 = 213 and the right pair on 366 + 60 = 426, a
    // third and two thirds of the width.
    const Rect boxes[] = {Rect(100, 284, 440, 48), Rect(70, 366, 500, 40),  Rect(153, 496, 120, 40),
                          Rect(133, 456, 160, 40), Rect(366, 496, 120, 40), Rect(346, 456, 160, 40),
                          Rect(246, 591, 148, 28)};
    auto inside = [&](int x, int y) {
        for (const Rect& r : boxes)
            if (x >= r.x() && x < r.maxX() && y >= r.y() && y < r.maxY()) return true;
        return false;
    };
    auto whiteIn = [&](const Image& image, const Rect& box) {
        size_t n = 0;
        for (int y = int(box.y()); y < int(box.maxY()); ++y)
            for (int x = int(box.x()); x < int(box.maxX()); ++x) n += near(pixel(image, x, y), 255, 255, 255);
        return n;
    };
    size_t stray = 0;
    for (int y = 0; y < 640; ++y)
        for (int x = 0; x < 640; ++x)
            if (near(pixel(*card, x, y), 255, 255, 255) && !inside(x, y)) ++stray;
    // White outside the boxes would mean that text ran over its box. The placeholder avatar is
    // covered by this count too, so a picture with white in it would break the check.
    EXPECT_EQ(stray, 0u);
    // The other half of the check: each box must contain some white, otherwise a card without any
    // text would pass.
    for (const Rect& r : boxes) EXPECT_GT(whiteIn(*card, r), 0u) << r.x() << "," << r.y();
    // No badge without featuring; one with it.
    auto yellow = [](Color c) { return c.red > 0.9 && c.green > 0.7 && c.blue < 0.3; };
    // The same pixel is read with and without featuring, so the badge and not the background
    // decides the result.
    EXPECT_FALSE(yellow(pixel(*card, 392, 62)));
    who->setFeatured(1);
    EXPECT_TRUE(yellow(pixel(*RHImageUtilProfile::synthesizeProfileImageForUser(*who), 392, 62)));
    who->setFeatured(0);

    // The name: "@<handle>", the nickname without one, a lone "@" for an empty handle.
    const Rect nameBox = boxes[0];
    // The names are told apart by how much white they leave in the same box: "@ann" more than
    // "Ann", and "Ann" more than a lone "@".
    const size_t handleInk = whiteIn(*card, nameBox);
    who->setUniqueHandler(std::nullopt);
    const size_t nicknameInk = whiteIn(*RHImageUtilProfile::synthesizeProfileImageForUser(*who), nameBox);
    // An empty handle still counts as a handle, so the card does not fall back to the nickname as
    // it does for nullopt.
    who->setUniqueHandler(std::string(""));
    const size_t atInk = whiteIn(*RHImageUtilProfile::synthesizeProfileImageForUser(*who), nameBox);
    EXPECT_GT(handleInk, nicknameInk);
    EXPECT_GT(nicknameInk, atInk);
    EXPECT_GT(atInk, 0u);
}

TEST_F(ShareProfileInviteTest, TheAvatarComesFromTheDiskCacheElseOneFetchElseThePlaceholder) {
    // A 400 x 300 avatar striped in thirds: red, green, blue.
    Canvas striped(Size(400, 300), 1);
    // The stripes are 134, 133 and 133 wide, which adds up to 400 without a gap. Three colours
    // show which part of the wide picture ends up where in the circle.
    striped.fillRect(Rect(0, 0, 134, 300), Color::rgb255(255, 0, 0));
    striped.fillRect(Rect(134, 0, 133, 300), Color::rgb255(0, 255, 0));
    striped.fillRect(Rect(267, 0, 133, 300), Color::rgb255(0, 0, 255));
    const Bytes png = *ImageCodec::encodePNG(*striped.makeImage());
    auto server = std::make_shared<LoopbackServer>();
    server->route("GET", "/a.png", [png](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    auto who = user("u1", 901, "ann");
    auto checkStriped = [&](const Image& card) {
        EXPECT_TRUE(near(pixel(card, 320, 150), 0, 255, 0));  // the middle third in the circle's middle
        EXPECT_TRUE(near(pixel(card, 226, 150), 255, 0, 0));  // the left edge: red
        EXPECT_TRUE(near(pixel(card, 414, 150), 0, 0, 255));  // the right edge: blue
        // This point is 98 left of and 98 above (320, 150), so about 139 away from it, while the
        // red point at x = 226 is just 94 away. A circle covers the second and leaves out the
        // first; a square picture would fill both.
        EXPECT_FALSE(near(pixel(card, 222, 52), 255, 0, 0));  // the circle's corner: the background
        EXPECT_FALSE(near(pixel(card, 418, 248), 0, 0, 255));
    };
    // One GET.
    who->setIcon(server->url("/a.png"));
    auto fetched = RHImageUtilProfile::synthesizeProfileImageForUser(*who);
    // Drawing the card once costs one request; a second fetch of the same avatar would show here.
    EXPECT_EQ(server->requests().size(), 1u);
    checkStriped(*fetched);

    // In the disk cache: no request at all (the host is unreachable).
    server->stop();
    const std::string cached = "http://127.0.0.1:9/cached.png";
    // The file is put where the cache itself would look for this address, which makes the avatar a
    // cached one without a download.
    const std::string file = ImageCaches::imageCache()->diskPathForURL(cached);
    fs::create_directories(fs::path(file).parent_path());
    ASSERT_TRUE(FileManager::writeFileAtomically(file, png).ok());
    who->setIcon(cached);
    checkStriped(*RHImageUtilProfile::synthesizeProfileImageForUser(*who));

    // Unreachable, or a local path not in the cache: the placeholder.
    RHImageUtilProfile::setAvatarTimeoutForTesting(5);
    auto placeholder = RHImageUtilProfile::avatarForUser(*user("u3", 903, "cy"));
    for (const std::string& icon : {std::string("http://127.0.0.1:9/gone.png"), std::string("avatars/local.png")}) {
        SCOPED_TRACE(icon);
        who->setIcon(icon);
        auto avatar = RHImageUtilProfile::avatarForUser(*who);
        ASSERT_TRUE(avatar);
        // The comparison is between image handles, not pixels: the avatar has to be the very
        // object that imageNamed() returns.
        EXPECT_EQ(avatar, imageNamed("profile_photo_placeholder"));
    }
    (void)placeholder;
}

// ---------------------------------------------------------------------------------------------
// The option strip's seam

TEST_F(ShareProfileInviteTest, TheOptionStripsSeamDrawsTheCardAndSharesIt) {
    // The capture code reaches sharing through this seam, which has to be filled by the time
    // SetUp() is done.
    auto sharing = CaptureSeams::sharing();
    ASSERT_TRUE(sharing);
    auto card = sharing->synthesizeProfileImageForUser(user("u1", 901, "ann"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->pixelWidth(), 640);
    const std::string path = bandedPicture("card.png", 64, 64, 20, 20);
    SharingKit::shared().setShareScript(23, SharingShareScript{SharingState::Success, {}, {}, KitAnswerThread::Worker});
    install({"weixin"});
    sharing->shareProfileOrEventToShareType(RHShareTypeWeixinTimeline, *root_, path, "https://dl",
                                            user("u2", 902, "bo"), true);
    settleKit(1);
    // The timeline is platform 23 in the kit, and the caller's link arrives unchanged, so the seam
    // passes its arguments through to the same sharing path as the tests above.
    EXPECT_EQ(kitPosts()[0]["platform"].int64Value(), 23);
    EXPECT_EQ(kitPosts()[0]["content"]["url"].stringValue(), "https://dl");
}

}  // namespace
}  // namespace rh::test
