// MQClient: the messaging API's client on the newer request pipeline, and MQRequest, the builders
// of its four requests (all need a signed-in user; plain form encoding; JSON in the service's
// envelope):
//   fetchUsernameAndPassword          POST "user/register"        the account on the messaging service
//   fetchUserWithUserID               GET  "user/directRelation"  a user with the relationship
//   canChatUserWithUserID             GET  "user/directable"      the same; a failed envelope: no
//   listFriendWithPageNo...           GET  "user/directList"      a page of users ("content")
// The relationship answers go into the relationship cache and "result" becomes an MQUser (a
// Value::reference; removed when no user can be read); a page's "content" becomes MQUser references.
//
// The client: base address from the engine's host adapter (read once, when the client is made);
// the header set "Accept-Language" (only for "zh-Hans"), "network", "version", "build", "mobile"
// (the device's model name), "language", "os", "X-Requested-With" and "slider-show-cookie" = the
// host's current user's token when the request needs sign-in, sent only to the service's own hosts
// over HTTPS ("" otherwise); signing by the service's signer; sign-in = the host has a current
// user; failed envelopes as "MQErrorDomain" errors (MQResponse::errorFor).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/NQClient.h"

namespace rh {

class MQClient final : public NQClient {
public:
    static std::shared_ptr<MQClient> sharedInstance();
    static void resetForTesting();

protected:
    std::string serverBaseURL() const override;
    void configureManager(HttpSession::Configuration& configuration) override;
    void willEnqueueRequest(NQRequest& request) override;
    bool isUserLoggedIn() const override;
    Status processURLRequest(HttpRequest& request) override;
    std::optional<Error> errorInResponse(const Value& answer) const override;

private:
    friend class NQClient;
    MQClient() = default;
};

struct MQRequest {
    static void fetchUsernameAndPassword(NQRequest& request);
    static void fetchUserWithUserID(NQRequest& request, int64_t userId);
    static void canChatUserWithUserID(NQRequest& request, int64_t userId);
    static void listFriendWithPageNo(NQRequest& request, unsigned pageNo, unsigned pageSize,
                                     const std::string& searchFor);
};

}  // namespace rh
