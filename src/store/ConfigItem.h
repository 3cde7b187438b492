// ConfigItem: one configuration item of the service (server-data store): its key ("parameters",
// "topSong", "topUser", "banners") and its value as JSON text. Belongs to its context's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "store/_ConfigItem.h"

namespace rh {

// The error of a configuration item missing from the store: domain "ConfigItem not found", code 6,
// user info {"itemKey": the key}.
inline constexpr std::string_view kConfigItemNotFoundDomain = "ConfigItem not found";
inline constexpr int64_t kConfigItemNotFoundCode = 6;

class ConfigItem : public _ConfigItem {
public:
    using SuccessBlock = std::function<void(const std::shared_ptr<ConfigItem>& item)>;
    using FailureBlock = std::function<void(const Error& error)>;

    // The first stored item whose `itemKey` equals the key, looked up synchronously in the
    // server-data store's context of the calling thread (AppContext::remoteContext()). Found: the
    // success block (when given) gets it and it is answered. Not found (or the store cannot be
    // read): the failure block (when given) gets the not-found error and nullptr is answered.
    static std::shared_ptr<ConfigItem> getByItemKeyLocal(std::string_view itemKey, const SuccessBlock& success = {},
                                                         const FailureBlock& failure = {});

    // `content` parsed anew on every call; nullopt when unset or not JSON (not reported).
    std::optional<Value> toJson() const;
    // The same value, for items whose content is an object (or an array); the kind is not checked.
    std::optional<Value> toDictionary() const { return toJson(); }
    std::optional<Value> toArray() const { return toJson(); }
};

}  // namespace rh
