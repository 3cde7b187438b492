/*
 * Encodes outside values for paths and queries, builds answer descriptors, and takes a request
 * from creation through its builder to the client's queue. The functions keep no state of their
 * own.
 */
#include "api/RHRequestBuilderSupport.h"

#include "api/RHClient.h"
#include "platform/base/Date.h"
#include "platform/base/PercentEncoding.h"

namespace rh::rhbuild {

std::optional<std::string> pathSegment(const std::optional<std::string>& id) {
    // Dots are unreserved characters, so encoding would leave "." and ".." unchanged and they
    // would still act as path steps. An id such as "a/b" passes and becomes "a%2Fb".
    if (!id || id->empty() || *id == "." || *id == "..") return std::nullopt;
    return percentEncode(*id, CharacterSet::urlUnreserved());
}

std::string queryValue(std::string_view value) {
    return percentEncode(value, CharacterSet::urlQueryItemAllowed());
}

int64_t nowMillis() {
    return Date::now().millisSince1970();
}

std::string cacheBustingPath(std::string_view path) {
    // The given path must not have a query yet, since the "?" is added here; further items have to
    // follow with "&".
    return std::string(path) + "?_=" + std::to_string(nowMillis());
}

ResponseDescriptor answerAt(std::shared_ptr<const Mapping> mapping, std::string keyPath, bool anyStatus) {
    return ResponseDescriptor::make(std::move(mapping), RequestMethod::Any, std::nullopt,
                                    keyPath.empty() ? std::nullopt : std::optional<std::string>(std::move(keyPath)),
                                    anyStatus ? StatusCodeSet::any() : StatusCodeSet::successful());
}

void setShape(RHRequest& request, RHRequestType type, RHParameterType form, bool loginRequired) {
    request.setRequestType(type);
    request.setParameterType(form);
    request.setLoginRequired(loginRequired);
}

std::shared_ptr<RHObjectRequestOperation> send(const std::shared_ptr<RHClient>& client,
                                               const std::function<void(RHRequest&)>& build,
                                               RHRequest::SuccessBlock success, RHRequest::FailureBlock failure) {
    auto request = RHRequest::requestWithSuccessBlock(std::move(success), std::move(failure));
    // Filling comes before enqueueing because the client reads the request from then on. build
    // finishes within this call, so it may capture locals by reference; the two completion blocks
    // may outlive it and should not.
    build(*request);
    return client->enqueueRequest(request);
}

bool envelopeReportsSuccess(const Value& answer) {
    const Value& success = answer["success"];
    if (const bool* b = success.ifBool()) return *b;
    // The match is case-sensitive: "True" counts as failure, as does a value that is neither a
    // boolean nor text.
    if (const std::string* s = success.ifString()) return *s == "true";
    return false;
}

}  // namespace rh::rhbuild
