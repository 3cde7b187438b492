// RHClient: an older API client. There is one shared client per server; each sends RHRequests to its
// server and reports each outcome to the request's blocks: exactly one of them, once, on the main
// queue.
//
// For every request, under a lock on the client (so two requests never interleave their set-up):
// the descriptor set (the client's envelope descriptor first, then the request's own), the body form,
// the header fields (the request's own, then the common fields, which win), the liked-state fix of
// klippet answers, and the HTTP request of the request type. Signing runs on the client's signing
// queue (at most 5 at once) with the process-wide signer; each signed request is then started from
// the main queue, so requests start in the order their signing finishes. The answer is mapped on the
// mapping queue into the store of the client's object manager; the rows are visible in the store's
// main-queue context when the success block runs. Then the envelope is checked: the object the
// envelope descriptor mapped (the root for own-API clients, "response" for music clients). An
// envelope that does not report success becomes app error 3 carrying the server's code, message and
// title. An answer without an envelope counts as a success. A status outside 200-299 fails with the
// HTTP layer's response error: at once, unless a descriptor of the request accepts any status, in
// which case its rows are mapped into the store first. Every failure also goes to the central
// error handler.
//
// Own hosts (the service's domain and the hosts under it, see RHOQuillonChristmas::isOwnHost) get the
// session token in "slider-show-cookie", and only over HTTPS; every other request carries it empty.
// Own-API clients sign; music-envelope clients (music library, outside catalogues) never do.
//
// Server trust is judged by RHSecurityPolicy for every host.
//
// Threads: enqueueRequest may be called on any thread. The clients live for the process once made
// (tests drop them with resetForTesting).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/RHRequest.h"
#include "platform/base/Url.h"
#include "platform/dispatch/Queues.h"
#include "platform/mapping/ObjectManager.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/HttpSession.h"
#include "store/RHObjectManagers.h"

namespace rh {

class ManagedObjectContext;
class RHClient;

enum class RHClientType : int {
    SocialResponse = 1,  // answers in the own-API envelope RHSocialResponse
    MusicResponse = 2,   // answers in the music envelope MusicResponse
};

// The most signings one client runs at once.
inline constexpr int kMaxConcurrentSignings = 5;

// One enqueued request on its way: built, signed, sent, mapped, reported. Cancel from any thread:
// the request then fails once with Error::cancelled() (unless its outcome was already reported).
class RHObjectRequestOperation : public std::enable_shared_from_this<RHObjectRequestOperation> {
public:
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isFinished() const { return finished_.load(); }
    // The HTTP request as built, and signed once signing ran (a copy).
    HttpRequest urlRequest() const;

private:
    friend class RHClient;
    struct Plan;
    RHObjectRequestOperation(std::shared_ptr<RHRequest> request, std::unique_ptr<Plan> plan);
    void sign();
    void start();
    void didReceive(Result<HttpResult> result);
    void didMap(Result<MappingResult> result);
    void succeed(MappingResult result);
    void fail(Error error);

    mutable std::mutex mu_;
    std::shared_ptr<RHRequest> request_;  // dropped once the outcome is reported
    std::unique_ptr<Plan> plan_;
    HttpRequest urlRequest_;
    // Only to cancel it: the task's completion owns this operation until it ran, so the operation
    // must not own the task (the two would keep each other alive whenever that completion is
    // dropped unrun, e.g. with the main loop it was posted to).
    WeakHttpTask task_;
    std::optional<Error> signingError_;  // the request could not be signed: it is not sent
    std::optional<Error> statusError_;   // a status outside 2xx that an "any status" mapping took
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

class RHClient : public std::enable_shared_from_this<RHClient> {
public:
    // The clients, each made on first use with its base address (RHObjectManagerAddresses).
    static std::shared_ptr<RHClient> socialClient();  // API host, own-API envelope, server-data store
    static std::shared_ptr<RHClient> sharedClient() { return socialClient(); }
    static std::shared_ptr<RHClient> serverLocalClient();  // API host, own-API envelope, own-data store
    static std::shared_ptr<RHClient> opsClient();           // operations host, own-API envelope
    static std::shared_ptr<RHClient> echoNestClient();      // outside developer API, music envelope
    static std::shared_ptr<RHClient> itunesClient();        // outside catalogue, music envelope
    static std::shared_ptr<RHClient> musicServerClient();   // music library, music envelope
    static std::shared_ptr<RHClient> musicUnifiedServerClient() { return musicServerClient(); }
    static std::shared_ptr<RHClient> musicResourceServerClient();  // music resources, own-API envelope

    // Cancels every operation of every client (each still fails once with Error::cancelled() on the
    // main queue), then drops the clients, the shared HTTP session (cancelling what else runs on it)
    // and the signer (with its switch).
    static void resetForTesting();
    // The next session also trusts these roots and sends these host names to these addresses.
    static void configureSessionForTesting(std::vector<Bytes> additionalTrustedRoots,
                                           std::vector<std::pair<std::string, std::string>> hostOverrides);
    // The HTTP session every older client sends through (made on first use with the pinning policy).
    static std::shared_ptr<HttpSession> session();

    RHClient(RHClientKind kind, std::string serverURL, RHClientType clientType);
    virtual ~RHClient();

    RHClientKind kind() const { return kind_; }
    const std::string& serverURL() const { return serverURL_; }
    RHClientType clientType() const { return clientType_; }
    // Whether this client's requests go through the signer (own-API clients).
    bool signsRequests() const { return clientType_ == RHClientType::SocialResponse; }

    // The mapping side, injected by the store owner; asked before it is set, the client takes it from
    // RHCoreDataManager (which opens the stores), so a request sent early is sent, not lost.
    std::shared_ptr<ObjectManager> objectManager();
    void setObjectManager(std::shared_ptr<ObjectManager> manager);

    OperationQueue& encryptQueue() { return encryptQueue_; }

    // Sends the request (see the header comment). Answers the running operation, or null when the
    // request was refused (no path, an unknown request type: app error 7 to the failure block and the
    // error handler; nothing sent).
    std::shared_ptr<RHObjectRequestOperation> enqueueRequest(const std::shared_ptr<RHRequest>& request);

    // YES: sign on the signing queue. NO: sign on the calling thread and start at once.
    virtual bool shouldDispatch() const { return true; }

    // Which clients' common header set: the older clients send "country" and "timezone" and leave
    // out an unknown "network"; the newer clients (RHOBaseClient) send neither zone field and
    // "network" "" when it is unknown.
    enum class HeaderSet { Older, Newer };
    // The common header fields of a request to `url` as they are now, with `token` as the session
    // token (sent only to own hosts over HTTPS).
    static HttpHeaders commonHeaders(const Url& url, const std::string& token, HeaderSet set = HeaderSet::Older);
    // The "network" header value: "WiFi" on Wi-Fi, else the radio technology's name without its
    // "CTRadioAccessTechnology" prefix ("" without a radio).
    static std::string networkHeaderValue();

    // The liked-state fix: applies to paths containing "v2/klippets/" but not "count".
    static bool needsLikedStateFix(std::string_view path);
    // Rows of "result" (a list) or "result"."content" (a list) whose stored klippet (by "bid", in
    // `context`) is liked get "liked" 1 and, when "likedNum" is 0 or missing, "likedNum" 1.
    static Value applyLikedStateFix(Value answer, ManagedObjectContext& context);

private:
    void fail(const std::shared_ptr<RHRequest>& request, Error error);

    const RHClientKind kind_;
    const std::string serverURL_;
    const RHClientType clientType_;
    std::mutex mu_;  // held through the whole set-up of one request
    std::shared_ptr<ObjectManager> objectManager_;
    // The operations not yet finished (pruned on each enqueue), so a reset can cancel them.
    std::vector<std::weak_ptr<RHObjectRequestOperation>> operations_;
    OperationQueue encryptQueue_;
};

}  // namespace rh
