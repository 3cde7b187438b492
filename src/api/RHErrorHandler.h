// RHErrorHandler: the one place that decides what the user sees when a request fails. Every failure
// of the older clients comes here; the newer clients and the messaging module hand theirs to an
// instance (through the RHErrorHandling interface).
//
// Three domains are known:
//   "com.reelhop.workshop" (app errors): server code 56001 -> clock resynchronisation; otherwise,
//       when the error's "notifyUser" is YES, an alert with the server's title (or "Network Issue")
//       and message: the server's message when the error carries a server code at all (no alert
//       when that message is missing), else the error's description;
//   "error.reelhop" (newer envelope errors): 56001 -> resynchronisation; else an alert "Network
//       Issue" with the error's description;
//   "MQErrorDomain" (messaging API): 56001 -> resynchronisation; else an alert with the answer's
//       "errorTitle" (or "Network Issue") and "errorMsg", nothing without "errorMsg".
// Every other domain (transport, HTTP status, mapping, cancellation, pinning refusals) is only
// logged. Alerts have one button "got it", go through the app's alert sink (CommonSeams, the UI
// layer's presenter), are shown at once and never merged.
//
// The resynchronisation logs, sends the analytics event "ServerTimeInvalid" ("OwnServer": the clock
// reads the service's own time endpoint) and asks the server clock to measure again; the failed
// request is not repeated.
//
// Stateless. Called on the main thread; takes no locks.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

inline constexpr std::string_view kNewerEnvelopeErrorDomain = "error.reelhop";
inline constexpr std::string_view kMessagingErrorDomain = "MQErrorDomain";
// The messaging error's server answer: a dictionary, or a reference to a Record, answering
// "errorTitle", "errorMsg" and "errorCode".
inline constexpr std::string_view kMessagingResponseObjectKey = "MQResponseObjectKey";
inline constexpr int64_t kServerTimeInvalidCode = 56001;
inline constexpr std::string_view kServerTimeInvalidEvent = "ServerTimeInvalid";

// What the newer clients hold as their error handler.
class RHErrorHandling {
public:
    virtual ~RHErrorHandling() = default;
    virtual void handleError(const Error& error) = 0;
};

class RHErrorHandler final : public RHErrorHandling {
public:
    static void handle(const Error& error);
    // A request's failure: handled as above, its warning line naming the request ("POST
    // /v1/klippets") besides the error and what the service said.
    static void handleFailedRequest(const Error& error, std::string_view method, std::string_view url);
    // The warning line the handler logs for `error` ("Error Occured:" and the error; then, when
    // known, " on <method> <path>" and ": the service says \"<message>\"").
    static std::string warningLine(const Error& error, std::string_view method = {}, std::string_view url = {});
    // Something that is not an error: logged at error level, nothing else.
    static void handle(const Value& notAnError);
    static void handleServerTimeError();

    void handleError(const Error& error) override { handle(error); }

private:
    // What the handler does besides its warning line (alerts, the clock's re-sync).
    static void respond(const Error& error);
};

}  // namespace rh
