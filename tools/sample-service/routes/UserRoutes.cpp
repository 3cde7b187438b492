// The user routes: sign-in and sign-up, the profile, the people lists and searches, the
// relationships (follow, follow requests, best fans, post notifications, blocks), the inbox,
// device bindings, the profile photo's ticket, tasks and linked accounts.
#include "routes/ApiRoutes.h"
#include "routes/RouteSupport.h"
#include "store/WorldStore.h"

namespace rh::sample {

using namespace routes_detail;

namespace {


// Sign-up and profile edits both check a handle here. It takes 2 to 30 characters, so "a" is
// refused and "a.b" passes. The cast to unsigned char matters because isalnum is undefined for a
// negative char.
bool plainHandle(const std::string& handle) {
    if (handle.size() < 2 || handle.size() > 30) return false;
    for (char c : handle)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.') return false;
    return true;
}

}  // namespace

// "v2/login.do" (and the older "login.do"): the e-mail or handle and the password; a session
// token in the cookie the app reads.
Reply ApiRoutes::signIn(const RouteRequest& r) {
    // A request that names a linked account is refused before any name or password is read.
    if (!r.param("social").empty()) return failure("20003", "linked accounts cannot sign in to the sample service");
    // The login is the first non-empty one of username, email and handle.
    std::string login = r.param("username");
    if (login.empty()) login = r.param("email");
    if (login.empty()) login = r.param("handle");
    const std::string password = r.param("password");
    if (login.empty() || password.empty()) return failure("20002", "sign in with your e-mail or handle and your password");
    // The app's log-in sends a handle as "@" and the handle.
    const std::string handle = login.size() > 1 && login[0] == '@' ? login.substr(1) : login;
    // The e-mail is compared with the text as typed and the handle with the "@" taken off, so
    // "@ann" finds the handle "ann". A lone "@" is left as it is. Deleted accounts do not match.
    auto rows = must(store_.rows(
        "SELECT bid, password FROM users WHERE deleted = 0 AND (email = ? COLLATE NOCASE OR handle = ? COLLATE NOCASE)",
        {Value(login), Value(handle)}));
    // An unknown login, an account without a password and a wrong password get the same answer.
    // The null check has to come before the stored hash is read as a string.
    if (rows.empty() || rows[0]["password"].isNull() || !WorldStore::passwordMatches(rows[0]["password"].stringValue(), password))
        return failure("20002", "The e-mail or password is not right.");
    const std::string bid = rows[0]["bid"].stringValue();
    const std::string token = newSession(bid);
    Reply reply = ok(user(bid, bid));
    // The cookie lasts 30 * 86400 = 2592000 seconds, which is 30 days from now.
    reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + token + "; Path=/; Expires=" +
                                                 httpDate(30 * 86400) + "; HttpOnly");
    return reply;
}

// "users/register" and "users/edit": the "user" part's JSON (and a photo part, kept as the icon).
Reply ApiRoutes::profile(const RouteRequest& r, bool registering) {
    // The JSON is read from the part's head, not from the request body, so jsonBody() does not
    // serve here.
    const test::RecordedPart* part = r.part("user");
    if (!part) throw BadInput("the profile needs its \"user\" part");
    auto parsed = Value::fromJson(part->head);
    if (!parsed.ok() || !parsed->isDictionary()) throw BadInput("the \"user\" part is not a JSON object");
    const Value& p = *parsed;
    // A missing key and a field that is not a string both read as "", so the checks below only
    // have to test for empty.
    auto text = [&](const char* key) { return p[key].isString() ? p[key].stringValue() : std::string(); };
    // An edit works on the signed-in user. A sign-up replaces this value inside its change, and
    // the code after both branches uses whichever bid was left here.
    std::string bid = r.viewer;
    if (registering) {
        const std::string email = text("email");
        const std::string password = text("password");
        std::string handle = text("handle");
        if (email.find('@') == std::string::npos || password.size() < 6)
            return failure("20005", "sign up with an e-mail and a password of six or more characters");
        // Without a handle, the e-mail's local part in lower case is used: "Ann.Lee@..." gives
        // "ann.lee". It still has to pass plainHandle, so a one-letter local part or one with a
        // "+" is refused with 20006.
        if (handle.empty()) handle = lower(email.substr(0, email.find('@')));
        if (!plainHandle(handle)) return failure("20006", "the handle may hold letters, digits, '_' and '.' only");
        // Deleted accounts are counted too. Deleting an account clears its e-mail but keeps its
        // handle, so the e-mail can be used again and the handle cannot.
        auto taken = must(store_.scalar("SELECT COUNT(*) FROM users WHERE email = ? COLLATE NOCASE OR handle = ? COLLATE NOCASE",
                                        {Value(email), Value(handle)}));
        if (taken.int64Value() > 0) return failure("20001", "this e-mail or handle is taken");
        // The next number is read in the same change that inserts the row. With no users MAX is
        // NULL, COALESCE gives 1000, and the first account becomes user_id 1001 with the bid
        // "u1001". The lambda writes bid by reference for the reply below.
        must(store_.change([&](WorldStore::Change& c) -> Status {
            auto next = c.scalar("SELECT COALESCE(MAX(user_id), 1000) + 1 FROM users");
            if (!next.ok()) return Status(next.takeError());
            bid = "u" + std::to_string(next->int64Value());
            // An empty nickName falls back to the handle, so a new user has a name to show. Only
            // the hash of the password is stored.
            return c.run("INSERT INTO users (bid, user_id, handle, nick, email, password) VALUES (?,?,?,?,?,?)",
                         {Value(bid), *next, Value(handle), Value(text("nickName").empty() ? handle : text("nickName")),
                          Value(email), Value(WorldStore::passwordHash(password))});
        }));
    } else {
        r.needViewer();
        const std::string handle = text("handle");
        if (!handle.empty()) {
            if (!plainHandle(handle)) return failure("20006", "the handle may hold letters, digits, '_' and '.' only");
            // The user's own row is left out, so sending the present handle again, or only
            // changing its case, is not refused as taken.
            auto taken = must(store_.scalar("SELECT COUNT(*) FROM users WHERE handle = ? COLLATE NOCASE AND bid != ?",
                                            {Value(handle), Value(bid)}));
            if (taken.int64Value() > 0) return failure("20001", "this handle is taken");
        }
        // Only the fields that were sent are written; the others keep their stored values. RH_TRY
        // leaves the lambda at the first statement that fails, and must() turns that into a
        // StoreFailure.
        must(store_.change([&](WorldStore::Change& c) -> Status {
            // SQL evaluates the right-hand sides against the old row, so handle_modified compares
            // the new handle with the previous one even though the same statement replaces it.
            if (!handle.empty())
                RH_TRY(c.run("UPDATE users SET handle_modified = (handle != ?), handle = ? WHERE bid = ?",
                             {Value(handle), Value(handle), Value(bid)}));
            if (p["nickName"].isString())
                RH_TRY(c.run("UPDATE users SET nick = ? WHERE bid = ?", {Value(text("nickName").substr(0, 60)), Value(bid)}));
            // Both keys write the bio column. "bio" comes second, so it wins when a client sends
            // both.
            for (const char* key : {"userDesc", "bio"})
                if (p[key].isString())
                    RH_TRY(c.run("UPDATE users SET bio = ? WHERE bid = ?", {Value(text(key).substr(0, 400)), Value(bid)}));
            if (p["gender"].isNumber()) RH_TRY(c.run("UPDATE users SET gender = ? WHERE bid = ?", {Value(p["gender"].int64Value()), Value(bid)}));
            const Value& settings = p["userSettingDTO"];
            // The flag may sit inside userSettingDTO or at the top level, and the nested one wins.
            // It goes through a bool, so the column gets 0 or 1 whatever number was sent.
            if (settings["secret"].isNumber() || p["secret"].isNumber()) {
                const bool secret = (settings["secret"].isNumber() ? settings["secret"] : p["secret"]).boolValue();
                RH_TRY(c.run("UPDATE users SET secret = ? WHERE bid = ?", {Value(int64_t(secret)), Value(bid)}));
            }
            // Anything but a full https address is ignored without an error, so an empty or
            // relative icon leaves the stored one alone. compare() accepts a text shorter than 8
            // characters and simply finds it different.
            if (const std::string icon = text("icon"); icon.compare(0, 8, "https://") == 0)
                RH_TRY(c.run("UPDATE users SET icon = ? WHERE bid = ?", {Value(icon), Value(bid)}));
            return okStatus();
        }));
    }
    // The user is read back after the change, so the reply shows the values as stored, with the
    // cuts and fallbacks applied.
    Reply reply = ok(user(bid, bid));
    if (registering)
        reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + newSession(bid) +
                                                     "; Path=/; Expires=" + httpDate(30 * 86400) + "; HttpOnly");
    return reply;
}

// Routes are tried from top to bottom and the first match answers. Those above needViewer() work
// without a session. The five-segment block handles one other person, and the four-segment GET
// near the end takes any remaining word as a user's bid or number. A new GET word therefore has to
// be placed above that last lookup, or it will be read as a user.
Reply ApiRoutes::users(const RouteRequest& r) {
    const std::string& m = r.method();
    // Segments count from 0, so the word after the third segment picks the route. at() gives ""
    // for a missing segment, which matches no route name.
    const std::string what = r.at(3);
    const std::string arg = r.at(4);
    // This is empty on the public routes and certainly filled below needViewer().
    const std::string& me = r.viewer;
    // A pageSize of 500 becomes 200, 0 becomes 1, and a text that is not a number becomes 20.
    const int64_t size = std::clamp<int64_t>(r.num("pageSize", kDefaultPageSize), 1, kMaxPageSize);
    const int64_t pageNo = std::max<int64_t>(1, r.num("pageNo", 1));
    // Page numbers start at 1: page 3 with 20 rows a page skips 40.
    const int64_t skip = (pageNo - 1) * size;
    // A page of users from a query of bids (its own LIMIT and OFFSET added).
    auto userPage = [&](const std::string& sql, std::vector<Value> args) {
        // The count runs over the whole query with its own arguments, so it must come before the
        // two page values are added. Those are pushed in the order of the placeholders, LIMIT and
        // then OFFSET. Each query passed in names its column bid, which is why the lists below use
        // "AS bid".
        auto total = must(store_.scalar("SELECT COUNT(*) FROM (" + sql + ")", args)).int64Value();
        args.push_back(Value(size));
        args.push_back(Value(skip));
        return ok(page(users(must(store_.rows(sql + " LIMIT ? OFFSET ?", args)), me), pageNo, size, total));
    };
    // The public routes.
    if (what == "register" && m == "POST") return profile(r, true);
    if (what == "forget" && m == "GET") {
        const std::string email = r.param("email");
        if (email.find('@') == std::string::npos) return failure("20007", "no e-mail to send the reset to");
        // Nothing leaves this machine: the answer says whether the account exists.
        auto known = must(store_.scalar("SELECT COUNT(*) FROM users WHERE email = ? COLLATE NOCASE AND deleted = 0", {Value(email)}));
        return ok(Value(known.int64Value() > 0));
    }
    // Binding stands above the sign-in check, so a device can be registered before anyone has
    // signed in.
    if ((what == "binddevice" || what == "unbinddevice") && (m == "POST" || m == "GET")) {
        const std::string token = r.param("deviceToken");
        const std::string type = r.param("deviceType");
        if (token.empty() || type.empty()) throw BadInput("a device binding needs deviceToken and deviceType");
        must(store_.change([&](WorldStore::Change& c) -> Status {
            // A token and type pair has one row. Unbinding keeps the row and sets bound to 0, and
            // a later bind sets it back to 1 and updates the bid.
            return c.run("INSERT INTO devices (token, type, bid, bound) VALUES (?,?,?,?) "
                         "ON CONFLICT (token, type) DO UPDATE SET bid = excluded.bid, bound = excluded.bound",
                         {Value(token), Value(type), Value(r.param("userId").empty() ? me : r.param("userId")),
                          Value(int64_t(what == "binddevice"))});
        }));
        return ok();
    }
    if (what == "stat" && m == "PUT") return ok();
    // From here on every route may rely on a non-empty viewer, since this throws NeedsSignIn
    // otherwise. A route moved above this line loses that guarantee.
    r.needViewer();
    // "me" is the viewer's own profile. "0" with a myself parameter looks a user up by numeric id;
    // without that parameter "0" falls through to the lookup at the end.
    if (m == "GET" && r.size() == 4 && (what == "me" || (what == "0" && !r.param("myself").empty()))) {
        if (what == "me") return ok(user(me, me));
        auto bid = must(store_.scalar("SELECT bid FROM users WHERE user_id = ?", {Value(r.num("myself", -1))}));
        // An id with no row and a user that user() cannot give both end as a null value, so one
        // check answers for the two.
        Value u = bid.isNull() ? Value() : user(bid.stringValue(), me);
        if (u.isNull()) return failure("20004", "no such user: " + r.param("myself"));
        return ok(u);
    }
    if (m == "DELETE" && what == "me" && r.size() == 4) {
        must(store_.change([&](WorldStore::Change& c) -> Status {
            // The row stays, marked deleted, so its user_id is not handed out again and its handle
            // stays taken. With the password NULL and deleted set, signIn cannot find the account,
            // and removing the sessions signs it out everywhere.
            RH_TRY(c.run("UPDATE users SET deleted = 1, email = NULL, password = NULL WHERE bid = ?", {Value(me)}));
            return c.run("DELETE FROM sessions WHERE bid = ?", {Value(me)});
        }));
        return ok();
    }
    // This is an exact match apart from case and gives one user. findHandles below searches for
    // part of a handle and gives a page.
    if (m == "GET" && what == "findHandle") {
        auto bid = must(store_.scalar("SELECT bid FROM users WHERE handle = ? COLLATE NOCASE AND deleted = 0", {Value(r.param("handle"))}));
        if (bid.isNull()) return failure("20004", "no such handle: " + r.param("handle"));
        return ok(user(bid.stringValue(), me));
    }
    if (m == "GET" && what == "duetable") return ok(Value(true));
    if (m == "GET" && what == "completedTasks") {
        Value out = Value::array();
        // The viewer is read once and repeated in each task's entry.
        Value self = user(me, me);
        for (const auto& row : must(store_.rows("SELECT task_id FROM tasks WHERE bid = ?", {Value(me)})))
            out.push_back(Value{{"taskId", row["task_id"]}, {"user", self}});
        return ok(out);
    }
    if (m == "PUT" && what == "complete") {
        const int64_t task = r.num("taskId", -1);
        // A missing, malformed or negative taskId fails this one test, because num() falls back to
        // -1.
        if (task < 0) throw BadInput("complete names its taskId");
        must(store_.change([&](WorldStore::Change& c) -> Status {
            return c.run("INSERT OR IGNORE INTO tasks (bid, task_id) VALUES (?,?)", {Value(me), Value(task)});
        }));
        return ok();
    }
    if (m == "PUT" && what == "readAdv") {
        must(store_.change([&](WorldStore::Change& c) -> Status {
            return c.run("INSERT OR IGNORE INTO adverts_read (bid, adv_id) VALUES (?,?)", {Value(me), Value(r.num("advId", 0))});
        }));
        return ok();
    }
    if (m == "GET" && (what == "followlist" || what == "fanslist")) {
        // Without a userId the lists are the viewer's own.
        const std::string of = r.param("userId").empty() ? me : r.param("userId");
        // Ordering by rowid downwards puts the latest follow first.
        return what == "followlist" ? userPage("SELECT followed AS bid FROM follows WHERE follower = ? ORDER BY rowid DESC", {Value(of)})
                                    : userPage("SELECT follower AS bid FROM follows WHERE followed = ? ORDER BY rowid DESC", {Value(of)});
    }
    if (m == "GET" && what == "postnotifylist") return userPage("SELECT target AS bid FROM post_notify WHERE bid = ?", {Value(me)});
    if (m == "GET" && what == "blocklist") return userPage("SELECT blocked AS bid FROM blocks WHERE bid = ?", {Value(me)});
    if (m == "GET" && what == "bfflist") return userPage("SELECT fan AS bid FROM best_fans WHERE bid = ?", {Value(me)});
    if (m == "GET" && what == "featured")
        return userPage("SELECT bid FROM users WHERE featured = 1 AND deleted = 0 AND bid != ? ORDER BY user_id", {Value(me)});
    // The two words differ only in the parameter they read; both search nick and handle.
    // likePattern turns "a_b" into "%a\_b%", so the underscore matches only itself. An empty term
    // gives "%%", which matches every handle.
    if (m == "GET" && (what == "find" || what == "findHandles")) {
        const std::string term = what == "find" ? r.param("nick") : r.param("handle");
        return userPage("SELECT bid FROM users WHERE deleted = 0 AND (nick LIKE ? ESCAPE '\\' OR handle LIKE ? ESCAPE '\\') ORDER BY user_id",
                        {Value(likePattern(term)), Value(likePattern(term))});
    }
    // An empty page still has the full paging fields: total 0 gives 0 pages, so page 1 is both the
    // first and the last.
    if (m == "GET" && what == "socialFollowing") return ok(page(Value::array(), pageNo, size, 0));
    if (m == "GET" && what == "sociallist") {
        Value out = Value::array();
        for (const auto& row : must(store_.rows("SELECT * FROM social_links WHERE bid = ?", {Value(me)})))
            out.push_back(Value{{"social", row["social"]}, {"socialId", row["social_id"]}, {"socialScreenname", row["screen_name"]}});
        return ok(out);
    }
    if (m == "POST" && (what == "bindSocial" || what == "unbindSocial")) {
        if (r.param("social").empty() || r.param("socialId").empty()) throw BadInput("a linked account needs social and socialId");
        must(store_.change([&](WorldStore::Change& c) -> Status {
            // Unlinking goes by the social name alone; socialId only has to be present to pass the
            // check above.
            if (what == "unbindSocial") return c.run("DELETE FROM social_links WHERE bid = ? AND social = ?", {Value(me), Value(r.param("social"))});
            return c.run("INSERT OR REPLACE INTO social_links (bid, social, social_id, screen_name) VALUES (?,?,?,?)",
                         {Value(me), Value(r.param("social")), Value(r.param("socialId")), Value(r.param("socialScreenname"))});
        }));
        return ok();
    }
    if (m == "POST" && what == "edit") return profile(r, false);
    if (m == "POST" && what == "changePwd") {
        const std::string oldPwd = r.param("oldPwd");
        const std::string newPwd = r.param("newPwd");
        auto stored = must(store_.scalar("SELECT password FROM users WHERE bid = ?", {Value(me)}));
        // The current password is checked before the new one's length, so a request wrong in both
        // gets 20008.
        if (stored.isNull() || !WorldStore::passwordMatches(stored.stringValue(), oldPwd))
            return failure("20008", "the current password is not right");
        if (newPwd.size() < 6) return failure("20009", "a new password has six or more characters");
        must(store_.change([&](WorldStore::Change& c) -> Status {
            return c.run("UPDATE users SET password = ? WHERE bid = ?", {Value(WorldStore::passwordHash(newPwd)), Value(me)});
        }));
        return ok();
    }
    if (m == "POST" && what == "signIcon") {
        const Value body = r.jsonBody();
        if (!body["md5"].isString() || !body["length"].isNumber()) throw BadInput("a photo's ticket needs md5 and length");
        const int64_t n = must(store_.scalar("SELECT user_id FROM users WHERE bid = ?", {Value(me)})).int64Value();
        // The ticket starts as a copy of the request body, so md5, length and any other field sent
        // come back to the client beside the fields set below.
        Value ticket = body;
        // User 1001 gets "up/1001/iconTicket". changeIcon builds the same path to find the
        // uploaded photo, so the two must change together.
        ticket.set("resourcePath", "up/" + std::to_string(n) + "/iconTicket");
        ticket.set("method", "PUT");
        ticket.set("endpoint", settings_.storageEndpoint);
        ticket.set("headers", Value{{"Content-MD5", body["md5"].stringValue()}, {"Content-Type", "application/octet-stream"}});
        return ok(ticket);
    }
    if (m == "POST" && what == "changeIcon") {
        const std::string icon = r.param("icon");
        if (icon.empty()) throw BadInput("changeIcon names the new icon");
        const int64_t n = must(store_.scalar("SELECT user_id FROM users WHERE bid = ?", {Value(me)})).int64Value();
        // The photo the storage host kept for this user; an address of this service's media as it is.
        const std::string kept = "up/" + std::to_string(n) + "/iconTicket";
        // An address under mediaBase is stored without that base: base plus "a.jpg" is kept as
        // "a.jpg". For any other address the text is not stored, and the user's upload path is
        // written instead.
        const std::string value = icon.compare(0, settings_.mediaBase.size(), settings_.mediaBase) == 0 ? icon.substr(settings_.mediaBase.size()) : kept;
        must(store_.change([&](WorldStore::Change& c) -> Status { return c.run("UPDATE users SET icon = ? WHERE bid = ?", {Value(value), Value(me)}); }));
        return ok();
    }
    if (m == "GET" && (what == "listNotifications" || what == "listUserAllNotifications" || what == "listUserPriorityNotifications")) {
        const bool priority = what == "listUserPriorityNotifications";
        // The priority list leaves out types 1 (a new follow) and 15 (a follow request), among
        // others, but keeps 16 (a request accepted) and 19 (a compliment). The count uses this
        // filter while notificationRows gets the flag, so both must leave out the same types or
        // the page totals will not fit the rows.
        const std::string filter = priority ? " AND type NOT IN (1, 2, 4, 15)" : "";
        const int64_t total = must(store_.scalar("SELECT COUNT(*) FROM notifications WHERE to_bid = ?" + filter, {Value(me)})).int64Value();
        return ok(page(notificationRows(me, priority, size, skip), pageNo, size, total));
    }
    if (m == "GET" && what == "notifyreaded") {
        const std::string ids = r.param("notifyIds");
        must(store_.change([&](WorldStore::Change& c) -> Status {
            size_t start = 0;
            // The ids are separated by ";". "12;;x;15" marks 12 and 15, since the empty piece and
            // "x" become -1 and are skipped. An empty list makes one pass that changes nothing.
            while (start <= ids.size()) {
                size_t end = ids.find(';', start);
                if (end == std::string::npos) end = ids.size();
                const int64_t id = number(ids.substr(start, end - start), -1);
                // The to_bid condition keeps a user from marking someone else's notification by
                // its id.
                if (id >= 0) RH_TRY(c.run("UPDATE notifications SET checked = 1 WHERE notify_id = ? AND to_bid = ?", {Value(id), Value(me)}));
                start = end + 1;
            }
            return okStatus();
        }));
        return ok();
    }
    if (m == "PUT" && (what == "followRandom" || what == "followAllFeatured" || what == "followAllSocialFriends")) {
        // The count is 5 by default and held between 0 and 50; 0 follows nobody.
        const int64_t count = std::clamp<int64_t>(r.num("count", 5), 0, 50);
        if (what == "followAllSocialFriends") return ok();
        must(store_.change([&](WorldStore::Change& c) -> Status {
            // Accounts are taken in user_id order. Private ones are left out because following
            // them takes a request, and the viewer is left out too. No notification is written
            // here.
            return c.run(std::string("INSERT OR IGNORE INTO follows (follower, followed) SELECT ?, bid FROM users WHERE deleted = 0 "
                                     "AND secret = 0 AND bid != ?") +
                             (what == "followAllFeatured" ? " AND featured = 1" : "") + " ORDER BY user_id LIMIT ?",
                         {Value(me), Value(me), Value(count)});
        }));
        return ok();
    }
    // Four segments mean the list form, with the people in the body. "follow/<bid>" has five and
    // is handled further down.
    if (m == "POST" && (what == "follow" || what == "unfollow") && r.size() == 4) {
        // Several at once: {"users": [{"bid"}, ...]}.
        const Value body = r.jsonBody();
        const auto* list = body["users"].ifArray();
        if (!list) throw BadInput("the people to follow are {\"users\": [{\"bid\"}]}");
        must(store_.change([&](WorldStore::Change& c) -> Status {
            for (const auto& u : *list) {
                // A follow selects its target from users, so an unknown, deleted or private
                // account, or the viewer's own, yields no row and is passed over without failing
                // the rest. Unlike the single follow, this makes no request and no notification.
                if (what == "unfollow")
                    RH_TRY(c.run("DELETE FROM follows WHERE follower = ? AND followed = ?", {Value(me), u["bid"]}));
                else
                    RH_TRY(c.run("INSERT OR IGNORE INTO follows (follower, followed) SELECT ?, bid FROM users "
                                 "WHERE bid = ? AND bid != ? AND secret = 0 AND deleted = 0",
                                 {Value(me), u["bid"], Value(me)}));
            }
            return okStatus();
        }));
        return ok();
    }
    // The relationships with one person: "<what>/<bid>" or "<bid>/<what>", the person named by its
    // bid or its numeric user id (a follow request's decision names its sender by the user id).
    const bool personFirst = r.size() == 5 && (arg == "postNotify" || arg == "block");
    // "follow/u1001" and "u1001/block" both give the person u1001; only postNotify and block put
    // the person first.
    if (r.size() == 5) {
        const std::string other = personFirst ? what : arg;
        const std::string action = personFirst ? arg : what;
        // "1001" can match by user_id, while "u1001" turns into -1 for that comparison and matches
        // by bid.
        auto found = must(store_.rows("SELECT bid, secret FROM users WHERE (bid = ? OR user_id = ?) AND deleted = 0",
                                      {Value(other), Value(number(other, -1))}));
        const bool known = !found.empty();
        const bool secret = known && found[0]["secret"].int64Value() != 0;
        static const char* const kActions[] = {"follow", "unfollow", "acceptFollow", "followdeny", "removeFans",
                                               "compliment", "uncompliment", "postNotify", "block"};
        const bool byPut = action == "postNotify" || action == "block";
        // The route is judged before the person: a wrong action or method is a 404 even when the
        // user does not exist. postNotify and block take PUT to set and DELETE to clear, and the
        // other actions take POST.
        if (std::none_of(std::begin(kActions), std::end(kActions), [&](const char* a) { return action == a; }) ||
            (byPut ? m != "PUT" && m != "DELETE" : m != "POST"))
            return failure("404", "no such route: " + m + " " + r.raw.path, 404);
        if (!known) return failure("20004", "no such user: " + other);
        // The bid comes from the row found, so the statements below work the same when the request
        // gave a numeric id. The test for one's own account covers both forms for the same reason.
        const Value you(found[0]["bid"]), self(me);
        if (you.stringValue() == me) return failure("20010", "that is your own account");
        const int64_t now = nowMs();
        must(store_.change([&](WorldStore::Change& c) -> Status {
            if (action == "follow" && m == "POST") {
                // Following someone twice succeeds but stops here, so the person is not notified
                // again.
                auto already = c.scalar("SELECT COUNT(*) FROM follows WHERE follower = ? AND followed = ?", {self, you});
                if (!already.ok()) return Status(already.takeError());
                if (already->int64Value() > 0) return okStatus();
                if (secret) {
                    // A private account: a request it approves or ignores.
                    RH_TRY(c.run("INSERT OR IGNORE INTO follow_requests (requester, target, created) VALUES (?,?,?)", {self, you, Value(now)}));
                    // changes() tells about the statement just run, so it must be read before the
                    // next one. It is 0 when a request is already waiting, which prevents a second
                    // notification.
                    if (c.changes() > 0)
                        RH_TRY(c.run("INSERT INTO notifications (to_bid, by_bid, type, created) VALUES (?,?,15,?)", {you, self, Value(now)}));
                    return okStatus();
                }
                RH_TRY(c.run("INSERT INTO follows (follower, followed) VALUES (?,?)", {self, you}));
                return c.run("INSERT INTO notifications (to_bid, by_bid, type, created) VALUES (?,?,1,?)", {you, self, Value(now)});
            }
            if (action == "unfollow" && m == "POST") {
                // Unfollowing also withdraws a request that has not been answered yet.
                RH_TRY(c.run("DELETE FROM follow_requests WHERE requester = ? AND target = ?", {self, you}));
                return c.run("DELETE FROM follows WHERE follower = ? AND followed = ?", {self, you});
            }
            if ((action == "acceptFollow" || action == "followdeny") && m == "POST") {
                // The roles are turned round here: the other person asked and the viewer decides.
                RH_TRY(c.run("DELETE FROM follow_requests WHERE requester = ? AND target = ?", {you, self}));
                // This is read before the next DELETE would replace the count. It is true only if
                // that person had a request waiting, and without one acceptFollow adds no follow,
                // so nobody can be made a follower unasked.
                const bool asked = c.changes() > 0;
                // The request's notification goes whether it was accepted or denied, and also when
                // no request was waiting.
                RH_TRY(c.run("DELETE FROM notifications WHERE to_bid = ? AND by_bid = ? AND type = 15", {self, you}));
                if (action == "acceptFollow" && asked) {
                    RH_TRY(c.run("INSERT OR IGNORE INTO follows (follower, followed) VALUES (?,?)", {you, self}));
                    RH_TRY(c.run("INSERT INTO notifications (to_bid, by_bid, type, created) VALUES (?,?,16,?)", {you, self, Value(now)}));
                }
                return okStatus();
            }
            // This is unfollow seen from the other side: the other person stops following the
            // viewer.
            if (action == "removeFans" && m == "POST") return c.run("DELETE FROM follows WHERE follower = ? AND followed = ?", {you, self});
            if (action == "compliment" && m == "POST") {
                RH_TRY(c.run("INSERT OR IGNORE INTO best_fans (bid, fan) VALUES (?,?)", {self, you}));
                // Only a newly added best fan is notified; a repeat leaves changes() at 0.
                if (c.changes() > 0)
                    RH_TRY(c.run("INSERT INTO notifications (to_bid, by_bid, type, created) VALUES (?,?,19,?)", {you, self, Value(now)}));
                return okStatus();
            }
            if (action == "uncompliment" && m == "POST") return c.run("DELETE FROM best_fans WHERE bid = ? AND fan = ?", {self, you});
            if (action == "postNotify" && m == "PUT") return c.run("INSERT OR IGNORE INTO post_notify (bid, target) VALUES (?,?)", {self, you});
            if (action == "postNotify" && m == "DELETE") return c.run("DELETE FROM post_notify WHERE bid = ? AND target = ?", {self, you});
            if (action == "block" && m == "PUT") {
                RH_TRY(c.run("INSERT OR IGNORE INTO blocks (bid, blocked) VALUES (?,?)", {self, you}));
                // A block ends the follows both ways.
                return c.run("DELETE FROM follows WHERE (follower = ?1 AND followed = ?2) OR (follower = ?2 AND followed = ?1)", {self, you});
            }
            // Lifting a block does not bring back the follows that setting it removed.
            if (action == "block" && m == "DELETE") return c.run("DELETE FROM blocks WHERE bid = ? AND blocked = ?", {self, you});
            // Each action and method let through above has its branch, so this is not reached now.
            // A name added to kActions without a branch would end here and be answered as a store
            // failure.
            return Status(Error::invalidArgument("method"));
        }));
        return ok();
    }
    if (m == "GET" && r.size() == 4) {
        // The segment is tried as a bid first and as a number only if that finds nobody.
        Value u = user(what, me);
        // The chat's profile button names a peer by its numeric user id.
        if (u.isNull() && !what.empty() && what.size() <= 18 && what.find_first_not_of("0123456789") == std::string::npos) {
            // The check for digits and at most 18 of them keeps stoll from throwing, since the
            // largest such number still fits in 64 bits.
            auto bid = must(store_.scalar("SELECT bid FROM users WHERE user_id = ?", {Value(int64_t(std::stoll(what)))}));
            if (!bid.isNull()) u = user(bid.stringValue(), me);
        }
        if (u.isNull()) return failure("20004", "no such user: " + what);
        return ok(u);
    }
    // A known word with the wrong method or the wrong number of segments ends here as well.
    return failure("404", "no such route: " + m + " " + r.raw.path, 404);
}

}  // namespace rh::sample
