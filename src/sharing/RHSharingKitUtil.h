// RHSharingKitUtil: registers the app with the sharing kit at launch and gives the kit each
// network's app credentials; starts the Twitter kit and the crash reporter with it.
//
// Settings (app configuration): "sharingKitAppKey" and "sharingKit.qqAppId" (both sets), and per set
// "sharingKit.<test|production>.<name>": weiboAppKey, weiboAppSecret, weiboRedirectBase,
// qzoneAppSecret, wechatAppId, wechatAppSecret, facebookAppId, facebookAppSecret,
// twitterConsumerKey, twitterConsumerSecret, instagramClientId, instagramClientSecret, redirectURL
// (the Twitter and Instagram redirect). Secrets are read with AppConfiguration::secret and never
// recorded. The bundle identifier "com.corvexapp.reelhop.test" takes the test set, any other the
// production set. A network missing a value is not connected; the start logs one line naming the
// networks this deployment does not configure (missingSettings() lists the settings). Main
// thread, once at launch.
#pragma once

#include <string>
#include <vector>

namespace rh {

inline constexpr const char* kTestBundleIdentifier = "com.corvexapp.reelhop.test";

class RHSharingKitUtil {
public:
    static void setUp();
    // "test" or "production" for a bundle identifier.
    static std::string credentialSetForBundleIdentifier(const std::string& bundleIdentifier);
    // The settings the last setUp found missing (tests).
    static std::vector<std::string> missingSettings();
};

}  // namespace rh
