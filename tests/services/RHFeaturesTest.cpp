// The feature gates: tables of inputs (memory, system, settings, remote settings, session).
#include <gtest/gtest.h>

#include "platform/foundation/Device.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

// The tests set the inputs the gates read (device memory, system version, a stored setting, remote
// parameters, facts about the signed-in user) and then ask the shared RHFeatures object for its
// answers. The first two run tables: one sets its three inputs again for each row, the other
// resets the services before each row. The last two ask the gates directly from the state the
// fixture leaves.
class RHFeaturesTest : public test::ServicesTest {};

TEST_F(RHFeaturesTest, MemoryAndSystemGates) {
    // The 64-bit type matters for the last row: 8192 * MiB is 8589934592, which does not fit in 32
    // bits.
    constexpr uint64_t MiB = 1024 * 1024;
    // The gates narrow from left to right. New filters need more than 520 MiB, the animated cover
    // also needs system 8 or later, and its display also needs a setting that is not NO. So 1024
    // MiB on 7.1.2 passes the first gate alone. "10.0" must compare as a number, since as text it
    // sorts before "8".
    struct Case {
        uint64_t memory;
        const char* system;
        Value animatedCoverSetting;
        bool newFilters, animatedCover, animatedCoverDisplay;
    } cases[] = {
        {512 * MiB, "9.1", Value(), false, false, false},
        {520 * MiB, "9.1", Value(), false, false, false},  // exactly the threshold fails
        {520 * MiB + 1, "9.1", Value(), true, true, true},
        {1024 * MiB, "9.1", Value(), true, true, true},     // absent setting counts as YES
        {1024 * MiB, "9.1", Value(true), true, true, true},
        {1024 * MiB, "9.1", Value(false), true, true, false},
        {1024 * MiB, "8", Value(), true, true, true},
        {1024 * MiB, "8.0", Value(), true, true, true},
        {1024 * MiB, "7.1.2", Value(), true, false, false},
        {8192 * MiB, "10.0", Value(true), true, true, true},  // 64-bit memory, two-digit version
    };
    auto& features = RHFeatures::sharedInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.memory) + " bytes, system " + c.system + ", setting " +
                     c.animatedCoverSetting.debugDescription());
        Device::setPhysicalMemory(c.memory);
        Device::setSystemVersion(c.system);
        RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(c.animatedCoverSetting);
        EXPECT_EQ(features.shouldEnableNewFilters(), c.newFilters);
        EXPECT_EQ(features.shouldEnableAnimatedCoverFeature(), c.animatedCover);
        EXPECT_EQ(features.shouldEnableAnimatedCoverDisplayFeature(), c.animatedCoverDisplay);
    }
}

TEST_F(RHFeaturesTest, PhotoStoryGatesFollowTheRemoteSettingAndTheFeaturedUser) {
    // Setting 2 opens the gates only for a signed-in user whose first fact is 1 or 3 here, while 0
    // or no value keeps them closed. Setting 3 opens them even when signed out, and 0, 1 and 4
    // keep them closed. The text "2" counts like the number.
    struct Case {
        Value setting;  // "ui-show-photo-story"; null = never received
        std::optional<RHSignedInUserFacts> user;
        bool expected;
    } cases[] = {
        {Value(), RHSignedInUserFacts{1, false}, false},
        {Value(0), RHSignedInUserFacts{1, false}, false},
        {Value(1), RHSignedInUserFacts{5, false}, false},
        {Value(2), std::nullopt, false},
        {Value(2), RHSignedInUserFacts{0, false}, false},
        {Value(2), RHSignedInUserFacts{std::nullopt, false}, false},
        {Value(2), RHSignedInUserFacts{1, false}, true},
        {Value("2"), RHSignedInUserFacts{3, false}, true},
        {Value(3), std::nullopt, true},
        {Value(4), RHSignedInUserFacts{1, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.debugDescription() + (c.user ? " signed in" : " signed out"));
        // A row with a null setting writes no parameter, so it relies on this reset to find the
        // key absent.
        test::resetServices();
        if (!c.setting.isNull()) writeParameters({{"ui-show-photo-story", c.setting}});
        // The provider stays installed after this pass of the loop, so it captures its own copy of
        // the user.
        auto user = c.user;
        RHServiceSeams::setSignedInUserProvider([user] { return user; });
        auto& f = RHFeatures::sharedInstance();
        EXPECT_EQ(f.shouldEnablePhotoStoryCreationFeature(), c.expected);
        EXPECT_EQ(f.shouldEnablePhotoStoryBrowseFeature(), c.expected);
        EXPECT_EQ(f.shouldEnablePhotoStoryFeature(), c.expected);
    }
}

TEST_F(RHFeaturesTest, CommentPromoteFollowsTheRemoteSettingAsSoonAsItChanges) {
    auto& f = RHFeatures::sharedInstance();
    EXPECT_TRUE(f.shouldEnableCommentPromote());  // absent: YES
    writeParameters({{"search-comments-from-cloud", Value(false)}});
    EXPECT_FALSE(f.shouldEnableCommentPromote());
    // The text "true" reads as YES. No reset happens between the writes, so a gate that kept its
    // first answer would fail here.
    writeParameters({{"search-comments-from-cloud", Value("true")}});
    EXPECT_TRUE(f.shouldEnableCommentPromote());
}

TEST_F(RHFeaturesTest, FixedGates) {
    auto& f = RHFeatures::sharedInstance();
    EXPECT_FALSE(f.shouldInitDBOnAppLaunch());
    EXPECT_TRUE(f.shouldEnableAnimatedCoverGenerateFeature());
    EXPECT_TRUE(f.shouldAlwaysLandToMostPopular());
}

}  // namespace
}  // namespace rh
