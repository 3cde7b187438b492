/*
 * Picks a store review address from the system version and hands it to the application to open.
 * The version text becomes a float, the float picks a template, and the template's key is looked
 * up in the configuration and filled with the store id. Nothing is cached, so a changed setting
 * applies at the next call.
 */
#include "shell/RHRateThisAppUIHelper.h"

#include <charconv>

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"

namespace rh {

namespace rate_this_app {
// The leading decimal number of the text in single precision (0 when there is none).
float singlePrecisionVersion(std::string_view version) {
    float value = 0;
    size_t start = version.find_first_not_of(" \t");
    if (start == std::string_view::npos) return 0;
    version.remove_prefix(start);
    // Parsing stops at the second dot, so "10.3.1" gives 10.3. from_chars skips no leading blanks
    // itself, hence the trimming above.
    auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), value,
                                        std::chars_format::fixed);
    (void)end;
    return error == std::errc() ? value : 0.0f;
}
}  // namespace rate_this_app

RHRateThisAppUIHelper::ReviewTemplate RHRateThisAppUIHelper::reviewTemplateForSystemVersion(std::string_view version) {
    float value = rate_this_app::singlePrecisionVersion(version);
    // The float nearest 7.1 is about 7.0999999, so "7.1.2" passes this double comparison; against
    // 7.1f it would fail and get the older template.
    if (value >= 7.0f && double(value) < 7.1) return ReviewTemplate::AppPage;
    if (value >= 8.0f) return ReviewTemplate::NewerReviews;
    return ReviewTemplate::OlderReviews;
}

std::string RHRateThisAppUIHelper::reviewURL() {
    auto& config = AppConfiguration::shared();
    std::string key;
    switch (reviewTemplateForSystemVersion(Device::systemVersion())) {
        case ReviewTemplate::AppPage: key = "reviewURLTemplateAppPage"; break;
        case ReviewTemplate::NewerReviews: key = "reviewURLTemplateNewer"; break;
        case ReviewTemplate::OlderReviews: key = "reviewURLTemplateOlder"; break;
    }
    std::string url = config.string(key);
    std::string appId = config.string("appStoreId");
    // The search resumes behind the inserted id, so an id that itself contained "APP_ID" could not
    // loop forever.
    for (size_t at = url.find("APP_ID"); at != std::string::npos; at = url.find("APP_ID", at + appId.size()))
        url.replace(at, 6, appId);
    return url;
}

void RHRateThisAppUIHelper::presentUI() {
    std::string url = reviewURL();
    if (url.empty()) {
        RH_LOG(Warning) << "no store review address configured";
        return;
    }
    Application::shared().openURL(url);
}

}  // namespace rh
