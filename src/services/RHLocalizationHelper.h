// RHLocalizationHelper: the user's language, the device's region and time zone, and the two tests
// that switch regional behaviour (Chinese language; the China region, which drives China mode).
// The language is the first entry of the preferred-language list (user defaults "AppleLanguages",
// which falls back to the device's list), not the language chosen inside the app: an in-app choice
// changes the app's texts only. RHOLocalizationHelper is the newer data layer's copy of four of
// these queries, with the same answers.
//
// Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace rh {

class RHLocalizationHelper {
public:
    // Nothing when the list is empty.
    static std::optional<std::string> currentLanguage();
    // Exactly "zh-Hans" ("zh-Hans-CN" does not count).
    static bool isChineseLanguage();
    static bool isEnglishLanguage();
    // The current locale's country code ("CN").
    static std::string currentCountry();
    static bool isChina();
    // The abbreviation of the system time zone.
    static std::string currentTimeZone();
};

class RHOLocalizationHelper {
public:
    static std::optional<std::string> currentLanguage() { return RHLocalizationHelper::currentLanguage(); }
    static bool isChineseLanguage() { return RHLocalizationHelper::isChineseLanguage(); }
    static std::string currentCountry() { return RHLocalizationHelper::currentCountry(); }
    static bool isChina() { return RHLocalizationHelper::isChina(); }
};

}  // namespace rh
