/*
 * Reads the sharing credentials from the app configuration and connects the networks whose values
 * are complete. setUp picks the credential set from the bundle identifier, then gives each network
 * a short-lived NetworkValues that collects the values and notes the gaps; complete() decides
 * whether connectPlatform is called. The gaps end up in a process-wide list behind a mutex, which
 * missingSettings copies out. Networks that need no values here are enabled at the end, followed
 * by the Twitter kit and the kit loader.
 */
#include "sharing/RHSharingKitUtil.h"

#include <mutex>
#include <optional>

#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/kits/AppLaunchKits.h"
#include "platform/kits/SharingKit.h"
#include "platform/kits/TwitterKit.h"

namespace rh {

namespace sharing_kit_util_detail {

// These numbers are passed to SharingKit as plain ints to name the network, so they have to match
// the kit's own and cannot be renumbered here.
enum Platform : int {
    kWeibo = 1,
    kQZone = 6,
    kFacebook = 10,
    kTwitter = 11,
    kInstagram = 15,
    kMail = 18,
    kSMS = 19,
    kCopy = 21,
    kWeChat = 22,
    kQQ = 24,
    kLine = 42,
    kWhatsApp = 43,
};

// Guards missingList(). The mutex is not recursive, so code that holds it must not call
// missingSettings() or NetworkValues::complete(), which lock it themselves.
std::mutex& missingMutex() {
    static std::mutex mu;
    return mu;
}
std::vector<std::string>& missingList() {
    static std::vector<std::string> list;
    return list;
}

// Reads one network's values; a network with any value missing is not connected, and its name
// joins `unconfigured` (logged once, in one line, when every network was read).
class NetworkValues {
public:
    NetworkValues(std::string network, std::string set, std::vector<std::string>& unconfigured)
        : network_(std::move(network)), set_(std::move(set)), unconfigured_(unconfigured) {}
    std::string plain(const std::string& name) { return read(name, false, true); }
    std::string secret(const std::string& name) { return read(name, true, true); }
    std::string shared(const std::string& setting) { return read(setting, false, false); }
    // Call once, after the network's last read: it judges just the values read so far, and a
    // second call on an incomplete network would record its name and gaps again.
    bool complete() {
        if (missing_.empty()) return true;
        unconfigured_.push_back(network_);
        std::lock_guard lock(missingMutex());
        missingList().insert(missingList().end(), missing_.begin(), missing_.end());
        return false;
    }

private:
    // Builds the setting's full name: with set "test", "weiboAppKey" becomes
    // "sharingKit.test.weiboAppKey", while a shared setting is used as given. An absent or empty
    // value counts as missing; its name is noted and an empty string returned, so the caller can
    // read on and all gaps of the network are found together.
    std::string read(const std::string& name, bool isSecret, bool inSet) {
        const std::string setting = inSet ? "sharingKit." + set_ + "." + name : name;
        auto& config = AppConfiguration::shared();
        std::optional<std::string> value = isSecret ? config.secret(setting) : std::optional(config.string(setting));
        if (!value || value->empty()) {
            missing_.push_back(setting);
            return {};
        }
        return *value;
    }
    std::string network_, set_;
    // A reference to the caller's list, which must outlive this object.
    std::vector<std::string>& unconfigured_;
    std::vector<std::string> missing_;
};

}  // namespace sharing_kit_util_detail

std::string RHSharingKitUtil::credentialSetForBundleIdentifier(const std::string& bundleIdentifier) {
    // An exact comparison: an unknown or empty identifier falls to the production set.
    return bundleIdentifier == kTestBundleIdentifier ? "test" : "production";
}

// Returns a copy taken under the lock. A setting that two networks read, such as redirectURL for
// Twitter and Instagram, is listed twice when it is missing.
std::vector<std::string> RHSharingKitUtil::missingSettings() {
    std::lock_guard lock(sharing_kit_util_detail::missingMutex());
    return sharing_kit_util_detail::missingList();
}

void RHSharingKitUtil::setUp() {
    using namespace sharing_kit_util_detail;
    {
        std::lock_guard lock(missingMutex());
        // Starts afresh, so a repeated setUp does not keep the gaps of the one before.
        missingList().clear();
    }
    auto& kit = SharingKit::shared();
    auto& config = AppConfiguration::shared();
    const std::string appKey = config.string("sharingKitAppKey");
    if (appKey.empty()) {
        RH_LOG(Warning) << "sharing kit: missing sharingKitAppKey";
        // This key belongs to no single network, so it is added to the list directly and has its
        // own warning.
        std::lock_guard lock(missingMutex());
        missingList().push_back("sharingKitAppKey");
    }
    kit.registerApp(appKey);
    const std::string set = credentialSetForBundleIdentifier(Bundle::main().bundleIdentifier());
    std::vector<std::string> unconfigured;

    {
        NetworkValues v("Sina Weibo", set, unconfigured);
        // Trailing slashes are cut from the base, as the path appended below brings its own: a
        // base ending in "//" still gives one slash before "login.do".
        std::string key = v.plain("weiboAppKey"), secret = v.secret("weiboAppSecret"), base = v.plain("weiboRedirectBase");
        while (!base.empty() && base.back() == '/') base.pop_back();
        if (v.complete())
            kit.connectPlatform(kWeibo, Value{{"appKey", key}, {"appSecret", secret}}, base + "/login.do?social=sinaweibo");
    }
    const std::map<std::string, std::string> qqHooks{{"apiInterface", "QQApiInterface"}, {"oauth", "TencentOAuth"}};
    {
        // Both networks share one app id and one check, so a missing qzoneAppSecret leaves QQ
        // unconnected too, although QQ is given just the id.
        NetworkValues v("QZone and QQ", set, unconfigured);
        std::string appId = v.shared("sharingKit.qqAppId"), secret = v.secret("qzoneAppSecret");
        if (v.complete()) {
            kit.connectPlatform(kQZone, Value{{"appKey", appId}, {"appSecret", secret}}, {}, qqHooks);
            kit.connectPlatform(kQQ, Value{{"appId", appId}}, {}, qqHooks);
        }
    }
    {
        NetworkValues v("WeChat", set, unconfigured);
        std::string appId = v.plain("wechatAppId"), secret = v.secret("wechatAppSecret");
        if (v.complete())
            kit.connectPlatform(kWeChat, Value{{"appId", appId}, {"appSecret", secret}}, {}, {{"api", "WXApi"}});
    }
    {
        NetworkValues v("Facebook", set, unconfigured);
        std::string appId = v.plain("facebookAppId"), secret = v.secret("facebookAppSecret");
        if (v.complete()) kit.connectPlatform(kFacebook, Value{{"appKey", appId}, {"appSecret", secret}});
    }
    kit.allowWebAuthorisation(kQZone);
    kit.allowWebAuthorisation(kFacebook);
    // Declared outside the block because the Twitter kit is started with them further down.
    std::string twitterKey, twitterSecret;
    {
        NetworkValues v("Twitter", set, unconfigured);
        twitterKey = v.plain("twitterConsumerKey");
        twitterSecret = v.secret("twitterConsumerSecret");
        std::string redirect = v.plain("redirectURL");
        if (v.complete())
            kit.connectPlatform(kTwitter, Value{{"consumerKey", twitterKey}, {"consumerSecret", twitterSecret}}, redirect);
    }
    {
        NetworkValues v("Instagram", set, unconfigured);
        std::string id = v.plain("instagramClientId"), secret = v.secret("instagramClientSecret"),
                    redirect = v.plain("redirectURL");
        if (v.complete()) kit.connectPlatform(kInstagram, Value{{"clientId", id}, {"clientSecret", secret}}, redirect);
    }
    if (!unconfigured.empty()) {
        // A deployment that leaves a network out is not an error a user could mend: one line.
        std::string names;
        for (const auto& n : unconfigured) names += (names.empty() ? "" : ", ") + n;
        std::string settings;
        // missingSettings() takes the lock itself, so it is called here with none held. Setting
        // names are logged, not their values.
        for (const auto& m : missingSettings()) settings += (settings.empty() ? "" : ", ") + m;
        RH_LOG(Info) << "sharing kit: networks this deployment does not configure (not connected): " << names
                     << " (missing " << settings << ")";
    }
    // These take no app credentials here, so they are enabled whatever the configuration holds.
    for (int platform : {kMail, kCopy, kSMS, kLine, kWhatsApp}) kit.enablePlatform(platform);
    TwitterKit::shared().startWithConsumerKey(twitterKey, twitterSecret);
    KitLoader::startWithKits({"crashreporter", "twitter"});
}

}  // namespace rh
