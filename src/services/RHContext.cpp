#include "services/RHContext.h"

#include "platform/dispatch/Executor.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "services/RHServiceSeams.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {
std::unique_ptr<RHContext> g_context;
}  // namespace

RHContext& RHContext::sharedInstance() {
    if (!g_context) g_context.reset(new RHContext());
    return *g_context;
}

void RHContext::resetForTesting() { g_context.reset(); }
RH_TESTING_RESET(Services, [] { RHContext::resetForTesting(); });

RHContext::RHContext() {
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, std::string(kApplicationDidReceiveMemoryWarningNotification),
                       [this](const Notification& n) { didReceiveMemoryWarning(n); });
    center.addObserver(this, std::string(kApplicationDidEnterBackgroundNotification),
                       [this](const Notification&) { backgroundCleanDiskCache(); });
}

RHContext::~RHContext() { NotificationCenter::defaultCenter().removeObserver(this); }

void RHContext::putObject(std::string_view key, Value object) {
    if (object.isNull()) {
        removeObject(key);
        return;
    }
    context_.insert_or_assign(std::string(key), std::move(object));
}

Value RHContext::getObject(std::string_view key) const {
    auto it = context_.find(key);
    return it == context_.end() ? Value() : it->second;
}

Value RHContext::removeObject(std::string_view key) {
    auto it = context_.find(key);
    if (it == context_.end()) return {};
    Value out = std::move(it->second);
    context_.erase(it);
    return out;
}

void RHContext::clear() { context_.clear(); }

void RHContext::didReceiveMemoryWarning(const Notification&) { clear(); }

void RHContext::backgroundCleanDiskCache() {
    // Each run ends its own task exactly once, whether the trim or the expiration comes first; a
    // second background entry before the first trim ended does not strand the first task.
    auto task = std::make_shared<Application::BackgroundTaskId>(Application::kInvalidBackgroundTask);
    auto end = [task] {
        if (*task == Application::kInvalidBackgroundTask) return;
        Application::shared().endBackgroundTask(*task);
        *task = Application::kInvalidBackgroundTask;
    };
    *task = Application::shared().beginBackgroundTask(end);
    RHServiceSeams::trimVideoCache([end]() mutable { mainQueue().post([end] { end(); }); });
}

void RHContext::cleanDiskCache() { RHServiceSeams::trimVideoCache({}); }

}  // namespace rh
