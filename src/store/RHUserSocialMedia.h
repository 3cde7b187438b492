// Records of linked outside-network accounts, filled by the mapping tables:
// - RHUserSocialMedia: one linked account of the signed-in user, a slot of the session's list
//   (index = the network's number). A new record has `remember_me` "on", `accountIndex` -1.
//   It links the account through the network's kit (Facebook 5, Twitter 6, the sharing kit for
//   every other), answers whether it is linked, clears itself, signs the social sign-in form
//   (userSocialMediaMapping inverted) and archives itself with the session: the token is not in
//   the archive but in the keychain item "Service%d"/socialId, written at each archive and read
//   at each decode (no item without a `socialId`). Its fields take the session lock: kits fill a
//   slot on their own threads.
// - RHSocialMediaUser: a friend on an outside network as a friend list of the service reports it;
// - RHSocialRelationship: one row of such a list: the friend and, when the service knows one, the
//   friend's account as a `User` row of the server-data store.
// RHSocialMediaUser and RHSocialRelationship have one owner thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "store/RecordAccessors.h"
#include "store/SessionLock.h"

namespace rh {

class KeyedArchiver;
class KeyedUnarchiver;
class User;

// Network numbers (index into the session's list). Persisted: never renumber.
enum class RHSocialMediaType : int64_t {
    SinaWeibo = 1,
    QQ = 2,
    WeChat = 3,
    Vine = 4,
    Facebook = 5,
    Twitter = 6,
    Instagram = 7,
    Snapchat = 8,
    WhatsApp = 9,
    FacebookMessenger = 10,
    EmailOrUsername = 11,  // the sign-in request only; no slot
};

// The moment at which the credentials that a Facebook or Twitter link registers with the sharing
// kit expire (seconds since 1970).
inline constexpr double kSocialCredentialExpiry = 1383806157.295929;

inline constexpr std::string_view kSocialMediaErrorDomain = "com.reelhop.socialmedia";
enum class SocialMediaErrorCode { NoSignText = 1 };

class RHUserSocialMedia : public Record {
public:
    static const RecordClass& description();
    RHUserSocialMedia();
    // A new empty link of a network: its number and English name.
    static std::shared_ptr<RHUserSocialMedia> initWithType(int64_t type);

    // The network table; nullopt / 0 outside 1-10.
    static std::optional<std::string> cnNameOfType(int64_t type);
    static std::optional<std::string> enNameOfType(int64_t type);
    // The Chinese name while the interface language is Chinese, else the English one.
    static std::optional<std::string> nameOfType(int64_t type);
    static int sharingKitTypeWithType(int64_t type);

    RH_SESSION_INT(mediaType, setMediaType)
    RH_SESSION_STRING(mediaName, setMediaName)
    RH_SESSION_STRING(nickName, setNickName)
    RH_SESSION_STRING(socialId, setSocialId)
    // Registered as a log secret when set.
    std::string socialToken() const;
    void setSocialToken(std::string value);
    RH_SESSION_STRING(sign, setSign)
    RH_SESSION_STRING(remember_me, setRemember_me)
    RH_SESSION_INT32(accountIndex, setAccountIndex)
    RH_SESSION_BOOL(isAutoPublish, setIsAutoPublish)

    RH_SESSION_LOCKED_WRITES

    // Links the account (moves to the main queue first). The handler is called once, on the thread
    // the kit answers on: true after the slot is filled and the session archived, false on failure or
    // cancellation (the slot then stays as it was).
    void auth(std::function<void(bool)> handler);
    // The sharing kit holds a credential for the network and both token and id are set.
    bool isAuthenticated() const;
    // Cancels the sharing kit's authorisation and the network kit's session (Facebook, Twitter),
    // removes the stored token (keychain item "Service%d"/socialId) and clears name, id, token and
    // sign.
    void clearUserInfo();
    // Stores the name as the user's Instagram id (session, both own rows) and sends `editUser`.
    static void updateInstagramIDInServer(const std::string& name);
    // "Service%d" with `mediaType`.
    std::string keychainServiceName() const;

    // Sets `sign`: the lower-case hex MD5 of "<sign text>:<socialId>:<socialToken>:<nickName>", the
    // sign text being the configuration secret "socialSignText". Fails when it is not configured.
    Status updateSign();
    // The social sign-in form ({"social", "socialId", "socialToken", "socialScreenname", "sign",
    // "remember_me"}) with a fresh `sign`.
    Result<Value> socialSignInForm();

    // The archive form (keychain item written / read as a side effect).
    void encodeWithCoder(KeyedArchiver& archiver) const;
    static std::shared_ptr<RHUserSocialMedia> decodeWithCoder(KeyedUnarchiver& unarchiver);

private:
    void authWithFacebookKit(std::function<void(bool)> handler);
    void authWithTwitterKit(std::function<void(bool)> handler);
    void authWithSharingKit(std::function<void(bool)> handler);
    void linkSucceeded(const std::function<void(bool)>& handler);
};

class RHSocialMediaUser : public Record {
public:
    static const RecordClass& description();
    RHSocialMediaUser() : Record(description()) {}

    RH_RECORD_STRING(socialUserId, setSocialUserId)
    RH_RECORD_STRING(social, setSocial)
    RH_RECORD_STRING(socialId, setSocialId)
    RH_RECORD_STRING(socialScreenName, setSocialScreenName)
    RH_RECORD_STRING(icon, setIcon)
    RH_RECORD_STRING(name, setName)
    RH_RECORD_INT(from, setFrom)  // set by the list source, not by the mapping
};

class RHSocialRelationship : public Record {
public:
    static const RecordClass& description();
    RHSocialRelationship() : Record(description()) {}

    std::shared_ptr<RHSocialMediaUser> socialMediaUser() const {
        return objectForKey("socialMediaUser").as<RHSocialMediaUser>();
    }
    std::shared_ptr<User> userBasic() const;
};

}  // namespace rh
