#include "AppStartup.h"

#include <optional>
#include <string>
#include <string_view>

#include "api/RHOQuillonChristmas.h"
#include "common/AppError.h"
#include "media/RHMediaRemoteSettings.h"
#include "platform/base/Log.h"
#include "platform/base/Value.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHCrashReportLogger.h"
#include "services/RHFeatures.h"
#include "store/RHCoreDataManager.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"

namespace rh {

void AppStartup::installSeams() {
    // The media engine reads the raw remote item; an absent one leaves it on its built-in default.
    RHMediaRemoteSettings::setProvider([](std::string_view key) -> std::optional<Value> {
        Value item = RHConfigParametersViewModel::sharedInstance()->getItemByKeyInParameters(key);
        if (item.isNull()) return std::nullopt;
        return item;
    });
}

void AppStartup::checkConfiguration() {
    // Creating the signer reads the signing key: a missing or malformed one is logged here, once,
    // as a configuration error, and the requests that must be signed fail with it.
    (void)RHOQuillonChristmas::sharedInstance();
}

void AppStartup::launch() {
    // A phone's system gives every app its temporary folder before launch; here the launch does.
    if (auto made = FileManager::createDirectory(AppFolders::tempPath()); !made.ok())
        RH_LOG(Warning) << "no temporary folder: " << made.error().debugDescription();
    if (auto s = AppFolders::startFileLogging(); !s.ok())
        RH_LOG(Warning) << "no log file: " << s.error().debugDescription();
    RH_LOG(Info) << "reelhop " << Bundle::main().version() << " (" << Bundle::main().build() << ") starting, home "
                 << AppFolders::home();
    auto& config = AppConfiguration::shared();
    RH_LOG(Info) << "service domain " << config.serviceDomain() << "; API " << config.apiBaseURL() << ", music "
                 << config.musicBaseURL() << ", ops " << config.opsBaseURL() << ", messaging "
                 << config.messagingBaseURL();

    // Analytics first, then the loggers, as the app delegate's set-up has it.
    RHAnalyticsUtil::setUp();
    RHLoggerUtil::setUp();
    // The error texts are fixed in the language of the launch.
    AppError::load();
    checkConfiguration();
    RHCoreDataManager::setUp();
    RHObjectMapping::setUp();
    RHLocalObjectMapping::setUp();
    RHFeatures::load();
    installSeams();
}

}  // namespace rh
