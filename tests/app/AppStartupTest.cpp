// The launch steps: stores open, first-launch setting, and the seams that carry the app-wide
// services down to the stores and the media engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AppStartup.h"
#include "content/RHVideoCacheUtil.h"
#include "platform/foundation/AppFolders.h"
#include "services/RHContext.h"
#include "services/RHServiceSeams.h"
#include "../services/ServicesTestSupport.h"
#include "media/RHMediaRemoteSettings.h"
#include "media/RHVideoSettingsHelper.h"
#include "services/RHConfigurationUtil.h"

namespace rh {
namespace {

class AppStartupTest : public test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        RHMediaRemoteSettings::resetForTesting();
    }
    void TearDown() override {
        RHMediaRemoteSettings::resetForTesting();
        RHVideoCacheUtil::resetForTesting();
        RHServiceSeams::resetForTesting();
        RHContext::resetForTesting();
        ServicesTest::TearDown();
    }
};

TEST_F(AppStartupTest, EnteringTheBackgroundRunsTheVideoCacheCleanUp) {
    AppStartup::installSeams();
    const std::string partial = AppFolders::tempPath() + "/partial-download";
    std::ofstream(partial) << "x";
    RHContext::sharedInstance().cleanDiskCache();
    RHVideoCacheUtil::waitUntilIdleForTesting();
    EXPECT_FALSE(std::filesystem::exists(partial)) << "the clean-up empties the temporary folder";
}

TEST_F(AppStartupTest, LaunchOpensBothStoresAndSetsTheFirstLaunchSetting) {
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover().isNull());
    AppStartup::launch();
    auto manager = RHCoreDataManager::sharedManager();
    EXPECT_TRUE(manager->remoteStore());
    EXPECT_TRUE(manager->localStore());
    EXPECT_EQ(RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover(), Value(true));
    EXPECT_TRUE(StoreSeams::analytics()) << "the stores' errors reach the analytics facade";
}

TEST_F(AppStartupTest, TheMediaEngineReadsTheStoredRemoteSettings) {
    AppStartup::installSeams();
    EXPECT_EQ(RHVideoSettingsHelper::loadBitRateFromConfig(), RHVideoSettingsHelper::kDefaultBitRate);
    EXPECT_EQ(RHVideoSettingsHelper::maxVideoSeconds(), RHVideoSettingsHelper::kDefaultMaxVideoSeconds);
    EXPECT_FALSE(RHMediaRemoteSettings::itemForKey("video-bit-rate")) << "nothing stored is absent, not null";

    writeParameters({{"video-bit-rate", Value(2500000)}, {"video-length", Value(-5)}});
    EXPECT_EQ(RHVideoSettingsHelper::loadBitRateFromConfig(), 2500000u);
    EXPECT_EQ(RHVideoSettingsHelper::maxVideoSeconds(), RHVideoSettingsHelper::kDefaultMaxVideoSeconds)
        << "a negative length keeps the default";

    writeParameters({{"video-length", Value("30")}});
    EXPECT_EQ(RHVideoSettingsHelper::maxVideoSeconds(), 30u);
}

}  // namespace
}  // namespace rh
