/*
 * Links one network account to the session, drops it again, and turns it into a signed sign-in
 * form or an archived slot. A link starts on the main thread, goes through Facebook's, Twitter's
 * or the general sharing kit, and ends by filling the slot's name, id and token, archiving the
 * whole session and then answering the caller's handler. The token stays out of the archive:
 * encoding writes it to the keychain under the network's number and the account id, and decoding
 * needs both to find it again. The fields are guarded by the session lock, which kit callbacks
 * also take through the setters.
 */
#include "store/RHUserSocialMedia.h"

#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/CrashReporter.h"
#include "platform/kits/FacebookKit.h"
#include "platform/kits/SharingKit.h"
#include "platform/kits/TwitterKit.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/SocialMediaNames.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh {

namespace social_media_detail {

// The sharing kit numbers networks differently from the slots: Facebook is type 5 as a slot and 10
// here, Twitter 6 and 11. Use these only with the sharing kit, never as an index into the
// session's slot list.
constexpr int kFacebookPlatform = 10;
constexpr int kTwitterPlatform = 11;
constexpr int kInstagramPlatform = 15;

// The interface language is Chinese when the first preferred language is exactly "zh-Hans" (the
// app-wide localisation helper's rule).
bool interfaceIsChinese() {
    auto languages = UserDefaults::standard().stringArrayForKey(kAppleLanguagesKey);
    // The empty test must come first, since front() on an empty list is undefined. With no
    // languages the answer is false, and so it is for a longer tag such as "zh-Hans-CN".
    return !languages.empty() && languages.front() == "zh-Hans";
}

std::string crashLogLine(const char* function, int line, const std::string& text) {
    return std::string(function) + " line " + std::to_string(line) + " $ " + text;
}

}  // namespace social_media_detail

// A type without an English name still gets a slot, with its media name left unset. The object has
// to be owned by a shared_ptr, because the linking methods call shared_from_this().
std::shared_ptr<RHUserSocialMedia> RHUserSocialMedia::initWithType(int64_t type) {
    auto media = std::make_shared<RHUserSocialMedia>();
    media->setMediaType(type);
    if (auto name = enNameOfType(type)) media->setMediaName(*name);
    return media;
}

std::optional<std::string> RHUserSocialMedia::cnNameOfType(int64_t type) { return socialMediaChineseName(type); }
std::optional<std::string> RHUserSocialMedia::enNameOfType(int64_t type) { return socialMediaEnglishName(type); }
// The two languages do not back each other up: a type missing from the chosen table gives nullopt
// even if the other one has it.
std::optional<std::string> RHUserSocialMedia::nameOfType(int64_t type) {
    return social_media_detail::interfaceIsChinese() ? cnNameOfType(type) : enNameOfType(type);
}
int RHUserSocialMedia::sharingKitTypeWithType(int64_t type) { return socialMediaSharingKitType(type); }

std::string RHUserSocialMedia::socialToken() const {
    std::lock_guard lock(sessionMutex());
    return stringFor("socialToken");
}

// The value is registered with the log before it is stored, so no other thread can read the new
// token from the slot while the log still does not know it. An empty string is stored as a null
// value, the same state clearUserInfo() leaves.
void RHUserSocialMedia::setSocialToken(std::string value) {
    Log::addSecret(value);
    std::lock_guard lock(sessionMutex());
    put("socialToken", value.empty() ? Value() : Value(std::move(value)));
}

// Type 5 gives "Service5". The keychain account beside it is the social id, so equal ids on two
// networks stay separate items. Changing this format would leave tokens that are already stored
// unreachable.
std::string RHUserSocialMedia::keychainServiceName() const { return "Service" + std::to_string(mediaType()); }

// Linked means that the slot has both token and id and that the sharing kit also holds an
// authorization for the network. This is why the Facebook and Twitter paths register a credential
// with that kit after their own login.
bool RHUserSocialMedia::isAuthenticated() const {
    if (socialToken().empty() || socialId().empty()) return false;
    return SharingKit::shared().hasAuthorized(sharingKitTypeWithType(mediaType()));
}

// Unlinks the account in the kits first, before the session lock is taken, then in the keychain
// and the fields. The media type, media name and account index stay, so the slot keeps its place
// and can be linked again.
void RHUserSocialMedia::clearUserInfo() {
    SharingKit::shared().cancelAuthorize(sharingKitTypeWithType(mediaType()));
    // The network's own kit keeps its session too (Facebook 5, Twitter 6 link through theirs).
    switch (RHSocialMediaType(mediaType())) {
        case RHSocialMediaType::Facebook: FacebookLoginManager().logOut(); break;
        case RHSocialMediaType::Twitter: TwitterKit::shared().logOut(); break;
        default: break;
    }
    std::lock_guard lock(sessionMutex());
    // The stored token goes with the id that names it: once the id is gone no later archive could
    // find the item, and the next launch would read the token back.
    if (std::string id = stringFor("socialId"); !id.empty()) {
        // A failed removal is logged and the fields are cleared all the same.
        if (auto s = Keychain::shared().remove(keychainServiceName(), id); !s.ok())
            RH_LOG(Warning) << "linked account " << int64For("mediaType") << ": cannot forget the token: "
                            << s.error().debugDescription();
    }
    for (const char* key : {"nickName", "socialId", "socialToken", "sign"}) put(key, Value());
}

// ---- linking

void RHUserSocialMedia::auth(std::function<void(bool)> handler) {
    // The shared pointer keeps the slot alive until the posted block and the kit callbacks have
    // run. The network is chosen from the media type as it stands when the block runs.
    auto self = std::static_pointer_cast<RHUserSocialMedia>(shared_from_this());
    RunLoop::main().post([self, handler = std::move(handler)] {
        switch (RHSocialMediaType(self->mediaType())) {
            case RHSocialMediaType::Facebook: self->authWithFacebookKit(handler); break;
            case RHSocialMediaType::Twitter: self->authWithTwitterKit(handler); break;
            default: self->authWithSharingKit(handler); break;
        }
    });
}

// Common end of the three link paths. Name, id and token must be set before this call, since the
// archive is written from them, and the handler runs only after that write has been attempted.
void RHUserSocialMedia::linkSucceeded(const std::function<void(bool)>& handler) {
    // Archiving the session writes the token to the keychain.
    RHUserBasic::currentUser()->saveToDisk();
    handler(true);
}

void RHUserSocialMedia::authWithFacebookKit(std::function<void(bool)> handler) {
    auto self = std::static_pointer_cast<RHUserSocialMedia>(shared_from_this());
    auto& kit = FacebookKit::shared();
    // The login below does not depend on the outcome of this renewal; an error is only logged.
    kit.renewSystemCredentials([](std::optional<Error> error) {
        if (error) StoreSeams::logError(*error);
    });
    auto manager = std::make_shared<FacebookLoginManager>();
    if (StoreSeams::remoteSetting("skip_fb_login").boolValue()) manager->setLoginBehavior(1);
    // Ends any session the kit still holds, so the login starts without the previous account.
    manager->logOut();
    // The callbacks capture the manager, which keeps it alive through both the login and the
    // profile request. The slot is not touched until both have succeeded, so a cancelled or failed
    // attempt leaves the earlier name, id and token in place.
    manager->logInWithReadPermissions(
        {"public_profile", "email", "user_friends"},
        [self, manager, handler](FacebookLoginResult result, std::optional<Error> error) {
            if (error) {
                StoreSeams::logError(*error);
                RH_LOG(Info) << "Process error";
                handler(false);
                return;
            }
            if (result.isCancelled || !result.token) {
                RH_LOG(Info) << "Cancelled";
                handler(false);
                return;
            }
            RH_LOG(Info) << "Logged in";
            FacebookAccessToken token = *result.token;
            // Set before the request below, which asks for "me", the owner of the current token.
            FacebookKit::shared().setCurrentAccessToken(token);
            FacebookKit::shared().graphRequest(
                "me", Value::dictionary(), [self, manager, handler, token](Value answer, std::optional<Error> graphError) {
                    if (graphError) {
                        // The login itself had succeeded, so the kit is signed out again;
                        // otherwise it would keep a session for an account the slot never took.
                        manager->logOut();
                        handler(false);
                        return;
                    }
                    self->setNickName(answer["name"].stringValue());
                    self->setSocialId(token.userID);
                    self->setSocialToken(token.tokenString);
                    // Facebook has a single token, so the secret is empty. A refusal by the
                    // sharing kit is logged, and the link still counts as made.
                    SharingCredential credential{token.userID, token.tokenString, "",
                                                 Date::fromSeconds(kSocialCredentialExpiry)};
                    if (auto s = SharingKit::shared().registerCredential(social_media_detail::kFacebookPlatform, credential);
                        !s.ok())
                        RH_LOG(Warning) << "Facebook link: the sharing kit refused the credential: "
                                        << s.error().debugDescription();
                    self->linkSucceeded(handler);
                });
        });
}

void RHUserSocialMedia::authWithTwitterKit(std::function<void(bool)> handler) {
    auto self = std::static_pointer_cast<RHUserSocialMedia>(shared_from_this());
    TwitterKit::shared().logIn([self, handler](std::optional<TwitterSession> session, std::optional<Error> error) {
        // The session alone decides success. Without one, the error may be missing too, and a
        // general one is logged in its place.
        if (!session) {
            CrashReporter::shared().log(
                social_media_detail::crashLogLine(__func__, __LINE__, "failed to auth with TwittkerKit"));
            handler(false);
            StoreSeams::logError(error ? *error : Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed));
            return;
        }
        RH_LOG(Info) << "signed in as " << session->userName;
        self->setNickName(session->userName);
        self->setSocialId(session->userID);
        // Token and secret share one field, separated by a space: "a" and "b" are stored as "a b".
        // The sharing kit's credential below takes them as two values.
        self->setSocialToken(session->authToken + " " + session->authTokenSecret);
        SharingCredential credential{session->userID, session->authToken, session->authTokenSecret,
                                     Date::fromSeconds(kSocialCredentialExpiry)};
        if (auto s = SharingKit::shared().registerCredential(social_media_detail::kTwitterPlatform, credential); !s.ok())
            RH_LOG(Warning) << "Twitter link: the sharing kit refused the credential: " << s.error().debugDescription();
        self->linkSucceeded(handler);
    });
}

void RHUserSocialMedia::authWithSharingKit(std::function<void(bool)> handler) {
    auto self = std::static_pointer_cast<RHUserSocialMedia>(shared_from_this());
    SharingAuthOptions options;
    options.autoAuth = true;
    options.allowCallback = true;
    options.scopes[social_media_detail::kFacebookPlatform] = {"public_profile", "email", "user_friends",
                                                              "publish_actions"};
    options.powerByHidden = true;
    options.viewStyle = 2;
    options.followAccountOnSinaWeibo = AppConfiguration::shared().string("weiboOfficialAccount");
    int platform = sharingKitTypeWithType(mediaType());
    std::string network = mediaName();
    SharingKit::shared().getUserInfo(
        platform, network, options,
        [self, handler, platform](bool success, std::optional<SharingUser> user, std::optional<Error> error) {
            // The credential is read only after a success. The link needs both parts: the nickname
            // comes from the user, the id and token from the credential.
            auto credential = success ? SharingKit::shared().credential(platform) : std::nullopt;
            if (!success || !user || !credential) {
                Error e = error ? *error : Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "no credential");
                CrashReporter::shared().log(social_media_detail::crashLogLine(
                    __func__, __LINE__,
                    "loginWithSocialAccount with ERROR Info: " + e.localizedDescription() + ", " +
                        std::to_string(e.code()) + ", " + std::to_string(e.userInfo()["level"].int64Value())));
                handler(false);
                return;
            }
            self->setNickName(user->nickname);
            self->setSocialId(credential->uid);
            // A network without a secret stores the bare token, with no trailing space; one with a
            // secret uses the same "token secret" form as Twitter.
            self->setSocialToken(credential->secret.empty() ? credential->token
                                                            : credential->token + " " + credential->secret);
            // Instagram's nickname is also a field of the user, so it is passed on to the session,
            // the stores and the service before the link is archived and reported.
            if (platform == social_media_detail::kInstagramPlatform) {
                RHUserBasic::currentUser()->setInstagramID(user->nickname);
                updateInstagramIDInServer(user->nickname);
            }
            self->linkSucceeded(handler);
        });
}

// Carries the name to the session, the own-data row, the server-data row and finally the service.
// Each store step stands alone: a missing row or a failed save does not stop the later ones.
void RHUserSocialMedia::updateInstagramIDInServer(const std::string& name) {
    auto session = RHUserBasic::currentUser();
    session->setInstagramID(name);
    if (auto local = session->userLocalData()) {
        local->setInstagramID(name);
        if (auto s = local->managedObjectContext()->saveToPersistentStoreAndWait(); !s.ok())
            RH_LOG(Warning) << "Instagram id: cannot save the own-data row: " << s.error().debugDescription();
    }
    if (auto context = AppContext::remoteContext()) {
        // The session holds the id as text, while the row is matched by number, so "123" is looked
        // up as 123. The row is only updated if it is found; none is created here.
        auto found = context->fetchFirst(
            FetchRequest(User::kEntityName, Predicate::equal("userID", Value(Value(session->userId()).int64Value()))));
        if (found.ok() && found.value()) {
            if (auto remote = std::dynamic_pointer_cast<User>(found.value())) {
                remote->setInstagramID(name);
                if (auto s = context->saveToPersistentStoreAndWait(); !s.ok())
                    RH_LOG(Warning) << "Instagram id: cannot save the server-data row: " << s.error().debugDescription();
            }
        }
    }
    StoreSeams::editUser(session);
}

// ---- the social sign-in form

Status RHUserSocialMedia::updateSign() {
    auto text = AppConfiguration::shared().secret("socialSignText");
    if (!text || text->empty())
        return Error(kSocialMediaErrorDomain, SocialMediaErrorCode::NoSignText,
                     "the social sign-in text (socialSignText) is not configured");
    std::lock_guard lock(sessionMutex());
    // Order and separators are part of the signature: text "t", id "1", token "k" and nickname "n"
    // give the MD5 of "t:1:k:n". Reading the three fields and storing the sign under one lock
    // makes the sign cover a consistent set.
    put("sign", Value(md5Hex(*text + ":" + stringFor("socialId") + ":" + stringFor("socialToken") + ":" +
                             stringFor("nickName"))));
    return Status();
}

Result<Value> RHUserSocialMedia::socialSignInForm() {
    // The sign is computed anew for each form, because a link or a cleared token changes the
    // fields it covers. If that fails, the error is returned and no form is built.
    RH_TRY(updateSign());
    std::lock_guard lock(sessionMutex());
    Value form = Value::dictionary();
    form.set("social", stringFor("mediaName"));
    form.set("socialId", stringFor("socialId"));
    form.set("socialToken", stringFor("socialToken"));
    form.set("socialScreenname", stringFor("nickName"));
    form.set("sign", stringFor("sign"));
    form.set("remember_me", stringFor("remember_me"));
    return form;
}

// ---- archive

void RHUserSocialMedia::encodeWithCoder(KeyedArchiver& a) const {
    std::lock_guard lock(sessionMutex());
    a.encodeInt32(int32_t(int64For("mediaType")), "mediaType");
    a.encodeInt32(int32_t(int64For("accountIndex")), "accountIndex");
    a.encodeString(stringFor("mediaName"), "mediaName");
    a.encodeString(stringFor("nickName"), "nickName");
    a.encodeString(stringFor("socialId"), "socialId");
    a.encodeString(stringFor("remember_me"), "remember_me");
    a.encodeBool(boolFor("isAutoPublish"), "isAutoPublish");
    std::string id = stringFor("socialId");
    std::string token = stringFor("socialToken");
    // Keychain items are named by the id, so without one there is nothing to store or remove.
    if (id.empty()) return;
    // A token cleared (a post that found it expired) must not come back from the keychain at the
    // next launch.
    if (token.empty()) {
        if (auto s = Keychain::shared().remove(keychainServiceName(), id); !s.ok())
            RH_LOG(Warning) << "linked account " << int64For("mediaType") << ": cannot forget the token: "
                            << s.error().debugDescription();
        return;
    }
    if (auto s = Keychain::shared().setPassword(token, keychainServiceName(), id); !s.ok())
        RH_LOG(Warning) << "linked account " << int64For("mediaType") << ": cannot store the token: "
                        << s.error().debugDescription();
}

std::shared_ptr<RHUserSocialMedia> RHUserSocialMedia::decodeWithCoder(KeyedUnarchiver& u) {
    auto media = std::make_shared<RHUserSocialMedia>();
    // Empty text becomes a null value, as the token setter does it. put() is used without the lock
    // because no other thread can see the new object yet.
    auto string = [&](const char* key) {
        std::string v = u.decodeString(key);
        media->put(key, v.empty() ? Value() : Value(std::move(v)));
    };
    media->put("mediaType", Value(int64_t(u.decodeInt32("mediaType"))));
    media->put("accountIndex", Value(int64_t(u.decodeInt32("accountIndex"))));
    string("mediaName");
    string("nickName");
    string("socialId");
    string("remember_me");
    media->put("isAutoPublish", Value(u.decodeBool("isAutoPublish")));
    // The type and id must be decoded before this, since together they name the keychain item.
    // Going through the setter registers the token as a log secret again. If no item is found the
    // slot keeps its name and id, but isAuthenticated() answers false.
    if (std::string id = media->socialId(); !id.empty()) {
        if (auto token = Keychain::shared().password(media->keychainServiceName(), id)) media->setSocialToken(*token);
    }
    return media;
}

}  // namespace rh
