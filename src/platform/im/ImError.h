// Errors of the instant-messaging client: domain "reelhop.im", an integer code and a description.
// The service answers failures with the same codes in its "error" frames.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/base/Error.h"

namespace rh {

inline constexpr std::string_view kImErrorDomain = "reelhop.im";

enum class ImErrorCode : int64_t {
    General = 1,
    InvalidAddress = 100,      // the service address is missing or not a loopback address
    ServerNotReachable = 101,  // nothing answers at the address
    BrokenFrame = 102,         // a frame over a limit, without a JSON object or without "op"
    ConnectionLost = 103,      // EOF, reset or no pong in time
    Timeout = 104,             // no answer in time
    InvalidAppKey = 200,
    WrongPassword = 201,
    UnknownAccount = 202,
    InvalidAccountName = 203,
    NotLoggedIn = 204,
    SendFailed = 300,          // the service refused the message (nack)
    NoConnection = 301,
    AttachmentTooLarge = 302,
    AttachmentFailed = 303,
    MessageNotFound = 304,
};

inline Error imError(ImErrorCode code, std::string_view description) {
    return Error(kImErrorDomain, code, description);
}

}  // namespace rh
