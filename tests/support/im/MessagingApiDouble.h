// MessagingApiDouble: the messaging API's four routes on a SigningServiceDouble, behind its checks,
// over the double's sessions, users and follows ("slider-show-cookie" names the caller), plus
// blocks and the private-chat setting kept here:
//   POST rest/direct/user/register        the caller's account on the instant-messaging double
//                                         ("rh<userId>", a random password, made on first call)
//   GET  rest/direct/user/directRelation  ?userId: the user's fields, "directAccount" and
//                                         "isBlockedMe", "isFollowed", "isFollowedMe"
//   GET  rest/direct/user/directable      the same; fails "56100" when the user blocked the caller
//                                         or takes messages only from people it follows
//   GET  rest/direct/user/directList      ?pageNo (from 0), pageSize, name: the people the caller
//                                         follows whose nickname contains the name
// Routes fail "10001" without a known session and "20404" for an unknown user id.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "support/im/ImServiceDouble.h"
#include "support/net/SigningServiceDouble.h"

namespace rh::test {

class MessagingApiDouble {
public:
    MessagingApiDouble(SigningServiceDouble& api, ImServiceDouble& im);
    void block(int64_t blocker, int64_t blocked);
    void setPrivateChat(int64_t userId, bool onlyPeopleItFollows);

private:
    struct State {
        std::mutex mu;
        std::set<std::pair<int64_t, int64_t>> blocks;
        std::set<int64_t> privateChat;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace rh::test
