// Errors of the HTTP layer.
//
// Transport failures carry kUrlErrorDomain with the platform-style URL error numbers (time-out
// -1001, cannot connect -1004, connection lost -1005, ...). A cancelled task reports
// Error::cancelled() (base domain, -999, the platform's URL cancellation number); a server rejected
// by the pinning policy reports the same cancellation error with the reason under
// kTrustFailureReasonKey. Answers that the JSON decoding refuses (status outside 200-299, a body
// that is not JSON) carry kResponseErrorDomain with the status and the body bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/Error.h"

namespace rh {

inline constexpr std::string_view kUrlErrorDomain = "reelhop.url";
enum class UrlErrorCode : int64_t {
    Unknown = -1,
    BadUrl = -1000,                    // the URL does not parse
    TimedOut = -1001,                  // nothing moved for the request's inactivity time-out
    UnsupportedUrl = -1002,            // a scheme other than http and https
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,     // reset, or closed before any answer
    TooManyRedirects = -1007,
    BadServerResponse = -1011,         // an answer that is not HTTP
    CannotDecodeContentData = -1016,   // a content encoding that fails to decode
    DataLengthExceedsMaximum = -1103,  // an in-memory answer above the session's limit
    SecureConnectionFailed = -1200,    // TLS handshake failure
    ServerCertificateUntrusted = -1202,
    CannotCreateFile = -3000,          // download or upload file errors
    CannotOpenFile = -3001,
    CannotWriteToFile = -3003,
    CannotMoveFile = -3005,
    // Our own codes (no platform number): refused before anything is sent / a short body.
    InvalidHeader = 100,   // CR, LF or NUL in a header name or value, or a name that is not a token
    TruncatedBody = 101,   // the body ended before its declared Content-Length
};

// User-info keys of URL errors.
inline constexpr std::string_view kFailingUrlKey = "failingURL";
inline constexpr std::string_view kTrustFailureReasonKey = "trustFailureReason";
inline constexpr std::string_view kTransportDetailKey = "transportDetail";  // libcurl's message

inline constexpr std::string_view kResponseErrorDomain = "reelhop.http.response";
enum class ResponseErrorCode : int64_t {
    UnacceptableStatus = -1011,      // status outside 200-299
    UnacceptableContentType = -1016,  // an answer declared as something other than JSON
    InvalidJson = 3840,               // a body that does not parse as JSON
};

// User-info keys of response errors.
inline constexpr std::string_view kResponseStatusKey = "statusCode";
inline constexpr std::string_view kResponseBodyKey = "responseData";       // Value data: the body bytes
inline constexpr std::string_view kResponseUrlKey = "responseURL";
inline constexpr std::string_view kResponseContentTypeKey = "contentType";

Error urlError(UrlErrorCode code, std::string_view description, std::string_view url = {});

}  // namespace rh
