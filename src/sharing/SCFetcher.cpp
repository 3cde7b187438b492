/*
 * Runs a request as a data task on one session that every fetcher shares, and hands the outcome to
 * a single callback. Both factory functions make a fetcher and go through start; the JSON one
 * wraps its callback in a step that turns the body into a dictionary or an error. The session is
 * built on first use, under the mutex that also guards the extra root certificates.
 */
#include "sharing/SCFetcher.h"

#include <mutex>

#include "sharing/SCAPIRequest.h"

namespace rh {

namespace sc_fetcher_detail {
struct SessionState {
    std::mutex mu;
    std::vector<Bytes> roots;
    std::shared_ptr<HttpSession> session;
};
SessionState& sessionState() {
    static SessionState* s = new SessionState;  // lives for the process
    return *s;
}
}  // namespace sc_fetcher_detail

std::shared_ptr<HttpSession> SCFetcher::session() {
    auto& s = sc_fetcher_detail::sessionState();
    std::lock_guard lock(s.mu);
    if (!s.session) {
        HttpSession::Configuration config;
        config.name = "snapchat";
        config.cookieStorage = nullptr;
        config.additionalTrustedCertificates = s.roots;
        s.session = HttpSession::create(std::move(config));
    }
    return s.session;
}

void SCFetcher::setTrustedRootsForTesting(std::vector<Bytes> roots) {
    auto& s = sc_fetcher_detail::sessionState();
    std::lock_guard lock(s.mu);
    s.roots = std::move(roots);
    // The roots are read only while a session is being built, so the old session has to go before
    // new roots count.
    s.session.reset();
}

void SCFetcher::start(const SCAPIRequest& request, RawCallback done) {
    auto task = session()->dataTask(request.request(), [self = shared_from_this(), done = std::move(done)](
                                                           Result<HttpResult> result) mutable {
        // The fetcher lives until its answer: the task's completion holds it.
        auto fetcher = std::move(self);
        // Tested when the answer arrives, so a cancel that comes too late to stop the task still
        // silences the callback.
        if (fetcher->cancelled_) return;
        done(std::move(result));
    });
    // Held weakly, because the task's completion already owns the fetcher and a strong handle
    // would close a cycle.
    task_ = WeakHttpTask(*task);
    task->resume();
}

std::shared_ptr<SCFetcher> SCFetcher::fetcherStartedForRequest(const SCAPIRequest& request, JsonCallback callback) {
    auto fetcher = std::make_shared<SCFetcher>();
    fetcher->start(request, [callback = std::move(callback)](Result<HttpResult> result) {
        if (!result.ok()) {
            callback(result.error());
            return;
        }
        const Bytes& body = result.value().body;
        auto parsed = Value::fromJson(std::string(body.begin(), body.end()));
        if (!parsed.ok()) {
            callback(parsed.error());
            return;
        }
        // Valid JSON such as [1] or 3 parses but is still refused.
        if (!parsed.value().isDictionary()) {
            callback(Error(kBaseErrorDomain, BaseErrorCode::Parse, "the answer is not a JSON object"));
            return;
        }
        callback(std::move(parsed).value());
    });
    return fetcher;
}

std::shared_ptr<SCFetcher> SCFetcher::fetcherStartedForRequestNoJSON(const SCAPIRequest& request, RawCallback callback) {
    auto fetcher = std::make_shared<SCFetcher>();
    fetcher->start(request, std::move(callback));
    return fetcher;
}

void SCFetcher::cancel() {
    cancelled_ = true;
    if (auto task = task_.lock()) task->cancel();
}

}  // namespace rh
