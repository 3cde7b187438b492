// RHALServerLogSender: sends reports of errors and exceptions, each with the call stack of the
// reporting thread, to the log collector (RHALClient). Reports are fire and forget: no blocks, no
// error handler, nothing retried or stored; a report that fails is dropped. While the collector's
// settings are missing, reporting is off (said once in the log).
//
// A report is a form POST to "collect": "type" = "exception" for both kinds, "detail" = compact JSON:
//   {"callstack": [...], "exception": {"name", "reason", "userinfo", "callstack"}}  or
//   {"callstack": [...], "error": {"domain", "code", "userinfo"}}.
// Every text in it is valid UTF-8 (bad bytes become U+FFFD) and carries no registered secret and no
// session token ("<redacted>" instead), so any user info serialises and nothing of the session
// leaves the device in a report.
//
// Any thread; keeps no state besides the once-only log line.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "api/NQRequest.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

inline constexpr const char* kLogReportType = "exception";
inline constexpr const char* kLogReportPath = "collect";

// Fills `request` as a report: POST "collect", form encoding, no sign-in, "type" and "detail" (absent
// when the detail cannot be written as JSON).
void sendReportWithType(NQRequest& request, const std::string& type, const Value& detail);

class RHALServerLogSender {
public:
    static RHALServerLogSender& sharedInstance();

    // Nothing for a missing exception. Name = the exception's type, reason = what() (empty for one
    // that is not a std::exception), no user info, an empty own call stack.
    void logException(std::exception_ptr exception);
    // Nothing for a missing error.
    void logError(const std::optional<Error>& error);

    // The details as they are sent (for the tests and for callers that log them).
    static Value exceptionDetail(std::exception_ptr exception);
    static Value errorDetail(const Error& error);
    // The symbols of the calling thread's stack.
    static std::vector<std::string> callStackSymbols();
    // Text made fit for a report: valid UTF-8, secrets and the session token redacted.
    static std::string reportText(std::string_view text);

private:
    RHALServerLogSender() = default;
    void send(const Value& detail);
};

}  // namespace rh
