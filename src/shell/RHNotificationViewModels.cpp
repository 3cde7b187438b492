#include "shell/RHNotificationViewModels.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "api/UserActions.h"
#include "common/CachePaths.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/Predicate.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVTransaction.h"
#include "services/RHKVNotifications.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "store/User.h"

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

// Rows findUserRow found on the main-queue context, by attribute and value. Every inbox row asks
// for its sender's row each time it is configured (and again when it is sized), and each fetch is a
// trip to the store's queue and SQLite for the same few senders. A remembered row is answered only
// while it is what the fetch would answer: the context holds no unsaved changes (a fetch would see
// them), and the row is still the context's registered, live object; any save of the context or
// merge into it forgets every row. Main thread only; misses are not remembered (the caller makes
// and saves the row, which clears the memo anyway).
class UserRowMemo {
public:
    static UserRowMemo& shared() {
        static UserRowMemo* memo = new UserRowMemo();  // never destroyed: rows outlive no store at exit
        return *memo;
    }

    static bool usable(const ManagedObjectContext& context) {
        return context.concurrency() == ContextConcurrency::MainQueue && isMainThread();
    }

    static std::optional<std::string> keyOf(const char* attribute, const Value& value) {
        if (value.isInt()) return std::string(attribute) + '\x1f' + "i" + std::to_string(value.int64Value());
        if (const std::string* text = value.ifString()) return std::string(attribute) + '\x1f' + "s" + *text;
        return std::nullopt;
    }

    std::shared_ptr<User> find(ManagedObjectContext& context, const std::string& key) {
        if (context_.lock().get() != &context || context.hasChanges()) return nullptr;
        auto it = rows_.find(key);
        if (it == rows_.end()) return nullptr;
        const auto& row = it->second;
        if (row->isDeleted() || context.objectRegisteredForID(row->objectID()) != row) {
            rows_.erase(it);
            return nullptr;
        }
        return row;
    }

    void remember(ManagedObjectContext& context, const std::string& key, std::shared_ptr<User> row) {
        if (context.hasChanges()) return;
        if (context_.lock().get() != &context) {
            rows_.clear();
            changes_ = {};
            context_ = context.weak_from_this();
            changes_ = context.observeChanges([this](const ContextChanges&) { rows_.clear(); });
        }
        if (rows_.size() >= kLimit) rows_.clear();
        rows_[key] = std::move(row);
    }

private:
    static constexpr size_t kLimit = 2048;
    std::weak_ptr<ManagedObjectContext> context_;
    Subscription changes_;
    std::unordered_map<std::string, std::shared_ptr<User>> rows_;
};

// The first `User` row of the server-data store whose `attribute` equals `value`.
std::shared_ptr<User> findUserRow(ManagedObjectContext& context, const char* attribute, const Value& value) {
    const bool memoUsable = UserRowMemo::usable(context);
    const auto key = memoUsable ? UserRowMemo::keyOf(attribute, value) : std::nullopt;
    if (key) {
        if (auto row = UserRowMemo::shared().find(context, *key)) return row;
    }
    FetchRequest request;
    request.entityName = "User";
    request.predicate = Predicate::equal(attribute, value);
    auto fetched = context.fetchFirst(request);
    auto row = fetched.ok() ? std::dynamic_pointer_cast<User>(*fetched) : nullptr;
    if (row && key) UserRowMemo::shared().remember(context, *key, row);
    return row;
}

// A new `User` row filled from the sender (not saved); nullptr when the store refuses it.
std::shared_ptr<User> makeUserRow(ManagedObjectContext& context, const RHOUser& sender) {
    auto made = context.insertNewObject("User");
    auto row = made.ok() ? std::dynamic_pointer_cast<User>(*made) : nullptr;
    if (!row) {
        RH_LOG(Error) << "sender row not made";
        return nullptr;
    }
    RHOInboxListSupport::copySenderToUserRow(sender, *row);
    return row;
}

std::optional<std::string> absolute(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    return convertToAbosolutePath(*path);
}

Value optionalValue(const std::optional<bool>& v) { return v ? Value(*v) : Value(); }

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

std::optional<std::string> RHNotificationViewModel::refImgURL() const {
    return notification_view_models::absolute(object_->refImgPath());
}

std::optional<std::string> RHNotificationViewModel::notifyByBid() const {
    auto sender = object_->notifyBy();
    return sender ? sender->bid() : std::nullopt;
}

Value RHNotificationViewModel::notifyByUserId() const {
    auto sender = object_->notifyBy();
    return sender ? sender->userId() : Value();
}

std::optional<std::string> RHNotificationViewModel::notifyByImgURL() const {
    auto sender = object_->notifyBy();
    return sender ? notification_view_models::absolute(sender->icon()) : std::nullopt;
}

bool RHNotificationViewModel::isNotifyBySecret() const {
    auto sender = object_->notifyBy();
    return sender && sender->secret().boolValue();
}

Value RHNotificationViewModel::senderRelation(std::optional<bool> (_User::*fromRow)() const,
                                              const Value& (RHOUser::*fromSender)() const) {
    if (auto row = cachedNotifyBy()) return notification_view_models::optionalValue(((*row).*fromRow)());
    auto sender = object_->notifyBy();
    return sender ? ((*sender).*fromSender)() : Value();
}

Value RHNotificationViewModel::notifyByFollowed() { return senderRelation(&_User::followed, &RHOUser::followed); }

Value RHNotificationViewModel::notifyByFollowing() { return senderRelation(&_User::following, &RHOUser::following); }

Value RHNotificationViewModel::notifyByfollowRequested() {
    return senderRelation(&_User::followRequested, &RHOUser::followRequested);
}

Value RHNotificationViewModel::notifyByFeaturedScope() {
    if (auto row = cachedNotifyBy()) {
        auto featured = row->featured();
        return featured ? Value(int64_t(*featured)) : Value();
    }
    auto sender = object_->notifyBy();
    return sender ? sender->featuredScope() : Value();
}

Value RHNotificationViewModel::notifyToUserId() const {
    auto recipient = object_->notifyTo();
    return recipient ? recipient->userId() : Value();
}

std::optional<std::string> RHNotificationViewModel::notifyToImgURL() const {
    auto recipient = object_->notifyTo();
    return recipient ? notification_view_models::absolute(recipient->icon()) : std::nullopt;
}

Value RHNotificationViewModel::notifyToFeaturedScope() const {
    auto recipient = object_->notifyTo();
    return recipient ? recipient->featuredScope() : Value();
}

void RHNotificationViewModel::setChecked(bool checked) {
    auto copy = object_->copy();
    copy->setChecked(Value(checked ? 1 : 0));
    object_ = std::move(copy);
}

std::shared_ptr<User> RHNotificationViewModel::cachedNotifyBy() {
    if (notifyByResolved_) return cachedNotifyBy_;
    notifyByResolved_ = true;
    auto sender = object_->notifyBy();
    auto context = AppContext::remoteContext();
    if (!sender || !context) return nullptr;
    const std::string bid = sender->bid().value_or("");
    // A sender with neither id names no account: no row is looked up or made for it.
    if (sender->userId().isNull() && bid.empty()) return nullptr;
    auto row = !sender->userId().isNull() ? notification_view_models::findUserRow(*context, "userID", sender->userId())
                                          : notification_view_models::findUserRow(*context, "bid", Value(bid));
    if (!row) {
        row = notification_view_models::makeUserRow(*context, *sender);
        if (!row) return nullptr;
        if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
            RH_LOG(Error) << "sender row not saved: " << saved.error().localizedDescription();
        }
    }
    cachedNotifyBy_ = std::move(row);
    return cachedNotifyBy_;
}

void RHNotificationViewModel::showSender(const User& row) {
    auto copy = object_->copy();
    copy->setNotifyBy(RHOUser::fromPropertyDictionary(row.toNewUser()));
    object_ = std::move(copy);
    relationKnown_ = true;
    relation_.set(currentRelation());
}

Value RHNotificationViewModel::currentRelation() {
    return Value{{"followed", notifyByFollowed()},
                 {"following", notifyByFollowing()},
                 {"followRequested", notifyByfollowRequested()}};
}

const Observable<Value>& RHNotificationViewModel::notifyByRelation() {
    if (!relationKnown_) {
        relationKnown_ = true;
        relation_.set(currentRelation());
    }
    return relation_;
}

void RHNotificationViewModel::followBack() {
    auto sender = object_->notifyBy();
    auto context = AppContext::remoteContext();
    if (!sender || !context) return;
    const std::optional<std::string> bid = notifyByBid();
    std::shared_ptr<User> row;
    if (bid && !bid->empty()) {
        row = notification_view_models::findUserRow(*context, "bid", Value(*bid));
    } else if (!notifyByUserId().isNull()) {
        row = notification_view_models::findUserRow(*context, "userID", notifyByUserId());
    }
    if (!row) row = notification_view_models::makeUserRow(*context, *sender);
    if (!row) return;
    // A followed sender or a pending request is undone; anyone else is followed.
    const bool undo = row->followedValue() || row->followRequestedValue();
    std::weak_ptr<RHNotificationViewModel> weak = weak_from_this();
    auto succeeded = [weak, row](const MappingResult&) {
        if (auto self = weak.lock()) {
            self->showSender(*row);
            self->save();
        }
    };
    auto failed = [weak, row](const Error&) {
        if (auto self = weak.lock()) self->showSender(*row);
    };
    if (undo) {
        UserActions::unFollowByCurrentUser(row, std::move(succeeded), std::move(failed));
    } else {
        UserActions::followByCurrentUser(row, std::move(succeeded), std::move(failed));
    }
    showSender(*row);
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
    const std::string senderBid = sender ? sender->bid().value_or("") : std::string();
    const std::optional<std::string> senderText =
        senderId.isNull() ? std::nullopt : std::optional<std::string>(senderId.stringValue());
    std::weak_ptr<RHNotificationViewModel> weak = weak_from_this();
    auto succeeded = [weak, accept, id, senderId, senderBid](const MappingResult&) {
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
        auto context = accept ? AppContext::remoteContext() : nullptr;
        if (context && (!senderId.isNull() || !senderBid.empty())) {
            auto row = !senderId.isNull() ? notification_view_models::findUserRow(*context, "userID", senderId)
                                          : notification_view_models::findUserRow(*context, "bid", Value(senderBid));
            if (row) {
                (void)row->setValueForKey("followRequested", Value());
                (void)row->setValueForKey("following", Value(true));
                (void)context->saveToPersistentStoreAndWait();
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

std::shared_ptr<RHNotificationManagerViewModel> RHNotificationManagerViewModel::create(
    std::shared_ptr<KVDatabase> database) {
    std::shared_ptr<RHNotificationManagerViewModel> vm(new RHNotificationManagerViewModel());
    vm->setUp(std::move(database));
    return vm;
}

RHNotificationManagerViewModel::~RHNotificationManagerViewModel() {
    if (database_) NotificationCenter::defaultCenter().removeObserver(this);
}

void RHNotificationManagerViewModel::setUp(std::shared_ptr<KVDatabase> database) {
    if (!database) {
        if (auto manager = RHOKVStoreManager::userInstance()) database = manager->database();
    }
    const std::vector<std::string> groups{std::string(RHONotification::kGroupAll)};
    priorityMapping_ = std::make_shared<KVViewMappings>(groups, std::string(RHONotification::kViewImportant));
    allMapping_ = std::make_shared<KVViewMappings>(groups, std::string(RHONotification::kViewAll));
    if (!database) return;
    database_ = std::move(database);
    notification_view_models::ensureView(*database_, RHONotification::kViewImportant,
                                         RHONotification::databaseViewImportant());
    notification_view_models::ensureView(*database_, RHONotification::kViewAll, RHONotification::databaseViewAll());
    KVConnectionOptions options;
    options.name = "notificationManagerModel_uiReadonlyConnection";
    options.objectCacheLimit = 500;
    options.metadataCacheLimit = 500;
    options.readOnly = true;
    uiReadonlyConnection_ = database_->newConnection(options);
    uiReadonlyConnection_->enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    uiReadonlyConnection_->beginLongLivedReadTransaction();
    updateMappings();
    std::weak_ptr<RHNotificationManagerViewModel> weak = weak_from_this();
    NotificationCenter::defaultCenter().addObserver(this, std::string(kUIDatabaseConnectionDidUpdateNotification),
                                                    database_.get(), [weak](const Notification&) {
                                                        auto self = weak.lock();
                                                        if (!self) return;
                                                        self->uiReadonlyConnection_->beginLongLivedReadTransaction();
                                                        self->updateMappings();
                                                    });
}

void RHNotificationManagerViewModel::updateMappings() {
    auto priority = priorityMapping_;
    auto all = allMapping_;
    auto status = uiReadonlyConnection_->read([priority, all](KVReadTransaction& t) {
        priority->updateWithTransaction(t);
        all->updateWithTransaction(t);
    });
    if (!status.ok()) RH_LOG(Warning) << "notification views unreadable: " << status.error().localizedDescription();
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
