// LogCollectorDouble: the service's log collector on 127.0.0.1 over plain HTTP. POST "/collect" with
// the expected Basic credentials answers 200 "{}"; any other credentials (or none) get 401. Every
// request is recorded with its header fields and form fields.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/net/LoopbackServer.h"

namespace rh::test {

class LogCollectorDouble {
public:
    LogCollectorDouble(std::string user, std::string password);

    std::string baseUrl() const { return server_->baseUrl(); }
    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    bool waitForRequests(size_t count, double seconds) const { return server_->waitForRequests(count, seconds); }
    // "Basic base64(user:password)".
    const std::string& expectedAuthorization() const { return authorization_; }
    void stop() { server_->stop(); }

private:
    std::string authorization_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace rh::test
