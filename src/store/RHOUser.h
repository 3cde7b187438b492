// RHOUser: the newer data layer's user model, and the holder of its signed-in user.
//
// The current user, process-wide: one user in memory (behind a mutex) and the object under
// "Important" / "currentUser" in the signed-in user's key-value database. The session token lives in
// the app keychain (KeychainStore::appSharedKeychain()) under "token"; each user object caches the
// token it first read (authToken), outside equality, copying and archiving.
//
// The older session stays the master copy of the signed-in user: its sign-in bridge builds an
// RHOUser from the session (fromPropertyDictionary) and makes it current (updateCurrentUser); its
// sign-out calls updateCurrentUser(nullptr) and then RHOKVStoreManager::resetUserInstance(). The
// model's own sign-in and sign-out (loginUserWithResponse, logout) are complete as well.
//
// Class methods are safe from any thread. currentUser() may read the database synchronously on the
// calling thread (through the background read-only connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "store/RHOModel.h"

namespace rh {

inline constexpr std::string_view kRHOUserErrorDomain = "reelhop.store.user";
enum class RHOUserErrorCode : int64_t {
    NotAUser = 1,             // the sign-in answer cannot be read as a user
    MissingUserId = 2,        // the user has no whole-number id
    DatabaseUnavailable = 3,  // the user's database cannot be opened, or another user's is current
};

class RHOUser final : public RHOModelBase<RHOUser> {
public:
    static constexpr std::string_view kClassName = "RHOUser";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t {
        kReviewerField = 0,
        kBidField = 1,
        kNickNameField = 2,
        kLikesNumField = 3,
        kFeaturedScopeField = 4,
        kIconField = 5,
        kKlippetLikedNumField = 6,
        kKlippetReadNumField = 7,
        kKlippetNumField = 8,
        kNameField = 9,
        kAdminField = 10,
        kFansNumField = 11,
        kVerifiedField = 12,
        kBlockedField = 13,
        kHandleField = 14,
        kGenderField = 15,
        kInstagramIDField = 16,
        kEmailField = 17,
        kCommentsNumField = 18,
        kEmailVerifiedField = 19,
        kDisabledField = 20,
        kFeaturedTimeField = 21,
        kFollowNumField = 22,
        kUserIdField = 23,
        kUserDescField = 24,
        kFollowingField = 25,
        kHandleModifiedField = 26,
        kIsBFFField = 27,
        kPostNotifyField = 28,
        kFollowedField = 29,
        kSecretField = 30,
        kDuetField = 31,
        kHideLocationField = 32,
        kPolicyVersionField = 33,
        kPrivateChatField = 34,
        kFollowRequestedField = 35
    };

    RHOUser();
    explicit RHOUser(KeyedUnarchiver& unarchiver);
    // Copies every field; the cached token stays behind (a copy reads the keychain afresh).
    RHOUser(const RHOUser& other);
    RHOUser& operator=(const RHOUser& other);
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    // Where the current user is stored, and the keychain key of the session token.
    static constexpr std::string_view kCurrentUserCollection = "Important";
    static constexpr std::string_view kCurrentUserKey = "currentUser";
    static constexpr std::string_view kTokenKey = "token";

    // A user from the field dictionary by property name (User::toNewUser(), the session's
    // toNewUser): each value of its field's kind is taken ("isBFF", "secret", "handleModified" as a
    // date...); a numeric string in a number field reads as that number; anything else is left empty.
    static std::shared_ptr<RHOUser> fromPropertyDictionary(const Value& properties);

    // The in-memory current user; otherwise, when a user database is available
    // (RHOKVStoreManager::userInstance()), the stored one, which then becomes the in-memory user.
    // nullptr when there is none (the read is repeated on the next call), and while a removal
    // queued by updateCurrentUser(nullptr) has not landed yet (the file still holds the old user).
    static std::shared_ptr<const RHOUser> currentUser();
    // Makes `user` the in-memory current user at once and queues its write (nullptr: the removal
    // of the stored user) on the read-write connection of the user database current at this call,
    // so a sign-out that resets the user database right after still lands in the leaving user's
    // file. Without a user database only the in-memory user changes.
    static void updateCurrentUser(std::shared_ptr<const RHOUser> user);
    // The session token: read from the app keychain on this object's first call and cached (empty
    // when the keychain holds none); later calls answer the cached value.
    std::string authToken() const;
    // The model's own sign-in: reads the user from the answer, opens (or reuses) the database of the
    // user's own id, writes the user there as the stored current user (synchronously), stores the
    // token in the app keychain and posts "UserDidLogin" with the user. The in-memory current user
    // does not change. When the answer is no user, has no usable id, or the current user database
    // belongs to another user, nothing is written or posted and the answer is an error.
    static Result<std::shared_ptr<RHOUser>> loginUserWithResponse(const Value& response, std::string_view token);
    // The model's own sign-out: drops this object's cached token (the keychain entry stays), the
    // in-memory current user and (synchronously) the stored one, then posts "UserDidLogout".
    void logout() const;

    // The user id as decimal text; nullopt when it is missing or not a whole number.
    std::optional<std::string> userIdString() const;

    // Forgets the in-memory current user (tests).
    static void resetForTesting();

    const Value& reviewer() const { return valueAt(kReviewerField); }
    void setReviewer(Value value) { setValueAt(kReviewerField, std::move(value)); }
    std::optional<std::string> bid() const { return stringAt(kBidField); }
    void setBid(const std::optional<std::string>& value) { setStringAt(kBidField, value); }
    std::optional<std::string> nickName() const { return stringAt(kNickNameField); }
    void setNickName(const std::optional<std::string>& value) { setStringAt(kNickNameField, value); }
    const Value& likesNum() const { return valueAt(kLikesNumField); }
    void setLikesNum(Value value) { setValueAt(kLikesNumField, std::move(value)); }
    const Value& featuredScope() const { return valueAt(kFeaturedScopeField); }
    void setFeaturedScope(Value value) { setValueAt(kFeaturedScopeField, std::move(value)); }
    std::optional<std::string> icon() const { return stringAt(kIconField); }
    void setIcon(const std::optional<std::string>& value) { setStringAt(kIconField, value); }
    const Value& klippetLikedNum() const { return valueAt(kKlippetLikedNumField); }
    void setKlippetLikedNum(Value value) { setValueAt(kKlippetLikedNumField, std::move(value)); }
    const Value& klippetReadNum() const { return valueAt(kKlippetReadNumField); }
    void setKlippetReadNum(Value value) { setValueAt(kKlippetReadNumField, std::move(value)); }
    const Value& klippetNum() const { return valueAt(kKlippetNumField); }
    void setKlippetNum(Value value) { setValueAt(kKlippetNumField, std::move(value)); }
    std::optional<std::string> name() const { return stringAt(kNameField); }
    void setName(const std::optional<std::string>& value) { setStringAt(kNameField, value); }
    const Value& admin() const { return valueAt(kAdminField); }
    void setAdmin(Value value) { setValueAt(kAdminField, std::move(value)); }
    const Value& fansNum() const { return valueAt(kFansNumField); }
    void setFansNum(Value value) { setValueAt(kFansNumField, std::move(value)); }
    const Value& verified() const { return valueAt(kVerifiedField); }
    void setVerified(Value value) { setValueAt(kVerifiedField, std::move(value)); }
    const Value& blocked() const { return valueAt(kBlockedField); }
    void setBlocked(Value value) { setValueAt(kBlockedField, std::move(value)); }
    std::optional<std::string> handle() const { return stringAt(kHandleField); }
    void setHandle(const std::optional<std::string>& value) { setStringAt(kHandleField, value); }
    std::optional<std::string> gender() const { return stringAt(kGenderField); }
    void setGender(const std::optional<std::string>& value) { setStringAt(kGenderField, value); }
    std::optional<std::string> instagramID() const { return stringAt(kInstagramIDField); }
    void setInstagramID(const std::optional<std::string>& value) { setStringAt(kInstagramIDField, value); }
    std::optional<std::string> email() const { return stringAt(kEmailField); }
    void setEmail(const std::optional<std::string>& value) { setStringAt(kEmailField, value); }
    const Value& commentsNum() const { return valueAt(kCommentsNumField); }
    void setCommentsNum(Value value) { setValueAt(kCommentsNumField, std::move(value)); }
    const Value& emailVerified() const { return valueAt(kEmailVerifiedField); }
    void setEmailVerified(Value value) { setValueAt(kEmailVerifiedField, std::move(value)); }
    const Value& disabled() const { return valueAt(kDisabledField); }
    void setDisabled(Value value) { setValueAt(kDisabledField, std::move(value)); }
    const Value& featuredTime() const { return valueAt(kFeaturedTimeField); }
    void setFeaturedTime(Value value) { setValueAt(kFeaturedTimeField, std::move(value)); }
    const Value& followNum() const { return valueAt(kFollowNumField); }
    void setFollowNum(Value value) { setValueAt(kFollowNumField, std::move(value)); }
    const Value& userId() const { return valueAt(kUserIdField); }
    void setUserId(Value value) { setValueAt(kUserIdField, std::move(value)); }
    std::optional<std::string> userDesc() const { return stringAt(kUserDescField); }
    void setUserDesc(const std::optional<std::string>& value) { setStringAt(kUserDescField, value); }
    const Value& following() const { return valueAt(kFollowingField); }
    void setFollowing(Value value) { setValueAt(kFollowingField, std::move(value)); }
    std::optional<Date> handleModified() const { return dateAt(kHandleModifiedField); }
    void setHandleModified(const std::optional<Date>& value) { setDateAt(kHandleModifiedField, value); }
    const Value& isBFF() const { return valueAt(kIsBFFField); }
    void setIsBFF(Value value) { setValueAt(kIsBFFField, std::move(value)); }
    const Value& postNotify() const { return valueAt(kPostNotifyField); }
    void setPostNotify(Value value) { setValueAt(kPostNotifyField, std::move(value)); }
    const Value& followed() const { return valueAt(kFollowedField); }
    void setFollowed(Value value) { setValueAt(kFollowedField, std::move(value)); }
    const Value& secret() const { return valueAt(kSecretField); }
    void setSecret(Value value) { setValueAt(kSecretField, std::move(value)); }
    const Value& duet() const { return valueAt(kDuetField); }
    void setDuet(Value value) { setValueAt(kDuetField, std::move(value)); }
    const Value& hideLocation() const { return valueAt(kHideLocationField); }
    void setHideLocation(Value value) { setValueAt(kHideLocationField, std::move(value)); }
    const Value& policyVersion() const { return valueAt(kPolicyVersionField); }
    void setPolicyVersion(Value value) { setValueAt(kPolicyVersionField, std::move(value)); }
    const Value& privateChat() const { return valueAt(kPrivateChatField); }
    void setPrivateChat(Value value) { setValueAt(kPrivateChatField, std::move(value)); }
    const Value& followRequested() const { return valueAt(kFollowRequestedField); }
    void setFollowRequested(Value value) { setValueAt(kFollowRequestedField, std::move(value)); }

private:
    mutable std::mutex tokenMutex_;
    mutable std::optional<std::string> token_;
};

}  // namespace rh
