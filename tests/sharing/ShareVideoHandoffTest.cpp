// The video hand-offs of the klippet share: Facebook and Instagram through the photo library,
// Messenger as data, Snapchat and Vine through their clients against the loopback doubles, each
// with its watermarked copy checked by LibavOracle.
#include <filesystem>

#include "ShareTestSupport.h"
#include "common/CommonSeams.h"
#include "platform/foundation/FileManager.h"
#include "platform/kits/FacebookSharing.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/ui/TextInput.h"
#include "sharing/RHSnapchatHelper.h"
#include "sharing/RHVineHelper.h"
#include "sharing/SCAPIConfiguration.h"
#include "sharing/SCFetcher.h"
#include "shell/ShellDialogSinks.h"
#include "store/RHUserSocialMedia.h"
#include "support/media/LibavOracle.h"
#include "support/net/SocialNetworkDoubles.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// This value and the two below go both to the double and to the app's configuration in
// startSnapchat(), so that the two sides agree. Change them only here.
constexpr const char* kSnapSecret = "abcdefghijklmnopqrstuvwxyzABCDEFGH";
constexpr const char* kSnapStaticToken = "m198sOkJEn37DjqZ32lpRu76xmw288xSQ9";
constexpr const char* kSnapBlobKey = "M02cnQ51Ji97vwT4";

// Copies, library writes and network answers are awaited in real time, while toasts, screen
// changes and set delays move only with driver_.advance(). Each network's copy of the movie has
// its own number in movieURLFullPathForSocial(): 4 for Vine, 5 for Facebook, 7 for Instagram, 8
// for Snapchat and 10 for Messenger.
class ShareVideoHandoffTest : public ShareTestBase {
protected:
    void SetUp() override {
        ShareTestBase::SetUp();
        // Must follow the base set-up, which resets RHShareUtil.
        RHShareUtil::installVideoHandoffs();
        installShellDialogSinks();
        PhotoLibrary::resetForTesting();
        FacebookShareDialog::resetForTesting();
        RHSnapchatHelper::resetForTesting();
        RHVineHelper::resetForTesting();
    }
    void TearDown() override {
        PhotoLibrary::resetForTesting();
        FacebookShareDialog::resetForTesting();
        // The base tear-down dismisses dialogs and drains the main loop, so it runs while the
        // Snapchat and Vine doubles are still up. The helpers and the doubles go only afterwards.
        ShareTestBase::TearDown();
        RHSnapchatHelper::resetForTesting();
        RHVineHelper::resetForTesting();
        // The trusted roots outlive the fixture, so they are emptied here for the next test.
        SCFetcher::setTrustedRootsForTesting({});
        SCAPIConfiguration::resetForTesting();
        RHVineHelper::setTrustedRootsForTesting({});
        CommonSeams::setAlertSink(nullptr);
        CommonSeams::setHudSink(nullptr);
        snapchat_.reset();
        vine_.reset();
    }

    // Can be called again within a test: it replaces the double with a new one that has no
    // records, and writes all four settings afresh, which undoes a setting changed by an earlier
    // round.
    void startSnapchat() {
        snapchat_ = std::make_unique<SnapchatDouble>(authority_.issue({"127.0.0.1"}), kSnapSecret, kSnapStaticToken,
                                                     kSnapBlobKey);
        // A test that links "Ann" with "tok-ann" holds the token this account knows.
        snapchat_->addAccount("Ann", "pw-snap", "tok-ann");
        auto& config = AppConfiguration::shared();
        config.set("snapchatBaseURL", snapchat_->baseUrl());
        config.set("snapchatStaticToken", kSnapStaticToken);
        config.set("snapchatSecret", kSnapSecret);
        config.set("snapchatBlobKey", kSnapBlobKey);
        // Comes after the settings, so that a configuration built from earlier values is not used
        // on.
        SCAPIConfiguration::resetForTesting();
        SCFetcher::setTrustedRootsForTesting({authority_.certificateDer()});
    }
    // One double serves both the API address and the media address, so its request list covers
    // uploads and posts alike. As with startSnapchat(), another call brings a new double and
    // restores both settings.
    void startVine() {
        vine_ = std::make_unique<VineDouble>(authority_);
        vine_->addAccount("vinny", "pw-vine", "key-vinny");
        AppConfiguration::shared().set("vineApiBaseURL", vine_->apiBaseUrl());
        AppConfiguration::shared().set("vineMediaBaseURL", vine_->mediaBaseUrl());
        RHVineHelper::setTrustedRootsForTesting({authority_.certificateDer()});
        // Last, so the helper starts over with the addresses and roots just set.
        RHVineHelper::resetForTesting();
    }
    static std::shared_ptr<RHUserSocialMedia> account(RHSocialMediaType type) {
        return RHUserBasic::currentUser()->socialMedia(int64_t(type));
    }
    // Puts the user in the state of having logged in before: name and token are set on the current
    // user's own entry and saved, so the next share finds them without a log-in alert.
    static void link(RHSocialMediaType type, const std::string& name, const std::string& token) {
        auto entry = account(type);
        entry->setNickName(name);
        entry->setSocialToken(token);
        RHUserBasic::currentUser()->saveToDisk();
    }
    // The Facebook share dialogs opened so far, as recorded by the kit.
    static std::vector<Value> dialogs() {
        std::vector<Value> out;
        for (const auto& call : SocialKitCalls::all())
            if (call.kit == "facebook" && call.call == "shareDialog") out.push_back(call.details);
        return out;
    }
    // The path must be equal as a whole; each comparison adds 0 or 1 to the count.
    static size_t pathsAt(const std::vector<RecordedRequest>& requests, const std::string& path) {
        size_t n = 0;
        for (const auto& r : requests) n += r.path == path;
        return n;
    }
    // Waits for a toast while the main loop turns; the virtual clock stands still.
    bool waitForToast(const std::string& text, double seconds = 60) {
        // The text must match exactly, and a toast that is already up counts at once. Tests that
        // share more than once therefore advance the clock by 2 seconds in between, so that an old
        // toast cannot satisfy the next wait.
        return waitUntil(
            [&] {
                for (const auto& t : toasts())
                    if (t == text) return true;
                return false;
            },
            seconds);
    }

    std::unique_ptr<SnapchatDouble> snapchat_;
    std::unique_ptr<VineDouble> vine_;
};

// ---------------------------------------------------------------------------------------------
// Facebook

TEST_F(ShareVideoHandoffTest, FacebookSavesTheSquareCopyClosesTheCropScreenThenOpensTheDialogFromTheTop) {
    // Has to be stored before the share starts; with it, the share shows the crop screen first.
    settings(R"({"video-need-crop": true})");
    FacebookShareDialog::setScript(FacebookShareScript{FacebookShareScript::Outcome::Complete, {}, {}});
    auto k = klippet({.width = 540, .height = 960});
    util()->shareRHShareType(RHShareTypeFacebook, *root_, k);
    // Lets the crop screen finish appearing before it is looked up.
    driver_.advance(1);
    auto crop = std::dynamic_pointer_cast<RHCropVideoViewController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(crop);
    // Calls the crop callback directly, in place of touches in the crop screen.
    util()->cropVideoViewController(crop, Point{0, 10}, 0);
    ASSERT_TRUE(waitForToast("share to facebook successfully"));
    driver_.advance(1);
    // The crop screen closed before the dialog, which opened from the screen then on top.
    EXPECT_FALSE(root_->presentedViewController());
    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    // The two checks belong together: an empty presenter would also differ from the crop screen's
    // identifier.
    EXPECT_NE(shown[0]["presenter"].stringValue(), std::string(RHCropVideoViewController::kSceneIdentifier));
    EXPECT_FALSE(shown[0]["presenter"].stringValue().empty());
    EXPECT_EQ(shown[0]["content"]["kind"].stringValue(), "video");
    const std::string asset = shown[0]["content"]["videoAssetURL"].stringValue();
    // Follows the asset address from the dialog back to the library's file, so the sizes below are
    // those of the video really handed over, not just of the local copy.
    auto inLibrary = PhotoLibrary::pathForAssetURL(asset);
    ASSERT_TRUE(inLibrary) << asset;
    auto decoded = oracleDecode(*inLibrary);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 480);
    EXPECT_EQ(decoded.height, 480);
    // The local copy the library video was made from has the square size too.
    auto copy = oracleDecode(*k->movieURLFullPathForSocial(5));
    EXPECT_EQ(copy.width, 480);
}

TEST_F(ShareVideoHandoffTest, FacebookOutcomesBrokenCopiesAndFailedLibraryWrites) {
    struct Case {
        FacebookShareScript::Outcome outcome;
        const char* toast;
    };
    auto k = klippet();
    for (const Case& c : {Case{FacebookShareScript::Outcome::Complete, "share to facebook successfully"},
                          Case{FacebookShareScript::Outcome::Fail, "share to facebook failed"},
                          Case{FacebookShareScript::Outcome::Cancel, "share to facebook cancelled"}}) {
        SCOPED_TRACE(c.toast);
        // dialogs() reads the whole record, so it is emptied each round to make the count of 1
        // mean this round's dialog.
        SocialKitCalls::resetForTesting();
        FacebookShareDialog::setScript(FacebookShareScript{c.outcome, {}, {}});
        util()->shareRHShareType(RHShareTypeFacebook, *root_, k);
        ASSERT_TRUE(waitForToast(c.toast));
        // Comparing the whole list also shows that the toast of the round before has gone, which
        // the advance at the end of each round sees to.
        EXPECT_EQ(toasts(), std::vector<std::string>{c.toast});
        EXPECT_EQ(dialogs().size(), 1u);
        driver_.advance(2);
    }

    // A copy the library refuses: deleted, the alert, no dialog.
    SocialKitCalls::resetForTesting();
    PhotoLibrary::setVideoIncompatibleForTesting(true);
    // Taken before the share, so the file can be looked for after the failure has removed it.
    const std::string copy = *k->movieURLFullPathForSocial(5);
    // Compared only at the end, so it covers both failures below: neither may add a video.
    const size_t saved = PhotoLibrary::savedVideos().size();
    util()->shareRHShareType(RHShareTypeFacebook, *root_, k);
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }));
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "exported video is broken, please retry.");
    EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(loggedAt(LogLevel::Error, "share klippet to facebook failed due to broken video file"));
    dismissAlerts();
    // Switched back so that the next share can fail only through the write.
    PhotoLibrary::setVideoIncompatibleForTesting(false);

    // A failed write: the library's error, nothing opens.
    PhotoLibrary::setWriteFailsForTesting(true);
    // The copy was deleted by the failure before, so this share has to make it anew before it
    // reaches the library.
    util()->shareRHShareType(RHShareTypeFacebook, *root_, k);
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }));
    seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Oops");
    dismissAlerts();
    // The condition is never true, so this simply turns the loop for 0.3 seconds of real time. A
    // dialog or toast that came late would show up before its absence is checked.
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(PhotoLibrary::savedVideos().size(), saved);
    EXPECT_TRUE(toasts().empty());
}

TEST_F(ShareVideoHandoffTest, AFailedCopyEndsWithTheEnginesAlertOnly) {
    // Without a movie there is nothing to copy, so the share fails before the library is reached.
    auto k = klippet({.movie = false});
    util()->shareRHShareType(RHShareTypeFacebook, *root_, k);
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }));
    RunLoop::main().runUntil([] { return false; }, 0.3);
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    // The spelling tells the two failures apart: "Ooops" comes from a failed copy, "Oops" in the
    // test above from a failed library write.
    EXPECT_EQ(seen[0].title, "Ooops");
    EXPECT_TRUE(dialogs().empty());
    EXPECT_TRUE(PhotoLibrary::savedVideos().empty());
    EXPECT_TRUE(toasts().empty());
}

// ---------------------------------------------------------------------------------------------
// Instagram

TEST_F(ShareVideoHandoffTest, TheInstagramAddressEscapesTheAssetAndTheCaption) {
    // The asset address has its own "?", "&" and "=", so it is escaped whole. Otherwise its
    // "&ext=mp4" would be read as a parameter of the outer address, which carries an "&ext=mp4" of
    // its own. In the caption "a b&c" the space becomes %20 and the "&" becomes %26.
    EXPECT_EQ(RHShareUtil::instagramLibraryURL("assets-library://asset/asset.mp4?id=U&ext=mp4", "a b&c"),
              "instagram://library?AssetPath=assets-library%3A%2F%2Fasset%2Fasset.mp4%3Fid%3DU%26ext%3Dmp4"
              "&ext=mp4&InstagramCaption=a%20b%26c");
    // Of this input only "-", "_", "." and "~" stay as they are. The last letter is two bytes in
    // UTF-8, C3 and A9, and each byte is escaped by itself, giving %C3%A9.
    EXPECT_EQ(RHShareUtil::escapeURLComponent("!*'\"();:@&=+$,/?%#[] -_.~\xC3\xA9"),
              "%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20-_.~%C3%A9");
}

TEST_F(ShareVideoHandoffTest, InstagramOpensAfterThreeSecondsOrKeepsTheVideoSilently) {
    install({"instagram"});
    auto k = klippet();
    // Shared with the completion by value, so a call that comes late still finds a valid counter.
    auto completions = std::make_shared<int>(0);
    auto u = util();
    // shareOnInstagram() is called directly here, so the fields of the share util it works with
    // are filled by hand first.
    u->view = root_->view();
    u->vc = root_;
    u->klippet = k;
    u->shareContent = "a b&c";
    u->shareOnInstagram([completions] { ++*completions; });
    // Making the copy takes real time. Only once the HUD is up does the three-second delay matter,
    // and that runs on the virtual clock.
    ASSERT_TRUE(waitUntil([&] { return u->hud && u->hud->isShownToUser(); }));
    EXPECT_TRUE(Application::shared().openedUrls().empty());
    // 2.9 seconds is just short of the delay, and the 0.2 that follow bring it to 3.1, just past
    // it. Together they pin the opening to about three seconds.
    driver_.advance(2.9);
    EXPECT_TRUE(u->hud->isShownToUser());
    EXPECT_EQ(*completions, 0);
    driver_.advance(0.2);
    EXPECT_FALSE(u->hud->isShownToUser());
    auto opened = Application::shared().openedUrls();
    ASSERT_EQ(opened.size(), 1u);
    // The asset's ID is not known beforehand, so the address is checked in two parts, before and
    // after it. rfind() with position 0 tests whether the text starts with the prefix.
    const std::string prefix = "instagram://library?AssetPath=assets-library%3A%2F%2Fasset%2Fasset.mp4%3Fid%3D";
    EXPECT_EQ(opened[0].rfind(prefix, 0), 0u) << opened[0];
    EXPECT_NE(opened[0].find("%26ext%3Dmp4&ext=mp4&InstagramCaption=a%20b%26c"), std::string::npos) << opened[0];
    EXPECT_EQ(*completions, 1);
    auto square = oracleDecode(*k->movieURLFullPathForSocial(7));
    EXPECT_EQ(square.width, 480);
    EXPECT_EQ(square.height, 480);

    // Instagram cannot open the address: the video stays in the library, nothing else happens.
    InstalledApps::setInstalled("instagram", false);
    const size_t saved = PhotoLibrary::savedVideos().size();
    // The fields set above still hold, so only the missing app differs from the first round.
    u->shareOnInstagram([completions] { ++*completions; });
    // Needs both conditions: the HUD object is left over from the first round, and the higher
    // count shows that the new video has reached the library.
    ASSERT_TRUE(waitUntil([&] { return PhotoLibrary::savedVideos().size() > saved && u->hud->isShownToUser(); }));
    driver_.advance(3.1);
    EXPECT_FALSE(u->hud->isShownToUser());
    // Still the one address from the first round. The completion count stays at 1 as well, because
    // the completion is not called when the address cannot be opened.
    EXPECT_EQ(Application::shared().openedUrls().size(), 1u);
    EXPECT_EQ(*completions, 1);
    EXPECT_TRUE(toasts().empty());
    EXPECT_TRUE(shownAlerts().empty());
}

// ---------------------------------------------------------------------------------------------
// Messenger

TEST_F(ShareVideoHandoffTest, MessengerGetsTheCopysBytesOrItsAbsenceIsSaid) {
    // The set-up left no app installed, so the first share must end in the alert.
    auto k = klippet();
    util()->shareRHShareType(RHShareTypeFacebookMessenger, *root_, k);
    ASSERT_TRUE(waitUntil([] { return !AlertView::visibleAlerts().empty(); }));
    auto seen = shownAlerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "facebook messenger is not installed, please install it first and retry.");
    dismissAlerts();

    install({"fb-messenger"});
    // Empties the record, so the wait below can only find the hand-off of this second share.
    SocialKitCalls::resetForTesting();
    util()->shareRHShareType(RHShareTypeFacebookMessenger, *root_, k);
    auto handed = [] {
        for (const auto& call : SocialKitCalls::all())
            if (call.call == "messengerShareVideo") return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(handed));
    const std::string copy = *k->movieURLFullPathForSocial(10);
    int64_t size = 0;
    for (const auto& call : SocialKitCalls::all())
        if (call.call == "messengerShareVideo") size = call.details["size"].int64Value();
    // The kit records how many bytes it was given; equal to the file's size, that means the whole
    // copy was handed over as data.
    EXPECT_EQ(size, int64_t(fs::file_size(copy)));
    auto decoded = oracleDecode(copy);
    EXPECT_EQ(decoded.width, 480);
    // Messenger's copy keeps the upright shape: 480 x 96 / 54 is 853.3, and the copy comes out at
    // the even height 852.
    EXPECT_EQ(decoded.height, 852);
    EXPECT_TRUE(shownAlerts().empty());
}

// ---------------------------------------------------------------------------------------------
// Snapchat

TEST_F(ShareVideoHandoffTest, SnapchatPostsWithTheTokenAndAskForTheLogInOnceItIsRefused) {
    startSnapchat();
    auto k = klippet({.caption = std::string("my story")});
    // The notice: "Cancel" ends the step before any copy.
    util()->shareRHShareType(RHShareTypeSnapchat, *root_, k);
    auto notice = shownAlerts();
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].title, "Notice");
    EXPECT_EQ(notice[0].message, "Please be aware that sharing to Snapchat is still in experiment mode.");
    EXPECT_EQ(notice[0].buttons, (std::vector<std::string>{"Cancel", "Continue"}));
    tapAlert(notice[0].message, "Cancel");
    // Gives a copy started by mistake 0.3 seconds to appear before the file is looked for.
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(fs::exists(*k->movieURLFullPathForSocial(8)));

    // With the stored token: posting, the story at the double, the success.
    link(RHSocialMediaType::Snapchat, "Ann", "tok-ann");
    util()->shareRHShareType(RHShareTypeSnapchat, *root_, k);
    tapAlert(notice[0].message, "Continue");
    // The clock stands still during both waits, so the posting toast does not expire on its own
    // while the network works.
    ASSERT_TRUE(waitForToast("posting to snapchat..."));
    ASSERT_TRUE(waitForToast("post to snapchat succeed"));
    auto records = snapchat_->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().path, "/bq/post_story");
    // The klippet's caption travels along as the story's text.
    EXPECT_EQ(records.back().fields["caption_text_display"], "my story");
    auto copy = oracleDecode(*k->movieURLFullPathForSocial(8));
    EXPECT_EQ(copy.width, 480);
    EXPECT_LE(copy.videoDuration, 10.0);
    driver_.advance(2);

    // Refused: its toast, the token cleared; the next share asks for the log-in with the name.
    snapchat_->script("/bq/upload", ScriptedAnswer::answer(401, "UNAUTHORIZED"));
    util()->shareRHShareType(RHShareTypeSnapchat, *root_, k);
    tapAlert(notice[0].message, "Continue");
    ASSERT_TRUE(waitForToast(kSnapchatSessionTimeout));
    // Only the token is emptied. The name stays on the account, and the log-in alert below fills
    // it in.
    EXPECT_EQ(account(RHSocialMediaType::Snapchat)->socialToken(), "");
    driver_.advance(2);
    // Counted after the refused share, so any request sent from the log-in on would raise it.
    const size_t sent = snapchat_->records().size();
    util()->shareRHShareType(RHShareTypeSnapchat, *root_, k);
    tapAlert(notice[0].message, "Continue");
    // Continuing with no token leads to the log-in alert, which is told from the notice by its
    // title.
    ASSERT_TRUE(waitUntil([] {
        auto top = AlertView::topAlert();
        return top && top->title() == "Login to snapchat";
    }));
    auto login = AlertView::topAlert();
    EXPECT_EQ(login->alertViewStyle(), AlertView::Style::LoginAndPasswordInput);
    EXPECT_EQ(login->textFieldAtIndex(0)->text(), "Ann");
    EXPECT_EQ(login->textFieldAtIndex(1)->text(), "");
    // An empty password: both toasts, nothing sent.
    tapAlert("", "OK");
    // Checked without a wait, right after the tap. The toasts of the refused share are already
    // gone through the advance above, so the list holds these two alone.
    EXPECT_EQ(toasts(),
              (std::vector<std::string>{"posting to snapchat...", "incorrect username or password for snapchat"}));
    RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_EQ(snapchat_->records().size(), sent);
}

TEST_F(ShareVideoHandoffTest, ASnapchatFailureThatNeverReachedTheNetworkKeepsTheToken) {
    auto k = klippet({.caption = std::string("my story")});
    link(RHSocialMediaType::Snapchat, "Ann", "tok-ann");
    const std::string notice = "Please be aware that sharing to Snapchat is still in experiment mode.";
    struct Case {
        const char* name;
        const char* setting;
        std::string value;
    };
    // Each case changes one setting after startSnapchat() has written them all, so the rest of the
    // set-up stays valid and the failure has a single cause.
    const Case cases[] = {
        {"no secret", "snapchatSecret", ""},
        {"plain http", "snapchatBaseURL", "http://127.0.0.1:1"},
        {"nobody listening", "snapchatBaseURL", "https://127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new double each round, so the records checked at the end of the round are this round's
        // alone, and the setting spoiled by the case before is written back.
        startSnapchat();
        AppConfiguration::shared().set(c.setting, c.value);
        // Needed again here, since the override came after the reset inside startSnapchat().
        SCAPIConfiguration::resetForTesting();
        util()->shareRHShareType(RHShareTypeSnapchat, *root_, k);
        tapAlert(notice, "Continue");
        ASSERT_TRUE(waitForToast("posting to snapchat..."));
        // The closing toast differs from case to case, so the wait is for a second toast of
        // whatever text. The first is still up because the clock stands still.
        ASSERT_TRUE(waitUntil([this] { return toasts().size() >= 2; }));
        EXPECT_NE(toasts().back(), "post to snapchat succeed");
        // The service never refused the token, so it must survive. The 401 in the test above is
        // the opposite case, where it is cleared.
        EXPECT_EQ(account(RHSocialMediaType::Snapchat)->socialToken(), "tok-ann");
        EXPECT_TRUE(snapchat_->records().empty());
        driver_.advance(2);
    }
}

// ---------------------------------------------------------------------------------------------
// Vine

TEST_F(ShareVideoHandoffTest, AVineFailureThatNeverReachedTheServiceKeepsTheKey) {
    auto k = klippet({.caption = std::string("vine it")});
    struct Case {
        const char* name;
        const char* setting;
        std::string value;
    };
    // Each case spoils one of the two addresses, so a failure is tried on the media side and on
    // the API side.
    const Case cases[] = {
        {"media host over plain http", "vineMediaBaseURL", "http://127.0.0.1:1"},
        {"api host over plain http", "vineApiBaseURL", "http://127.0.0.1:1"},
        {"nobody listening", "vineMediaBaseURL", "https://127.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startVine();
        link(RHSocialMediaType::Vine, "vinny", "key-vinny");
        AppConfiguration::shared().set(c.setting, c.value);
        // startVine() reset the helper before this round's address was changed, so it is reset
        // once more.
        RHVineHelper::resetForTesting();
        util()->shareRHShareType(RHShareTypeVine, *root_, k);
        ASSERT_TRUE(waitForToast("posting to vine..."));
        ASSERT_TRUE(waitUntil([this] { return toasts().size() >= 2; }));
        EXPECT_NE(toasts().back(), "post to vine succeed");
        EXPECT_EQ(account(RHSocialMediaType::Vine)->socialToken(), "key-vinny");
        // Looks at the final post alone and says nothing about other requests the double may have
        // received.
        EXPECT_EQ(pathsAt(vine_->requests(), "/posts"), 0u);
        driver_.advance(2);
    }
    // A refusal from the service forgets the key.
    startVine();
    // The key is the one the double's account knows, so the scripted 401 on the upload is what
    // makes this share fail.
    link(RHSocialMediaType::Vine, "vinny", "key-vinny");
    vine_->script("/upload/videos/test.mp4", ScriptedAnswer::answer(401, "bad key"));
    util()->shareRHShareType(RHShareTypeVine, *root_, k);
    ASSERT_TRUE(waitForToast(kVineUploadFailed));
    // Here the service did answer, and with a refusal, so unlike in the cases above the key is
    // dropped.
    EXPECT_EQ(account(RHSocialMediaType::Vine)->socialToken(), "");
}

TEST_F(ShareVideoHandoffTest, VineKeepsTheCropScreenOnFailureAndClosesItOnSuccess) {
    startVine();
    settings(R"({"video-need-crop": true})");
    auto k = klippet({.caption = std::string("vine it")});
    // Starts the share, lets the crop screen finish appearing and returns it. The result is null
    // when some other kind of screen was presented, which the caller asserts against.
    auto cropFor = [&] {
        util()->shareRHShareType(RHShareTypeVine, *root_, k);
        driver_.advance(1);
        return std::dynamic_pointer_cast<RHCropVideoViewController>(root_->presentedViewController()->shared());
    };
    // With the key, a failed post: its toast, the key cleared, the crop screen stays.
    link(RHSocialMediaType::Vine, "vinny", "key-vinny");
    // The upload is left to succeed, so the failure comes at the last step.
    vine_->script("/posts", ScriptedAnswer::answer(500, "no"));
    auto crop = cropFor();
    ASSERT_TRUE(crop);
    util()->cropVideoViewController(crop, Point{0, 0}, 0);
    ASSERT_TRUE(waitForToast("posting to vine..."));
    ASSERT_TRUE(waitForToast(kVinePostFailed));
    driver_.advance(2);
    // Compares the very object, so a crop screen closed and opened anew would not pass.
    EXPECT_EQ(root_->presentedViewController(), crop.get());
    // A 500 on the post clears the key too, not just a 401, which is why the next try must ask for
    // the log-in.
    EXPECT_EQ(account(RHSocialMediaType::Vine)->socialToken(), "");
    auto copy = oracleDecode(*k->movieURLFullPathForSocial(4));
    EXPECT_EQ(copy.width, 480);
    EXPECT_EQ(copy.height, 480);
    EXPECT_LE(copy.videoDuration, 6.0);

    // The log-in alert, typed name and password: posted, the crop screen closes.
    vine_->script("/posts", std::nullopt);
    // Shares again from the crop screen that stayed open, without starting a new share.
    util()->cropVideoViewController(crop, Point{0, 0}, 0);
    ASSERT_TRUE(waitUntil([] {
        auto top = AlertView::topAlert();
        return top && top->title() == "Login to Vine";
    }));
    auto login = AlertView::topAlert();
    // The name outlived the cleared key, so only the password has to be typed; it is the one
    // startVine() gave the account.
    EXPECT_EQ(login->textFieldAtIndex(0)->text(), "vinny");
    login->textFieldAtIndex(1)->setText("pw-vine");
    // The log-in alert has no message, so it is found by an empty one.
    tapAlert("", "OK");
    ASSERT_TRUE(waitForToast("post to vine succeed"));
    driver_.advance(2);
    EXPECT_FALSE(root_->presentedViewController());
    // One log-in for two tries: the first used the stored key, the second the typed password. The
    // two posts are the one answered with 500 and the one that succeeded.
    EXPECT_EQ(pathsAt(vine_->requests(), "/users/authenticate"), 1u);
    EXPECT_EQ(pathsAt(vine_->requests(), "/posts"), 2u);
}

}  // namespace
}  // namespace rh::test
