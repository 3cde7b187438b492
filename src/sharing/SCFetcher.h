// SCFetcher: one transfer of the Snapchat story client over a data task of the client's one
// HttpSession. The answer is collected whole; then the callback runs once, on the main queue: in
// JSON mode with the answer's JSON object (any other answer: the parse error), in raw mode with the
// answer (status and body: the callers judge the status), or with the transport error. cancel()
// forgets the callback without calling it. Started and used on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/net/HttpSession.h"

namespace rh {

class SCAPIRequest;

class SCFetcher : public std::enable_shared_from_this<SCFetcher> {
public:
    using JsonCallback = std::function<void(Result<Value>)>;
    using RawCallback = std::function<void(Result<HttpResult>)>;

    static std::shared_ptr<SCFetcher> fetcherStartedForRequest(const SCAPIRequest& request, JsonCallback callback);
    static std::shared_ptr<SCFetcher> fetcherStartedForRequestNoJSON(const SCAPIRequest& request, RawCallback callback);
    void cancel();

    // The client's session (made on first use).
    static std::shared_ptr<HttpSession> session();
    // Tests: roots trusted besides the system's (drops the current session).
    static void setTrustedRootsForTesting(std::vector<Bytes> roots);

private:
    void start(const SCAPIRequest& request, RawCallback done);
    WeakHttpTask task_;
    bool cancelled_ = false;
};

}  // namespace rh
