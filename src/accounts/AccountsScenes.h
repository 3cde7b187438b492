// The accounts screens' scenes in the "Profile" storyboard: "editProfileNav" (the profile editor in
// its navigation controller). Registered once (later calls do nothing new), before the shell's
// stand-ins; the app's start-up and tests call it.
#pragma once

namespace rh {

void registerAccountsScenes();

}  // namespace rh
