/*
 * Answers HTTP requests from a table of handlers keyed by method and path, which can be changed
 * while the server runs. One catch-all route per HTTP method looks up the handler for each
 * request, falls back to a settable handler or a 404 envelope, tells the observer, then writes the
 * Answer to the response. The table, fallback and observer are shared between the registering
 * thread and the server's threads, so mu_ guards them; it is released before any of them is
 * called.
 */
#include "support/net/ServiceDouble.h"

#include <chrono>

namespace rh::test {

namespace {

std::string normalise(std::string path) {
    // Strips one slash only, so "/rest/v2/time" and "rest/v2/time" become the same key.
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    return path;
}

}  // namespace

ServiceDouble::ServiceDouble() : server_(std::make_unique<LoopbackServer>()) { install(); }

ServiceDouble::ServiceDouble(const TlsIdentity& identity, std::optional<int> keptPort)
    : server_(std::make_unique<LoopbackServer>(identity, keptPort)) {
    install();
}

// Stops the server while the handler table and mutex still exist. Members are destroyed in reverse
// order, so server_ would otherwise outlive the state its routes read.
ServiceDouble::~ServiceDouble() { server_->stop(); }

Value ServiceDouble::envelope(bool success, Value result, std::string errorCode, std::string errorMsg,
                              std::string errorTitle) {
    Value v = Value::dictionary();
    v.set("success", success);  // a JSON boolean, as the service writes it
    v.set("errorCode", std::move(errorCode));
    v.set("errorMsg", std::move(errorMsg));
    v.set("errorTitle", std::move(errorTitle));
    v.set("result", std::move(result));
    return v;
}

ServiceDouble::Answer ServiceDouble::ok(Value result) {
    Answer a;
    a.body = envelope(true, std::move(result));
    return a;
}

ServiceDouble::Answer ServiceDouble::failure(std::string errorCode, std::string errorMsg, std::string errorTitle,
                                             int status) {
    Answer a;
    a.status = status;
    a.body = envelope(false, Value(), std::move(errorCode), std::move(errorMsg), std::move(errorTitle));
    return a;
}

void ServiceDouble::endpoint(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mu_);
    handlers_[{method, normalise(path)}] = std::move(handler);
}

void ServiceDouble::answer(const std::string& method, const std::string& path, Answer a) {
    // The lambda keeps its own copy and returns a fresh one per request, so an answer can be
    // served repeatedly.
    endpoint(method, path, [a](const RecordedRequest&) { return a; });
}

void ServiceDouble::answerOk(const std::string& method, const std::string& path, Value result) {
    answer(method, path, ok(std::move(result)));
}

void ServiceDouble::answerFailure(const std::string& method, const std::string& path, std::string errorCode,
                                  std::string errorMsg, std::string errorTitle) {
    answer(method, path, failure(std::move(errorCode), std::move(errorMsg), std::move(errorTitle)));
}

std::vector<RecordedRequest> ServiceDouble::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    std::string wanted = "/" + normalise(path);
    for (auto& r : server_->requests()) {
        if (r.path == wanted) out.push_back(std::move(r));
    }
    return out;
}

std::optional<ServiceDouble::Handler> ServiceDouble::find(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mu_);
    std::string p = normalise(path);
    auto it = handlers_.find({method, p});
    // An exact route wins over any prefix route. The handler is returned as a copy, so it can run
    // after the lock is gone even if its entry is replaced.
    if (it != handlers_.end()) return it->second;
    // Prefix routes: "rest/v2/users/*".
    std::optional<Handler> best;
    size_t bestLength = 0;
    for (const auto& [key, handler] : handlers_) {
        const auto& [m, route] = key;
        // The size test comes first because size() - 2 would wrap around for a shorter route.
        if (m != method || route.size() < 2 || route.compare(route.size() - 2, 2, "/*") != 0) continue;
        std::string prefix = route.substr(0, route.size() - 1);
        if (p.compare(0, prefix.size(), prefix) == 0 && prefix.size() > bestLength) {
            best = handler;
            bestLength = prefix.size();
        }
    }
    return best;
}

void ServiceDouble::setFallback(Handler handler) {
    // An empty function brings back the default 404 answer.
    std::lock_guard lock(mu_);
    fallback_ = std::move(handler);
}

void ServiceDouble::setObserver(Observer observer) {
    std::lock_guard lock(mu_);
    observer_ = std::move(observer);
}

void ServiceDouble::install() {
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
        std::string m = method;
        // The method name is captured by value because the lambda outlives the loop.
        server_->route(m, ".*", [this, m](const httplib::Request& req, httplib::Response& res) {
            auto handler = find(m, req.path);
            Handler fallback;
            Observer observer;
            {
                // Starts after find() has returned, since find() takes the same non-recursive
                // mutex. Calling the copies unlocked lets a handler register endpoints itself
                // without deadlocking.
                std::lock_guard lock(mu_);
                fallback = fallback_;
                observer = observer_;
            }
            const auto started = std::chrono::steady_clock::now();
            const RecordedRequest described = LoopbackServer::describe(req);
            Answer a = handler    ? (*handler)(described)
                       : fallback ? fallback(described)
                                  : failure("404", "no such endpoint", {}, 404);
            if (observer)
                observer(described, a, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            res.status = a.status;
            for (const auto& [k, v] : a.headers) res.set_header(k, v);
            // A string body goes out as it is, without JSON quotes, so a handler can send raw
            // text; any other Value is serialised.
            res.set_content(a.body.isString() ? *a.body.ifString() : a.body.toJson(), a.contentType.c_str());
        });
    }
}

}  // namespace rh::test
