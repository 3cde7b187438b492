#include "shell/RHNavigationController.h"

#include <vector>

#include "platform/base/PercentEncoding.h"
#include "platform/dispatch/ThreadCheck.h"
#include "store/Klippet.h"

namespace rh {

std::shared_ptr<Klippet> RHNavigationController::klippet() const {
    std::lock_guard lock(klippetMutex_);
    return klippet_;
}

void RHNavigationController::setKlippet(std::shared_ptr<Klippet> klippet) {
    std::lock_guard lock(klippetMutex_);
    // Copies, so that an observer that removes itself does not invalidate the walk.
    std::vector<KlippetObserver> observers;
    for (auto& [id, observer] : klippetObservers_) observers.push_back(observer);
    for (auto& observer : observers) observer(KlippetChange::WillChange, klippet_);
    klippet_ = std::move(klippet);
    for (auto& observer : observers) observer(KlippetChange::DidChange, klippet_);
}

int RHNavigationController::addKlippetObserver(KlippetObserver observer) {
    std::lock_guard lock(klippetMutex_);
    int id = nextObserverId_++;
    klippetObservers_.emplace(id, std::move(observer));
    return id;
}

void RHNavigationController::removeKlippetObserver(int id) {
    std::lock_guard lock(klippetMutex_);
    klippetObservers_.erase(id);
}

namespace navigation_flow {
bool postLink(RHNavigationController& sender, std::string_view host, const std::optional<std::string>& bid) {
    if (!bid || bid->empty()) return false;
    std::string link = "reelhop://" + std::string(host) + "?bid=" + percentEncode(*bid, CharacterSet::urlQueryItemAllowed());
    return RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(sender.shared()), std::string_view(link));
}
}  // namespace navigation_flow

bool RHNavigationController::openUserProfile(const std::optional<std::string>& bid) {
    RH_DCHECK_MAIN_THREAD();
    return navigation_flow::postLink(*this, "profile", bid);
}

bool RHNavigationController::openKlippet(const std::optional<std::string>& bid) {
    RH_DCHECK_MAIN_THREAD();
    return navigation_flow::postLink(*this, "klippet", bid);
}

std::shared_ptr<ViewController> RHNavigationController::popViewControllerAnimated(bool animated) {
    if (viewControllers().size() == 1) {
        std::shared_ptr<ViewController> top = viewControllers().front();
        top->dismissViewControllerAnimated(animated);
        return top;
    }
    return NavigationController::popViewControllerAnimated(animated);
}

StatusBarStyle RHNavigationController::preferredStatusBarStyle() const {
    if (ViewController* top = topViewController()) return top->preferredStatusBarStyle();
    return NavigationController::preferredStatusBarStyle();
}

bool RHNavigationController::prefersStatusBarHidden() const {
    if (ViewController* top = topViewController()) return top->prefersStatusBarHidden();
    return NavigationController::prefersStatusBarHidden();
}

RHNavigationController* RHNavigationController::flowOf(const ViewController& screen) {
    if (auto* self = dynamic_cast<const RHNavigationController*>(&screen))
        return const_cast<RHNavigationController*>(self);
    return dynamic_cast<RHNavigationController*>(screen.navigationController());
}

}  // namespace rh
