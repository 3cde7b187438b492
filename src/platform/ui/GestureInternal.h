// How the window drives the gesture recognisers during a touch sequence. Not for use outside
// src/platform/ui.
#pragma once

#include <functional>

#include "platform/ui/Responder.h"

namespace rh {
class View;
namespace gesture_internal {

// A sequence begins: the recognisers of hitView and its ancestors take part; `cancelView` is
// called (once) when a recogniser that cancels touches in its view begins.
void sequenceBegan(View* hitView, const TouchSet& touches, const Event& event, std::function<void()> cancelView);
// More fingers join the sequence under way.
void touchesAdded(const TouchSet& touches, const Event& event);
void touchesMoved(const TouchSet& touches, const Event& event);
void touchesEnded(const TouchSet& touches, const Event& event);
void touchesCancelled(const TouchSet& touches, const Event& event);
// Every touch of the sequence is up: finished recognisers reset; waiting ones stay.
void sequenceEnded();
void resetForTesting();

}  // namespace gesture_internal
}  // namespace rh
