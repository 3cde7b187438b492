/*
 * Implements Value's conversions between kinds, its element access, its JSON reading and writing,
 * and the shared storage behind its dictionaries. fromJson() runs JsonReader over the text;
 * toJson() writes compact text directly and goes through nlohmann for the indented form. A
 * dictionary lives in a counted node, either a map or a flat block of sorted entries that
 * SmallDictionary fills. Copies may share a node, and a write first goes through change(), which
 * gives the writer a map of its own. Reads that miss answer a shared null Value, so look-ups can
 * be chained.
 */
#include "platform/base/Value.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

namespace rh {
namespace {

// Look-ups return references, so a miss needs an object that outlives the call. It is const and
// shared by all misses, and indexing it answers itself again.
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
    // from_chars does not accept a leading '+', so it is taken off here. What follows a '+' must
    // be a digit or a point: "+-5" reads as 0, not as -5.
    bool plus = !rest.empty() && rest[0] == '+';
    if (plus) rest.remove_prefix(1);
    // Only digits or a decimal point may start the number: from_chars would also read "inf",
    // "nan" and "infinity", which the platform's scanner reads as no number at all (0).
    std::string_view digits = !plus && !rest.empty() && rest[0] == '-' ? rest.substr(1) : rest;
    if (digits.empty() || !((digits[0] >= '0' && digits[0] <= '9') || digits[0] == '.')) return 0;
    double d = 0;
    // Reading stops at the first character that does not fit the number, and the rest is ignored:
    // " 3.5kg" gives 3.5. A lone "." passes the check above but fails here and gives 0.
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
        // Tests before multiplying, so acc never wraps. For a positive number with acc at
        // 922337203685477580, a digit 7 still fits, as (max - 7) / 10 is that same number, while
        // for 8 the quotient is one less and overflow is set. A negative number may go one
        // further.
        if (acc > (uint64_t(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0) - digit) / 10) overflow = true;
        if (!overflow) acc = acc * 10 + digit;
    }
    if (overflow) return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    // The magnitude 2^63 has no positive int64_t to negate, so the minimum is answered directly.
    if (neg) return acc == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                          : -int64_t(acc);
    return int64_t(acc);
}

// Casting NaN or a value out of range to an integer is undefined in C++, so these cases are
// settled first: NaN gives 0 and the rest saturate. The bound is exactly 2^63, the first double
// too large. Other values lose their fraction towards zero, -2.7 giving -2.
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
    // Without a precision to_chars writes the shortest digits that read back as the same double:
    // 0.1 gives "0.1" and 1.0 gives "1". At most 24 characters are needed, so the buffer suffices
    // and the result code is not looked at.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const Bytes& b) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((b.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < b.size(); i += 3) {
        uint32_t n = (uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2];
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    // One or two bytes are left over, filled up with zero bits and padded to four characters: the
    // byte "M" gives "TQ==", "Ma" gives "TWE=".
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

// Reads JSON text (RFC 8259, strictly: no comments, no trailing commas, only JSON white space around
// the value, strings in well-formed UTF-8) straight into Values. Each value is built in the slot it
// ends up in (a dictionary's entry, an array's last element), and strings are copied once, in runs
// between escapes. A repeated key keeps its last value. A UTF-8 byte order mark before the value is
// skipped.
class JsonReader {
public:
    enum class Failure { None, Syntax, TooDeep };

    // Only pointers are kept, so the text must outlive the reader. A reader serves one read(),
    // since p_ and failure_ are not set back.
    JsonReader(const char* begin, const char* end) : p_(begin), end_(end) {}

    // Look at the result before using out: when text follows a complete value, the answer is
    // Syntax but out is already filled.
    Failure read(Value& out) {
        if (end_ - p_ >= 3 && uint8_t(p_[0]) == 0xEF && uint8_t(p_[1]) == 0xBB && uint8_t(p_[2]) == 0xBF) p_ += 3;
        skipBlanks();
        if (!value(out, 0)) return failure_;
        skipBlanks();
        if (p_ != end_) return Failure::Syntax;
        return Failure::None;
    }

private:
    // Keeps the first failure recorded, so a TooDeep from an inner container is not turned into
    // Syntax on the way out.
    bool fail() {
        if (failure_ == Failure::None) failure_ = Failure::Syntax;
        return false;
    }

    void skipBlanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // What follows the word is not looked at here: in "[truex]" the array finds 'x' where it needs
    // ',' or ']' and fails there.
    bool literal(std::string_view word) {
        if (size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return fail();
        p_ += word.size();
        return true;
    }

    // The first byte decides the kind. depth counts the containers around this value, and an
    // object or array is entered with one more.
    bool value(Value& out, int depth) {
        if (p_ == end_) return fail();
        switch (*p_) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case 't':
                if (!literal("true")) return false;
                out = Value(true);
                return true;
            case 'f':
                if (!literal("false")) return false;
                out = Value(false);
                return true;
            case 'n':
                if (!literal("null")) return false;
                out = Value();
                return true;
            default: return number(out);
        }
    }

    bool object(Value& out, int depth) {
        // The outermost container has depth 1, so kMaxJsonDepth nested containers still pass and
        // one more is refused. The limit bounds the recursion between value(), object() and
        // array(), and with it the stack used. failure_ is set directly because fail() would
        // record Syntax.
        if (depth > Value::kMaxJsonDepth) {
            failure_ = Failure::TooDeep;
            return false;
        }
        ++p_;  // '{'
        // Filled here, then moved into `out` whole (the entries stay where they were built).
        Value::Dictionary dict;
        skipBlanks();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            out = Value(std::move(dict));
            return true;
        }
        std::string key;
        while (true) {
            if (p_ == end_ || *p_ != '"') return fail();
            key.clear();
            if (!string(key)) return false;
            skipBlanks();
            if (p_ == end_ || *p_ != ':') return fail();
            ++p_;
            skipBlanks();
            // The entry is made before its value is read, so the value is built in place. In
            // {"a":1,"a":2} the second "a" finds the first entry, which is set back to null and
            // then filled with 2. The key is copied into the dictionary, and its buffer serves the
            // next one.
            auto [it, inserted] = dict.try_emplace(key);
            if (!inserted) it->second = Value();
            if (!value(it->second, depth)) return false;
            skipBlanks();
            if (p_ == end_) return fail();
            // After a comma the loop demands a quote again, which is what refuses the trailing
            // comma in {"a":1,}.
            if (*p_ == ',') {
                ++p_;
                skipBlanks();
                continue;
            }
            if (*p_ != '}') return fail();
            ++p_;
            out = Value(std::move(dict));
            return true;
        }
    }

    bool array(Value& out, int depth) {
        if (depth > Value::kMaxJsonDepth) {
            failure_ = Failure::TooDeep;
            return false;
        }
        ++p_;  // '['
        Value::Array list;
        skipBlanks();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out = Value(std::move(list));
            return true;
        }
        while (true) {
            // The reference from back() stays valid while the element is read, as nested
            // containers fill lists of their own. In "[1,]" the slot is added, then value() meets
            // ']' and fails in number().
            list.emplace_back();
            if (!value(list.back(), depth)) return false;
            skipBlanks();
            if (p_ == end_) return fail();
            if (*p_ == ',') {
                ++p_;
                skipBlanks();
                continue;
            }
            if (*p_ != ']') return fail();
            ++p_;
            out = Value(std::move(list));
            return true;
        }
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits from p_ and moves past them; on failure p_ stays where it was.
    bool hex4(uint32_t& out) {
        if (end_ - p_ < 4) return fail();
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p_[i]);
            if (d < 0) return fail();
            out = out << 4 | uint32_t(d);
        }
        p_ += 4;
        return true;
    }

    // Encodes a code point of up to U+10FFFF that is not a surrogate; string() has refused or
    // combined surrogates before it calls this. U+00E9 becomes the two bytes C3 A9.
    static void appendUtf8(std::string& s, uint32_t cp) {
        if (cp < 0x80) {
            s.push_back(char(cp));
        } else if (cp < 0x800) {
            s.push_back(char(0xC0 | (cp >> 6)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(char(0xE0 | (cp >> 12)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(char(0xF0 | (cp >> 18)));
            s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    // Length of the well-formed UTF-8 sequence of two to four bytes at p_ (RFC 3629: no overlong
    // forms, no surrogates, nothing beyond U+10FFFF); 0 when it is not one.
    size_t multiByteLength() const {
        // The caller makes sure p_ is not at the end, because the first byte is read unchecked.
        // cont() tests the remaining length before each later byte, so a sequence cut off by the
        // end answers 0.
        const auto* u = reinterpret_cast<const uint8_t*>(p_);
        const size_t left = size_t(end_ - p_);
        auto cont = [&](size_t i, uint8_t lo, uint8_t hi) { return i < left && u[i] >= lo && u[i] <= hi; };
        const uint8_t b = u[0];
        if (b >= 0xC2 && b <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
        // The narrower range for the second byte carries the rules: after E0 a byte below A0 would
        // be an overlong form, and after ED one above 9F a surrogate. F0 and F4 bound the
        // four-byte forms in the same way.
        if (b == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
            return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if (b == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
        if (b == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        if (b >= 0xF1 && b <= 0xF3) return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        if (b == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    // A string from its opening quote; appends its text to `s`.
    bool string(std::string& s) {
        ++p_;  // '"'
        while (true) {
            // Plain bytes are gathered and appended in one go; the loop stops at a quote, a
            // backslash, a control character, a byte of 0x80 or above, or the end.
            const char* run = p_;
            while (p_ != end_ && kPlainInString[uint8_t(*p_)]) ++p_;
            s.append(run, size_t(p_ - run));
            if (p_ == end_) return fail();
            const auto c = uint8_t(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail();  // a raw control character
            if (c >= 0x80) {
                const size_t n = multiByteLength();
                if (!n) return fail();
                s.append(p_, n);
                p_ += n;
                continue;
            }
            // An escape.
            if (end_ - p_ < 2) return fail();
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"': s.push_back('"'); break;
                case '\\': s.push_back('\\'); break;
                case '/': s.push_back('/'); break;
                case 'b': s.push_back('\b'); break;
                case 'f': s.push_back('\f'); break;
                case 'n': s.push_back('\n'); break;
                case 'r': s.push_back('\r'); break;
                case 't': s.push_back('\t'); break;
                case 'u': {
                    uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();  // a low surrogate alone
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // A high surrogate: its low half must follow.
                        uint32_t low = 0;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail();
                        p_ += 2;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(s, cp);
                    break;
                }
                default: return fail();
            }
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Bytes that stand for themselves inside a string: printable ASCII but the quote and the
    // backslash.
    static constexpr auto kPlainInString = [] {
        std::array<bool, 256> plain{};
        // 0x7F counts as plain too, since JSON forbids only the raw control characters below 0x20.
        for (int c = 0x20; c < 0x80; ++c) plain[size_t(c)] = c != '"' && c != '\\';
        return plain;
    }();

    // Checks JSON's grammar by hand first, because from_chars is looser and would take "01" or
    // "1.". The conversion then has to use up exactly the characters from start to p_. value() has
    // made sure there is at least one byte.
    bool number(Value& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !isDigit(*p_)) return fail();
        // Nothing more is read after a leading zero: "01" ends behind the 0, and the caller
        // refuses the 1 that follows.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) return fail();
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) return fail();
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        // Numbers without fraction and exponent stay Int where they fit: 9223372036854775807 is an
        // Int, 9223372036854775808 fits uint64_t only and becomes a Double, and
        // 18446744073709551616 fails both conversions and falls through. A number such as 1.0 or
        // 1e2 is a Double from the start.
        if (integral) {
            if (negative) {
                int64_t i = 0;
                auto r = std::from_chars(start, p_, i);
                if (r.ec == std::errc() && r.ptr == p_) {
                    out = Value(i);
                    return true;
                }
            } else {
                uint64_t u = 0;
                auto r = std::from_chars(start, p_, u);
                if (r.ec == std::errc() && r.ptr == p_) {
                    // Beyond 64-bit signed: a double.
                    if (u <= uint64_t(std::numeric_limits<int64_t>::max())) out = Value(int64_t(u));
                    else out = Value(double(u));
                    return true;
                }
            }
            // Beyond 64 bits: read as a double below.
        }
        double d = 0;
        auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero or the nearest subnormal, as strtod answers; a number too
            // large for a double is refused.
            std::string text(start, p_);
            // strtod needs a terminated string, hence the copy. "1e-400" gives 0 and is accepted,
            // while "1e400" gives infinity and is refused.
            d = std::strtod(text.c_str(), nullptr);
            if (!std::isfinite(d)) return fail();
        } else if (r.ec != std::errc() || r.ptr != p_) {
            return fail();
        }
        out = Value(d);
        return true;
    }

    const char* p_;
    const char* end_;
    Failure failure_ = Failure::None;
};

// Builds the document for the indented form of toJson(). Its choices must match writeJson(), or
// the two forms would disagree: dates as milliseconds, data as base64 text, references and
// non-finite doubles as null.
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
            v.forEachEntry([&o](const std::string& k, const Value& e) { o[k] = toNlohmann(e); });
            return o;
        }
        case Value::Kind::Reference: return nullptr;
    }
    return nullptr;
}

}  // namespace

bool Value::boolValue() const {
    switch (kind()) {
        case Kind::Bool: return *ifBool();
        case Kind::Int: return *ifInt() != 0;
        case Kind::Double: return *ifDouble() != 0;
        // Skips blanks, one sign and leading zeros, and lets the next character decide. "yes", "T"
        // and " -007" are true; "no", "000" and an empty string are false. "0.5" is false as well,
        // because its first character after the zero is the point.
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
        // A date converts to seconds here and in doubleValue(), but to milliseconds in JSON, so
        // the two numbers must not be mixed.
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

// Dates, data, containers, null and references give an empty string. A Bool gives "1" or "0",
// unlike toJson(), which writes true or false.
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
            // The finite and range tests come before the cast, which is undefined for NaN and for
            // values beyond int64_t.
            if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) >= 9.2233720368547758e18) return std::nullopt;
            return int64_t(d);
        }
        case Kind::String: {
            std::string_view s = *ifString();
            while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
            while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
            // from_chars reads a '-' itself but does not take a '+'.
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

namespace value_detail {

// The part of a node both forms share.
struct SharedDict::Node {
    explicit Node(bool isFlat) : flat(isFlat) {}
    // Starts at 1 for whoever made the node; releaseNode() destroys it when the last reference
    // goes.
    std::atomic<uint32_t> refs{1};
    // Set once a caller has received a reference it can write through. Sharing the map after that
    // would let such a write show up in the copies, so share() copies it instead.
    bool handedOut = false;  // only a map is ever handed out
    const bool flat;
    uint32_t count = 0;  // flat form: entries made
    uint32_t capacity = 0;
};

namespace {

struct MapNode : SharedDict::Node {
    explicit MapNode(SharedDict::Map m) : Node(false), map(std::move(m)) {}
    SharedDict::Map map;
};

// The flat form: the node, then its keys in order, then their values, in one allocation (a look-up
// reads the keys side by side, then the one value it answers).
struct FlatNode : SharedDict::Node {
    explicit FlatNode(uint32_t entries) : Node(true) { capacity = entries; }
    // Made by get() on first use and kept until the node dies, so references from get() stay valid
    // as long as the node does.
    std::atomic<SharedDict::Map*> built{nullptr};  // the map, once asked for

    std::string* keys() { return reinterpret_cast<std::string*>(this + 1); }
    const std::string* keys() const { return reinterpret_cast<const std::string*>(this + 1); }
    // The values start behind room for capacity keys, not behind count keys, so they stay in place
    // while entries are added.
    Value* values() { return reinterpret_cast<Value*>(keys() + capacity); }
    const Value* values() const { return reinterpret_cast<const Value*>(keys() + capacity); }

    // Allocates room for all entries but constructs only the node. The strings and Values are
    // constructed one by one in emplace(), and count tells how many exist.
    static FlatNode* make(uint32_t capacity) {
        void* memory = ::operator new(sizeof(FlatNode) + size_t(capacity) * (sizeof(std::string) + sizeof(Value)));
        return new (memory) FlatNode(capacity);
    }
    // Runs the destructors of the first count entries only, since the memory behind them holds no
    // objects. The block came from plain operator new, so the node is destroyed by hand and the
    // memory given back separately.
    static void destroy(FlatNode* n) {
        for (uint32_t i = 0; i < n->count; ++i) {
            n->keys()[i].~basic_string();
            n->values()[i].~Value();
        }
        delete n->built.load(std::memory_order_acquire);
        n->~FlatNode();
        ::operator delete(static_cast<void*>(n));
    }
};
static_assert(sizeof(FlatNode) % alignof(std::string) == 0 && sizeof(std::string) % alignof(Value) == 0,
              "keys and values follow the node aligned");

// These casts check nothing: look at flat first.
MapNode* asMap(SharedDict::Node* n) { return static_cast<MapNode*>(n); }
FlatNode* asFlat(SharedDict::Node* n) { return static_cast<FlatNode*>(n); }

// Node has no virtual destructor, so flat has to pick the concrete type; deleting through the base
// pointer would be undefined.
void destroyNode(SharedDict::Node* n) {
    if (n->flat) {
        FlatNode::destroy(asFlat(n));
    } else {
        delete asMap(n);
    }
}

}  // namespace

SharedDict::SharedDict(Map value) : node_(new MapNode(std::move(value))) {}

// Returns a node that already carries a reference for the new holder: the same node counted once
// more, or a fresh copy when the map was handed out. The count may rise with relaxed order because
// this object's own reference keeps the node alive meanwhile.
SharedDict::Node* SharedDict::share() const {
    if (!node_) return nullptr;
    if (node_->handedOut) return new MapNode(asMap(node_)->map);
    node_->refs.fetch_add(1, std::memory_order_relaxed);
    return node_;
}

void SharedDict::releaseNode(Node* node) {
    // The release half makes each holder's earlier accesses visible to the one that drops the last
    // reference, and the acquire half lets that one see them before it destroys the node.
    if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroyNode(node);
}

// A flat node gets its map built beside the entries, which are copied and not moved because other
// threads may be reading them. The entries are in key order, so the end is the right hint for each
// insertion.
const SharedDict::Map& SharedDict::get() const {
    static const Map none;
    if (!node_) return none;
    if (!node_->flat) return asMap(node_)->map;
    const FlatNode* f = asFlat(node_);
    Map* m = f->built.load(std::memory_order_acquire);
    if (!m) {
        auto* fresh = new Map();
        for (uint32_t i = 0; i < f->count; ++i) fresh->emplace_hint(fresh->end(), f->keys()[i], f->values()[i]);
        // Several threads may build a map at once, and one exchange succeeds. On failure m
        // receives the winner's pointer, so all of them return the same map.
        if (asFlat(node_)->built.compare_exchange_strong(m, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
            m = fresh;
        } else {
            delete fresh;  // another thread's map won
        }
    }
    return *m;
}

// Makes sure node_ is a map node held by this object alone and returns its map for writing. A
// missing node becomes an empty map, a flat node is turned into a map, and a shared map is copied.
SharedDict::Map& SharedDict::change(bool handedOut) {
    if (!node_) {
        node_ = new MapNode(Map());
    } else if (node_->flat) {
        Map m;
        if (node_->refs.load(std::memory_order_acquire) == 1) {
            // This Value's alone: its entries move into the map.
            FlatNode* f = asFlat(node_);
            for (uint32_t i = 0; i < f->count; ++i)
                m.emplace_hint(m.end(), std::move(f->keys()[i]), std::move(f->values()[i]));
        } else {
            // Other holders still read the flat node, so its entries are copied, by way of the map
            // that get() keeps there.
            m = get();
        }
        Node* own = new MapNode(std::move(m));
        release();
        node_ = own;
    } else if (node_->refs.load(std::memory_order_acquire) != 1) {
        // Copied before release(): once this reference is gone, another holder may drop the last
        // one and free the map.
        Node* own = new MapNode(asMap(node_)->map);
        release();
        node_ = own;
    }
    if (handedOut) node_->handedOut = true;
    return asMap(node_)->map;
}

const Value* SharedDict::find(std::string_view key) const {
    if (!node_) return nullptr;
    if (!node_->flat) {
        const Map& map = asMap(node_)->map;
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }
    const FlatNode* f = asFlat(node_);
    const std::string* keys = f->keys();
    // A flat node is searched from front to back, which suits the few entries it holds. Comparing
    // sizes first spares most byte comparisons. The pointer answered is good until the dictionary
    // changes or its node goes.
    for (uint32_t i = 0; i < f->count; ++i) {
        if (keys[i].size() == key.size() && std::string_view(keys[i]) == key) return &f->values()[i];
    }
    return nullptr;
}

size_t SharedDict::size() const {
    if (!node_) return 0;
    return node_->flat ? node_->count : asMap(node_)->map.size();
}

// Calls fn in key order for both forms, passing context through untouched. Unlike get(), it does
// not build a map for a flat node.
void SharedDict::forEach(void (*fn)(void*, const std::string&, const Value&), void* context) const {
    if (!node_) return;
    if (!node_->flat) {
        for (const auto& [k, v] : asMap(node_)->map) fn(context, k, v);
        return;
    }
    const FlatNode* f = asFlat(node_);
    for (uint32_t i = 0; i < f->count; ++i) fn(context, f->keys()[i], f->values()[i]);
}

bool SharedDict::operator==(const SharedDict& o) const {
    if (node_ == o.node_) return true;
    const FlatNode* a = node_ && node_->flat ? asFlat(node_) : nullptr;
    const FlatNode* b = o.node_ && o.node_->flat ? asFlat(o.node_) : nullptr;
    // Covers two maps and missing nodes alike: get() answers an empty map for no node, so a
    // missing dictionary equals an empty one.
    if (!a && !b) return get() == o.get();
    if (size() != o.size()) return false;
    // Both forms hold their entries in key order: compare side by side.
    auto ma = a ? Map::const_iterator() : get().begin();
    auto mb = b ? Map::const_iterator() : o.get().begin();
    // The sizes are equal at this point, so one counter bounds both sides. A flat side is read by
    // index and a map side by its iterator, which moves on at the end of each round.
    for (uint32_t i = 0, n = uint32_t(size()); i < n; ++i) {
        const std::string& ka = a ? a->keys()[i] : ma->first;
        const Value& va = a ? a->values()[i] : ma->second;
        const std::string& kb = b ? b->keys()[i] : mb->first;
        const Value& vb = b ? b->values()[i] : mb->second;
        if (ka != kb || !(va == vb)) return false;
        if (!a) ++ma;
        if (!b) ++mb;
    }
    return true;
}

}  // namespace value_detail

// Above kMaxEntries no block is made; node_ stays null and the entries are gathered in map_
// instead. Otherwise capacity is a hard limit on the number of different keys.
Value::SmallDictionary::SmallDictionary(size_t capacity) {
    if (capacity <= kMaxEntries) node_ = value_detail::FlatNode::make(uint32_t(capacity));
}

Value::SmallDictionary::~SmallDictionary() {
    if (node_) value_detail::FlatNode::destroy(value_detail::asFlat(node_));
}

void Value::SmallDictionary::add(std::string key, Value value) { emplace(std::move(key)) = std::move(value); }

// Answers a null Value to fill in for this key, whether the key is new or already there. In the
// flat form the reference lasts only until the next call, because inserting may shift the values.
Value& Value::SmallDictionary::emplace(std::string key) {
    if (!node_) {
        Value& v = map_[std::move(key)];
        v = Value();
        return v;
    }
    value_detail::FlatNode* f = value_detail::asFlat(node_);
    std::string* keys = f->keys();
    Value* values = f->values();
    const uint32_t n = f->count;
    // Entries in key order; stored objects come sorted, so the place is nearly always the end.
    uint32_t place = n;
    while (place > 0 && key < keys[place - 1]) --place;
    // Looked at before the capacity, so a repeated key is accepted even when the block is full.
    // Its old value is dropped.
    if (place > 0 && keys[place - 1] == key) {
        values[place - 1] = Value();
        return values[place - 1];
    }
    if (n == f->capacity) throw std::logic_error("Value::SmallDictionary: more keys than its capacity");
    new (&keys[n]) std::string(std::move(key));
    new (&values[n]) Value();
    // Raised once both objects exist, so destroy() never runs a destructor on raw memory, and
    // before the rotation, so the new entry already counts.
    f->count = n + 1;
    // The entry was built at the end and is now turned into its place: with keys a, c, d and a new
    // b, place is 1 and c, d, b becomes b, c, d. Keys and values must rotate alike to stay paired.
    // When place equals n nothing moves.
    std::rotate(keys + place, keys + n, keys + n + 1);
    std::rotate(values + place, values + n, values + n + 1);
    return values[place];
}

Value Value::SmallDictionary::take() {
    Value out;
    if (node_) {
        // The count of 1 from make() passes to the new Value, and clearing node_ keeps the
        // destructor from freeing the block.
        out.v_ = value_detail::SharedDict::adopt(std::exchange(node_, nullptr));
    } else {
        out.v_ = SharedDictionary(std::move(map_));
        // A moved-from map is valid but its content is unspecified; clearing makes it surely
        // empty.
        map_.clear();
    }
    return out;
}

// Never inserts, unlike slot(). A missing key, a stored null and a Value that is no dictionary all
// read as null; contains() tells the first two apart.
const Value& Value::operator[](std::string_view key) const {
    if (auto* d = std::get_if<SharedDictionary>(&v_)) {
        if (const Value* v = d->find(key)) return *v;
    }
    return sharedNull();
}

const Value& Value::operator[](size_t index) const {
    if (auto* a = ifArray(); a && index < a->size()) return (*a)[index];
    return sharedNull();
}

// A null Value turns into an empty dictionary on its first write; other kinds throw
// std::logic_error, with what naming the operation in the message.
Value::Dictionary& Value::dictionaryToChange(bool handedOut, const char* what) {
    if (isNull()) v_ = SharedDictionary(Dictionary());
    auto* d = std::get_if<SharedDictionary>(&v_);
    if (!d) throw std::logic_error(std::string("Value: ") + what + " on a non-dictionary");
    return d->change(handedOut);
}

void Value::set(std::string key, Value v) {
    // Nothing of the dictionary is handed out: it may still be shared afterwards.
    Dictionary& d = dictionaryToChange(false, "subscript by key");
    d.insert_or_assign(std::move(key), std::move(v));
}

// A missing key gets a null entry. The caller may write through the reference later, so the map is
// marked as handed out and copies of this Value made afterwards do not share it.
Value& Value::slot(const std::string& key) { return dictionaryToChange(true, "subscript by key")[key]; }

bool Value::contains(std::string_view key) const {
    auto* d = std::get_if<SharedDictionary>(&v_);
    return d && d->find(key) != nullptr;
}

// Each step looks up the text before the next dot, and the last step takes all that remains. A
// missing step gives the shared null, on which the remaining steps stay null. Pieces are used as
// dictionary keys only: "list.0" does not index an array, and a key that contains a dot cannot be
// reached.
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
    if (auto* d = std::get_if<SharedDictionary>(&v_)) return d->size();
    return 0;
}

void Value::push_back(Value v) {
    if (isNull()) v_ = SharedArray(Array());
    auto* a = std::get_if<SharedArray>(&v_);
    if (!a) throw std::logic_error("Value: push_back on a non-array");
    // No reference to an element is handed out, so the array may still be shared by later copies.
    a->change(false).push_back(std::move(v));
}

Result<Value> Value::fromJson(std::string_view text) {
    // No JSON text holds a NUL byte (in a string it must be written "\u0000").
    if (text.find('\0') != std::string_view::npos)
        return Error(kBaseErrorDomain, BaseErrorCode::Parse, "malformed JSON: a NUL byte");
    Value out;
    // out is returned only on Failure::None; otherwise what was read so far is dropped with it.
    switch (JsonReader(text.data(), text.data() + text.size()).read(out)) {
        case JsonReader::Failure::None: return out;
        case JsonReader::Failure::TooDeep: return Error(kBaseErrorDomain, BaseErrorCode::Parse, "JSON nested too deeply");
        case JsonReader::Failure::Syntax: break;
    }
    return Error(kBaseErrorDomain, BaseErrorCode::Parse, "malformed JSON");
}

namespace {

// Compact JSON is written straight from the value, byte for byte the text nlohmann's dump gives for
// the same document; a string that is not valid UTF-8 (which it writes with replacement
// characters) and the digits of a double are left to it.

// Length of the well-formed UTF-8 sequence at p (its first byte 0x80 or above), 0 when malformed.
size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned c = p[0];
    size_t n = 0;
    // These bounds hold for the second byte only; the third and fourth always range from 80 to BF.
    // Lead bytes 80 to C1 and F5 to FF match no branch and give 0.
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;       // no overlong forms
        else if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        else if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so p[1] is not read beyond the end. A sequence cut short counts
    // as malformed.
    if (size_t(end - p) < n || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

void writeJsonString(std::string& out, const std::string& s) {
    // Remembers where this string begins, so that a malformed byte found halfway can take back
    // what was written and have nlohmann write the whole string.
    const size_t start = out.size();
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    // Start of the bytes not yet copied. Valid UTF-8 sequences stay in the run; only a character
    // that needs an escape ends it.
    const auto* run = p;
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++p;
            continue;
        }
        if (c >= 0x80) {
            const size_t n = utf8SequenceLength(p, end);
            if (n == 0) {
                out.resize(start);
                // The replace handler matters: by default dump() throws on invalid UTF-8.
                out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
            p += n;
            continue;
        }
        out.append(reinterpret_cast<const char*>(run), size_t(p - run));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(escaped, sizeof escaped);
            }
        }
        run = ++p;
    }
    out.append(reinterpret_cast<const char*>(run), size_t(p - run));
    out.push_back('"');
}

void writeJsonInt(std::string& out, int64_t n) {
    // The longest number, the int64_t minimum, takes 20 characters, so to_chars cannot run out of
    // room.
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, size_t(r.ptr - digits));
}

void writeJson(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
        case Value::Kind::Reference: out += "null"; return;
        case Value::Kind::Bool: out += *v.ifBool() ? "true" : "false"; return;
        case Value::Kind::Int: writeJsonInt(out, *v.ifInt()); return;
        case Value::Kind::Double: {
            const double d = *v.ifDouble();
            // nlohmann keeps a ".0" on whole doubles, so 1.0 is written "1.0" and fromJson() reads
            // it back as a Double, not an Int.
            if (std::isfinite(d)) out += Json(d).dump();
            else out += "null";  // JSON has no NaN or infinity
            return;
        }
        case Value::Kind::String: writeJsonString(out, *v.ifString()); return;
        case Value::Kind::Date: writeJsonInt(out, v.ifDate()->millisSince1970()); return;
        case Value::Kind::Data: writeJsonString(out, base64(*v.ifData())); return;
        case Value::Kind::Array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : *v.ifArray()) {
                if (!first) out.push_back(',');
                first = false;
                writeJson(out, e);
            }
            out.push_back(']');
            return;
        }
        case Value::Kind::Dictionary: {
            out.push_back('{');
            bool first = true;
            // Entries come in the order forEachEntry() gives them; first is captured by reference
            // so that the comma state lasts from one call to the next.
            v.forEachEntry([&](const std::string& k, const Value& e) {
                if (!first) out.push_back(',');
                first = false;
                writeJsonString(out, k);
                out.push_back(':');
                writeJson(out, e);
            });
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

// Dates, data and references lose their kind in JSON, so reading the text back gives numbers,
// strings and nulls in their place.
std::string Value::toJson(bool pretty) const {
    if (pretty) return toNlohmann(*this).dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    writeJson(out, *this);
    return out;
}

// The special forms apply to the outermost value only: a date inside a dictionary is printed by
// toJson() as milliseconds. For data only the size is shown, not the bytes.
std::string Value::debugDescription() const {
    switch (kind()) {
        case Kind::Date: return "<date " + formatDouble(ifDate()->secondsSince1970()) + ">";
        case Kind::Data: return "<" + std::to_string(ifData()->size()) + " bytes>";
        case Kind::Reference: return "<reference>";
        default: return toJson(false);
    }
}

}  // namespace rh
