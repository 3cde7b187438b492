/*
 * Parses, checks and rewrites URLs through libcurl's URL parser. Parsing and checking apply the
 * same tests in the same order (whitespace and syntax, then scheme, then host), so a URL that
 * passes the check also parses; a test changed in one has to change in the other. The check keeps
 * a small memory per thread of texts that passed, while the other functions hold no state between
 * calls. Each curl handle lives for a single call, and failures come back as URL errors carrying
 * the offending text.
 */
#include "platform/net/UrlParts.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "platform/net/NetError.h"

namespace rh {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Copies the part into a std::string so that libcurl's buffer can be released here. A part that is
// absent and a part that can't be read both come back as "", so callers test for emptiness.
std::string getPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

Result<UrlParts> parseHttpUrl(std::string_view url) {
    UrlPtr u(curl_url());
    if (!u) return urlError(UrlErrorCode::BadUrl, "out of memory", url);
    std::string text(url);
    // Whitespace is refused before libcurl sees the text, so the outcome does not depend on how
    // its parser treats blanks.
    if (text.find_first_of(" \r\n\t") != std::string::npos ||
        curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return urlError(UrlErrorCode::BadUrl, "malformed URL", url);
    }
    UrlParts p;
    p.scheme = lower(getPart(u.get(), CURLUPART_SCHEME));
    if (p.scheme != "http" && p.scheme != "https") {
        return urlError(UrlErrorCode::UnsupportedUrl, "unsupported URL scheme", url);
    }
    p.host = lower(getPart(u.get(), CURLUPART_HOST));
    // libcurl returns an IPv6 host in brackets: "[::1]" becomes "::1". The emptiness test has to
    // follow, since "[]" would only then be seen as empty.
    if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
    if (p.host.empty()) return urlError(UrlErrorCode::BadUrl, "URL without host", url);
    std::string port = getPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    p.port = port.empty() ? 0 : std::atoi(port.c_str());
    p.path = getPart(u.get(), CURLUPART_PATH);
    if (p.path.empty()) p.path = "/";
    p.query = getPart(u.get(), CURLUPART_QUERY);
    return p;
}

namespace {

Status judgeHttpUrl(std::string_view url) {
    UrlPtr u(curl_url());
    if (!u) return urlError(UrlErrorCode::BadUrl, "out of memory", url);
    std::string text(url);
    if (text.find_first_of(" \r\n\t") != std::string::npos ||
        curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return urlError(UrlErrorCode::BadUrl, "malformed URL", url);
    }
    // The same judgement as parseHttpUrl without building the other pieces.
    char* scheme = nullptr;
    bool http = false;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
        http = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
    }
    // The pointer is still null when the scheme could not be read; curl_free accepts that.
    curl_free(scheme);
    if (!http) return urlError(UrlErrorCode::UnsupportedUrl, "unsupported URL scheme", url);
    char* host = nullptr;
    size_t hostLength = 0;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        hostLength = std::strlen(host);
        if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') hostLength -= 2;
    }
    curl_free(host);
    if (hostLength == 0) return urlError(UrlErrorCode::BadUrl, "URL without host", url);
    return okStatus();
}

}  // namespace

// Looks for the exact text among this thread's remembered URLs, and only on a miss runs the full
// judgement. Failures are not remembered, so a bad URL is judged again each time and gets its own
// error.
Status checkHttpUrl(std::string_view url) {
    // Requests go to the same few addresses again and again (a client posts to fixed paths): the
    // last few that passed on this thread pass again without being parsed (a parse is most of a
    // request's setup on the calling thread). The judgement depends on the text alone.
    // The slots hold their text in place: a worker thread that lives as long as the process keeps
    // nothing on the heap through them, and no destructor is registered for the thread.
    constexpr size_t kRemembered = 4;
    constexpr size_t kLongest = 480;
    struct Slot {
        // 0 marks a slot not yet used; kLongest must stay within 16 bits for the cast below to
        // keep the length.
        uint16_t length = 0;
        char text[kLongest];
        std::string_view view() const { return {text, length}; }
    };
    static_assert(std::is_trivially_destructible_v<Slot>);
    thread_local std::array<Slot, kRemembered> passed;
    thread_local size_t nextSlot = 0;
    for (const Slot& p : passed) {
        if (p.length != 0 && p.view() == url) return okStatus();
    }
    Status judged = judgeHttpUrl(url);
    if (judged.ok() && !url.empty() && url.size() <= kLongest) {
        Slot& slot = passed[nextSlot];
        std::memcpy(slot.text, url.data(), url.size());
        slot.length = static_cast<uint16_t>(url.size());
        // Slots are reused in turn, whatever their hits: the fifth URL to pass replaces the first.
        nextSlot = (nextSlot + 1) % kRemembered;
    }
    return judged;
}

// Setting a URL on a handle that already holds one makes libcurl resolve the new text against it,
// so the base must be set first. With an empty base the handle is blank and a relative reference
// fails. The scheme is not restricted to http or https here.
Result<std::string> resolveUrl(std::string_view base, std::string_view reference) {
    std::string ref(reference);
    if (ref.find_first_of("\r\n") != std::string::npos) return urlError(UrlErrorCode::BadUrl, "malformed URL", ref);
    UrlPtr u(curl_url());
    if (!u) return urlError(UrlErrorCode::BadUrl, "out of memory", ref);
    if (!base.empty()) {
        std::string b(base);
        if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) {
            return urlError(UrlErrorCode::BadUrl, "malformed base URL", b);
        }
    }
    if (curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) {
        return urlError(UrlErrorCode::BadUrl, "malformed URL", ref);
    }
    std::string out = getPart(u.get(), CURLUPART_URL);
    if (out.empty()) return urlError(UrlErrorCode::BadUrl, "malformed URL", ref);
    return out;
}

std::string appendQuery(std::string_view url, std::string_view query) {
    if (query.empty()) return std::string(url);
    std::string s(url);
    std::string fragment;
    if (auto hash = s.find('#'); hash != std::string::npos) {
        fragment = s.substr(hash);
        s.resize(hash);
    }
    s += (s.find('?') == std::string::npos) ? "?" : "&";
    s += query;
    return s + fragment;
}

}  // namespace rh
