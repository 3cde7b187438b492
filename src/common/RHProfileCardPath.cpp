/*
 * Builds the picture's path only from a name that passed a check of every character, so no
 * separator can lead out of the folder.
 */
#include "common/RHProfileCardPath.h"

#include <algorithm>

#include "common/AppFileManager.h"

namespace rh {

std::optional<std::string> profileCardPathForBid(const std::optional<std::string>& name) {
    if (!name || name->empty() || *name == "." || *name == "..") return std::nullopt;
    const bool plain = std::none_of(name->begin(), name->end(), [](char c) {
        // Where char is signed, UTF-8 bytes above 0x7f are negative; the cast keeps them from
        // counting as control characters.
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
    });
    if (!plain) return std::nullopt;
    return AppFileManager::privateDataPath() + "/" + *name + ".png";
}

}  // namespace rh
