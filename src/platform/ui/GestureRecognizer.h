// Gesture recognisers: tap, pan, swipe, long press, pinch and screen-edge pan, competing as the
// platform's do.
//
// When a touch sequence begins, the recognisers of the hit view and of its ancestors (leaf first)
// take part. A recogniser that wants to begin (or, for discrete ones, to be recognised):
//   - waits while a recogniser it requires to fail is still possible, and fails if that one
//     succeeds;
//   - fails when gestureRecognizerShouldBegin (its own, then the delegate's) answers false;
//   - fails when another one already began and neither allows recognising simultaneously;
// and once it begins, the others still possible that cannot run with it fail. With
// cancelsTouchesInView (the default) the hit view's touches are cancelled from then on. A tap
// recogniser does not begin on a touch that lands in a Control (the control handles it), as on the
// platform. Time (tap intervals, the long-press delay, velocities) is the main clock's.
//
// Actions run when the state becomes Began, Changed, Ended (Recognized) or Cancelled. Delegate
// methods answer nullopt ("not implemented") by default.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Responder.h"
#include "platform/ui/UIValues.h"

namespace rh {

class View;
class GestureRecognizer;

enum class GestureRecognizerState { Possible, Began, Changed, Ended, Cancelled, Failed };
inline constexpr GestureRecognizerState kGestureRecognized = GestureRecognizerState::Ended;
std::string_view gestureStateName(GestureRecognizerState state);

class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) { return std::nullopt; }
    virtual std::optional<bool> gestureRecognizerShouldReceiveTouch(GestureRecognizer&, Touch&) { return std::nullopt; }
    virtual std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        GestureRecognizer&, GestureRecognizer&) {
        return std::nullopt;
    }
    virtual std::optional<bool> gestureRecognizerShouldRequireFailureOfGestureRecognizer(GestureRecognizer&,
                                                                                         GestureRecognizer&) {
        return std::nullopt;
    }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    GestureRecognizer() = default;
    explicit GestureRecognizer(Action action);
    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    View* view() const { return view_; }
    GestureRecognizerState state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool on) { cancelsTouchesInView_ = on; }

    // Targets: a block, or a method of a target held weakly (dropped once the target is gone).
    void addTarget(Action action) { actions_.push_back({{}, false, std::move(action)}); }
    template <class T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*method)(GestureRecognizer&)) {
        std::weak_ptr<T> weak = target;
        actions_.push_back({weak, true, [weak, method](GestureRecognizer& g) {
                                if (auto t = weak.lock()) (t.get()->*method)(g);
                            }});
    }
    void removeAllTargets() { actions_.clear(); }

    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }

    // This recogniser waits for `other` to fail before it begins (held weakly).
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer>& other);

    // Where the gesture is (the centroid of its touches), in `view`'s coordinates.
    Point locationInView(const View* view) const;
    size_t numberOfTouches() const { return touches_.size(); }

    // For subclasses (and custom recognisers): the touch handlers and the state machine.
    virtual void touchesBegan(const TouchSet& touches, const Event& event) {}
    virtual void touchesMoved(const TouchSet& touches, const Event& event) {}
    virtual void touchesEnded(const TouchSet& touches, const Event& event) {}
    virtual void touchesCancelled(const TouchSet& touches, const Event& event) { setState(GestureRecognizerState::Cancelled); }
    virtual void reset() {}
    // Own veto on beginning (the delegate is asked after it).
    virtual bool shouldBegin() { return true; }
    virtual bool canPreventGestureRecognizer(const GestureRecognizer& other) const { return true; }
    virtual bool canBePreventedByGestureRecognizer(const GestureRecognizer& other) const { return true; }
    // Requests a state; the competition rules above decide what happens.
    void setState(GestureRecognizerState state);

    virtual std::string_view typeName() const { return "GestureRecognizer"; }

protected:
    double now() const;
    // The touches this recogniser follows (those of the current sequence that began in its view's
    // subtree), in window coordinates.
    const std::vector<Touch*>& trackedTouches() const { return touches_; }

private:
    friend class Window;
    friend class View;
    friend struct GestureArena;
    struct TargetAction {
        std::weak_ptr<void> target;
        bool hasTarget;
        Action action;
    };
    void fireActions();

    View* view_ = nullptr;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    std::optional<GestureRecognizerState> pending_;  // waiting for required failures
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::vector<TargetAction> actions_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> requiredToFail_;
    std::vector<Touch*> touches_;
    Point lastLocation_;  // window coordinates, kept after the touches end
};

// Recognised when the required number of taps end within 0.35 s of each other, each within 10 pt
// of where it began.
class TapGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    int numberOfTapsRequired = 1;
    int numberOfTouchesRequired = 1;
    static constexpr double kTapInterval = 0.35;
    static constexpr double kAllowableMovement = 10;
    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void reset() override;
    bool shouldBegin() override;
    std::string_view typeName() const override { return "TapGestureRecognizer"; }

private:
    int taps_ = 0;
    Point tapStart_;
    uint64_t timerGeneration_ = 0;
};

// Begins once the touch moved 10 pt; Changed on every move; Ended when the touches end.
class PanGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    size_t minimumNumberOfTouches = 1;
    size_t maximumNumberOfTouches = 10;
    static constexpr double kHysteresis = 10;
    // The movement since the start (or since setTranslationInView), in `view`'s coordinates.
    Point translationInView(const View* view) const;
    void setTranslationInView(Point translation, const View* view);
    // Points per second, from the last two movements on the main clock.
    Point velocityInView(const View* view) const;
    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void reset() override;
    std::string_view typeName() const override { return "PanGestureRecognizer"; }

protected:
    // Where the pan may begin (window coordinates of the first touch); the edge pan narrows it.
    virtual bool acceptsStart(Point windowPoint) const { return true; }

private:
    Point start_;        // window coordinates of the reference point
    Point offset_;       // translation at the reference point
    Point current_;
    Point velocity_;
    double lastTime_ = 0;
    bool tracking_ = false;
};

// A pan that must start within 20 pt of the window's left edge (the navigation back swipe).
class ScreenEdgePanGestureRecognizer : public PanGestureRecognizer {
public:
    using PanGestureRecognizer::PanGestureRecognizer;
    static constexpr double kEdgeWidth = 20;
    std::string_view typeName() const override { return "ScreenEdgePanGestureRecognizer"; }

protected:
    bool acceptsStart(Point windowPoint) const override { return windowPoint.x <= kEdgeWidth; }
};

enum SwipeDirection : uint32_t { SwipeRight = 1, SwipeLeft = 2, SwipeUp = 4, SwipeDown = 8 };

// Recognised when the touch travels 50 pt in an allowed direction within 0.5 s, staying closer to
// that direction than to the perpendicular.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    uint32_t direction = SwipeRight;
    static constexpr double kMinimumDistance = 50;
    static constexpr double kMaximumDuration = 0.5;
    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    std::string_view typeName() const override { return "SwipeGestureRecognizer"; }

private:
    Point start_;
    double startTime_ = 0;
};

// Begins after the touch stayed down minimumPressDuration without moving allowableMovement;
// Changed on moves after that; Ended on release.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration = 0.5;
    double allowableMovement = 10;
    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void reset() override;
    std::string_view typeName() const override { return "LongPressGestureRecognizer"; }

private:
    Point start_;
    uint64_t timerGeneration_ = 0;
};

// Two touches: scale is the current distance over the starting one; begins once it changed 5%.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    using GestureRecognizer::GestureRecognizer;
    double scale() const { return scale_; }
    void setScale(double s) { scale_ = s; base_ = s; startDistance_ = currentDistance_; }
    double velocity() const { return velocity_; }  // scale per second
    void touchesBegan(const TouchSet&, const Event&) override;
    void touchesMoved(const TouchSet&, const Event&) override;
    void touchesEnded(const TouchSet&, const Event&) override;
    void reset() override;
    std::string_view typeName() const override { return "PinchGestureRecognizer"; }

private:
    double distance() const;
    double scale_ = 1, base_ = 1, velocity_ = 0;
    double startDistance_ = 0, currentDistance_ = 0, lastTime_ = 0;
};

}  // namespace rh
