/*
 * Plays one item by calculating its play head rather than advancing it: an anchor position, the
 * clock time it was taken at and a rate give the position at a given moment. A seek, a change of
 * rate or a new item rewrites that model under mu_, pushes it to the item, raises epoch_ and
 * re-arms a single one-shot timer. The timer runs tick, which reports to time observers and, at an
 * end, holds the play head and queues endReached to decide what follows. Observer calls are
 * gathered under mu_ but posted or made after its release, so an observer may call back into the
 * player. renderSound works from a copy of the same model.
 */
#include "platform/media/Player.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/PlayerAudioOutput.h"
#include "platform/media/PlayerSoundReader.h"

namespace rh {

namespace playerimpl {
// Clock times within this of each other are one instant (the virtual clock adds up 1/60 s steps).
constexpr double kSameInstant = 1e-7;
}  // namespace playerimpl

std::shared_ptr<Player> Player::make(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<Player> player(new Player());
    // The item goes in only once a shared_ptr owns the player: replaceCurrentItem takes
    // weak_from_this(), which would still be empty inside a constructor.
    if (item) player->replaceCurrentItem(std::move(item));
    return player;
}

Player::~Player() {
    std::shared_ptr<Timer> timer;
    std::shared_ptr<PlayerItem> item;
    {
        std::lock_guard lock(mu_);
        // Moved out under the lock, so that the timer and the item are called after mu_ is
        // released.
        timer = std::move(timer_);
        item = std::move(item_);
        if (item && itemStatusToken_) item->removeStatusObserver(itemStatusToken_);
    }
    if (timer) timer->invalidate();
    if (item) {
        // The item is shared and may outlive the player, so it is left with a play head that no
        // longer runs.
        PlayheadModel stopped = item->playhead();
        stopped.rate = 0;
        item->setPlayhead(stopped, false);
    }
}

double Player::now() const { return RunLoop::main().now(); }

// Maps a requested rate to one the player runs at: NaN, infinity and 0 give 0, forward rates lie
// in 0.25 to 4, backward ones in -2 to -1. So 0.1 becomes 0.25, and -0.5 becomes -1.
float Player::clampRate(float r) const {
    if (!std::isfinite(r) || r == 0) return 0;
    if (r > 0) return std::clamp(r, 0.25f, 4.0f);
    return std::clamp(r, -2.0f, -1.0f);
}

std::shared_ptr<PlayerItem> Player::currentItem() const {
    std::lock_guard lock(mu_);
    return item_;
}

// Moves the anchor to the position at t, which leaves the position itself unchanged. at(t) needs
// the old anchorClock, so the anchor is set first. It must run before the rate changes, or the
// time already played would count at the new rate: anchored at 10 s, with 3 s gone at rate 2, the
// new anchor is 16 s.
void Player::reanchorLocked(double t) {
    model_.anchor = model_.at(t);
    model_.anchorClock = t;
}

// dataChanges is true for a seek, a new or newly ready item and a change to a rate other than 0;
// it is false for a pause and for the hold at an end.
void Player::pushPlayheadLocked(bool dataChanges) {
    if (item_) item_->setPlayhead(model_, dataChanges);
}

// Callers release mu_ first, so handing over the tasks cannot hold up or re-enter the locked
// state.
void Player::post(std::vector<std::pair<Executor*, Task>> tasks) {
    for (auto& [queue, task] : tasks) queue->post(std::move(task));
}

// The task shares the observer's function and flag instead of pointing into timeObservers_, so it
// stays valid after that entry is erased. The flag is read when the task runs: a report still
// queued when its observer is removed does nothing.
Task Player::reportTask(const TimeObs& o, const MediaTime& at) {
    return Task([fn = o.fn, active = o.active, at] {
        if (active->load()) (*fn)(at);
    });
}

// Reports the position at t to every time observer and restarts their intervals from there.
// Intervals are in item time, nextDue in clock time: 0.5 s at rate 2 is due 0.25 s later. At rate
// 0 nothing falls due.
std::vector<std::pair<Executor*, Task>> Player::reportAllLocked(double t) {
    std::vector<std::pair<Executor*, Task>> out;
    MediaTime at = model_.at(t);
    for (TimeObs& o : timeObservers_) {
        out.emplace_back(o.queue, reportTask(o, at));
        double r = std::fabs(model_.rate);
        o.nextDue = r > 0 ? t + o.interval / r : INFINITY;
    }
    return out;
}

// Replaces the timer with one for the earliest observer or the end of play, whichever comes first.
// While paused, held or without a numeric duration there is none, so whoever changes one of these
// must call this again.
void Player::rescheduleLocked(double t) {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    if (!item_ || model_.rate == 0 || model_.held || !model_.duration.isNumeric()) return;
    double next = INFINITY;
    for (const TimeObs& o : timeObservers_) next = std::min(next, o.nextDue);
    MediaTime p = model_.at(t);
    // Clock time at which the play head meets the end it runs towards: at 4 s of a 10 s item, 3 s
    // from now at rate 2, or 4 s from now at rate -1.
    double end = model_.rate > 0 ? t + (model_.duration - p).seconds() / model_.rate
                                 : t + p.seconds() / -model_.rate;
    next = std::min(next, end);
    // Weak, so that a pending timer does not keep the player alive.
    std::weak_ptr<Player> weak = weak_from_this();
    timer_ = Timer::scheduled(
        RunLoop::main(), std::max(0.0, next - t), false,
        [weak](Timer&) {
            if (auto self = weak.lock()) self->tick();
        },
        TimerModes::Common);
}

// Timer callback: reports to the observers that are due and detects the end. The state is checked
// again because it may have changed since the timer was set.
void Player::tick() {
    std::vector<std::pair<Executor*, Task>> tasks;
    std::shared_ptr<PlayerItem> endItem;
    uint64_t epoch = 0;
    {
        std::lock_guard lock(mu_);
        double t = now();
        if (!item_ || model_.rate == 0 || model_.held) return;
        MediaTime p = model_.at(t);
        double speed = std::fabs(model_.rate);
        double toEnd = model_.rate > 0 ? (model_.duration - p).seconds() / speed : p.seconds() / speed;
        bool atEnd = toEnd <= playerimpl::kSameInstant;
        // Within the tolerance, the position is snapped to the exact end, so observers get the
        // duration or zero itself; setRate later compares the held anchor with zero.
        if (atEnd) p = model_.rate > 0 ? model_.duration : MediaTime::zero();
        for (TimeObs& o : timeObservers_) {
            // Every observer sees the end instant before the end is decided.
            if (o.nextDue > t + playerimpl::kSameInstant && !atEnd) continue;
            tasks.emplace_back(o.queue, reportTask(o, p));
            // Counts on from the due time, not from t, so late ticks do not add up to drift. Due
            // at 1.0 with a 0.5 s interval at rate 1, a tick at 1.02 gives 1.5. If that has passed
            // too, as in a tick at 2.0, the next one is set just past t, beyond the tolerance, so
            // the same instant is not reported twice.
            o.nextDue = std::max(o.nextDue + o.interval / speed, t + playerimpl::kSameInstant * 2);
        }
        if (atEnd) {
            // Held at the end until the observers ran; endReached decides.
            model_.anchor = p;
            model_.anchorClock = t;
            model_.held = true;
            pushPlayheadLocked(false);
            endItem = item_;
            // Remembers this end: a seek, a change of rate or a new item raises epoch_ again, and
            // endReached then sees that its end is out of date.
            epoch = ++epoch_;
        }
        rescheduleLocked(t);
    }
    post(std::move(tasks));
    if (endItem) {
        std::weak_ptr<Player> weak = weak_from_this();
        // Posted after the reports, so observers on the main queue get their turn before the end
        // is decided.
        mainQueue().post([weak, endItem, epoch] {
            if (auto self = weak.lock()) self->endReached(endItem, epoch);
        });
    }
}

// Second half of reaching an end, on the main queue: pauses unless the action is None, then
// notifies. With None the rate stays set and the play head stays held, so a seek alone gets it
// moving again.
void Player::endReached(std::shared_ptr<PlayerItem> item, uint64_t epoch) {
    bool pause;
    {
        std::lock_guard lock(mu_);
        // An observer moved the play head, turned the rate or changed the item: no end.
        if (item_ != item || epoch_ != epoch || !model_.held) return;
        pause = action_ != PlayerActionAtItemEnd::None;
    }
    // Paused first, so that observers of the end may seek and play again.
    if (pause) setRate(0);
    NotificationCenter::defaultCenter().post(kPlayerItemDidPlayToEndTimeNotification, Value::reference(item));
}

// Swaps the item and starts it at zero; null leaves the player empty, and the current item again
// is a no-op. The rate is kept, so a player that was running goes on with the new item. Item
// observers are called directly on the caller's thread, after the lock is released.
void Player::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<PlayerItem> old;
    std::vector<std::function<void(std::shared_ptr<PlayerItem>, std::shared_ptr<PlayerItem>)>> observers;
    {
        std::lock_guard lock(mu_);
        if (item_ == item) return;
        old = item_;
        if (old && itemStatusToken_) old->removeStatusObserver(itemStatusToken_);
        itemStatusToken_ = 0;
        double t = now();
        model_.anchor = MediaTime::zero();
        model_.anchorClock = t;
        model_.held = false;
        model_.duration = item ? item->duration() : MediaTime::zero();
        item_ = item;
        ++epoch_;
        pushPlayheadLocked(true);
        if (item_) {
            // The duration is known once the item is ready: the schedule waits for it.
            std::weak_ptr<Player> weak = weak_from_this();
            // Weak, since the item holds this callback: a strong pointer would make the item keep
            // itself alive.
            std::weak_ptr<PlayerItem> weakItem = item_;
            itemStatusToken_ = item_->addStatusObserver([weak, weakItem](PlayerItemStatus status) {
                auto self = weak.lock();
                auto it = weakItem.lock();
                if (!self || !it || status != PlayerItemStatus::ReadyToPlay) return;
                std::lock_guard lock(self->mu_);
                // The item may have been replaced while this call waited for the lock.
                if (self->item_ != it) return;
                double now = self->now();
                self->reanchorLocked(now);
                self->model_.duration = it->duration();
                self->pushPlayheadLocked(true);
                self->rescheduleLocked(now);
            });
        }
        rescheduleLocked(t);
        for (auto& [token, fn] : itemObservers_) observers.push_back(fn);
    }
    if (old) {
        // Freezes the old item where it stood: the anchor is taken while the rate still counts,
        // and then the rate is zeroed.
        PlayheadModel stopped = old->playhead();
        stopped.anchor = stopped.at(now());
        stopped.rate = 0;
        old->setPlayhead(stopped, false);
    }
    for (auto& fn : observers) fn(old, item);
}

float Player::rate() const {
    std::lock_guard lock(mu_);
    return float(model_.rate);
}

// Compares after clamping, so 0.1 while running at 0.25 changes nothing and calls no observer.
// Otherwise re-anchors, switches the rate and, when it is not 0, reports to time observers at once
// and attaches the player to the audio output. Rate observers run on the caller's thread after the
// lock is released.
void Player::setRate(float requested) {
    float r = clampRate(requested);
    float old;
    std::vector<std::pair<Executor*, Task>> tasks;
    std::vector<std::function<void(float, float)>> observers;
    {
        std::lock_guard lock(mu_);
        old = float(model_.rate);
        if (old == r) return;
        double t = now();
        reanchorLocked(t);
        // Held at an end, a rate towards the other end moves the play head again.
        if (model_.held) {
            // tick stores exactly zero or the duration when it holds, so comparing with zero tells
            // the ends apart. Held at the duration, rate 1 stays held, while -1 plays back from
            // there.
            bool atStart = model_.anchor == MediaTime::zero();
            if ((atStart && r > 0) || (!atStart && r < 0)) model_.held = false;
        }
        model_.rate = r;
        ++epoch_;
        pushPlayheadLocked(r != 0);
        if (r != 0 && !model_.held) tasks = reportAllLocked(t);
        if (r != 0) {
            std::weak_ptr<Player> weak = weak_from_this();
            tasks.emplace_back(&mainQueue(), Task([weak] {
                if (auto self = weak.lock()) PlayerAudioOutput::shared().attach(self);
            }));
        }
        rescheduleLocked(t);
        for (auto& [token, fn] : rateObservers_) observers.push_back(fn);
    }
    post(std::move(tasks));
    for (auto& fn : observers) fn(old, r);
}

MediaTime Player::currentTime() const {
    std::lock_guard lock(mu_);
    return model_.at(now());
}

float Player::volume() const {
    std::lock_guard lock(mu_);
    return volume_;
}

void Player::setVolume(float volume) {
    std::lock_guard lock(mu_);
    // NaN and infinity mute; other values are clamped, so 1.5 becomes 1.
    volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

bool Player::isMuted() const {
    std::lock_guard lock(mu_);
    return muted_;
}

void Player::setMuted(bool muted) {
    std::lock_guard lock(mu_);
    muted_ = muted;
}

PlayerActionAtItemEnd Player::actionAtItemEnd() const {
    std::lock_guard lock(mu_);
    return action_;
}

void Player::setActionAtItemEnd(PlayerActionAtItemEnd action) {
    std::lock_guard lock(mu_);
    action_ = action;
}

void Player::seekToTime(const MediaTime& t, std::function<void(bool)> completion) {
    seekToTime(t, MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), std::move(completion));
}

// Both tolerances are ignored: the play head goes to the clamped target itself. A time that is
// neither numeric nor infinite changes nothing and completes with false.
void Player::seekToTime(const MediaTime& target, const MediaTime&, const MediaTime&,
                        std::function<void(bool)> completion) {
    std::vector<std::pair<Executor*, Task>> tasks;
    std::function<void(bool)> interrupted;
    {
        std::lock_guard lock(mu_);
        if (!target.isNumeric() && !target.isPositiveInfinity() && !target.isNegativeInfinity()) {
            if (completion) tasks.emplace_back(&mainQueue(), Task([completion] { completion(false); }));
        } else {
            double t = now();
            MediaTime to = target;
            if (to < MediaTime::zero()) to = MediaTime::zero();
            // Positive infinity thus means the end once the duration is known; before that, the
            // next line turns it into zero.
            if (model_.duration.isNumeric() && to > model_.duration) to = model_.duration;
            if (!to.isNumeric()) to = MediaTime::zero();
            model_.anchor = to;
            model_.anchorClock = t;
            ++seeks_;
            model_.held = false;
            // Raising epoch_ and clearing held cancels an end that still waits in endReached.
            ++epoch_;
            pushPlayheadLocked(true);
            // Paused players report a seek too. This assignment replaces the list, so the
            // completion has to be added after it, which also queues it behind the reports.
            tasks = reportAllLocked(t);
            rescheduleLocked(t);
            if (completion) tasks.emplace_back(&mainQueue(), Task([completion] { completion(true); }));
        }
    }
    post(std::move(tasks));
}

// Adds the item's sound for one block starting at clockTime, or returns with mix untouched when
// there is nothing to play. sound_ is used outside mu_, so calls must not overlap.
void Player::renderSound(float* mix, size_t frames, double clockTime) {
    std::shared_ptr<PlayerItem> item;
    PlayheadModel model;
    float gain;
    {
        std::lock_guard lock(mu_);
        item = item_;
        model = model_;
        gain = muted_ ? 0.0f : volume_;
    }
    // Paused, held at an end, or backwards: silence.
    if (!item || item->status() != PlayerItemStatus::ReadyToPlay || model.rate <= 0 || model.held) {
        if (sound_) sound_->nextPosition = -1;
        return;
    }
    double position = model.at(clockTime).seconds();
    double rate = model.rate;
    // The reader is kept while the play head is where the last block ended, give or take kJump. A
    // seek beyond that, another item or a new audio mix opens one at the current position.
    if (!sound_ || sound_->owner != item || sound_->mixVersion != item->audioMixVersion() ||
        std::fabs(sound_->nextPosition - position) > PlayerSoundReader::kJump) {
        sound_ = PlayerSoundReader::open(item->asset(), item->audioMix(), item->duration(), position);
        sound_->owner = item;
        sound_->mixVersion = item->audioMixVersion();
    }
    PlayerSoundReader& s = *sound_;
    AudioTimePitchAlgorithm pitch = item->audioTimePitchAlgorithm();
    // Other algorithms let the pitch follow the rate by resampling, which also serves rate 1,
    // where there is nothing to stretch.
    bool keepPitch = pitch == AudioTimePitchAlgorithm::Spectral || pitch == AudioTimePitchAlgorithm::TimeDomain;
    if (keepPitch && rate != 1.0)
        s.stretch(mix, frames, rate, gain);
    else
        s.resample(mix, frames, rate, gain);
    // Where the next block should start, in item time: at rate 2 a block uses up twice its own
    // length.
    s.nextPosition = position + double(frames) * rate / PlayerAudioOutput::kSampleRate;
}

uint64_t Player::seekCount() const {
    std::lock_guard lock(mu_);
    return seeks_;
}

// Fetches the frame at the play head ahead of playback; the rate is ignored. Without a ready item
// the answer is false.
void Player::prerollAtRate(float, std::function<void(bool)> completion) {
    std::shared_ptr<PlayerItem> item;
    MediaTime at;
    {
        std::lock_guard lock(mu_);
        item = item_;
        at = model_.at(now());
    }
    if (!item || item->status() != PlayerItemStatus::ReadyToPlay) {
        if (completion) mainQueue().post([completion] { completion(false); });
        return;
    }
    // The decode thread starts at the play head; the answer comes once its frame is there.
    std::weak_ptr<PlayerItem> weak = item;
    globalQueue().post([weak, at, completion] {
        bool ok = false;
        // An item without outputs has no frame to wait for and counts as ready; one that has gone
        // by now gives false.
        if (auto it = weak.lock()) ok = bool(it->frameAt(at, true)) || it->outputs().empty();
        if (completion) mainQueue().post([completion, ok] { completion(ok); });
    });
}

// A null queue means the main queue, and an interval that is not a positive number becomes 1 ms.
// Nothing is reported on adding: the first report comes one interval later, or, if paused, with
// the next seek or start.
uint64_t Player::addPeriodicTimeObserver(const MediaTime& interval, Executor* queue, TimeObserver observer) {
    std::lock_guard lock(mu_);
    uint64_t token = nextToken_++;
    double seconds = interval.isNumeric() && interval.seconds() > 0 ? interval.seconds() : 0.001;
    double t = now();
    double r = std::fabs(model_.rate);
    timeObservers_.push_back(TimeObs{token, seconds, queue ? queue : &mainQueue(),
                                     std::make_shared<TimeObserver>(std::move(observer)),
                                     std::make_shared<std::atomic<bool>>(true),
                                     r > 0 ? t + seconds / r : INFINITY});
    rescheduleLocked(t);
    return token;
}

void Player::removeTimeObserver(uint64_t token) {
    std::lock_guard lock(mu_);
    std::erase_if(timeObservers_, [&](const TimeObs& o) {
        if (o.token != token) return false;
        // Erasing the entry does not recall reports already queued; clearing the flag they share
        // does.
        o.active->store(false);
        return true;
    });
}

uint64_t Player::addRateObserver(std::function<void(float, float)> observer) {
    std::lock_guard lock(mu_);
    uint64_t token = nextToken_++;
    rateObservers_.emplace_back(token, std::move(observer));
    return token;
}

uint64_t Player::addCurrentItemObserver(
    std::function<void(std::shared_ptr<PlayerItem>, std::shared_ptr<PlayerItem>)> observer) {
    std::lock_guard lock(mu_);
    uint64_t token = nextToken_++;
    itemObservers_.emplace_back(token, std::move(observer));
    return token;
}

// Rate and item observers draw tokens from one counter, so a token matches in one list at most. A
// change already under way has copied its observers and may still call a removed one.
void Player::removeObserver(uint64_t token) {
    std::lock_guard lock(mu_);
    std::erase_if(rateObservers_, [&](const auto& o) { return o.first == token; });
    std::erase_if(itemObservers_, [&](const auto& o) { return o.first == token; });
}

// Tells whether the player is set to run, not whether it can be heard: muted, or held at an end
// with a rate still set, also gives true.
bool Player::isSounding() const {
    std::lock_guard lock(mu_);
    return item_ != nullptr && model_.rate != 0;
}

}  // namespace rh
