// Keyboard: the software keyboard as the platform announces it.
//
// When a responder that shows the keyboard (a text input) takes the focus, "KeyboardWillShow" is
// posted at once and "KeyboardDidShow" 0.25 s later on the main clock; when the focus leaves text
// input, "KeyboardWillHide" and "KeyboardDidHide" likewise. Moving the focus from one text input to
// another posts will-show/did-show again (the accessory view may differ) and no hide. Each user
// info carries the end frame ("KeyboardFrameEnd": x, y, width, height; 216 pt high plus the
// accessory view, at the screen's bottom; off screen for hide), "KeyboardAnimationDuration" 0.25
// and "KeyboardAnimationCurve" 7. Notifications go to NotificationCenter::defaultCenter().
// An alert or action sheet that comes over the focused input covers its keyboard: the hide pair is
// posted then (the focus stays), and the show pair when the last such cover goes and the input
// still has the focus. A focus change under a cover posts nothing until the cover goes.
//
// Main thread only.
#pragma once

#include <string_view>

#include "platform/foundation/Geometry.h"

namespace rh {

class Responder;

inline constexpr std::string_view kKeyboardWillShowNotification = "KeyboardWillShow";
inline constexpr std::string_view kKeyboardDidShowNotification = "KeyboardDidShow";
inline constexpr std::string_view kKeyboardWillHideNotification = "KeyboardWillHide";
inline constexpr std::string_view kKeyboardDidHideNotification = "KeyboardDidHide";
inline constexpr std::string_view kKeyboardFrameEndUserInfoKey = "KeyboardFrameEnd";
inline constexpr std::string_view kKeyboardAnimationDurationUserInfoKey = "KeyboardAnimationDuration";
inline constexpr std::string_view kKeyboardAnimationCurveUserInfoKey = "KeyboardAnimationCurve";
inline constexpr double kKeyboardHeight = 216;
inline constexpr double kKeyboardAnimationDuration = 0.25;

class Keyboard {
public:
    static bool isVisible();
    // The keyboard's frame in screen coordinates while shown (or showing).
    static Rect frame();
    static void resetForTesting();

    // Brackets a focus change: the keyboard is updated once, when the outermost bracket ends,
    // from the key window's first responder then.
    class FocusChange {
    public:
        FocusChange();
        ~FocusChange();
        FocusChange(const FocusChange&) = delete;
        FocusChange& operator=(const FocusChange&) = delete;
    };
};

}  // namespace rh
