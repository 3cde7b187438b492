#include "capture/CaptureScenes.h"

#include "capture/RHCaptureDuetBranch.h"
#include "capture/RHCaptureLiveMomentBranch.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/RHCaptureViewController.h"
#include "capture/RHControlHUBScrollViewController.h"
#include "capture/RHCreateViewController.h"
#include "capture/RHDeveloperScreens.h"
#include "capture/RHFilterPreviewViews.h"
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
    registerDeveloperScenes();
    Storyboard::registerScene(main, RHCaptureResultPreviewViewController::kSceneIdentifier,
                              [] { return RHCaptureResultPreviewViewController::makeFromScene(); });
    Storyboard::registerScene(main, RHUploadingViewController::kSceneIdentifier,
                              [] { return RHUploadingViewController::makeFromScene(); });
    Storyboard::registerScene(main, RHCaptureViewController::kNavSceneIdentifier,
                              [] { return RHCaptureViewController::makeNavigationFromScene(); });
    // The capture screen's duet and live-moment finishes.
    RHCaptureViewController::setDuetBranch(RHCaptureDuetBranch::make());
    RHCaptureViewController::setLiveMomentBranch(RHCaptureLiveMomentBranch::make());
    // A klippet is being made while either creation screen is up.
    ShellSeams::setCapturingProbe(
        [] { return RHCaptureViewController::isCapturing() || RHCaptureResultPreviewViewController::isCapturing(); });
    RHCaptureViewController::registerSchemeHandler();
}

}  // namespace rh
