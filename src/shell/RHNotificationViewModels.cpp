#include "shell/RHNotificationViewModels.h"

#include <vector>

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/Predicate.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"

namespace rh {

namespace notification_view_models {

std::shared_ptr<KVConnection> userWriter() {
    auto manager = RHOKVStoreManager::userInstance();
    return manager ? manager->bgReadwriteConnection() : nullptr;
}

const std::string& collection() {
    static const std::string c = RHONotification::collectionName();
    return c;
}

bool isUnimportantType(int64_t type) { return type == 1 || type == 2 || type == 4 || type == 22; }

// Registers a view under its name when the database lacks it.
void ensureView(KVDatabase& database, std::string_view name, std::shared_ptr<KVExtension> view) {
    if (database.registeredExtension(name)) return;
    auto status = database.registerExtension(std::move(view), std::string(name));
    if (!status.ok() && !database.registeredExtension(name)) {
        RH_LOG(Error) << "view " << name << " not registered: " << status.error().localizedDescription();
    }
}

}  // namespace notification_view_models

std::shared_ptr<RHNotificationViewModel> RHNotificationViewModel::initWithModel(
    std::shared_ptr<const RHONotification> model) {
    if (!model) return nullptr;
    return std::shared_ptr<RHNotificationViewModel>(new RHNotificationViewModel(std::move(model)));
}

std::string RHNotificationViewModel::notifyByName() const {
    auto sender = object_->notifyBy();
    if (!sender) return {};
    const Value& handle = sender->fieldValue("handle").value;
    if (const std::string* h = handle.ifString(); h && !h->empty()) return *h;
    return sender->nickName().value_or("");
}

void RHNotificationViewModel::save() {
    auto writer = notification_view_models::userWriter();
    if (!writer || !object_->notifyId()) return;
    (void)writer->readWrite([&](KVReadWriteTransaction& t) {
        t.setObject(std::shared_ptr<const Archivable>(object_), *object_->notifyId(), notification_view_models::collection());
    });
}

void RHNotificationViewModel::deleteFromDb() {
    auto writer = notification_view_models::userWriter();
    if (!writer || !object_->notifyId()) return;
    (void)writer->readWrite([&](KVReadWriteTransaction& t) {
        t.removeObject(*object_->notifyId(), notification_view_models::collection());
    });
}

void RHNotificationViewModel::accecptFollowRequire() { decideFollowRequest(true); }
void RHNotificationViewModel::rejectFollowRequire() { decideFollowRequest(false); }

void RHNotificationViewModel::decideFollowRequest(bool accept) {
    decided_ = std::string(accept ? RHNotificationViewModelFollowRequestAccept : RHNotificationViewModelFollowRequestReject);
    const std::string id = notifyId();
    auto sender = object_->notifyBy();
    const Value senderId = sender ? sender->userId() : Value();
    const std::optional<std::string> senderText =
        senderId.isNull() ? std::nullopt : std::optional<std::string>(senderId.stringValue());
    std::weak_ptr<RHNotificationViewModel> weak = weak_from_this();
    auto succeeded = [weak, accept, id, senderId](const MappingResult&) {
        auto writer = notification_view_models::userWriter();
        if (writer) {
            (void)writer->readWrite([&](KVReadWriteTransaction& t) {
                const std::string& c = notification_view_models::collection();
                if (!accept) {
                    t.removeObject(id, c);
                    return;
                }
                auto storedObject = t.object(id, c);
                auto stored = storedObject ? storedObject->as<RHONotification>() : nullptr;
                if (!stored) return;
                auto copy = stored->copy();
                copy->setNotifyTime(Date::now());
                copy->setNotifyType(Value(1));
                if (auto by = stored->notifyBy()) {
                    auto senderCopy = by->copy();
                    senderCopy->setFollowing(Value(1));
                    senderCopy->setFollowRequested(Value());
                    copy->setNotifyBy(std::move(senderCopy));
                }
                t.setObject(std::shared_ptr<const Archivable>(std::move(copy)), id, c);
            });
        }
        if (accept && !senderId.isNull()) {
            if (auto context = AppContext::remoteContext()) {
                FetchRequest request;
                request.entityName = "User";
                request.predicate = Predicate::equal("userID", senderId);
                auto row = context->fetchFirst(request);
                if (row.ok() && *row) {
                    (void)(*row)->setValueForKey("followRequested", Value());
                    (void)(*row)->setValueForKey("following", Value(true));
                    (void)context->saveToPersistentStoreAndWait();
                }
            }
        }
        if (auto self = weak.lock()) self->status_.set(std::string(RHNotificationViewModelSendStatusSendSuccess));
    };
    auto failed = [weak](const Error&) {
        if (auto self = weak.lock()) self->status_.set(std::string(RHNotificationViewModelSendStatusSendFailed));
    };
    rhbuild::send(
        RHClient::sharedClient(),
        [accept, senderText](RHRequest& r) {
            if (accept) {
                acceptFollow(r, senderText);
            } else {
                rejectFollow(r, senderText);
            }
        },
        succeeded, failed);
    status_.set(std::string(RHNotificationViewModelSendStatusSending));
}

void RHNotificationManagerViewModel::clearMessages() {
    auto manager = RHOKVStoreManager::userInstance();
    if (!manager) return;
    auto& db = *manager->database();
    notification_view_models::ensureView(db, RHONotification::kViewAll, RHONotification::databaseViewAll());
    notification_view_models::ensureView(db, RHONotification::kViewImportant, RHONotification::databaseViewImportant());
    const std::string group(RHONotification::kGroupAll);
    auto status = manager->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
        std::vector<std::string> doomed;
        t.ext(RHONotification::kViewImportant)
            .enumerateGroup(group, [&](const std::string&, const std::string& key, const KVObjectPtr&, size_t, bool&) {
                doomed.push_back(key);
            }, kImportantKept);
        t.ext(RHONotification::kViewAll)
            .enumerateGroup(group,
                            [&](const std::string&, const std::string& key, const KVObjectPtr& object, size_t, bool&) {
                                auto n = object ? object->as<RHONotification>() : nullptr;
                                if (n && notification_view_models::isUnimportantType(n->notifyTypeValue())) {
                                    doomed.push_back(key);
                                }
                            },
                            kAllKept);
        for (const auto& key : doomed) t.removeObject(key, notification_view_models::collection());
    });
    if (!status.ok()) RH_LOG(Error) << "notification trim failed: " << status.error().localizedDescription();
}

std::shared_ptr<RHFollowRequestNotificationManagerViewModel> RHFollowRequestNotificationManagerViewModel::create(
    std::shared_ptr<KVDatabase> database) {
    auto vm = RHKVStoreViewModel::make<RHFollowRequestNotificationManagerViewModel>(std::move(database));
    vm->updateCount();
    return vm;
}

void RHFollowRequestNotificationManagerViewModel::updateCount() {
    const auto& m = mappings();
    count_.set(m && m->numberOfSections() > 0 ? int64_t(m->numberOfItemsInSection(0)) : 0);
}

void RHFollowRequestNotificationManagerViewModel::turnAllFollowRequestToFollowing() {
    auto writer = notification_view_models::userWriter();
    if (!writer) return;
    writer->asyncReadWrite([](KVReadWriteTransaction& t) {
        std::vector<std::shared_ptr<RHONotification>> converted;
        t.enumerateKeysAndObjectsInCollection(notification_view_models::collection(),
                                              [&](const std::string&, const KVObjectPtr& object, bool&) {
                                                  auto n = object ? object->as<RHONotification>() : nullptr;
                                                  if (!n || !n->notifyId() ||
                                                      n->notifyTypeValue() != RHONotification::kFollowRequestType) {
                                                      return;
                                                  }
                                                  auto copy = n->copy();
                                                  copy->setNotifyType(Value(1));
                                                  copy->setChecked(Value(1));
                                                  copy->setNotifyTime(Date::now());
                                                  converted.push_back(std::move(copy));
                                              });
        for (const auto& n : converted) {
            t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), notification_view_models::collection());
        }
    });
}

}  // namespace rh
