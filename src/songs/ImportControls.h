// Controls the library import screens share. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Widgets.h"
#include "widgets/AppLook.h"

namespace rh::import_controls {

// A white text (or glyph) button in the regular font 15.
inline std::shared_ptr<Button> textButton(const std::string& title, const std::string& id, Rect frame) {
    auto button = std::make_shared<Button>(frame);
    button->setTitle(title, ControlStates::Normal);
    button->setTitleColor(Color::white(), ControlStates::Normal);
    button->titleLabel()->setFont(AppFont::appFontRegularWithSize(15));
    button->setAccessibilityIdentifier(id);
    return button;
}

// An editor screen inside a navigation controller hides the bar and the back button and shows
// "navbar_back" on its own back button; presented on its own it shows "close". Answers whether it
// hid a bar that was shown (the screen shows it again when it goes).
inline bool hideBarsForEditor(ViewController& screen, Button& back, bool animated) {
    auto* nav = screen.navigationController();
    if (!nav) {
        back.setImage(imageNamed("close"), ControlStates::Normal);
        return false;
    }
    const bool wasShown = !nav->isNavigationBarHidden();
    if (wasShown) nav->setNavigationBarHidden(true, animated);
    screen.navigationItem().setHidesBackButton(true);
    back.setImage(imageNamed("navbar_back"), ControlStates::Normal);
    return wasShown;
}

}  // namespace rh::import_controls
