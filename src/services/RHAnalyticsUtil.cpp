/*
 * Passes usage reports on to two process-wide kits and errors to the crash reporter alone. An
 * event, timed event or page view goes to the analytics kit first and then, under the same name,
 * to the crash reporter's log. Store code arrives by the same path, through an adapter that
 * setUp() installs after starting the analytics kit. The class keeps no state of its own.
 */
#include "services/RHAnalyticsUtil.h"

#include <memory>

#include "platform/base/Log.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/CrashReporter.h"
#include "store/StoreSeams.h"

namespace rh {

namespace {

// Adapter behind the stores' analytics interface; it copies the string views because the facade
// takes owned strings.
class StoreAnalyticsReporter final : public StoreAnalytics {
public:
    void logError(const Error& error) override { RHAnalyticsUtil::logError(error); }
    void event(std::string_view name, std::string_view label) override {
        RHAnalyticsUtil::event(std::string(name), std::string(label));
    }
};

}  // namespace

void RHAnalyticsUtil::installStoreAnalytics() { StoreSeams::setAnalytics(std::make_shared<StoreAnalyticsReporter>()); }

void RHAnalyticsUtil::setUp() {
    auto& kit = AnalyticsKit::shared();
    // Set before start(), so the kit is already configured when it starts.
    kit.setCrashReportEnabled(false);
    std::string appKey = AppConfiguration::shared().string(kAnalyticsAppKeyConfigKey);
    // An empty key only warns; start() still runs with it, and the store adapter is still
    // installed.
    if (appKey.empty()) RH_LOG(Warning) << "analytics kit started without an app key";
    kit.start(appKey, 1, std::nullopt);
    kit.setAppVersion(Bundle::main().version());
    installStoreAnalytics();
}

void RHAnalyticsUtil::event(const std::string& name) {
    AnalyticsKit::shared().event(name);
    CrashReporter::shared().logCustomEvent(name);
}

void RHAnalyticsUtil::event(const std::string& name, const std::optional<std::string>& label) {
    std::string sent = label.value_or(std::string());
    AnalyticsKit::shared().event(name, sent);
    CrashReporter::shared().logCustomEvent(name, Value{{"label", sent}});
}

void RHAnalyticsUtil::beginEvent(const std::string& name) {
    AnalyticsKit::shared().beginEvent(name);
    CrashReporter::shared().logLevelStart(name);
}

void RHAnalyticsUtil::endEvent(const std::string& name) {
    AnalyticsKit::shared().endEvent(name);
    CrashReporter::shared().logLevelEnd(name);
}

void RHAnalyticsUtil::beginLogPageView(const std::string& pageName) {
    AnalyticsKit::shared().beginLogPageView(pageName);
    CrashReporter::shared().logLevelStart(pageName);
}

void RHAnalyticsUtil::endLogPageView(const std::string& pageName) {
    AnalyticsKit::shared().endLogPageView(pageName);
    CrashReporter::shared().logLevelEnd(pageName);
}

void RHAnalyticsUtil::logPageView() {}

void RHAnalyticsUtil::logError(const Error& error) { CrashReporter::shared().recordError(error); }

void RHAnalyticsUtil::logException(std::exception_ptr exception) {
    if (!exception) return;
    // The exception_ptr is boxed on the heap so that a Value can refer to it, which keeps the
    // thrown object alive as long as the info does.
    Value info{{"exception", Value::reference(std::make_shared<std::exception_ptr>(std::move(exception)))}};
    CrashReporter::shared().recordError(Error(std::string(kExceptionErrorDomain), 0, std::move(info)));
}

bool RHAnalyticsUtil::shouldAutolog(std::string_view className) {
    // Must come before front() below, which is undefined on an empty view.
    if (className.empty()) return false;
    if (className == "RHControlHUBItemViewController" || className == "RHNavigationController") return false;
    if (className.front() == '_') return false;
    // Case-sensitive and matched anywhere: "RHInputBar" is skipped, "RHinputBar" is not.
    return className.find("Input") == std::string_view::npos;
}

void RHAnalyticsUtil::autolog(std::string_view className, std::string_view eventName) {
    if (!shouldAutolog(className)) return;
    RH_LOG(Info) << "Logging: " << className << " " << eventName;
    // The trailing colon is part of the name; the other lifecycle events leave only the log line.
    if (eventName == "viewDidAppear:") CrashReporter::shared().logContentView(std::string(className));
}

}  // namespace rh
