// The input rules of the sign-in screens and the profile editor, as whole-text checks.
#include "accounts/RHInputRules.h"

#include <gtest/gtest.h>

#include <string>

namespace rh {
namespace {

// The length limits are tested from both sides: one character fails and two pass, twenty pass and
// twenty-one fail. A dot or underscore is fine inside a handle, but "ab." shows that a dot may not
// end it.
TEST(RHInputRulesTest, Handles) {
    const std::pair<std::string, bool> cases[] = {
        {"a", false},
        {"ab", true},
        {std::string(20, 'a'), true},
        {std::string(21, 'a'), false},
        {"ab.", false},
        {"a-b", false},
        {"a b", false},
        {"ab.cd", true},
        {"a_b.c9", true},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", true},  // two CJK ideographs
        {"", false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the streamed text
    // names the row that broke.
    for (const auto& [text, ok] : cases) EXPECT_EQ(RHInputRules::isUsername(text), ok) << text;
}

// The part before "@" is tested at 1, 2, 32 and 33 characters, of which 2 and 32 pass. Endings of
// two letters or more pass up to "info".
TEST(RHInputRulesTest, EmailAddresses) {
    const std::pair<std::string, bool> cases[] = {
        {"kim@example.com", true},
        {"k.l-m_n@mail.example.org", true},
        {"ab@cd.info", true},
        {"a@example.com", false},                        // one character before "@"
        {std::string(32, 'a') + "@example.com", true},
        {std::string(33, 'a') + "@example.com", false},
        {"kim@example.c", false},                        // one-letter ending
        {"kim@example.museum", false},                   // five letters
        {"kim@example.c0m", false},
        {"kim@@example.com", false},
        {"kim example@x.com", false},
        {"kim@ex+ample.com", false},
        {"kim@example", false},
        {" kim@example.com", false},                     // the whole text
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(RHInputRules::isEmail(text), ok) << text;
}

// The range is 6 to 20 units. An emoji outside the basic plane takes two units, so three of them
// reach 6, while a count of code points would give 3 and refuse them.
TEST(RHInputRulesTest, PasswordsCountUtf16Units) {
    EXPECT_FALSE(RHInputRules::isPassword("12345"));
    EXPECT_TRUE(RHInputRules::isPassword("123456"));
    EXPECT_TRUE(RHInputRules::isPassword(std::string(20, 'x')));
    EXPECT_FALSE(RHInputRules::isPassword(std::string(21, 'x')));
    // Three emoji are six UTF-16 units.
    EXPECT_TRUE(RHInputRules::isPassword("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"));
}

}  // namespace
}  // namespace rh
