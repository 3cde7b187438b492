// The live state that screens show about direct messaging, kept current from the engine's events:
//
// MQReachabilityManager: the process's connection status. `realStatus` follows the sign-in and
// reconnection events (starting: connecting; ended: connected, or failed with an error; signed in
// elsewhere: kicked); `status` is `realStatus`, except that connected reads as not connected while
// the client reports its connection lost (connection state 1). Nothing else changes it: a sign-out
// shows only through the connection state.
// MQReachabilityViewModel: a screen's copy of that status (current value first).
// MQStatusViewModel: the title of the status ("loading..." while offline messages are fetched,
// "murmo" when connected, "connecting...", "disconnected"), from table "RHDirect"; recomputed for
// each status change and 0.1 s after an unread-count change (main run loop).
// MQUnreadCountViewModel: total (the client's count, strangers included), friends' and strangers'
// unread messages (strangers 0 while their conversations are hidden); recomputed for every
// unread-count event, offline-fetch status, connection status and stranger setting, each count set
// anew every time (observers hear every recount).
// MQPrivateSettingViewModel: a screen's copy of whether strangers' conversations are shown.
// MQOfflineMessageFetchingManager: "MQOfflineMessageFetching" between the client's announcement of
// offline messages and their arrival, "MQOfflineMessageFetched" otherwise.
//
// Listeners are held weakly by the engine's fan-out: a view model lives as long as its owner.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/MQEngine.h"
#include "platform/base/Observable.h"

namespace rh {

inline constexpr const char* MQReachabilityStatusNotConnected = "MQReachabilityStatusNotConnected";
inline constexpr const char* MQReachabilityStatusConnecting = "MQReachabilityStatusConnecting";
inline constexpr const char* MQReachabilityStatusConnected = "MQReachabilityStatusConnected";
inline constexpr const char* MQReachabilityStatusKicked = "MQReachabilityStatusKicked";
inline constexpr const char* MQReachabilityStatusRetryConnectFailed = "MQReachabilityStatusRetryConnectFailed";

inline constexpr const char* kMQOfflineMessageFetched = "MQOfflineMessageFetched";
inline constexpr const char* kMQOfflineMessageFetching = "MQOfflineMessageFetching";
inline constexpr const char* kMQStringTable = "RHDirect";

// The module's view-model base.
class MQViewModel : public MQEngineDelegate {};

class MQOfflineMessageFetchingManager final : public MQEngineDelegate {
public:
    static std::shared_ptr<MQOfflineMessageFetchingManager> sharedInstance();
    static void resetForTesting();
    void setUp() {}

    const Observable<std::string>& status() const { return status_; }
    void willReceiveOfflineMessages() override { status_.set(kMQOfflineMessageFetching); }
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>&) override { status_.set(kMQOfflineMessageFetched); }
    void didReceiveOfflineCmdMessages(const std::vector<ImMessagePtr>&) override {
        status_.set(kMQOfflineMessageFetched);
    }

private:
    Observable<std::string> status_{kMQOfflineMessageFetched};
};

class MQReachabilityManager final : public MQEngineDelegate {
public:
    static std::shared_ptr<MQReachabilityManager> sharedInstance();
    static void resetForTesting();
    void setUp() {}

    const Observable<std::string>& status() const { return status_; }
    const std::string& realStatus() const { return realStatus_; }
    unsigned connectionState() const { return connectionState_; }
    void setRealStatus(std::string status);
    void setConnectionState(unsigned state);

    void willAutoLoginWithInfo(const Value&, const ImError&) override { setRealStatus(MQReachabilityStatusConnecting); }
    void willAutoReconnect() override { setRealStatus(MQReachabilityStatusConnecting); }
    void didLoginWithInfo(const Value&, const ImError& e) override { ended(e); }
    void didAutoLoginWithInfo(const Value&, const ImError& e) override { ended(e); }
    void didAutoReconnectFinishedWithError(const ImError& e) override { ended(e); }
    void didLoginFromOtherDevice() override { setRealStatus(MQReachabilityStatusKicked); }
    void didConnectionStateChanged(int state) override { setConnectionState(unsigned(state)); }

private:
    void ended(const ImError& e) {
        setRealStatus(e ? MQReachabilityStatusRetryConnectFailed : MQReachabilityStatusConnected);
    }
    Observable<std::string> status_{MQReachabilityStatusNotConnected};
    std::string realStatus_ = MQReachabilityStatusNotConnected;
    unsigned connectionState_ = 0;
};

class MQReachabilityViewModel final : public MQViewModel {
public:
    static std::shared_ptr<MQReachabilityViewModel> create();
    const Observable<std::string>& status() const { return status_; }

private:
    Observable<std::string> status_{MQReachabilityStatusNotConnected};
    Subscription binding_;
};

class MQStatusViewModel final : public MQViewModel, public std::enable_shared_from_this<MQStatusViewModel> {
public:
    static constexpr double kRefreshDelay = 0.1;
    static std::shared_ptr<MQStatusViewModel> create();

    const Observable<std::string>& title() const { return title_; }
    const std::shared_ptr<MQReachabilityViewModel>& rvm() const { return rvm_; }
    void refresh();
    void didUnreadMessagesCountChanged() override;

private:
    Observable<std::string> title_;
    std::shared_ptr<MQReachabilityViewModel> rvm_;
    Subscription offlineBinding_;
    Subscription statusBinding_;
};

class MQUnreadCountViewModel final : public MQViewModel {
public:
    static std::shared_ptr<MQUnreadCountViewModel> create();

    const Observable<int64_t>& totalUnreadCount() const { return total_; }
    const Observable<int64_t>& friendUnreadCount() const { return friends_; }
    const Observable<int64_t>& strangerUnreadCount() const { return strangers_; }
    void refresh();
    void didUnreadMessagesCountChanged() override { refresh(); }
    // How many recounts ran (tests and benchmarks).
    size_t refreshCount() const { return refreshes_; }

private:
    Observable<int64_t> total_{0};
    Observable<int64_t> friends_{0};
    Observable<int64_t> strangers_{0};
    size_t refreshes_ = 0;
    Subscription offlineBinding_;
    Subscription statusBinding_;
    Subscription strangerBinding_;
};

class MQPrivateSettingViewModel final : public MQViewModel {
public:
    static std::shared_ptr<MQPrivateSettingViewModel> create();
    const Observable<bool>& allowStrangerChat() const { return allow_; }

private:
    Observable<bool> allow_{true};
    Subscription binding_;
};

// A text of table "RHDirect".
std::string mqLocalized(std::string_view key);

}  // namespace rh
