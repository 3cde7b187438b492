// The pieces of an http(s) URL as the HTTP layer needs them (cookies, serialisers, base
// addresses), parsed by libcurl's URL parser so that we judge URLs exactly as the transfer does.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"

namespace rh {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    int port = 0;        // the explicit or default port
    std::string path;    // "/" at least
    std::string query;   // without "?"
    bool isSecure() const { return scheme == "https"; }
};

// Parses an absolute http or https URL. Other schemes: UrlErrorCode::UnsupportedUrl; text that
// does not parse: UrlErrorCode::BadUrl.
Result<UrlParts> parseHttpUrl(std::string_view url);
// The same check as parseHttpUrl (same errors) without building the pieces: for every request
// before it starts.
Status checkHttpUrl(std::string_view url);

// Resolves `reference` against `base` ("rest/x" on "https://h/" -> "https://h/rest/x"); an
// absolute reference stays as it is. An empty base requires an absolute reference.
Result<std::string> resolveUrl(std::string_view base, std::string_view reference);

// Appends "a=b&c=d" to the URL's query (after "&" when it already has one).
std::string appendQuery(std::string_view url, std::string_view query);

}  // namespace rh
