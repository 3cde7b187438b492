#include "store/SocialMediaNames.h"

namespace rh {

std::optional<std::string> socialMediaEnglishName(int64_t type) {
    static const char* const kNames[] = {nullptr,     "sinaweibo", "qqspace",   "weixin_session", "vine", "facebook",
                                         "twitter",   "instagram", "snapchat",  "whatsapp",       "fbmsg"};
    if (type < 1 || type > 10) return std::nullopt;
    return std::string(kNames[type]);
}

}  // namespace rh
