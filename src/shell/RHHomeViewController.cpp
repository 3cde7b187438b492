#include "shell/RHHomeViewController.h"

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/media/Asset.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHFeatures.h"
#include "widgets/UIHelpers.h"
#include "platform/ui/Control.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScenes.h"
#include "store/RHUserBasic.h"

namespace rh {

void RHHomeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    menu_ = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "menu2");
    if (menu_) addChildViewController(menu_);
    createButton_ = std::make_shared<Button>(Rect(0, 0, 64, 44));
    view()->addSubview(createButton_);
    if (auto* flow = RHNavigationController::flowOf(*this))
        flow->setHome(std::static_pointer_cast<ViewController>(shared_from_this()));
}

void RHHomeViewController::showMenu() {
    RH_DCHECK_MAIN_THREAD();
    if (!menu_) return;
    menu_->view()->setFrame(view()->bounds());
    createButton_->setHidden(true);
    auto snapshot = std::make_shared<View>(view()->bounds());
    snapshot->setTag(kSnapshotTag);
    snapshot->setBackgroundColor(Color::black(0.6));
    menu_->view()->insertSubviewAtIndex(snapshot, 0);
    view()->addSubview(menu_->view());
    menuShown_ = true;
}

void RHHomeViewController::hideMenu() {
    RH_DCHECK_MAIN_THREAD();
    hideMenu(true, true);
}

void RHHomeViewController::hideMenu(bool animated, bool play) {
    RH_DCHECK_MAIN_THREAD();
    (void)animated;
    (void)play;  // the replay belongs to the embedded feed screen
    if (!menu_) return;
    const auto& subviews = menu_->view()->subviews();
    if (!subviews.empty() && subviews.front()->tag() == kSnapshotTag) subviews.front()->removeFromSuperview();
    menu_->view()->removeFromSuperview();
    createButton_->setHidden(view()->isHidden());
    menuShown_ = false;
}

void RHHomeViewController::openMenu(int type) {
    RH_DCHECK_MAIN_THREAD();
    createButton_->setHidden(true);
    hideMenu(true, false);
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    switch (type) {
        case 1:
            RHShellNeighbours::postDeepLink("reelhop://profile?bid=" + RHUserBasic::currentUser()->bid() + "&present=1",
                                            self);
            break;
        case 2: RHShellNeighbours::postDeepLink("reelhop://messages?present=1", self); break;
        case 3: {
            std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(self);
            RunLoop::main().postAfter(kDiscoverDelay, [weak] {
                if (auto home = weak.lock()) home->pushToDiscoverWithAnimation();
            });
            break;
        }
        case 5: RHShellNeighbours::postDeepLink("reelhop://findfriends?present=1", self); break;
        default: break;
    }
}

void RHHomeViewController::pushToDiscoverWithAnimation() {
    RH_DCHECK_MAIN_THREAD();
    auto discover = Storyboard::instantiateViewControllerWithIdentifier(kDiscoveryStoryboard, "discoveryContainer");
    if (!discover) return;
    ++discoverPushes_;
    if (auto* nav = navigationController()) nav->pushViewController(discover, false);
}

void RHHomeViewController::importVideo() {
    RH_DCHECK_MAIN_THREAD();
    RHAnalyticsUtil::event("importVideo");
    LibraryPickerRequest request;
    request.videos = true;
    request.photos = RHFeatures::sharedInstance().shouldEnablePhotoStoryCreationFeature();
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    LibraryPicker::present(request, [weak](std::optional<LibraryPickerItem> picked) {
        auto self = weak.lock();
        if (!self || !picked) return;
        if (picked->kind == LibraryPickerItem::Kind::Video) {
            if (auto problem = checkLibraryVideo(picked->path)) {
                showAlertWithTitle(std::nullopt, *problem);
                return;
            }
        }
        const char* scene = picked->kind == LibraryPickerItem::Kind::Video ? "importVideo" : "importImage";
        self->openedImport_ = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, scene);
        if (!self->openedImport_) return;
        if (auto* nav = self->navigationController())
            nav->pushViewController(self->openedImport_, true);
    });
}

std::optional<std::string> RHHomeViewController::checkLibraryVideo(const std::string& path) {
    const Bundle& bundle = Bundle::main();
    auto asset = URLAsset::make(path);
    if (!asset->load().ok() || asset->tracksWithMediaType(MediaType::Video).empty())
        return bundle.localizedString("bad video format");
    const double seconds = asset->duration().seconds();
    if (!(seconds >= kMinVideoSeconds && seconds <= kMaxVideoSeconds))
        return bundle.localizedString("video length should be 4~180s");
    return std::nullopt;
}

bool RHHomeViewController::swipeGoesToDiscover(double translationX, double velocityX) {
    return translationX <= -kSwipeDistance || velocityX <= -kSwipeVelocity;
}

}  // namespace rh
