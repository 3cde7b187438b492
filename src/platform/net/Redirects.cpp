#include "platform/net/Redirects.h"

#include <utility>
#include <vector>

#include "platform/net/UrlParts.h"

namespace rh {

namespace {

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The fields that describe a body, dropped with it.
constexpr std::string_view kBodyFields[] = {"Content-Type", "Content-Length", "Content-Encoding",
                                            "Content-Language", "Content-Location"};

}  // namespace

bool sameOrigin(std::string_view a, std::string_view b) {
    auto pa = parseHttpUrl(a);
    auto pb = parseHttpUrl(b);
    return pa.ok() && pb.ok() && sameOrigin(*pa, *pb);
}

RedirectHop redirectHop(const HttpRequest& request, int status, const std::optional<std::string>& location) {
    RedirectHop hop;
    if (!isRedirectStatus(status) || !location || location->empty()) return hop;
    if (request.sendsCredentials()) {
        hop.refusal = "the request sends credentials";
        return hop;
    }
    if (!request.followsRedirects()) return hop;
    auto from = parseHttpUrl(request.url());
    auto resolved = resolveUrl(request.url(), *location);
    if (!from.ok() || !resolved.ok()) {
        hop.refusal = "the location does not parse";
        return hop;
    }
    auto to = parseHttpUrl(*resolved);
    if (!to.ok()) {
        hop.refusal = "the location is not an http(s) address";
        return hop;
    }
    if (from->isSecure() && !to->isSecure()) {
        hop.refusal = "it leads from https to plain http";
        return hop;
    }
    const bool crossOrigin = !sameOrigin(*from, *to);
    const std::string& method = request.method();
    const bool becomesGet = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
    if (!becomesGet && request.hasBody() && crossOrigin) {
        hop.refusal = "it would carry the body to another origin";
        return hop;
    }

    HttpRequest next = request;
    next.setUrl(*resolved);
    if (becomesGet) {
        if (method != "GET") next.setMethod("GET");
        next.setBodySegments({});
        for (std::string_view field : kBodyFields) next.headers().remove(field);
    }
    if (crossOrigin) {
        std::vector<std::string> secret;
        for (const auto& [name, value] : next.headers().fields()) {
            if (next.isSecretHeader(name)) secret.push_back(name);
        }
        for (const auto& name : secret) next.headers().remove(name);
    }
    hop.next = std::move(next);
    return hop;
}

}  // namespace rh
