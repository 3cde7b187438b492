// Language and region answers: the system's preferred-language list and region, not the in-app
// language.
#include <gtest/gtest.h>

#include "platform/foundation/Device.h"
#include "platform/foundation/UserDefaults.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHLocalizationHelper.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

// Each test sets a preferred-language list and checks what the helpers derive from it. The
// language is the first entry of the list, and the Chinese and English answers come from comparing
// that entry whole. The China answer depends on the region alone.
class RHLocalizationHelperTest : public test::ServicesTest {};

TEST_F(RHLocalizationHelperTest, LanguageAndRegionAnswers) {
    // Only an exact "zh-Hans" or "en" in first place counts, so "en-US" is not English, and {"en",
    // "zh-Hans"} is English but not Chinese. An empty list gives no language and a NO to both
    // language questions, while region "CN" still answers YES for China.
    struct Case {
        std::vector<std::string> languages;
        const char* region;
        std::optional<std::string> language;
        bool chinese, english, china;
    } cases[] = {
        {{"zh-Hans", "en"}, "US", "zh-Hans", true, false, false},
        {{"zh-Hans"}, "CN", "zh-Hans", true, false, true},
        {{"zh-Hans-CN"}, "CN", "zh-Hans-CN", false, false, true},  // a region suffix is not Chinese
        {{"zh-Hant"}, "TW", "zh-Hant", false, false, false},
        {{"en", "zh-Hans"}, "CN", "en", false, true, true},
        {{"en-US"}, "US", "en-US", false, false, false},
        {{"fr"}, "FR", "fr", false, false, false},
        {{}, "CN", std::nullopt, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region + std::string(" ") + (c.languages.empty() ? "(none)" : c.languages[0]));
        Value::Array list;
        for (const auto& l : c.languages) list.push_back(Value(l));
        // The row without languages stores an empty array, which is not the same as leaving the
        // key unset.
        UserDefaults::standard().setObject(Value(list), kAppleLanguagesKey);
        Device::setRegionCode(c.region);
        EXPECT_EQ(RHLocalizationHelper::currentLanguage(), c.language);
        EXPECT_EQ(RHLocalizationHelper::isChineseLanguage(), c.chinese);
        EXPECT_EQ(RHLocalizationHelper::isEnglishLanguage(), c.english);
        EXPECT_EQ(RHLocalizationHelper::currentCountry(), c.region);
        EXPECT_EQ(RHLocalizationHelper::isChina(), c.china);
        // RHOLocalizationHelper must give the same answers as RHLocalizationHelper for the three
        // questions asked of both.
        EXPECT_EQ(RHOLocalizationHelper::currentLanguage(), c.language);
        EXPECT_EQ(RHOLocalizationHelper::isChineseLanguage(), c.chinese);
        EXPECT_EQ(RHOLocalizationHelper::isChina(), c.china);
    }
}

TEST_F(RHLocalizationHelperTest, FollowsTheDeviceListAndIgnoresTheInAppLanguage) {
    Device::setPreferredLanguages({"zh-Hans", "en"});
    // If the in-app choice were used, the language would be "fr" and the Chinese answer NO.
    RHConfigurationUtil::sharedInstance().setPreferedLanguage(Value("fr"));
    EXPECT_EQ(RHLocalizationHelper::currentLanguage(), std::optional<std::string>("zh-Hans"));
    EXPECT_TRUE(RHLocalizationHelper::isChineseLanguage());
    Device::setTimeZoneAbbreviation("CST");
    EXPECT_EQ(RHLocalizationHelper::currentTimeZone(), "CST");
}

}  // namespace
}  // namespace rh
