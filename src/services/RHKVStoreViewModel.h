// RHKVStoreViewModel: base of the view models that watch one view of the signed-in user's key-value
// database and must react when that view's rows change (notification counts, follow requests).
//
// On init() it registers the view when the database has none of that name (once per database and
// name: later objects reuse it), opens its own read-only connection (object and metadata caches of
// 500, named "<class>_uiReadonlyConnection", held in a long-lived read transaction whose implicit end
// is an error) and binds mappings with the one group "all" to that snapshot. On every
// "UIDatabaseConnectionDidUpdateNotification" of that database it moves its connection to the newest
// commit, asks the view for the section and row changes of the skipped commits, and calls
// mappingDataModified() when there is at least one. Between two notifications its reads stay on the
// snapshot of the last one.
//
// Subclasses override viewKey(), databaseView() and mappingDataModified(), and are made with
// RHKVStoreViewModel::make<T>(...) (which runs init() once the object is complete).
//
// Without a user database (nobody signed in, or it failed to open) the object has no connection:
// it reads nothing, its mappings report no rows and no change reaches the hook; it does not retry.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVExtension.h"
#include "platform/kvstore/KVViewMappings.h"
#include "services/RHViewModel.h"

namespace rh {

class KVDatabase;
struct Notification;

class RHKVStoreViewModel : public RHViewModel, public std::enable_shared_from_this<RHKVStoreViewModel> {
public:
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        std::shared_ptr<T> vm(new T(std::forward<Args>(args)...));
        vm->init();
        return vm;
    }
    ~RHKVStoreViewModel() override;

    // The subclass contract.
    virtual std::string viewKey() const { return {}; }
    virtual std::shared_ptr<KVExtension> databaseView() const { return nullptr; }
    virtual void mappingDataModified() {}

    const std::shared_ptr<KVViewMappings>& mappings() const { return mappings_; }
    const std::shared_ptr<KVConnection>& uiReadonlyConnection() const { return uiReadonlyConnection_; }
    bool useNewConnection() const { return useNewConnection_; }
    // The signed-in user's database this object watches (nullptr when none).
    const std::shared_ptr<KVDatabase>& database() const { return database_; }
    // The concrete class's name, for the connection's name.
    std::string className() const;

    void databaseConnectionDidUpdate(const Notification& notification);

protected:
    // nullptr: the signed-in user's database (RHOKVStoreManager::userInstance()).
    explicit RHKVStoreViewModel(std::shared_ptr<KVDatabase> database = nullptr);
    void init();

    std::shared_ptr<KVConnection> databaseUIReadonlyConnection();
    std::shared_ptr<KVViewMappings> viewMappings() const;
    void setupViewMappings();

private:
    std::shared_ptr<KVDatabase> database_;
    std::shared_ptr<KVViewMappings> mappings_;
    std::shared_ptr<KVConnection> uiReadonlyConnection_;
    bool useNewConnection_ = false;
};

}  // namespace rh
