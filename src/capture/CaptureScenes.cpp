#include "capture/CaptureScenes.h"

#include "capture/RHCaptureViewController.h"
#include "capture/RHControlHUBScrollViewController.h"
#include "capture/RHFilterPreviewViews.h"
#include "capture/RHShootGuideViewController.h"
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
    Storyboard::registerScene(main, RHCaptureViewController::kNavSceneIdentifier,
                              [] { return RHCaptureViewController::makeNavigationFromScene(); });
    ShellSeams::setCapturingProbe([] { return RHCaptureViewController::isCapturing(); });
    RHCaptureViewController::registerSchemeHandler();
}

}  // namespace rh
