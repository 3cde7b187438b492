// The leaderboards: the top songs and top users charts, each published by the service as one
// configuration item and kept in the common key-value database, one chart per collection.
//
//                   collection         key                          view ("all")            reload-time key
//   top songs       "RHOTopSong"       trackId ("%zd")              "topSong_List", order    "reload_data_topSongs"
//   top users       "topUser"          bid, else userId as text     "topUser_List", likes ↓  "reload_data_topUsers"
//
// A refresh asks the chart (sign-in required). Only an accepted answer (the newest request's, with
// its content a JSON array) replaces the chart: the collection is emptied and the rows stored in
// one transaction, and once they are stored the reload time (when the request was configured + 24 h)
// is set in the user defaults. A superseded, failed, unreadable or unstored answer leaves both the
// chart and the reload time.
// One section; has-more NO. Main thread only; make with create<T>().
#pragma once

#include <optional>
#include <string>

#include "api/RHORequest.h"
#include "lists/NQKVStoreNetworkingFetchedResultsController.h"
#include "platform/base/Date.h"

namespace rh {

class RHTopChartFetchedResultsController : public RHKVStoreNetworkingFetchedResultsController {
public:
    static constexpr double kReloadInterval = 24 * 60 * 60;

    size_t numberOfSections() const override { return 1; }
    bool hasMore() const override { return false; }
    bool shouldClearPreviousDataOnRefresh() const override { return true; }
    std::shared_ptr<RHOKVStoreManager> storeManager() const override;
    std::shared_ptr<KVViewMappings> viewMappings() const override;
    Result<NQObjectArray> dataFromReturnedRefreshObject(const Value& answer) override;
    Result<NQObjectArray> dataFromReturnedLoadMoreObject(const Value& answer) override;
    void configureRefreshServerRequest(NQRequest& request) override;
    void configureLoadMoreServerRequest(NQRequest& request) override { configureRefreshServerRequest(request); }

    // The user-defaults key of the chart's reload time.
    virtual std::string reloadTimeKey() const = 0;
    // When the last request was configured.
    std::optional<Date> configuredAt() const { return configuredAt_; }

protected:
    virtual void fillChartRequest(RHORequest& request) const = 0;
    void didAcceptRefreshAnswer() override;

private:
    std::optional<Date> configuredAt_;
    mutable std::shared_ptr<RHOKVStoreManager> common_;
};

class RHTopSongFetchedResultsController final : public RHTopChartFetchedResultsController {
public:
    std::string viewKey() const override { return "topSong_List"; }
    std::shared_ptr<KVExtension> databaseView() const override;
    std::string collectionKey() const override;
    std::string identifierKeyForObject(const NQObject& row) const override;
    NQItemComparator itemHasSameIdentifierComparator() const override;
    std::string reloadTimeKey() const override { return "reload_data_topSongs"; }

protected:
    void fillChartRequest(RHORequest& request) const override { request.getConfigTopSong(); }
};

class RHTopUserFetchedResultsController final : public RHTopChartFetchedResultsController {
public:
    std::string viewKey() const override { return "topUser_List"; }
    std::shared_ptr<KVExtension> databaseView() const override;
    std::string collectionKey() const override { return "topUser"; }
    std::string identifierKeyForObject(const NQObject& row) const override;
    NQItemComparator itemHasSameIdentifierComparator() const override;
    std::string reloadTimeKey() const override { return "reload_data_topUsers"; }

protected:
    void fillChartRequest(RHORequest& request) const override { request.getConfigTopUser(); }
};

}  // namespace rh
