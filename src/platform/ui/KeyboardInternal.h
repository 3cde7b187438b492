// The window tells the keyboard where the focus went, the alerts and sheets when they come and go. Not for use outside src/platform/ui.
#pragma once

namespace rh {
class Responder;
namespace keyboard_internal {
void focusSet(Responder* responder);
// An alert or action sheet joined or left a window (it may cover the focused input's keyboard).
void coverChanged();
}
}  // namespace rh
