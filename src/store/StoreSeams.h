// StoreSeams: what the entities need from parts built above or beside them, installed at start-up.
//
// - the signed-in user's id (the session), for the notification counts; none while signed out;
// - the public web site's base address (a build setting: the bundle's info key "webBaseURL", else a
//   built-in default), for share and profile links.
// Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace rh {

class StoreSeams {
public:
    static void setCurrentUserIdProvider(std::function<std::optional<std::string>()> provider);
    // The session's `userId` as decimal text; nullopt when nobody is signed in.
    static std::optional<std::string> currentUserId();

    static void setWebBaseURL(std::string url);
    // Without a trailing slash.
    static std::string webBaseURL();

    static void resetForTesting();
};

}  // namespace rh
