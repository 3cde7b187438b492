// Error: a run-time failure as a value (domain, code, user info), as every layer reports it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/Value.h"

namespace rh {

// The base layer's own domain, for failures that belong to no module (cancellation, bad input).
inline constexpr std::string_view kBaseErrorDomain = "reelhop.base";
enum class BaseErrorCode : int64_t {
    Cancelled = -999,      // same number as the platform's URL cancellation code
    InvalidArgument = 1,
    NotFound = 2,
    IO = 3,
    Parse = 4,
    Unsupported = 5,
    Timeout = 6,
};

// Well-known user-info keys.
inline constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr std::string_view kUnderlyingErrorKey = "NSUnderlyingError";

class Error {
public:
    Error() = default;
    Error(std::string domain, int64_t code, Value userInfo = Value::dictionary())
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {
        if (userInfo_.isNull()) userInfo_ = Value::dictionary();
    }
    template <class E>
        requires std::is_enum_v<E>
    Error(std::string_view domain, E code, std::string_view description = {})
        : Error(std::string(domain), int64_t(code), description) {}
    Error(std::string domain, int64_t code, std::string_view description)
        : Error(std::move(domain), code, Value::dictionary()) {
        if (!description.empty()) userInfo_.set(std::string(kLocalizedDescriptionKey), std::string(description));
    }

    static Error cancelled();
    static Error invalidArgument(std::string_view what);

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const Value& userInfo() const { return userInfo_; }
    Value& userInfo() { return userInfo_; }
    template <class E>
        requires std::is_enum_v<E>
    bool is(std::string_view domain, E code) const {
        return domain_ == domain && code_ == int64_t(code);
    }
    bool is(std::string_view domain, int64_t code) const { return domain_ == domain && code_ == code; }
    bool isCancelled() const;

    // The description in the user info, or "<domain> error <code>".
    std::string localizedDescription() const;
    // Returns a copy with a context line prepended to the description (kept under "context").
    Error withContext(std::string_view context) const;

    std::string debugDescription() const;
    bool operator==(const Error& o) const {
        return domain_ == o.domain_ && code_ == o.code_ && userInfo_ == o.userInfo_;
    }

private:
    std::string domain_;
    int64_t code_ = 0;
    Value userInfo_ = Value::dictionary();
};

}  // namespace rh
