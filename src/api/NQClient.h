// NQClient: the newer request pipeline's client, a template whose hooks each server's subclass fills
// in (base address, session set-up, serializer set-up, common headers, signing, login state, answer
// envelope). It sends NQRequests over two HTTP sessions of its own (`manager` for data and multipart
// requests, answers decoded as JSON; `downloadFileManager` for downloads) and reports exactly one
// outcome per send to the request: its success block or its failure block (and, for failures of
// requests with shouldAutoHandleError, the client's error handler).
//
// Enqueueing, in order:
//   1. `path` becomes the absolute address: resolved against `serverURL` by RFC 3986 ("rest/x"
//      against "https://h/" gives "https://h/rest/x"; "/x" replaces the base's path; an absolute
//      URL stays). A path that does not resolve becomes unset.
//   2. willEnqueueRequest (headers are computed here, on the enqueueing thread).
//   3. An error already on the request (set by the hook, or left from an earlier send: a failed
//      request enqueued again fails at once with its old error) -> the error path.
//   4. No path -> pipeline error 6.  5. loginRequired and !isUserLoggedIn -> pipeline error 4.
//   6. Otherwise sent: as a download (NQDownloadRequest) or as a data / multipart request.
// Rejections (3-5) and requests that cannot be built run the failure block on the caller's thread
// before enqueueRequest returns; the error handler runs on the main thread (directly when the
// caller is the main thread, else through the main queue).
//
// A sent request: parameters by encoding (GET, HEAD and DELETE in the query, joined with "&" when
// the path already has one), then the request's header fields, then processURLRequest (signing),
// then the task. The answer must be a 2xx JSON answer (else the HTTP layer's error, whose body is
// logged with "Network fail"; never the request's body). On the main queue: the pre-mapping block on
// a copy, errorInResponse, the mapping block on a copy, the success block. A mapping block that
// throws or answers an error fails the request with pipeline error 7.
//
// Downloads: a plain GET of the path (no header fields, no signing). The destination is the file
// path under "destinationURL" in params; else the mapping block's "destinationURL" (it gets the
// temporary file under "targetPath" and the answer under "responseKey"; it runs on the download
// session's network thread); else a new file in the app's temporary folder. An answer outside 2xx
// is a failure (nothing is kept). Download errors go to the failure block only, never the handler.
//
// Progress blocks run on the global queue, off the main thread; completions on the main queue.
//
// Instances: one per class, made on first use of sharedInstance<T>() under the registry's lock (a
// subclass may keep its own single instance instead). A client lives for the process once made
// (tests drop the registry with resetForTesting).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "api/NQRequest.h"
#include "api/RHErrorHandler.h"
#include "platform/net/HttpSession.h"

namespace rh {

class RequestSerializer;

// What a client hands failed requests to (name as the product spells it).
using NQErrorHandleProtocal = RHErrorHandling;

inline constexpr std::string_view kNQManagerSessionName = "nq.manager";
inline constexpr std::string_view kNQDownloadSessionName = "nq.download";

class NQClient : public std::enable_shared_from_this<NQClient> {
public:
    virtual ~NQClient();
    NQClient(const NQClient&) = delete;
    NQClient& operator=(const NQClient&) = delete;

    // The single instance of T from the process-wide registry, made on first use (under the
    // registry's lock, so racing first uses make one instance).
    template <class T>
    static std::shared_ptr<T> sharedInstance() {
        return std::static_pointer_cast<T>(
            registryInstance(typeid(T), []() -> std::shared_ptr<NQClient> { return makeClient<T>(); }));
    }
    // A new client of class T, set up (base address, sessions) but not entered in the registry.
    template <class T>
    static std::shared_ptr<T> makeClient() {
        std::shared_ptr<T> client(new T());
        client->init();
        return client;
    }
    // Empties the registry (clients already handed out keep working) and the test session set-up.
    static void resetForTesting();
    // Sessions made from now on also trust these roots and send these host names to these addresses.
    static void configureSessionsForTesting(std::vector<Bytes> additionalTrustedRoots,
                                            std::vector<std::pair<std::string, std::string>> hostOverrides);

    // Sends the request (see the header comment). Any thread.
    void enqueueRequest(const std::shared_ptr<NQRequest>& request);

    // "GET", "POST", "DELETE", "PUT", "PATCH", "HEAD" for 0 to 5; nullopt otherwise.
    static std::optional<std::string> nameForRequestMethod(unsigned method);

    const std::string& serverURL() const { return serverURL_; }
    std::shared_ptr<NQErrorHandleProtocal> errorHandler() const;
    void setErrorHandler(std::shared_ptr<NQErrorHandleProtocal> handler);
    const std::shared_ptr<HttpSession>& manager() const { return manager_; }
    const std::shared_ptr<HttpSession>& downloadFileManager() const { return downloadFileManager_; }

protected:
    NQClient();
    // The creation steps: serverURL from serverBaseURL(), then both sessions, each configured
    // through configureManager first.
    void init();

    // Hooks (the base versions do nothing, answer "", YES or no error).
    virtual std::string serverBaseURL() const { return {}; }
    // Called twice while the client is made: for `manager` (configuration.name kNQManagerSessionName),
    // then for `downloadFileManager` (kNQDownloadSessionName).
    virtual void configureManager(HttpSession::Configuration& /*configuration*/) {}
    virtual void configureSerializer(RequestSerializer& /*serializer*/) {}
    virtual void willEnqueueRequest(NQRequest& /*request*/) {}
    virtual bool isUserLoggedIn() const { return true; }
    // A failed status fails the request with that error; it is never sent.
    virtual Status processURLRequest(HttpRequest& /*request*/) { return {}; }
    virtual std::optional<Error> errorInResponse(const Value& /*answer*/) const { return std::nullopt; }

private:
    static std::shared_ptr<NQClient> registryInstance(std::type_index type,
                                                      std::shared_ptr<NQClient> (*make)());

    void handleNormalRequest(const std::shared_ptr<NQRequest>& request);
    void handleDownloadRequest(const std::shared_ptr<NQRequest>& request);
    void handleErrorInRequest(const std::shared_ptr<NQRequest>& request);
    void didReceive(const std::shared_ptr<NQRequest>& request, Result<JsonResult> result);
    void failRequest(const std::shared_ptr<NQRequest>& request, const Error& error);
    void reportToHandler(const NQRequest& request, const Error& error);

    std::string serverURL_;
    std::shared_ptr<HttpSession> manager_;
    std::shared_ptr<HttpSession> downloadFileManager_;
    mutable std::mutex mu_;  // errorHandler_
    std::shared_ptr<NQErrorHandleProtocal> errorHandler_;
};

}  // namespace rh
