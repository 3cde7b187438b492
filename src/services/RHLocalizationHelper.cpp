/*
 * Answers language questions from the first entry of the stored preferred-language list, and
 * region and time-zone questions from the device, keeping nothing between calls.
 */
#include "services/RHLocalizationHelper.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/UserDefaults.h"

namespace rh {

std::optional<std::string> RHLocalizationHelper::currentLanguage() {
    auto languages = UserDefaults::standard().stringArrayForKey(kAppleLanguagesKey);
    // front() is undefined on an empty vector, so an empty list must leave here first.
    if (languages.empty()) return std::nullopt;
    return languages.front();
}

// An absent language compares unequal to any text, so this is false then.
bool RHLocalizationHelper::isChineseLanguage() { return currentLanguage() == std::optional<std::string>("zh-Hans"); }
bool RHLocalizationHelper::isEnglishLanguage() { return currentLanguage() == std::optional<std::string>("en"); }
std::string RHLocalizationHelper::currentCountry() { return Device::regionCode(); }
bool RHLocalizationHelper::isChina() { return currentCountry() == "CN"; }
std::string RHLocalizationHelper::currentTimeZone() { return Device::timeZoneAbbreviation(); }

}  // namespace rh
