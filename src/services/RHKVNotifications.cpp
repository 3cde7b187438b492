#include "services/RHKVNotifications.h"

namespace rh {

std::vector<std::shared_ptr<KVChangeList>> changeListsFromUserInfo(const Value& userInfo) {
    std::vector<std::shared_ptr<KVChangeList>> out;
    const Value& v = userInfo[kDatabaseNotificationsKey];
    if (auto one = v.ifReference<KVChangeList>()) {
        out.push_back(std::move(one));
    } else if (const auto* array = v.ifArray()) {
        for (const auto& item : *array) {
            if (auto list = item.ifReference<KVChangeList>()) out.push_back(std::move(list));
        }
    }
    return out;
}

}  // namespace rh
