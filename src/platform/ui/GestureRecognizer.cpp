/*
 * Decides which gestures on the touched views are recognised. The window's calls reach one shared
 * GestureArena, which passes touches to the enabled recognisers of the hit view and its ancestors.
 * Each recogniser measures the touches and asks for a state with setState; leaving Possible goes
 * through the arena, which grants the request, holds it in pending_ or fails it. Finished
 * recognisers stay in the arena until no touch is down, then settle() resets them for the next
 * sequence. Timers and touches both run on the main thread, so the arena has no lock.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/GestureInternal.h"
#include "platform/ui/View.h"

namespace rh {

std::string_view gestureStateName(GestureRecognizerState s) {
    switch (s) {
        case GestureRecognizerState::Possible: return "possible";
        case GestureRecognizerState::Began: return "began";
        case GestureRecognizerState::Changed: return "changed";
        case GestureRecognizerState::Ended: return "ended";
        case GestureRecognizerState::Cancelled: return "cancelled";
        case GestureRecognizerState::Failed: return "failed";
    }
    return "?";
}

// The recognisers taking part in the current (or last, while some still wait) touch sequence.
struct GestureArena {
    // These references keep a recogniser alive while it takes part, even if its view drops it. A
    // tap waiting for its next touch stays here between sequences.
    std::vector<std::shared_ptr<GestureRecognizer>> members;
    std::vector<GestureRecognizer*> chain;  // those following the current sequence's touches
    bool touchesDown = false;
    // Emptied when called, so it runs at most once in a sequence.
    std::function<void()> cancelView;

    static GestureArena& get() {
        static GestureArena arena;
        return arena;
    }

    // Ended counts as active: until settle() resets it, a recogniser that has succeeded still
    // holds off its rivals.
    static bool isActive(GestureRecognizerState s) {
        return s == GestureRecognizerState::Began || s == GestureRecognizerState::Changed ||
               s == GestureRecognizerState::Ended;
    }
    static bool isTerminal(GestureRecognizerState s) {
        return s == GestureRecognizerState::Ended || s == GestureRecognizerState::Cancelled ||
               s == GestureRecognizerState::Failed;
    }

    // One yes from either delegate is enough; no answer counts as no.
    static bool simultaneous(GestureRecognizer& a, GestureRecognizer& b) {
        if (auto d = a.delegate())
            if (d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(a, b).value_or(false)) return true;
        if (auto d = b.delegate())
            if (d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(b, a).value_or(false)) return true;
        return false;
    }

    // Combines the fixed requirements with those the delegate names among the current members. A
    // required recogniser that is gone or is on no view is left out, as it could never fail and
    // would block this one for good.
    std::vector<GestureRecognizer*> requiredFailures(GestureRecognizer& g) {
        std::vector<GestureRecognizer*> out;
        for (auto& w : g.requiredToFail_)
            if (auto r = w.lock(); r && r.get() != &g && r->view_) out.push_back(r.get());
        if (auto d = g.delegate())
            for (auto& m : members)
                if (m.get() != &g && d->gestureRecognizerShouldRequireFailureOfGestureRecognizer(g, *m).value_or(false))
                    out.push_back(m.get());
        return out;
    }

    // A required recogniser that has not decided yet: it takes part, or it may still (a touch
    // sequence is under way in its view's subtree).
    bool undecided(GestureRecognizer& r) {
        // Possible alone is not enough: a recogniser outside the arena sees no touches, so waiting
        // for it would never end.
        if (r.state_ != GestureRecognizerState::Possible) return false;
        return std::any_of(members.begin(), members.end(), [&](auto& m) { return m.get() == &r; });
    }

    // Fires no actions. The state changes before the waiters are looked at, so they see this
    // recogniser as decided; the terminal check ends the recursion between fail() and
    // resolveWaiters().
    void fail(GestureRecognizer& g) {
        if (isTerminal(g.state_)) return;
        g.state_ = GestureRecognizerState::Failed;
        g.pending_.reset();
        resolveWaiters();
    }

    // Retries the held requests after some recogniser has decided. The calls below can come back
    // here and shrink the list, hence the index, the size check on each turn and the copied
    // pointer.
    void resolveWaiters() {
        for (size_t i = 0; i < members.size(); ++i) {
            auto m = members[i];
            if (!m->pending_ || m->state_ != GestureRecognizerState::Possible) continue;
            bool waiting = false, blocked = false;
            for (auto* r : requiredFailures(*m)) {
                if (undecided(*r)) waiting = true;
                else if (isActive(r->state_)) blocked = true;
            }
            // One required recogniser that succeeded settles the matter, even while others are
            // undecided.
            if (blocked) fail(*m);
            else if (!waiting) {
                // Cleared first, so that a nested pass cannot make the same request again.
                auto s = *m->pending_;
                m->pending_.reset();
                request(*m, s);
            }
        }
    }

    // Grants, holds or refuses a move out of Possible. For a single tap that requires a double tap
    // to fail, the first lift finds the double tap undecided, so the request goes to pending_.
    // When the double tap's timer fails it, resolveWaiters() repeats the request and the single
    // tap fires.
    void request(GestureRecognizer& g, GestureRecognizerState s) {
        auto keep = g.shared_from_this();
        for (auto* r : requiredFailures(g)) {
            if (isActive(r->state_)) return fail(g);
            if (undecided(*r)) {
                g.pending_ = s;
                return;
            }
        }
        if (!g.shouldBegin()) return fail(g);
        if (auto d = g.delegate())
            if (!d->gestureRecognizerShouldBegin(g).value_or(true)) return fail(g);
        // An active recogniser stops this one only if neither delegate allows both and both
        // prevention hooks agree.
        for (auto& o : members) {
            if (o.get() == &g || !isActive(o->state_)) continue;
            if (!simultaneous(g, *o) && o->canPreventGestureRecognizer(g) && g.canBePreventedByGestureRecognizer(*o))
                return fail(g);
        }
        // Set before the actions run, so that they read the new state.
        g.state_ = s;
        g.pending_.reset();
        g.fireActions();
        // Works on a copy because fail() can change the list. Only recognisers still in Possible
        // are failed; those already active carry on.
        for (auto& o : std::vector<std::shared_ptr<GestureRecognizer>>(members)) {
            if (o.get() == &g || o->state_ != GestureRecognizerState::Possible) continue;
            if (!simultaneous(*o, g) && g.canPreventGestureRecognizer(*o) && o->canBePreventedByGestureRecognizer(g))
                fail(*o);
        }
        // The chain check keeps a recogniser left waiting from an earlier sequence from cancelling
        // touches it does not follow.
        if (g.cancelsTouchesInView_ && touchesDown && cancelView &&
            std::find(chain.begin(), chain.end(), &g) != chain.end()) {
            // Moved out before the call, so a request made from inside it finds nothing left to
            // cancel.
            auto cancel = std::move(cancelView);
            cancelView = nullptr;
            cancel();
        }
        resolveWaiters();
        settle();
    }

    static void sequenceBegan(View* hitView, const TouchSet& touches, const Event& event,
                              std::function<void()> cancelView);
    static void sequenceEnded();
    static void touchesAdded(const TouchSet& touches, const Event& event);
    template <class Fn>
    static void forEachFollowing(Fn fn);

    // Once no touch is down, finished recognisers go back to possible and leave the arena.
    void settle() {
        // While a finger is down, finished recognisers keep their state, which stops them from
        // starting again in the same sequence and keeps their rivals blocked.
        if (touchesDown) return;
        // The copy keeps the removed recognisers alive through reset(). They leave the list first,
        // so code run by reset() does not find them in it. Members in Possible with a view stay,
        // such as a double tap after its first tap.
        auto done = members;
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [](auto& m) { return isTerminal(m->state_) || !m->view_; }),
                      members.end());
        for (auto& m : done)
            if (isTerminal(m->state_) || !m->view_) {
                m->state_ = GestureRecognizerState::Possible;
                m->pending_.reset();
                m->touches_.clear();
                m->reset();
            }
    }
};

GestureRecognizer::GestureRecognizer(Action action) { addTarget(std::move(action)); }

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::setEnabled(bool enabled) {
    RH_DCHECK_MAIN_THREAD();
    enabled_ = enabled;
    // Disabling in mid-gesture goes through setState, so the actions hear Cancelled.
    if (!enabled && state_ != GestureRecognizerState::Possible) {
        if (state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed)
            setState(GestureRecognizerState::Cancelled);
        else GestureArena::get().fail(*this);
    }
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other) {
    RH_DCHECK_MAIN_THREAD();
    // Held weakly: a requirement does not keep the other recogniser alive, and requiredFailures()
    // passes over one that is gone.
    if (other && other.get() != this) requiredToFail_.push_back(other);
}

double GestureRecognizer::now() const { return RunLoop::main().now(); }

// Answers the mean of the tracked touches: (10, 20) and (30, 40) give (20, 30). With no touches
// left it uses the last stored location, so an action fired by a timer after the lift still gets a
// useful point.
Point GestureRecognizer::locationInView(const View* view) const {
    Point p = lastLocation_;
    if (!touches_.empty()) {
        double x = 0, y = 0;
        for (Touch* t : touches_) {
            Point q = t->locationInView(nullptr);
            x += q.x;
            y += q.y;
        }
        p = {x / double(touches_.size()), y / double(touches_.size())};
    }
    return view ? view->convertPointFromView(p, nullptr) : p;
}

void GestureRecognizer::fireActions() {
    // An action may release this recogniser or change its list of actions; the extra reference and
    // the copy let the loop finish.
    auto keep = shared_from_this();
    auto actions = actions_;
    for (auto& a : actions) {
        // Tested on each turn, since an earlier action may have destroyed a later one's target.
        if (a.hasTarget && a.target.expired()) continue;
        a.action(*this);
    }
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                  [](auto& a) { return a.hasTarget && a.target.expired(); }),
                   actions_.end());
}

// The one way for subclasses to change state. From Possible, just Began and Ended can be granted,
// while Failed and Cancelled both end as Failed without actions. Once begun, a failure is reported
// as Cancelled, because the actions have already heard of the gesture. Finished states ignore
// requests until settle() resets them.
void GestureRecognizer::setState(GestureRecognizerState s) {
    using S = GestureRecognizerState;
    auto& arena = GestureArena::get();
    switch (state_) {
        case S::Possible:
            if (s == S::Began || s == S::Ended) arena.request(*this, s);
            else if (s == S::Failed || s == S::Cancelled) arena.fail(*this);
            return;
        case S::Began:
        case S::Changed:
            if (s == S::Changed || s == S::Ended || s == S::Cancelled) {
                state_ = s;
                fireActions();
                if (s != S::Changed) {
                    // Wakes recognisers that required this one to fail: after Ended they fail,
                    // after Cancelled they may go ahead. This comes before settle(), which would
                    // wipe the outcome they look at.
                    arena.resolveWaiters();
                    arena.settle();
                }
            } else if (s == S::Failed) {
                state_ = S::Cancelled;
                fireActions();
                arena.settle();
            }
            return;
        default:
            return;  // finished: waits for the reset
    }
}

// --- Tap ---

namespace {
double gestureDistance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

// Climbs from the touched view to just below this recogniser's view, so a touch on a label inside
// a button counts as one on the button.
bool TapGestureRecognizer::shouldBegin() {
    // A tap that lands in a control belongs to the control, unless the control is this view.
    if (!trackedTouches().empty())
        if (View* hit = trackedTouches().front()->view(); hit && hit != view())
            for (View* v = hit; v && v != view(); v = v->superview())
                if (dynamic_cast<Control*>(v)) return false;
    return true;
}

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const Event&) {
    // Voids the timer set after the previous tap, since the next touch has come in time.
    ++timerGeneration_;
    Point p = touches.front()->locationInView(nullptr);
    // From the second tap on, a touch more than 45 from the previous tap's start is not part of
    // the same multiple tap.
    if (taps_ > 0 && gestureDistance(p, tapStart_) > 45) return setState(GestureRecognizerState::Failed);
    tapStart_ = p;
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    if (gestureDistance(touches.front()->locationInView(nullptr), tapStart_) > kAllowableMovement)
        setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const Event&) {
    if (state() != GestureRecognizerState::Possible) return;
    // With two taps required, the first lift makes taps_ 1 and starts the timer below; the second
    // makes it 2 and asks for recognition.
    if (++taps_ >= numberOfTapsRequired) return setState(kGestureRecognized);
    uint64_t generation = ++timerGeneration_;
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    // Without this timer an unfinished double tap would stay undecided and hold up a single tap
    // waiting for it. The callback acts only if no touch or reset has raised the generation since,
    // and the weak pointer lets the recogniser die meanwhile.
    RunLoop::main().postAfter(kTapInterval, [weak, generation] {
        auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
        if (self && self->timerGeneration_ == generation && self->state() == GestureRecognizerState::Possible)
            self->setState(GestureRecognizerState::Failed);
    });
}

void TapGestureRecognizer::reset() {
    taps_ = 0;
    ++timerGeneration_;
}

// --- Pan ---

Point PanGestureRecognizer::translationInView(const View* view) const {
    // With start_.x 100 and current_.x 130 the x translation is 30. After setTranslationInView({0,
    // 0}) start_.x is 130, so a move to 135 gives 5.
    Point d{current_.x - start_.x + offset_.x, current_.y - start_.y + offset_.y};
    return d;
}

void PanGestureRecognizer::setTranslationInView(Point translation, const View*) {
    start_ = current_;
    offset_ = translation;
}

Point PanGestureRecognizer::velocityInView(const View*) const { return velocity_; }

void PanGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    // A finger that joins later must not move the starting point.
    if (tracking_) return;
    Point p = touches.front()->locationInView(nullptr);
    if (!acceptsStart(p)) return setState(GestureRecognizerState::Failed);
    tracking_ = true;
    start_ = current_ = p;
    offset_ = {};
    velocity_ = {};
    lastTime_ = event.timestamp;
}

void PanGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event) {
    if (!tracking_) return;
    Point p = touches.front()->locationInView(nullptr);
    double t = event.timestamp;
    // Two events with the same timestamp would divide by zero, so the previous velocity stays. A
    // step of 10 in 0.02 s gives 500 per second.
    if (t > lastTime_) {
        velocity_ = {(p.x - current_.x) / (t - lastTime_), (p.y - current_.y) / (t - lastTime_)};
        lastTime_ = t;
    }
    current_ = p;
    if (state() == GestureRecognizerState::Possible) {
        // With the wrong number of fingers the pan stays Possible instead of failing, so it can
        // still begin when another finger joins.
        if (trackedTouches().size() < minimumNumberOfTouches || trackedTouches().size() > maximumNumberOfTouches) return;
        // start_ is not moved here, so the first translation reported includes the distance
        // covered before the pan began.
        if (gestureDistance(current_, start_) >= kHysteresis) setState(GestureRecognizerState::Began);
    } else if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    // A lift before the pan has begun counts as failure, which frees recognisers waiting on it.
    if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
    else setState(GestureRecognizerState::Ended);
}

void PanGestureRecognizer::reset() {
    // Translation and velocity stay readable after the gesture; the next accepted start overwrites
    // them.
    tracking_ = false;
}

// --- Swipe ---

void SwipeGestureRecognizer::touchesBegan(const TouchSet& touches, const Event& event) {
    // A finger that joins later also comes through here and restarts both distance and time.
    start_ = touches.front()->locationInView(nullptr);
    startTime_ = event.timestamp;
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet& touches, const Event& event) {
    if (state() != GestureRecognizerState::Possible) return;
    Point p = touches.front()->locationInView(nullptr);
    double dx = p.x - start_.x, dy = p.y - start_.y;
    // Measured by the touches' own times: a quick flick taken late by a busy main thread is still one.
    if (event.timestamp - startTime_ > kMaximumDuration) return setState(GestureRecognizerState::Failed);
    // The longer axis decides and a tie is horizontal: dx -30 with dy 30 is a swipe to the left.
    bool horizontal = std::fabs(dx) >= std::fabs(dy);
    uint32_t dir = horizontal ? (dx > 0 ? SwipeRight : SwipeLeft) : (dy > 0 ? SwipeDown : SwipeUp);
    double along = horizontal ? std::fabs(dx) : std::fabs(dy);
    // direction is a bit mask, so one recogniser can take several directions. A wrong direction
    // fails only past the tap's movement allowance, so a small wobble at the start does no harm.
    if (!(direction & dir)) {
        if (along >= TapGestureRecognizer::kAllowableMovement) setState(GestureRecognizerState::Failed);
        return;
    }
    // Recognised during the move, without waiting for the finger to lift.
    if (along >= kMinimumDistance) setState(kGestureRecognized);
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
}

// --- Long press ---

void LongPressGestureRecognizer::touchesBegan(const TouchSet& touches, const Event&) {
    start_ = touches.front()->locationInView(nullptr);
    // Each touch that begins starts a new timer and voids the earlier one.
    uint64_t generation = ++timerGeneration_;
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    RunLoop::main().postAfter(minimumPressDuration, [weak, generation] {
        auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock());
        // The press must still be waiting with a finger down. An old timer fails the generation
        // test, so it cannot begin a later press early.
        if (self && self->timerGeneration_ == generation && self->state() == GestureRecognizerState::Possible &&
            self->numberOfTouches() > 0)
            self->setState(GestureRecognizerState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet& touches, const Event&) {
    Point p = touches.front()->locationInView(nullptr);
    if (state() == GestureRecognizerState::Possible) {
        // The movement limit holds just until the press begins; after that each move is reported
        // as Changed.
        if (gestureDistance(p, start_) > allowableMovement) setState(GestureRecognizerState::Failed);
    } else if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    ++timerGeneration_;
    if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
    else setState(GestureRecognizerState::Ended);
}

void LongPressGestureRecognizer::reset() { ++timerGeneration_; }

// --- Pinch ---

double PinchGestureRecognizer::distance() const {
    // Uses the first two touches and ignores further ones.
    const auto& t = trackedTouches();
    if (t.size() < 2) return 0;
    return gestureDistance(t[0]->locationInView(nullptr), t[1]->locationInView(nullptr));
}

void PinchGestureRecognizer::touchesBegan(const TouchSet&, const Event& event) {
    // The first finger alone sets no baseline, and touchesMoved does nothing until there is one.
    if (trackedTouches().size() >= 2) {
        startDistance_ = currentDistance_ = distance();
        lastTime_ = event.timestamp;
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet&, const Event& event) {
    // Fingers that started at the same point have distance 0, which cannot serve as a divisor.
    if (trackedTouches().size() < 2 || startDistance_ <= 0) return;
    currentDistance_ = distance();
    // With base_ 1, fingers going from 100 apart to 150 give a scale of 1.5.
    double s = base_ * currentDistance_ / startDistance_;
    double t = event.timestamp;
    if (t > lastTime_) {
        velocity_ = (s - scale_) / (t - lastTime_);
        lastTime_ = t;
    }
    scale_ = s;
    if (state() == GestureRecognizerState::Possible) {
        // The pinch begins once the scale is 5% off its base either way: from 100 apart, at about
        // 105 or 95.
        if (std::fabs(scale_ / base_ - 1) >= 0.05) setState(GestureRecognizerState::Began);
    } else if (state() == GestureRecognizerState::Began || state() == GestureRecognizerState::Changed) {
        setState(GestureRecognizerState::Changed);
    }
}

void PinchGestureRecognizer::touchesEnded(const TouchSet&, const Event&) {
    if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
    else setState(GestureRecognizerState::Ended);
}

void PinchGestureRecognizer::reset() {
    scale_ = base_ = 1;
    velocity_ = 0;
    startDistance_ = currentDistance_ = 0;
}

// --- Driving from the window ---

void GestureArena::sequenceBegan(View* hitView, const TouchSet& touches, const Event& event,
                                 std::function<void()> cancelView) {
    auto& arena = GestureArena::get();
    // Set before the fail() calls below: they can reach settle(), which would otherwise start
    // resetting members as the new sequence begins.
    arena.touchesDown = true;
    arena.cancelView = std::move(cancelView);
    std::vector<std::shared_ptr<GestureRecognizer>> chain;
    // Gathers from the hit view outwards. Touches are delivered in this order, so among rivals
    // that decide on the same event the inner view's recogniser asks first.
    for (View* v = hitView; v; v = v->superview())
        for (auto& g : v->gestureRecognizers()) {
            if (!g->isEnabled()) continue;
            if (auto d = g->delegate())
                if (!d->gestureRecognizerShouldReceiveTouch(*g, *touches.front()).value_or(true)) continue;
            chain.push_back(g);
        }
    // Recognisers still waiting from the last sequence but not under this touch give up.
    for (auto& m : std::vector<std::shared_ptr<GestureRecognizer>>(arena.members))
        if (std::find(chain.begin(), chain.end(), m) == chain.end() && m->state() == GestureRecognizerState::Possible)
            arena.fail(*m);
    arena.chain.clear();
    for (auto& g : chain) {
        // A recogniser still waiting from the last sequence, such as a double tap, is already a
        // member and must not be listed twice.
        if (std::find(arena.members.begin(), arena.members.end(), g) == arena.members.end()) arena.members.push_back(g);
        arena.chain.push_back(g.get());
        // All recognisers get their touches before any touchesBegan runs, since one callback may
        // make the arena query another recogniser.
        g->touches_ = touches;
    }
    for (Touch* t : touches) t->recognizers_ = arena.chain;
    for (auto& g : chain) {
        // A recogniser called earlier in this loop may already have failed this one.
        if (GestureArena::isTerminal(g->state())) continue;
        g->lastLocation_ = g->locationInView(nullptr);
        g->touchesBegan(touches, event);
    }
}

void GestureArena::touchesAdded(const TouchSet& touches, const Event& event) {
    forEachFollowing([&](GestureRecognizer& g) {
        // Added before touchesBegan, where the pinch counts the tracked touches to see whether it
        // has two.
        g.touches_.insert(g.touches_.end(), touches.begin(), touches.end());
        g.touchesBegan(touches, event);
    });
}

template <class Fn>
void GestureArena::forEachFollowing(Fn fn) {
    // Matches the chain's raw pointers against the members and takes shared references before
    // calling anything, because callbacks can alter both lists.
    auto& arena = GestureArena::get();
    std::vector<std::shared_ptr<GestureRecognizer>> live;
    for (auto* g : arena.chain)
        for (auto& m : arena.members)
            if (m.get() == g) live.push_back(m);
    for (auto& g : live) {
        // Checked just before each call, as an earlier callback may have finished this recogniser
        // or taken it off its view.
        if (GestureArena::isTerminal(g->state()) || !g->view()) continue;
        // Stored while touches are down, for locationInView to use once they are gone.
        g->lastLocation_ = g->locationInView(nullptr);
        fn(*g);
    }
}

namespace gesture_internal {

void sequenceBegan(View* hitView, const TouchSet& touches, const Event& event, std::function<void()> cancelView) {
    GestureArena::sequenceBegan(hitView, touches, event, std::move(cancelView));
}

void touchesAdded(const TouchSet& touches, const Event& event) { GestureArena::touchesAdded(touches, event); }

void touchesMoved(const TouchSet& touches, const Event& event) {
    GestureArena::forEachFollowing([&](GestureRecognizer& g) { g.touchesMoved(touches, event); });
}

void touchesEnded(const TouchSet& touches, const Event& event) {
    GestureArena::forEachFollowing([&](GestureRecognizer& g) { g.touchesEnded(touches, event); });
}

void touchesCancelled(const TouchSet& touches, const Event& event) {
    GestureArena::forEachFollowing([&](GestureRecognizer& g) { g.touchesCancelled(touches, event); });
}

void sequenceEnded() { GestureArena::sequenceEnded(); }

}  // namespace gesture_internal

void GestureArena::sequenceEnded() {
    auto& arena = GestureArena::get();
    // The location is saved before the touches are cleared, because it is computed from them.
    for (auto* g : arena.chain)
        for (auto& m : arena.members)
            if (m.get() == g) {
                m->lastLocation_ = m->locationInView(nullptr);
                m->touches_.clear();
            }
    arena.chain.clear();
    // Must be false before settle(), which does nothing while a touch is down.
    arena.touchesDown = false;
    arena.cancelView = nullptr;
    // Waiters come first. settle() puts an Ended recogniser back to Possible and out of the arena,
    // and one that required its failure would then wrongly go ahead.
    arena.resolveWaiters();
    arena.settle();
}

namespace gesture_internal {

void resetForTesting() {
    // Empties the arena without calling reset(), so the recognisers keep whatever state they had.
    auto& arena = GestureArena::get();
    arena.members.clear();
    arena.chain.clear();
    arena.touchesDown = false;
    arena.cancelView = nullptr;
}

}  // namespace gesture_internal

}  // namespace rh
