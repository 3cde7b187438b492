/*
 * Loads a song by URL, plays it through one reused Player and turns the player's changes into
 * started, paused and stopped notifications. setSongURL starts an asynchronous load,
 * prepareToPlayAsset wraps the loaded asset in an item and observes it, and playback begins when
 * the item reports that it is ready. Callbacks hold only weak references, and loadGeneration_
 * tells the latest load from older ones. removePlayObservers undoes all of this and leaves the
 * object ready for another song.
 */
#include "media/RHMusicPreviewPlayer.h"

#include "common/CommonSeams.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

namespace rh {

std::shared_ptr<RHMusicPreviewPlayer> RHMusicPreviewPlayer::make() {
    // The constructor is private, which rules out make_shared. A shared_ptr must own the object,
    // because the callbacks rely on weak_from_this.
    return std::shared_ptr<RHMusicPreviewPlayer>(new RHMusicPreviewPlayer());
}

RHMusicPreviewPlayer::~RHMusicPreviewPlayer() {
    // The weak references can no longer be locked here, so the pause inside this call posts
    // nothing through the rate observer.
    removePlayObservers();
    NotificationCenter::defaultCenter().removeObserver(this);
}

std::string RHMusicPreviewPlayer::urlOf(const std::shared_ptr<PlayerItem>& item) {
    if (!item) return {};
    auto url = std::dynamic_pointer_cast<const URLAsset>(item->asset());
    return url ? url->path() : std::string();
}

void RHMusicPreviewPlayer::setSongURL(const std::optional<std::string>& url) {
    if (!url) return;
    if (containsUrl(url)) {
        if (player_) {
            if (player_->rate() == 0)
                player_->play();
            else
                player_->pause();
        }
        return;
    }
    if (player_ && player_->rate() != 0) player_->pause();
    songURL_ = url;
    // Each load remembers its own number. If song A gets 1 and song B is then chosen and gets 2,
    // A's callback finds 1 against 2 and returns.
    uint64_t generation = ++loadGeneration_;
    AssetRef asset = URLAsset::make(*url);
    std::weak_ptr<RHMusicPreviewPlayer> weak = weak_from_this();
    std::vector<std::string> keys = {"tracks", "playable"};
    // The callback is delivered on the main queue, so the members need no lock.
    asset->loadValuesAsynchronously(keys, mainQueue(), [weak, generation, asset, keys] {
        auto self = weak.lock();
        // Another song was chosen, or the player was told to stop observing: a stale load.
        if (!self || generation != self->loadGeneration_ || !self->songURL_) return;
        self->prepareToPlayAsset(asset, keys);
    });
}

void RHMusicPreviewPlayer::prepareToPlayAsset(const AssetRef& asset, const std::vector<std::string>& keys) {
    // The first key that failed ends the preparation with its own error, so at most one alert is
    // shown.
    for (const std::string& key : keys) {
        Error error;
        if (asset->statusOfValueForKey(key, &error) == AssetKeyStatus::Failed) {
            assetFailedToPrepareForPlayback(error);
            return;
        }
    }
    // The keys can load without error and the asset still be unplayable. This error carries the
    // two texts that the alert shows as its title and message.
    if (!asset->isPlayable()) {
        const Bundle& bundle = Bundle::main();
        Value info = Value::dictionary();
        info.set(std::string(kLocalizedDescriptionKey), bundle.localizedString("Item cannot be played"));
        info.set(std::string(kLocalizedFailureReasonKey),
                 bundle.localizedString("The assets tracks were loaded, but could not be made playable."));
        assetFailedToPrepareForPlayback(Error(std::string(kRHMusicPreviewPlayerErrorDomain), 0, info));
        return;
    }
    // Must run before item_ is replaced, because the status token belongs to the old item.
    stopObservingItem();
    item_ = PlayerItem::make(asset);
    std::weak_ptr<RHMusicPreviewPlayer> weak = weak_from_this();
    // A strong reference would make the item own itself through its observer. The comparison with
    // item_ below ignores a late status from an item that has since been replaced.
    std::weak_ptr<PlayerItem> weakItem = item_;
    itemStatusToken_ = item_->addStatusObserver([weak, weakItem](PlayerItemStatus status) {
        auto self = weak.lock();
        auto item = weakItem.lock();
        if (!self || !item || item != self->item_) return;
        if (status == PlayerItemStatus::Failed)
            self->assetFailedToPrepareForPlayback(item->error().value_or(Error()));
        else if (status == PlayerItemStatus::ReadyToPlay && self->player_)
            self->player_->play();
    });
    NotificationCenter::defaultCenter().addObserver(this, kPlayerItemDidPlayToEndTimeNotification, item_.get(),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->playerItemDidReachEnd();
                                                    });
    // The player and its two observers are made once, for the first song; later songs only swap
    // the current item, and itemChanged then posts "stopped" for the old one.
    if (!player_) {
        player_ = Player::make(item_);
        currentItemToken_ = player_->addCurrentItemObserver(
            [weak](std::shared_ptr<PlayerItem> oldItem, std::shared_ptr<PlayerItem>) {
                if (auto self = weak.lock()) self->itemChanged(oldItem);
            });
        rateToken_ = player_->addRateObserver([weak](float, float rate) {
            if (auto self = weak.lock()) self->rateChanged(rate);
        });
        rateChanged(player_->rate());  // the initial report
    }
    // A player just made already holds item_, so only a reused one needs the swap.
    if (player_->currentItem() != item_) player_->replaceCurrentItem(item_);
}

void RHMusicPreviewPlayer::stopObservingItem() {
    if (!item_) return;
    if (itemStatusToken_) item_->removeStatusObserver(itemStatusToken_);
    itemStatusToken_ = 0;
    NotificationCenter::defaultCenter().removeObserver(this, kPlayerItemDidPlayToEndTimeNotification);
}

void RHMusicPreviewPlayer::rateChanged(float rate) {
    // The URL comes from the player's item and not from songURL_, which may already name the next
    // song while the old one is being paused.
    std::string url = player_ ? urlOf(player_->currentItem()) : std::string();
    NotificationCenter::defaultCenter().post(rate == 0 ? kRHMusicPreviewPlayerPaused : kRHMusicPreviewPlayerStarted,
                                             Value(url));
}

void RHMusicPreviewPlayer::itemChanged(const std::shared_ptr<PlayerItem>& oldItem) {
    if (oldItem) NotificationCenter::defaultCenter().post(kRHMusicPreviewPlayerStopped, Value(urlOf(oldItem)));
}

void RHMusicPreviewPlayer::playerItemDidReachEnd() {
    if (!player_) return;
    // Rewinds so that a later play starts from the beginning.
    player_->seekToTime(MediaTime::zero());
    NotificationCenter::defaultCenter().post(kRHMusicPreviewPlayerStopped, Value(urlOf(player_->currentItem())));
}

void RHMusicPreviewPlayer::assetFailedToPrepareForPlayback(const Error& error) {
    // Uses songURL_, since a song that fails while loading never became the player's current item.
    NotificationCenter::defaultCenter().post(kRHMusicPreviewPlayerStopped, Value(songURL_.value_or(std::string())));
    std::string reason = error.userInfo()[kLocalizedFailureReasonKey].stringValue();
    CommonSeams::showAlert(error.localizedDescription(), reason, {"OK"});
}

void RHMusicPreviewPlayer::pause() {
    if (player_ && player_->rate() != 0) player_->pause();
}

bool RHMusicPreviewPlayer::isPlaying() const { return player_ && player_->rate() != 0; }

bool RHMusicPreviewPlayer::containsUrl(const std::optional<std::string>& url) const {
    // An absent URL matches nothing, not even an absent songURL_.
    return url && songURL_ && *url == *songURL_;
}

bool RHMusicPreviewPlayer::isPlaying(const std::optional<std::string>& url) const {
    return containsUrl(url) && isPlaying();
}

void RHMusicPreviewPlayer::removePlayObservers() {
    // Whatever is still loading is dropped when it finishes.
    ++loadGeneration_;
    if (!player_) {
        songURL_.reset();
        return;
    }
    // Paused while the rate observer is still attached, so the rows can learn of it. The observers
    // go before the player is released, and stopObservingItem runs while item_ is still set.
    player_->pause();
    player_->removeObserver(rateToken_);
    player_->removeObserver(currentItemToken_);
    rateToken_ = currentItemToken_ = 0;
    stopObservingItem();
    player_.reset();
    item_.reset();
    songURL_.reset();
}

}  // namespace rh
