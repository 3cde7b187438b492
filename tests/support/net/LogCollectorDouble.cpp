#include "support/net/LogCollectorDouble.h"

#include <httplib.h>

#include "platform/base/Digest.h"

namespace rh::test {

LogCollectorDouble::LogCollectorDouble(std::string user, std::string password)
    : authorization_("Basic " + base64Encode(user + ":" + password)), server_(std::make_unique<LoopbackServer>()) {
    server_->route("POST", "/collect", [this](const httplib::Request& req, httplib::Response& res) {
        const bool allowed = req.get_header_value("Authorization") == authorization_;
        res.status = allowed ? 200 : 401;
        res.set_content(allowed ? "{}" : "{\"error\":\"unauthorized\"}", "application/json");
    });
}

}  // namespace rh::test
