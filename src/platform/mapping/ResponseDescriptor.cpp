/*
 * Decides whether a mapping applies to an answer by testing the request method, then the status
 * code, then the address, and stopping at the first mismatch. Addresses are cut down to bare paths
 * before a pattern is compared with them segment by segment. When a descriptor has a base address,
 * the pattern sees only the part of the path that follows the base.
 */
#include "platform/mapping/ResponseDescriptor.h"

#include "platform/base/Strings.h"

namespace rh {

std::optional<RequestMethod> requestMethodFromString(std::string_view name) {
    std::string n = toUpper(name);
    if (n == "GET") return RequestMethod::Get;
    if (n == "POST") return RequestMethod::Post;
    if (n == "PUT") return RequestMethod::Put;
    if (n == "DELETE") return RequestMethod::Delete;
    if (n == "HEAD") return RequestMethod::Head;
    if (n == "PATCH") return RequestMethod::Patch;
    if (n == "OPTIONS") return RequestMethod::Options;
    return std::nullopt;
}

// Only single methods have a name of their own. A combination such as Get|Post falls to the
// default and gives "ANY", which requestMethodFromString does not read back.
std::string_view requestMethodName(RequestMethod method) {
    switch (method) {
        case RequestMethod::Get: return "GET";
        case RequestMethod::Post: return "POST";
        case RequestMethod::Put: return "PUT";
        case RequestMethod::Delete: return "DELETE";
        case RequestMethod::Head: return "HEAD";
        case RequestMethod::Patch: return "PATCH";
        case RequestMethod::Options: return "OPTIONS";
        default: return "ANY";
    }
}

// Leaves baseURL unset, so the result applies under any address until the caller fills that field
// in.
ResponseDescriptor ResponseDescriptor::make(std::shared_ptr<const Mapping> mapping, RequestMethod method,
                                            std::optional<std::string> pathPattern,
                                            std::optional<std::string> keyPath, StatusCodeSet statusCodes) {
    ResponseDescriptor d;
    d.mapping = std::move(mapping);
    d.method = method;
    d.pathPattern = std::move(pathPattern);
    d.keyPath = std::move(keyPath);
    d.statusCodes = std::move(statusCodes);
    return d;
}

// Both ends of a range belong to it. A set without ranges contains no code, so a descriptor
// holding one matches nothing.
bool StatusCodeSet::contains(int code) const {
    for (auto& [first, last] : ranges_)
        if (code >= first && code <= last) return true;
    return false;
}

std::string pathOfURL(std::string_view url) {
    std::string_view s = url;
    if (auto q = s.find_first_of("?#"); q != std::string_view::npos) s = s.substr(0, q);
    if (auto scheme = s.find("://"); scheme != std::string_view::npos) {
        s = s.substr(scheme + 3);
        auto slash = s.find('/');
        s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    }
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

bool pathMatchesPattern(std::string_view path, std::string_view pattern) {
    auto a = split(pathOfURL(path), "/", true);
    auto b = split(pathOfURL(pattern), "/", true);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // A segment starting with ':' accepts whatever stands in its place; other segments must be
        // equal, case included.
        if (!b[i].empty() && b[i].front() == ':') continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

namespace {
std::string withoutQuery(std::string_view url) {
    if (auto q = url.find_first_of("?#"); q != std::string_view::npos) url = url.substr(0, q);
    return std::string(url);
}
}  // namespace

bool ResponseDescriptor::matches(const ResponseInfo& info) const {
    if (!methodMatches(method, info.method)) return false;
    if (!statusCodes.contains(info.statusCode)) return false;
    std::string path = pathOfURL(info.url);
    if (baseURL) {
        // The request must lie under the base address: same scheme, host and port, and a path that
        // begins with the base's path at a segment boundary.
        std::string base = withoutQuery(*baseURL);
        while (!base.empty() && base.back() == '/') base.pop_back();
        std::string url = withoutQuery(info.url);
        // A base made only of slashes is empty by now and matches nothing. The prefix test also
        // ensures the url is at least as long as the base, which the index and substr below rely
        // on.
        if (base.empty() || !hasPrefixIgnoringCase(url, base)) return false;
        if (url.size() > base.size() && url[base.size()] != '/') return false;
        path = pathOfURL(std::string_view(url).substr(base.size()));
    }
    if (pathPattern && !pathMatchesPattern(path, *pathPattern)) return false;
    return true;
}

}  // namespace rh
