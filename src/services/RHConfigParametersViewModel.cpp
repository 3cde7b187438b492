/*
 * Keeps a typed, in-memory copy of settings whose source is the key-value database. A fetch hands
 * its text to storeParametersContent(), which writes rows but leaves the typed copy alone. The
 * database's did-update notification then leads to updateValues(), which reads all the rows again
 * and replaces the copy under the instance's mutex. The typed getters read that copy, while
 * tocktock() and getItemByKeyInParameters() go to the database on every call. A separate mutex
 * guards the shared instance and the installed fetcher.
 */
#include "services/RHConfigParametersViewModel.h"

#include "platform/base/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVTransaction.h"
#include "services/RHKVNotifications.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

// Process-wide state; `mu` guards both pointers and is separate from each instance's own mutex.
struct ParametersShared {
    std::mutex mu;
    std::shared_ptr<RHConfigParametersViewModel> instance;
    std::shared_ptr<RHParametersFetcher> fetcher;
};

ParametersShared& parametersShared() {
    // Allocated once and never freed, so code running during static destruction still finds a
    // valid mutex.
    static ParametersShared* s = new ParametersShared();
    return *s;
}

// A stored value as the conversions see it: numbers and strings only, anything else is absent.
const Value* usable(const Value& v) { return (v.isNumber() || v.isString()) ? &v : nullptr; }

// Gives a null Value both for a missing row and for a row holding a model object, so callers treat
// the two alike.
Value readRaw(KVReadTransaction& t, std::string_view key) {
    auto object = t.object(key, kParametersCollection);
    if (!object || object->isModel()) return {};
    return object->value();
}

}  // namespace

std::shared_ptr<RHConfigParametersViewModel> RHConfigParametersViewModel::sharedInstance() {
    auto& s = parametersShared();
    {
        std::lock_guard lock(s.mu);
        if (s.instance) return s.instance;
    }
    // Built outside the lock (it reads the database); the first one stored wins.
    auto made = create(RHKVDatabaseHandles::common());
    std::lock_guard lock(s.mu);
    // When two threads race here, the later one drops its own instance. `made` is declared before
    // the lock, so that instance is destroyed after the mutex is released.
    if (!s.instance) s.instance = std::move(made);
    return s.instance;
}

void RHConfigParametersViewModel::resetForTesting() {
    std::shared_ptr<RHConfigParametersViewModel> old;
    auto& s = parametersShared();
    {
        std::lock_guard lock(s.mu);
        // Moved out so that, if this was the last reference, the destructor runs after the lock is
        // released.
        old = std::move(s.instance);
        s.fetcher.reset();
    }
}
RH_TESTING_RESET(Services, [] { RHConfigParametersViewModel::resetForTesting(); });

void RHConfigParametersViewModel::setFetcher(std::shared_ptr<RHParametersFetcher> fetcher) {
    auto& s = parametersShared();
    std::lock_guard lock(s.mu);
    s.fetcher = std::move(fetcher);
}

std::shared_ptr<RHConfigParametersViewModel> RHConfigParametersViewModel::create(RHKVDatabaseHandles database) {
    // Plain `new` because the constructor is private, out of reach of make_shared. The shared_ptr
    // must exist before startObserving(), which calls weak_from_this(); that is why observing is
    // not started in the constructor.
    std::shared_ptr<RHConfigParametersViewModel> vm(new RHConfigParametersViewModel(std::move(database)));
    vm->updateValues();
    vm->startObserving();
    return vm;
}

RHConfigParametersViewModel::RHConfigParametersViewModel(RHKVDatabaseHandles database) : db_(std::move(database)) {}

RHConfigParametersViewModel::~RHConfigParametersViewModel() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

void RHConfigParametersViewModel::startObserving() {
    if (!db_) return;
    // The observer holds only a weak pointer, so the registration does not keep the model alive
    // and a late notification does nothing.
    std::weak_ptr<RHConfigParametersViewModel> weak = weak_from_this();
    NotificationCenter::defaultCenter().addObserver(this, std::string(kUIDatabaseConnectionDidUpdateNotification),
                                                    db_.database.get(), [weak](const Notification& n) {
                                                        if (auto self = weak.lock()) self->databaseConnectionDidUpdate(n);
                                                    });
}

void RHConfigParametersViewModel::fetchParametersFromServer() {
    std::shared_ptr<RHParametersFetcher> fetcher;
    {
        auto& s = parametersShared();
        std::lock_guard lock(s.mu);
        // Copied under the lock and called outside it, so a concurrent setFetcher() cannot destroy
        // the fetcher during the call and a callback run inline cannot deadlock on this mutex.
        fetcher = s.fetcher;
    }
    if (!fetcher) {
        RH_LOG(Warning) << "remote settings not fetched: no request client is installed";
        return;
    }
    std::weak_ptr<RHConfigParametersViewModel> weak = weak_from_this();
    fetcher->fetchConfigItem(std::string(kParametersConfigItemKey), [weak](std::string content) {
        auto self = weak.lock();
        if (!self) return;
        auto stored = self->storeParametersContent(content);
        if (!stored.ok()) RH_LOG(Warning) << "remote settings not stored: " << stored.error().localizedDescription();
    });
}

Status RHConfigParametersViewModel::storeParametersContent(std::string_view content) {
    if (!db_) return Error(kBaseErrorDomain, BaseErrorCode::NotFound, "no common database");
    auto parsed = Value::fromJson(content);
    if (!parsed.ok()) return parsed.error();
    // Points into `parsed`, which stays in scope for the whole synchronous transaction below.
    const auto* pairs = parsed->ifDictionary();
    if (!pairs) {
        return Error(kBaseErrorDomain, BaseErrorCode::Parse, "the parameters item is not a JSON object");
    }
    return db_.bgReadwriteConnection->readWrite([pairs](KVReadWriteTransaction& t) {
        // Values are stored unconverted and unchecked; conversion happens on reading. For
        // {"video-length": 20} one row is written and the other rows stay as they are.
        for (const auto& [key, value] : *pairs) t.setObject(value, key, kParametersCollection);
    });
}

Value RHConfigParametersViewModel::getItemByKeyInParameters(std::string_view key) const {
    if (!db_) return {};
    Value out;
    auto status = db_.uiReadonlyConnection->read([&](KVReadTransaction& t) { out = readRaw(t, key); });
    // A failed read is logged and gives null, which callers cannot tell from an absent key.
    if (!status.ok()) RH_LOG(Warning) << "remote setting " << key << " unreadable: " << status.error().localizedDescription();
    return out;
}

void RHConfigParametersViewModel::updateValues() {
    // Filled privately and published in one step at the end. Without a database it is published as
    // constructed, so the initialisers in Values must agree with the fallbacks passed below.
    Values v;
    if (db_) {
        // One transaction covers all the reads, so the settings come from a single state of the
        // database.
        auto status = db_.uiReadonlyConnection->read([&v](KVReadTransaction& t) {
            auto int64Of = [&t](std::string_view key, int64_t fallback) {
                // `raw` has to be a named local, since usable() returns a pointer to it. With key
                // "video-length", a stored 20 or "20" gives 20, a stored array gives the fallback
                // 15, and "abc" gives 0 rather than 15.
                Value raw = readRaw(t, key);
                const Value* u = usable(raw);
                return u ? u->int64Value() : fallback;
            };
            auto boolOf = [&t](std::string_view key, bool fallback) {
                Value raw = readRaw(t, key);
                const Value* u = usable(raw);
                return u ? u->boolValue() : fallback;
            };
            v.user_handle_modify_gap = int64Of("user-handle-modify-gap", 30);
            v.ui_handle_editable = boolOf("ui-handle-editable", true);
            v.search_comments_from_cloud = boolOf("search-comments-from-cloud", true);
            v.video_bit_rate = int64Of("video-bit-rate", 1700000);
            v.video_length = int64Of("video-length", 15);
            // The two widths are constants and have no database key.
            v.video_width_i4 = 480;
            v.video_width_i5 = 540;
            v.ins_need_copy_to_pasteboard = boolOf("ins-need-copy-to-pasteboard", false);
            v.ui_chat_show = boolOf("ui-chat-show", false);
            v.ui_show_photo_story = int64Of("ui-show-photo-story", 0);
            {
                // Left unset when the row is absent, so a caller can tell "not configured" from a
                // stored 0; the next block does the same for false.
                Value raw = readRaw(t, "show_followtab_following_limit");
                if (const Value* u = usable(raw)) v.show_followtab_following_limit = u->int64Value();
            }
            {
                Value raw = readRaw(t, "split_feeds_tab_enabled");
                if (const Value* u = usable(raw)) v.split_feeds_tab_enabled = u->boolValue();
            }
            v.follow_default_klippet_id = int64Of("follow_default_klippet_id", -1);
            v.nearby_default_klippet_id = int64Of("nearby_default_klippet_id", -1);
            v.skip_fb_login = boolOf("skip-fb-login", false);
            // The key differs from the property name; rows are found by the key alone.
            v.explore_first_enable = boolOf("skip-login", false);
            v.ui_show_search = boolOf("ui-show-search", true);
            v.video_need_crop = boolOf("video-need-crop", false);
            v.dis_snap_chat = boolOf("dis-snap", true);
        });
        if (!status.ok()) {
            // Keep what the properties held: a damaged row must not flip every setting to its default.
            RH_LOG(Warning) << "remote settings unreadable: " << status.error().localizedDescription();
            return;
        }
    }
    // Taken only for the swap, so getters on other threads never wait for the database read.
    std::lock_guard lock(mu_);
    values_ = std::move(v);
}

void RHConfigParametersViewModel::databaseConnectionDidUpdate(const Notification& notification) {
    for (const auto& changes : changeListsFromUserInfo(notification.userInfo)) {
        if (changes->hasChangeForCollection(kParametersCollection)) {
            // One refresh re-reads every setting, so the first matching change list is enough and
            // the rest need no look.
            updateValues();
            return;
        }
    }
}

// Each getter locks and copies one value. Two successive calls may therefore straddle a refresh
// and return values from different sets.
#define RH_PARAMETER_GETTER(type, name) \
    type RHConfigParametersViewModel::name() const { std::lock_guard lock(mu_); return values_.name; }
RH_PARAMETER_GETTER(int64_t, user_handle_modify_gap)
RH_PARAMETER_GETTER(bool, ui_handle_editable)
RH_PARAMETER_GETTER(bool, search_comments_from_cloud)
RH_PARAMETER_GETTER(int64_t, video_bit_rate)
RH_PARAMETER_GETTER(int64_t, video_length)
RH_PARAMETER_GETTER(int64_t, video_width_i4)
RH_PARAMETER_GETTER(int64_t, video_width_i5)
RH_PARAMETER_GETTER(bool, ins_need_copy_to_pasteboard)
RH_PARAMETER_GETTER(bool, ui_chat_show)
RH_PARAMETER_GETTER(int64_t, ui_show_photo_story)
RH_PARAMETER_GETTER(std::optional<int64_t>, show_followtab_following_limit)
RH_PARAMETER_GETTER(std::optional<bool>, split_feeds_tab_enabled)
RH_PARAMETER_GETTER(int64_t, follow_default_klippet_id)
RH_PARAMETER_GETTER(int64_t, nearby_default_klippet_id)
RH_PARAMETER_GETTER(bool, skip_fb_login)
RH_PARAMETER_GETTER(bool, explore_first_enable)
RH_PARAMETER_GETTER(bool, ui_show_search)
RH_PARAMETER_GETTER(bool, video_need_crop)
RH_PARAMETER_GETTER(bool, dis_snap_chat)
#undef RH_PARAMETER_GETTER

bool RHConfigParametersViewModel::tocktock() const {
    // Bypasses the typed copy, so it does not wait for the did-update refresh. An unreadable row,
    // or a value that is neither number nor string, also gives false.
    Value raw = getItemByKeyInParameters(kRequestSigningSwitchKey);
    const Value* u = usable(raw);
    return u ? u->boolValue() : false;
}

}  // namespace rh
