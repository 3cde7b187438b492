/*
 * Builds unique item paths under a channel folder and puts data there through FileManager. Both
 * write paths first run ensureChannel, which creates the folder, then itemName, then the actual
 * write or folder creation; a failure at either step is rewrapped by outboxError. Listing relies
 * on the names alone: their fixed-width prefix makes FileManager's alphabetical order follow
 * creation time.
 */
#include "platform/foundation/DeviceOutbox.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/base/Date.h"
#include "platform/base/Uuid.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"

namespace rh {

namespace device_outbox_detail {
// Zero-padded time and a sequence number sort the items in the order they were made.
std::string itemName(std::string_view extension) {
    // Breaks ties between items made in the same millisecond: at 1700000000000 with the counter at
    // 4, the name starts "1700000000000-000004-". The counter restarts with the process, so the
    // UUID is what keeps names unique across runs.
    static std::atomic<uint64_t> sequence{0};
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%013lld-%06llu-", static_cast<long long>(Date::now().millisSince1970()),
                  static_cast<unsigned long long>(sequence.fetch_add(1) % 1000000));
    return std::string(prefix) + makeUuid() + std::string(extension);
}
Error outboxError(const Error& cause) {
    return Error(kBaseErrorDomain, BaseErrorCode::IO, "the outbox cannot be written: " + cause.localizedDescription());
}
Result<std::string> ensureChannel(std::string_view channel) {
    const std::string folder = DeviceOutbox::channelPath(channel);
    if (auto made = FileManager::createDirectory(folder); !made.ok())
        return outboxError(made.error());
    return folder;
}
}  // namespace device_outbox_detail

std::string DeviceOutbox::channelPath(std::string_view channel) {
    return FileManager::joinPath(FileManager::joinPath(AppFolders::home(), "outbox"), channel);
}

Result<std::string> DeviceOutbox::writeItem(std::string_view channel, std::string_view extension, const Bytes& data) {
    RH_ASSIGN_OR_RETURN(std::string folder, device_outbox_detail::ensureChannel(channel));
    std::string path = FileManager::joinPath(folder, device_outbox_detail::itemName(extension));
    if (auto written = FileManager::writeFileAtomically(path, data); !written.ok())
        return device_outbox_detail::outboxError(written.error());
    return path;
}

Result<std::string> DeviceOutbox::writeItem(std::string_view channel, std::string_view extension, std::string_view text) {
    return writeItem(channel, extension, Bytes(text.begin(), text.end()));
}

Result<std::string> DeviceOutbox::makeItemFolder(std::string_view channel) {
    RH_ASSIGN_OR_RETURN(std::string folder, device_outbox_detail::ensureChannel(channel));
    std::string path = FileManager::joinPath(folder, device_outbox_detail::itemName(""));
    if (auto made = FileManager::createDirectory(path); !made.ok())
        return device_outbox_detail::outboxError(made.error());
    return path;
}

std::vector<std::string> DeviceOutbox::items(std::string_view channel) {
    std::vector<std::string> out;
    auto names = FileManager::contentsOfDirectory(channelPath(channel));
    // A channel that was never written to has no folder, so a failed listing reads as no items.
    if (!names.ok()) return out;
    // writeFileAtomically keeps its temporary sibling in this same folder, so a listing taken
    // during a write would otherwise include an unfinished item.
    for (const auto& name : names.value())
        if (name.find(".tmp") == std::string::npos) out.push_back(FileManager::joinPath(channelPath(channel), name));
    return out;
}

}  // namespace rh
