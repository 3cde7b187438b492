// The storyboards and scene identifiers of the app shell's screens and of the neighbour screens it
// opens. "Main" opens on the launch screen.
#pragma once

namespace rh {

inline constexpr const char* kMainStoryboard = "Main";
inline constexpr const char* kLoginStoryboard = "Login";
inline constexpr const char* kDiscoveryStoryboard = "Discovery";
inline constexpr const char* kNotificationStoryboard = "Notification";
inline constexpr const char* kMusicStoryboard = "Music";
inline constexpr const char* kProfileStoryboard = "Profile";
inline constexpr const char* kSharedStoryboard = "Shared";

inline constexpr const char* kLaunchScreenScene = "splash";

}  // namespace rh
