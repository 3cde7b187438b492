#include "platform/base/Value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

namespace rh {
namespace {

const Value& sharedNull() {
    static const Value null;
    return null;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Leading decimal number of a string, as the platform's scanners read it.
double leadingDouble(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    std::string_view rest = s.substr(i);
    bool plus = !rest.empty() && rest[0] == '+';
    if (plus) rest.remove_prefix(1);
    // Only digits or a decimal point may start the number: from_chars would also read "inf",
    // "nan" and "infinity", which the platform's scanner reads as no number at all (0).
    std::string_view digits = !plus && !rest.empty() && rest[0] == '-' ? rest.substr(1) : rest;
    if (digits.empty() || !((digits[0] >= '0' && digits[0] <= '9') || digits[0] == '.')) return 0;
    double d = 0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        return (!rest.empty() && rest[0] == '-') ? -std::numeric_limits<double>::infinity()
                                                  : std::numeric_limits<double>::infinity();
    }
    if (r.ec != std::errc()) return 0;
    return d;
}

int64_t leadingInt64(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Saturates like the platform's scanner.
    uint64_t acc = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        unsigned digit = unsigned(s[i] - '0');
        if (acc > (uint64_t(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0) - digit) / 10) overflow = true;
        if (!overflow) acc = acc * 10 + digit;
    }
    if (overflow) return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (neg) return acc == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                          : -int64_t(acc);
    return int64_t(acc);
}

int64_t doubleToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
}

std::string formatDouble(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const Bytes& b) {
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < b.size(); i += 3) {
        uint32_t n = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    if (i < b.size()) {
        uint32_t n = uint32_t(b[i]) << 16;
        if (i + 1 < b.size()) n |= uint32_t(b[i + 1]) << 8;
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += i + 1 < b.size() ? kB64[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

using Json = nlohmann::json;

// Builds Values straight from the parser's events, without an intermediate document. Containers
// being filled are held by pointer: a container's parent gets no other child until it is closed, so
// the pointers stay valid. A repeated key keeps its last value.
class ValueBuilder {
public:
    Value result;

    bool null() { return put(Value()); }
    bool boolean(bool b) { return put(Value(b)); }
    bool number_integer(Json::number_integer_t v) { return put(Value(int64_t(v))); }
    bool number_unsigned(Json::number_unsigned_t u) {
        if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return put(Value(int64_t(u)));
        return put(Value(double(u)));
    }
    bool number_float(Json::number_float_t v, const std::string&) { return put(Value(double(v))); }
    bool string(std::string& s) { return put(Value(std::move(s))); }
    bool binary(Json::binary_t&) { return put(Value()); }
    bool start_object(std::size_t) { return open(Value(Value::Dictionary{})); }
    bool key(std::string& k) {
        keys_.push_back(std::move(k));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Value::Array{})); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    Value* place(Value v) {
        if (open_.empty()) {
            result = std::move(v);
            return &result;
        }
        Value& parent = *open_.back();
        if (auto* a = parent.ifArray()) {
            a->push_back(std::move(v));
            return &a->back();
        }
        auto* d = parent.ifDictionary();
        if (!d || keys_.empty()) return nullptr;
        auto it = d->insert_or_assign(std::move(keys_.back()), std::move(v)).first;
        keys_.pop_back();
        return &it->second;
    }
    bool put(Value v) { return place(std::move(v)) != nullptr; }
    bool open(Value container) {
        Value* p = place(std::move(container));
        if (!p) return false;
        open_.push_back(p);
        return true;
    }
    bool close() {
        if (open_.empty()) return false;
        open_.pop_back();
        return true;
    }

    std::vector<Value*> open_;
    std::vector<std::string> keys_;
};

Json toNlohmann(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: return nullptr;
        case Value::Kind::Bool: return *v.ifBool();
        case Value::Kind::Int: return *v.ifInt();
        case Value::Kind::Double: {
            double d = *v.ifDouble();
            if (!std::isfinite(d)) return nullptr;  // JSON has no NaN or infinity
            return d;
        }
        case Value::Kind::String: return *v.ifString();
        case Value::Kind::Date: return v.ifDate()->millisSince1970();
        case Value::Kind::Data: return base64(*v.ifData());
        case Value::Kind::Array: {
            Json a = Json::array();
            for (const auto& e : *v.ifArray()) a.push_back(toNlohmann(e));
            return a;
        }
        case Value::Kind::Dictionary: {
            Json o = Json::object();
            for (const auto& [k, e] : *v.ifDictionary()) o[k] = toNlohmann(e);
            return o;
        }
        case Value::Kind::Reference: return nullptr;
    }
    return nullptr;
}

// Nesting depth of a JSON text, outside strings; stops counting past the limit.
int jsonDepth(std::string_view text, int limit) {
    int depth = 0, maxDepth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > maxDepth) maxDepth = depth;
            if (maxDepth > limit) return maxDepth;
        } else if (c == ']' || c == '}') --depth;
    }
    return maxDepth;
}

}  // namespace

bool Value::boolValue() const {
    switch (kind()) {
        case Kind::Bool: return *ifBool();
        case Kind::Int: return *ifInt() != 0;
        case Kind::Double: return *ifDouble() != 0;
        case Kind::String: {
            const std::string& s = *ifString();
            size_t i = 0;
            while (i < s.size() && isBlank(s[i])) ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            while (i < s.size() && s[i] == '0') ++i;
            if (i >= s.size()) return false;
            char c = s[i];
            return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
        }
        default: return false;
    }
}

int64_t Value::int64Value() const {
    switch (kind()) {
        case Kind::Bool: return *ifBool() ? 1 : 0;
        case Kind::Int: return *ifInt();
        case Kind::Double: return doubleToInt64(*ifDouble());
        case Kind::String: return leadingInt64(*ifString());
        case Kind::Date: return int64_t(ifDate()->secondsSince1970());
        default: return 0;
    }
}

double Value::doubleValue() const {
    switch (kind()) {
        case Kind::Bool: return *ifBool() ? 1 : 0;
        case Kind::Int: return double(*ifInt());
        case Kind::Double: return *ifDouble();
        case Kind::String: return leadingDouble(*ifString());
        case Kind::Date: return ifDate()->secondsSince1970();
        default: return 0;
    }
}

std::string Value::stringValue() const {
    switch (kind()) {
        case Kind::Bool: return *ifBool() ? "1" : "0";
        case Kind::Int: return std::to_string(*ifInt());
        case Kind::Double: return formatDouble(*ifDouble());
        case Kind::String: return *ifString();
        default: return {};
    }
}

std::optional<int64_t> Value::exactInt64() const {
    switch (kind()) {
        case Kind::Int: return *ifInt();
        case Kind::Bool: return *ifBool() ? 1 : 0;
        case Kind::Double: {
            double d = *ifDouble();
            if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) >= 9.2233720368547758e18) return std::nullopt;
            return int64_t(d);
        }
        case Kind::String: {
            std::string_view s = *ifString();
            while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
            while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            if (s.empty()) return std::nullopt;
            int64_t out = 0;
            auto r = std::from_chars(s.data(), s.data() + s.size(), out);
            if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return out;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

const Value& Value::operator[](std::string_view key) const {
    if (auto* d = ifDictionary()) {
        auto it = d->find(key);
        if (it != d->end()) return it->second;
    }
    return sharedNull();
}

const Value& Value::operator[](size_t index) const {
    if (auto* a = ifArray(); a && index < a->size()) return (*a)[index];
    return sharedNull();
}

void Value::set(std::string key, Value v) { slot(key) = std::move(v); }

Value& Value::slot(const std::string& key) {
    if (isNull()) v_ = Dictionary();
    auto* d = ifDictionary();
    if (!d) throw std::logic_error("Value: subscript by key on a non-dictionary");
    return (*d)[key];
}

bool Value::contains(std::string_view key) const {
    auto* d = ifDictionary();
    return d && d->find(key) != d->end();
}

const Value& Value::atPath(std::string_view path) const {
    const Value* cur = this;
    while (true) {
        size_t dot = path.find('.');
        cur = &(*cur)[path.substr(0, dot)];
        if (dot == std::string_view::npos) return *cur;
        path.remove_prefix(dot + 1);
    }
}

size_t Value::size() const {
    if (auto* a = ifArray()) return a->size();
    if (auto* d = ifDictionary()) return d->size();
    return 0;
}

void Value::push_back(Value v) {
    if (isNull()) v_ = Array();
    auto* a = ifArray();
    if (!a) throw std::logic_error("Value: push_back on a non-array");
    a->push_back(std::move(v));
}

Result<Value> Value::fromJson(std::string_view text) {
    // No JSON text holds a NUL byte (in a string it must be written "\u0000"), but the reader below
    // takes one for the end of the input and would accept "123\0" or "[1]\0junk".
    if (text.find('\0') != std::string_view::npos)
        return Error(kBaseErrorDomain, BaseErrorCode::Parse, "malformed JSON: a NUL byte");
    if (jsonDepth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return Error(kBaseErrorDomain, BaseErrorCode::Parse, "JSON nested too deeply");
    ValueBuilder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, /*strict=*/true))
        return Error(kBaseErrorDomain, BaseErrorCode::Parse, "malformed JSON");
    return std::move(builder.result);
}

std::string Value::toJson(bool pretty) const {
    return toNlohmann(*this).dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

std::string Value::debugDescription() const {
    switch (kind()) {
        case Kind::Date: return "<date " + formatDouble(ifDate()->secondsSince1970()) + ">";
        case Kind::Data: return "<" + std::to_string(ifData()->size()) + " bytes>";
        case Kind::Reference: return "<reference>";
        default: return toJson(false);
    }
}

}  // namespace rh
