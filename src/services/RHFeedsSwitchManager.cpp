#include "services/RHFeedsSwitchManager.h"

#include <mutex>

#include "platform/dispatch/Executor.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHServiceSeams.h"

namespace rh {

namespace {
std::mutex instanceMutex;
std::unique_ptr<RHFeedsSwitchManager> instance;
}  // namespace

RHFeedsSwitchManager& RHFeedsSwitchManager::sharedInstance() {
    std::lock_guard lock(instanceMutex);
    if (!instance) instance.reset(new RHFeedsSwitchManager());
    return *instance;
}

void RHFeedsSwitchManager::resetForTesting() {
    std::lock_guard lock(instanceMutex);
    instance.reset();
}

bool RHFeedsSwitchManager::openThreeFeeds() { return sharedInstance().openThreeFeedsTrigger(); }

RHFeedsSwitchManager::RHFeedsSwitchManager() {
    std::optional<bool> split = RHConfigParametersViewModel::sharedInstance()->split_feeds_tab_enabled();
    openThreeFeedsTrigger_ = split.value_or(true);
    if (split && *split) mainQueue().post([] { RHServiceSeams::purgeUnpromotedFeedRows(); });
}

}  // namespace rh
