// The launch steps: stores open, first-launch setting, and the seams that carry the app-wide
// services down to the stores and the media engine.
#include <gtest/gtest.h>

#include "AppStartup.h"
#include "../services/ServicesTestSupport.h"
#include "media/RHMediaRemoteSettings.h"
#include "media/RHVideoSettingsHelper.h"
#include "services/RHConfigurationUtil.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/kvstore/KVView.h"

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
        ServicesTest::TearDown();
    }
};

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

TEST_F(AppStartupTest, UserDatabasesOpenWithTheViewOfAllNotifications) {
    RHOKVStoreManager::resetForTesting();
    AppStartup::installSeams();
    auto db = RHOKVStoreManager::initUserInstance("77");
    ASSERT_TRUE(db);
    auto view = std::dynamic_pointer_cast<const KVView>(db->database()->registeredExtension("ntf_all"));
    ASSERT_TRUE(view);
    auto n = std::make_shared<RHONotification>();
    n->setNotifyId(std::string("5"));
    RHONotification::saveNotifications({n});
    ASSERT_TRUE(db->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {}).ok());
    EXPECT_TRUE(db->bgReadonlyConnection()
                    ->read([](KVReadTransaction& tx) { EXPECT_EQ(tx.ext("ntf_all").numberOfItemsInGroup("all"), 1u); })
                    .ok());
    RHOKVStoreManager::resetForTesting();
}

}  // namespace
}  // namespace rh
