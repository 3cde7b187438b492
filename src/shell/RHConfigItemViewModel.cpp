/*
 * Keeps three lists supplied by the server (banners, top songs, top users) and an artist block
 * list, each in memory and in the key-value store. A list fetch goes through fetchList to
 * acceptList, which replaces the stored collection, publishes the sorted rows and then records in
 * the user defaults when the next cached fetch is due. Database change notifications make lists
 * that are already in memory read their collection again. The block list takes a separate path
 * with no interval: it is stored as one item under a fixed key and loaded when first asked for.
 * Requests must start on the main thread.
 */
#include "shell/RHConfigItemViewModel.h"

#include <algorithm>
#include <mutex>

#include "api/RHOClient.h"
#include "api/RHORequest.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kvstore/KVTransaction.h"
#include "services/RHKVNotifications.h"
#include "store/RHOKVStoreManager.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace config_item_view_model {

// The mutex guards both the instance and the replaceable clock.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<RHConfigItemViewModel> instance;
    std::function<Date()> now;
};

Shared& shared() {
    static Shared s;
    return s;
}

Date now() {
    std::function<Date()> source;
    {
        std::lock_guard lock(shared().mutex);
        // The clock is copied under the lock and called after it is released, so a clock that
        // itself reaches the shared state cannot deadlock on the non-recursive mutex.
        source = shared().now;
    }
    return source ? source() : Date::now();
}

// A block-list line or an asked name, compared without spaces (U+0020) and lower-cased as Unicode
// text ("ÉMILE" matches "émile"; accents are not folded).
std::string normalisedArtist(std::string_view text) {
    // Dropping single bytes keeps UTF-8 text intact, because 0x20 never occurs inside a multi-byte
    // character.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ') out.push_back(c);
    }
    return toLowerUnicode(out);
}

// Gives the rows as their concrete type: a list not loaded yet gives an empty result, and rows of
// another class are left out.
template <class T>
std::vector<std::shared_ptr<const T>> typedRows(const RHConfigItemViewModel::Rows& rows) {
    std::vector<std::shared_ptr<const T>> out;
    if (!rows) return out;
    for (const auto& row : *rows) {
        if (auto typed = std::dynamic_pointer_cast<const T>(row)) out.push_back(std::move(typed));
    }
    return out;
}

// The models of a list answer's "result"."content"; nullopt when it is not an array.
std::optional<std::vector<JSONModelPtr>> modelsOfAnswer(const Value& answer) {
    const Value::Array* content = answer["result"]["content"].ifArray();
    // "No list" differs from an empty list: acceptList keeps the cached rows for the first and
    // replaces them with nothing for the second. Elements of other classes are skipped.
    if (!content) return std::nullopt;
    std::vector<JSONModelPtr> models;
    for (const Value& element : *content) {
        // References name their exact class.
        if (auto banner = element.ifReference<RHOBanner>()) models.push_back(std::move(banner));
        else if (auto song = element.ifReference<RHOTopSong>()) models.push_back(std::move(song));
        else if (auto user = element.ifReference<RHOUser>()) models.push_back(std::move(user));
    }
    return models;
}

}  // namespace config_item_view_model

std::shared_ptr<RHConfigItemViewModel> RHConfigItemViewModel::sharedInstance() {
    auto& s = config_item_view_model::shared();
    std::unique_lock lock(s.mutex);
    if (!s.instance) {
        // Construction and init run without the lock, so two threads may both build an instance.
        // The second check keeps whichever was installed first. init must follow the creation of
        // the shared_ptr, because it calls weak_from_this.
        lock.unlock();
        std::shared_ptr<RHConfigItemViewModel> made(new RHConfigItemViewModel());
        made->init();
        lock.lock();
        if (!s.instance) s.instance = std::move(made);
    }
    return s.instance;
}

void RHConfigItemViewModel::resetForTesting() {
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the destructor, which calls the notification center, runs with the mutex released.
    std::shared_ptr<RHConfigItemViewModel> old;
    auto& s = config_item_view_model::shared();
    std::lock_guard lock(s.mutex);
    old = std::move(s.instance);
    s.instance.reset();
    s.now = nullptr;
}
RH_TESTING_RESET(Screens, [] { RHConfigItemViewModel::resetForTesting(); });

void RHConfigItemViewModel::setNowSourceForTesting(std::function<Date()> now) {
    auto& s = config_item_view_model::shared();
    std::lock_guard lock(s.mutex);
    s.now = std::move(now);
}

// Intervals are in seconds: 900 for banners, 86400 for the two charts. The reload keys name dates
// kept in the user defaults, so renaming one forgets its date and the next cached fetch asks the
// server at once.
RHConfigItemViewModel::RHConfigItemViewModel() {
    lists_[kBanners].collection = RHOBanner::collectionName();
    lists_[kBanners].reloadKey = "reload_data_bannerList";
    lists_[kBanners].interval = 15 * 60;
    lists_[kTopSongs].collection = RHOTopSong::collectionName();
    lists_[kTopSongs].reloadKey = "reload_data_topSongs";
    lists_[kTopSongs].interval = 24 * 60 * 60;
    lists_[kTopUsers].collection = "topUser";
    lists_[kTopUsers].reloadKey = "reload_data_topUsers";
    lists_[kTopUsers].interval = 24 * 60 * 60;
}

RHConfigItemViewModel::~RHConfigItemViewModel() { NotificationCenter::defaultCenter().removeObserver(this); }

void RHConfigItemViewModel::init() {
    auto common = RHOKVStoreManager::commonInstance();
    // Without the common store there is no connection and no observer: fetched lists then live in
    // memory alone, and reread does nothing.
    if (!common) return;
    database_ = common->database();
    ui_ = common->uiReadonlyConnection();
    bgWrite_ = common->bgReadwriteConnection();
    std::weak_ptr<RHConfigItemViewModel> weak = weak_from_this();
    // Only notifications posted for this database are wanted. The block holds a weak reference so
    // that the registration doesn't keep the object alive, and `this` is the token the destructor
    // removes it by.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kUIDatabaseConnectionDidUpdateNotification),
                                                    database_.get(), [weak](const Notification& n) {
                                                        if (auto self = weak.lock()) self->databaseConnectionDidUpdate(n);
                                                    });
}

void RHConfigItemViewModel::fetchConfigBannersFromServerWithCache(bool respectInterval) {
    fetchList(kBanners, respectInterval);
}
void RHConfigItemViewModel::fetchTopSongFromServerWithCache(bool respectInterval) { fetchList(kTopSongs, respectInterval); }
void RHConfigItemViewModel::fetchTopUserFromServerWithCache(bool respectInterval) { fetchList(kTopUsers, respectInterval); }

// Asks the server for one list, unless respectInterval is set and the recorded date has not
// passed. A forced fetch ignores the date but still records a new one when it succeeds.
void RHConfigItemViewModel::fetchList(ListIndex index, bool respectInterval) {
    RH_DCHECK_MAIN_THREAD();
    const Date started = config_item_view_model::now();
    const List& list = lists_[index];
    if (respectInterval) {
        const Value next = UserDefaults::standard().objectForKey(list.reloadKey);
        // A banner fetch started at 12:00 and accepted records 12:15: a cached fetch at 12:15
        // exactly still returns here, and one a moment later goes on. A missing value, or one that
        // is not a date, counts as due.
        if (const Date* at = next.ifDate(); at && !(*at < started)) return;
    }
    // A pending request doesn't keep the view model alive, and an answer arriving after it is gone
    // is dropped. The failure block needs just the key, which it holds by value, and clears it so
    // that the next cached fetch tries again.
    std::weak_ptr<RHConfigItemViewModel> weak = weak_from_this();
    const std::string reloadKey = list.reloadKey;
    auto request = RHORequest::requestWithSuccessBlock(
        [weak, index, started, reloadKey](const Value& answer) {
            if (auto self = weak.lock()) {
                self->acceptList(index, answer, started);
            }
        },
        [reloadKey](const Error&) { UserDefaults::standard().removeObjectForKey(reloadKey); });
    switch (index) {
        case kBanners: request->getConfigBanners(); break;
        case kTopSongs: request->getConfigTopSong(); break;
        case kTopUsers: request->getConfigTopUser(); break;
    }
    RHOClient::socialClient()->enqueueRequest(request);
}

// Stores first, publishes second and records the date last, so a failure on the way leaves the
// list in memory as it was and the next cached fetch due.
void RHConfigItemViewModel::acceptList(ListIndex index, const Value& answer, Date started) {
    List& list = lists_[index];
    auto models = config_item_view_model::modelsOfAnswer(answer);
    if (!models) {
        // Not a list: the cached one stays, and the next cached fetch asks again.
        RH_LOG(Warning) << "configuration list " << list.collection << " answered without a list; kept";
        UserDefaults::standard().removeObjectForKey(list.reloadKey);
        return;
    }
    if (bgWrite_) {
        auto status = bgWrite_->readWrite([&](KVReadWriteTransaction& t) {
            // Clearing and refilling share one transaction, so rows the server no longer sends
            // disappear and readers don't meet a half-filled collection.
            t.removeAllObjectsInCollection(list.collection);
            for (const auto& model : *models) {
                t.setObject(std::static_pointer_cast<const Archivable>(model), rowKey(index, *model), list.collection);
            }
        });
        if (!status.ok()) {
            RH_LOG(Error) << "configuration list " << list.collection
                          << " not stored: " << status.error().localizedDescription();
            UserDefaults::standard().removeObjectForKey(list.reloadKey);
            return;
        }
    }
    // The rows were stored without their order. It follows from fields of the models, so reread
    // can rebuild it with the same sort.
    sortRows(index, *models);
    list.property.set(std::move(models));
    // Counted from the start of the request, not from the arrival of the answer.
    UserDefaults::standard().setObject(Value(started.addingSeconds(list.interval)), list.reloadKey);
}

std::string RHConfigItemViewModel::rowKey(ListIndex index, const JSONModel& model) {
    switch (index) {
        case kBanners: return static_cast<const RHOBanner&>(model).tag().value_or("");
        case kTopSongs: return std::to_string(static_cast<const RHOTopSong&>(model).trackId());
        case kTopUsers: {
            // The chart list's key for the same collection: `bid`, else `userId` in decimal.
            const auto& user = static_cast<const RHOUser&>(model);
            // A user with bid "ab" is stored under "ab"; one whose bid is missing or empty and
            // whose userId is 42 is stored under "42".
            if (auto bid = user.bid(); bid && !bid->empty()) return *bid;
            return user.userId().stringValue();
        }
    }
    return {};
}

// Banners and songs ascend by position and order, while users descend by like count: 5, 12, 9
// becomes 12, 9, 5. Rows that compare equal keep their incoming order, which after a reread is the
// store's enumeration order. The comparisons must stay strict, as std::stable_sort requires.
void RHConfigItemViewModel::sortRows(ListIndex index, std::vector<JSONModelPtr>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [index](const JSONModelPtr& a, const JSONModelPtr& b) {
        switch (index) {
            case kBanners:
                return static_cast<const RHOBanner&>(*a).position() < static_cast<const RHOBanner&>(*b).position();
            case kTopSongs:
                return static_cast<const RHOTopSong&>(*a).order() < static_cast<const RHOTopSong&>(*b).order();
            case kTopUsers:
                return static_cast<const RHOUser&>(*a).klippetLikedNum().doubleValue() >
                       static_cast<const RHOUser&>(*b).klippetLikedNum().doubleValue();
        }
        return false;
    });
}

// Replaces the list in memory with what the UI connection sees in the collection. Stored objects
// that are not JSON models are skipped, and an empty collection publishes an empty list.
void RHConfigItemViewModel::reread(ListIndex index) {
    if (!ui_) return;
    List& list = lists_[index];
    std::vector<JSONModelPtr> rows;
    (void)ui_->read([&](KVReadTransaction& t) {
        t.enumerateKeysAndObjectsInCollection(list.collection, [&](const std::string&, const KVObjectPtr& o, bool&) {
            if (auto model = std::dynamic_pointer_cast<const JSONModel>(o ? o->model() : nullptr)) {
                rows.push_back(std::move(model));
            }
        });
    });
    sortRows(index, rows);
    list.property.set(std::move(rows));
}

void RHConfigItemViewModel::databaseConnectionDidUpdate(const Notification& notification) {
    if (!ui_) return;
    for (ListIndex index : {kTopUsers, kBanners, kTopSongs}) {
        // A list nobody has loaded is left alone; for banners and users the first reader loads it
        // anyway.
        if (!lists_[index].property.get()) continue;
        bool touched = false;
        // A notification can carry several change lists. One hit is enough, and the collection is
        // read once however many there are.
        for (const auto& changes : changeListsFromUserInfo(notification.userInfo)) {
            if (changes && changes->hasChangeForCollection(lists_[index].collection)) touched = true;
        }
        if (touched) reread(index);
    }
}

// Loads from the store on first use, so banners saved by an earlier run show before any fetch has
// answered.
std::vector<std::shared_ptr<const RHOBanner>> RHConfigItemViewModel::configBanners() {
    if (!lists_[kBanners].property.get()) reread(kBanners);
    return config_item_view_model::typedRows<RHOBanner>(lists_[kBanners].property.get());
}

std::vector<std::shared_ptr<const RHOUser>> RHConfigItemViewModel::topUsers() {
    if (!lists_[kTopUsers].property.get()) reread(kTopUsers);
    return config_item_view_model::typedRows<RHOUser>(lists_[kTopUsers].property.get());
}

// Unlike the banners and users, this doesn't fall back to the store: it answers nullopt until a
// fetched song list has been accepted, which callers can tell apart from an empty list.
std::optional<std::vector<std::shared_ptr<const RHOTopSong>>> RHConfigItemViewModel::topSongList() const {
    if (!lists_[kTopSongs].property.get()) return std::nullopt;
    return config_item_view_model::typedRows<RHOTopSong>(lists_[kTopSongs].property.get());
}

// With true no request is made, and readers rely on the stored item that artistBlackList loads.
void RHConfigItemViewModel::fetchArtistBlackListFromServerWithCache(bool cached) {
    if (!cached) fetchArtistBlackListFromServer();
}

void RHConfigItemViewModel::fetchArtistBlackListFromServer() {
    RH_DCHECK_MAIN_THREAD();
    std::weak_ptr<RHConfigItemViewModel> weak = weak_from_this();
    auto request = RHORequest::requestWithSuccessBlock(
        [weak](const Value& answer) {
            auto self = weak.lock();
            auto item = answer["result"].ifReference<RHOConfigItem>();
            if (!self || !item) return;
            if (self->bgWrite_) {
                auto status = self->bgWrite_->readWrite([&](KVReadWriteTransaction& t) {
                    // The removal must come before the write: if the item's own key equals the
                    // fixed key, the opposite order would delete the item just stored.
                    if (auto key = item->itemKey()) t.removeObject(*key, RHOConfigItem::collectionName());
                    t.setObject(std::shared_ptr<const Archivable>(item), kArtistBlackListKey, RHOConfigItem::collectionName());
                });
                if (!status.ok()) return;
            }
            // Reached once the item is stored, or when there is no store at all; after a failed
            // write the previous block list stays in use.
            self->blackList_ = item;
        },
        [](const Error&) {});
    request->getConfigArtistBlackList();
    RHOClient::socialClient()->enqueueRequest(request);
}

// Reads the store until an item is found and then answers from memory. While none is stored it
// returns null and looks again at each call.
std::shared_ptr<const RHOConfigItem> RHConfigItemViewModel::artistBlackList() {
    if (!blackList_ && bgWrite_) {
        (void)bgWrite_->read([&](KVReadTransaction& t) {
            if (auto o = t.object(kArtistBlackListKey, RHOConfigItem::collectionName())) blackList_ = o->as<RHOConfigItem>();
        });
    }
    return blackList_;
}

// Compares whole lines, not parts of them. For the content "Foo Bar\r\nBaz", the first line ends
// at index 8, loses its "\r" and normalises to "foobar", so "FOO BAR" and "foobar" match but "foo"
// does not. Without a block list no artist is blocked.
bool RHConfigItemViewModel::artistBlackListContains(std::string_view artist) {
    auto item = artistBlackList();
    if (!item) return false;
    const std::string asked = config_item_view_model::normalisedArtist(artist);
    const std::string content = item->content().value_or("");
    size_t start = 0;
    while (start <= content.size()) {
        size_t end = content.find('\n', start);
        // The last line may lack a newline and then runs to the end of the text. Setting start to
        // end + 1 moves it past the size, which ends the loop.
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + start, end - start);
        // A line ending "\r\n" holds the same name as one ending "\n".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (config_item_view_model::normalisedArtist(line) == asked) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace rh
