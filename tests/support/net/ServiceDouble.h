// ServiceDouble: the service's REST API as tests meet it, on a LoopbackServer.
//
// Every answer of the API is an envelope:
//   {"success": true | false, "errorCode": "<text>", "errorMsg": "...", "errorTitle": "...", "result": ...}
// with "success" a JSON boolean (the older pipeline reads it as the text "true", the newer as 1). Endpoints are registered by method and path relative to the
// base address ("rest/v2/time"); each later issue adds the endpoints it needs. A handler sees the
// recorded request and answers an Answer (an envelope by default, or any status and body).
// Unregistered paths answer 404 with a failed envelope.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/net/LoopbackServer.h"
#include "platform/base/Value.h"

namespace rh::test {

class ServiceDouble {
public:
    struct Answer {
        int status = 200;
        Value body;  // written as JSON
        std::vector<std::pair<std::string, std::string>> headers;
        std::string contentType = "application/json";

        Answer& withHeader(std::string name, std::string value) {
            headers.emplace_back(std::move(name), std::move(value));
            return *this;
        }
    };
    using Handler = std::function<Answer(const RecordedRequest&)>;

    // Plain HTTP, or HTTPS presenting `identity`.
    ServiceDouble();
    // `keptPort`: a server that keeps its address across restarts (LoopbackServer).
    explicit ServiceDouble(const TlsIdentity& identity, std::optional<int> keptPort = std::nullopt);
    ~ServiceDouble();

    LoopbackServer& server() { return *server_; }
    // "http://127.0.0.1:<port>/" (or with another host name).
    std::string baseUrl(const std::string& host = "127.0.0.1") const { return server_->baseUrl(host); }

    // Envelopes.
    static Value envelope(bool success, Value result = Value(), std::string errorCode = {}, std::string errorMsg = {},
                          std::string errorTitle = {});
    static Answer ok(Value result = Value());
    static Answer failure(std::string errorCode, std::string errorMsg = {}, std::string errorTitle = {},
                          int status = 200);

    // Registers (or replaces) the handler of `method` + `path` ("rest/v2/users/me"; a leading "/"
    // is optional; a path ending in "/*" also matches everything below it).
    void endpoint(const std::string& method, const std::string& path, Handler handler);
    // Shorthands: always the same answer.
    void answer(const std::string& method, const std::string& path, Answer answer);
    void answerOk(const std::string& method, const std::string& path, Value result = Value());
    void answerFailure(const std::string& method, const std::string& path, std::string errorCode,
                       std::string errorMsg = {}, std::string errorTitle = {});

    // What answers a path no endpoint takes (by default the 404 above).
    void setFallback(Handler handler);
    // Called after every answer, on the server's thread, with the time the handler took.
    using Observer = std::function<void(const RecordedRequest&, const Answer&, double seconds)>;
    void setObserver(Observer observer);

    // Requests that reached the double, oldest first (all methods and paths).
    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;

private:
    void install();
    std::optional<Handler> find(const std::string& method, const std::string& path) const;

    std::unique_ptr<LoopbackServer> server_;
    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    Handler fallback_;
    Observer observer_;
};

}  // namespace rh::test
