/*
 * Plays an item either plainly or through a plan, by turning the current segment into a playback
 * rate and seeking where two segments do not meet. Setting an item runs through
 * replaceCurrentItem, which drops the old plan, sound player and time observer, so
 * setItemByAssetAndSegments installs its own afterwards. From then on tick moves segmentIndex_
 * forward and play() reads it to choose the rate, while itemDidReachEnd restarts the pass when
 * looping. Pictures take a separate path: a display link polls the item's video output and hands
 * new frames to the receiver, pausing until the output announces more data.
 */
#include "media/TimeMachinePlayer.h"

#include <cmath>

#include "platform/base/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Composition.h"

namespace rh {

// The observer is added here and not in the constructor, because a weak pointer to the player
// exists only once a shared_ptr owns it. The capture is weak so that the player's own observer
// does not keep the player alive.
std::shared_ptr<TimeMachinePlayer> TimeMachinePlayer::player() {
    std::shared_ptr<TimeMachinePlayer> p(new TimeMachinePlayer());
    std::weak_ptr<TimeMachinePlayer> weak = p;
    p->addCurrentItemObserver([weak](std::shared_ptr<PlayerItem>, std::shared_ptr<PlayerItem> item) {
        if (auto self = weak.lock()) self->itemChanged(item);
    });
    return p;
}

// The item is shared and may outlive the player, so the output is taken off it here and the
// notification observer is removed.
TimeMachinePlayer::~TimeMachinePlayer() {
    if (tickToken_) removeTimeObserver(tickToken_);
    if (displayLink_) displayLink_->invalidate();
    if (auto item = currentItem(); item && output_) item->removeOutput(output_);
    NotificationCenter::defaultCenter().removeObserver(this);
}

// Needs a player already owned by a shared_ptr, which player() sees to; calling it from the
// constructor would fail.
std::shared_ptr<TimeMachinePlayer> TimeMachinePlayer::self() {
    return std::static_pointer_cast<TimeMachinePlayer>(shared_from_this());
}

// Answers zero for no item and for a duration that is not yet a number. In tick this means that
// any time above zero is ignored until the length is known, so no segment is left early.
MediaTime TimeMachinePlayer::itemDuration() const {
    auto item = currentItem();
    if (!item) return MediaTime::zero();
    MediaTime d = item->duration();
    return d.isNumeric() ? d : MediaTime::zero();
}

// Adds up the lengths of the loaded ranges and leaves out the gaps between them: 0 to 2 s and 5 to
// 6 s give 3 s, not 6.
MediaTime TimeMachinePlayer::playableDuration() const {
    auto item = currentItem();
    if (!item || item->status() == PlayerItemStatus::Failed) return MediaTime::zero();
    MediaTime total = MediaTime::zero();
    for (const MediaTimeRange& r : item->loadedTimeRanges()) total = total + r.duration;
    return total;
}

// With None the player is not paused at the end of the item, so isPlaying() still holds in
// itemDidReachEnd and the next pass starts by itself.
void TimeMachinePlayer::setLoopEnabled(bool loop) {
    loopEnabled_ = loop;
    setActionAtItemEnd(loop ? PlayerActionAtItemEnd::None : PlayerActionAtItemEnd::Pause);
}

// ---- items ----

void TimeMachinePlayer::setItemByStringPath(const std::string& path) { setItemByUrl(path); }

void TimeMachinePlayer::setItemByUrl(const std::string& path) { setItemByAsset(URLAsset::make(path)); }

void TimeMachinePlayer::setItemByAsset(const AssetRef& asset) { setItem(PlayerItem::make(asset)); }

void TimeMachinePlayer::setItem(std::shared_ptr<PlayerItem> item) { replaceCurrentItem(std::move(item)); }

void TimeMachinePlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    // The item set-up runs inside, with the plan of the previous item still in place.
    Player::replaceCurrentItem(std::move(item));
    // Setting up the item may have just started the display link in attachVideoOutput; this stops
    // it again and asks the new output for a notice when there are pictures to pull.
    pausePull();
    segments_.reset();
    if (audioPlayer_) audioPlayer_->pause();
    audioPlayer_.reset();
    endSendingPlayMessages();
}

// Moves the end-of-item observer and the video output from the old item to the new one. The output
// is removed through observedItem_, the item it was attached to, because the current item has
// already changed.
void TimeMachinePlayer::itemChanged(const std::shared_ptr<PlayerItem>& item) {
    NotificationCenter::defaultCenter().removeObserver(this, kPlayerItemDidPlayToEndTimeNotification);
    if (output_ && observedItem_) observedItem_->removeOutput(output_);
    output_.reset();
    observedItem_.reset();
    segmentIndex_ = 0;
    if (item) {
        if (segments_ && !segments_->empty()) {
            const Segment& first = *segments_->front();
            if (first.reverse)
                seekPictureExactly(first.endTime);
            else
                Player::seekToTime(MediaTime::zero());
        } else {
            Player::seekToTime(MediaTime::zero());
        }
        std::weak_ptr<TimeMachinePlayer> weak = self();
        // Registered for this item alone: the separate sound player has an item of its own, whose
        // end must not restart the picture.
        NotificationCenter::defaultCenter().addObserver(this, kPlayerItemDidPlayToEndTimeNotification, item.get(),
                                                        [weak](const Notification&) {
                                                            if (auto s = weak.lock()) s->itemDidReachEnd();
                                                        });
        observedItem_ = item;
        attachVideoOutput();
    }
    if (auto d = delegate_.lock()) d->playerDidChangeItem(*this, item);
}

void TimeMachinePlayer::itemDidReachEnd() {
    auto item = currentItem();
    // An item without length (clips that could not be read compose to nothing) ends at once after
    // every seek: looping it would spin the main thread. It stays at its end instead.
    const bool hasLength = item && item->duration().isNumeric() && item->duration() > MediaTime::zero();
    if (loopEnabled_) {
        if (!hasLength) {
            RH_LOG(Warning) << "preview player: an item without length is not looped";
        } else {
            // A new pass begins at the first segment: a reversed one is entered at its end, a
            // forward one at its start. The index is reset before play() below, which takes its
            // rate from it.
            segmentIndex_ = 0;
            if (segments_ && !segments_->empty()) {
                const Segment& first = *segments_->front();
                if (first.reverse)
                    seekPictureExactly(first.endTime);
                else
                    Player::seekToTime(first.startTime);
            } else {
                Player::seekToTime(MediaTime::zero());
            }
            if (audioPlayer_) audioPlayer_->seekToTime(MediaTime::zero());
            // Sets the rate again, since the last segment may have run at another speed or
            // direction than the first. A player that was paused stays paused.
            if (isPlaying()) play();
        }
    }
    if (auto d = delegate_.lock()) d->playerDidReachEndForItem(*this, item);
}

// Loads the asset and then the plan, in that order: setItemByAsset ends in replaceCurrentItem,
// which clears segments_, audioPlayer_ and the time observer, so a plan stored earlier would be
// lost.
void TimeMachinePlayer::setItemByAssetAndSegments(const AssetRef& asset, const std::optional<SegmentList>& plan) {
    pause();
    segmentIndex_ = 0;
    if (!plan || plan->empty()) {
        setItemByAsset(asset);
        return;
    }
    if (!asset) return;
    auto audios = asset->tracksWithMediaType(MediaType::Audio);
    if (audios.empty()) {
        setItemByAsset(asset);
        segments_ = plan;
        beginSendingPlayMessages();
        return;
    }
    // Picture and sound apart: the picture plays the plan, the sound plays straight through.
    auto videos = asset->tracksWithMediaType(MediaType::Video);
    auto picture = MutableComposition::make();
    Status split = videos.empty()
                       ? Status(Error(std::string("TimeMachinePlayer"), 1, std::string_view("the asset has sound but no picture")))
                       : picture->addMutableTrack(MediaType::Video)
                             ->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), asset->duration()), asset,
                                               videos.front(), MediaTime::zero());
    // A failed split returns before any item is set, so the previous item stays in place, paused
    // by the call at the top.
    if (!split) {
        RH_LOG(Error) << "could not split the picture from the sound: " << split.error().localizedDescription();
        return;
    }
    auto sound = MutableComposition::make();
    // Sound tracks keep their order and stay separate in the composition, because setAudioMixRate
    // sets the volume of the first and second track individually.
    for (const AssetTrack& track : audios) {
        Status s = sound->addMutableTrack(MediaType::Audio)->insertTimeRange(track.timeRange, asset, track, MediaTime::zero());
        if (!s) {
            RH_LOG(Error) << "could not split the sound from the picture: " << s.error().localizedDescription();
            return;
        }
    }
    setItemByAsset(picture->copy());
    audioPlayer_ = Player::make(PlayerItem::make(sound->copy()));
    segments_ = plan;
    beginSendingPlayMessages();
}

// ---- playback ----

void TimeMachinePlayer::play() {
    // The rate is the segment's speed, negated for a reversed one: speed 0.5 backwards gives -0.5.
    // The index is clamped to the last segment so that it cannot run past the plan.
    if (segments_ && !segments_->empty()) {
        const Segment& s = *(*segments_)[std::min(segmentIndex_, segments_->size() - 1)];
        setRate(float(s.reverse ? -s.speed : s.speed));
    } else {
        Player::play();
    }
    // tick calls play() at each segment change, so a sound player that is already running is left
    // alone and keeps playing straight through.
    if (audioPlayer_ && audioPlayer_->rate() == 0) audioPlayer_->play();
}

void TimeMachinePlayer::pause() {
    Player::pause();
    if (audioPlayer_) audioPlayer_->pause();
    pausePull();
}

// Moves picture and sound to the same time; the completion reports the picture's seek alone.
void TimeMachinePlayer::seekToTime(const MediaTime& t, const MediaTime& before, const MediaTime& after,
                                   std::function<void(bool)> completion) {
    Player::seekToTime(t, before, after, std::move(completion));
    if (audioPlayer_) audioPlayer_->seekToTime(t, before, after);
}

// Calls the base class directly, bypassing the override that would also move the sound. Zero
// tolerance on both sides puts the picture on the exact segment boundary.
void TimeMachinePlayer::seekPictureExactly(const MediaTime& t) {
    Player::seekToTime(t, MediaTime::zero(), MediaTime::zero());
}

// A token of 0 means that no observer is installed, so a second call adds none.
void TimeMachinePlayer::beginSendingPlayMessages() {
    if (tickToken_) return;
    std::weak_ptr<TimeMachinePlayer> weak = self();
    tickToken_ = addPeriodicTimeObserver(MediaTime::make(1, 1000), nullptr, [weak](MediaTime t) {
        if (auto s = weak.lock()) s->tick(t);
    });
}

void TimeMachinePlayer::endSendingPlayMessages() {
    if (!tickToken_) return;
    removeTimeObserver(tickToken_);
    tickToken_ = 0;
}

// Steps the plan when the current segment is done. Take [0, 2] forwards, then [1, 2] backwards: at
// 2 s the second segment starts where the first stopped, so only the rate changes; at 1 s the
// index wraps to 0, which needs a seek to 0 and restarts the sound. A plan of one segment is left
// to the end-of-item notification.
void TimeMachinePlayer::tick(const MediaTime& t) {
    if (!segments_ || segments_->size() < 2 || t > itemDuration()) return;
    // The first tick after a step is skipped, as it may still carry a time from before the change
    // and would step again.
    if (committed_) {
        committed_ = false;
        return;
    }
    const Segment& v = *(*segments_)[segmentIndex_];
    size_t n = segmentIndex_ + 1 < segments_->size() ? segmentIndex_ + 1 : 0;
    const Segment& w = *(*segments_)[n];
    const MediaTime& stop = v.reverse ? v.startTime : v.endTime;
    if (v.reverse ? t > v.startTime : t < v.endTime) return;
    committed_ = true;
    const MediaTime& target = w.reverse ? w.endTime : w.startTime;
    if (stop != target) seekPictureExactly(target);
    // Must be set before play(), which reads the rate of the new segment through it.
    segmentIndex_ = n;
    if (n == 0 && audioPlayer_) audioPlayer_->seekToTime(MediaTime::zero());
    play();
}

// ---- sound balance ----

void TimeMachinePlayer::setAudioMixRate(double m) {
    // The volumes go to the sound player's item when the sound was split off, otherwise to the
    // current item.
    auto current = currentItem();
    if (!current) return;
    auto item = audioPlayer_ ? audioPlayer_->currentItem() : current;
    if (!item) return;
    auto tracks = item->asset()->tracksWithMediaType(MediaType::Audio);
    if (tracks.size() >= 2) {
        AudioMix mix;
        auto voice = AudioMixInputParameters::forTrack(tracks[0].trackID);
        // Both tracks are at full volume at m = 0.5 and one of them fades towards either end. At m
        // = 0.25 the first track has 0.5 and the second 1.0; at m = 0.75 the first has 1.0 and the
        // second 0.5.
        voice.setVolume(m > 0.5 ? 1.0 : 2 * m);
        auto song = AudioMixInputParameters::forTrack(tracks[1].trackID);
        song.setVolume(m > 0.5 ? 2 * (1 - m) : 1.0);
        mix.inputParameters = {voice, song};
        item->setAudioMix(mix);
    } else if (tracks.size() == 1) {
        item->setAudioMix(std::nullopt);
        AudioMix mix;
        auto only = AudioMixInputParameters::forTrack(tracks[0].trackID);
        // A single track fades evenly over the whole range: m = 0.25 leaves it at 0.75.
        only.setVolume(1 - m);
        mix.inputParameters = {only};
        item->setAudioMix(mix);
    } else {
        item->setAudioMix(std::nullopt);
    }
}

// ---- picture pull ----

void TimeMachinePlayer::setCIImageRenderer(std::shared_ptr<TimeMachinePictureReceiver> renderer) {
    renderer_ = std::move(renderer);
    if (renderer_) {
        if (!displayLink_) {
            std::weak_ptr<TimeMachinePlayer> weak = self();
            displayLink_ = DisplayLink::make([weak](DisplayLink& link) {
                if (auto s = weak.lock()) s->refresh(link);
            });
        }
        attachVideoOutput();
        // Comes after attachVideoOutput, which starts the link and creates the output that
        // pausePull asks for a notice.
        pausePull();
    } else {
        if (displayLink_) displayLink_->invalidate();
        displayLink_.reset();
        detachVideoOutput();
    }
}

// Does nothing without a display link or an item, or when an output is already attached, so
// itemChanged and setCIImageRenderer can both call it in whichever order the item and the receiver
// arrive.
void TimeMachinePlayer::attachVideoOutput() {
    auto item = currentItem();
    if (!displayLink_ || output_ || !item) return;
    auto made = PlayerItemVideoOutput::make();
    if (!made) return;
    output_ = *made;
    output_->setDelegate(std::static_pointer_cast<PlayerItemOutputPullDelegate>(self()));
    output_->setSuppressesPlayerRendering(true);
    item->addOutput(output_);
    displayLink_->setPaused(false);
    if (renderer_ && renderer_->pictureFrame() && renderer_->takesPreferredTransform()) {
        auto videos = item->asset()->tracksWithMediaType(MediaType::Video);
        if (videos.empty()) return;
        AffineTransform t = videos.front().preferredTransform;
        // Half a turn more makes this quarter turn the opposite one: b = 1, c = -1 becomes b = -1,
        // c = 1.
        if (t.b == 1 && t.c == -1) t = AffineTransform::rotation(M_PI).concat(t);
        if (autoRotate_) {
            Rect r = t.applyToRect(Rect(0, 0, videos.front().naturalSize.width, videos.front().naturalSize.height));
            Rect frame = *renderer_->pictureFrame();
            // Compares the picture as it will appear, after its transform, with the frame. A
            // 1920x1080 picture in a 375x667 frame differs in orientation and gets a quarter turn
            // more; a square counts as not landscape.
            bool landscape = r.width() > r.height();
            bool frameLandscape = frame.width() > frame.height();
            if (landscape != frameLandscape) t = AffineTransform::rotation(M_PI / 2).concat(t);
        }
        renderer_->setPreferredTransform(t);
    }
}

void TimeMachinePlayer::detachVideoOutput() {
    if (!output_) return;
    if (auto item = currentItem()) item->removeOutput(output_);
    output_.reset();
}

// Stops polling and asks the output to call outputMediaDataWillChange 0.1 s before new pictures
// are due, which starts the link again.
void TimeMachinePlayer::pausePull() {
    if (!displayLink_) return;
    displayLink_->setPaused(true);
    if (output_) output_->requestNotificationOfMediaDataChangeWithAdvanceInterval(0.1);
}

void TimeMachinePlayer::outputMediaDataWillChange(PlayerItemVideoOutput&) {
    if (displayLink_) displayLink_->setPaused(false);
}

void TimeMachinePlayer::refresh(DisplayLink& link) {
    if (!output_ || !renderer_) return;
    // Asks for the picture due when the coming screen refresh is shown, one link duration after
    // its timestamp. With no new picture for that time the receiver keeps the one it has.
    MediaTime t = output_->itemTimeForHostTime(link.timestamp() + link.duration());
    if (!output_->hasNewPixelBufferForItemTime(t)) return;
    PixelBufferRef buffer = output_->copyPixelBufferForItemTime(t);
    if (!buffer) return;
    renderer_->setImage(FilterImage::withPixelBuffer(std::move(buffer)));
}

}  // namespace rh
