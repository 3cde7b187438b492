// The times the desktop's window server stamps on pointer events. SDL stamps its own events when
// its event pump takes them, so a drag that a busy main loop takes in one turn carries one time and
// no pace; the server's own stamp (X11's event time, in milliseconds) says when the hand moved.
// SDL hands the server's event over as an SDL_SYSWMEVENT just before the event it makes of it.
//
// Kept apart from the window's own file: the X11 headers that SDL's window-manager header brings
// define names (None, Bool, Status, Window...) that other code must not see.
//
// Main thread only (as SDL's events are).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

namespace rh::desktop_pointer {

// Asks SDL for the window server's own events (SDL_SYSWMEVENT), which carry the stamps.
void takeServerEvents();

// The server's stamp (milliseconds on its clock) of the pointer press, release or motion that
// `event`, an SDL_SYSWMEVENT, carries; none for any other event.
std::optional<uint32_t> serverTime(const SDL_Event& event);

// For tests: puts into SDL's queue the server's event of a pointer press, release or motion
// stamped `time`, as SDL does before the event it makes of it. False when SDL refused it.
enum class Kind { Press, Release, Motion };
bool pushServerEventForTesting(Kind kind, uint32_t time);

}  // namespace rh::desktop_pointer
