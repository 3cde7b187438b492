// AppError: the app's own error domain "com.reelhop.workshop", built from a fixed table of codes.
//
// Each code carries a user-visible description (from the string table, in the language chosen at
// launch; the table is built once per process on first use) and "notifyUser", which tells the
// central error handler whether the user is told. When the failure comes from a server answer the
// error also carries the server's code, message and title, read from the answer's envelope.
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

inline constexpr std::string_view RHMyAppErrorDomain = "com.reelhop.workshop";
inline constexpr std::string_view RHMyAppErrorServerErrorCode = "RHMyAppErrorServerErrorCode";
inline constexpr std::string_view RHMyAppErrorServerErrorMessage = "RHMyAppErrorServerErrorMessage";
inline constexpr std::string_view RHMyAppErrorServerErrorTitle = "RHMyAppErrorServerErrorTitle";
inline constexpr std::string_view kAppErrorNotifyUserKey = "notifyUser";
// The runtime-information key of the failed answer's envelope.
inline constexpr std::string_view kAppErrorResponseKey = "response";

enum class AppErrorCode : int64_t {
    Unknown = 0,               // "Unknown Error"
    NetworkUnavailable = 1,    // "Unable to connect to network "
    UnknownResult = 2,         // "Server returns unknown result"
    ServerError = 3,           // "Server returns error"
    NotLoggedIn = 4,           // "Please log in first."
    RecordFailed = 5,          // "Record failed"
    DownloadFailed = 6,        // "Sorry, download failed due to network issue. Please retry."
    RequestNotConfigured = 7,  // "Request is not configured"
};

// An answer envelope as the app errors read it. The API client's own-API and music-server
// envelopes implement it; put one under "response" of the runtime information as
// Value::reference(std::shared_ptr<AppErrorEnvelope>(envelope)).
class AppErrorEnvelope {
public:
    enum class Kind { OwnApi, MusicServer };
    virtual ~AppErrorEnvelope() = default;
    virtual Kind envelopeKind() const = 0;
    // The server's error code as the envelope carries it ("56001").
    virtual std::optional<std::string> envelopeErrorCode() const = 0;
    // "errorMsg" of an own-API envelope, "message" of a music-server one.
    virtual std::optional<std::string> envelopeErrorMessage() const = 0;
    // Own-API envelopes only.
    virtual std::optional<std::string> envelopeErrorTitle() const { return std::nullopt; }
};

class AppError {
public:
    // A new error of the app domain. Codes 0-7 carry their row (description, "notifyUser") and,
    // when `runtimeInfo` holds an envelope under "response", the server's fields; other codes carry
    // no user information at all.
    static Error appErrorWithCode(uint64_t code, const Value& runtimeInfo = {});
    static Error appErrorWithCode(AppErrorCode code, const Value& runtimeInfo = {}) {
        return appErrorWithCode(uint64_t(code), runtimeInfo);
    }
    static Error appErrorWithCode(uint64_t code, const AppErrorEnvelope* response);

    // Builds the table now (start-up calls it once the language is applied).
    static void load();

    static bool isAppError(const Error& error) { return error.domain() == RHMyAppErrorDomain; }
    static bool notifiesUser(const Error& error);
};

}  // namespace rh
