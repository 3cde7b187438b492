// The two answer envelopes the newer clients check: the own API's and the music-library server's.
// Values; see RHOModel.h for threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/RHOModel.h"

namespace rh {

class RHOSocialResponse final : public RHOModelBase<RHOSocialResponse> {
public:
    static constexpr std::string_view kClassName = "RHOSocialResponse";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t { kSuccessField = 0, kErrorCodeField = 1, kErrorMsgField = 2, kErrorTitleField = 3 };

    RHOSocialResponse();
    explicit RHOSocialResponse(KeyedUnarchiver& unarchiver);
    RHOSocialResponse(const RHOSocialResponse&) = default;
    RHOSocialResponse& operator=(const RHOSocialResponse&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    // YES exactly when `success` is a number equal to 1 (a JSON true reads as 1).
    bool isSuccess() const;

    const Value& success() const { return valueAt(kSuccessField); }
    void setSuccess(Value value) { setValueAt(kSuccessField, std::move(value)); }
    std::optional<std::string> errorCode() const { return stringAt(kErrorCodeField); }
    void setErrorCode(const std::optional<std::string>& value) { setStringAt(kErrorCodeField, value); }
    std::optional<std::string> errorMsg() const { return stringAt(kErrorMsgField); }
    void setErrorMsg(const std::optional<std::string>& value) { setStringAt(kErrorMsgField, value); }
    std::optional<std::string> errorTitle() const { return stringAt(kErrorTitleField); }
    void setErrorTitle(const std::optional<std::string>& value) { setStringAt(kErrorTitleField, value); }
};

class RHOMusicResponse final : public RHOModelBase<RHOMusicResponse> {
public:
    static constexpr std::string_view kClassName = "RHOMusicResponse";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t { kStatusField = 0, kMessageField = 1, kErrorCodeField = 2 };

    RHOMusicResponse();
    explicit RHOMusicResponse(KeyedUnarchiver& unarchiver);
    RHOMusicResponse(const RHOMusicResponse&) = default;
    RHOMusicResponse& operator=(const RHOMusicResponse&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    // YES exactly when `message` is "Success" (case matters).
    bool isSuccess() const;

    const Value& status() const { return valueAt(kStatusField); }
    void setStatus(Value value) { setValueAt(kStatusField, std::move(value)); }
    std::optional<std::string> message() const { return stringAt(kMessageField); }
    void setMessage(const std::optional<std::string>& value) { setStringAt(kMessageField, value); }
    std::optional<std::string> errorCode() const { return stringAt(kErrorCodeField); }
    void setErrorCode(const std::optional<std::string>& value) { setStringAt(kErrorCodeField, value); }
};

}  // namespace rh
