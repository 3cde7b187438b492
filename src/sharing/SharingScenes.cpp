/*
 * Registers the side menu, the web page, the terms pages and the legal screen with their
 * storyboards, each with a function that makes its controller. Registration itself builds no
 * screen.
 */
#include "sharing/SharingScenes.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "sharing/RHMenuViewController.h"
#include "sharing/RHWebPages.h"
#include "shell/RHShellScenes.h"
#include "widgets/AppLook.h"

namespace rh {

void registerSharingScenes() {
    Storyboard::registerScene(kMainStoryboard, RHMenuViewController::kScene,
                              [] { return ViewController::make<RHMenuViewController>(); });
    Storyboard::registerScene(kSharedStoryboard, RHWebViewController::kNavScene, [] {
        return NavigationController::withRootViewController(ViewController::make<RHWebViewController>());
    });
    Storyboard::registerScene(kSharedStoryboard, RHTermViewController::kNavScene, [] {
        auto terms = ViewController::make<RHTermViewController>();
        // Looked up when the scene is made, not when it is registered.
        terms->setTitle(Bundle::main().localizedString("terms of use"));
        return NavigationController::withRootViewController(terms);
    });
    Storyboard::registerScene(AppStoryboard::legalStoryboard(), "legal",
                              [] { return ViewController::make<RHLegalViewController>(); });
    // Names the same storyboard and scene as the registration just above, so the initial scene is
    // one that has a maker.
    Storyboard::setInitialScene(AppStoryboard::legalStoryboard(), "legal");
}

}  // namespace rh
