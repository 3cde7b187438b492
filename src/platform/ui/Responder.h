// Responder: what receives touches, motion events and actions, and can hold the keyboard focus
// (first responder). Views, controllers and windows are responders; unhandled events travel the
// chain of nextResponder(): a view -> its controller (when it is the controller's root view) or its
// superview; a controller -> its view's superview (or its parent / presenter); a window -> none.
//
// Touches and events are defined here too. A Touch keeps its location in window coordinates;
// locationInView converts. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Geometry.h"

namespace rh {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch {
public:
    TouchPhase phase() const { return phase_; }
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestamp_; }  // main clock
    // The view the touch began in (its hit-test view) and its window.
    View* view() const;
    Window* window() const;
    // Location in `view`'s coordinates (window coordinates for nullptr).
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    const std::vector<GestureRecognizer*>& gestureRecognizers() const { return recognizers_; }

private:
    friend class Window;
    friend struct GestureArena;
    TouchPhase phase_ = TouchPhase::Began;
    int tapCount_ = 1;
    double timestamp_ = 0;
    Point location_;  // window coordinates
    Point previous_;
    std::weak_ptr<View> view_;
    std::weak_ptr<View> window_;
    std::vector<GestureRecognizer*> recognizers_;
};

enum class EventType { Touches, Motion };
enum class EventSubtype { None, MotionShake };

struct Event {
    EventType type = EventType::Touches;
    EventSubtype subtype = EventSubtype::None;
    double timestamp = 0;
    std::vector<Touch*> touches;  // every touch of the event
    std::vector<Touch*> touchesForView(const View* view) const;
};

using TouchSet = std::vector<Touch*>;

class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;

    virtual Responder* nextResponder() const { return nullptr; }

    // Focus. becomeFirstResponder succeeds only for a responder that can become one and sits in a
    // window, once the current first responder (if any) agreed to resign.
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    // Resigns even when canResignFirstResponder answers false (the view left its window, or
    // endEditing(true)).
    void forceResignFirstResponder();

    // What taking the focus brings up: text inputs show the keyboard, with their accessory view.
    virtual bool showsKeyboard() const { return false; }
    virtual std::shared_ptr<View> inputAccessoryView() const { return nullptr; }

    // Touches and motion. The defaults pass the event up the chain.
    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);
    virtual void motionBegan(EventSubtype motion, const Event& event);
    virtual void motionEnded(EventSubtype motion, const Event& event);

    // Edit actions by the platform's names ("paste:", "copy:", "cut:", "select:", "selectAll:").
    // The default answers false; text inputs answer for the edit actions.
    virtual bool canPerformAction(std::string_view action, Responder* sender) const;
    // The first responder from this one up the chain that can perform the action, or nullptr.
    Responder* targetForAction(std::string_view action, Responder* sender);

    // The dynamic class name without namespace ("View", "FeedViewController"): dumps, lookups by
    // class, and the lifecycle hook report it.
    std::string className() const;

protected:
    // The window this responder would take focus in (a view's window; a controller's view's).
    virtual Window* responderWindow() const { return nullptr; }
    // True inside forceResignFirstResponder: an override of resignFirstResponder must give in.
    bool forcing() const { return forcingResign_; }

private:
    friend class Window;
    Window* focusWindow_ = nullptr;  // the window where this responder holds the focus
    bool forcingResign_ = false;
};

}  // namespace rh
