/*
 * Checks version comparison, locale parsing and the overridable facts about the device. The first
 * two are plain functions of their arguments and need no fixture. The last test reads the host's
 * real values, replaces them through setters and then resets them, since the overrides are static
 * and would otherwise outlive it.
 */
#include "platform/foundation/Device.h"

#include <gtest/gtest.h>

#include "support/TestHome.h"

namespace rh {
namespace {

class DeviceTest : public test::TestHomeTest {};

TEST(DeviceVersionTest, ComparesNumerically) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts are compared as numbers, so 9.10 is above 9.9, and absent parts count as zero, so 8
    // equals 8.0.0. Letters after the digits are ignored: "8a.1" equals "8.1".
    const Case cases[] = {
        {"9", "8", 1},       {"8", "8.0", 0},     {"8.0.0", "8", 0},  {"10.0", "9.3", 1},
        {"8.4.1", "9", -1},  {"9.10", "9.9", 1},  {"", "0", 0},       {"8a.1", "8.1", 0},
        {"6.1.0", "6.1.1", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Device::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and equal versions stay at 0.
        EXPECT_EQ(Device::compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// The first argument is a colon-separated list that wins over the others unless the locale is C.
// Among the rest the earlier one wins, so de_DE beats en_US. A locale without a region gives US.
TEST(DeviceLocaleTest, LanguagesAndRegionFromLocaleVariables) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Device::languagesFromLocaleVariables("", "", "", "en_US.UTF-8"), V{"en-US"});
    EXPECT_EQ(Device::languagesFromLocaleVariables("fr_CA:fr:en", "", "", "fr_CA.UTF-8"), (V{"fr-CA", "fr", "en"}));
    EXPECT_EQ(Device::languagesFromLocaleVariables("", "de_DE.UTF-8", "", "en_US.UTF-8"), V{"de-DE"});
    EXPECT_EQ(Device::languagesFromLocaleVariables("", "", "zh_CN.UTF-8", "en_US"), V{"zh-CN"});
    EXPECT_EQ(Device::languagesFromLocaleVariables("fr", "", "", "C.UTF-8"), V{"en"});  // C locale ignores LANGUAGE
    EXPECT_EQ(Device::languagesFromLocaleVariables("", "", "", ""), V{"en"});
    EXPECT_EQ(Device::regionFromLocale("zh_CN.UTF-8"), "CN");
    EXPECT_EQ(Device::regionFromLocale("en_gb@euro"), "GB");
    EXPECT_EQ(Device::regionFromLocale("C"), "US");
    EXPECT_EQ(Device::regionFromLocale("en"), "US");
}

TEST_F(DeviceTest, RealDefaultsThenOverridesThenReset) {
    // These values depend on the host, so the checks just ask for something plausible.
    EXPECT_GT(Device::physicalMemory(), 0u);
    EXPECT_FALSE(Device::systemVersion().empty());
    EXPECT_FALSE(Device::modelCode().empty());
    EXPECT_EQ(Device::windowFrame(), std::nullopt);
    EXPECT_GT(Device::screenScale(), 0);
    EXPECT_FALSE(Device::preferredLanguages().empty());
    EXPECT_FALSE(Device::timeZoneAbbreviation().empty());

    Device::setSystemVersion("9.3.1");
    // The cast comes before the shift because 6 << 30 does not fit in a 32-bit int.
    Device::setPhysicalMemory(uint64_t(6) << 30);
    Device::setModelCode("iPhone8,1");
    Device::setRegionCode("CN");
    Device::setScreen({414, 736}, 3);
    Device::setWindowFrame(Rect(0, 0, 414, 736));
    Device::setTimeZoneAbbreviation("CST");
    EXPECT_TRUE(Device::systemVersionAtLeast("8"));
    EXPECT_FALSE(Device::systemVersionAtLeast("10"));
    // The numeric form keeps the first two parts, so 9.3.1 becomes 9.3.
    EXPECT_DOUBLE_EQ(Device::systemVersionNumber(), 9.3);
    EXPECT_EQ(Device::physicalMemory(), uint64_t(6) << 30);
    EXPECT_EQ(Device::modelCode(), "iPhone8,1");
    EXPECT_EQ(Device::regionCode(), "CN");
    EXPECT_EQ(Device::screenSize(), (Size{414, 736}));
    EXPECT_EQ(Device::screenScale(), 3);
    EXPECT_EQ(Device::windowFrame()->width(), 414);
    EXPECT_EQ(Device::timeZoneAbbreviation(), "CST");

    Device::resetForTesting();
    EXPECT_NE(Device::modelCode(), "iPhone8,1");
    EXPECT_EQ(Device::windowFrame(), std::nullopt);
}

}  // namespace
}  // namespace rh
