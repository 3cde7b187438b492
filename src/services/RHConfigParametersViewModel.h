// RHConfigParametersViewModel: the remote settings, the run-time settings the service controls.
//
// The service delivers them as the configuration item "parameters" (a JSON object in its content
// text); every pair is kept as its own row of the collection "parameters" of the common key-value
// database, so the last successful fetch survives restarts. Rows are added or overwritten, never
// deleted: a key the newest item lacks keeps its old value.
//
// The settings the app reads most are typed properties with a built-in default for every key the
// database does not hold, re-read whenever a commit touches the collection (after the database
// manager's did-update notification, through the manager's main-thread read-only connection, so a
// write becomes visible when that notification has been posted, not at the moment of the write).
// Any key is also answered raw by getItemByKeyInParameters().
//
// Conversion rules (through Value's platform number conversions): a 64-bit integer reads the
// stored number's integer value, a boolean its boolean value; numeric strings convert, a string is
// true when it begins with Y, y, T, t or a non-zero digit, a non-numeric string reads 0 or NO; a
// stored value that is neither a number nor a string counts as absent.
//
// Threads: created, refreshed and fetched on the main thread. The typed getters and
// getItemByKeyInParameters() are safe from any thread (the request signer reads the signing switch
// from its own queue); the properties change as one set, never half-refreshed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/UniqueFunction.h"
#include "platform/base/Value.h"
#include "services/RHServiceSeams.h"
#include "services/RHViewModel.h"

namespace rh {

struct Notification;

inline constexpr std::string_view kParametersCollection = "parameters";
inline constexpr std::string_view kParametersConfigItemKey = "parameters";
// The remote setting that switches the request signer to its newer method (off when absent). The
// request client of the older pipeline uses this key; the service's documentation of the settings
// calls the same switch "sealmode".
inline constexpr std::string_view kRequestSigningSwitchKey = "tocktock";

// The request of the newer pipeline that fetches one configuration item: GET "rest/v2/config" with
// "key", no sign-in required. `success` gets the item's content text; a failure goes to the client's
// central error handling and calls nothing here. Installed by the newer request client.
class RHParametersFetcher {
public:
    virtual ~RHParametersFetcher() = default;
    virtual void fetchConfigItem(const std::string& key, UniqueFunction<void(std::string content)> success) = 0;
};

class RHConfigParametersViewModel : public RHViewModel,
                                    public std::enable_shared_from_this<RHConfigParametersViewModel> {
public:
    // The process's instance over the common database (RHOKVStoreManager::commonInstance()), created on
    // first call. Without a database every property holds its default and nothing is stored.
    static std::shared_ptr<RHConfigParametersViewModel> sharedInstance();
    static void resetForTesting();
    // An instance over the given database (the shared one uses the app's common database).
    static std::shared_ptr<RHConfigParametersViewModel> create(RHKVDatabaseHandles database);
    ~RHConfigParametersViewModel() override;

    static void setFetcher(std::shared_ptr<RHParametersFetcher> fetcher);

    // Sends one request for the "parameters" item and stores its content. Without an installed
    // request client this only logs that none is installed.
    void fetchParametersFromServer();
    // The store step of a fetch: parses the item's content as JSON and, when it is an object, writes
    // every pair into the collection in one synchronous transaction of the background read-write
    // connection. Content that is not a JSON object stores nothing (an error says why).
    Status storeParametersContent(std::string_view content);

    // The stored object of a key, unconverted; null when absent or without a database.
    Value getItemByKeyInParameters(std::string_view key) const;

    int64_t user_handle_modify_gap() const;               // "user-handle-modify-gap", 30
    bool ui_handle_editable() const;                      // "ui-handle-editable", YES
    bool search_comments_from_cloud() const;              // "search-comments-from-cloud", YES
    int64_t video_bit_rate() const;                       // "video-bit-rate", 1700000
    int64_t video_length() const;                         // "video-length", 15
    int64_t video_width_i4() const;                       // fixed 480
    int64_t video_width_i5() const;                       // fixed 540
    bool ins_need_copy_to_pasteboard() const;             // "ins-need-copy-to-pasteboard", NO
    bool ui_chat_show() const;                            // "ui-chat-show", NO
    int64_t ui_show_photo_story() const;                  // "ui-show-photo-story", 0
    std::optional<int64_t> show_followtab_following_limit() const;  // "show_followtab_following_limit", none
    std::optional<bool> split_feeds_tab_enabled() const;  // "split_feeds_tab_enabled", none
    int64_t follow_default_klippet_id() const;            // "follow_default_klippet_id", -1
    int64_t nearby_default_klippet_id() const;            // "nearby_default_klippet_id", -1
    bool skip_fb_login() const;                           // "skip-fb-login", NO
    bool explore_first_enable() const;                    // "skip-login", NO
    bool ui_show_search() const;                          // "ui-show-search", YES
    bool video_need_crop() const;                         // "video-need-crop", NO
    bool dis_snap_chat() const;                           // "dis-snap", YES
    // The request-signing switch, read raw on every call (kRequestSigningSwitchKey), NO when absent.
    bool tocktock() const;

    const RHKVDatabaseHandles& database() const { return db_; }
    // Re-reads every property in one read transaction of the read-only connection.
    void updateValues();
    // The did-update handler: refreshes when the changes touch the collection.
    void databaseConnectionDidUpdate(const Notification& notification);

private:
    struct Values {
        int64_t user_handle_modify_gap = 30;
        bool ui_handle_editable = true;
        bool search_comments_from_cloud = true;
        int64_t video_bit_rate = 1700000;
        int64_t video_length = 15;
        int64_t video_width_i4 = 480;
        int64_t video_width_i5 = 540;
        bool ins_need_copy_to_pasteboard = false;
        bool ui_chat_show = false;
        int64_t ui_show_photo_story = 0;
        std::optional<int64_t> show_followtab_following_limit;
        std::optional<bool> split_feeds_tab_enabled;
        int64_t follow_default_klippet_id = -1;
        int64_t nearby_default_klippet_id = -1;
        bool skip_fb_login = false;
        bool explore_first_enable = false;
        bool ui_show_search = true;
        bool video_need_crop = false;
        bool dis_snap_chat = true;
    };

    explicit RHConfigParametersViewModel(RHKVDatabaseHandles database);
    void startObserving();

    RHKVDatabaseHandles db_;
    mutable std::mutex mu_;
    Values values_;
};

}  // namespace rh
