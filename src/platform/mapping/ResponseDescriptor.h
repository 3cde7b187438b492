// Response and request descriptors: which mapping applies where.
//
// A ResponseDescriptor pairs a mapping with the place of its objects in an answer (a dotted key
// path, or none for the whole answer) and the answers it applies to (request methods, a path
// pattern, HTTP status codes, and optionally a base address the request must lie under).
// A RequestDescriptor names the mapping that turns a posted object into a request body.
// Plain values; safe to share between threads once made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mapping/Mapping.h"

namespace rh {

// Request methods as bits, so that a descriptor can take several.
enum class RequestMethod : unsigned {
    Get = 1,
    Post = 2,
    Put = 4,
    Delete = 8,
    Head = 16,
    Patch = 32,
    Options = 64,
    Any = 127,
};
constexpr RequestMethod operator|(RequestMethod a, RequestMethod b) { return RequestMethod(unsigned(a) | unsigned(b)); }
constexpr bool methodMatches(RequestMethod accepted, RequestMethod method) {
    return (unsigned(accepted) & unsigned(method)) != 0;
}
// "GET", "post"... -> the method; unknown names -> nullopt.
std::optional<RequestMethod> requestMethodFromString(std::string_view name);
std::string_view requestMethodName(RequestMethod method);

// A set of HTTP status codes made of closed ranges.
class StatusCodeSet {
public:
    StatusCodeSet() = default;
    static StatusCodeSet range(int first, int last) { return StatusCodeSet({{first, last}}); }
    static StatusCodeSet successful() { return range(200, 299); }
    static StatusCodeSet clientError() { return range(400, 499); }
    static StatusCodeSet any() { return range(0, 999); }
    bool contains(int code) const;
    bool empty() const { return ranges_.empty(); }

private:
    explicit StatusCodeSet(std::vector<std::pair<int, int>> ranges) : ranges_(std::move(ranges)) {}
    std::vector<std::pair<int, int>> ranges_;
};

// What the mapper knows of the answer it maps.
struct ResponseInfo {
    int statusCode = 200;
    RequestMethod method = RequestMethod::Get;
    std::string url;  // the request's absolute address ("" when unknown: only unrestricted descriptors match)
};

struct ResponseDescriptor {
    std::shared_ptr<const Mapping> mapping;
    RequestMethod method = RequestMethod::Any;
    std::optional<std::string> pathPattern;  // nullopt: any path; else "users/:id" style segments
    std::optional<std::string> keyPath;      // nullopt: the whole answer
    StatusCodeSet statusCodes = StatusCodeSet::successful();
    std::optional<std::string> baseURL;      // set: only answers to requests under this address

    static ResponseDescriptor make(std::shared_ptr<const Mapping> mapping, RequestMethod method,
                                   std::optional<std::string> pathPattern, std::optional<std::string> keyPath,
                                   StatusCodeSet statusCodes = StatusCodeSet::successful());
    // The key under which the result holds this descriptor's objects ("" for the whole answer).
    std::string resultKey() const { return keyPath.value_or(std::string()); }
    bool matches(const ResponseInfo& info) const;
};

struct RequestDescriptor {
    std::shared_ptr<const Mapping> mapping;  // the answer-side mapping; parameterisation inverts it
    std::string objectClass;                 // the record class or entity it serves
    std::optional<std::string> rootKeyPath;  // set: the body is {rootKeyPath: parameters}
    RequestMethod method = RequestMethod::Any;
};

// The path of an absolute address ("https://h/a/b?q" -> "a/b"); relative input is taken as a path.
std::string pathOfURL(std::string_view url);
// Whether "a/b/c" fits "a/:x/c" (segments compared; ":name" matches any one segment).
bool pathMatchesPattern(std::string_view path, std::string_view pattern);

}  // namespace rh
