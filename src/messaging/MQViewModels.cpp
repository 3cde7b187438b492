#include "messaging/MQViewModels.h"

#include <mutex>

#include "messaging/MQConversationModel.h"
#include "messaging/MQRelationshipManager.h"
#include "platform/base/TestingResets.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/im/ImClient.h"

namespace rh {

std::string mqLocalized(std::string_view key) { return Bundle::main().localizedString(key, kMQStringTable); }

namespace mq_view_models {

// A process-wide instance made on first use and registered with the engine's fan-out.
template <class T>
struct Shared {
    std::mutex mu;
    std::shared_ptr<T> instance;
    std::shared_ptr<T> get() {
        std::shared_ptr<T> made;
        {
            std::lock_guard lock(mu);
            if (instance) return instance;
            instance = made = std::shared_ptr<T>(new T());
        }
        MQEngine::sharedInstance().addDelegate(made);
        return made;
    }
    void reset() {
        std::shared_ptr<T> old;
        std::lock_guard lock(mu);
        old = std::move(instance);
    }
};

Shared<MQOfflineMessageFetchingManager>& offline() {
    static Shared<MQOfflineMessageFetchingManager> s;
    return s;
}
Shared<MQReachabilityManager>& reachability() {
    static Shared<MQReachabilityManager> s;
    return s;
}

}  // namespace mq_view_models

std::shared_ptr<MQOfflineMessageFetchingManager> MQOfflineMessageFetchingManager::sharedInstance() {
    return mq_view_models::offline().get();
}
void MQOfflineMessageFetchingManager::resetForTesting() { mq_view_models::offline().reset(); }

std::shared_ptr<MQReachabilityManager> MQReachabilityManager::sharedInstance() {
    return mq_view_models::reachability().get();
}
void MQReachabilityManager::resetForTesting() { mq_view_models::reachability().reset(); }

RH_TESTING_RESET(Services, [] {
    MQReachabilityManager::resetForTesting();
    MQOfflineMessageFetchingManager::resetForTesting();
});

void MQReachabilityManager::setRealStatus(std::string status) {
    realStatus_ = std::move(status);
    status_.set(realStatus_ == MQReachabilityStatusConnected && connectionState_ != 0
                    ? std::string(MQReachabilityStatusNotConnected)
                    : realStatus_);
}

void MQReachabilityManager::setConnectionState(unsigned state) {
    connectionState_ = state;
    setRealStatus(realStatus_);
}

std::shared_ptr<MQReachabilityViewModel> MQReachabilityViewModel::create() {
    std::shared_ptr<MQReachabilityViewModel> vm(new MQReachabilityViewModel());
    MQEngine::sharedInstance().addDelegate(vm);
    MQReachabilityViewModel* raw = vm.get();
    vm->binding_ = MQReachabilityManager::sharedInstance()->status().value().subscribe(
        [raw](const std::string& s) { raw->status_.set(s); });
    return vm;
}

std::shared_ptr<MQStatusViewModel> MQStatusViewModel::create() {
    std::shared_ptr<MQStatusViewModel> vm(new MQStatusViewModel());
    vm->rvm_ = MQReachabilityViewModel::create();
    MQEngine::sharedInstance().addDelegate(vm);
    MQStatusViewModel* raw = vm.get();
    vm->offlineBinding_ =
        MQOfflineMessageFetchingManager::sharedInstance()->status().value().subscribe([raw](const std::string&) {
            raw->refresh();
        });
    vm->statusBinding_ = vm->rvm_->status().value().subscribe([raw](const std::string&) { raw->refresh(); });
    return vm;
}

void MQStatusViewModel::refresh() {
    const std::string& status = rvm_ ? rvm_->status().get() : std::string();
    const char* key = "murmo";
    if (status == MQReachabilityStatusConnected) {
        if (MQOfflineMessageFetchingManager::sharedInstance()->status().get() == kMQOfflineMessageFetching)
            key = "loading...";
    } else if (status == MQReachabilityStatusConnecting) {
        key = "connecting...";
    } else if (status == MQReachabilityStatusNotConnected || status == MQReachabilityStatusKicked ||
               status == MQReachabilityStatusRetryConnectFailed) {
        key = "disconnected";
    }
    title_.set(mqLocalized(key));
}

void MQStatusViewModel::didUnreadMessagesCountChanged() {
    std::weak_ptr<MQStatusViewModel> weak = weak_from_this();
    RunLoop::main().postAfter(kRefreshDelay, [weak] {
        if (auto self = weak.lock()) self->refresh();
    });
}

std::shared_ptr<MQUnreadCountViewModel> MQUnreadCountViewModel::create() {
    std::shared_ptr<MQUnreadCountViewModel> vm(new MQUnreadCountViewModel());
    MQEngine::sharedInstance().addDelegate(vm);
    MQUnreadCountViewModel* raw = vm.get();
    vm->offlineBinding_ =
        MQOfflineMessageFetchingManager::sharedInstance()->status().value().subscribe([raw](const std::string&) {
            raw->refresh();
        });
    vm->statusBinding_ =
        MQReachabilityManager::sharedInstance()->status().value().subscribe([raw](const std::string&) { raw->refresh(); });
    vm->strangerBinding_ =
        MQRelationshipManager::sharedInstance()->allowStrangerChat().value().subscribe([raw](const bool&) {
            raw->refresh();
        });
    return vm;
}

void MQUnreadCountViewModel::refresh() {
    ++refreshes_;
    ImClient& client = ImClient::shared();
    const int64_t total = client.totalUnreadCountFromDatabase();
    int64_t friends = 0;
    int64_t strangers = 0;
    auto cache = MQRelationshipManager::sharedInstance();
    for (const auto& conversation : client.conversations()) {
        if (MQConversationModel::isFriendConversation(conversation))
            friends += conversation->unreadMessagesCount();
        else if (cache->allowStrangerChat().get())
            strangers += conversation->unreadMessagesCount();
    }
    total_.set(total);
    friends_.set(friends);
    strangers_.set(strangers);
}

std::shared_ptr<MQPrivateSettingViewModel> MQPrivateSettingViewModel::create() {
    std::shared_ptr<MQPrivateSettingViewModel> vm(new MQPrivateSettingViewModel());
    MQPrivateSettingViewModel* raw = vm.get();
    vm->binding_ = MQRelationshipManager::sharedInstance()->allowStrangerChat().value().subscribe(
        [raw](const bool& allow) { raw->allow_.set(allow); });
    return vm;
}

}  // namespace rh
