#include "shell/RHNotificationCountModel.h"

#include <string>
#include <vector>

#include "api/RHOClient.h"
#include "api/RHORequest.h"
#include "common/NotificationCenterAddition.h"
#include "content/RHVideoCacheUtil.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "platform/base/Log.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVTransaction.h"
#include "services/RHAnalyticsUtil.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "store/RHOUser.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace notification_counts {

// The user database's writer for `database` (a connection of its own when the database is not the
// current user's).
std::shared_ptr<KVConnection> writerFor(const std::shared_ptr<KVDatabase>& database) {
    if (!database) return nullptr;
    if (auto manager = RHOKVStoreManager::userInstance(); manager && manager->database() == database) {
        return manager->bgReadwriteConnection();
    }
    return database->newConnection();
}

std::mutex& holderMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<RHUserViewModelManager>& holder() {
    static std::shared_ptr<RHUserViewModelManager> h;
    return h;
}

}  // namespace notification_counts

std::shared_ptr<RHNotificationCountModel> RHNotificationCountModel::create(std::shared_ptr<KVDatabase> database) {
    auto model = RHKVStoreViewModel::make<RHNotificationCountModel>(std::move(database));
    model->updateCount();
    return model;
}

std::string RHNotificationCountModel::viewKey() const { return std::string(RHONotification::kViewUnread); }

std::shared_ptr<KVExtension> RHNotificationCountModel::databaseView() const {
    return RHONotification::databaseViewUnread();
}

void RHNotificationCountModel::updateCount() {
    const auto& m = mappings();
    const int64_t count = m && m->numberOfSections() > 0 ? int64_t(m->numberOfItemsInSection(0)) : 0;
    unread_.set(count);
    int64_t important = 0;
    if (count > 0 && uiReadonlyConnection()) {
        const std::string view = viewKey();
        (void)uiReadonlyConnection()->read([&](KVReadTransaction& t) {
            auto rows = t.ext(view);
            for (int64_t r = 0; r < count; ++r) {
                auto object = rows.objectAtIndexPath(KVIndexPath{0, size_t(r)}, *m);
                auto n = object ? object->as<RHONotification>() : nullptr;
                if (n && n->isImportantType()) ++important;
            }
        });
    }
    unreadImportant_.set(important);
}

void RHNotificationCountModel::fetchFromServer() {
    auto request = RHORequest::requestWithSuccessBlock(
        [](const Value& answer) {
            // A download that lands after sign-out stores nothing.
            if (!RHOUser::currentUser()) return;
            auto manager = RHOKVStoreManager::userInstance();
            const Value::Array* content = answer["result"]["content"].ifArray();
            if (!manager || !content) return;
            const std::string collection = RHONotification::collectionName();
            auto status = manager->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
                for (const Value& element : *content) {
                    auto n = element.ifReference<RHONotification>();
                    if (!n || !n->notifyId()) continue;
                    const std::string key = *n->notifyId();
                    NQObject row = RHOInboxListSupport::keepLocalReadFlag(
                        NQObject(std::shared_ptr<const RHONotification>(n)), t.object(key, collection));
                    t.setObject(std::static_pointer_cast<const Archivable>(row.model()), key, collection);
                }
            });
            if (!status.ok()) RH_LOG(Error) << "notifications not stored: " << status.error().localizedDescription();
        },
        nullptr);
    request->loadNotificationsPage(1, kDownloadPageSize);
    RHOClient::socialClient()->enqueueRequest(request);
}

void RHNotificationCountModel::markAllAsRead() {
    const auto& m = mappings();
    if (!m || m->view().empty() || !database()) {
        const std::string text = "unread notification mapping not inited";
        RH_LOG(Error) << text;
        RHAnalyticsUtil::logError(Error(std::string(kKVStoreManagerErrorDomain), -11, Value{{"info", text}}));
        return;
    }
    auto writer = notification_counts::writerFor(database());
    if (!writer) return;
    const std::string view = m->view();
    writer->asyncReadWrite([view](KVReadWriteTransaction& t) {
        std::vector<std::shared_ptr<RHONotification>> read;
        t.ext(view).enumerateGroup(std::string(RHONotification::kGroupAll),
                                   [&](const std::string&, const std::string& key, const KVObjectPtr& object, size_t,
                                       bool&) {
                                       auto n = object ? object->as<RHONotification>() : nullptr;
                                       if (!n || !n->notifyId()) {
                                           RH_LOG(Error) << "object not vaild";
                                           RHAnalyticsUtil::logError(Error(
                                               std::string(kKVStoreManagerErrorDomain), -10,
                                               Value{{"notifId", key.empty() ? std::string("nil") : key},
                                                     {"type", n ? n->notifyType() : Value(-1)},
                                                     {"info", "unread notification enumerate failed"}}));
                                           return;
                                       }
                                       auto copy = n->copy();
                                       copy->setChecked(Value(1));
                                       read.push_back(std::move(copy));
                                   });
        for (const auto& n : read) {
            t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), RHONotification::collectionName());
        }
    });
}

// --- friends' unread messages

RHFriendUnreadCountModel::RHFriendUnreadCountModel() : RHFriendUnreadCountModel(StoreSeams::messagingEngine()) {}

RHFriendUnreadCountModel::RHFriendUnreadCountModel(std::shared_ptr<RHMessagingEngine> engine) : engine_(std::move(engine)) {
    const Observable<int64_t>* count = engine_ ? engine_->friendUnreadCount() : nullptr;
    if (!count) return;
    engineSubscription_ = count->value().subscribe([this](const int64_t& value) { friendUnread_.set(value); });
}

// --- tab badge

std::shared_ptr<RHTabbarNotificationUnreadCountViewModel> RHTabbarNotificationUnreadCountViewModel::create() {
    std::shared_ptr<RHTabbarNotificationUnreadCountViewModel> vm(new RHTabbarNotificationUnreadCountViewModel());
    std::weak_ptr<RHTabbarNotificationUnreadCountViewModel> weak = vm;
    NotificationCenterAddition::registerNewNotifactionNumberNotificationWithSelector(
        [weak](const Notification&) {
            if (auto self = weak.lock()) self->updateBadge();
        },
        vm.get());
    vm->unreadVM_ = std::make_shared<RHFriendUnreadCountModel>();
    vm->countVM_ = RHNotificationCountModel::create();
    auto update = [weak](const int64_t&) {
        if (auto self = weak.lock()) self->updateBadge();
    };
    vm->friendSubscription_ = vm->unreadVM_->friendUnreadCount().value().subscribe(update);
    vm->countSubscription_ = vm->countVM_->unreadNotificationCount().value().subscribe(update);
    return vm;
}

RHTabbarNotificationUnreadCountViewModel::~RHTabbarNotificationUnreadCountViewModel() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

void RHTabbarNotificationUnreadCountViewModel::updateBadge() {
    const int64_t notifications = countVM_ ? countVM_->unreadNotificationCount().get() : 0;
    const int64_t messages = unreadVM_ ? unreadVM_->friendUnreadCount().get() : 0;
    badge_.set(notifications + messages);
}

// --- per-user holder

std::shared_ptr<RHUserViewModelManager> RHUserViewModelManager::shareInstance() {
    std::lock_guard lock(notification_counts::holderMutex());
    auto& h = notification_counts::holder();
    if (!h) h = std::make_shared<RHUserViewModelManager>();
    return h;
}

void RHUserViewModelManager::resetInstance() {
    std::shared_ptr<RHUserViewModelManager> old;
    std::lock_guard lock(notification_counts::holderMutex());
    old = std::move(notification_counts::holder());
    notification_counts::holder().reset();
}
RH_TESTING_RESET(Screens, [] { RHUserViewModelManager::resetInstance(); });

std::shared_ptr<RHNotificationCountModel> RHUserViewModelManager::notificationCountVM() {
    std::lock_guard lock(mutex_);
    if (!countVM_) countVM_ = RHNotificationCountModel::create();
    return countVM_;
}

std::shared_ptr<RHNotificationManagerViewModel> RHUserViewModelManager::notificationManagerVM() {
    std::lock_guard lock(mutex_);
    if (!managerVM_) managerVM_ = RHNotificationManagerViewModel::create();
    return managerVM_;
}

std::shared_ptr<RHFollowRequestNotificationManagerViewModel> RHUserViewModelManager::followRequestNotificationManagerVM() {
    std::lock_guard lock(mutex_);
    if (!followRequestVM_) followRequestVM_ = RHFollowRequestNotificationManagerViewModel::create();
    return followRequestVM_;
}

void installNotificationTrimOnCacheCleanUp() {
    RHVideoCacheUtil::setMessageCleaner(
        [] { RHUserViewModelManager::shareInstance()->notificationManagerVM()->clearMessages(); });
}

}  // namespace rh
