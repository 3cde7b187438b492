// What a followed redirect may carry. The HTTP layer follows redirects itself, one hop at a time,
// and asks redirectHop before each:
//
// - only 301, 302, 303, 307 and 308 with a Location are followed, at most 16 hops;
// - a request that sends credentials in its body (HttpRequest::sendsCredentials) follows none;
// - from HTTPS a redirect never goes to plain HTTP;
// - 303 (any method but HEAD), and 301 or 302 of a POST, go on as a GET without the body;
// - a redirect that keeps the body (307, 308, or 301/302 of a PUT or PATCH) goes only to the
//   same origin (scheme, host and port);
// - towards another origin Authorization, Proxy-Authorization, Cookie and every field the request
//   marks secret are dropped (the cookie storage adds the new host's own cookies).
//
// A redirect that is not followed is handed to the caller as the answer it is (status 3xx).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HttpMessage.h"

namespace rh {

inline constexpr int kMaxRedirects = 16;

struct RedirectHop {
    // The next request, when the redirect is followed.
    std::optional<HttpRequest> next;
    // Why it is not, for the log ("" when it is followed, or when the answer is no redirect).
    std::string refusal;
};

// `request` is the request that got the answer `status` with `location` (nullopt: no Location).
RedirectHop redirectHop(const HttpRequest& request, int status, const std::optional<std::string>& location);

// True when the two URLs share scheme, host and port (false when either does not parse).
bool sameOrigin(std::string_view a, std::string_view b);

}  // namespace rh
