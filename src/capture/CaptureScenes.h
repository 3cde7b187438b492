// The "Main" storyboard scenes of the creation widgets: "filterLayerVC" (the filter name page),
// "controlHUBItem" (an option tile), "controlHUBScroll" (the option strip), "guide" (the shoot
// guide) and "captureNav" (the capture screen in its navigation controller); with them the capture
// screen's answer to the shell's "is a klippet being made" probe and its deep-link handler.
// Registered once (later calls do nothing new); the app's start-up and tests call it.
#pragma once

namespace rh {

void registerCaptureScenes();

}  // namespace rh
