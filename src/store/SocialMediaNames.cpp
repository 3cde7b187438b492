/*
 * Looks up a network's English name, Chinese name and sharing-kit number in one constant table.
 * The three public functions go through the same range check, which yields a null row outside 1-10
 * that each turns into its own "none" value.
 */
#include "store/SocialMediaNames.h"

namespace rh {

namespace social_media_names_detail {
struct NetworkNames {
    const char* en;
    const char* cn;
    int shareType;
};
// Index = the network's number.
constexpr NetworkNames kNetworks[] = {
    {nullptr, nullptr, 0},
    {"sinaweibo", "新浪微博", 1},
    {"qqspace", "QQ", 6},
    {"weixin_session", "微信好友", 22},
    {"vine", "vine", 99},
    {"facebook", "facebook", 10},
    {"twitter", "twitter", 11},
    {"instagram", "instagram", 15},
    {"snapchat", "snapchat", 99},
    {"whatsapp", "whatsapp", 43},
    {"fbmsg", "fbmsg", 43},
};
const NetworkNames* network(int64_t type) {
    // Row 0 only pads the table so that the number is the index; its null names must never reach
    // std::string.
    if (type < 1 || type > 10) return nullptr;
    return &kNetworks[type];
}
}  // namespace social_media_names_detail

std::optional<std::string> socialMediaEnglishName(int64_t type) {
    auto* n = social_media_names_detail::network(type);
    return n ? std::optional<std::string>(n->en) : std::nullopt;
}

std::optional<std::string> socialMediaChineseName(int64_t type) {
    auto* n = social_media_names_detail::network(type);
    return n ? std::optional<std::string>(n->cn) : std::nullopt;
}

int socialMediaSharingKitType(int64_t type) {
    auto* n = social_media_names_detail::network(type);
    // Not reversible: 9 and 10 both give 43.
    return n ? n->shareType : 0;
}

}  // namespace rh
