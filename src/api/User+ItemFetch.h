// UserItemFetch: one user by public id (or the signed-in user, `isSelf`) or by unique handle, one
// older request on the shared client each; success gets the mapped User at "result"; anything else
// at "result" and every request failure -> app error 6. getByBIDLocal: the first stored
// server-data User with that bid, or null. Blocks may be empty; they run on the main queue.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"

namespace rh {

class User;

class UserItemFetch {
public:
    using UserBlock = std::function<void(const std::shared_ptr<User>& user)>;
    using FailureBlock = std::function<void(const Error& error)>;

    static void getByBID(const std::optional<std::string>& bid, bool isSelf, UserBlock success, FailureBlock failure);
    static void getByUniqueHandler(const std::string& handle, UserBlock success, FailureBlock failure);
    static std::shared_ptr<User> getByBIDLocal(const std::string& bid);
};

}  // namespace rh
