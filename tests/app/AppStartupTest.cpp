// The launch steps: stores open, first-launch setting, and the seams that carry the app-wide
// services down to the stores and the media engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "AppStartup.h"
#include "content/RHVideoCacheUtil.h"
#include "platform/foundation/AppFolders.h"
#include "services/RHContext.h"
#include "services/RHOLocationManager.h"
#include "platform/kits/LocationService.h"
#include "services/RHServiceSeams.h"
#include "../services/ServicesTestSupport.h"
#include "api/RHOQuillonChristmas.h"
#include "common/AppError.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "common/RHDuetCropper.h"
#include "media/RHMediaAudioExtraction.h"
#include "media/RHMediaRemoteSettings.h"
#include "media/RHVideoSettingsHelper.h"
#include "services/RHConfigurationUtil.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/kvstore/KVView.h"
#include "api/RHClient.h"
#include "platform/foundation/AppConfiguration.h"
#include "store/StoreSeams.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHShellStores.h"
#include "support/CapturedLog.h"

namespace rh {
namespace {

// Runs the app's start-up and checks what it leaves behind, calling either the whole
// AppStartup::launch() or just AppStartup::installSeams() and then asking the stores, services and
// media classes what they now answer. Those classes keep their state for the whole process, so the
// fixture resets them around the tests. Several tests ask the same question before and after the
// install, and the empty first answer shows that the second came from start-up. Settings and
// configuration that a step reads must be in place before that step runs.
class AppStartupTest : public test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // Also reset in TearDown; doing it here as well keeps a settings source left by another
        // suite in the process from answering this test.
        RHMediaRemoteSettings::resetForTesting();
    }
    // Undoes SetUp in reverse: this class's singletons go first, and the base fixture is taken
    // down last, while nothing here still depends on it.
    void TearDown() override {
        RHShellStores::resetForTesting();
        RHMediaRemoteSettings::resetForTesting();
        RHOQuillonChristmas::resetForTesting();
        RHVideoCacheUtil::resetForTesting();
        RHAudioExtraction::resetForTesting();
        RHDuetCropper::resetForTesting();
        RHServiceSeams::resetForTesting();
        RHContext::resetForTesting();
        ServicesTest::TearDown();
    }
};

TEST_F(AppStartupTest, AMissingOrMalformedSigningKeyIsReportedOnceAtLaunch) {
    for (Value key : {Value(), Value("0123456789-not-a-key")}) {
        // The second key must produce its own report, so the state left by the first key is
        // dropped before the launch reads the new one.
        RHOQuillonChristmas::resetForTesting();
        AppConfiguration::shared().set("signingKey", key);
        test::CapturedLog log;
        AppStartup::launch();
        AppStartup::launch();  // a second run of the steps reports nothing new
        log.stop();
        std::vector<std::string> errors;
        // Only errors naming the key are counted, so an unrelated error logged during the launch
        // cannot upset the count of one.
        for (const auto& line : log.lines(LogLevel::Error))
            if (line.find("signingKey") != std::string::npos) errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("configuration error"), std::string::npos) << errors[0];
        // The launch returns normally with a bad key; the failure stays readable in the key
        // status.
        EXPECT_FALSE(RHOQuillonChristmas::sharedInstance().keyStatus().ok());
    }
}

// A desktop has no position source: the configured place is the position the nearby feed gets
// at once; without one (or with one that is not a place) the app knows none.
TEST_F(AppStartupTest, TheConfiguredPlaceIsTheDevicesPositionFromTheLaunchOn) {
    struct Case {
        const char* name;
        Value place;
        bool known;
    };
    const std::vector<Case> cases = {
        {"a place", Value{{"latitude", 37.8}, {"longitude", -122.4}}, true},
        {"none", Value(), false},
        {"not a place", Value{{"latitude", "north"}, {"longitude", -122.4}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a known position behind. Without both resets the two later cases
        // could be answered with 37.8, -122.4 instead of nothing.
        LocationService::resetForTesting();
        RHOLocationManager::resetForTesting();
        AppConfiguration::shared().set("deviceLocation", c.place);
        AppStartup::launch();
        std::optional<Location> answered;
        bool called = false;
        RHOLocationManager::sharedInstance().fetchLocationWithCompletion([&](std::optional<Location> l, std::optional<Error>) {
            called = true;
            answered = l;
        });
        // Checked straight after the fetch, with no run loop turned: a configured place must
        // answer within the call, while in the other two cases the completion has not been called
        // at all, not even with an empty location.
        EXPECT_EQ(called, c.known);
        if (c.known) {
            ASSERT_TRUE(answered);
            EXPECT_DOUBLE_EQ(answered->latitude, 37.8);
            EXPECT_DOUBLE_EQ(answered->longitude, -122.4);
        }
    }
    // This fixture's TearDown does not cover these two, so the test clears them itself.
    RHOLocationManager::resetForTesting();
    LocationService::resetForTesting();
}

TEST_F(AppStartupTest, AppErrorTextsKeepTheLanguageOfTheLaunch) {
    // A copy of the resources with a French string table.
    namespace fs = std::filesystem;
    const std::string resources = home_.file("resources");
    fs::copy(Bundle::main().resourcePath(), resources, fs::copy_options::recursive);
    fs::create_directories(resources + "/fr.lproj");
    // The temporary stream closes at the end of this statement, so the table is fully on disk
    // before the bundle is read again.
    std::ofstream(resources + "/fr.lproj/Localizable.strings") << "\"Unknown Error\" = \"Erreur inconnue\";\n";
    const char* previous = std::getenv("REELHOP_RESOURCES");
    // The value is copied because setenv may invalidate the pointer getenv returned; afterwards
    // the pointer serves only to tell whether the variable was set.
    const std::string restore = previous ? previous : "";
    ::setenv("REELHOP_RESOURCES", resources.c_str(), 1);
    // Makes the main bundle look up its resources again, now in the copied folder.
    Bundle::resetForTesting();
    RHConfigurationUtil::sharedInstance().setPreferedLanguage(Value("fr"));

    AppStartup::launch();
    // Switching the bundle to English after the launch is the point of the test: a text looked up
    // only now would come out in English, so the French one must have been settled during the
    // launch.
    Bundle::main().setLanguage("en");
    const std::string text = AppError::appErrorWithCode(AppErrorCode::Unknown).localizedDescription();

    // A variable that was absent is removed, not set to an empty string, since those are different
    // states for later readers.
    if (previous) {
        ::setenv("REELHOP_RESOURCES", restore.c_str(), 1);
    } else {
        ::unsetenv("REELHOP_RESOURCES");
    }
    Bundle::resetForTesting();
    EXPECT_EQ(text, "Erreur inconnue");
}

TEST_F(AppStartupTest, EnteringTheBackgroundRunsTheVideoCacheCleanUp) {
    AppStartup::installSeams();
    const std::string partial = AppFolders::tempPath() + "/partial-download";
    std::ofstream(partial) << "x";
    RHContext::sharedInstance().cleanDiskCache();
    // The clean-up may still be running when cleanDiskCache() returns; checking for the file
    // without this wait would be a race.
    RHVideoCacheUtil::waitUntilIdleForTesting();
    EXPECT_FALSE(std::filesystem::exists(partial)) << "the clean-up empties the temporary folder";
}

TEST_F(AppStartupTest, LaunchOpensBothStoresAndSetsTheFirstLaunchSetting) {
    // Before the launch the setting is null, which is distinct from a stored false.
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover().isNull());
    AppStartup::launch();
    // The application delegate's analytics step and the launch screen's store step.
    RHAnalyticsUtil::setUp();
    EXPECT_TRUE(RHShellStores::openOnce());
    EXPECT_FALSE(RHShellStores::openOnce()) << "once per process";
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

    // The values are written after the seams went in, so this also shows that settings are looked
    // up when asked for, not copied at install.
    writeParameters({{"video-bit-rate", Value(2500000)}, {"video-length", Value(-5)}});
    EXPECT_EQ(RHVideoSettingsHelper::loadBitRateFromConfig(), 2500000u);
    EXPECT_EQ(RHVideoSettingsHelper::maxVideoSeconds(), RHVideoSettingsHelper::kDefaultMaxVideoSeconds)
        << "a negative length keeps the default";

    // A number stored as text counts too: "30" gives 30 seconds.
    writeParameters({{"video-length", Value("30")}});
    EXPECT_EQ(RHVideoSettingsHelper::maxVideoSeconds(), 30u);
}

TEST_F(AppStartupTest, TheMediaEngineIsTheAudioExtractor) {
    // Nothing is installed yet, so make() yields null; this relies on earlier tests having reset
    // the extractor in TearDown.
    EXPECT_FALSE(RHAudioExtraction::make());
    AppStartup::installSeams();
    EXPECT_TRUE(std::dynamic_pointer_cast<RHMediaAudioExtraction>(RHAudioExtraction::make()));
}

TEST_F(AppStartupTest, TheMediaEngineIsTheDuetCropper) {
    EXPECT_FALSE(RHDuetCropper::shared());
    AppStartup::installSeams();
    EXPECT_TRUE(RHDuetCropper::shared());
}

TEST_F(AppStartupTest, UserDatabasesOpenWithTheViewOfAllNotifications) {
    // The view is expected on a database opened after the seams are installed, so any instance
    // already open is dropped first.
    RHOKVStoreManager::resetForTesting();
    AppStartup::installSeams();
    auto db = RHOKVStoreManager::initUserInstance("77");
    ASSERT_TRUE(db);
    auto view = std::dynamic_pointer_cast<const KVView>(db->database()->registeredExtension("ntf_all"));
    ASSERT_TRUE(view);
    auto n = std::make_shared<RHONotification>();
    n->setNotifyId(std::string("5"));
    RHONotification::saveNotifications({n});
    // The empty write changes nothing; it stands between the save and the read so that the count
    // is taken once the saved notification is in.
    ASSERT_TRUE(db->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction&) {}).ok());
    EXPECT_TRUE(db->bgReadonlyConnection()
                    ->read([](KVReadTransaction& tx) { EXPECT_EQ(tx.ext("ntf_all").numberOfItemsInGroup("all"), 1u); })
                    .ok());
    RHOKVStoreManager::resetForTesting();
}

}  // namespace
}  // namespace rh

namespace rh {
namespace {

TEST_F(AppStartupTest, TheSessionsAccountDeletionGoesThroughTheInstalledRequest) {
    // Nothing installed: the deletion answers "not installed" at once.
    std::optional<Status> before;
    StoreSeams::deleteMe([&](Status s) { before = std::move(s); });
    // No run loop has turned, so the answer must have come inside the call; the assertion also
    // guards the dereference below.
    ASSERT_TRUE(before && !before->ok());
    EXPECT_TRUE(before->error().is(kStoreSeamsErrorDomain, StoreSeamsErrorCode::NotInstalled));

    AppStartup::installSeams();
    AppConfiguration::shared().set("apiBaseURL", "https://127.0.0.1:9");  // nobody answers there
    std::optional<Status> after;
    StoreSeams::deleteMe([&](Status s) { after = std::move(s); });
    // The request's answer arrives through the main run loop, which has to be turned here; the
    // wait ends at the answer or after 20 seconds.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return after.has_value(); }, 20.0));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->ok());
    // Failure alone would prove little, as the call also failed before the install. A different
    // error shows that the installed request took over.
    EXPECT_FALSE(after->error().is(kStoreSeamsErrorDomain, StoreSeamsErrorCode::NotInstalled))
        << "the request was built and sent";
    RHClient::resetForTesting();
}

}  // namespace
}  // namespace rh
