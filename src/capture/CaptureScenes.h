// The "Main" storyboard scenes of the creation widgets: "filterLayerVC" (the filter name page),
// "controlHUBItem" (an option tile), "controlHUBScroll" (the option strip), "guide" (the shoot
// guide), "captureNav" (the capture screen in its navigation controller), "capturePreview" (the
// preview screen) and "uploading" (the upload overlay); the create menus "Shared" "createVC" (in place
// of the shell's stand-in) and "createBindSongVC"; the developer screens under "Demo" (registerDeveloperScenes; nothing loads
// them); with them the creation screens' answer to the shell's "is a klippet being made" probe and
// the capture screen's deep-link handler. Registered once (later calls do nothing new); the app's
// start-up and tests call it.
#pragma once

namespace rh {

void registerCaptureScenes();

}  // namespace rh
