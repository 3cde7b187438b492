#include "platform/ui/Keyboard.h"

#include <utility>

#include "platform/base/Value.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/KeyboardInternal.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {
struct KeyboardState {
    int depth = 0;
    bool focusTouched = false;
    bool coverTouched = false;
    Responder* focus = nullptr;
    // A text input has the focus (the keyboard is up, perhaps under an alert).
    bool visible = false;
    // What the observers were told last: shown (will-show) or hidden (will-hide, or nothing yet).
    bool announcedShown = false;
    Rect frame;
    uint64_t generation = 0;
};
KeyboardState& keyboardState() {
    static KeyboardState s;
    return s;
}

Value keyboardUserInfo(const Rect& end) {
    Value frame = Value::dictionary();
    frame.set("x", end.x());
    frame.set("y", end.y());
    frame.set("width", end.width());
    frame.set("height", end.height());
    Value info = Value::dictionary();
    info.set(std::string(kKeyboardFrameEndUserInfoKey), frame);
    info.set(std::string(kKeyboardAnimationDurationUserInfoKey), kKeyboardAnimationDuration);
    info.set(std::string(kKeyboardAnimationCurveUserInfoKey), int64_t(7));
    return info;
}

void postKeyboardLater(std::string_view name, Rect end, uint64_t generation) {
    RunLoop::main().postAfter(kKeyboardAnimationDuration, [name, end, generation] {
        // A later change supersedes this one's "did" notice.
        if (keyboardState().generation != generation) return;
        NotificationCenter::defaultCenter().post(name, {}, keyboardUserInfo(end));
    });
}

// Whether an alert or action sheet lies over the focused text input: its keyboard is covered.
bool focusCovered(Responder* focus) {
    auto* view = dynamic_cast<View*>(focus);
    Window* window = view ? view->window() : nullptr;
    return window && window->isKeyWindow() && window->firstResponder() == focus && !window->keyboardShown();
}

void announceShown(const Rect& end) {
    auto& s = keyboardState();
    s.announcedShown = true;
    uint64_t gen = ++s.generation;
    NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification, {}, keyboardUserInfo(end));
    postKeyboardLater(kKeyboardDidShowNotification, end, gen);
}

void announceHidden() {
    auto& s = keyboardState();
    Rect screen = Screen::mainBounds();
    Rect end(0, screen.height(), screen.width(), s.frame.height());
    s.announcedShown = false;
    uint64_t gen = ++s.generation;
    NotificationCenter::defaultCenter().post(kKeyboardWillHideNotification, {}, keyboardUserInfo(end));
    postKeyboardLater(kKeyboardDidHideNotification, end, gen);
}

void updateKeyboardForFocus() {
    auto& s = keyboardState();
    Responder* focus = s.focus;
    Rect screen = Screen::mainBounds();
    if (focus && focus->showsKeyboard()) {
        double height = kKeyboardHeight;
        if (auto accessory = focus->inputAccessoryView()) height += accessory->frame().height();
        Rect end(0, screen.height() - height, screen.width(), height);
        s.visible = true;
        s.frame = end;
        // Under an alert the keyboard stays covered: the observers hear of it when the alert goes.
        if (!focusCovered(focus)) announceShown(end);
        else if (s.announcedShown) announceHidden();
    } else if (s.visible) {
        s.visible = false;
        if (s.announcedShown) announceHidden();
    }
}

// An alert or action sheet came or went: the keyboard it covers hides for the observers as the
// platform's does, and shows again once nothing covers it.
void updateKeyboardForCover() {
    auto& s = keyboardState();
    if (!s.visible) return;
    const bool covered = focusCovered(s.focus);
    if (covered && s.announcedShown) announceHidden();
    else if (!covered && !s.announcedShown) announceShown(s.frame);
}
}  // namespace

bool Keyboard::isVisible() { return keyboardState().visible; }
Rect Keyboard::frame() { return keyboardState().frame; }

void Keyboard::resetForTesting() { keyboardState() = KeyboardState{}; }

Keyboard::FocusChange::FocusChange() { ++keyboardState().depth; }

Keyboard::FocusChange::~FocusChange() {
    auto& s = keyboardState();
    if (--s.depth > 0) return;
    if (std::exchange(s.focusTouched, false)) updateKeyboardForFocus();
    if (std::exchange(s.coverTouched, false)) updateKeyboardForCover();
}

namespace keyboard_internal {
void focusSet(Responder* responder) {
    auto& s = keyboardState();
    s.focus = responder;
    s.focusTouched = true;
    if (s.depth == 0) {
        s.focusTouched = false;
        updateKeyboardForFocus();
    }
}

void coverChanged() {
    auto& s = keyboardState();
    if (s.depth > 0) {
        s.coverTouched = true;
        return;
    }
    updateKeyboardForCover();
}
}  // namespace keyboard_internal

}  // namespace rh
