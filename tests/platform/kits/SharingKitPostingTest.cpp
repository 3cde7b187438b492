// The sharing kit's posts and Graph requests, the Facebook share dialogs and Messenger, and the
// photo library's asset-URL saves.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/base/Digest.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InstalledApps.h"
#include "platform/kits/FacebookKit.h"
#include "platform/kits/FacebookSharing.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/kits/SharingKit.h"
#include "support/TestHome.h"
#include "support/net/SocialNetworkDoubles.h"

namespace rh {
namespace {

// Posts through the sharing kit, the Facebook dialogs, Messenger and the photo library, then
// checks both the answer and what was left behind: outbox folders, requests received by a local
// Graph server, or files in the library. Answers may come later or on another thread, so most
// tests run the main loop through waitFor() until a flag set by the callback turns true. The kits
// and their scripts are shared state, and within a test the order of connecting, scripting and
// sharing decides the result.
class SharingKitPostingTest : public test::TestHomeTest {
protected:
    void TearDown() override {
        // Work still queued on the main loop runs first, while the test's roots and configuration
        // are in place.
        RunLoop::main().runUntilIdle();
        SharingKit::setGraphTrustedRootsForTesting({});
        AppConfiguration::resetForTesting();
    }
    // The limit turns an answer that never comes into a failed assertion instead of a test that
    // hangs.
    static bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 60.0); }
    test::TestCertificateAuthority authority_;
};

struct ShareOutcome {
    // Raised last in the callback, after the plain fields are written. A waiter that sees it above
    // zero can read the other fields even if the answer came on another thread.
    std::atomic<int> calls{0};
    SharingState state = SharingState::Begin;
    Value info;
    std::optional<Error> error;
};

TEST_F(SharingKitPostingTest, UnscriptedPostsLandInTheOutboxOnlyForReachableNetworks) {
    auto& kit = SharingKit::shared();
    // The secret is given here so that the check after the loop can search the recorded calls for
    // it.
    kit.connectPlatform(1, Value{{"appKey", "1"}, {"appSecret", "sec-weibo-1234"}}, "http://x/login.do?social=sinaweibo");
    kit.enablePlatform(43);
    std::ofstream(home_.file("card.png"), std::ios::binary) << "\x89PNG-bytes";
    SharingPublishContent content;
    content.text = "look";
    content.image = SharingImage::fromFile(home_.file("card.png"));
    content.mediaType = 1;
    content.addLineUnit("inherit post content");
    // A file that does not exist gives an empty image, not an exception.
    EXPECT_TRUE(SharingImage::fromFile(home_.file("none.png")).isEmpty());

    struct Case {
        int platform;
        // Platforms 1 and 43 were set up above and succeed without a script. Platform 11 was not,
        // so its post fails and its outbox stays empty.
        SharingState state;
    } cases[] = {{1, SharingState::Success}, {43, SharingState::Success}, {11, SharingState::Fail}};
    for (const auto& c : cases) {
        // Shared with the callback, so an answer that arrives after a failed assertion has left
        // the test still writes to live memory.
        auto outcome = std::make_shared<ShareOutcome>();
        kit.share(c.platform, content, [outcome](int, SharingState state, Value info, std::optional<Error> error, bool) {
            outcome->state = state;
            outcome->info = info;
            outcome->error = error;
            outcome->calls++;
        });
        ASSERT_TRUE(waitFor([&] { return outcome->calls.load() > 0; }));
        EXPECT_EQ(outcome->state, c.state) << c.platform;
        if (c.state == SharingState::Fail) {
            ASSERT_TRUE(outcome->error);
            EXPECT_TRUE(outcome->error->userInfo()["level"].isNumber());
            EXPECT_TRUE(DeviceOutbox::items("sharing-kit/" + std::to_string(c.platform)).empty());
        } else {
            auto items = DeviceOutbox::items("sharing-kit/" + std::to_string(c.platform));
            // One post is one folder holding post.json and the image. The count stays exact
            // because each platform is used once in the loop and has an outbox path of its own.
            ASSERT_EQ(items.size(), 1u);
            auto post = Value::fromJson(FileManager::readTextFile(items[0] + "/post.json").value()).value();
            EXPECT_EQ(post["text"].stringValue(), "look");
            EXPECT_EQ(post["lineUnit"]["content"].stringValue(), "inherit post content");
            EXPECT_EQ(FileManager::readTextFile(items[0] + "/image.png").value(), "\x89PNG-bytes");
        }
    }
    for (const auto& call : SocialKitCalls::all()) EXPECT_EQ(call.details.toJson().find("sec-weibo-1234"), std::string::npos);

    SharingShareScript cancel;
    cancel.state = SharingState::Cancel;
    // With the Caller thread the answer comes before share() returns, so the next check needs no
    // wait and the callback can capture a local by reference.
    cancel.thread = KitAnswerThread::Caller;
    kit.setShareScript(1, cancel);
    SharingState heard = SharingState::Begin;
    kit.share(1, content, [&](int, SharingState s, Value, std::optional<Error>, bool) { heard = s; });
    EXPECT_EQ(heard, SharingState::Cancel);
    // Installing this app makes the client of platform 43 count as installed and leaves platform 1
    // unaffected.
    InstalledApps::setInstalled("whatsapp", true);
    EXPECT_TRUE(kit.isClientInstalled(43));
    EXPECT_FALSE(kit.isClientInstalled(1));
}

TEST_F(SharingKitPostingTest, GraphRequestsCarryTheStoredCredentialAndTheirParts) {
    // The server is a local of this test and is gone before TearDown() runs, which is why the
    // trusted roots are also cleared at the end of the body.
    test::FacebookGraphDouble graph(authority_.issue({"127.0.0.1"}));
    AppConfiguration::shared().set("facebookGraphBaseURL", graph.baseUrl());
    // The double's certificate comes from the test's own authority, so the kit has to be given
    // that root before the first request is sent.
    SharingKit::setGraphTrustedRootsForTesting({authority_.certificateDer()});
    auto& kit = SharingKit::shared();

    std::optional<Error> refused;
    bool answered = false;
    kit.facebookGraphRequest("/me/photos", GraphRequestMethod::Multipart, Value{{"message", "hi"}}, {},
                             [&](Value, std::optional<Error> e) {
                                 refused = e;
                                 answered = true;
                             });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_TRUE(refused) << "no credential: a fault, nothing sent";
    EXPECT_TRUE(graph.requests().empty());

    // Credentials are kept by platform number, and the one stored under 10 is the one the Graph
    // requests pick up. Its token is expected in both requests below.
    ASSERT_TRUE(kit.registerCredential(10, SharingCredential{"fb-uid", "fb-token-abcdef", "", std::nullopt}).ok());
    Value photo;
    // The flag is reused, so it is cleared before each request; otherwise the next wait would end
    // at once on the previous answer.
    answered = false;
    const Bytes png{0x89, 'P', 'N', 'G', 1, 2, 3};
    kit.facebookGraphRequest("/me/photos", GraphRequestMethod::Multipart, Value{{"message", "my card"}},
                             {GraphFilePart{"source", "file:///tmp/card.png", png, "image/png"}},
                             [&](Value result, std::optional<Error> e) {
                                 EXPECT_TRUE(isMainThread());
                                 EXPECT_FALSE(e) << (e ? e->debugDescription() : "");
                                 photo = result;
                                 answered = true;
                             });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    EXPECT_EQ(photo["id"].stringValue(), "10150000000000001");
    answered = false;
    kit.facebookGraphRequest("/p1/tags", GraphRequestMethod::Post, Value{{"tags", "[{\"tag_uid\":\"f1\"}]"}}, {},
                             [&](Value, std::optional<Error>) { answered = true; });
    ASSERT_TRUE(waitFor([&] { return answered; }));

    auto requests = graph.requests();
    // Two, not three: the request refused for lack of a credential never reached the server.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/me/photos");
    // Parts are looked up by name, so their order in the body does not matter. The count check
    // comes first because operator[] would add an empty part for a missing name.
    std::map<std::string, test::RecordedPart> parts;
    for (const auto& p : requests[0].parts) parts[p.name] = p;
    ASSERT_TRUE(parts.count("source"));
    // The file name is sent just as the caller gave it, with its scheme and folders. The content
    // comes from the bytes passed in, as the matching hash shows.
    EXPECT_EQ(parts["source"].fileName, "file:///tmp/card.png");
    EXPECT_EQ(parts["source"].contentType, "image/png");
    EXPECT_EQ(parts["source"].sha256Hex, sha256Hex(png));
    EXPECT_EQ(parts["message"].head, "my card");
    EXPECT_EQ(parts["access_token"].head, "fb-token-abcdef");
    EXPECT_EQ(requests[1].path, "/p1/tags");
    EXPECT_EQ(requests[1].param("tags"), "[{\"tag_uid\":\"f1\"}]");
    EXPECT_EQ(requests[1].param("access_token"), "fb-token-abcdef");

    // The script turns the next answer for this path into a 400. The message inside the body's
    // error object must become the error's description.
    graph.script("/p1/tags", test::ScriptedAnswer::answer(400, "{\"error\":{\"message\":\"bad tag\"}}"));
    std::optional<Error> tagError;
    answered = false;
    kit.facebookGraphRequest("/p1/tags", GraphRequestMethod::Post, Value{{"tags", "[]"}}, {},
                             [&](Value, std::optional<Error> e) {
                                 tagError = e;
                                 answered = true;
                             });
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_TRUE(tagError);
    EXPECT_EQ(tagError->localizedDescription(), "bad tag");
    SharingKit::setGraphTrustedRootsForTesting({});  // closes the connections before the server stops
}

// Both delegate interfaces write into one list of strings, so a single comparison checks which
// callbacks came and in what order across the two kinds of dialog.
struct DialogEvents : FacebookSharingDelegate, FacebookAppInviteDialogDelegate {
    std::vector<std::string> events;
    void sharerDidCompleteWithResults(FacebookShareDialog&, const Value& r) override {
        events.push_back("complete " + r["postId"].stringValue().substr(0, 0));
    }
    void sharerDidFailWithError(FacebookShareDialog&, const Error& e) override {
        events.push_back("fail " + e.localizedDescription());
    }
    void sharerDidCancel(FacebookShareDialog&) override { events.push_back("cancel"); }
    void appInviteDialogDidCompleteWithResults(const Value& r) override {
        // The gesture is added to the text: a completed invite without one reads "invite ", a
        // cancelled one "invite cancel".
        events.push_back("invite " + r["completionGesture"].stringValue());
    }
    void appInviteDialogDidFailWithError(const Error& e) override { events.push_back("invite fail"); }
};

TEST_F(SharingKitPostingTest, FacebookDialogsNeedATokenUnlessScriptedAndMessengerNeedsItsApp) {
    auto events = std::make_shared<DialogEvents>();
    // No access token is set and no script is given, so this share fails.
    FacebookShareDialog::showWithContent(FacebookShareVideoContent{"assets-library://asset/asset.mp4?id=X&ext=mp4"}, events);
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0], "fail the Facebook kit is not available on this platform");
    // With a token in place the photo share and the invite complete without a script.
    FacebookKit::shared().setCurrentAccessToken(FacebookAccessToken{"fb-tok-9999", "u1", std::nullopt});
    FacebookShareDialog::showWithContent(FacebookSharePhotoContent{Bytes{1, 2, 3}, true}, events);
    FacebookAppInviteDialog::showWithContent({"https://www.reelhop.example", ""}, events);
    FacebookShareScript cancel;
    cancel.outcome = FacebookShareScript::Outcome::Cancel;
    // The script is set before the main loop runs, yet the two dialogs shown above still complete.
    // It applies to those shown after it.
    FacebookShareDialog::setScript(cancel);
    FacebookShareDialog::showWithContent(FacebookShareVideoContent{"x"}, events);
    FacebookAppInviteDialog::showWithContent({"https://www.reelhop.example", ""}, events);
    RunLoop::main().runUntilIdle();
    // A cancelled share has its own callback, while a cancelled invite arrives as a result whose
    // gesture is "cancel".
    EXPECT_EQ(events->events, (std::vector<std::string>{"fail the Facebook kit is not available on this platform",
                                                        "complete ", "invite ", "cancel", "invite cancel"}));
    auto posts = DeviceOutbox::items("facebook");
    // Five dialogs were shown, and the two that completed left an item. The failed one and the two
    // cancelled ones left nothing.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(FileManager::readFile(posts[0] + "/photo").value(), (Bytes{1, 2, 3}));

    EXPECT_EQ(FacebookMessengerSharer::platformCapabilities(), 0u);
    // Without the app the share is refused and stores nothing, so the outbox holds a single item
    // after the second attempt below.
    EXPECT_FALSE(FacebookMessengerSharer::shareVideo(Bytes{1}));
    InstalledApps::setInstalled("fb-messenger", true);
    EXPECT_EQ(FacebookMessengerSharer::platformCapabilities(), 0x10u);
    EXPECT_TRUE(FacebookMessengerSharer::shareVideo(Bytes{1, 2}));
    EXPECT_EQ(DeviceOutbox::items("open-in/fb-messenger").size(), 1u);
}

TEST_F(SharingKitPostingTest, AssetUrlSavesAnswerOnTheLibraryThreadAndMapBackToTheirFile) {
    const std::string clip = home_.file("clip.mp4");
    std::ofstream(clip, std::ios::binary) << std::string("\0\0\0\x18" "ftypmp42", 12) << std::string(3000, 'q');
    struct Result {
        // Set last by the callback, which runs off the main thread; the other fields are complete
        // once the waiting test sees it true.
        std::atomic<bool> done{false};
        std::string url;
        std::optional<Error> error;
        // Starts as true so that the later check for false passes only if the callback really
        // changed it.
        bool onMain = true;
    };
    auto save = [&](const std::string& path) {
        auto r = std::make_shared<Result>();
        PhotoLibrary::writeVideoToSavedPhotosAlbum(path, [r](const std::string& url, std::optional<Error> e) {
            r->url = url;
            r->error = e;
            r->onMain = isMainThread();
            r->done = true;
        });
        EXPECT_TRUE(waitFor([&] { return r->done.load(); }));
        return r;
    };
    // The clip is 3012 bytes, a 12-byte movie head and 3000 letters, and the whole of it is
    // compared with the library's copy below.
    auto ok = save(clip);
    EXPECT_FALSE(ok->error);
    EXPECT_FALSE(ok->onMain);
    ASSERT_TRUE(ok->url.starts_with("assets-library://asset/asset.mp4?id=")) << ok->url;
    EXPECT_TRUE(ok->url.ends_with("&ext=mp4"));
    auto file = PhotoLibrary::pathForAssetURL(ok->url);
    ASSERT_TRUE(file);
    EXPECT_EQ(FileManager::readFile(*file).value(), FileManager::readFile(clip).value());
    // An id with path steps, another scheme and an empty string all map to no file.
    for (const char* bad : {"assets-library://asset/asset.mp4?id=../../x&ext=mp4", "https://x/asset.mp4", ""})
        EXPECT_FALSE(PhotoLibrary::pathForAssetURL(bad)) << bad;

    // The same clip was saved without trouble above, so the error comes from this switch. It is
    // turned off before the next one is turned on, so each save meets one kind of failure.
    PhotoLibrary::setVideoIncompatibleForTesting(true);
    auto incompatible = save(clip);
    ASSERT_TRUE(incompatible->error);
    EXPECT_TRUE(incompatible->error->is(kPhotoLibraryErrorDomain, PhotoLibraryErrorCode::NotAVideo));
    // A failed save passes an empty URL along with its error.
    EXPECT_EQ(incompatible->url, "");
    PhotoLibrary::setVideoIncompatibleForTesting(false);
    PhotoLibrary::setWriteFailsForTesting(true);
    auto failed = save(clip);
    ASSERT_TRUE(failed->error);
    EXPECT_TRUE(failed->error->is(kPhotoLibraryErrorDomain, PhotoLibraryErrorCode::WriteFailed));
    // The switch is static and the fixture's own TearDown() does not touch the photo library, so
    // the test puts it back itself.
    PhotoLibrary::setWriteFailsForTesting(false);
}

}  // namespace
}  // namespace rh
