// The notifications a window posts when it comes on screen or leaves it (a full-screen player's
// window over the app, for example), with the window as a reference object:
// - "WindowDidBecomeVisibleNotification": the first makeKeyAndVisible of a window, and a window that
//   was hidden shown again;
// - "WindowDidBecomeHiddenNotification": an announced window hidden or destroyed.
// Each window is announced once until it is hidden. Main thread only.
#pragma once

#include <string_view>

namespace rh {

inline constexpr std::string_view kWindowDidBecomeVisibleNotification = "WindowDidBecomeVisibleNotification";
inline constexpr std::string_view kWindowDidBecomeHiddenNotification = "WindowDidBecomeHiddenNotification";

}  // namespace rh
