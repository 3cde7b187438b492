#include "services/RHKVStoreViewModel.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/base/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVTransaction.h"
#include "services/RHKVNotifications.h"
#include "store/RHOKVStoreManager.h"

namespace rh {

RHKVStoreViewModel::RHKVStoreViewModel(std::shared_ptr<KVDatabase> database) : database_(std::move(database)) {
    if (!database_) {
        if (auto manager = RHOKVStoreManager::userInstance()) database_ = manager->database();
    }
}

RHKVStoreViewModel::~RHKVStoreViewModel() { NotificationCenter::defaultCenter().removeObserver(this); }

std::string RHKVStoreViewModel::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : mangled;
    std::free(demangled);
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

void RHKVStoreViewModel::init() {
    useNewConnection_ = true;
    setupViewMappings();
    if (!database_) return;
    uiReadonlyConnection_ = databaseUIReadonlyConnection();
    auto mappings = mappings_;
    auto status = uiReadonlyConnection_->read([mappings](KVReadTransaction& t) { mappings->updateWithTransaction(t); });
    if (!status.ok()) RH_LOG(Warning) << className() << ": view unreadable: " << status.error().localizedDescription();
    std::weak_ptr<RHKVStoreViewModel> weak = weak_from_this();
    NotificationCenter::defaultCenter().addObserver(this, std::string(kUIDatabaseConnectionDidUpdateNotification),
                                                    database_.get(), [weak](const Notification& n) {
                                                        if (auto self = weak.lock()) self->databaseConnectionDidUpdate(n);
                                                    });
}

std::shared_ptr<KVConnection> RHKVStoreViewModel::databaseUIReadonlyConnection() {
    KVConnectionOptions options;
    options.name = className() + "_uiReadonlyConnection";
    options.objectCacheLimit = 500;
    options.metadataCacheLimit = 500;
    options.readOnly = true;
    auto connection = database_->newConnection(options);
    connection->enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    connection->beginLongLivedReadTransaction();
    return connection;
}

std::shared_ptr<KVViewMappings> RHKVStoreViewModel::viewMappings() const {
    return std::make_shared<KVViewMappings>(std::vector<std::string>{"all"}, viewKey());
}

void RHKVStoreViewModel::setupViewMappings() {
    if (database_ && !database_->registeredExtension(viewKey())) {
        if (auto view = databaseView()) {
            auto registered = database_->registerExtension(std::move(view), viewKey());
            // Another object may have registered the same name first: that view serves as well.
            if (!registered.ok() && !database_->registeredExtension(viewKey())) {
                RH_LOG(Error) << className() << ": view " << viewKey()
                              << " not registered: " << registered.error().localizedDescription();
            }
        }
    }
    mappings_ = viewMappings();
}

void RHKVStoreViewModel::databaseConnectionDidUpdate(const Notification& notification) {
    if (!uiReadonlyConnection_) return;
    std::vector<std::shared_ptr<KVChangeList>> records;
    if (useNewConnection_) {
        if (auto changes = uiReadonlyConnection_->beginLongLivedReadTransaction()) records.push_back(std::move(changes));
    } else {
        records = changeListsFromUserInfo(notification.userInfo);
    }
    bool changed = false;
    for (const auto& changes : records) {
        auto viewChanges = uiReadonlyConnection_->viewChanges(viewKey(), *changes, *mappings_);
        if (!viewChanges.empty()) changed = true;
    }
    if (changed) mappingDataModified();
}

}  // namespace rh
