// RHMusicPreviewPlayer: plays a song preview when a song row is tapped and tells every row, through
// three notifications on the default centre (object: the song's URL as text), which song started,
// paused or stopped. The song picker hands one object to all of its rows.
//
// Tapping the current song toggles it; another song pauses the current one, loads the new one and
// plays it once ready. A load that finishes after another song was chosen, or after
// `removePlayObservers` ran (the picker went away or the app went to the background), is dropped:
// it never starts a song the user left. A song that cannot be played posts "stopped" and shows the
// error alert through CommonSeams. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Player.h"

namespace rh {

inline constexpr const char* kRHMusicPreviewPlayerStarted = "RHMusicPreviewPlayer_started";
inline constexpr const char* kRHMusicPreviewPlayerPaused = "RHMusicPreviewPlayer_paused";
inline constexpr const char* kRHMusicPreviewPlayerStopped = "RHMusicPreviewPlayer_stopped";
inline constexpr std::string_view kRHMusicPreviewPlayerErrorDomain = "RHMusicPreviewPlayer";

class RHMusicPreviewPlayer : public std::enable_shared_from_this<RHMusicPreviewPlayer> {
public:
    static std::shared_ptr<RHMusicPreviewPlayer> make();
    ~RHMusicPreviewPlayer();
    RHMusicPreviewPlayer(const RHMusicPreviewPlayer&) = delete;
    RHMusicPreviewPlayer& operator=(const RHMusicPreviewPlayer&) = delete;

    // nullopt does nothing.
    void setSongURL(const std::optional<std::string>& url);
    const std::optional<std::string>& songURL() const { return songURL_; }
    const std::shared_ptr<Player>& mPlayer() const { return player_; }
    const std::shared_ptr<PlayerItem>& mPlayerItem() const { return item_; }

    void pause();
    bool isPlaying() const;
    bool containsUrl(const std::optional<std::string>& url) const;
    bool isPlaying(const std::optional<std::string>& url) const;
    void removePlayObservers();

private:
    RHMusicPreviewPlayer() = default;
    void prepareToPlayAsset(const AssetRef& asset, const std::vector<std::string>& keys);
    void assetFailedToPrepareForPlayback(const Error& error);
    void stopObservingItem();
    void rateChanged(float rate);
    void itemChanged(const std::shared_ptr<PlayerItem>& oldItem);
    void playerItemDidReachEnd();
    static std::string urlOf(const std::shared_ptr<PlayerItem>& item);

    std::optional<std::string> songURL_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerItem> item_;
    uint64_t itemStatusToken_ = 0;
    uint64_t rateToken_ = 0;
    uint64_t currentItemToken_ = 0;
    uint64_t loadGeneration_ = 0;  // a finished load counts only when it is the latest
};

}  // namespace rh
