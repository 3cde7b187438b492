#include "platform/net/HttpMessage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "platform/net/NetError.h"

namespace rh {

namespace {

// Field names are ASCII tokens: folded without the locale.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

bool isTokenChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

void HttpHeaders::set(std::string_view name, std::string_view value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return equalsNoCase(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
        return;
    }
    // The first field of that name takes the new name and value in its place; later ones go.
    first->first.assign(name);
    first->second.assign(value);
    fields_.erase(std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return equalsNoCase(f.first, name); }),
                  fields_.end());
}

void HttpHeaders::add(std::string_view name, std::string_view value) {
    // An answer's head has a handful of fields: one allocation for them rather than four.
    if (fields_.capacity() == 0) fields_.reserve(8);
    fields_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalsNoCase(f.first, name); });
}

bool HttpHeaders::contains(std::string_view name) const { return find(name) != nullptr; }

const std::string* HttpHeaders::find(std::string_view name) const {
    for (const auto& f : fields_) {
        if (equalsNoCase(f.first, name)) return &f.second;
    }
    return nullptr;
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    if (const std::string* value = find(name)) return *value;
    return std::nullopt;
}

std::vector<std::string> HttpHeaders::getAll(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& f : fields_) {
        if (equalsNoCase(f.first, name)) out.push_back(f.second);
    }
    return out;
}

Status HttpHeaders::validate() const {
    for (const auto& [name, value] : fields_) {
        bool ok = !name.empty() &&
                  std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
        if (!ok) {
            return urlError(UrlErrorCode::InvalidHeader, "invalid header field name");
        }
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return urlError(UrlErrorCode::InvalidHeader, "invalid value for header field " + name);
        }
    }
    return okStatus();
}

void HttpRequest::setSecretHeaderField(std::string_view name, std::string_view value) {
    headers_.set(name, value);
    markHeaderSecret(name);
}

void HttpRequest::markHeaderSecret(std::string_view name) {
    if (!isSecretHeader(name)) secretHeaders_.emplace_back(name);
}

bool HttpRequest::isSecretHeader(std::string_view name) const {
    for (std::string_view always : {"Authorization", "Proxy-Authorization", "Cookie"}) {
        if (equalsNoCase(name, always)) return true;
    }
    return std::any_of(secretHeaders_.begin(), secretHeaders_.end(),
                       [&](const std::string& secret) { return equalsNoCase(secret, name); });
}

void HttpRequest::setBody(Bytes body) {
    body_.clear();
    body_.push_back(BodySegment{std::move(body), {}});
}

void HttpRequest::setBody(std::string_view body) { setBody(Bytes(body.begin(), body.end())); }

void HttpRequest::setBodyFile(std::string path) {
    body_.clear();
    body_.push_back(BodySegment{{}, std::move(path)});
}

Bytes HttpRequest::bodyBytes() const {
    Bytes out;
    for (const auto& s : body_) {
        if (!s.filePath.empty()) return {};
        out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    }
    return out;
}

Result<int64_t> HttpRequest::bodyLength() const {
    int64_t total = 0;
    for (const auto& s : body_) {
        if (s.filePath.empty()) {
            total += int64_t(s.bytes.size());
            continue;
        }
        struct stat st {};
        if (::stat(s.filePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return urlError(UrlErrorCode::CannotOpenFile, "cannot read body file " + s.filePath, url_);
        }
        total += int64_t(st.st_size);
    }
    return total;
}

int64_t HttpResponse::expectedContentLength() const { return contentLength(headers_); }

int64_t HttpResponse::contentLength(const HttpHeaders& headers) {
    const std::string* v = headers.find("Content-Length");
    if (!v || v->empty()) return -1;
    int64_t n = 0;
    for (char c : *v) {
        if (c == ' ' || c == '\t') continue;
        if (c < '0' || c > '9') return -1;
        if (n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

ResponseHeadLine readResponseHeadLine(std::string_view line, int& status, HttpHeaders& headers) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view code = line.substr(sp + 1, 3);
            for (char c : code) {
                if (c < '0' || c > '9') break;
                status = status * 10 + (c - '0');
            }
        }
        headers.clear();
        return ResponseHeadLine::Status;
    }
    if (line.empty()) return ResponseHeadLine::End;
    if (line[0] == ' ' || line[0] == '\t') {
        // An obsolete folded continuation: part of the previous field's value. A line of blanks
        // only adds nothing.
        auto start = line.find_first_not_of(" \t");
        if (headers.empty() || start == std::string_view::npos) return ResponseHeadLine::Ignored;
        std::string_view more = line.substr(start);
        while (more.back() == ' ' || more.back() == '\t') more.remove_suffix(1);
        std::vector<HttpHeaders::Field> fields = headers.fields();
        fields.back().second += " ";
        fields.back().second += more;
        headers.clear();
        for (auto& f : fields) headers.add(f.first, f.second);
        return ResponseHeadLine::Field;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return ResponseHeadLine::Ignored;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.add(name, value);
    return ResponseHeadLine::Field;
}

std::string HttpResponse::mimeType() const {
    auto v = headers_.get("Content-Type");
    if (!v) return {};
    std::string t = v->substr(0, v->find(';'));
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    size_t start = 0;
    while (start < t.size() && std::isspace(static_cast<unsigned char>(t[start]))) ++start;
    t = t.substr(start);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t;
}

std::string localizedStringForStatusCode(int code) {
    switch (code) {
        case 100: return "continue";
        case 101: return "switching protocols";
        case 200: return "no error";
        case 201: return "created";
        case 202: return "accepted";
        case 203: return "non-authoritative information";
        case 204: return "no content";
        case 205: return "reset content";
        case 206: return "partial content";
        case 300: return "multiple choices";
        case 301: return "moved permanently";
        case 302: return "found";
        case 303: return "see other";
        case 304: return "not modified";
        case 305: return "needs proxy";
        case 307: return "temporarily redirected";
        case 308: return "permanently redirected";
        case 400: return "bad request";
        case 401: return "unauthorized";
        case 402: return "payment required";
        case 403: return "forbidden";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 406: return "unacceptable";
        case 407: return "proxy authentication required";
        case 408: return "request timed out";
        case 409: return "conflict";
        case 410: return "no longer exists";
        case 411: return "length required";
        case 412: return "precondition failed";
        case 413: return "request too large";
        case 414: return "requested URL too long";
        case 415: return "unsupported media type";
        case 416: return "requested range not satisfiable";
        case 417: return "expectation failed";
        case 429: return "too many requests";
        case 500: return "internal server error";
        case 501: return "unimplemented";
        case 502: return "bad gateway";
        case 503: return "service unavailable";
        case 504: return "gateway timed out";
        case 505: return "unsupported version";
        default: break;
    }
    if (code >= 100 && code < 200) return "informational";
    if (code >= 200 && code < 300) return "success";
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 400 && code < 500) return "client error";
    if (code >= 500 && code < 600) return "server error";
    return "server error";
}

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int monthIndex(std::string_view m) {
    for (int i = 0; i < 12; ++i) {
        if (equalsNoCase(m, kMonths[i])) return i;
    }
    return -1;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

std::optional<Date> makeDate(int year, int month, int day, int hh, int mm, int ss) {
    if (month < 0 || month > 11 || day < 1 || day > 31 || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 ||
        ss > 60) {
        return std::nullopt;
    }
    int64_t days = daysFromCivil(year, unsigned(month + 1), unsigned(day));
    return Date::fromSeconds(double(days * 86400 + hh * 3600 + mm * 60 + ss));
}

}  // namespace

std::optional<Date> parseHttpDate(std::string_view text) {
    std::string s(text);
    char wday[16] = {0}, mon[8] = {0}, zone[8] = {0};
    int day = 0, year = 0, hh = 0, mm = 0, ss = 0, n = 0;
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (std::sscanf(s.c_str(), "%15[A-Za-z], %d %3s %d %d:%d:%d %7s%n", wday, &day, mon, &year, &hh, &mm, &ss, zone,
                    &n) == 8 &&
        size_t(n) == s.size() && std::string_view(zone) == "GMT" && year >= 1000) {
        return makeDate(year, monthIndex(mon), day, hh, mm, ss);
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    if (std::sscanf(s.c_str(), "%15[A-Za-z], %d-%3s-%d %d:%d:%d %7s%n", wday, &day, mon, &year, &hh, &mm, &ss, zone,
                    &n) == 8 &&
        size_t(n) == s.size() && std::string_view(zone) == "GMT") {
        if (year < 100) year += year < 70 ? 2000 : 1900;
        return makeDate(year, monthIndex(mon), day, hh, mm, ss);
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    if (std::sscanf(s.c_str(), "%15[A-Za-z] %3s %d %d:%d:%d %d%n", wday, mon, &day, &hh, &mm, &ss, &year, &n) == 7 &&
        size_t(n) == s.size()) {
        return makeDate(year, monthIndex(mon), day, hh, mm, ss);
    }
    return std::nullopt;
}

std::string formatHttpDate(Date date) {
    time_t t = time_t(date.secondsSince1970());
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

Error urlError(UrlErrorCode code, std::string_view description, std::string_view url) {
    Error e(kUrlErrorDomain, code, description);
    if (!url.empty()) e.userInfo().set(std::string(kFailingUrlKey), std::string(url));
    return e;
}

}  // namespace rh
