// Url: a parsed absolute URL (RFC 3986): scheme, user, password, host, port, path, query and
// fragment. Path, query and fragment are kept percent-encoded as they were written, so toString()
// gives back the text that was parsed (scheme and host lower-cased). Immutable value type; safe to
// copy between threads.
//
// Parsing is strict, as the platform's URL parser is: control characters (CR, LF, ...), spaces,
// non-ASCII bytes, the characters " < > \ ^ ` { | } and broken percent escapes are refused, so
// outside text cannot smuggle header lines or a second address into a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"

namespace rh {

// A decoded query item. A piece without "=" ("a&b=1": "a") has no value.
struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const QueryItem&) const = default;
};

class Url {
public:
    Url() = default;  // an empty URL (isEmpty()); parse() makes real ones

    // An absolute URL ("https://h/x", "reelhop://tag?tagName=a", "mailto:x@y"). Errors are in
    // kBaseErrorDomain with code Parse. http and https need a host.
    static Result<Url> parse(std::string_view text);
    // A file URL for an absolute file path ("/tmp/a b" -> "file:///tmp/a%20b").
    static Url fromFilePath(std::string_view path);

    // Resolves a reference against this URL (RFC 3986 section 5): "rest/v2/x" against
    // "https://h/api/" gives "https://h/api/rest/x"; "/x" replaces the path; "//other/x" the host;
    // an absolute URL stays as it is. Dot segments are removed from the result's path. Against an
    // http or https base, a reference in the base's own scheme without an authority ("http:g") is
    // read as relative (the compatibility form of section 5.2.2: "http://a/b/c/g" against
    // "http://a/b/c/d;p?q"), since the strict result would be an http URL without a host.
    Result<Url> resolve(std::string_view reference) const;

    bool isEmpty() const { return scheme_.empty(); }
    const std::string& scheme() const { return scheme_; }  // lower case
    bool isHttp() const { return scheme_ == "http"; }
    bool isHttps() const { return scheme_ == "https"; }
    bool isFile() const { return scheme_ == "file"; }

    bool hasAuthority() const { return hasAuthority_; }
    // User and password, percent-decoded (as written when they do not decode).
    std::string user() const;
    std::optional<std::string> password() const;
    // Lower case; an IPv6 address keeps its brackets ("[::1]"). Empty when there is none.
    const std::string& host() const { return host_; }
    // The host without IPv6 brackets ("::1"), as socket and TLS layers want it.
    std::string hostName() const;
    // The port written in the URL, if any.
    std::optional<int> port() const { return port_; }
    // The written port, else 80 for http, 443 for https, else nullopt.
    std::optional<int> effectivePort() const;

    // Percent-encoded as written; "" when missing ("https://h").
    const std::string& path() const { return path_; }
    // The path percent-decoded; nullopt when it holds a broken escape or is not UTF-8 once decoded.
    std::optional<std::string> decodedPath() const;
    // Last non-empty path segment, decoded ("/a/b.mp4/" -> "b.mp4"); "" when there is none.
    std::string lastPathComponent() const;
    // The last path component's text after its last "." ("b.MP4" -> "MP4"); "" when none.
    std::string pathExtension() const;
    // For file URLs: the decoded path; "" for anything else.
    std::string filePath() const;

    bool hasQuery() const { return query_.has_value(); }
    // Percent-encoded, without "?"; "" when missing.
    std::string query() const { return query_.value_or(""); }
    // The query split at "&" into items split at their first "=", each decoded. "+" stays "+".
    // Empty pieces and pieces that do not decode (broken escape) are skipped.
    std::vector<QueryItem> queryItems() const;
    // Value of the first item with this name (nullopt when missing; "" for an item without value).
    std::optional<std::string> queryValue(std::string_view name) const;

    bool hasFragment() const { return fragment_.has_value(); }
    std::string fragment() const { return fragment_.value_or(""); }

    // A copy with the items appended to the query (names and values encoded with
    // CharacterSet::urlQueryItemAllowed(), so "&", "=", "+", "#", spaces and non-ASCII are escaped).
    Url appendingQueryItems(const std::vector<QueryItem>& items) const;
    // A copy without query and fragment.
    Url removingQueryAndFragment() const;

    std::string toString() const;
    bool operator==(const Url& o) const { return toString() == o.toString(); }

private:
    std::string scheme_;
    bool hasAuthority_ = false;
    std::optional<std::string> user_;      // encoded
    std::optional<std::string> password_;  // encoded
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;

    friend struct UrlParser;
};

}  // namespace rh
