#include "shell/RHLoginUtil.h"

#include <optional>
#include <string>

#include "common/NotificationCenterAddition.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Keychain.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "services/RHContext.h"
#include "shell/RHAPNSHelper.h"
#include "shell/RHNotificationCountModel.h"
#include "store/RHCoreDataToKVStoreMigrator.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "store/RHUserBasic.h"
#include "widgets/ImageLoader.h"
#include "widgets/SharedWidgets.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace login_util {

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

void cancelDownloadsAndImageLoads() {
    QFBlobDownloadManager::sharedInstance().cancelAllDownloadsAndRemoveFiles(true);
    if (auto cache = ImageCaches::imageCache()) cache->cancelAllDownloads();
    if (auto cache = ImageCaches::animatedImageCache()) cache->cancelAllDownloads();
}

// The screen's tab bar controller, else its navigation controller, else the screen.
ViewController* containerOf(ViewController* screen) {
    if (!screen) return nullptr;
    if (ViewController* tabs = screen->tabBarController()) return tabs;
    if (ViewController* nav = screen->navigationController()) return nav;
    return screen;
}

std::weak_ptr<ViewController> weakTopMost() {
    ViewController* top = RHUIUtils::topMostController();
    return top ? std::weak_ptr<ViewController>(top->shared()) : std::weak_ptr<ViewController>();
}

// Dismisses the container without animation and runs `then` when done (at once when there is
// nothing presented to dismiss).
void dismissContainer(ViewController* container, std::function<void()> then) {
    if (!container || !container->presentingViewController()) {
        then();
        return;
    }
    container->dismissViewControllerAnimated(false, std::move(then));
}

void putLogoutBid(const std::shared_ptr<RHUserBasic>& session) {
    std::string bid = session->bid();
    RHContext::sharedInstance().putObject(kContextLogoutBidKey, bid.empty() ? Value() : Value(bid));
}

}  // namespace login_util

bool RHLoginUtil::checkLoginStatus() {
    if (RHUserBasic::currentUser()->isLogin()) return true;
    auto alert = std::make_shared<AlertView>(login_util::localized("Get Your Account!"),
                                             login_util::localized("Join reelhop now to use this function."));
    std::weak_ptr<ViewController> top = login_util::weakTopMost();
    alert->addButton(
        login_util::localized("Log In"),
        [top] {
            auto screen = top.lock();
            goLogin(screen.get());
        },
        AlertButtonRole::Cancel);
    alert->addButton(login_util::localized("Cancel"));
    alert->show();
    return false;
}

void RHLoginUtil::goLogin(ViewController* screen) {
    login_util::cancelDownloadsAndImageLoads();
    login_util::dismissContainer(login_util::containerOf(screen),
                                 [] { NotificationCenterAddition::postUserLoginStatusChangeNotification(); });
}

void RHLoginUtil::logOut() {
    login_util::cancelDownloadsAndImageLoads();
    // Before the session forgets the user: the unbind carries the leaving bid.
    RHAPNSHelper::sharedInstance().unbindRemote();
    auto session = RHUserBasic::currentUser();
    session->logoutNoAction();
    RHUserViewModelManager::resetInstance();
    ViewController* container = login_util::containerOf(RHUIUtils::topMostController());
    login_util::putLogoutBid(session);
    login_util::dismissContainer(container, [session] { session->logout(); });
}

void RHLoginUtil::deleteAccount() {
    auto alert = std::make_shared<AlertView>(login_util::localized("Delete Account"),
                                             login_util::localized("Are you sure to delete this account?"));
    std::weak_ptr<ViewController> remembered = login_util::weakTopMost();
    alert->addButton("Cancel", {}, AlertButtonRole::Cancel);
    alert->addButton("Yes", [remembered] {
        login_util::cancelDownloadsAndImageLoads();
        auto session = RHUserBasic::currentUser();
        session->logoutNoAction();
        auto screen = remembered.lock();
        ViewController* container = login_util::containerOf(screen.get());
        login_util::putLogoutBid(session);
        login_util::dismissContainer(container, [session] {
            session->deleteAccount([session](Status status) {
                if (status.ok()) return;
                // The account still exists: say so, and end the session fully rather than leave it
                // signed out but holding the user's data and token.
                RH_LOG(Warning) << "account deletion failed: " << status.error().debugDescription();
                showAlertWithTitle(login_util::localized("Account Not Deleted"),
                                   login_util::localized("Your account could not be deleted. Please sign in and try again later."),
                                   login_util::localized("OK"));
                session->logout();
            });
        });
    });
    alert->show();
}

void RHLoginUtil::installSignInGate() { SignInGate::setChecker([] { return checkLoginStatus(); }); }

void RHLoginUtil::migratorCoreDataAndUseNewNetworkStack() {
    auto session = RHUserBasic::currentUser();
    // 1. The user's key-value database.
    std::string userId = session->userId();
    if (!RHOKVStoreManager::initUserInstance(userId.empty() ? std::nullopt : std::optional<std::string>(userId)))
        RH_LOG(Warning) << "sign-in bridge: the user's key-value database did not open";
    // 2-3. The newer layer's signed-in user, made from the session field by field.
    RHOUser::updateCurrentUser(RHOUser::fromPropertyDictionary(session->toNewUser()));
    // 4. The one-time copies of stored notifications and configuration items (each once per user,
    // in the background).
    auto& migrator = RHCoreDataToKVStoreMigrator::shareInstance();
    migrator.processNotificationMigrator();
    migrator.processConfigItemMigrator();
    // 5. The token for the newer clients; none removes a stale one.
    auto& keychain = KeychainStore::appSharedKeychain();
    Status stored = Status();
    if (auto token = session->getSliderShowCookie())
        stored = keychain.setString(*token, "token");
    else
        stored = keychain.removeItemForKey("token");
    if (!stored.ok()) RH_LOG(Warning) << "sign-in bridge: cannot store the token: " << stored.error().debugDescription();
}

}  // namespace rh
