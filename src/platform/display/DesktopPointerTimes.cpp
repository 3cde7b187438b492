#include "platform/display/DesktopPointerTimes.h"

#include <SDL_syswm.h>

namespace rh::desktop_pointer {

void takeServerEvents() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

std::optional<uint32_t> serverTime(const SDL_Event& event) {
#if defined(SDL_VIDEO_DRIVER_X11)
    if (event.type != SDL_SYSWMEVENT || !event.syswm.msg || event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return std::nullopt;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    switch (x.type) {
    case ButtonPress:
    case ButtonRelease:
        return uint32_t(x.xbutton.time);
    case MotionNotify:
        return uint32_t(x.xmotion.time);
    default:
        return std::nullopt;
    }
#else
    (void)event;
    return std::nullopt;
#endif
}

bool pushServerEventForTesting(Kind kind, uint32_t time) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMmsg msg{};
    SDL_VERSION(&msg.version);
    msg.subsystem = SDL_SYSWM_X11;
    XEvent& x = msg.msg.x11.event;
    if (kind == Kind::Motion) {
        x.xmotion.type = MotionNotify;
        x.xmotion.time = time;
    } else {
        x.xbutton.type = kind == Kind::Press ? ButtonPress : ButtonRelease;
        x.xbutton.button = Button1;
        x.xbutton.time = time;
    }
    SDL_Event event{};
    event.type = SDL_SYSWMEVENT;
    event.syswm.msg = &msg;
    // SDL keeps a copy of the message with the queued event.
    return SDL_PeepEvents(&event, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
#else
    (void)kind;
    (void)time;
    return false;
#endif
}

}  // namespace rh::desktop_pointer
