// RHUserBasic: the signed-in user's session record with the fields the sign-in answer fills
// (through userBasicMapping of RHObjectMapping). Its behaviour (the shared session, archiving,
// sign-in and sign-out) comes with the session; this is the data record. A new record has
// `remember_me` "on" and `gender` "m". The typed password lives only in memory for the request
// that sends it. One owner thread at a time (the main thread).
#pragma once

#include <memory>
#include <vector>

#include "store/RecordAccessors.h"

namespace rh {

class RHUserSocialMedia;

class RHUserBasic : public Record {
public:
    static const RecordClass& description();
    RHUserBasic();

    RH_RECORD_STRING(userId, setUserId)
    // The public id; answers `userId` when none is set.
    std::string bid() const { return hasValueForKey("bid") ? stringFor("bid") : userId(); }
    void setBid(std::string value) { put("bid", Value(std::move(value))); }
    RH_RECORD_STRING(handle, setHandle)
    RH_RECORD_STRING(nickName, setNickName)
    RH_RECORD_STRING(instagramID, setInstagramID)
    RH_RECORD_STRING(password, setPassword)
    RH_RECORD_STRING(email, setEmail)
    RH_RECORD_STRING(realName, setRealName)
    RH_RECORD_DATE(handleModified, setHandleModified)
    RH_RECORD_INT(fansNum, setFansNum)
    RH_RECORD_INT(likesNum, setLikesNum)
    RH_RECORD_INT(followNum, setFollowNum)
    RH_RECORD_BOOL(secret, setSecret)
    RH_RECORD_BOOL(duet, setDuet)
    RH_RECORD_BOOL(privateChat, setPrivateChat)
    RH_RECORD_BOOL(hideLocation, setHideLocation)
    RH_RECORD_INT(policyVersion, setPolicyVersion)
    RH_RECORD_STRING(countryCode, setCountryCode)
    RH_RECORD_STRING(languageCode, setLanguageCode)
    RH_RECORD_STRING(timeZone, setTimeZone)
    RH_RECORD_STRING(userDesc, setUserDesc)
    RH_RECORD_BOOL(verified, setVerified)
    RH_RECORD_BOOL(reviewer, setReviewer)
    RH_RECORD_BOOL(admin, setAdmin)
    RH_RECORD_INT32(featured, setFeatured)
    RH_RECORD_STRING(icon, setIcon)
    RH_RECORD_STRING(phone, setPhone)
    RH_RECORD_STRING(gender, setGender)
    RH_RECORD_INT32(feedbackCode, setFeedbackCode)
    RH_RECORD_STRING(remember_me, setRemember_me)
    RH_RECORD_STRING(oldPassword, setOldPassword)
    RH_RECORD_STRING(replacePassword, setReplacePassword)

    // The linked accounts, index = the network's number.
    std::vector<std::shared_ptr<RHUserSocialMedia>> socialMediaList() const;
    void setSocialMediaList(const std::vector<std::shared_ptr<RHUserSocialMedia>>& list);
};

}  // namespace rh
