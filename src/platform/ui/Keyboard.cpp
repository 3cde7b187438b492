#include "platform/ui/Keyboard.h"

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
    Responder* focus = nullptr;
    bool visible = false;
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
        uint64_t gen = ++s.generation;
        NotificationCenter::defaultCenter().post(kKeyboardWillShowNotification, {}, keyboardUserInfo(end));
        postKeyboardLater(kKeyboardDidShowNotification, end, gen);
    } else if (s.visible) {
        Rect end(0, screen.height(), screen.width(), s.frame.height());
        s.visible = false;
        uint64_t gen = ++s.generation;
        NotificationCenter::defaultCenter().post(kKeyboardWillHideNotification, {}, keyboardUserInfo(end));
        postKeyboardLater(kKeyboardDidHideNotification, end, gen);
    }
}
}  // namespace

bool Keyboard::isVisible() { return keyboardState().visible; }
Rect Keyboard::frame() { return keyboardState().frame; }

void Keyboard::resetForTesting() { keyboardState() = KeyboardState{}; }

Keyboard::FocusChange::FocusChange() { ++keyboardState().depth; }

Keyboard::FocusChange::~FocusChange() {
    auto& s = keyboardState();
    if (--s.depth > 0 || !s.focusTouched) return;
    s.focusTouched = false;
    updateKeyboardForFocus();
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
}  // namespace keyboard_internal

}  // namespace rh
