// RHUserBasic: the signed-in user's session. The sign-in answer is mapped into a plain record of
// this class (userBasicMapping of RHObjectMapping); the process's one session object, reached through
// currentUser(), holds who is signed in, the linked accounts (eleven RHUserSocialMedia slots, index =
// the network's number), the session token and the login status, and carries out sign-in and
// sign-out.
//
// Persistence:
//   - the archive "userdata.dat" of the private data folder (KeyedArchiver, root class
//     "RHUserBasic"), never with a password or token; each slot's token goes to the keychain item
//     "Service%d"/socialId as the slot is archived;
//   - the session token: the API host's cookie "VARODU_VORI_ZARIVU", cached in memory and in the app
//     keychain item "sliderShowCookie" (a value an older install left in the user defaults under that
//     key is moved there once);
//   - the signed-in user's own `User` row in each entity store.
//
// Threads: sign-in, sign-out and the copy run on the main thread; the token, the status and the
// fields may be read on any thread and linked-account kits write on theirs. One lock
// (sessionMutex()) guards fields, slots, token, status and the session object. A typed password
// lives only in memory for the request that sends it; a successful sign-in clears it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "store/SessionLock.h"

namespace rh {

class KeyedArchiver;
class KeyedUnarchiver;
class MappingResult;
class RHUserSocialMedia;
class User;
namespace user_basic_detail {
struct OwnRowFields;
}

// Login status of a session. Not persisted.
enum class RHLoginStatus : int32_t { SignedOut = -1, Unknown = 0, SignedIn = 1 };

inline constexpr const char* kSessionTokenCookieName = "VARODU_VORI_ZARIVU";
inline constexpr const char* kSliderShowCookieKey = "sliderShowCookie";

class RHUserBasic : public Record {
public:
    static const RecordClass& description();
    // A plain record (as the mapper makes it): `remember_me` "on", `gender` "m", no slots.
    RHUserBasic();
    // A new session: the record's defaults, login status unknown, no cached token, and the eleven
    // linked-account slots of types 0 to 10.
    static std::shared_ptr<RHUserBasic> init();

    // The session of the process, created with init() on first use under the session lock.
    static std::shared_ptr<RHUserBasic> currentUser();
    // Drops the session object (the next currentUser() makes a new one).
    static void resetForTesting();
    // Whether `userID` is the signed-in session's user id (its `userId` in decimal): one look at the
    // process's session under the session lock, no copy and no look-up by name, for rows that ask
    // it for every person they show. False while there is no session or it has no id.
    static bool isSignedInUserID(int64_t userID);

    RH_SESSION_STRING(userId, setUserId)
    // The public id; answers `userId` when none is set.
    std::string bid() const;
    void setBid(std::string value);
    RH_SESSION_STRING(handle, setHandle)
    RH_SESSION_STRING(nickName, setNickName)
    RH_SESSION_STRING(instagramID, setInstagramID)
    // Registered as a log secret when set.
    std::string password() const;
    void setPassword(std::string value);
    RH_SESSION_STRING(email, setEmail)
    RH_SESSION_STRING(realName, setRealName)
    RH_SESSION_DATE(handleModified, setHandleModified)
    RH_SESSION_INT(fansNum, setFansNum)
    RH_SESSION_INT(likesNum, setLikesNum)
    RH_SESSION_INT(followNum, setFollowNum)
    RH_SESSION_BOOL(secret, setSecret)
    RH_SESSION_BOOL(duet, setDuet)
    RH_SESSION_BOOL(privateChat, setPrivateChat)
    RH_SESSION_BOOL(hideLocation, setHideLocation)
    RH_SESSION_INT(policyVersion, setPolicyVersion)
    RH_SESSION_STRING(countryCode, setCountryCode)
    RH_SESSION_STRING(languageCode, setLanguageCode)
    RH_SESSION_STRING(timeZone, setTimeZone)
    RH_SESSION_STRING(userDesc, setUserDesc)
    RH_SESSION_BOOL(verified, setVerified)
    RH_SESSION_BOOL(reviewer, setReviewer)
    RH_SESSION_BOOL(admin, setAdmin)
    RH_SESSION_INT32(featured, setFeatured)
    RH_SESSION_STRING(icon, setIcon)
    RH_SESSION_STRING(phone, setPhone)
    RH_SESSION_STRING(gender, setGender)
    RH_SESSION_INT32(feedbackCode, setFeedbackCode)
    RH_SESSION_STRING(remember_me, setRemember_me)
    // The change-password request's current and new password; registered as log secrets when set.
    std::string oldPassword() const;
    void setOldPassword(std::string value);
    std::string replacePassword() const;
    void setReplacePassword(std::string value);
    bool hasFeatured() const;

    // The linked accounts, index = the network's number.
    std::vector<std::shared_ptr<RHUserSocialMedia>> socialMediaList() const;
    void setSocialMediaList(const std::vector<std::shared_ptr<RHUserSocialMedia>>& list);
    // The slot of a network, nullptr when the list has none at that index.
    std::shared_ptr<RHUserSocialMedia> socialMedia(int64_t type) const;

    RH_SESSION_LOCKED_WRITES

    // Signed in: a known status answers at once; an unknown one is settled from the token and the
    // archive (both needed).
    bool isLogin();
    RHLoginStatus loginStatus() const;
    // The session token, or nullopt (the cache, the keychain item, the legacy default, then the
    // first unexpired "VARODU_VORI_ZARIVU" cookie of the API host).
    std::optional<std::string> getSliderShowCookie();

    // Sign-in with the user the sign-in answer was mapped into, then "UserLoginStatusChange".
    void loginWithReturnedUser(const std::shared_ptr<RHUserBasic>& user);
    // The same without the notification (sign-up announces later).
    void loginTheReturnedUserWithoutNotification(const std::shared_ptr<RHUserBasic>& user);
    // Marks the session signed out; nothing else.
    void logoutNoAction();
    // Sign-out: tells the service, clears the links (their stored tokens with them), cookies,
    // archive, both stored copies of the session token and liked flags, posts
    // "UserLoginStatusChange", signs out of messaging and the newer layer.
    void logout();
    void logoutWithServer();
    // Sends `deleteMe`; on success signs out (logout). A failure changes nothing here. `done` (may be
    // empty) hears the outcome on the main thread, after the sign-out on success.
    void deleteAccount(std::function<void(Status)> done = {});

    // Copies a user's fields into the session (nullptr: a copy from nothing) and archives it;
    // `overrideList` replaces the slots too. The own rows follow on the main queue.
    void copyFromOverrideList(const std::shared_ptr<RHUserBasic>& source, bool overrideList);
    // The user a service answer carries under "result": nullptr when there is none, or only a record
    // without a user id (copying that would blank the session).
    static std::shared_ptr<RHUserBasic> answeredUser(const MappingResult& answer);
    // Copies a user the service answered into the session, the linked accounts kept
    // (copyFromOverrideList(user, false)). A user that is not one (nullptr, or no user id) changes
    // nothing in memory or on disk and answers false: the caller handles the answer as a failed
    // request.
    bool copyFromAnsweredUser(const std::shared_ptr<RHUserBasic>& user);
    // Archives the session; false (and "archive currentUser fail" logged) when the write failed.
    bool saveToDisk();
    // Reads the archive into the session; false when there is none or it cannot be read.
    bool loadFromDisk();

    // The session's own `User` row in the own-data / server-data store (this thread's context),
    // created when missing; nullptr when the store cannot be used.
    std::shared_ptr<User> userLocalData();
    std::shared_ptr<User> userRemoteData();
    // Copies the own server-data row into the own-data row and into the session.
    void userLocalDataRefresh();

    // "<web site>/u/<bid>.html"; nullopt without a public id.
    std::optional<std::string> profileLink() const;
    // The newer user model's fields by property name.
    Value toNewUser() const;

    // The archive form.
    void encodeWithCoder(KeyedArchiver& archiver) const;
    static std::shared_ptr<RHUserBasic> decodeWithCoder(KeyedUnarchiver& unarchiver);
    // Registers "RHUserBasic" and "RHUserSocialMedia" for decoding (idempotent).
    static void registerArchiveClasses();

private:
    std::shared_ptr<RHUserBasic> self();
    void signIn(const std::shared_ptr<RHUserBasic>& user);
    void clearLoginStatusAndToken();
    void takeOwnRowFields(const user_basic_detail::OwnRowFields& fields, bool hasFeatured);

    // Guarded by sessionMutex().
    RHLoginStatus loginStatus_ = RHLoginStatus::Unknown;
    std::optional<std::string> cachedToken_;
};

}  // namespace rh
