// The remote settings the media engine reads ("video-bit-rate", "video-length"), through a
// provider that the app-wide services install at start-up (their remote-settings object answers an
// item per key). Until one is installed no remote value exists and every reader takes its built-in
// default. Thread-safe: the provider may be replaced while readers run.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "platform/base/Value.h"

namespace rh {

class RHMediaRemoteSettings {
public:
    // Answers the remote item under a key, or nothing when the setting is absent.
    using Provider = std::function<std::optional<Value>(std::string_view key)>;

    static void setProvider(Provider provider);
    static std::optional<Value> itemForKey(std::string_view key);
    static void resetForTesting();
};

}  // namespace rh
