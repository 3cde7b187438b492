// The window tells the keyboard where the focus went. Not for use outside src/platform/ui.
#pragma once

namespace rh {
class Responder;
namespace keyboard_internal {
void focusSet(Responder* responder);
}
}  // namespace rh
