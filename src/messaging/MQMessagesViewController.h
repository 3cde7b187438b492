// MQMessagesViewController: the chat screen of one conversation. So far the part the host adapter
// and the engine reach: its conversation model and its constructor, which makes the host's chat
// screen class (MQAppBase::makeMessagesViewController). The screen itself (bubbles, input bar)
// builds on it.
//
// Main thread.
#pragma once

#include <memory>

#include "messaging/MQConversationModel.h"
#include "platform/ui/ViewController.h"

namespace rh {

class MQMessagesViewController : public ViewController {
public:
    // A chat screen of the host's class (the module's own without a host).
    static std::shared_ptr<MQMessagesViewController> messagesViewController();

    const std::shared_ptr<MQConversationModel>& conversationModel() const { return conversationModel_; }
    void setConversationModel(std::shared_ptr<MQConversationModel> model) { conversationModel_ = std::move(model); }

private:
    std::shared_ptr<MQConversationModel> conversationModel_;
};

}  // namespace rh
