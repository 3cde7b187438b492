// ConfigItem: one configuration item of the service (server-data store): its key ("parameters",
// "topSong", "topUser", "banners") and its value as JSON text. Belongs to its context's thread.
#pragma once

#include <optional>

#include "store/_ConfigItem.h"

namespace rh {

class ConfigItem : public _ConfigItem {
public:
    // `content` parsed anew on every call; nullopt when unset or not JSON (not reported).
    std::optional<Value> toJson() const;
    // The same value, for items whose content is an object (or an array); the kind is not checked.
    std::optional<Value> toDictionary() const { return toJson(); }
    std::optional<Value> toArray() const { return toJson(); }
};

}  // namespace rh
