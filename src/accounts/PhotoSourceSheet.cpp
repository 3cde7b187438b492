/*
 * Builds the sheet that asks for a photo's source and the picker for the chosen source. The two
 * are not linked here: the caller's `choose` receives the source and can pass it to editingPicker.
 */
#include "accounts/PhotoSourceSheet.h"

#include <optional>

#include "platform/ui/Dialogs.h"

namespace rh {

void showPhotoSourceSheet(View& in, const std::string& title, const std::string& camera, const std::string& library,
                          const std::string& cancel, std::function<void(ImagePickerSourceType)> choose) {
    auto sheet = std::make_shared<ActionSheet>(title);
    if (ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera)) sheet->addButtonWithTitle(camera);
    sheet->addButtonWithTitle(library);
    sheet->setCancelButtonTitle(cancel);
    sheet->handler = [choose = std::move(choose), camera, library](ActionSheet& s, size_t index,
                                                                  const std::string& tapped) {
        // Cancel is told by its index, the sources by their titles. Without a camera the library
        // button moves from second to first place, so a fixed index would pick the wrong source.
        // The titles must therefore differ: if they were equal, the camera branch would win.
        if (s.cancelButtonIndex() == std::optional<size_t>(index)) return;
        if (tapped == camera) choose(ImagePickerSourceType::Camera);
        else if (tapped == library) choose(ImagePickerSourceType::PhotoLibrary);
    };
    sheet->showInView(in);
}

std::shared_ptr<ImagePickerController> editingPicker(ImagePickerSourceType source,
                                                     const std::shared_ptr<ImagePickerControllerDelegate>& delegate) {
    auto picker = std::make_shared<ImagePickerController>();
    picker->sourceType = source;
    picker->allowsEditing = true;
    picker->setDelegate(delegate);
    return picker;
}

}  // namespace rh
