// RHConfigItemViewModel: the app-wide configuration lists, fetched from the service, cached in the
// common key-value database and published to the screens:
//
//   list         property         key        collection      row key        order                 reload-time key          interval
//   banners      configBanners    banners    "RHOBanner"     tag            position ascending    "reload_data_bannerList" 15 min
//   top songs    topSongList      topSong    "RHOTopSong"    trackId text   order ascending       "reload_data_topSongs"   24 h
//   top users    topUsers         topUser    "topUser"       bid, else      likes descending      "reload_data_topUsers"   24 h
//                                                                userId text
//
// A cached fetch runs only when the list's reload time (user defaults) is missing or past. Only an
// accepted answer (its content a JSON array) replaces a list: its collection is emptied and refilled
// in one transaction, the property published and the reload time set to the fetch's start plus the
// interval. A failed fetch, or an answer whose content is not an array, keeps rows and property and
// removes the reload time so the next cached fetch runs. The chart list sources (src/lists) write
// the same collections and keys; every change of a collection whose property was read re-reads it.
//
// The artist block list: one RHOConfigItem stored under "data_key_artistBlackList" in
// "RHOConfigItem"; its content holds one name per line ("\n" or "\r\n"). A name matches a line when
// both are equal once without spaces and lower-cased as Unicode text (ICU; accents are kept).
//
// Main thread only; the observables publish on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Observable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/mapping/JSONAdapter.h"
#include "services/RHViewModel.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"

namespace rh {

class NQClient;

class RHConfigItemViewModel final : public RHViewModel, public std::enable_shared_from_this<RHConfigItemViewModel> {
public:
    using Rows = std::optional<std::vector<JSONModelPtr>>;
    static constexpr std::string_view kArtistBlackListKey = "data_key_artistBlackList";

    static std::shared_ptr<RHConfigItemViewModel> sharedInstance();
    // Forgets the shared instance and the test hooks.
    static void resetForTesting();
    // Tests: the clock the reload times are read and written by (Date::now by default).
    static void setNowSourceForTesting(std::function<Date()> now);

    ~RHConfigItemViewModel() override;

    void fetchConfigBannersFromServerWithCache(bool respectInterval);
    void fetchTopSongFromServerWithCache(bool respectInterval);
    void fetchTopUserFromServerWithCache(bool respectInterval);
    void fetchConfigBannersFromServer() { fetchConfigBannersFromServerWithCache(false); }
    void fetchTopSongFromServer() { fetchTopSongFromServerWithCache(false); }
    void fetchTopUserFromServer() { fetchTopUserFromServerWithCache(false); }
    void fetchArtistBlackListFromServer();
    // YES does nothing; NO fetches.
    void fetchArtistBlackListFromServerWithCache(bool cached);

    // The lists; banners and top users load from the database on first read, top songs only by a
    // fetch of this process.
    std::vector<std::shared_ptr<const RHOBanner>> configBanners();
    std::vector<std::shared_ptr<const RHOUser>> topUsers();
    std::optional<std::vector<std::shared_ptr<const RHOTopSong>>> topSongList() const;
    // Every new value of a list (nullopt until read or fetched).
    const Observable<Rows>& configBannersObservable() const { return lists_[kBanners].property; }
    const Observable<Rows>& topSongListObservable() const { return lists_[kTopSongs].property; }
    const Observable<Rows>& topUsersObservable() const { return lists_[kTopUsers].property; }

    std::shared_ptr<const RHOConfigItem> artistBlackList();
    bool artistBlackListContains(std::string_view artist);

private:
    enum ListIndex : size_t { kBanners = 0, kTopSongs = 1, kTopUsers = 2 };
    struct List {
        std::string collection;
        std::string reloadKey;
        double interval = 0;
        Observable<Rows> property;
    };

    RHConfigItemViewModel();
    void init();
    void fetchList(ListIndex index, bool respectInterval);
    void acceptList(ListIndex index, const Value& answer, Date started);
    void reread(ListIndex index);
    static std::string rowKey(ListIndex index, const JSONModel& model);
    static void sortRows(ListIndex index, std::vector<JSONModelPtr>& rows);
    void databaseConnectionDidUpdate(const Notification& notification);

    std::shared_ptr<KVConnection> ui_;
    std::shared_ptr<KVConnection> bgWrite_;
    std::shared_ptr<KVDatabase> database_;
    List lists_[3];
    std::shared_ptr<const RHOConfigItem> blackList_;
};

}  // namespace rh
