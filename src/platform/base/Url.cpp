/*
 * Splits URL text into its components, checks it strictly and puts it back together. parse() and
 * resolve() both go through splitReference(), which checks characters and escapes and cuts the
 * still encoded text into Parts, and then through UrlParser::build(), which breaks up the
 * authority and fills a Url; resolve() merges in the base's Parts in between. partsOf() goes the
 * other way and serves resolve() and toString(). Components stay encoded inside a Url, and the
 * query and path accessors split before they decode, so an escaped separator is not taken for a
 * real one.
 */
#include "platform/base/Url.h"

#include "platform/base/PercentEncoding.h"
#include "platform/base/Strings.h"

namespace rh {

namespace {

Error parseError(std::string_view what, std::string_view text) {
    // Error texts end up in logs: the query and fragment (tokens, addresses) and the user info
    // (passwords) are left out, and the rest is cut short.
    std::string shown(text.substr(0, text.find_first_of("?#")));
    size_t slashes = shown.find("//"), at = shown.rfind('@');
    if (slashes != std::string::npos && at != std::string::npos && at > slashes)
        shown = shown.substr(0, slashes + 2) + "***" + shown.substr(at);
    // Cut only after the masking: cutting first could drop the '@' behind long user info and leave
    // its start readable.
    if (shown.size() > 80) shown.resize(80);
    // The text may be the very one refused for a line break, so bytes outside printable ASCII
    // become '?' and the message stays on one line.
    for (char& c : shown)
        if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) c = '?';
    return Error(kBaseErrorDomain, BaseErrorCode::Parse, std::string("bad URL (") + std::string(what) + "): " + shown);
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters that never appear unescaped in a URL we accept.
bool isRefused(char c) {
    auto b = uint8_t(c);
    if (b <= 0x20 || b >= 0x7F) return true;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
            return true;
        default:
            return false;
    }
}

// The five components of a URL or relative reference, still encoded.
struct Parts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Takes the scheme off the front, then the fragment and the query off the end, then the authority;
// what is left is the path. The fragment goes before the query because a '?' behind '#' belongs to
// the fragment: "/a?b#c?d" gives query "b" and fragment "c?d".
Result<Parts> splitReference(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (isRefused(text[i])) {
            if (text[i] == '\r' || text[i] == '\n') return parseError("line break", text);
            return parseError("refused character", text);
        }
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return parseError("broken percent escape", text);
    }
    Parts p;
    std::string_view rest = text;
    // Scheme: letters, digits, "+-." before the first ":" that comes before any "/?#".
    size_t colon = rest.find(':');
    // Looking at the characters before the colon also settles whether it comes before any "/?#",
    // as none of these is a scheme character. "a/b:c" therefore has no scheme and is all path.
    if (colon != std::string_view::npos && colon > 0 && isAlpha(rest[0])) {
        bool schemeChars = true;
        for (size_t i = 0; i < colon; ++i) {
            char c = rest[i];
            if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) {
                schemeChars = false;
                break;
            }
        }
        if (schemeChars) {
            p.scheme = toLower(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
    }
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view frag = rest.substr(hash + 1);
        if (frag.find('#') != std::string_view::npos) return parseError("second '#'", text);
        p.fragment = std::string(frag);
        rest = rest.substr(0, hash);
    }
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        p.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // With no slash the whole rest is the authority and the path stays empty: "//h" gives "h"
        // and "".
        size_t slash = rest.find('/');
        p.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // By now the authority, query and fragment are cut off, so brackets in those do not reach this
    // check.
    if (rest.find_first_of("[]") != std::string_view::npos) return parseError("bracket in path", text);
    p.path = std::string(rest);
    return p;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
    // Holds views into the strings of segments, which therefore must stay unchanged until the
    // result is joined.
    std::vector<std::string_view> out;
    bool absolute = in.starts_with('/');
    auto segments = split(in, "/");
    // An absolute path splits into an empty piece before its first slash; it is dropped here and
    // the slash is put back when joining.
    if (absolute) segments.erase(segments.begin());
    bool trailingSlash = false;
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& s = segments[i];
        bool last = i + 1 == segments.size();
        if (s == ".") {
            trailingSlash = last;
        } else if (s == "..") {
            // A ".." with nothing left to remove is ignored, so "/../a" gives "/a".
            if (!out.empty()) out.pop_back();
            trailingSlash = last;
        } else {
            out.push_back(s);
            trailingSlash = false;
        }
    }
    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < out.size(); ++i) {
        if (i) result += '/';
        result += out[i];
    }
    // A path ending in a dot segment names a directory: "/a/b/.." gives "/a/". When no segment is
    // left the result is already "/" or empty, and another slash would turn "/" into "//".
    if (trailingSlash && !out.empty()) result += '/';
    return result;
}

}  // namespace

// The friend of Url that reaches its private fields. build() and partsOf() are counterparts, so a
// component added to one needs its place in the other.
struct UrlParser {
    // The text is used for error messages only; the components come from p. Since resolve() ends
    // here as well, a merged URL meets the same host and port checks as a parsed one.
    static Result<Url> build(const Parts& p, std::string_view text) {
        if (!p.scheme) return parseError("no scheme", text);
        Url u;
        u.scheme_ = *p.scheme;
        u.path_ = p.path;
        // "/." before a path that starts with "//" keeps it from reading as an authority when
        // there is none (RFC 3986 section 5.2.4); toString() writes it back.
        if (!p.authority && u.path_.starts_with("/.//")) u.path_.erase(0, 2);
        u.query_ = p.query;
        u.fragment_ = p.fragment;
        if (p.authority) {
            u.hasAuthority_ = true;
            std::string_view auth = *p.authority;
            size_t at = auth.rfind('@');
            if (at != std::string_view::npos) {
                std::string_view info = auth.substr(0, at);
                auth.remove_prefix(at + 1);
                // The split was at the last '@', so one left in the user info means the text had
                // two. "a@b@h" is refused rather than read with a guess at where the host begins.
                if (info.find_first_of("@[]") != std::string_view::npos) return parseError("bad user info", text);
                // Split at the first colon: "me:p:w" has the password "p:w", "me:" an empty one
                // and "me" none.
                size_t c = info.find(':');
                u.user_ = std::string(info.substr(0, c));
                if (c != std::string_view::npos) u.password_ = std::string(info.substr(c + 1));
            }
            std::string_view portText;
            bool hasPort = false;
            if (auth.starts_with('[')) {
                size_t close = auth.find(']');
                if (close == std::string_view::npos) return parseError("unclosed IPv6 address", text);
                std::string_view inner = auth.substr(1, close - 1);
                if (inner.empty() || inner.find(':') == std::string_view::npos) return parseError("bad IPv6 address", text);
                for (char c : inner)
                    if (!(isHex(c) || c == ':' || c == '.')) return parseError("bad IPv6 address", text);
                u.host_ = toLower(auth.substr(0, close + 1));
                std::string_view after = auth.substr(close + 1);
                if (!after.empty()) {
                    if (after[0] != ':') return parseError("text after IPv6 address", text);
                    hasPort = true;
                    portText = after.substr(1);
                }
            } else {
                size_t c = auth.find(':');
                u.host_ = toLower(auth.substr(0, c));
                if (c != std::string_view::npos) {
                    hasPort = true;
                    portText = auth.substr(c + 1);
                }
                if (u.host_.find_first_of("[]") != std::string::npos) return parseError("bad host", text);
            }
            if (hasPort && !portText.empty()) {
                // Five digits reach 99999 at most, which keeps the int below from overflowing
                // before the range check. Leading zeros count towards the five: "00080" is port
                // 80, "000080" is refused.
                if (portText.size() > 5) return parseError("bad port", text);
                int port = 0;
                for (char c : portText) {
                    if (!isDigit(c)) return parseError("bad port", text);
                    port = port * 10 + (c - '0');
                }
                if (port > 65535) return parseError("bad port", text);
                u.port_ = port;
            }
        }
        if ((u.isHttp() || u.isHttps()) && u.host_.empty()) return parseError("no host", text);
        return u;
    }

    static Parts partsOf(const Url& u) {
        Parts p;
        p.scheme = u.scheme_;
        if (u.hasAuthority_) {
            std::string auth;
            if (u.user_) {
                auth += *u.user_;
                if (u.password_) auth += ":" + *u.password_;
                auth += "@";
            }
            auth += u.host_;
            if (u.port_) auth += ":" + std::to_string(*u.port_);
            p.authority = auth;
        }
        p.path = u.path_;
        p.query = u.query_;
        p.fragment = u.fragment_;
        return p;
    }
};

Result<Url> Url::parse(std::string_view text) {
    RH_ASSIGN_OR_RETURN(Parts p, splitReference(text));
    return UrlParser::build(p, text);
}

Url Url::fromFilePath(std::string_view path) {
    Url u;
    u.scheme_ = "file";
    u.hasAuthority_ = true;
    u.path_ = percentEncode(path, CharacterSet::urlPathAllowed());
    return u;
}

Result<Url> Url::resolve(std::string_view reference) const {
    if (isEmpty()) return parseError("empty base", reference);
    RH_ASSIGN_OR_RETURN(Parts r, splitReference(reference));
    Parts base = UrlParser::partsOf(*this);
    // "http:g" against an http base: the strict reading (RFC 3986 section 5.2.2) keeps "http:g", an
    // http URL without a host, which parse() refuses. For the schemes that need a host the
    // compatibility reading of that section applies instead (as browsers do): the reference's own
    // scheme, when it is the base's and no authority follows, is dropped and the rest resolves as
    // relative. Other schemes resolve strictly.
    if (r.scheme && !r.authority && r.scheme == base.scheme && (isHttp() || isHttps())) r.scheme.reset();
    Parts t;
    if (r.scheme) {
        // A reference with its own scheme takes nothing from the base; the copy brings its
        // authority, query and fragment along.
        t = r;
        t.path = removeDotSegments(r.path);
    } else {
        t.scheme = base.scheme;
        if (r.authority) {
            t.authority = r.authority;
            t.path = removeDotSegments(r.path);
            t.query = r.query;
        } else {
            t.authority = base.authority;
            if (r.path.empty()) {
                t.path = base.path;
                t.query = r.query ? r.query : base.query;
            } else {
                if (r.path.starts_with('/')) {
                    t.path = removeDotSegments(r.path);
                } else {
                    std::string merged;
                    if (base.authority && base.path.empty()) {
                        merged = "/" + r.path;
                    } else {
                        // The base's text after its last slash is replaced: "../g" against
                        // "/a/b/c" merges to "/a/b/../g", which becomes "/a/g".
                        size_t slash = base.path.rfind('/');
                        merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + r.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = r.query;
            }
        }
        // The base's fragment is never carried over, even when path and query are.
        t.fragment = r.fragment;
    }
    return UrlParser::build(t, reference);
}

std::string Url::user() const {
    if (!user_) return {};
    return percentDecode(*user_).value_or(*user_);
}

std::optional<std::string> Url::password() const {
    if (!password_) return std::nullopt;
    return percentDecode(*password_).value_or(*password_);
}

std::string Url::hostName() const {
    if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') return host_.substr(1, host_.size() - 2);
    return host_;
}

std::optional<int> Url::effectivePort() const {
    if (port_) return port_;
    if (isHttp()) return 80;
    if (isHttps()) return 443;
    return std::nullopt;
}

std::optional<std::string> Url::decodedPath() const { return percentDecode(path_); }

std::string Url::lastPathComponent() const {
    // Split before decoding, so "%2F" inside a segment stays part of the name: "/x/a%2Fb" gives
    // "a/b".
    auto parts = split(path_, "/", true);
    if (parts.empty()) return {};
    return percentDecode(parts.back()).value_or(parts.back());
}

std::string Url::pathExtension() const {
    std::string last = lastPathComponent();
    size_t dot = last.rfind('.');
    // A dot in first place marks a hidden file, not an extension: ".profile" has none.
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::string Url::filePath() const {
    if (!isFile()) return {};
    return decodedPath().value_or(std::string());
}

std::vector<QueryItem> Url::queryItems() const {
    std::vector<QueryItem> items;
    if (!query_) return items;
    for (const std::string& piece : split(*query_, "&", true)) {
        size_t eq = piece.find('=');
        auto name = percentDecode(std::string_view(piece).substr(0, eq));
        if (!name) continue;
        QueryItem item{*name, std::nullopt};
        if (eq != std::string::npos) {
            auto value = percentDecode(std::string_view(piece).substr(eq + 1));
            // A value that does not decode drops the whole item; kept without its value it would
            // look like a bare name.
            if (!value) continue;
            item.value = *value;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::optional<std::string> Url::queryValue(std::string_view name) const {
    // Decodes the whole query on each call, so take queryItems() once when several names are
    // needed.
    for (auto& item : queryItems())
        if (item.name == name) return item.value.value_or(std::string());
    return std::nullopt;
}

Url Url::appendingQueryItems(const std::vector<QueryItem>& items) const {
    Url u = *this;
    // The existing query is kept as written and not encoded again, which would turn its "%20" into
    // "%2520".
    std::string q = query_.value_or("");
    const auto& keep = CharacterSet::urlQueryItemAllowed();
    for (const auto& item : items) {
        if (!q.empty()) q += '&';
        q += percentEncode(item.name, keep);
        if (item.value) q += "=" + percentEncode(*item.value, keep);
    }
    // With no items and no query the copy stays without one, so no bare "?" appears.
    if (!items.empty() || query_) u.query_ = q;
    return u;
}

Url Url::removingQueryAndFragment() const {
    Url u = *this;
    u.query_.reset();
    u.fragment_.reset();
    return u;
}

std::string Url::toString() const {
    if (isEmpty()) return {};
    Parts p = UrlParser::partsOf(*this);
    std::string out = *p.scheme + ":";
    if (p.authority) out += "//" + *p.authority;
    else if (p.path.starts_with("//")) out += "/.";
    out += p.path;
    if (p.query) out += "?" + *p.query;
    if (p.fragment) out += "#" + *p.fragment;
    return out;
}

}  // namespace rh
