/*
 * Logs a user in with one signed form post and hands the delegate a session or an error.
 * startLogin() copies the user name and password into the request, so both must be set before it.
 * The fetcher is held in connection_ until its completion clears it, reads the answer and reports
 * through finished(), the only place that calls the delegate.
 */
#include "sharing/SCAPILogin.h"

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "sharing/SCAPIConfiguration.h"
#include "sharing/SCAPIRequest.h"
#include "sharing/SCAPISession.h"
#include "sharing/SCFetcher.h"

namespace rh {

SCAPILogin::SCAPILogin(std::shared_ptr<const SCAPIConfiguration> configuration)
    : configuration_(configuration ? std::move(configuration) : SCAPIConfiguration::defaultAPIConfiguration()) {}

void SCAPILogin::setPassword(std::string password) {
    // Registered before the move, which leaves the parameter without a dependable value.
    Log::addSecret(password);
    password_ = std::move(password);
}

// Tries the body as it is, then with quotes repaired, then the first half of the repaired text;
// the first attempt that parses wins.
Result<Value> SCAPILogin::parseLoginAnswer(const std::string& body) {
    auto parsed = Value::fromJson(body);
    if (parsed.ok()) return parsed;
    // The repairs work on text, so a body that is not UTF-8 keeps its first parse error.
    if (!isValidUtf8(body)) return parsed;
    const std::string repaired = replaceAll(body, "\u201D", "\"");
    parsed = Value::fromJson(repaired);
    if (parsed.ok()) return parsed;
    // An object written twice has two halves of equal length, so the cut falls between them:
    // "{}{}" has 4 units and its first 2 are "{}".
    const size_t half = utf16Length(repaired) / 2;
    return Value::fromJson(prefixWithinUtf16Units(repaired, half));
}

void SCAPILogin::startLogin() {
    auto request = SCAPIRequest::initWithConfiguration(*configuration_, "/bq/login", configuration_->staticToken(),
                                                       {{"username", username_}, {"password", password_}});
    if (!request.ok()) {
        finished(request.error());
        return;
    }
    // A weak reference, so a running request does not keep the log-in alive; if it is released
    // first, the answer is dropped without a delegate call.
    std::weak_ptr<SCAPILogin> weak = weak_from_this();
    connection_ = SCFetcher::fetcherStartedForRequestNoJSON(request.value(), [weak](Result<HttpResult> result) {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before reporting, so a delegate that starts another log-in from its callback
        // keeps the new connection.
        self->connection_.reset();
        if (!result.ok()) {
            self->finished(result.error());
            return;
        }
        const Bytes& body = result.value().body;
        auto answer = parseLoginAnswer(std::string(body.begin(), body.end()));
        if (!answer.ok()) {
            self->finished(answer.error());
            return;
        }
        const Value& object = answer.value();
        // Valid JSON can also be an array or a plain value, so the type is checked before any key
        // is looked up.
        if (!object.isDictionary()) {
            self->finished(Error(kBaseErrorDomain, BaseErrorCode::Parse, "the log-in answer is not a JSON object"));
            return;
        }
        if (!object["auth_token"].isString()) {
            self->finished(Error(std::string(kSCAPILoginErrorDomain), int64_t(1), std::string_view("Invalid username or password.")));
            return;
        }
        Log::addSecret(*object["auth_token"].ifString());
        self->finished(std::make_shared<SCAPISession>(self->configuration_, *object["auth_token"].ifString(),
                                                      self->username_, SCAPISession::parseSnaps(object["snaps"])));
    });
}

void SCAPILogin::cancel() {
    // A second call, or one before startLogin(), finds no connection and does nothing.
    if (connection_) connection_->cancel();
    connection_.reset();
}

void SCAPILogin::finished(Result<std::shared_ptr<SCAPISession>> outcome) {
    // The delegate is held weakly; once it is gone the outcome is discarded.
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (outcome.ok()) delegate->scAPILoginSucceededWithSession(*this, outcome.value());
    else delegate->scAPILoginFailedWithError(*this, outcome.error());
}

}  // namespace rh
