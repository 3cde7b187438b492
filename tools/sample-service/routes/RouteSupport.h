// The routes' shared parts: the request as the handlers read it, paging, numbers from the query,
// and the two failures a handler throws (bad input, a store failure), answered by ApiRoutes.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/PercentEncoding.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "support/net/LoopbackServer.h"

namespace rh::sample::routes_detail {

inline constexpr int64_t kDefaultPageSize = 20;
inline constexpr int64_t kMaxPageSize = 200;
inline constexpr const char* kSessionCookie = "VARODU_VORI_ZARIVU";
inline const char* const kTicketNames[] = {"videoTicket", "videoCoverTicket", "videoPreviewTicket", "trackCoverTicket",
                                    "trackPreviewTicket", "iconTicket"};

// A store failure inside a handler: answered as a 500 naming it.
struct StoreFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A route that needs a signed-in user, without one: answered "10001".
struct NeedsSignIn {};
// Bad input: answered as a 400 naming what is wrong.
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T>
inline T must(Result<T> r) {
    if (!r.ok()) throw StoreFailure(r.error().localizedDescription());
    return std::move(*r);
}
inline void must(Status s) {
    if (!s.ok()) throw StoreFailure(s.error().localizedDescription());
}

inline int64_t nowMs() {
    return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
}

// A whole decimal number, else `fallback` (an empty, signed-garbage or overlong text).
inline int64_t number(const std::string& text, int64_t fallback) {
    if (text.empty() || text.size() > 18) return fallback;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return fallback;
    for (size_t j = i; j < text.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(text[j]))) return fallback;
    return std::strtoll(text.c_str(), nullptr, 10);
}

inline std::vector<std::string> segmentsOf(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            const std::string raw = path.substr(start, end - start);
            out.push_back(percentDecode(raw).value_or(raw));
        }
        start = end + 1;
    }
    return out;
}

inline std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "%text%" for LIKE, with the pattern's own characters escaped ('\').
inline std::string likePattern(const std::string& text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out + "%";
}

inline Value page(Value rows, int64_t pageNo, int64_t pageSize, int64_t total) {
    const int64_t n = int64_t(rows.size());
    const int64_t pages = pageSize > 0 ? (total + pageSize - 1) / pageSize : 1;
    return Value{{"content", std::move(rows)},  {"totalElements", total}, {"total", total},
                 {"number", pageNo},            {"size", pageSize},       {"numberOfElements", n},
                 {"totalPages", pages},         {"firstPage", pageNo <= 1}, {"lastPage", pageNo >= pages}};
}

inline std::string httpDate(int64_t secondsFromNow) {
    const std::time_t t = std::time(nullptr) + secondsFromNow;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

struct RouteRequest {
    const test::RecordedRequest& raw;
    std::vector<std::string> s;  // path segments, decoded
    std::string viewer;          // the signed-in user's bid, "" when none

    const std::string& method() const { return raw.method; }
    // A query or form parameter, else the field of a JSON object body (routes the app calls
    // with either).
    std::string param(const std::string& name) const {
        std::string v = raw.param(name);
        if (!v.empty() || raw.body.empty() || raw.body[0] != '{') return v;
        auto parsed = Value::fromJson(raw.body);
        if (!parsed.ok() || !parsed->isDictionary()) return v;
        const Value& field = (*parsed)[name];
        return field.isString() ? field.stringValue() : field.isNull() ? std::string() : field.toJson();
    }
    int64_t num(const std::string& name, int64_t fallback) const { return number(raw.param(name), fallback); }
    size_t size() const { return s.size(); }
    std::string at(size_t i) const { return i < s.size() ? s[i] : std::string(); }
    // The body as JSON (an object or array), else BadInput.
    Value jsonBody() const {
        auto parsed = Value::fromJson(raw.body);
        if (!parsed.ok() || !(parsed->isDictionary() || parsed->isArray()))
            throw BadInput("the body is not a JSON object");
        return *parsed;
    }
    const test::RecordedPart* part(const std::string& name) const {
        for (const auto& p : raw.parts)
            if (p.name == name) return &p;
        return nullptr;
    }
    void needViewer() const {
        if (viewer.empty()) throw NeedsSignIn{};
    }
};

}  // namespace rh::sample::routes_detail
