// The newer data layer's routes of the signing service double (see SigningServiceDouble.h).
#include <algorithm>
#include <chrono>
#include <ctime>

#include "support/net/SigningServiceDouble.h"

namespace rh::test {
namespace datalayer_routes {

using Answer = ServiceDouble::Answer;

// Shared by the handlers that look up a session, so a missing token and an unknown one get the
// same code.
Answer notSignedIn() { return ServiceDouble::failure("10001", "Please log in", "Oops"); }

// An empty text, one without leading digits and one too large for 64 bits give the fallback,
// because stoll throws for the last two and the catch absorbs it. stoll stops at the first
// non-digit, so "12abc" gives 12. Negative numbers pass through, which is why the callers clamp
// the result.
int64_t intParam(const RecordedRequest& r, const std::string& name, int64_t fallback) {
    const std::string text = r.param(name);
    if (text.empty()) return fallback;
    try {
        return std::stoll(text);
    } catch (...) {
        return fallback;
    }
}

// {"content": rows[pageNo * pageSize ...], "totalElements": n, "number": pageNo, "size": pageSize}
Value pageOf(const Value& rows, const RecordedRequest& r) {
    // Clamping keeps the start index below from going negative: pageNo=-3 is served as page 0, and
    // pageSize=0 as one row per page.
    const int64_t pageNo = std::max<int64_t>(0, intParam(r, "pageNo", 0));
    const int64_t pageSize = std::max<int64_t>(1, intParam(r, "pageSize", 20));
    Value content = Value::array();
    const int64_t total = int64_t(rows.size());
    // With 45 rows, pageNo 2 and pageSize 20, i runs from 40 to 44 and five rows are copied. Page
    // 3 would start at 60, so its content is empty while totalElements still says 45.
    for (int64_t i = pageNo * pageSize; i < total && i < (pageNo + 1) * pageSize; ++i) content.push_back(rows[size_t(i)]);
    return Value{{"content", content}, {"totalElements", total}, {"number", pageNo}, {"size", pageSize}};
}

// A negative offset gives a date in the past, which makes an expired cookie. Fractions of a second
// are cut off by the cast.
std::string httpDate(double secondsFromNow) {
    const auto when = std::chrono::system_clock::now() + std::chrono::seconds(int64_t(secondsFromNow));
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // gmtime_r fills the local tm, so handlers on different threads share no static buffer.
    gmtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buffer;
}

}  // namespace datalayer_routes

// The callback runs while dataMu_ is held, so several edits reach the routes as one step. It must
// not keep the reference after it returns, since later use would be unguarded.
void SigningServiceDouble::withDataLayer(const std::function<void(DataLayerState&)>& change) {
    std::lock_guard lock(dataMu_);
    change(data_);
}

// The copy is made before the guard is released, so the caller gets one consistent state and can
// read it without the lock.
SigningServiceDouble::DataLayerState SigningServiceDouble::dataLayer() const {
    std::lock_guard lock(dataMu_);
    return data_;
}

// Content that is not already a string is stored as its JSON text, so a dictionary reaches the
// client as text inside the item and not as a nested object. Setting a key again replaces its
// item.
void SigningServiceDouble::setConfigItem(const std::string& key, const Value& content) {
    std::lock_guard lock(dataMu_);
    data_.configItems[key] = Value{{"itemKey", key}, {"content", content.isString() ? content : content.toJson()}};
}

// The login leads to a password and a bid, and the bid leads to the user. login.do follows that
// chain, so the three maps have to be filled together.
void SigningServiceDouble::addAccount(const std::string& login, const std::string& password, const Value& user) {
    std::lock_guard lock(dataMu_);
    const std::string bid = user["bid"].stringValue();
    data_.users[bid] = user;
    data_.passwords[login] = password;
    data_.loginBids[login] = bid;
}

// Signs a user in without going through login.do. The user is stored as well, because the session
// holds just the bid and "rest/users/me" looks the user up by it.
void SigningServiceDouble::addSession(const std::string& token, const Value& user) {
    std::lock_guard lock(dataMu_);
    const std::string bid = user["bid"].stringValue();
    data_.users[bid] = user;
    data_.sessions[token] = bid;
}

std::string SigningServiceDouble::sessionCookie(const std::string& token, double secondsFromNow) {
    return "VARODU_VORI_ZARIVU=" + token + "; Path=/; Expires=" + datalayer_routes::httpDate(secondsFromNow) + "; HttpOnly";
}

// Handlers capture this, so the double must outlive its serving. Each one holds dataMu_ for its
// whole body and so answers from a single state. sessionBid is captured by value because it is a
// local of this function.
void SigningServiceDouble::serveDataLayer() {
    // The signed-in user's bid, or nullopt. Called under dataMu_.
    auto sessionBid = [this](const RecordedRequest& r) -> std::optional<std::string> {
        // The token is read from this header, although login.do hands it out in a Set-Cookie. A
        // client that returns just the cookie does not count as signed in here.
        auto it = data_.sessions.find(r.header("slider-show-cookie"));
        if (it == data_.sessions.end()) return std::nullopt;
        return it->second;
    };

    endpoint("GET", "rest/v2/config", [this](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        auto it = data_.configItems.find(r.param("key"));
        if (it == data_.configItems.end()) return ServiceDouble::failure("30004", "no such item");
        return ServiceDouble::ok(it->second);
    });
    endpoint("GET", "rest/v2/klippets", [this](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        return ServiceDouble::ok(datalayer_routes::pageOf(data_.klippets, r));
    });
    endpoint("GET", "rest/v2/klippets/owned", [this, sessionBid](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        if (!sessionBid(r)) return datalayer_routes::notSignedIn();
        Value owned = Value::array();
        // The owner comes from the userId parameter, not from the session, so a signed-in user can
        // list another's klippets. Filtering comes before paging, so totalElements counts the
        // owner's rows alone.
        for (const Value& k : *data_.klippets.ifArray()) {
            if (k["author"]["bid"].stringValue() == r.param("userId")) owned.push_back(k);
        }
        return ServiceDouble::ok(datalayer_routes::pageOf(owned, r));
    });
    service_.endpoint("GET", "1.1/search", [this](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        const std::string term = r.param("term");
        const int64_t limit = std::max<int64_t>(1, datalayer_routes::intParam(r, "limit", 20));
        const int64_t offset = std::max<int64_t>(0, datalayer_routes::intParam(r, "offset", 0));
        Value results = Value::array();
        int64_t index = 0;
        for (const Value& song : *data_.songs.ifArray()) {
            if (song["title"].stringValue().find(term) == std::string::npos) continue;
            // index counts matching songs, not songs looked at, so paging applies to the filtered
            // list: offset 2 and limit 2 give the third and fourth match. An empty term matches
            // every title, and the comparison is case-sensitive.
            if (index >= offset && index < offset + limit) results.push_back(song);
            ++index;
        }
        datalayer_routes::Answer a;
        // This route builds its own body, with "status" and "results" side by side, in place of
        // the ServiceDouble::ok wrapper used by the others.
        a.body = Value{{"status", Value{{"code", "0"}, {"message", "Success"}, {"version", "1.1"}}}, {"results", results}};
        return a;
    });
    endpoint("POST", "login.do", [this](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        const std::string login = r.param("username");
        auto it = data_.passwords.find(login);
        // An unknown login and a wrong password give the same answer.
        if (it == data_.passwords.end() || it->second != r.param("password")) {
            return ServiceDouble::failure("20002", "Wrong e-mail or password", "Oops");
        }
        const std::string bid = data_.loginBids[login];
        // The counter makes each login's token new, so an earlier session of the same user stays
        // valid. For bid "b7" and a counter at 0 the token is "tok-b7-1".
        const std::string token = "tok-" + bid + "-" + std::to_string(++data_.tokenCounter);
        data_.sessions[token] = bid;
        datalayer_routes::Answer a = ServiceDouble::ok(data_.users[bid]);
        // Without loginSetsCookie the session still exists in data_.sessions, but the client is
        // not told its token.
        if (data_.loginSetsCookie) a.withHeader("Set-Cookie", sessionCookie(token, data_.loginCookieSeconds));
        return a;
    });
    endpoint("GET", "rest/users/*", [this, sessionBid](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        auto bid = sessionBid(r);
        if (!bid) return datalayer_routes::notSignedIn();
        // The last segment as sent, then decoded (an encoded "/" stays inside the id).
        std::string target = r.target.substr(0, r.target.find('?'));
        // Splitting comes before decoding: "rest/users/a%2Fb?x=1" loses its query, is cut at the
        // last raw slash to "a%2Fb", and then becomes "a/b".
        const std::string which = percentDecodeIndependent(target.substr(target.rfind('/') + 1));
        if (which == "me") return ServiceDouble::ok(data_.users[*bid]);
        // The id "0" selects a lookup by userId, taken from the "myself" parameter. It needs a
        // scan because users are keyed by bid.
        if (which == "0") {
            for (const auto& [b, user] : data_.users) {
                if (user["userId"].stringValue() == r.param("myself")) return ServiceDouble::ok(user);
            }
            return ServiceDouble::failure("40004", "no such user");
        }
        auto it = data_.users.find(which);
        if (it == data_.users.end()) return ServiceDouble::failure("40004", "no such user");
        return ServiceDouble::ok(it->second);
    });
    for (const char* list : {"fanslist", "followlist"}) {
        // Captured by value below, since the handler runs long after the loop has ended.
        const bool fans = std::string(list) == "fanslist";
        endpoint("GET", std::string("rest/users/") + list, [this, sessionBid, fans](const RecordedRequest& r) {
            std::lock_guard lock(dataMu_);
            if (!sessionBid(r)) return datalayer_routes::notSignedIn();
            Value users = Value::array();
            const auto& relation = fans ? data_.fans : data_.following;
            // A user without an entry gets an empty page, not a failure.
            if (auto it = relation.find(r.param("userId")); it != relation.end()) {
                for (const std::string& b : it->second) users.push_back(data_.users[b]);
            }
            return ServiceDouble::ok(datalayer_routes::pageOf(users, r));
        });
    }
    endpoint("PUT", "rest/users/followAllFeatured", [this, sessionBid](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        if (!sessionBid(r)) return datalayer_routes::notSignedIn();
        // The call is just counted; data_.following stays as it was.
        ++data_.followAllFeaturedCalls;
        return ServiceDouble::ok();
    });
    endpoint("PUT", "rest/users/followAllSocialFriends", [this, sessionBid](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        if (!sessionBid(r)) return datalayer_routes::notSignedIn();
        ++data_.followAllSocialCalls;
        return ServiceDouble::ok();
    });
    for (const char* list : {"listUserAllNotifications", "listUserPriorityNotifications"}) {
        const bool priority = std::string(list) == "listUserPriorityNotifications";
        endpoint("GET", std::string("rest/v2/users/") + list, [this, sessionBid, priority](const RecordedRequest& r) {
            std::lock_guard lock(dataMu_);
            if (!sessionBid(r)) return datalayer_routes::notSignedIn();
            return ServiceDouble::ok(datalayer_routes::pageOf(priority ? data_.priorityNotifications : data_.notifications, r));
        });
    }
    // No session is needed here. The parameters of each call are appended in order of arrival, so
    // repeated bindings stay visible.
    endpoint("GET", "rest/users/binddevice", [this](const RecordedRequest& r) {
        std::lock_guard lock(dataMu_);
        Value params = Value::dictionary();
        for (const auto& [k, v] : r.params) params.set(k, v);
        data_.boundDevices.push_back(params);
        return ServiceDouble::ok();
    });
}

}  // namespace rh::test
