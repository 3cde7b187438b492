// The Vine client against its loopback double (both hosts): headers of each step, the log-in that
// never carries a session id, the upload body, the post's fields and its 140-unit description, and
// every outcome of a post with a key or a password.
#include <gtest/gtest.h>

#include <fstream>

#include "SharingTestSupport.h"
#include "platform/base/Digest.h"
#include "platform/foundation/FileManager.h"
#include "sharing/RHVineHelper.h"
#include "store/RHUserSocialMedia.h"
#include "support/net/LoopbackServer.h"
#include "support/net/SocialNetworkDoubles.h"

namespace rh::test {
namespace {

constexpr const char* kVinePassword = "pw-vine-Secret-55";

// What the value holds depends on the call: the session key after a log-in, nothing after a
// successful post, and the error text after a failure.
struct VineOutcome {
    int calls = 0;
    bool success = false;
    std::string value;
};

// Unlike a bare call to the helper, the two posting methods here wait for the outcome themselves,
// so a test can check it on the next line. Each test has its own double, and the client reads both
// of its addresses from the settings.
class VineClientTest : public SharingTest {
protected:
    void SetUp() override {
        SharingTest::SetUp();
        vine_ = std::make_unique<VineDouble>(authority_);
        vine_->addAccount("vinny", kVinePassword, "key-vinny-1");
        AppConfiguration::shared().set("vineApiBaseURL", vine_->apiBaseUrl());
        AppConfiguration::shared().set("vineMediaBaseURL", vine_->mediaBaseUrl());
        RHVineHelper::setTrustedRootsForTesting({authority_.certificateDer()});
        video_ = home_.file("klippet.mp4");
        // The file is 90003 bytes long and ends differently from the rest, so an upload that lost
        // its tail would have another digest.
        std::ofstream(video_, std::ios::binary) << std::string(90000, 'k') << "end";
    }
    // The client's trusted roots are cleared while the double still exists; the double goes last.
    void TearDown() override {
        SharingTest::TearDown();
        RHVineHelper::setTrustedRootsForTesting({});
        vine_.reset();
    }
    RHVineHelper::Handler record(VineOutcome& o) {
        return [&o](bool success, const std::string& value) {
            ++o.calls;
            o.success = success;
            o.value = value;
        };
    }
    // If the wait runs out, the assertion leaves only this helper, and the test goes on to its own
    // checks with the call count still at 0.
    void postWithKey(VineOutcome& o, const std::string& description = "my klippet") {
        RHVineHelper::sharedInstance().postToVineWithVideoThumbnailDescriptionKey(video_, "", description, "key-vinny-1",
                                                                                  record(o));
        ASSERT_TRUE(waitFor([&] { return o.calls > 0; }));
    }
    void postWithPassword(VineOutcome& o, const std::string& password = kVinePassword) {
        RHVineHelper::sharedInstance().postToVineWithVideoThumbnailDescriptionUsernamePassword(video_, "", "d", "vinny",
                                                                                               password, record(o));
        ASSERT_TRUE(waitFor([&] { return o.calls > 0; }));
    }
    // Reads the key from the saved file by dropping the user in memory first. That replaces the
    // current user, so an entry fetched earlier is checked before this is called.
    std::string storedKey() {
        RHUserBasic::resetForTesting();
        RHUserBasic::currentUser()->loadFromDisk();
        return RHUserBasic::currentUser()->socialMedia(int64_t(RHSocialMediaType::Vine))->socialToken();
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto& r : vine_->requests()) out.push_back(r.path);
        return out;
    }
    std::unique_ptr<VineDouble> vine_;
    std::string video_;
};

TEST_F(VineClientTest, PasswordPostLogsInUploadsAndPostsWithTheRightHeaders) {
    VineOutcome outcome;
    postWithPassword(outcome);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.value, "");
    auto requests = vine_->requests();
    // The whole list is asserted before single requests are looked up by index. It proves both the
    // order of the steps and that no other request was sent.
    ASSERT_EQ(paths(), (std::vector<std::string>{"/users/authenticate", "/upload/videos/test.mp4", "/posts"}));
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("X-Vine-Client"), "ios/3.1.5") << r.path;
        EXPECT_EQ(r.header("User-Agent"), "iphone/253 (iPod touch; iOS 7.1.2; Scale/2.00)") << r.path;
    }
    EXPECT_FALSE(requests[0].hasHeader("vine-session-id"));
    EXPECT_EQ(requests[0].param("username"), "vinny");
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].header("Content-Type"), "video/mp4");
    EXPECT_EQ(requests[1].header("vine-session-id"), "key-vinny-1");
    // The upload body is the bare file with no form around it, so its digest must equal that of
    // the file on disk.
    EXPECT_EQ(requests[1].bodySha256Hex, rh::sha256Hex(FileManager::readFile(video_).value()));
    EXPECT_EQ(requests[2].header("vine-session-id"), "key-vinny-1");
    // The upload before it was sent as video/mp4, and that header must not stay behind for the
    // post, which is a form.
    EXPECT_NE(requests[2].header("Content-Type"), "video/mp4");
    EXPECT_NE(requests[2].header("Content-Type").find("application/x-www-form-urlencoded"), std::string::npos);
    EXPECT_EQ(requests[2].param("channelId"), "11");
    // The key that the upload's answer brought is what ties the post to the video.
    EXPECT_EQ(requests[2].param("videoUrl"), vine_->uploadKey());
    EXPECT_EQ(requests[2].param("description"), "d");

    auto entry = RHUserBasic::currentUser()->socialMedia(int64_t(RHSocialMediaType::Vine));
    EXPECT_EQ(entry->mediaName(), "vine");
    EXPECT_EQ(entry->nickName(), "vinny");
    EXPECT_EQ(entry->socialId(), "vinny");
    EXPECT_EQ(storedKey(), "key-vinny-1");
    EXPECT_EQ(filesContaining(kVinePassword), std::vector<std::string>{});

    // A log-in right after a post carries no session id.
    VineOutcome again;
    RHVineHelper::sharedInstance().loginToVineWithUserName("vinny", kVinePassword, record(again));
    ASSERT_TRUE(waitFor([&] { return again.calls > 0; }));
    EXPECT_EQ(again.value, "key-vinny-1");
    EXPECT_FALSE(vine_->requests().back().hasHeader("vine-session-id"));
}

TEST_F(VineClientTest, DescriptionsAreCutTo140UnitsWithoutSplittingACharacter) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    // The limit counts UTF-16 units, of which this emoji takes two. In the third case 139 letters
    // and the emoji make 141, so the cut would fall inside the pair; the whole character is
    // dropped and 139 letters remain.
    struct Case {
        std::string description, posted;
    } cases[] = {{std::string(141, 'a'), std::string(140, 'a')},
                 {std::string(140, 'b'), std::string(140, 'b')},
                 {std::string(139, 'c') + emoji + "tail", std::string(139, 'c')}};
    for (const auto& c : cases) {
        VineOutcome outcome;
        postWithKey(outcome, c.description);
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(vine_->requests().back().param("description"), c.posted);
    }
    const auto sent = paths();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/users/authenticate"), 0) << "a key post never logs in";
}

TEST_F(VineClientTest, EveryFailureEndsTheRightStepWithItsMessage) {
    // The list of paths shows where each post stopped: a failed step must be the last one sent. A
    // 200 is not enough by itself, since an upload without a key and a post without data both
    // fail, and a 500 fails even when its body has data.
    struct Case {
        const char* name;
        const char* path;
        ScriptedAnswer answer;
        bool withPassword;
        std::string message;
        std::vector<std::string> sent;
    } cases[] = {
        {"login refused", "/users/authenticate", ScriptedAnswer::answer(401, "{}"), true, kVineLoginFailed, {"/users/authenticate"}},
        {"login dropped", "/users/authenticate", ScriptedAnswer::dropped(), true, kVineLoginFailed, {"/users/authenticate"}},
        {"login without data", "/users/authenticate", ScriptedAnswer::answer(200, "{\"success\":true}"), true, kVineLoginFailed,
         {"/users/authenticate"}},
        {"upload 500", "/upload/videos/test.mp4", ScriptedAnswer::answer(500), false, kVineUploadFailed, {"/upload/videos/test.mp4"}},
        {"upload without key", "/upload/videos/test.mp4", ScriptedAnswer::answer(200), false, kVineUploadFailed,
         {"/upload/videos/test.mp4"}},
        {"post 500", "/posts", ScriptedAnswer::answer(500, "{\"data\":{}}"), false, kVinePostFailed,
         {"/upload/videos/test.mp4", "/posts"}},
        {"post 200 without data", "/posts", ScriptedAnswer::answer(200, "{\"success\":true}", "application/json"), false,
         kVinePostFailed, {"/upload/videos/test.mp4", "/posts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client's connections go first, so that the old servers need not wait for them.
        RHVineHelper::resetForTesting();
        vine_ = std::make_unique<VineDouble>(authority_);
        vine_->addAccount("vinny", kVinePassword, "key-vinny-1");
        AppConfiguration::shared().set("vineApiBaseURL", vine_->apiBaseUrl());
        AppConfiguration::shared().set("vineMediaBaseURL", vine_->mediaBaseUrl());
        // This second reset comes after the new addresses are set, so that the helper used next
        // starts from them and not from those of the previous round.
        RHVineHelper::resetForTesting();
        vine_->script(c.path, c.answer);
        VineOutcome outcome;
        if (c.withPassword) postWithPassword(outcome);
        else postWithKey(outcome);
        // A second call of the handler could still be queued, so the loop is run until idle before
        // the calls are counted.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.value, c.message);
        EXPECT_EQ(paths(), c.sent);
    }
}

TEST_F(VineClientTest, APasswordPostSavesEntryFourBeforeAFailingUpload) {
    vine_->script("/upload/videos/test.mp4", ScriptedAnswer::answer(500));
    VineOutcome outcome;
    postWithPassword(outcome);
    EXPECT_EQ(outcome.value, kVineUploadFailed);
    // The upload failed, yet the key is on disk, so it was saved as soon as the log-in had
    // succeeded.
    EXPECT_EQ(storedKey(), "key-vinny-1");
    AppConfiguration::shared().set("vineApiBaseURL", "http://127.0.0.1:1/");
    RHVineHelper::resetForTesting();
    // The double is still running at its old address. An unchanged count shows that the client did
    // not fall back to it when the new address was turned down.
    const size_t before = vine_->requests().size();
    VineOutcome plain;
    postWithPassword(plain);
    EXPECT_EQ(plain.value, kVineLoginFailed);
    EXPECT_EQ(vine_->requests().size(), before) << "nothing goes to a plain-HTTP address";
}

TEST_F(VineClientTest, NoStepCarriesThePasswordOrTheSessionIdAlongARedirect) {
    // A plain-HTTP host that would collect whatever a redirect brings it.
    LoopbackServer thief;
    // The address answers 200 to all three methods, so a redirect that was followed would be
    // counted whichever method the client chose for it.
    for (const char* method : {"GET", "POST", "PUT"}) thief.routeText(method, "/steal", 200, "{}");
    auto redirectTo = [](int status, const std::string& url) {
        ScriptedAnswer a = ScriptedAnswer::answer(status);
        a.headers = {{"Location", url}};
        return a;
    };
    // The log-in follows no redirect at all.
    vine_->script("/users/authenticate", redirectTo(307, thief.url("/steal")));
    VineOutcome login;
    postWithPassword(login);
    EXPECT_EQ(login.value, kVineLoginFailed);
    // The upload and the post never go from https to plain http.
    vine_->script("/users/authenticate", std::nullopt);
    vine_->script("/upload/videos/test.mp4", redirectTo(307, thief.url("/steal")));
    VineOutcome upload;
    postWithKey(upload);
    EXPECT_EQ(upload.value, kVineUploadFailed);
    vine_->script("/upload/videos/test.mp4", std::nullopt);
    // Like a 307, a 308 keeps the method and the body. The upload has its normal answer again, so
    // the post step is reached.
    vine_->script("/posts", redirectTo(308, thief.url("/steal")));
    VineOutcome post;
    postWithKey(post);
    EXPECT_EQ(post.value, kVinePostFailed);
    EXPECT_EQ(thief.requestCount(), 0u);

    // Towards another https origin an upload's redirect that drops the body goes on without the
    // session id.
    vine_->api().routeText("GET", "/steal", 200, "{}");
    vine_->script("/posts", std::nullopt);
    // A 303 turns the request into a GET without a body, so unlike the cases above the video is
    // not sent again. The target is the API's server, while the upload went to the media address.
    vine_->script("/upload/videos/test.mp4", redirectTo(303, vine_->api().url("/steal")));
    VineOutcome moved;
    postWithKey(moved);
    // The redirect was followed and answered with 200, but an empty object carries no upload key,
    // so the step still ends as a failed upload.
    EXPECT_EQ(moved.value, kVineUploadFailed) << "no upload key came back";
    auto landed = vine_->api().lastRequest();
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->path, "/steal");
    EXPECT_EQ(landed->method, "GET");
    EXPECT_FALSE(landed->hasHeader("vine-session-id"));
    EXPECT_TRUE(landed->body.empty());
}

}  // namespace
}  // namespace rh::test
