// RHRateThisAppUIHelper: opens the store's review page of the app.
//
// The page's address comes from one of three templates chosen by the system version, read as a
// single-precision number the way the app always has (so "7.1.2" reads just below 7.1):
//   at least 7 and below 7.1 (every 7.0 and 7.1 release)  -> the app-page template
//   at least 8                                            -> the newer reviews-page template
//   anything else (below 7, or 7.1 up to below 8)         -> the older reviews-page template
// "APP_ID" in the template becomes the app's store id. The templates and the id are app
// configuration settings ("reviewURLTemplateAppPage", "reviewURLTemplateNewer",
// "reviewURLTemplateOlder", "appStoreId").
//
// Main thread only.
#pragma once

#include <string>
#include <string_view>

namespace rh {

class RHRateThisAppUIHelper {
public:
    enum class ReviewTemplate { AppPage, NewerReviews, OlderReviews };

    // Opens the review page with the application's URL opener.
    static void presentUI();

    // The template for a system version string.
    static ReviewTemplate reviewTemplateForSystemVersion(std::string_view version);
    // The review page's address for the current system version and configuration.
    static std::string reviewURL();
};

}  // namespace rh
