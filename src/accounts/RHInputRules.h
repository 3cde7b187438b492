// RHInputRules: the whole-text checks the sign-in, sign-up and profile-editor screens share.
// - isUsername: a handle of 2 to 20 characters, each a CJK ideograph (U+4E00 to U+9FA5), a word
//   character or ".", not ending with "." (the widgets' handle rule).
// - isEmail: 2 to 32 characters of A-Z, a-z, 0-9, ".", "-", "_", then "@", then 2 to 32 of the same,
//   then "." and 2 to 4 Latin letters.
// - isPassword: 6 to 20 UTF-16 units, both bounds included.
//
// Stateless; any thread.
#pragma once

#include <string_view>

namespace rh {

struct RHInputRules {
    static constexpr size_t kPasswordMinLength = 6;
    static constexpr size_t kPasswordMaxLength = 20;
    static bool isUsername(std::string_view text);
    static bool isEmail(std::string_view text);
    static bool isPassword(std::string_view text);
};

}  // namespace rh
