// Random identifiers from the kernel's generator (OpenSSL's if it fails): version-4 UUIDs in the
// platform's upper-case canonical form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F") and random bytes
// and numbers for nonces. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/Value.h"

namespace rh {

// 36 characters: 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
std::string makeUuid();
Bytes randomBytes(size_t count);
uint32_t randomUInt32();

}  // namespace rh
