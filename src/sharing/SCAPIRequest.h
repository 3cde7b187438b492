// SCAPIRequest: one signed request of the Snapchat story API, built in full when it is made (each
// request takes its own timestamp then). Every request is a POST to the base address followed by
// the path; its fields gain "req_token" (the request token of the given token and the timestamp)
// and "timestamp".
//   - Form: the fields form-encoded (letters and digits kept, every other UTF-8 byte as %XX).
//   - Multipart: boundary "Boundary+0xAbCdEfGbOuNdArY"; req_token, timestamp, the fields, then the
//     file as part "data", encrypted with AES-128 ECB under the blob key.
// Fields are (key, value) pairs sent in the order given. A plain value type; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/net/HttpMessage.h"

namespace rh {

class SCAPIConfiguration;

using SCFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kSnapchatBoundary = "Boundary+0xAbCdEfGbOuNdArY";

class SCAPIRequest {
public:
    // Milliseconds since 1970, rounded, in decimal.
    static std::string timestampString();
    static std::string encodeQueryParam(std::string_view text);
    static std::string encodeQuery(const SCFields& fields);

    // Fails when the configuration is incomplete (validate) or, for multipart, the file cannot be
    // read or encrypted.
    static Result<SCAPIRequest> initWithConfiguration(const SCAPIConfiguration& configuration, std::string_view path,
                                                      std::string_view token, SCFields fields);
    static Result<SCAPIRequest> initMultipartWithConfiguration(const SCAPIConfiguration& configuration,
                                                               std::string_view path, std::string_view token,
                                                               SCFields fields, const std::string& filePath,
                                                               std::string_view fileName);

    // The multipart body of already encrypted bytes (the upload and its benchmark).
    static Result<Bytes> multipartBody(const SCAPIConfiguration& configuration, std::string_view requestToken,
                                       std::string_view timestamp, const SCFields& fields, const std::string& filePath,
                                       std::string_view fileName);

    const HttpRequest& request() const { return request_; }
    HttpRequest& request() { return request_; }
    const std::string& timestamp() const { return timestamp_; }

private:
    HttpRequest request_;
    std::string timestamp_;
};

}  // namespace rh
