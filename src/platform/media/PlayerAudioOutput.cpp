#include "platform/media/PlayerAudioOutput.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"

namespace rh {

PlayerAudioOutput& PlayerAudioOutput::shared() {
    static PlayerAudioOutput output;
    return output;
}

int PlayerAudioOutput::addTap(Tap tap) {
    int id = nextTap_++;
    taps_[id] = std::move(tap);
    return id;
}

void PlayerAudioOutput::removeTap(int id) { taps_.erase(id); }

void PlayerAudioOutput::attach(const std::shared_ptr<PlayerAudioSource>& player) {
    std::erase_if(players_, [](const std::weak_ptr<PlayerAudioSource>& p) { return p.expired(); });
    for (const auto& p : players_)
        if (p.lock() == player) {
            ensureTimer();
            return;
        }
    players_.push_back(player);
    ensureTimer();
}

void PlayerAudioOutput::ensureTimer() {
    // A main loop made afresh (tests) ends the old loop's timer: start over on the new clock.
    if (timer_ && timer_->isValid()) return;
    rendered_ = started_ = std::llround(RunLoop::main().now() * kSampleRate);
    timer_ = Timer::scheduled(
        RunLoop::main(), 0.01, true, [](Timer&) { PlayerAudioOutput::shared().renderUntilNow(); },
        TimerModes::Common);
}

void PlayerAudioOutput::renderUntilNow() {
    int64_t target = std::llround(RunLoop::main().now() * kSampleRate);
    if (target <= rendered_) return;
    size_t frames = size_t(target - rendered_);
    double t0 = double(rendered_) / kSampleRate;
    mix_.assign(frames * kChannels, 0.0f);
    std::vector<std::shared_ptr<PlayerAudioSource>> players;
    for (const auto& weak : players_)
        if (auto p = weak.lock()) players.push_back(p);
    for (const auto& p : players) p->renderSound(mix_.data(), frames, t0);
    rendered_ = target;
    auto taps = taps_;
    for (auto& [id, tap] : taps) tap(mix_.data(), frames, t0);
    // Nothing sounds any more: the timer rests until a source attaches again.
    bool sounding = false;
    for (const auto& p : players) sounding = sounding || p->isSounding();
    if (!sounding && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

}  // namespace rh
