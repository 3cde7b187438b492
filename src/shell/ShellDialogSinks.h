// The app's dialogs behind the shared alert and overlay seams of the common layer: alerts asked
// for from any thread show as the kit's alerts on the main thread, and the upload and download
// helpers' overlays are determinate HUDs over the key window's top-most screen.
#pragma once

namespace rh {

// Installs both (again replaces them).
void installShellDialogSinks();

}  // namespace rh
