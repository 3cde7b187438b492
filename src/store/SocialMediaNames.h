// The outside networks by `RHSocialMediaType` number (1 Sina Weibo ... 10 Facebook Messenger): their
// English names (as the linked-account records and the per-network video copies name them), their
// Chinese names, and the sharing kit's platform numbers. 0 is the unused first slot of the session's
// list and 11 the e-mail or username account of the sign-in request: neither has names.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rh {

// nullopt outside 1-10.
std::optional<std::string> socialMediaEnglishName(int64_t type);
std::optional<std::string> socialMediaChineseName(int64_t type);
// The sharing kit's platform number; 0 outside 1-10.
int socialMediaSharingKitType(int64_t type);

}  // namespace rh
