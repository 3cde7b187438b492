// What the older request builders share (RHRequestKlippet.h, RHRequestUser.h, RHRequestSong.h,
// RHRequestKlippetTag.h, RHRequestComment.h, RHRequestConfigItem.h): how outside values enter paths
// and queries, the cache-busting time, and the answer descriptors.
//
// Ids from answers and deep links go into paths of signed requests that carry the session token, so
// a value in a path travels as exactly one percent-encoded segment and a value in a query as one
// query item: "5/../../users/me" or "x?by=y" can never reach another endpoint. Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/RHRequest.h"

namespace rh {
class RHClient;
class RHObjectRequestOperation;
}  // namespace rh

namespace rh::rhbuild {

// The id as one path segment (every character outside the unreserved set percent-encoded);
// nullopt for a missing, empty, "." or ".." id, which name no resource.
std::optional<std::string> pathSegment(const std::optional<std::string>& id);
// The value as one query item's value ("&", "=", "+", "#" ... percent-encoded).
std::string queryValue(std::string_view value);
// Now in milliseconds since 1970 (the "_" cache-busting query item).
int64_t nowMillis();
// "<path>?_=<now ms>".
std::string cacheBustingPath(std::string_view path);

// A descriptor for any method at `keyPath`, for 200-299 or, with anyStatus, for every status.
ResponseDescriptor answerAt(std::shared_ptr<const Mapping> mapping, std::string keyPath, bool anyStatus = false);

// Sets method, body form and login flag together.
void setShape(RHRequest& request, RHRequestType type, RHParameterType form, bool loginRequired = true);

// Makes a request with the two blocks, lets `build` fill it and enqueues it on the client (the
// refused request's failure block gets app error 7).
std::shared_ptr<RHObjectRequestOperation> send(const std::shared_ptr<RHClient>& client,
                                               const std::function<void(RHRequest&)>& build,
                                               RHRequest::SuccessBlock success, RHRequest::FailureBlock failure);

// The envelope's own success flag as the older pipeline reads it (a JSON true or the text "true").
bool envelopeReportsSuccess(const Value& answer);

}  // namespace rh::rhbuild
