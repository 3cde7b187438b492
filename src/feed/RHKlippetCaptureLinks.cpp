/*
 * Builds the two flows into the creation screens and reads back what their first screens hold.
 * Each flow puts the klippet being worked on in the navigation controller and the second klippet,
 * a shadow copy or a duet's original, in the first screen. The two readers at the end get that
 * second klippet back from a plain screen by its runtime type.
 */
#include "feed/RHKlippetCaptureLinks.h"

#include "api/Klippet+Edit.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/RHCaptureViewController.h"
#include "platform/base/Log.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"

namespace rh {

std::shared_ptr<ViewController> makeEditPreviewFlow(const std::shared_ptr<Klippet>& klippet) {
    auto preview = std::dynamic_pointer_cast<RHCaptureResultPreviewViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(),
                                                            RHCaptureResultPreviewViewController::kSceneIdentifier));
    // The cast gives null for a missing scene as well as for a screen of another class, and this
    // test also guards the dereference of the klippet below.
    if (!preview || !klippet) {
        RH_LOG(Error) << "edit: no preview screen";
        return nullptr;
    }
    // editBackupOfScreen answers the backup only while this flag is set.
    preview->setIsEdit(true);
    preview->setBackupKlippet(KlippetEdit::backup(*klippet));
    auto nav = RHNavigationController::withRoot(preview);
    nav->setKlippet(klippet);
    return nav;
}

std::shared_ptr<ViewController> makeDuetCaptureFlow(const std::shared_ptr<Klippet>& duet,
                                                    const std::shared_ptr<Klippet>& original) {
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), RHCaptureViewController::kNavSceneIdentifier));
    if (!nav) {
        RH_LOG(Error) << "duet: no capture flow";
        return nullptr;
    }
    nav->setKlippet(duet);
    // front() on an empty vector is undefined, hence the test. If the first screen is not a
    // capture screen, the flow is still returned but without the original.
    if (!nav->viewControllers().empty())
        if (auto capture = std::dynamic_pointer_cast<RHCaptureViewController>(nav->viewControllers().front()))
            capture->setDuetKlippet(original);
    return nav;
}

std::shared_ptr<Klippet> editBackupOfScreen(const ViewController& screen) {
    // Casting the address yields null for other screens, where casting the reference would throw.
    auto* preview = dynamic_cast<const RHCaptureResultPreviewViewController*>(&screen);
    return preview && preview->isEdit() ? preview->backupKlippet() : nullptr;
}

std::shared_ptr<Klippet> duetOriginalOfScreen(const ViewController& screen) {
    auto* capture = dynamic_cast<const RHCaptureViewController*>(&screen);
    return capture ? capture->duetKlippet() : nullptr;
}

}  // namespace rh
