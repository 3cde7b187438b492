#include "platform/media/PlayerItem.h"

#include <algorithm>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

// ---- PlayerItem ----

namespace {

// The items alive, for stopAllDecoding (an item leaves as its destructor starts).
struct ItemRegistry {
    std::mutex mu;
    std::vector<PlayerItem*> items;
};

ItemRegistry& itemRegistry() {
    static ItemRegistry* r = new ItemRegistry();  // never destroyed: items may close during exit
    return *r;
}

}  // namespace

std::shared_ptr<PlayerItem> PlayerItem::make(AssetRef asset) {
    std::shared_ptr<PlayerItem> item(new PlayerItem(std::move(asset)));
    {
        ItemRegistry& r = itemRegistry();
        std::lock_guard lock(r.mu);
        r.items.push_back(item.get());
    }
    item->startLoading();
    return item;
}

void PlayerItem::stopAllDecoding() {
    std::vector<std::shared_ptr<PlayerItem>> alive;
    {
        ItemRegistry& r = itemRegistry();
        std::lock_guard lock(r.mu);
        // An item whose last owner let go already is on its way out (its destructor joins).
        for (PlayerItem* item : r.items)
            if (auto held = item->weak_from_this().lock()) alive.push_back(std::move(held));
    }
    for (const auto& item : alive) {
        std::shared_ptr<PlayerFrameCache> cache;
        {
            std::lock_guard lock(item->mu_);
            item->stopped_ = true;
            cache = std::move(item->cache_);
        }
        // Outside the item's lock, which the thread's failure handler takes.
        if (cache) cache->stop();
    }
}

PlayerItem::~PlayerItem() {
    {
        ItemRegistry& r = itemRegistry();
        std::lock_guard lock(r.mu);
        r.items.erase(std::remove(r.items.begin(), r.items.end(), this), r.items.end());
    }
    std::shared_ptr<PlayerFrameCache> cache;
    {
        std::lock_guard lock(mu_);
        cache = std::move(cache_);
    }
    cache.reset();  // joins the decode thread
}

void PlayerItem::startLoading() {
    if (!asset_) {
        finishLoading(mediaError(MediaErrorCode::NotMedia, "a player item needs an asset"));
        return;
    }
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    asset_->loadValuesAsynchronously({"tracks", "duration", "playable"}, globalQueue(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        Error err;
        for (const char* key : {"tracks", "duration"}) {
            if (self->asset_->statusOfValueForKey(key, &err) != AssetKeyStatus::Loaded) {
                if (err.domain().empty()) err = mediaError(MediaErrorCode::NotMedia, "the asset did not load");
                self->finishLoading(err);
                return;
            }
        }
        if (!self->asset_->isPlayable() || self->asset_->tracks().empty()) {
            self->finishLoading(mediaError(MediaErrorCode::NotMedia, "the asset has nothing to play"));
            return;
        }
        self->finishLoading(std::nullopt);
    });
}

void PlayerItem::finishLoading(std::optional<Error> error) {
    std::shared_ptr<PlayerFrameCache> cache;
    MediaTime at;
    {
        std::lock_guard lock(mu_);
        if (status_ != PlayerItemStatus::Unknown) return;
        if (error) {
            status_ = PlayerItemStatus::Failed;
            error_ = std::move(error);
            notifyStatus();
            return;
        }
        duration_ = asset_->duration();
        // The play head rested while the item loaded: it moves from now on (the player anchors
        // its own model likewise when it hears the status).
        playhead_.anchorClock = RunLoop::main().now();
        playhead_.duration = duration_;
        auto videos = asset_->tracksWithMediaType(MediaType::Video);
        if (!videos.empty()) videoTrack_ = videos.front();
        if (!outputs_.empty()) ensureFrameCacheLocked();
        cache = cache_;
        at = playhead_.at(RunLoop::main().now());
        if (!cache) {
            status_ = PlayerItemStatus::ReadyToPlay;
            // Queued under the lock: whoever sees the new status finds its notification already
            // on the main queue, so a turn of the main loop delivers it (tests on the virtual
            // clock rely on this).
            notifyStatus();
            return;
        }
    }
    // An item shown in an output is ready once the picture at its play head is decoded, so that a
    // player told to play at once has its first frame on time (the wait is on the loading queue;
    // a picture that cannot be decoded fails the item instead).
    cache->frameAt(at, true);
    std::lock_guard lock(mu_);
    if (status_ != PlayerItemStatus::Unknown) return;
    playhead_.anchorClock = RunLoop::main().now();  // still resting until now
    status_ = PlayerItemStatus::ReadyToPlay;
    notifyStatus();
}

void PlayerItem::fail(const Error& error) {
    {
        std::lock_guard lock(mu_);
        if (status_ == PlayerItemStatus::Failed) return;
        status_ = PlayerItemStatus::Failed;
        error_ = error;
        notifyStatus();
    }
}

void PlayerItem::notifyStatus() {
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    mainQueue().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::pair<uint64_t, StatusObserver>> observers;
        PlayerItemStatus status;
        {
            std::lock_guard lock(self->mu_);
            observers = self->statusObservers_;
            status = self->status_;
        }
        for (auto& [token, fn] : observers) fn(status);
    });
}

PlayerItemStatus PlayerItem::status() const {
    std::lock_guard lock(mu_);
    return status_;
}

std::optional<Error> PlayerItem::error() const {
    std::lock_guard lock(mu_);
    return error_;
}

MediaTime PlayerItem::duration() const {
    std::lock_guard lock(mu_);
    return status_ == PlayerItemStatus::ReadyToPlay ? duration_ : MediaTime::indefinite();
}

std::vector<MediaTimeRange> PlayerItem::loadedTimeRanges() const {
    std::lock_guard lock(mu_);
    if (status_ != PlayerItemStatus::ReadyToPlay) return {};
    return {MediaTimeRange::make(MediaTime::zero(), duration_)};
}

MediaTime PlayerItem::currentTime() const {
    std::lock_guard lock(mu_);
    return playhead_.at(RunLoop::main().now());
}

uint64_t PlayerItem::addStatusObserver(StatusObserver observer) {
    uint64_t token;
    bool decided;
    {
        std::lock_guard lock(mu_);
        token = nextToken_++;
        statusObservers_.emplace_back(token, observer);
        decided = status_ != PlayerItemStatus::Unknown;
    }
    if (decided) {
        std::weak_ptr<PlayerItem> weak = weak_from_this();
        mainQueue().post([weak, observer, token] {
            auto self = weak.lock();
            if (!self) return;
            PlayerItemStatus status;
            {
                std::lock_guard lock(self->mu_);
                bool still = std::any_of(self->statusObservers_.begin(), self->statusObservers_.end(),
                                         [&](const auto& o) { return o.first == token; });
                if (!still) return;
                status = self->status_;
            }
            observer(status);
        });
    }
    return token;
}

void PlayerItem::removeStatusObserver(uint64_t token) {
    std::lock_guard lock(mu_);
    std::erase_if(statusObservers_, [&](const auto& o) { return o.first == token; });
}

void PlayerItem::setAudioMix(std::optional<AudioMix> mix) {
    std::lock_guard lock(mu_);
    audioMix_ = std::move(mix);
    ++audioMixVersion_;
}

uint64_t PlayerItem::audioMixVersion() const {
    std::lock_guard lock(mu_);
    return audioMixVersion_;
}

std::optional<AudioMix> PlayerItem::audioMix() const {
    std::lock_guard lock(mu_);
    return audioMix_;
}

void PlayerItem::setAudioTimePitchAlgorithm(AudioTimePitchAlgorithm algorithm) {
    std::lock_guard lock(mu_);
    pitch_ = algorithm;
}

AudioTimePitchAlgorithm PlayerItem::audioTimePitchAlgorithm() const {
    std::lock_guard lock(mu_);
    return pitch_;
}

void PlayerItem::setVideoComposition(std::shared_ptr<const VideoComposition> composition) {
    std::shared_ptr<PlayerFrameCache> old;
    {
        std::lock_guard lock(mu_);
        videoComposition_ = std::move(composition);
        // Frames decoded already were composed the old way: decode again.
        if (cache_) {
            old = std::move(cache_);
            ensureFrameCacheLocked();
        }
    }
    old.reset();  // joins its decode thread outside the lock its failure handler takes
}

std::shared_ptr<const VideoComposition> PlayerItem::videoComposition() const {
    std::lock_guard lock(mu_);
    return videoComposition_;
}

void PlayerItem::addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    if (!output) return;
    {
        std::lock_guard lock(mu_);
        if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return;
        outputs_.push_back(output);
        if (status_ == PlayerItemStatus::ReadyToPlay) ensureFrameCacheLocked();
    }
    output->attach(shared_from_this());
}

void PlayerItem::removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    bool removed = false;
    {
        std::lock_guard lock(mu_);
        auto it = std::find(outputs_.begin(), outputs_.end(), output);
        if (it != outputs_.end()) {
            outputs_.erase(it);
            removed = true;
        }
    }
    if (removed) output->detach();
}

std::vector<std::shared_ptr<PlayerItemVideoOutput>> PlayerItem::outputs() const {
    std::lock_guard lock(mu_);
    return outputs_;
}

PlayerItem::DecodeStats PlayerItem::decodeStats() const {
    std::shared_ptr<PlayerFrameCache> cache;
    {
        std::lock_guard lock(mu_);
        cache = cache_;
    }
    if (!cache) return {};
    return {cache->cachedBytes(), cache->peakBytes(), cache->decodedFrames(), cache->seeks(), cache->resting()};
}

void PlayerItem::setFrameCacheBudget(int64_t bytes) {
    std::lock_guard lock(mu_);
    budget_ = std::max<int64_t>(bytes, 1);
}

void PlayerItem::ensureFrameCacheLocked() {
    if (cache_ || !videoTrack_ || stopped_) return;
    std::weak_ptr<PlayerItem> weak = weak_from_this();
    cache_ = std::make_shared<PlayerFrameCache>(
        asset_, *videoTrack_, &RunLoop::main().clock(),
        [weak](const Error& e) {
            if (auto self = weak.lock()) self->fail(e);
        },
        budget_, videoComposition_);
    cache_->setPlayhead(playhead_);
}

void PlayerItem::setPlayhead(const PlayheadModel& model, bool dataChanges) {
    std::shared_ptr<PlayerFrameCache> cache;
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs;
    {
        std::lock_guard lock(mu_);
        playhead_ = model;
        playhead_.duration = duration_;
        cache = cache_;
        outputs = outputs_;
    }
    if (cache) cache->setPlayhead(model);
    if (dataChanges)
        for (auto& o : outputs) o->mediaDataWillChange();
}

PlayheadModel PlayerItem::playhead() const {
    std::lock_guard lock(mu_);
    return playhead_;
}

PlayerFrame PlayerItem::frameAt(const MediaTime& t, bool wait) {
    std::shared_ptr<PlayerFrameCache> cache;
    {
        std::lock_guard lock(mu_);
        if (status_ == PlayerItemStatus::Failed) return {};
        cache = cache_;
    }
    if (!cache) return {};
    return cache->frameAt(t, wait);
}

// ---- PlayerItemVideoOutput ----

Result<std::shared_ptr<PlayerItemVideoOutput>> PlayerItemVideoOutput::make(const Value& attributes) {
    if (attributes.isDictionary()) {
        const Value& f = attributes[kPixelFormatKey];
        if (!f.isNull() && uint32_t(f.int64Value()) != uint32_t(PixelFormat::NV12FullRange))
            return mediaError(MediaErrorCode::InvalidSettings,
                              "a player's video output offers '420f' pixel buffers only");
    }
    return std::shared_ptr<PlayerItemVideoOutput>(new PlayerItemVideoOutput());
}

void PlayerItemVideoOutput::setDelegate(std::weak_ptr<PlayerItemOutputPullDelegate> delegate, Executor* queue) {
    std::lock_guard lock(mu_);
    delegate_ = std::move(delegate);
    queue_ = queue;
}

void PlayerItemVideoOutput::setSuppressesPlayerRendering(bool suppress) {
    std::lock_guard lock(mu_);
    suppress_ = suppress;
}

bool PlayerItemVideoOutput::suppressesPlayerRendering() const {
    std::lock_guard lock(mu_);
    return suppress_;
}

void PlayerItemVideoOutput::attach(const std::shared_ptr<PlayerItem>& item) {
    {
        std::lock_guard lock(mu_);
        item_ = item;
        lastCopied_ = MediaTime::invalid();
    }
    mediaDataWillChange();
}

void PlayerItemVideoOutput::detach() {
    std::lock_guard lock(mu_);
    item_.reset();
    lastCopied_ = MediaTime::invalid();
}

MediaTime PlayerItemVideoOutput::itemTimeForHostTime(double hostTime) const {
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard lock(mu_);
        item = item_.lock();
    }
    if (!item) return MediaTime::invalid();
    return item->playhead().at(hostTime);
}

PlayerFrame PlayerItemVideoOutput::frameFor(const MediaTime& t) {
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard lock(mu_);
        item = item_.lock();
    }
    if (!item || !t.isNumeric()) return {};
    bool wait = RunLoop::main().isVirtual();
    PlayerFrame f = item->frameAt(t, wait);
    if (!f && !wait && item->status() == PlayerItemStatus::ReadyToPlay) {
        std::lock_guard lock(mu_);
        ++late_;
    }
    return f;
}

bool PlayerItemVideoOutput::hasNewPixelBufferForItemTime(const MediaTime& itemTime) {
    PlayerFrame f = frameFor(itemTime);
    if (!f) return false;
    std::lock_guard lock(mu_);
    return !lastCopied_.isValid() || f.pts != lastCopied_;
}

PixelBufferRef PlayerItemVideoOutput::copyPixelBufferForItemTime(const MediaTime& itemTime, MediaTime* displayTime) {
    PlayerFrame f = frameFor(itemTime);
    if (displayTime) *displayTime = f ? f.pts : MediaTime::invalid();
    if (!f) return nullptr;
    std::lock_guard lock(mu_);
    lastCopied_ = f.pts;
    return f.buffer;
}

void PlayerItemVideoOutput::requestNotificationOfMediaDataChangeWithAdvanceInterval(double) {
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard lock(mu_);
        notifyPending_ = true;
        item = item_.lock();
    }
    // Frames already changing: tell at once.
    if (item && item->playhead().rate != 0 && !item->playhead().held) mediaDataWillChange();
}

void PlayerItemVideoOutput::mediaDataWillChange() {
    std::weak_ptr<PlayerItemOutputPullDelegate> delegate;
    Executor* queue;
    {
        std::lock_guard lock(mu_);
        if (!notifyPending_) return;
        notifyPending_ = false;
        delegate = delegate_;
        queue = queue_ ? queue_ : &mainQueue();
    }
    std::weak_ptr<PlayerItemVideoOutput> weak = weak_from_this();
    queue->post([delegate, weak] {
        auto d = delegate.lock();
        auto self = weak.lock();
        if (d && self) d->outputMediaDataWillChange(*self);
    });
}

uint64_t PlayerItemVideoOutput::lateFrames() const {
    std::lock_guard lock(mu_);
    return late_;
}

}  // namespace rh
