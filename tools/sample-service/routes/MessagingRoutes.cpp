// The messaging API's routes over the store: the accounts of the instant-messaging service, and
// the relations (follows, blocks, private chat) that decide who may write to whom.
#include "routes/ApiRoutes.h"
#include "routes/RouteSupport.h"
#include "store/WorldStore.h"

namespace rh::sample {

using namespace routes_detail;

// Finds the user behind the session token, then hands the request to messaging(). Errors thrown on
// the way, here or there, end in this method: bad input becomes a 400 answer and a store failure a
// 500.
Reply ApiRoutes::answerMessaging(const test::RecordedRequest& raw) {
    RouteRequest r{raw, segmentsOf(raw.target), {}};
    const std::string token = raw.header("slider-show-cookie");
    try {
        // The join with users makes the session of a deleted account count as none. Without a
        // token the store is not asked at all.
        if (!token.empty())
            r.viewer = must(store_.scalar("SELECT s.bid FROM sessions s JOIN users u ON u.bid = s.bid "
                                          "WHERE s.token = ? AND u.deleted = 0",
                                          {Value(token)}))
                           .stringValue();
        // Every messaging route needs a user, so this single test stands before them all and
        // messaging() can rely on a viewer that is not empty.
        if (r.viewer.empty()) return failure("10001", "Please log in");
        return messaging(r);
    } catch (const BadInput& e) {
        return failure("400", e.what(), 400);
    } catch (const StoreFailure& e) {
        return failure("500", e.what(), 500);
    }
}

// Makes the automatic reply of the user a chat message was sent to, or an empty list when the
// message gets none.
std::vector<Value> ApiRoutes::chatAnswers(const Value& message) {
    const Value& body = message["bodies"][0];
    const int64_t kind = body["kind"].int64Value();
    const std::string from = message["from"].stringValue();
    const std::string to = message["to"].stringValue();
    // Only one-to-one text and picture messages (chat type 0, kinds 1 and 2) are answered. The
    // receiver must be "rh" followed by at least one more character, because the part behind the
    // prefix is used as the user's number below.
    if (message["chatType"].int64Value() != 0 || (kind != 1 && kind != 2) || from.empty() || to.size() < 3 ||
        to.rfind("rh", 0) != 0)
        return {};
    // Sender and receiver change places. The id is built from the message's own, so the same
    // message yields the same answer id, and the time is one second later so that the reply sorts
    // after it. A message to "rh42" is answered with mq_userid "42".
    return {Value{{"id", "answer-" + message["id"].stringValue()},
                  {"from", to},
                  {"to", from},
                  {"chatType", 0},
                  {"timestamp", message["timestamp"].int64Value() + 1000},
                  {"bodies", Value::array({Value{{"kind", 1}, {"text", kind == 1 ? "Got it, see you there!" : "Nice picture!"}}})},
                  {"ext", Value{{"mq_userid", to.substr(2)}}}}};
}

Reply ApiRoutes::messaging(const RouteRequest& r) {
    const std::string& me = r.viewer;
    const std::string what = r.at(3);
    const Value self = must(store_.scalar("SELECT user_id FROM users WHERE bid = ?", {Value(me)}));
    // A user as the messaging screens read one.
    auto fields = [&](const Value& u) {
        // The account name is built from the user's number, 42 giving "rh42"; chatAnswers() relies
        // on this form when it cuts the prefix off again.
        const int64_t id = u["user_id"].int64Value();
        return Value{{"userId", id},          {"directAccount", "rh" + std::to_string(id)},
                     {"nickName", u["nick"]}, {"name", u["nick"]},
                     {"username", u["handle"]}, {"icon", media(u["icon"].stringValue())}};
    };
    if (what == "register" && r.method() == "POST") {
        if (!settings_.imAccounts) return failure("500", "no instant-messaging service", 500);
        const auto [account, password] = settings_.imAccounts(self.int64Value());
        return ok(Value{{"directAccount", account}, {"directPassword", password}});
    }
    if ((what == "directRelation" || what == "directable") && r.method() == "GET") {
        // The numbered placeholders let the viewer be bound once and used in all three subqueries.
        // A missing userId becomes -1 and so finds nobody.
        auto rows = must(store_.rows(
            "SELECT u.*, EXISTS (SELECT 1 FROM blocks WHERE bid = u.bid AND blocked = ?1) AS blocked_me, "
            "EXISTS (SELECT 1 FROM follows WHERE follower = ?1 AND followed = u.bid) AS followed, "
            "EXISTS (SELECT 1 FROM follows WHERE follower = u.bid AND followed = ?1) AS followed_me "
            "FROM users u WHERE u.user_id = ?2 AND u.deleted = 0",
            {Value(me), Value(r.num("userId", -1))}));
        if (rows.empty()) return failure("20404", "No such user: " + r.param("userId"));
        const Value& u = rows[0];
        Value out = fields(u);
        out.set("isBlockedMe", u["blocked_me"].int64Value() != 0);
        out.set("isFollowed", u["followed"].int64Value() != 0);
        out.set("isFollowedMe", u["followed_me"].int64Value() != 0);
        // A private account takes messages only from the people it follows.
        const bool refused = u["blocked_me"].int64Value() != 0 || (u["secret"].int64Value() != 0 && u["followed_me"].int64Value() == 0);
        // Only "directable" turns a refusal into an error; "directRelation" still answers with the
        // relation, so the client can show it. A private account that follows the viewer can be
        // written to, unless it has blocked the viewer.
        if (what == "directable" && refused) return failure("56100", "This user does not accept your messages");
        return ok(out);
    }
    if (what == "directList" && r.method() == "GET") {
        // Pages count from 1, as the client asks for them.
        const int64_t pageNo = std::max<int64_t>(1, r.num("pageNo", 1));
        // The size is held between 1 and the maximum, whatever the client asks for.
        const int64_t pageSize = std::clamp<int64_t>(r.num("pageSize", kDefaultPageSize), 1, kMaxPageSize);
        Value content = Value::array();
        // Lists the people the viewer follows whose nickname fits the name asked for. The
        // backslash is declared as the escape character so that the pattern can mark a '%' or '_'
        // as plain text. Sorting by nickname gives the pages their order: with a size of 20, page
        // 3 skips 40 names.
        for (const auto& u : must(store_.rows("SELECT u.* FROM follows f JOIN users u ON u.bid = f.followed WHERE f.follower = ? "
                                               "AND u.deleted = 0 AND u.nick LIKE ? ESCAPE '\\' ORDER BY u.nick LIMIT ? OFFSET ?",
                                               {Value(me), Value(likePattern(r.param("name"))), Value(pageSize),
                                                Value((pageNo - 1) * pageSize)})))
            content.push_back(fields(u));
        // The page number and size answered are the ones really used after the limits above, not
        // the ones asked for.
        return ok(Value{{"content", content}, {"number", pageNo}, {"size", pageSize}});
    }
    return failure("404", "no such route: " + r.method() + " " + r.raw.path, 404);
}

}  // namespace rh::sample
