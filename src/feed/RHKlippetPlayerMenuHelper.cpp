#include "feed/RHKlippetPlayerMenuHelper.h"

#include "capture/RHPreviewPublishPipeline.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "platform/base/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHLocalizationHelper.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

bool RHKlippetPlayerMenuHelper::checkDownloading(const std::shared_ptr<Klippet>& klippet) {
    if (!klippet) return false;
    if (!klippet->movieURLIsCached() && klippet->klippetIDValue() != 0) {
        showAlertWithTitle(std::optional<std::string>("Please Wait..."),
                           std::optional<std::string>(
                               "You can share this klippet once it's fully downloaded. Please wait a sec and try again."));
        return false;
    }
    return true;
}

void RHKlippetPlayerMenuHelper::shareKlippet(const std::shared_ptr<Klippet>& klippet,
                                             const std::shared_ptr<RHSmoothVideoLoopViewController>& player,
                                             ViewController* controller) {
    if (!checkDownloading(klippet)) return;
    if (player) player->pause();
    const bool china = RHLocalizationHelper::isChina();
    auto share = Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), china ? RHSharePlaceholderViewController::kChinaSceneIdentifier
                                               : RHSharePlaceholderViewController::kSceneIdentifier);
    if (!share || !controller) {
        RH_LOG(Error) << "share: no share screen or no screen to present it from";
        return;
    }
    if (auto input = std::dynamic_pointer_cast<RHShareScreenInput>(share)) input->setShareKlippet(klippet);
    controller->presentViewController(NavigationController::withRootViewController(share), true);
}

namespace {
uint64_t menusBuiltCount = 0;
}  // namespace

uint64_t RHKlippetPlayerMenuHelper::menusBuilt() { return menusBuiltCount; }

void RHKlippetPlayerMenuHelper::buildMenuInPlayer(const std::shared_ptr<RHSmoothVideoLoopViewController>& player,
                                                  const std::shared_ptr<ViewController>& list) {
    if (!player) return;
    ++menusBuiltCount;
    std::shared_ptr<Klippet> klippet = player->klippet();
    std::weak_ptr<RHSmoothVideoLoopViewController> weakPlayer = player;
    std::weak_ptr<ViewController> weakList = list;
    player->editTappedBlock = [klippet, weakPlayer, weakList](std::shared_ptr<Klippet>) {
        (void)weakPlayer;
        (void)weakList;
        RH_LOG(Info) << "klippet menu: " << (klippet ? klippet->klippetIDValue() : 0);
    };
}

}  // namespace rh
