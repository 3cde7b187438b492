/*
 * Builds the list of declared names and holds the two shared bodies through which the generated
 * post and register operations reach the default centre.
 */
#include "common/NotificationCenterAddition.h"

namespace rh {

const std::vector<std::string>& NotificationCenterAddition::declaredNames() {
// Turns each X(N) entry into the text of N plus a comma, so a new entry in the header's macro list
// needs no change here.
#define RH_DECLARED_NOTIFICATION_STRING(N) #N,
    static const std::vector<std::string> names = {RH_DECLARED_NOTIFICATIONS(RH_DECLARED_NOTIFICATION_STRING)};
#undef RH_DECLARED_NOTIFICATION_STRING
    return names;
}

void NotificationCenterAddition::postGeneralNotification(std::string_view name, Value object) {
    NotificationCenter::defaultCenter().post(name, std::move(object));
}

void NotificationCenterAddition::registerGeneralNotification(std::string_view name, Handler handler,
                                                             const void* target) {
    NotificationCenter::defaultCenter().addObserver(target, std::string(name), nullptr, std::move(handler));
}

}  // namespace rh
