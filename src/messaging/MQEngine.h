// MQEngine: the one process-wide object through which the app uses direct messaging. So far: its
// host adapter (`app`), and the event fan-out that every messaging view model and manager listens to.
//
// The fan-out (`eventDispatcher`) is the instant-messaging client's listener. It holds its
// delegates weakly and re-delivers every event asynchronously on the main queue, once per delegate
// (a delegate added twice is called twice): a delegate gone before the event was raised is not
// called; one that goes away after the raise still gets that event (the pending delivery keeps it
// alive until then). Events the module raises itself go through the same dispatcher.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/im/ImClient.h"

namespace rh {

class MQAppBase;

// A listener of the engine: every client event, and the engine's own sign-in event.
class MQEngineDelegate : public ImClientListener {
public:
    virtual void didLoginWithInfo(const Value&, const ImError&) {}
};

class MQEventDispatcher final : public MQEngineDelegate {
public:
    void add(std::weak_ptr<MQEngineDelegate> delegate);
    void remove(const MQEngineDelegate* delegate);
    size_t delegateCount() const;

    void didReceiveMessage(const ImMessagePtr& m) override;
    void didReceiveCmdMessage(const ImMessagePtr& m) override;
    void didSendMessage(const ImMessagePtr& m, const ImError& e) override;
    void didMessageAttachmentsStatusChanged(const ImMessagePtr& m, const ImError& e) override;
    void didUnreadMessagesCountChanged() override;
    void didUpdateConversationList(const std::vector<ImConversationPtr>& list) override;
    void willReceiveOfflineMessages() override;
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override;
    void didReceiveOfflineCmdMessages(const std::vector<ImMessagePtr>& list) override;
    void didFinishedReceiveOfflineMessages() override;
    void willAutoLoginWithInfo(const Value& info, const ImError& e) override;
    void didAutoLoginWithInfo(const Value& info, const ImError& e) override;
    void didLogoffWithError(const ImError& e) override;
    void didLoginFromOtherDevice() override;
    void willAutoReconnect() override;
    void didAutoReconnectFinishedWithError(const ImError& e) override;
    void didConnectionStateChanged(int state) override;
    void didLoginWithInfo(const Value& info, const ImError& e) override;

private:
    template <class F>
    void fanOut(F f);
    mutable std::mutex mu_;
    std::vector<std::weak_ptr<MQEngineDelegate>> delegates_;
};

class MQEngine {
public:
    static MQEngine& sharedInstance();
    // Forgets the adapter and every delegate (tests).
    static void resetForTesting();

    std::shared_ptr<MQAppBase> app() const;
    void setApp(std::shared_ptr<MQAppBase> app);

    void addDelegate(std::weak_ptr<MQEngineDelegate> delegate);
    void removeDelegate(const MQEngineDelegate* delegate);
    const std::shared_ptr<MQEventDispatcher>& eventDispatcher() const { return dispatcher_; }

private:
    MQEngine();
    mutable std::mutex mu_;
    std::shared_ptr<MQAppBase> app_;
    std::shared_ptr<MQEventDispatcher> dispatcher_;
};

}  // namespace rh
