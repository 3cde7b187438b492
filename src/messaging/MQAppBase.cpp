#include "messaging/MQAppBase.h"

#include <mutex>

#include "platform/foundation/AppConfiguration.h"

namespace rh {

std::shared_ptr<MQAppBase> MQAppBase::sharedInstance() {
    static std::mutex mu;
    static std::shared_ptr<MQAppBase> instance;
    std::lock_guard lock(mu);
    if (!instance) instance = std::make_shared<MQAppBase>();
    return instance;
}

std::string MQAppBase::serverBaseURL() const {
    std::string base = AppConfiguration::shared().messagingBaseURL();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/rest/direct/";
}

std::string MQAppBase::appKey() const {
    return AppConfiguration::shared().string("imServiceKey");
}

}  // namespace rh
