/*
 * Turns a failed request into a log line and, depending on the error's domain, an alert, a clock
 * sync or nothing more. Both error entry points build the line with warningLine() and then pass
 * the error to respond(), which picks the reaction. The server's "time invalid" code leads to
 * handleServerTimeError() in each domain handled here, and no alert is shown for it. No state is
 * kept between calls.
 */
#include "api/RHErrorHandler.h"

#include <charconv>
#include <optional>
#include <string>

#include "common/AppError.h"
#include "common/CommonSeams.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/NetError.h"
#include "platform/mapping/Record.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHTimeSyncer.h"

namespace rh {
namespace {

// Reads a code that may arrive as a number or as text. Doubles lose their fraction; text may have
// leading spaces, and parsing stops at the first non-digit after the number, so "  12x" gives 12.
// Text without a leading number, or one too large for 64 bits, gives nullopt.
std::optional<int64_t> integerOf(const Value& v) {
    if (v.isInt()) return v.int64Value();
    if (v.isDouble()) return int64_t(v.doubleValue());
    if (!v.isString()) return std::nullopt;
    const std::string& s = *v.ifString();
    size_t start = 0;
    while (start < s.size() && s[start] == ' ') ++start;
    int64_t out = 0;
    auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), out);
    if (ec != std::errc() || p == s.data() + start) return std::nullopt;
    return out;
}

// Numbers are turned into text; a missing, null or otherwise typed value gives nullopt, which
// callers take as "nothing to show".
std::optional<std::string> stringAt(const Value& info, std::string_view key) {
    const Value& v = info[key];
    if (v.isString()) return *v.ifString();
    if (v.isNull()) return std::nullopt;
    if (v.isNumber()) return v.stringValue();
    return std::nullopt;
}

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

void showAlert(const std::string& title, const std::string& message) {
    CommonSeams::showAlert(title, message, {localized("got it")});
}

// A field of the messaging error's server answer (a dictionary or a record).
std::optional<std::string> answerField(const Value& answer, std::string_view key) {
    if (answer.isDictionary()) return stringAt(answer, key);
    if (auto record = answer.ifReference<Record>()) {
        Value v = record->valueForKey(key);
        if (v.isString()) return *v.ifString();
    }
    return std::nullopt;
}

// The time check comes before the notify flag, so a wrong clock is corrected even for errors that
// are not meant to reach the user.
void handleAppError(const Error& error) {
    const Value& info = error.userInfo();
    const bool hasServerCode = info.contains(RHMyAppErrorServerErrorCode);
    if (hasServerCode && integerOf(info[RHMyAppErrorServerErrorCode]) == kServerTimeInvalidCode) {
        RHErrorHandler::handleServerTimeError();
        return;
    }
    if (!info[kAppErrorNotifyUserKey].boolValue()) return;
    std::optional<std::string> message;
    if (hasServerCode) {
        // With a server code present, only the server's own message is shown: if it is missing, no
        // alert appears, and the local description is not used instead.
        message = stringAt(info, RHMyAppErrorServerErrorMessage);
    } else {
        message = error.localizedDescription();
    }
    if (!message) return;
    auto title = stringAt(info, RHMyAppErrorServerErrorTitle);
    showAlert(title ? *title : localized("Network Issue"), *message);
}

}  // namespace

void RHErrorHandler::handle(const Value& notAnError) {
    RH_LOG(Error) << "handleError not getting an error, but " << notAnError.toJson();
}

namespace {

// The path of a URL without its query (which may carry a token or a signature), or the text
// itself up to a query when it is no absolute URL.
std::string_view pathOf(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    const size_t slash = url.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
}

// What the service said: the server message an app error carries, the messaging answer's
// "errorMsg", or the "errorMsg" / "message" / "error" of a JSON body an unaccepted status
// brought (else that body's first line, shortened).
std::optional<std::string> serviceMessage(const Error& error) {
    const Value& info = error.userInfo();
    if (auto message = stringAt(info, RHMyAppErrorServerErrorMessage)) return message;
    if (auto message = answerField(info[kMessagingResponseObjectKey], "errorMsg")) return message;
    const Bytes* body = info[kResponseBodyKey].ifData();
    if (!body || body->empty()) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    // A body that is not a JSON object, or has no non-empty text under these keys, falls through
    // to its first line.
    if (auto json = Value::fromJson(text); json.ok() && json->isDictionary())
        for (std::string_view key : {"errorMsg", "message", "error"})
            if (auto message = stringAt(*json, key); message && !message->empty()) return message;
    std::string line(text.substr(0, text.find('\n')));
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    return line;
}

}  // namespace

std::string RHErrorHandler::warningLine(const Error& error, std::string_view method, std::string_view url) {
    std::string line = "Error Occured:" + error.debugDescription();
    // A caller without a URL gets the one stored with the error, if any. The method is written
    // only together with a URL.
    if (url.empty()) {
        if (const Value& answered = error.userInfo()[kResponseUrlKey]; answered.isString()) url = *answered.ifString();
    }
    if (!url.empty()) {
        line += " on ";
        if (!method.empty()) line += std::string(method) + " ";
        line += std::string(pathOf(url));
    }
    if (auto message = serviceMessage(error)) line += ": the service says \"" + *message + "\"";
    return line;
}

void RHErrorHandler::handleFailedRequest(const Error& error, std::string_view method, std::string_view url) {
    RH_LOG(Warning) << warningLine(error, method, url);
    respond(error);
}

void RHErrorHandler::handle(const Error& error) {
    RH_LOG(Warning) << warningLine(error);
    respond(error);
}

// An error from a domain not listed here has only been logged by the caller; the user sees
// nothing.
void RHErrorHandler::respond(const Error& error) {
    const std::string& domain = error.domain();
    if (domain == RHMyAppErrorDomain) {
        handleAppError(error);
    } else if (domain == kNewerEnvelopeErrorDomain) {
        if (error.code() == kServerTimeInvalidCode) {
            handleServerTimeError();
        } else {
            // This domain has no notify flag to consult: every code but the time one raises an
            // alert.
            showAlert(localized("Network Issue"), error.localizedDescription());
        }
    } else if (domain == kMessagingErrorDomain) {
        if (error.code() == kServerTimeInvalidCode) {
            handleServerTimeError();
            return;
        }
        const Value& answer = error.userInfo()[kMessagingResponseObjectKey];
        auto message = answerField(answer, "errorMsg");
        // Without an "errorMsg" in the answer the error stays silent, even if a title came with
        // it.
        if (!message) return;
        auto title = answerField(answer, "errorTitle");
        showAlert(title ? *title : localized("Network Issue"), *message);
    }
}

void RHErrorHandler::handleServerTimeError() {
    RH_LOG(Error) << "Server return time wrong";
    RHTimeSyncer& clock = RHTimeSyncer::sharedInstance();
    // The event is recorded before the sync starts, so it names the time source selected when the
    // server rejected the time.
    RHAnalyticsUtil::event(std::string(kServerTimeInvalidEvent),
                           std::optional<std::string>(clock.shouldUseNTP() ? "NTP" : "OwnServer"));
    clock.syncWithComplete();
}

}  // namespace rh
