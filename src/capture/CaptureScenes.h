// The "Main" storyboard scenes of the creation widgets: "filterLayerVC" (the filter name page),
// "controlHUBItem" (an option tile), "controlHUBScroll" (the option strip) and "guide" (the shoot
// guide); the create menu "Shared" "createVC" (in place of the shell's stand-in); the developer
// screens under "Demo" (registerDeveloperScenes; nothing loads them). Registered once
// (later calls do nothing new); the app's start-up and tests call it.
#pragma once

namespace rh {

void registerCaptureScenes();

}  // namespace rh
