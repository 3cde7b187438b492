#include "support/net/OlderApiDouble.h"
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/Digest.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/Result.h"

namespace rh::test {
namespace olderdouble_detail {

using Answer = ServiceDouble::Answer;

// The double's endpoints stay on the service, which outlives the double (a fixture drops the
// double first) and may still take a request the client has given up on. Each endpoint passes the
// double's gate: once the double ends, the gate is shut (later requests get a 404) and the end
// waits for the handlers already inside.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    int inside = 0;
};

std::mutex& gatesMutex() {
    static auto* mu = new std::mutex;
    return *mu;
}

std::map<const OlderApiDouble*, std::shared_ptr<Gate>>& gates() {
    static auto* all = new std::map<const OlderApiDouble*, std::shared_ptr<Gate>>;
    return *all;
}

Answer badRequest(const std::string& why) {
    Answer a;
    a.status = 400;
    a.body = ServiceDouble::envelope(false, Value(), "400", why);
    return a;
}

// The path of the raw target as percent-decoded segments (an undecodable one stays as sent).
std::vector<std::string> segmentsOf(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            const std::string raw = path.substr(start, end - start);
            out.push_back(percentDecode(raw).value_or(raw));
        }
        start = end + 1;
    }
    return out;
}

bool isPublicRoute(const std::string& method, const std::vector<std::string>& s) {
    if (s.size() >= 2 && s[0] == "v2" && s[1] == "login.do") return true;
    if (s.size() < 3 || s[0] != "rest" || s[1] != "v2") return false;
    if (s[2] == "klippets" && method == "GET") {
        if (s.size() == 3) return true;
        return s.size() == 4 && (s[3] == "popular" || s[3] == "feeds" || s[3] == "nearby" || s[3] == "hot");
    }
    if (s[2] == "users" && s.size() == 4) {
        return s[3] == "register" || s[3] == "forget" || s[3] == "binddevice" || s[3] == "unbinddevice";
    }
    return false;
}

Value jsonBody(const RecordedRequest& r) {
    auto parsed = Value::fromJson(r.body);
    return parsed.ok() ? *parsed : Value();
}

const RecordedPart* partNamed(const RecordedRequest& r, const std::string& name) {
    for (const auto& p : r.parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// The rows whose "clientCreateTime" lies before `maxTime` (milliseconds; all rows without one).
Value createdBefore(const Value& rows, const std::string& maxTime) {
    if (maxTime.empty()) return rows;
    const int64_t limit = std::stoll(maxTime);
    Value kept = Value::array();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]["clientCreateTime"].int64Value() < limit) kept.push_back(rows[i]);
    return kept;
}

Value pageOf(Value rows) {
    const auto n = int64_t(rows.size());
    return Value{{"content", std::move(rows)}, {"totalElements", n}, {"number", 0}, {"size", n}};
}

}  // namespace olderdouble_detail

using olderdouble_detail::Answer;

OlderApiDouble::OlderApiDouble(SigningServiceDouble& service) : service_(service) {
    auto gate = std::make_shared<olderdouble_detail::Gate>();
    {
        std::lock_guard lock(olderdouble_detail::gatesMutex());
        olderdouble_detail::gates()[this] = gate;
    }
    auto through = [this, gate](const RecordedRequest& r) {
        {
            std::lock_guard lock(gate->mu);
            if (!gate->open) return ServiceDouble::failure("404", "no such endpoint", {}, 404);
            ++gate->inside;
        }
        struct Leave {
            olderdouble_detail::Gate& gate;
            ~Leave() {
                std::lock_guard lock(gate.mu);
                if (--gate.inside == 0) gate.cv.notify_all();
            }
        } leave{*gate};
        return route(r);
    };
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        service_.endpoint(method, "rest/v2/*", through);
        service_.endpoint(method, "v2/*", through);
    }
}

void OlderApiDouble::setUploadedHook(UploadedHook hook) {
    std::lock_guard lock(mu_);
    uploaded_ = std::move(hook);
}

void OlderApiDouble::withModel(const std::function<void(Model&)>& change) {
    std::lock_guard lock(mu_);
    change(model_);
}

OlderApiDouble::Model OlderApiDouble::model() const {
    std::lock_guard lock(mu_);
    return model_;
}

Value OlderApiDouble::userView(const Model& m, const std::string& bid) const {
    auto it = m.users.find(bid);
    if (it == m.users.end()) return Value();
    Value user = it->second;
    int64_t fans = user["fansNum"].int64Value();
    int64_t following = user["followNum"].int64Value();
    for (const auto& [from, to] : m.follows) {
        if (to == bid) ++fans;
        if (from == bid) ++following;
    }
    user.set("fansNum", fans);
    user.set("followNum", following);
    user.set("followed", m.follows.count({m.meBid, bid}) > 0);
    user.set("following", m.follows.count({bid, m.meBid}) > 0);
    user.set("blocked", m.blocked.count(bid) > 0);
    user.set("postNotify", m.postNotify.count(bid) > 0);
    user.set("complimented", m.bestFans.count(user["userId"].stringValue()) > 0);
    user.set("userRequestDTO", Value{{"follow", m.requests.count({m.meBid, bid}) > 0}});
    return user;
}

OlderApiDouble::~OlderApiDouble() {
    {
        std::unique_lock lock(holdMu_);
        postsHeld_ = false;
        heldRoute_.clear();
        holdCv_.notify_all();
        holdCv_.wait(lock, [this] { return heldNow_ == 0; });
    }
    std::shared_ptr<olderdouble_detail::Gate> gate;
    {
        std::lock_guard lock(olderdouble_detail::gatesMutex());
        auto it = olderdouble_detail::gates().find(this);
        gate = it->second;
        olderdouble_detail::gates().erase(it);
    }
    std::unique_lock lock(gate->mu);
    gate->open = false;
    gate->cv.wait(lock, [&] { return gate->inside == 0; });
}

void OlderApiDouble::setPostsHeld(bool held) {
    std::lock_guard lock(holdMu_);
    postsHeld_ = held;
    holdCv_.notify_all();
}

void OlderApiDouble::setHeldRoute(std::string segment) {
    std::lock_guard lock(holdMu_);
    heldRoute_ = std::move(segment);
    holdCv_.notify_all();
}

bool OlderApiDouble::waitForHeldPosts(size_t count, double seconds) const {
    std::unique_lock lock(holdMu_);
    return holdCv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return heldTotal_ >= count; });
}

ServiceDouble::Answer OlderApiDouble::route(const RecordedRequest& r) {
    ServiceDouble::Answer a = answer(r);
    const std::vector<std::string> s = olderdouble_detail::segmentsOf(r.target);
    const bool isPost = r.method == "POST" && s.size() == 3 && s[2] == "klippets";
    const std::string last = s.empty() ? std::string() : s.back();
    std::unique_lock lock(holdMu_);
    auto held = [&] { return (isPost && postsHeld_) || (!heldRoute_.empty() && last == heldRoute_); };
    if (held()) {
        ++heldNow_;
        ++heldTotal_;
        holdCv_.notify_all();
        holdCv_.wait(lock, [&] { return !held(); });
        --heldNow_;
        holdCv_.notify_all();
    }
    return a;
}

ServiceDouble::Answer OlderApiDouble::answer(const RecordedRequest& r) {
    const std::vector<std::string> s = olderdouble_detail::segmentsOf(r.target);
    std::lock_guard lock(mu_);
    Model& m = model_;
    if (!olderdouble_detail::isPublicRoute(r.method, s) && r.header("slider-show-cookie") != m.token) {
        return ServiceDouble::failure("10001", "please sign in");
    }
    if (s.size() >= 2 && s[0] == "v2") {
        if (s[1] == "login.do") return login(r, m);
        if (s[1] == "logout.do") return ServiceDouble::ok();
    }
    if (s.size() < 3) return ServiceDouble::failure("404", "no such route");
    if (s[2] == "klippets") return routeKlippets(r, s, m);
    if (s[2] == "users") return routeUsers(r, s, m);
    if (s[2] == "comments") return routeComments(r, s, m);
    if (s[2] == "tags" && s.size() == 4 && s[3] == "findTag" && r.method == "GET") {
        auto lower = [](std::string text) {
            for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
            return text;
        };
        const std::string tag = lower(r.param("tag"));
        m.tagSearches.push_back(r.param("tag"));
        Value rows = Value::array();
        for (const auto& [name, record] : m.tags)
            if (lower(name).find(tag) != std::string::npos) rows.push_back(record);
        return ServiceDouble::ok(olderdouble_detail::pageOf(rows));
    }
    if (s[2] == "tracks" && s.size() == 4 && s[3] == "findSong" && r.method == "GET") {
        const std::string song = r.param("song");
        m.songSearches.push_back(song);
        Value rows = Value::array();
        for (const auto& track : m.tracks)
            if (track["song"]["title"].stringValue().find(song) != std::string::npos) rows.push_back(track);
        return ServiceDouble::ok(olderdouble_detail::pageOf(rows));
    }
    if (s[2] == "tags") return routeTags(r, s, m);
    if (s[2] == "security" && s.size() == 4 && s[3] == "report" && r.method == "POST") {
        Value form = Value::dictionary();
        for (const char* key : {"objId", "objType", "comment", "tipType"}) {
            if (r.param(key).empty() && std::string(key) != "comment") {
                return olderdouble_detail::badRequest(std::string("report without ") + key);
            }
            form.set(key, r.param(key));
        }
        m.reports.push_back(form);
        return ServiceDouble::ok();
    }
    if (s[2] == "config" && r.method == "GET") {
        auto it = m.configItems.find(r.param("key"));
        if (it == m.configItems.end()) return ServiceDouble::failure("30004", "no such item");
        return ServiceDouble::ok(it->second);
    }
    return ServiceDouble::failure("404", "no such route");
}

ServiceDouble::Answer OlderApiDouble::login(const RecordedRequest& r, Model& m) {
    if (r.method != "POST") return ServiceDouble::failure("404", "no such route");
    Value form = Value::dictionary();
    for (const auto& [key, value] : r.params) form.set(key, value);
    m.logins.push_back(form);
    std::string bid = m.meBid;
    if (!r.param("social").empty()) {
        for (const char* key : {"socialId", "socialToken", "socialScreenname", "sign", "remember_me"}) {
            if (r.param(key).empty()) return olderdouble_detail::badRequest(std::string("social sign-in without ") + key);
        }
        const std::string expected = md5Hex(m.socialSignText + ":" + r.param("socialId") + ":" + r.param("socialToken") +
                                            ":" + r.param("socialScreenname"));
        if (r.param("sign") != expected) return ServiceDouble::failure("10003", "bad sign");
    } else {
        if (r.param("email").empty() || r.param("email") != r.param("username")) {
            return olderdouble_detail::badRequest("e-mail sign-in needs email and the same username");
        }
        auto it = m.accounts.find(r.param("email"));
        if (it == m.accounts.end() || it->second.password != r.param("password")) {
            Answer refused;
            refused.status = 401;
            refused.body = ServiceDouble::envelope(false, Value(), "401", "wrong login name or password");
            return refused;
        }
        bid = it->second.bid;
    }
    Value user = m.loginAnswersNobody ? Value{{"handle", "nobody"}} : userView(m, bid);
    return ServiceDouble::ok(user).withHeader("Set-Cookie", SigningServiceDouble::sessionCookie(m.token));
}

ServiceDouble::Answer OlderApiDouble::routeKlippets(const RecordedRequest& r, const std::vector<std::string>& s,
                                                    Model& m) {
    const std::string& method = r.method;
    if (s.size() == 3 && method == "GET") {  // the follow feed
        Value body = ServiceDouble::envelope(true, olderdouble_detail::pageOf(m.feed));
        body.set("timestamp", m.feedTimestamp);
        body.set("advItems", m.adverts);
        return ServiceDouble::Answer{200, body, {}, "application/json"};
    }
    if (s.size() == 3 && method == "POST") {  // a new klippet
        const RecordedPart* part = olderdouble_detail::partNamed(r, "klippet");
        if (!part) return olderdouble_detail::badRequest("no klippet part");
        auto json = Value::fromJson(part->head);
        if (!json.ok() || !json->isDictionary() || !(*json)["klippet"].isDictionary()) {
            return olderdouble_detail::badRequest("the klippet part is not the upload parameters");
        }
        m.postedKlippets.push_back(*json);
        Value klippet = (*json)["klippet"];
        const int64_t id = m.nextId++;
        klippet.set("klippetId", id);
        klippet.set("bid", "k" + std::to_string(id));
        Value result = issueTickets(*json, id, m);
        result.set("klippet", klippet);
        m.klippets[klippet["bid"].stringValue()] = klippet;
        return ServiceDouble::ok(result);
    }
    if (s.size() == 4 && method == "POST" && s[3] == "tickets") {  // fresh tickets of a queued klippet
        Value body = olderdouble_detail::jsonBody(r);
        if (!body.isDictionary() || !body["videoTicket"].isDictionary()) {
            return olderdouble_detail::badRequest("a ticket request without the video");
        }
        m.ticketRequests.push_back(body);
        const std::string bid = r.param("klippetId");
        int64_t id = 0;  // the klippet by its public id or its id
        for (const auto& [key, k] : m.klippets) {
            if (key == bid || k["klippetId"].stringValue() == bid) id = k["klippetId"].int64Value();
        }
        return ServiceDouble::ok(issueTickets(body, id, m));
    }
    if (s.size() == 4 && method == "GET" &&
        (s[3] == "popular" || s[3] == "feeds" || s[3] == "nearby")) {
        Value body = ServiceDouble::envelope(true, m.feed);
        body.set("timestamp", m.feedTimestamp);
        return ServiceDouble::Answer{200, body, {}, "application/json"};
    }
    if (s.size() == 4 && method == "GET" && s[3] == "hot") return ServiceDouble::ok(olderdouble_detail::pageOf(m.feed));
    if (s.size() == 4 && method == "POST" && s[3] == "loop") {
        Value body = olderdouble_detail::jsonBody(r);
        if (!body.isDictionary()) return olderdouble_detail::badRequest("loops are not an object");
        for (const auto& [bid, count] : *body.ifDictionary()) {
            if (!count.isNumber()) return olderdouble_detail::badRequest("a loop count is not a number");
            m.loops.set(bid, m.loops[bid].int64Value() + count.int64Value());
        }
        return ServiceDouble::ok();
    }
    if (s.size() == 4 && method == "GET" && (s[3] == "owned" || s[3] == "liked" || s[3] == "mine")) {
        // A user's own klippets ("author.bid"), those the user liked ("likedBy", a list of bids), or
        // the signed-in user's own (the whole list at "result"); pages by "pageNo" and "pageSize".
        const std::string bid = s[3] == "mine" ? m.meBid : r.param("userId");
        Value rows = Value::array();
        for (const auto& [key, k] : m.klippets) {
            bool in = false;
            if (s[3] == "liked") {
                if (const auto* by = k["likedBy"].ifArray())
                    for (const auto& b : *by) in = in || b.stringValue() == bid;
            } else {
                in = k["author"]["bid"].stringValue() == bid;
            }
            if (in) rows.push_back(k);
        }
        if (s[3] == "mine") return ServiceDouble::ok(olderdouble_detail::createdBefore(rows, r.param("maxTime")));
        const int64_t size = r.param("pageSize").empty() ? 20 : std::stoll(r.param("pageSize"));
        const int64_t page = r.param("pageNo").empty() ? 1 : std::stoll(r.param("pageNo"));
        Value slice = Value::array();
        for (int64_t i = (page - 1) * size; i < page * size && i < int64_t(rows.size()); ++i) slice.push_back(rows[size_t(i)]);
        return ServiceDouble::ok(olderdouble_detail::pageOf(slice));
    }
    if (s.size() == 4 && method == "GET") {
        auto it = m.klippets.find(s[3]);
        if (it == m.klippets.end()) return ServiceDouble::failure("40004", "no such klippet");
        Value k = it->second;
        k.set("liked", m.likedKlippets.count(k["klippetId"].stringValue()) > 0);
        return ServiceDouble::ok(k);
    }
    if (s.size() == 4 && method == "DELETE") {
        if (m.klippets.erase(s[3]) == 0) return ServiceDouble::failure("40004", "no such klippet");
        return ServiceDouble::ok();
    }
    if (s.size() == 5 && s[4] == "like") {
        if (method == "PUT") m.likedKlippets.insert(s[3]);
        if (method == "DELETE") m.likedKlippets.erase(s[3]);
        return ServiceDouble::ok();
    }
    if (s.size() == 5 && s[4] == "uploaded" && method == "PUT") {
        m.confirmedUploads.push_back(s[3]);
        if (m.refuseUploaded) return ServiceDouble::failure("40010", "the upload is not complete");
        if (uploaded_) uploaded_(m, s[3]);
        return ServiceDouble::ok();
    }
    if (s.size() == 5 && s[4] == "read" && method == "PUT") return ServiceDouble::ok();
    return ServiceDouble::failure("404", "no such klippet route");
}

Value OlderApiDouble::ticketFor(const Value& asked, const std::string& name, const std::string& path,
                               const Model& m) const {
    Value t = asked;
    t.set("resourcePath", path);
    t.set("method", "PUT");
    t.set("headers", Value{{"Content-MD5", asked["md5"].stringValue()}, {"Content-Type", "application/octet-stream"}});
    auto endpoint = m.ticketEndpoints.find(name);
    if (endpoint != m.ticketEndpoints.end()) {
        t.set("endpoint", endpoint->second);
    } else if (!m.storageEndpoint.empty()) {
        t.set("endpoint", m.storageEndpoint);
    }
    return t;
}

Value OlderApiDouble::issueTickets(const Value& asked, int64_t klippetId, const Model& m) const {
    Value result = Value::dictionary();
    for (const char* ticket : {"videoTicket", "videoCoverTicket", "videoPreviewTicket", "trackCoverTicket",
                               "trackPreviewTicket"}) {
        if (!asked[ticket].isDictionary() || m.withheldTickets.count(ticket)) continue;
        result.set(ticket, ticketFor(asked[ticket], ticket, "up/" + std::to_string(klippetId) + "/" + ticket, m));
    }
    return result;
}

ServiceDouble::Answer OlderApiDouble::routeUsers(const RecordedRequest& r, const std::vector<std::string>& s,
                                                 Model& m) {
    const std::string& method = r.method;
    const std::string what = s.size() > 3 ? s[3] : "";
    const std::string arg = s.size() > 4 ? s[4] : "";
    auto known = [&](const std::string& bid) { return m.users.count(bid) > 0; };
    if (auto people = routePeople(r, what, m)) return *people;
    if (method == "POST" && (what == "follow" || what == "unfollow")) {
        std::vector<std::string> bids;
        if (!arg.empty()) {
            bids.push_back(arg);
        } else {
            Value body = olderdouble_detail::jsonBody(r);
            if (!body["users"].isArray()) return olderdouble_detail::badRequest("no users list");
            for (const auto& u : *body["users"].ifArray()) {
                if (!u["bid"].isString()) return olderdouble_detail::badRequest("a user without bid");
                bids.push_back(u["bid"].stringValue());
            }
        }
        for (const auto& bid : bids) {
            if (!known(bid)) return ServiceDouble::failure("20004", "no such user");
            const Value& record = m.users[bid];
            const bool secret = record["secret"].boolValue() || record["userSettingDTO"]["secret"].boolValue();
            if (what == "follow") {
                if (secret) m.requests.insert({m.meBid, bid});
                else m.follows.insert({m.meBid, bid});
            } else {
                m.follows.erase({m.meBid, bid});
                m.requests.erase({m.meBid, bid});
            }
        }
        return ServiceDouble::ok();
    }
    if (method == "POST" && (what == "acceptFollow" || what == "followdeny") && !arg.empty()) {
        // A pending request of the user with that id to follow the signed-in user.
        std::string asker;
        for (const auto& [bid, user] : m.users)
            if (user["userId"].isNumber() && std::to_string(user["userId"].int64Value()) == arg) asker = bid;
        if (asker.empty()) return ServiceDouble::failure("20004", "no such user");
        if (!m.requests.erase({asker, m.meBid})) return ServiceDouble::failure("20006", "no such request");
        if (what == "acceptFollow") m.follows.insert({asker, m.meBid});
        return ServiceDouble::ok();
    }
    if (method == "POST" && (what == "compliment" || what == "uncompliment") && !arg.empty()) {
        if (what == "compliment") m.bestFans.insert(arg);
        else m.bestFans.erase(arg);
        return ServiceDouble::ok();
    }
    if (s.size() == 5 && (arg == "postNotify" || arg == "block")) {
        if (!known(what)) return ServiceDouble::failure("20004", "no such user");
        std::set<std::string>& set = arg == "postNotify" ? m.postNotify : m.blocked;
        if (method == "PUT") set.insert(what);
        if (method == "DELETE") set.erase(what);
        if (arg == "block" && method == "PUT") {
            m.follows.erase({m.meBid, what});
            m.follows.erase({what, m.meBid});
        }
        return ServiceDouble::ok();
    }
    if (method == "GET" && (what == "followlist" || what == "fanslist")) {
        const std::string bid = r.param("userId");
        Value rows = Value::array();
        for (const auto& [from, to] : m.follows) {
            if (what == "followlist" && from == bid) rows.push_back(userView(m, to));
            if (what == "fanslist" && to == bid) rows.push_back(userView(m, from));
        }
        return ServiceDouble::ok(olderdouble_detail::pageOf(rows));
    }
    if (method == "GET" && what == "completedTasks") {
        Value rows = Value::array();
        for (int64_t id : m.completedTasks) rows.push_back(Value{{"taskId", id}});
        return ServiceDouble::ok(rows);
    }
    if (method == "PUT" && what == "complete") {
        const std::string id = r.param("taskId");
        if (id.empty()) return olderdouble_detail::badRequest("no task id");
        m.completedTasks.insert(std::stoll(id));
        return ServiceDouble::ok();
    }
    if (method == "PUT" && what == "readAdv") {
        const std::string id = r.param("advId");
        if (id.empty()) return olderdouble_detail::badRequest("no advert id");
        m.readAdverts.push_back(std::stoll(id));
        return ServiceDouble::ok();
    }
    if (method == "GET" && what == "listNotifications") {
        return ServiceDouble::ok(olderdouble_detail::pageOf(m.notifications));
    }
    if (method == "POST" && what == "edit" && m.refuseEdit) return ServiceDouble::failure("500", "cannot edit now");
    if (method == "POST" && (what == "edit" || what == "register")) {
        const RecordedPart* part = olderdouble_detail::partNamed(r, "user");
        if (!part || part->fileName != "user.json") return olderdouble_detail::badRequest("no user.json part");
        auto json = Value::fromJson(part->head);
        if (!json.ok() || !json->isDictionary()) return olderdouble_detail::badRequest("user.json is not an object");
        if (what == "register" && m.refuseRegister) return ServiceDouble::failure("20001", "handle taken");
        m.profiles.push_back(*json);
        m.profilePhotos.push_back(olderdouble_detail::partNamed(r, "resource") != nullptr);
        if (what == "register") {
            Value user = m.loginAnswersNobody ? Value{{"handle", "nobody"}} : userView(m, m.meBid);
            return ServiceDouble::ok(user).withHeader("Set-Cookie", SigningServiceDouble::sessionCookie(m.token));
        }
        if (what == "edit" && m.editAnswer) return ServiceDouble::ok(*m.editAnswer);
        if (what == "edit" && m.users.count(m.meBid)) {
            Value& me = m.users[m.meBid];
            for (const auto& [key, value] : *json->ifDictionary())
                if (key != "password" && key != "userId" && key != "bid") me.set(key, value);
        }
        return ServiceDouble::ok(userView(m, m.meBid));
    }
    if (method == "GET" && what == "forget") {
        const std::string email = r.param("email");
        m.forgotten.push_back(email);
        return ServiceDouble::ok(Value(!email.empty() && m.accounts.count(email) > 0));
    }
    if (method == "PUT" && what == "followRandom") {
        const std::string count = r.param("count");
        if (count.empty()) return olderdouble_detail::badRequest("followRandom without count");
        if (m.refuseFollowRandom) return ServiceDouble::failure("500", "cannot follow now");
        m.followRandomCounts.push_back(std::stoll(count));
        return ServiceDouble::ok();
    }
    if (method == "POST" && what == "signIcon") {
        Value body = olderdouble_detail::jsonBody(r);
        if (!body["md5"].isString() || !body["length"].isNumber()) {
            return olderdouble_detail::badRequest("an icon ticket needs md5 and length");
        }
        m.iconTickets.push_back(body);
        return ServiceDouble::ok(
            ticketFor(body, "iconTicket", "avatars/" + std::to_string(m.nextId++) + ".jpg", m));
    }
    if (method == "POST" && what == "changeIcon") {
        if (r.param("icon").empty()) return olderdouble_detail::badRequest("changeIcon without icon");
        m.changedIcons.push_back(r.param("icon"));
        return ServiceDouble::ok();
    }
    if (method == "DELETE" && what == "me") {
        m.accountDeleted = true;
        return ServiceDouble::ok();
    }
    if (method == "GET" && what == "findHandle") {
        const std::string handle = r.param("handle");
        for (const auto& [bid, record] : m.users) {
            if (!handle.empty() && record["uniqueHandler"].stringValue() == handle) return ServiceDouble::ok(userView(m, bid));
        }
        return ServiceDouble::failure("20004", "no such handle");
    }
    if (method == "GET" && s.size() == 4) {
        const std::string bid = what == "me" ? m.meBid : what;
        Value user = userView(m, bid);
        if (user.isNull()) return ServiceDouble::failure("20004", "no such user");
        return ServiceDouble::ok(user);
    }
    return ServiceDouble::failure("404", "no such user route");
}

ServiceDouble::Answer OlderApiDouble::routeComments(const RecordedRequest& r, const std::vector<std::string>& s,
                                                    Model& m) {
    const std::string& method = r.method;
    if (method == "GET" && s.size() == 4 && s[3] == "listByKlippetId") {
        Value rows = m.comments[r.param("klippetId")];
        if (rows.isNull()) rows = Value::array();
        return ServiceDouble::ok(olderdouble_detail::pageOf(rows));
    }
    if (method == "POST" && s.size() == 3) {
        Value body = olderdouble_detail::jsonBody(r);
        if (!body["commentText"].isString() || !body["targetId"].isNumber()) {
            return olderdouble_detail::badRequest("a comment needs text and a target");
        }
        const int64_t id = m.nextId++;
        Value comment = body;
        comment.set("commentId", id);
        comment.set("bid", "c" + std::to_string(id));
        comment.set("index", id);
        m.comments[body["targetId"].stringValue()].push_back(comment);
        return ServiceDouble::ok(comment);
    }
    if (s.size() == 4 && method == "DELETE") {
        for (auto& [klippet, rows] : m.comments) {
            if (!rows.isArray()) continue;  // a klippet only listed (an empty entry)
            Value kept = Value::array();
            for (const auto& c : *rows.ifArray()) {
                if (c["bid"].stringValue() != s[3]) kept.push_back(c);
            }
            rows = kept;
        }
        return ServiceDouble::ok();
    }
    if (s.size() == 5 && s[4] == "like") {
        if (method == "PUT") m.likedComments.insert(s[3]);
        if (method == "DELETE") m.likedComments.erase(s[3]);
        return ServiceDouble::ok();
    }
    if (s.size() == 5 && method == "POST" && (s[4] == "feature" || s[4] == "unfeature")) {
        if (s[4] == "feature") m.featuredComments.insert(s[3]);
        else m.featuredComments.erase(s[3]);
        return ServiceDouble::ok();
    }
    return ServiceDouble::failure("404", "no such comment route");
}

ServiceDouble::Answer OlderApiDouble::routeTags(const RecordedRequest& r, const std::vector<std::string>& s,
                                                Model& m) {
    const std::string tag = r.param("tag");
    if (s.size() == 3 && r.method == "GET") {
        auto it = m.tags.find(tag);
        if (it == m.tags.end()) return ServiceDouble::ok();  // an answer without a hashtag
        Value t = it->second;
        t.set("followed", m.followedTags.count(tag) > 0);
        return ServiceDouble::ok(t);
    }
    if (s.size() == 4 && s[3] == "follow") {
        if (tag.empty()) return olderdouble_detail::badRequest("no tag");
        if (r.method == "PUT") m.followedTags.insert(tag);
        if (r.method == "DELETE") m.followedTags.erase(tag);
        return ServiceDouble::ok();
    }
    return ServiceDouble::failure("404", "no such hashtag route");
}

std::optional<ServiceDouble::Answer> OlderApiDouble::routePeople(const RecordedRequest& r, const std::string& what,
                                                                 Model& m) {
    auto lower = [](std::string text) {
        for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    auto rowsOf = [&](const auto& bids) {
        Value rows = Value::array();
        for (const auto& bid : bids)
            if (m.users.count(bid)) rows.push_back(userView(m, bid));
        return ServiceDouble::ok(olderdouble_detail::pageOf(rows));
    };
    if (r.method == "GET" && what == "featured") return rowsOf(m.featured);
    if (r.method == "GET" && what == "blocklist") return rowsOf(m.blocked);
    if (r.method == "GET" && what == "postnotifylist") return rowsOf(m.postNotify);
    if (r.method == "GET" && what == "bfflist") {
        std::vector<std::string> bids;
        for (const auto& [bid, user] : m.users)
            if (m.bestFans.count(std::to_string(user["userId"].int64Value()))) bids.push_back(bid);
        return rowsOf(bids);
    }
    if (r.method == "GET" && what == "find") {
        const std::string nick = lower(r.param("nick"));
        m.searches.push_back(r.param("nick"));
        std::vector<std::string> bids;
        for (const auto& [bid, user] : m.users) {
            if (nick.empty()) break;
            if (lower(user["nickName"].stringValue()).find(nick) != std::string::npos ||
                lower(user["uniqueHandler"].stringValue()).find(nick) != std::string::npos)
                bids.push_back(bid);
        }
        return rowsOf(bids);
    }
    if (r.method == "GET" && what == "findHandles") {
        const std::string handle = lower(r.param("handle"));
        m.handleSearches.push_back(r.param("handle"));
        if (m.refuseHandleSearch) return ServiceDouble::failure("500", "cannot search now");
        if (handle.empty()) return rowsOf(m.featured);
        std::vector<std::string> bids;
        for (const auto& [bid, user] : m.users)
            if (lower(user["uniqueHandler"].stringValue()).find(handle) != std::string::npos) bids.push_back(bid);
        return rowsOf(bids);
    }
    if (r.method == "GET" && what == "socialFollowing") {
        if (r.param("socialId").empty() || r.param("socialToken").empty())
            return olderdouble_detail::badRequest("socialFollowing without the account");
        const bool onService = r.param("pageSize") == "10";
        Value rows = Value::array();
        auto it = m.socialFriends.find(r.param("social"));
        if (it != m.socialFriends.end() && it->second.isArray()) {
            for (const auto& row : *it->second.ifArray()) {
                const std::string bid = row["bid"].stringValue();
                if (bid.empty() == onService) continue;
                Value out{{"socialUser", row["socialUser"]}};
                if (!bid.empty()) out.set("userBasic", userView(m, bid));
                rows.push_back(out);
            }
        }
        return ServiceDouble::ok(olderdouble_detail::pageOf(rows));
    }
    if (r.method == "PUT" && (what == "followAllFeatured" || what == "followAllSocialFriends")) {
        if (r.param("count").empty()) return olderdouble_detail::badRequest("follow-all without count");
        if (m.refuseFollowAll) return ServiceDouble::failure("500", "cannot follow now");
        m.followAlls.push_back(what);
        std::vector<std::string> bids = m.featured;
        if (what == "followAllSocialFriends") {
            bids.clear();
            for (const auto& [network, rows] : m.socialFriends)
                if (rows.isArray())
                    for (const auto& row : *rows.ifArray())
                        if (!row["bid"].stringValue().empty()) bids.push_back(row["bid"].stringValue());
        }
        for (const auto& bid : bids)
            if (bid != m.meBid && m.users.count(bid)) m.follows.insert({m.meBid, bid});
        return ServiceDouble::ok();
    }
    return std::nullopt;
}

}  // namespace rh::test
