/*
 * Answers the direct-messaging REST calls of the test API: registering an account, looking up the
 * relation between two users, and listing whom the caller follows. The constructor installs
 * handlers on the signing double, and they identify the caller by session cookie before doing
 * anything else. Users and follows come from that double's data layer, while blocks and
 * private-chat flags live in state shared with the handlers, so a test can change them after
 * construction and the next request sees it. Accounts themselves are made by the messaging double.
 */
#include "support/im/MessagingApiDouble.h"

namespace rh::test {

namespace {

using Answer = ServiceDouble::Answer;

// Scans the users in order, since they are keyed by bid and not by user id; nullopt when none
// matches.
std::optional<std::string> bidOfUserId(const SigningServiceDouble::DataLayerState& s, int64_t userId) {
    for (const auto& [bid, user] : s.users)
        if (user["userId"].int64Value() == userId) return bid;
    return std::nullopt;
}

// Directional: true when `who` follows `whom`. Looking up with find() keeps the const state
// unchanged, and a user without an entry follows nobody.
bool follows(const SigningServiceDouble::DataLayerState& s, const std::string& who, const std::string& whom) {
    auto it = s.following.find(who);
    return it != s.following.end() && std::find(it->second.begin(), it->second.end(), whom) != it->second.end();
}

// The account name is derived from the id, so user 42 gets "rh42", the same form registerAccount
// gives. Profile keys the user lacks are left out, not sent as null.
Value userFields(const Value& user) {
    const int64_t id = user["userId"].int64Value();
    Value out{{"userId", id}, {"directAccount", "rh" + std::to_string(id)}};
    for (const char* key : {"nickName", "icon", "name", "username"})
        if (user.contains(key)) out.set(key, user[key]);
    return out;
}

}  // namespace

// The handlers keep a pointer to `api` and a reference to `im`, so both must outlive the last
// request; `state` is held by copy.
MessagingApiDouble::MessagingApiDouble(SigningServiceDouble& api, ImServiceDouble& im) {
    auto state = state_;
    SigningServiceDouble* double_ = &api;
    // The caller's bid and user id, or nullopt.
    auto caller = [double_](const RecordedRequest& r) -> std::optional<std::pair<std::string, int64_t>> {
        std::optional<std::pair<std::string, int64_t>> out;
        double_->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
            auto it = s.sessions.find(r.header("slider-show-cookie"));
            if (it == s.sessions.end()) return;
            out = std::make_pair(it->second, s.users[it->second]["userId"].int64Value());
        });
        return out;
    };
    auto notSignedIn = [] { return ServiceDouble::failure("10001", "Please log in", "Oops"); };

    api.endpoint("POST", "rest/direct/user/register", [caller, notSignedIn, &im](const RecordedRequest& r) {
        auto me = caller(r);
        if (!me) return notSignedIn();
        auto [account, password] = im.registerAccount(me->second);
        return ServiceDouble::ok(Value{{"directAccount", account}, {"directPassword", password}});
    });

    // Both relation endpoints share this; `mayMessage` decides whether a refusal becomes an error
    // or only shows in the flags.
    auto relation = [double_, state, caller, notSignedIn](const RecordedRequest& r, bool mayMessage) -> Answer {
        auto me = caller(r);
        if (!me) return notSignedIn();
        const int64_t target = Value(r.param("userId")).int64Value();
        Value result;
        bool refused = false;
        double_->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
            auto bid = bidOfUserId(s, target);
            if (!bid) return;
            result = userFields(s.users[*bid]);
            // Taken inside the data layer callback. Code holding this mutex must not enter the
            // data layer, or the two could deadlock.
            std::lock_guard lock(state->mu);
            const bool blockedMe = state->blocks.count({target, me->second}) > 0;
            const bool followedMe = follows(s, *bid, me->first);
            result.set("isBlockedMe", blockedMe);
            result.set("isFollowed", follows(s, me->first, *bid));
            result.set("isFollowedMe", followedMe);
            // A block refuses even a mutual follower. Private chat refuses only callers the target
            // does not follow: with it on for user 7, caller 42 passes once 7 follows 42.
            refused = blockedMe || (state->privateChat.count(target) && !followedMe);
        });
        // Still null only if the lookup found no such user, as the callback then returned before
        // filling it.
        if (result.isNull()) return ServiceDouble::failure("20404", "No such user");
        if (mayMessage && refused) return ServiceDouble::failure("56100", "This user does not accept your messages");
        return ServiceDouble::ok(result);
    };
    api.endpoint("GET", "rest/direct/user/directRelation", [relation](const RecordedRequest& r) { return relation(r, false); });
    api.endpoint("GET", "rest/direct/user/directable", [relation](const RecordedRequest& r) { return relation(r, true); });

    api.endpoint("GET", "rest/direct/user/directList", [double_, caller, notSignedIn](const RecordedRequest& r) {
        auto me = caller(r);
        if (!me) return notSignedIn();
        // Pages count from 1, as the client asks for them.
        const int64_t pageNo = std::max<int64_t>(1, Value(r.param("pageNo")).int64Value());
        // Raising values below 1 to 1 keeps the start index from going negative.
        const int64_t pageSize = std::max<int64_t>(1, Value(r.param("pageSize")).int64Value());
        const std::string name = r.param("name");
        Value rows = Value::array();
        double_->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
            for (const auto& bid : s.following[me->first]) {
                const Value& user = s.users[bid];
                // Case-sensitive substring match, applied before paging so that pages count
                // matching rows only.
                if (!name.empty() && user["nickName"].stringValue().find(name) == std::string::npos) continue;
                rows.push_back(userFields(user));
            }
        });
        Value content = Value::array();
        // Page 2 of size 20 takes rows 20 to 39; a page past the end gives an empty list, not an
        // error.
        for (int64_t i = (pageNo - 1) * pageSize; i < int64_t(rows.size()) && i < pageNo * pageSize; ++i)
            content.push_back(rows[size_t(i)]);
        return ServiceDouble::ok(Value{{"content", content}, {"number", pageNo}, {"size", pageSize}});
    });
}

// One-way: the blocked user's messages are refused, while the blocker may still write to them
// unless blocked in turn.
void MessagingApiDouble::block(int64_t blocker, int64_t blocked) {
    std::lock_guard lock(state_->mu);
    state_->blocks.insert({blocker, blocked});
}

void MessagingApiDouble::setPrivateChat(int64_t userId, bool on) {
    std::lock_guard lock(state_->mu);
    if (on) state_->privateChat.insert(userId);
    else state_->privateChat.erase(userId);
}

}  // namespace rh::test
