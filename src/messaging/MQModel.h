// The messaging module's records: the messaging API's envelope (MQResponse) and its user
// (MQUser), with the storage of users in the messaging key-value store (collection "MQUser", key =
// the chatter id). Records are plain values, read from JSON by their key maps (a value of another
// JSON kind than the field's reads as empty) and archived as JSON dictionaries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Date.h"
#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

inline constexpr std::string_view kMQErrorDomain = "MQErrorDomain";
inline constexpr std::string_view kMQResponseObjectKey = "MQResponseObjectKey";
inline constexpr std::string_view kMQUserUpdatedNotification = "MQ_USER_UPDATED_NOTIFICATION";
inline constexpr std::string_view kMQUserCollection = "MQUser";

// Dates of the module's records: a JSON number of milliseconds since 1970 (read as a 64-bit
// integer) and back as a floating-point number of milliseconds; anything else is none.
std::optional<Date> mqDateFromJson(const Value& v);
Value mqDateToJson(const std::optional<Date>& d);

class MQResponse {
public:
    Value success;
    std::optional<std::string> errorCode;
    std::optional<std::string> errorMsg;
    std::optional<std::string> errorTitle;

    // An error when the answer is not a JSON object.
    static Result<std::shared_ptr<MQResponse>> fromJson(const Value& answer);
    // `success` equals the number 1 (a JSON true reads as 1).
    bool isSuccess() const;
    // The "MQErrorDomain" error of a failed envelope: code = errorCode read as an integer (0 when it
    // is not a number), description = errorMsg, the record under "MQResponseObjectKey".
    static Error errorFor(const std::shared_ptr<MQResponse>& response);
};

class MQUser {
public:
    std::optional<std::string> nickname;         // "nickName"
    std::optional<std::string> iconURL;          // "icon"
    std::optional<std::string> token;            // not mapped: only the host's current user has it
    std::optional<std::string> reelhopUsername;  // "name"
    std::optional<std::string> uniqueHandle;     // "username"
    std::optional<int64_t> userID;               // "userId"

    // The chatter id: "directAccount", or `reelhopUsername` when it holds none.
    std::optional<std::string> murmoUsername() const;
    void setMurmoUsername(std::optional<std::string> v) { murmo_ = std::move(v); }

    // Nullopt when the answer is not a JSON object.
    static std::optional<MQUser> fromJson(const Value& v);
    Value toJson() const;

    // The stored user of a chatter id (one read on the store's background read-only connection).
    static std::shared_ptr<MQUser> findUserWithMurmoUsername(const std::string& chatterId);
    // Stores the record under its chatter id (one read-write transaction on the background
    // read-write connection), then posts "MQ_USER_UPDATED_NOTIFICATION" with the record; a record
    // without chatter id is not stored, the notification is posted all the same.
    void save() const;

private:
    std::optional<std::string> murmo_;  // "directAccount"
};

}  // namespace rh
