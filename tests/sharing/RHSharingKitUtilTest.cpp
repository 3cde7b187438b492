// The sharing-kit registration: the credential set chosen by the bundle identifier, the order of the
// registrations, the Weibo redirect, one Twitter pair in both kits, a network missing a value left
// unconnected and named in one line, and no secret in any record or log.
#include <gtest/gtest.h>

#include "SharingTestSupport.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/kits/AppLaunchKits.h"
#include "platform/kits/SharingKit.h"
#include "platform/kits/TwitterKit.h"
#include "sharing/RHSharingKitUtil.h"
#include "support/CapturedLog.h"

namespace rh::test {
namespace {

// The fixture loads two complete credential sets whose values differ in digits or in a T or P
// mark, so an assertion on a single value also tells which set was read.
class RHSharingKitUtilTest : public SharingTest {
protected:
    void SetUp() override {
        SharingTest::SetUp();
        auto& c = AppConfiguration::shared();
        // These two values lie outside the sets, so both kinds of bundle identifier must yield the
        // same ones.
        c.set("sharingKitAppKey", "0a1b2c3d4e5f");
        c.set("sharingKit.qqAppId", "100424468");
        for (std::string set : {"test", "production"}) {
            const std::string p = "sharingKit." + set + ".";
            const std::string tag = set == "test" ? "T" : "P";
            c.set(p + "weiboAppKey", set == "test" ? "1111111111" : "2222222222");
            c.set(p + "weiboAppSecret", "weibo-secret-" + tag);
            // The test address has no closing slash and the production one has. Both must come out
            // with a single slash before "login.do", so the pair exercises both ways of joining.
            c.set(p + "weiboRedirectBase", set == "test" ? "http://test.reelhop.example" : "https://www.reelhop.example/");
            c.set(p + "qzoneAppSecret", "qzone-secret-" + tag);
            c.set(p + "wechatAppId", "wx" + tag + "0123456789abcde");
            c.set(p + "wechatAppSecret", "wechat-secret-" + tag);
            c.set(p + "facebookAppId", set == "test" ? "111111111111111" : "222222222222222");
            c.set(p + "facebookAppSecret", "facebook-secret-" + tag);
            c.set(p + "twitterConsumerKey", "twitterKey" + tag + "abcdefghijklmn");
            c.set(p + "twitterConsumerSecret", "twitter-secret-" + tag);
            c.set(p + "instagramClientId", "instagramId" + tag);
            c.set(p + "instagramClientSecret", "instagram-secret-" + tag);
            c.set(p + "redirectURL", set == "test" ? "https://test.reelhop.example" : "https://www.reelhop.example");
        }
        // File logging has to run before setUp() is called, because the first test later searches
        // files for the secrets and needs the registration's own log lines to be there.
        ASSERT_TRUE(AppFolders::startFileLogging().ok());
    }
    // Rebuilds the strings that SetUp() stored, from the same names and tags. Change the two
    // together: a secret spelled differently here would not be found anywhere, and the search
    // would pass without checking anything.
    static std::vector<std::string> secrets() {
        std::vector<std::string> out;
        for (const char* tag : {"T", "P"})
            for (const char* name : {"weibo", "qzone", "wechat", "facebook", "twitter", "instagram"})
                out.push_back(std::string(name) + "-secret-" + tag);
        return out;
    }
};

TEST_F(RHSharingKitUtilTest, TheBundleIdentifierChoosesTheSetAndEverythingIsRegisteredInOrder) {
    struct Case {
        const char* bundle;
        const char* set;
    } cases[] = {{"com.corvexapp.reelhop.test", "test"},
                 {"com.corvexapp.reelhop.test2", "production"},
                 {"com.corvexapp.reelhop", "production"}};
    // The ".test2" case shows that the identifier is not matched by a mere prefix: it begins with
    // the test identifier and still gets the production set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        // The kits are shared objects that outlive a pass. Without the resets, the calls of the
        // previous case would still be in the record, and the comparison of the whole order below
        // would fail.
        SharingKit::resetForTesting();
        SocialKitCalls::resetForTesting();
        TwitterKit::resetForTesting();
        // setUp() takes no argument and learns the identifier from the main bundle, so this must
        // come first.
        Bundle::main().setInfoValue("bundleIdentifier", c.bundle);
        RHSharingKitUtil::setUp();
        const bool test = std::string(c.set) == "test";
        EXPECT_EQ(RHSharingKitUtil::credentialSetForBundleIdentifier(c.bundle), c.set);

        auto& kit = SharingKit::shared();
        EXPECT_EQ(kit.appKey(), "0a1b2c3d4e5f");
        auto weibo = kit.connection(1);
        ASSERT_TRUE(weibo);
        EXPECT_EQ(weibo->values["appKey"].stringValue(), test ? "1111111111" : "2222222222");
        EXPECT_EQ(weibo->redirectUri, test ? "http://test.reelhop.example/login.do?social=sinaweibo"
                                           : "https://www.reelhop.example/login.do?social=sinaweibo");
        // One setting, qqAppId, feeds two platforms under different keys: 6 stores it as appKey
        // and 24 as appId.
        EXPECT_EQ(kit.connection(6)->values["appKey"].stringValue(), "100424468");
        EXPECT_EQ(kit.connection(24)->values["appId"].stringValue(), "100424468");
        EXPECT_EQ(kit.connection(6)->sdkHooks.size(), 2u);
        EXPECT_EQ(kit.connection(22)->values["appSecret"].stringValue(), test ? "wechat-secret-T" : "wechat-secret-P");
        EXPECT_EQ(kit.connection(10)->values["appKey"].stringValue(), test ? "111111111111111" : "222222222222222");
        EXPECT_TRUE(kit.isWebAuthorisationAllowed(6));
        EXPECT_TRUE(kit.isWebAuthorisationAllowed(10));
        auto twitter = kit.connection(11);
        ASSERT_TRUE(twitter);
        // This redirect comes from redirectURL, which is https in both sets, and not from
        // weiboRedirectBase, which is plain http in the test set. Mixing up the two settings would
        // show here.
        EXPECT_EQ(twitter->redirectUri, test ? "https://test.reelhop.example" : "https://www.reelhop.example");
        EXPECT_EQ(kit.connection(15)->redirectUri, twitter->redirectUri);
        // One Twitter pair in both kits.
        EXPECT_EQ(TwitterKit::shared().consumerKey(), twitter->values["consumerKey"].stringValue());
        EXPECT_EQ(TwitterKit::shared().consumerSecret(), twitter->values["consumerSecret"].stringValue());
        EXPECT_EQ(TwitterKit::shared().consumerSecret(), test ? "twitter-secret-T" : "twitter-secret-P");
        for (int platform : {18, 21, 19, 42, 43}) EXPECT_TRUE(kit.isEnabled(platform)) << platform;
        // The crash reporter is first in this list, while in the call record below
        // twitter.startWithConsumerKey comes before crashreporter.startWithKits: Twitter has its
        // key pair before the kits are started.
        EXPECT_EQ(KitLoader::startedKits(), (std::vector<std::string>{"crashreporter", "twitter"}));
        EXPECT_TRUE(RHSharingKitUtil::missingSettings().empty());

        std::vector<std::string> order;
        for (const auto& call : SocialKitCalls::all()) {
            std::string name = call.kit + "." + call.call;
            // The platform number is added just for calls that carry one, giving
            // "sharing.connectPlatform 11" but a bare "sharing.registerApp".
            if (call.details["platform"].isNumber()) name += " " + call.details["platform"].stringValue();
            order.push_back(name);
        }
        EXPECT_EQ(order, (std::vector<std::string>{
                             "sharing.registerApp", "sharing.connectPlatform 1", "sharing.connectPlatform 6",
                             "sharing.connectPlatform 24", "sharing.connectPlatform 22", "sharing.connectPlatform 10",
                             "sharing.allowWebAuthorisation 6", "sharing.allowWebAuthorisation 10",
                             "sharing.connectPlatform 11", "sharing.connectPlatform 15", "sharing.enablePlatform 18",
                             "sharing.enablePlatform 21", "sharing.enablePlatform 19", "sharing.enablePlatform 42",
                             "sharing.enablePlatform 43", "twitter.startWithConsumerKey", "crashreporter.startWithKits"}));
    }
    // A secret is logged on purpose. The search below still expects it in no file, so the log
    // itself has to keep it out; without this line the search could pass merely because nobody had
    // logged one.
    RH_LOG(Info) << "twitter " << TwitterKit::shared().consumerSecret();
    for (const auto& secret : secrets()) {
        // The record holds the last case's calls, since each pass reset it, but the files can hold
        // lines from all three passes. That is why the secrets of both sets are looked for.
        for (const auto& call : SocialKitCalls::all()) EXPECT_EQ(call.details.toJson().find(secret), std::string::npos);
        EXPECT_EQ(filesContaining(secret), std::vector<std::string>{}) << secret;
    }
}

TEST_F(RHSharingKitUtilTest, NetworksADeploymentLeavesOutAreNamedInOneLine) {
    // An empty Value takes the setting away. The client id stays in place, so one missing value is
    // enough to leave Instagram unconnected while Twitter, which shares its redirect, is still
    // connected.
    AppConfiguration::shared().set("sharingKit.production.instagramClientSecret", Value());
    Bundle::main().setInfoValue("bundleIdentifier", "com.corvexapp.reelhop");
    test::CapturedLog log;
    RHSharingKitUtil::setUp();
    log.stop();
    EXPECT_FALSE(SharingKit::shared().connection(15));
    EXPECT_TRUE(SharingKit::shared().connection(11));
    EXPECT_EQ(RHSharingKitUtil::missingSettings(),
              std::vector<std::string>{"sharingKit.production.instagramClientSecret"});
    std::vector<std::string> lines;
    for (const auto& line : log.lines())
        if (line.find("sharing kit") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("does not configure (not connected): Instagram (missing "
                            "sharingKit.production.instagramClientSecret)"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(log.count("sharing kit", LogLevel::Warning), 0u) << "nothing a user could mend is a warning";

    // A deployment without any network's values (as the shipped configuration): still one line.
    for (const char* name : {"weiboAppKey", "qzoneAppSecret", "wechatAppId", "facebookAppId", "twitterConsumerKey"})
        AppConfiguration::shared().set(std::string("sharingKit.production.") + name, Value());
    // A fresh capture keeps the first run's line out of the count. Each network now lacks one
    // value, Instagram still the one removed above, and QQ goes together with QZone although
    // qqAppId is still set.
    test::CapturedLog bare;
    RHSharingKitUtil::setUp();
    bare.stop();
    lines.clear();
    for (const auto& line : bare.lines())
        if (line.find("sharing kit") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    // The names come in the order of registration, so this one search checks the order as well as
    // the list.
    EXPECT_NE(lines[0].find("Sina Weibo, QZone and QQ, WeChat, Facebook, Twitter, Instagram"), std::string::npos)
        << lines[0];
}

}  // namespace
}  // namespace rh::test
