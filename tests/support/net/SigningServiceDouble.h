// SigningServiceDouble: the service double with the checks of the service's gateway in front of its
// endpoints, for the request pipelines' tests.
//
// Requests to the service's own hosts (the Host field equal to the domain or under it on a dot
// boundary) are checked before their endpoint answers:
//   - "X-Request-Sign2" present: the newer signature, "<ms>:<hex>" = HMAC-SHA256(key,
//     "<ms>\n" + the compact sorted JSON {"app": {...}} rebuilt from the request's own fields);
//   - else a GET passes unsigned;
//   - else "X-Request-Time" and "X-Request-Sign" = md5(nonce$time$METHOD$decoded-path$key), the
//     nonce being "slider-show-cookie" when not empty, else "-r".
// A bad or missing signature is refused with the failed envelope "10401"; a time further than the
// allowed skew from the double's clock with "56001". Both digests are computed here with OpenSSL
// directly, apart from the app's own helpers. Requests to other hosts are not checked.
//
// Also: the server clock's time endpoint, the music library's envelope, and the routes of the newer
// data layer (serveDataLayer) over a state that tests fill and read (configuration items, klippets,
// accounts and sessions, users and relationships, notifications, the music catalogue, device
// bindings). Older routes a test registers on the same paths see the same state through
// withDataLayer.
//
// Handlers run on the server's threads; the recorded checks are read under a lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/net/ServiceDouble.h"

namespace rh::test {

class SigningServiceDouble {
public:
    struct Secrets {
        std::string signingKey;
        std::string domain;
        double allowedSkewSeconds = 300;
    };
    enum class SignatureKind { None, Older, Newer };
    struct Check {
        std::string method;
        std::string target;
        std::string host;
        bool ownHost = false;
        SignatureKind kind = SignatureKind::None;
        bool passed = true;
        std::string reason;  // why it was refused
    };

    // `keptPort`: a server that keeps its address across restarts (LoopbackServer).
    SigningServiceDouble(const TlsIdentity& identity, Secrets secrets, std::optional<int> keptPort = std::nullopt);
    // Plain HTTP.
    explicit SigningServiceDouble(Secrets secrets);
    // Stops the service first, waiting for handlers already inside: they read the members below.
    ~SigningServiceDouble();

    ServiceDouble& service() { return service_; }
    LoopbackServer& server() { return service_.server(); }
    std::string baseUrl(const std::string& host) const { return service_.baseUrl(host); }

    // Registers an endpoint behind the checks.
    void endpoint(const std::string& method, const std::string& path, ServiceDouble::Handler handler);
    void answer(const std::string& method, const std::string& path, ServiceDouble::Answer answer);
    void answerOk(const std::string& method, const std::string& path, Value result = Value());

    // GET "rest/v2/time" (unchecked: the clock reads it unsigned): result = the double's clock in ms.
    void serveTime();
    // PUT "rest/v2/users/stat" (checked; "value" and "type" in the query): the draft-count report.
    // Answers success, or a failed envelope while setUserStatFails(true).
    void serveUserStat();
    void setUserStatFails(bool fails);
    // The double's clock runs this many seconds ahead of the machine's.
    void setClockOffsetSeconds(double seconds);
    double clockOffsetSeconds() const;

    // {"response": {"status": {"code", "message", "version"}, "songs": songs}, "result": result}
    static Value musicEnvelope(std::string message, std::string code = "0", Value result = Value());

    std::vector<Check> checks() const;
    void clearChecks();

    // The newer data layer's state. Paging: "pageNo" counts from 0.
    struct DataLayerState {
        std::map<std::string, Value> configItems;       // item key -> the item {"itemKey", "content"}
        Value klippets = Value::array();                // klippet records ("author"."bid" = owner)
        std::map<std::string, Value> users;             // bid -> user record ("bid", "userId", ...)
        std::map<std::string, std::string> passwords;   // e-mail or username -> password
        std::map<std::string, std::string> loginBids;   // e-mail or username -> bid
        std::map<std::string, std::string> sessions;    // token -> bid
        std::map<std::string, std::vector<std::string>> fans;       // bid -> bids of its fans
        std::map<std::string, std::vector<std::string>> following;  // bid -> bids it follows
        Value notifications = Value::array();
        Value priorityNotifications = Value::array();
        Value songs = Value::array();                   // catalogue rows ("title" is searched)
        std::vector<Value> boundDevices;                // the parameters of each binding
        int followAllFeaturedCalls = 0;
        int followAllSocialCalls = 0;
        int tokenCounter = 0;
        bool loginSetsCookie = true;           // the sign-in answer's Set-Cookie
        double loginCookieSeconds = 86400;     // its expiry from now
    };
    // Registers the newer data layer's routes (behind the checks):
    //   GET rest/v2/config (?key; unknown keys fail "30004"), GET rest/v2/klippets (the feed),
    //   GET rest/v2/klippets/owned, GET 1.1/search ({"status": {...}, "results": [...]}, no envelope),
    //   POST login.do (a wrong password fails "20002"; success answers the user and sets the cookie
    //   "VARODU_VORI_ZARIVU" = a new token, expiring in a day, for the API host),
    //   GET rest/users/me | rest/users/<bid> | rest/users/0?myself=<userId>, GET rest/users/fanslist
    //   and followlist, PUT rest/users/followAllFeatured and followAllSocialFriends, GET
    //   rest/v2/users/listUserAllNotifications and listUserPriorityNotifications, GET
    //   rest/users/binddevice. Routes that need sign-in fail "10001" unless "slider-show-cookie" is a
    //   known session token.
    void serveDataLayer();
    void withDataLayer(const std::function<void(DataLayerState&)>& change);
    DataLayerState dataLayer() const;
    // An item whose "content" is `content` as JSON text (a string stays as it is).
    void setConfigItem(const std::string& key, const Value& content);
    // An account that can sign in, and its user record (which must carry "bid").
    void addAccount(const std::string& login, const std::string& password, const Value& user);
    // A session token for a user record (added to the users).
    void addSession(const std::string& token, const Value& user);
    // The Set-Cookie value that signs in with `token` ("VARODU_VORI_ZARIVU=<token>; ...").
    static std::string sessionCookie(const std::string& token, double secondsFromNow = 86400);

    // The checks themselves; nullopt when the request passes, else the refusal's reason.
    static bool isOwnHost(std::string host, std::string domain);
    std::optional<std::string> verify(const RecordedRequest& request, Check& check) const;
    static std::string md5HexIndependent(const std::string& text);
    static std::string hmacSha256HexIndependent(const std::string& key, const std::string& text);
    static std::string percentDecodeIndependent(const std::string& text);

private:
    ServiceDouble::Answer checked(const RecordedRequest& request, const ServiceDouble::Handler& handler);

    ServiceDouble service_;
    Secrets secrets_;
    mutable std::mutex mu_;
    std::vector<Check> checks_;
    mutable std::mutex dataMu_;
    DataLayerState data_;
    double clockOffset_ = 0;
    bool userStatFails_ = false;
};

}  // namespace rh::test
