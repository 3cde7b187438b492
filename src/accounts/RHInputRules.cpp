/*
 * Checks a whole text against the format of a handle, an e-mail address or a password and answers
 * yes or no, without telling which rule failed.
 */
#include "accounts/RHInputRules.h"

#include "platform/base/Strings.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace {

bool isEmailCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool isLatinLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool RHInputRules::isUsername(std::string_view text) { return isValidHandle(text); }

// Greedy parts can overlap ("." is allowed in the domain as well as before the ending), so every
// place of the last "." is tried.
bool RHInputRules::isEmail(std::string_view text) {
    const size_t at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view local = text.substr(0, at), rest = text.substr(at + 1);
    if (local.size() < 2 || local.size() > 32) return false;
    for (char c : local)
        if (!isEmailCharacter(c)) return false;
    for (char c : rest)
        if (!isEmailCharacter(c)) return false;
    for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.', dot + 1)) {
        const std::string_view domain = rest.substr(0, dot), ending = rest.substr(dot + 1);
        if (domain.size() < 2 || domain.size() > 32 || ending.size() < 2 || ending.size() > 4) continue;
        bool letters = true;
        for (char c : ending) letters = letters && isLatinLetter(c);
        if (letters) return true;
    }
    return false;
}

bool RHInputRules::isPassword(std::string_view text) {
    // Measured in UTF-16 units, not bytes: a character beyond U+FFFF counts as two, so three such
    // emoji already reach the minimum of 6.
    const size_t length = utf16Length(text);
    return length >= kPasswordMinLength && length <= kPasswordMaxLength;
}

}  // namespace rh
