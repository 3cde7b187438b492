#include "capture/CaptureScenes.h"

#include "capture/PreviewSeams.h"
#include "capture/RHCaptureDuetBranch.h"
#include "capture/RHCaptureLiveMomentBranch.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/RHCaptureViewController.h"
#include "capture/RHControlHUBScrollViewController.h"
#include "capture/RHCreateViewController.h"
#include "capture/RHDeveloperScreens.h"
#include "capture/RHFilterPreviewViews.h"
#include "capture/RHPreviewPublishPipeline.h"
#include "capture/RHShootGuideViewController.h"
#include "capture/RHUploadingViewController.h"
#include "platform/ui/Storyboard.h"
#include "shell/ShellSeams.h"
#include "widgets/AppLook.h"

namespace rh {

void registerCaptureScenes() {
    const char* main = AppStoryboard::mainStoryboard();
    Storyboard::registerScene(main, RHFilterLayerViewController::kSceneIdentifier,
                              [] { return RHFilterLayerViewController::makeFromScene(); });
    Storyboard::registerScene(main, RHControlHUBItemViewController::kSceneIdentifier,
                              [] { return RHControlHUBItemViewController::makeFromScene(); });
    Storyboard::registerScene(main, RHControlHUBScrollViewController::kSceneIdentifier,
                              [] { return RHControlHUBScrollViewController::makeFromScene(); });
    Storyboard::registerScene(main, RHShootGuideViewController::kSceneIdentifier,
                              [] { return RHShootGuideViewController::makeFromScene(); });
    Storyboard::registerScene(RHCreateViewController::kStoryboard, RHCreateViewController::kSceneIdentifier,
                              [] { return RHCreateViewController::makeFromScene(); });
    Storyboard::registerScene(RHCreateViewController::kStoryboard, RHCreateViewController::kBindSongSceneIdentifier,
                              [] { return RHCreateViewController::makeBindSongFromScene(); });
    registerDeveloperScenes();
    Storyboard::registerScene(main, RHCaptureResultPreviewViewController::kSceneIdentifier,
                              [] { return RHCaptureResultPreviewViewController::makeFromScene(); });
    Storyboard::registerScene(main, RHUploadingViewController::kSceneIdentifier,
                              [] { return RHUploadingViewController::makeFromScene(); });
    // The share screens' stand-ins until the sharing screens register "shareVC" and "shareVC_CN".
    RHSharePlaceholderViewController::registerScenes();
    Storyboard::registerScene(main, RHCaptureViewController::kNavSceneIdentifier,
                              [] { return RHCaptureViewController::makeNavigationFromScene(); });
    // The capture screen's duet and live-moment finishes.
    RHCaptureViewController::setDuetBranch(RHCaptureDuetBranch::make());
    RHCaptureViewController::setLiveMomentBranch(RHCaptureLiveMomentBranch::make());
    // The preview's back sheet: which screens below it are creation steps, and the capture
    // screen's re-shoot. The songs folder adds the probe of its own screens (song picker, import,
    // crop, slideshow) beside this one, before or after.
    PreviewSeams::addStepKindProbe("capture", [](const ViewController& screen) {
        return dynamic_cast<const RHCaptureViewController*>(&screen) ? CreationStepKind::Capture : CreationStepKind::None;
    });
    PreviewSeams::setRetake([](ViewController& screen) {
        if (auto* capture = dynamic_cast<RHCaptureViewController*>(&screen)) capture->retakeTapped();
    });
    // A klippet is being made while either creation screen is up.
    ShellSeams::setCapturingProbe(
        [] { return RHCaptureViewController::isCapturing() || RHCaptureResultPreviewViewController::isCapturing(); });
    RHCaptureViewController::registerSchemeHandler();
}

}  // namespace rh
