// The English names of the outside networks by `RHSocialMediaType` number (1 "sinaweibo" ... 10
// "fbmsg"), as the linked-account records and the per-network video copies name them.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rh {

// nullopt outside 1-10.
std::optional<std::string> socialMediaEnglishName(int64_t type);

}  // namespace rh
