#include "messaging/MQMessagesViewController.h"

#include "messaging/MQAppBase.h"
#include "messaging/MQEngine.h"

namespace rh {

std::shared_ptr<MQMessagesViewController> MQMessagesViewController::messagesViewController() {
    auto app = MQEngine::sharedInstance().app();
    auto screen = app ? app->makeMessagesViewController() : nullptr;
    return screen ? screen : std::make_shared<MQMessagesViewController>();
}

}  // namespace rh
