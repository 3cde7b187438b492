#include "AppStartup.h"

#include <optional>
#include <string>
#include <string_view>

#include "api/RHConfig.h"
#include "api/RHClient.h"
#include "api/RHOQuillonChristmas.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "api/RHSessionToken.h"
#include "api/UserActions.h"
#include "common/AppError.h"
#include "content/ManualSelectLanguage.h"
#include "lists/KVStoreViewCreation.h"
#include "lists/RHInboxFriendRequestsSummaryFetchedResultsController.h"
#include "content/RHVideoCacheUtil.h"
#include "media/RHDuetManager.h"
#include "media/RHMediaAudioExtraction.h"
#include "media/RHMediaRemoteSettings.h"
#include "platform/base/Date.h"
#include "platform/base/Log.h"
#include "platform/base/Value.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/kits/LocationService.h"
#include "platform/net/HttpSession.h"
#include "platform/net/NetError.h"
#include "platform/net/SecurityPolicy.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHFeatures.h"
#include "services/RHServiceSeams.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHNotificationCountModel.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh {

namespace app_startup_detail {
// The stores' view of the session: the user id while someone is signed in.
class SessionUserSource final : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override {
        auto session = RHUserBasic::currentUser();
        if (!session->isLogin()) return std::nullopt;
        return session->userId();
    }
    std::shared_ptr<User> userLocalData() const override {
        auto session = RHUserBasic::currentUser();
        if (!session->isLogin()) return nullptr;
        return session->userLocalData();
    }
};

Value remoteSettingItem(std::string_view key) {
    return RHConfigParametersViewModel::sharedInstance()->getItemByKeyInParameters(key);
}
}  // namespace app_startup_detail

void AppStartup::installSeams() {
    // The token of the session that is current, "" when none. Not gated on the login status: the
    // sign-out marks the session signed out before its logout request, which must carry the token
    // it ends.
    RHSessionToken::setProvider([] { return RHUserBasic::currentUser()->getSliderShowCookie().value_or(""); });
    StoreSeams::setSessionSource(std::make_shared<app_startup_detail::SessionUserSource>());
    RHServiceSeams::setSignedInUserProvider([]() -> std::optional<RHSignedInUserFacts> {
        auto session = RHUserBasic::currentUser();
        if (!session->isLogin()) return std::nullopt;
        RHSignedInUserFacts facts;
        if (session->hasFeatured()) facts.featured = session->featured();
        facts.hideLocation = session->hideLocation();
        return facts;
    });
    StoreSeams::setLoginBridge([] { RHLoginUtil::migratorCoreDataAndUseNewNetworkStack(); });
    // The shared widgets ask the shell's sign-in gate.
    RHLoginUtil::installSignInGate();
    // The session's own requests, on the shared older client; sign-out and profile edits ignore
    // their answers, the account deletion reports its outcome.
    StoreSeams::setSessionRequests(StoreSessionRequests{
        [](std::shared_ptr<RHUserBasic> session) {
            rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { logoutUser(r, session); }, {}, {});
        },
        [](std::function<void(Status)> done) {
            UserActions::deleteSelfAccount(
                [done](const MappingResult&) {
                    if (done) done(Status());
                },
                [done](const Error& error) {
                    if (done) done(error);
                });
        },
        [](std::shared_ptr<RHUserBasic> session) {
            rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { editUser(r, session); }, {}, {});
        }});
    StoreSeams::setRemoteSettingProvider(app_startup_detail::remoteSettingItem);

    // The media engine reads the raw remote item; an absent one leaves it on its built-in default.
    RHMediaRemoteSettings::setProvider([](std::string_view key) -> std::optional<Value> {
        Value item = app_startup_detail::remoteSettingItem(key);
        if (item.isNull()) return std::nullopt;
        return item;
    });
    // The song cache and the klippet factory take a video's sound out through the media engine.
    RHMediaAudioExtraction::install();
    // The klippet factory crops the answered klippet of a duet through the media engine.
    RHDuetManager::install();
    // Entering the background trims the klippet media cache through the clean-up queue.
    RHVideoCacheUtil::installAsVideoCacheTrimmer();
    // ... and, while a user is signed in, that user's stored notifications.
    installNotificationTrimOnCacheCleanUp();
    // The inbox's first section is the newest stored follow request.
    RHInboxFriendRequestsSummaryFetchedResultsController::installAsInboxSummary();
    // Every user database opens with the view of all inbox notifications ("ntf_all").
    // The list framework's declarations, installed on every key-value database before it opens its
    // connections.
    RHOKVStoreManager::setListRegistryConfigurator(
        [](KVDatabase& database) { KVStoreListRegistries::setupWithDatabase(database); });
    RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
    // The image caches are sized by the application delegate's launch, after its disk check.
}

void AppStartup::checkConfiguration() {
    // Creating the signer reads the signing key: a missing or malformed one is logged here, once,
    // as a configuration error, and the requests that must be signed fail with it.
    (void)RHOQuillonChristmas::sharedInstance();
}

std::optional<Error> AppStartup::signInByEmail(const std::string& email, const std::string& password, double seconds) {
    auto session = RHUserBasic::init();
    session->setEmail(email);
    session->setPassword(password);
    bool done = false;
    std::optional<Error> failed;
    rhbuild::send(
        RHClient::sharedClient(), [&](RHRequest& r) { loginUser(r, session, 0); },
        [&](const MappingResult& result) {
            // The answer's user under "result" (the envelope is mapped at the root beside it).
            std::shared_ptr<RHUserBasic> returned;
            for (const auto& [keyPath, objects] : result.entries())
                for (const auto& object : objects)
                    if (!returned) returned = std::dynamic_pointer_cast<RHUserBasic>(object.record);
            RHUserBasic::currentUser()->loginTheReturnedUserWithoutNotification(returned ? returned : session);
            done = true;
        },
        [&](const Error& error) {
            failed = error;
            done = true;
        });
    if (!RunLoop::main().runUntil([&] { return done; }, seconds))
        return Error(kUrlErrorDomain, UrlErrorCode::TimedOut, "no answer to the sign-in within " + std::to_string(int(seconds)) + " s");
    return failed;
}

void AppStartup::launch() {
    // The in-app language choice applies before any text is fetched.
    ManualSelectLanguage::load();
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

    // A deployment that names its own authority (a local run against the sample service) has all
    // its hosts signed by it: media, web pages and the advert archive included, not only the pinned
    // API hosts.
    if (const std::string authority = config.string("pinnedCertificatePath"); !authority.empty()) {
        auto roots = readCertificatesDer(authority);
        if (roots.empty()) RH_LOG(Error) << "the configured authority cannot be read: " << authority;
        HttpSession::setDeploymentTrustedCertificates(std::move(roots));
    }

    // A desktop has no position source: a deployment may name the device's place ("deviceLocation":
    // {"latitude", "longitude"}, degrees), the position the app knows from the launch on.
    const Value place = config.value("deviceLocation");
    if (place["latitude"].isNumber() && place["longitude"].isNumber()) {
        LocationService::shared().setLastLocation(
            Location{place["latitude"].doubleValue(), place["longitude"].doubleValue(), Date::now(), 100.0});
        RH_LOG(Info) << "the device's place: the configured one";
    }

    // The error texts are fixed in the language of the launch.
    AppError::load();
    checkConfiguration();
    // Analytics, the loggers and the mapping tables start in the application delegate's set-up;
    // the launch screen opens the stores on its first load.
    RHFeatures::load();
    // The newer own-API client with its error handler, and the remote settings' fetcher.
    RHConfig::load();
    installSeams();
}

}  // namespace rh
