// The photo-source sheet of the profile editor and of the sign-up's photo step, and the editing
// picker either choice opens.
//
// showPhotoSourceSheet: a sheet titled `title` in `in`, offering `camera` (only where a camera is
// there), then `library`, with `cancel`; tapping either hands `choose` its source, cancelling does
// nothing. editingPicker: a picker of `source` that lets the person crop, with `delegate`, not yet
// presented (the screen keeps it, then presents it).
//
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/kits/ImagePickerController.h"

namespace rh {

class View;

void showPhotoSourceSheet(View& in, const std::string& title, const std::string& camera, const std::string& library,
                          const std::string& cancel, std::function<void(ImagePickerSourceType)> choose);

std::shared_ptr<ImagePickerController> editingPicker(ImagePickerSourceType source,
                                                     const std::shared_ptr<ImagePickerControllerDelegate>& delegate);

}  // namespace rh
