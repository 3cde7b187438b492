#include "shell/RHLoginUtil.h"

#include <optional>
#include <string>

#include "platform/base/Log.h"
#include "platform/foundation/Keychain.h"
#include "store/RHCoreDataToKVStoreMigrator.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "store/RHUserBasic.h"

namespace rh {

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
