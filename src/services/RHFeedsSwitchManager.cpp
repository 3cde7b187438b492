#include "services/RHFeedsSwitchManager.h"

#include <mutex>

#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/entity/ManagedObjectContext.h"
#include "services/RHConfigParametersViewModel.h"
#include "store/RHCoreDataManager.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {
std::mutex instanceMutex;
std::unique_ptr<RHFeedsSwitchManager> g_feedsSwitch;
}  // namespace

RHFeedsSwitchManager& RHFeedsSwitchManager::sharedInstance() {
    std::lock_guard lock(instanceMutex);
    if (!g_feedsSwitch) g_feedsSwitch.reset(new RHFeedsSwitchManager());
    return *g_feedsSwitch;
}

void RHFeedsSwitchManager::resetForTesting() {
    std::lock_guard lock(instanceMutex);
    g_feedsSwitch.reset();
}
RH_TESTING_RESET(Services, [] { RHFeedsSwitchManager::resetForTesting(); });

bool RHFeedsSwitchManager::openThreeFeeds() { return sharedInstance().openThreeFeedsTrigger(); }

RHFeedsSwitchManager::RHFeedsSwitchManager() {
    std::optional<bool> split = RHConfigParametersViewModel::sharedInstance()->split_feeds_tab_enabled();
    openThreeFeedsTrigger_ = split.value_or(true);
    if (split && *split) {
        mainQueue().post([] {
            auto deleted = deleteUnpromotedFeedRows();
            if (!deleted.ok()) RH_LOG(Warning) << "feed rows not deleted: " << deleted.error().localizedDescription();
        });
    }
}

Status RHFeedsSwitchManager::deleteUnpromotedFeedRows() {
    auto context = AppContext::remoteContext();
    // "SELF.klippet.promoted != YES" as a value test: an absent klippet or flag is not YES. (Spelled
    // out, because a negated comparison against an absent value matches nothing in SQL.)
    FetchRequest request("Feeds", Predicate::anyOf({Predicate::isNil("klippet"), Predicate::isNil("klippet.promoted"),
                                                    Predicate::equal("klippet.promoted", Value(false))}));
    RH_ASSIGN_OR_RETURN(auto rows, context->executeFetchRequest(request));
    if (rows.empty()) return okStatus();
    for (const auto& row : rows) RH_TRY(context->deleteObject(row));
    return context->saveToPersistentStoreAndWait();
}

}  // namespace rh
