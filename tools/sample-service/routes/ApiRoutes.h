// ApiRoutes: the service's API over the stored world (store/WorldStore.h), for both request
// pipelines of the app, and the music host's catalogue searches.
//
// Every answer of the API is the envelope {"success", "errorCode", "errorMsg", "errorTitle",
// "result"}; lists are pages {"content", "totalElements", "number", "size", ...} or plain arrays
// where the app reads them so. Pages count from 1 ("pageNo"); anchored lists go by "offset".
// Records carry the keys the app's mappings read (klippets with their "author" and "track", users
// with their counts and their relation to the signed-in user, comments with "commentBy",
// notifications with "notifyBy"); counts are counted from the stored rows on every answer.
//
// The signed-in user is the session named by the "slider-show-cookie" header; a route that needs
// one fails "10001" without it. An unknown route answers 404 with an error naming it; bad input
// (a body that is not the JSON asked for, an unknown id) fails with an error that says what is
// wrong and changes nothing.
//
// Thread-safe: handlers run on the server's threads; the store orders the changes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Value.h"
#include "support/net/LoopbackServer.h"

namespace rh::sample {

class WorldStore;
namespace routes_detail {
struct RouteRequest;
}

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct RoutesSettings {
    // The instant-messaging account of a user id ("directAccount", "directPassword"), made on the
    // first call.
    using ImAccounts = std::function<std::pair<std::string, std::string>(int64_t userId)>;
    std::string mediaBase;        // "https://media.<domain>:<port>/media/"
    std::string mediaFolder;      // the folder served under mediaBase (the uploads land in "up/")
    std::string storageEndpoint;  // where upload tickets point
    std::string cookieDomain;     // the session cookie's domain
    ImAccounts imAccounts;
};

class ApiRoutes {
public:
    ApiRoutes(WorldStore& store, RoutesSettings settings);

    // The answer of an API request ("rest/...", "v2/...", "login.do").
    Reply answer(const test::RecordedRequest& request);
    // The music host's catalogue ("search", "search/it", "1.1/search", "lookup").
    Reply answerMusic(const test::RecordedRequest& request);
    // The messaging API ("rest/direct/user/..."): the caller's messaging account, what relates it
    // to another user, whether it may write to them, and the people it can write to.
    Reply answerMessaging(const test::RecordedRequest& request);
    // What the world's people write back to a chat message the account sent them (a text or a
    // picture; none to commands and group messages): one short text from the receiver.
    static std::vector<Value> chatAnswers(const Value& message);

    // A file the storage host kept: the klippet that awaits it, once the app confirms it, is
    // published (see "uploaded").
    static bool isTicketPath(const std::string& path);

    static Value envelope(bool success, Value result, const std::string& code = {}, const std::string& message = {});
    static Reply json(const Value& body, int status = 200);
    static Reply ok(Value result = Value());
    static Reply failure(const std::string& code, const std::string& message, int status = 200);

private:
    using Request = routes_detail::RouteRequest;
    Reply route(const Request& r);
    Reply klippets(const Request& r);
    Reply users(const Request& r);
    Reply comments(const Request& r);
    Reply tags(const Request& r);
    Reply tracks(const Request& r);
    Reply config(const Request& r);
    Reply signIn(const Request& r);
    Reply profile(const Request& r, bool registering);
    Reply postKlippet(const Request& r);
    Reply report(const Request& r);
    Reply messaging(const Request& r);

    Value user(const std::string& bid, const std::string& viewer);
    Value users(const std::vector<Value>& rows, const std::string& viewer, const char* column = "bid");
    Value klippet(const Value& row, const std::string& viewer);
    Value klippetList(const std::string& where, std::vector<Value> args, const std::string& order,
                      const std::string& viewer, int64_t limit, int64_t offset);
    int64_t klippetCount(const std::string& where, std::vector<Value> args, const std::string& viewer);
    Value track(int64_t trackId, const std::string& viewer);
    Value tag(const std::string& name, const std::string& viewer);
    Value comment(const Value& row, const std::string& viewer);
    Value notificationRows(const std::string& viewer, bool priorityOnly, int64_t limit, int64_t offset);
    Value tickets(const Value& asked, int64_t klippetId);
    std::string media(const std::string& path) const;
    std::string newSession(const std::string& bid);

    WorldStore& store_;
    RoutesSettings settings_;
};

}  // namespace rh::sample
