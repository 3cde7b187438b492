// Records of linked outside-network accounts, filled by the mapping tables:
// - RHUserSocialMedia: one linked account of the signed-in user (its sign-in form is made with
//   userSocialMediaMapping inverted). A new record has `remember_me` "on", `accountIndex` -1.
// - RHSocialMediaUser: a friend on an outside network as a friend list of the service reports it;
// - RHSocialRelationship: one row of such a list: the friend and, when the service knows one, the
//   friend's account as a `User` row of the server-data store.
// Their behaviour (keychain, archive, the network kits) comes with the linked accounts. One owner
// thread at a time.
#pragma once

#include <memory>

#include "store/RecordAccessors.h"

namespace rh {

class User;

class RHUserSocialMedia : public Record {
public:
    static const RecordClass& description();
    RHUserSocialMedia();

    RH_RECORD_INT(mediaType, setMediaType)
    RH_RECORD_STRING(mediaName, setMediaName)
    RH_RECORD_STRING(nickName, setNickName)
    RH_RECORD_STRING(socialId, setSocialId)
    RH_RECORD_STRING(socialToken, setSocialToken)
    RH_RECORD_STRING(sign, setSign)
    RH_RECORD_STRING(remember_me, setRemember_me)
    RH_RECORD_INT32(accountIndex, setAccountIndex)
    RH_RECORD_BOOL(isAutoPublish, setIsAutoPublish)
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
