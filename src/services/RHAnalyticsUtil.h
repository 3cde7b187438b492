// RHAnalyticsUtil: the analytics facade. Screens and services report usage and trouble here, never to
// the kits themselves: events, timed events and page views go to the analytics kit and are mirrored
// into the crash reporter's usage-event log; errors and exceptions become the crash reporter's
// non-fatal errors; every screen's load, appearance and disappearance is logged by autolog(), which
// the UI layer calls after those lifecycle methods of every view controller.
//
// Class methods only, forwarded on the calling thread without locking (the kits are thread-safe);
// in practice the main thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"

namespace rh {

inline constexpr std::string_view kExceptionErrorDomain = "reelhop.exception";
// The app configuration's key of the analytics app key (24 hexadecimal digits), a deployment setting.
inline constexpr std::string_view kAnalyticsAppKeyConfigKey = "analyticsAppKey";

class RHAnalyticsUtil {
public:
    // The kit's own crash reporting off; started with the app key, report policy 1 and no channel;
    // its app version set to the bundle's short version. Also installs the stores' analytics seam.
    static void setUp();
    // Makes this facade the stores' analytics (StoreSeams): their errors and events come here.
    static void installStoreAnalytics();

    static void event(const std::string& name);
    // A missing label is sent as "" to both kits.
    static void event(const std::string& name, const std::optional<std::string>& label);
    static void beginEvent(const std::string& name);
    static void endEvent(const std::string& name);
    static void beginLogPageView(const std::string& pageName);
    static void endLogPageView(const std::string& pageName);
    // Does nothing (the feed cell calls it).
    static void logPageView();

    // A non-fatal error of the crash reporter, unchanged.
    static void logError(const Error& error);
    // Nothing for a missing exception; else a non-fatal error of domain "reelhop.exception", code 0,
    // user info {"exception": the exception (a Value::reference to the std::exception_ptr)}.
    static void logException(std::exception_ptr exception);

    // After a view controller's "viewDidLoad", "viewDidAppear:" or "viewDidDisappear:": skipped for
    // "RHControlHUBItemViewController", "RHNavigationController", "", a name beginning with "_" or
    // containing "Input"; else logs "Logging: <class> <event>" at info level and, for
    // "viewDidAppear:", a content view named after the class in the usage-event log.
    static void autolog(std::string_view className, std::string_view eventName);
    static bool shouldAutolog(std::string_view className);
};

}  // namespace rh
