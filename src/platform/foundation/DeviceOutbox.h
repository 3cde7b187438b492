// DeviceOutbox: where things the app hands to the device's own senders land, since this device has
// no mail account, phone line or other apps to take them: "<home>/outbox/<channel>/" ("mail",
// "messages", "open-in", "sharing-kit", "facebook"). Each item is a file of its own (or a folder
// of files), named so that two items never collide. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class DeviceOutbox {
public:
    // "<home>/outbox/<channel>" (not created).
    static std::string channelPath(std::string_view channel);
    // Writes a new item "<time in ms>-<UUID><extension>" into the channel (made when missing) and
    // answers its path. An outbox that cannot be written is an IO error.
    static Result<std::string> writeItem(std::string_view channel, std::string_view extension, const Bytes& data);
    static Result<std::string> writeItem(std::string_view channel, std::string_view extension, std::string_view text);
    // Makes a new empty item folder in the channel and answers its path.
    static Result<std::string> makeItemFolder(std::string_view channel);
    // The channel's items (full paths), oldest first; empty when the channel has none.
    static std::vector<std::string> items(std::string_view channel);
};

}  // namespace rh
