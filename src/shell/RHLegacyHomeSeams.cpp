#include "shell/RHLegacyHomeSeams.h"

#include "platform/dispatch/ThreadCheck.h"

namespace rh {

namespace {

struct Installed {
    RHLegacyHomeSeams::MomentMaker maker;
    RHLegacyHomeSeams::PreviewInput preview;
    RHLegacyHomeSeams::CropResultInstaller crop;
};

Installed& installed() {
    static Installed seams;
    return seams;
}

}  // namespace

void RHLegacyHomeSeams::setPhotoMomentMaker(MomentMaker maker) {
    RH_DCHECK_MAIN_THREAD();
    installed().maker = std::move(maker);
}

void RHLegacyHomeSeams::makePhotoMoment(const ImagePtr& image, PathBlock success, PathBlock fail) {
    RH_DCHECK_MAIN_THREAD();
    if (!installed().maker) {
        if (fail) fail({});
        return;
    }
    installed().maker(image, std::move(success), std::move(fail));
}

void RHLegacyHomeSeams::setPreviewInput(PreviewInput input) {
    RH_DCHECK_MAIN_THREAD();
    installed().preview = std::move(input);
}

void RHLegacyHomeSeams::givePreview(ViewController& preview, std::vector<std::string> clips, ImagePtr placeholder) {
    RH_DCHECK_MAIN_THREAD();
    if (installed().preview) installed().preview(preview, std::move(clips), std::move(placeholder));
}

void RHLegacyHomeSeams::setCropResultInstaller(CropResultInstaller installer) {
    RH_DCHECK_MAIN_THREAD();
    installed().crop = std::move(installer);
}

std::shared_ptr<void> RHLegacyHomeSeams::onCropResult(ViewController& crop, CropResult result) {
    RH_DCHECK_MAIN_THREAD();
    return installed().crop ? installed().crop(crop, std::move(result)) : nullptr;
}

void RHLegacyHomeSeams::resetForTesting() { installed() = {}; }

}  // namespace rh
