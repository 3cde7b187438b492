// What the outside-network kits (Facebook, Twitter, the multi-network sharing kit) share:
//   - KitAnswerThread: the thread on which a kit answers (the real kits call back on threads of
//     their own; tests name the thread their scripted answer comes on);
//   - the error domain of the kits ("not available on this platform" when a kit has no answer);
//   - SocialKitCalls: the record of every call the app made into these kits, in memory and in
//     "social-kits.log" of the logs folder. Tokens and secrets are never recorded.
//   - configured identities: in the app a kit answers a sign-in with the identity configured for its
//     network under "kitIdentities" (AppConfiguration), on a worker thread; with none it fails at once.
//
// Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

enum class KitAnswerThread { Caller, Main, Worker };

inline constexpr std::string_view kSocialKitErrorDomain = "com.reelhop.kits";
enum class SocialKitErrorCode { Unavailable = 1, Failed = 2 };

// The error a kit answers when it has neither a scripted answer nor a configured identity.
Error socialKitUnavailableError(std::string_view kit);

struct SocialKitCall {
    std::string kit;   // "facebook", "twitter", "sharing"
    std::string call;  // the operation's name
    Value details;     // its arguments, never a token or secret
};

class SocialKitCalls {
public:
    static void record(std::string_view kit, std::string_view call, Value details = {});
    static std::vector<SocialKitCall> all();
    // The names "kit.call" in order (tests).
    static std::vector<std::string> names();
    static void resetForTesting();
    static constexpr const char* kFileName = "social-kits.log";
};

namespace kits_detail {
// Runs `answer` on the named thread: now, posted to the main run loop, or on the global queue.
void deliverKitAnswer(KitAnswerThread thread, std::function<void()> answer);
// The configured identity of a network ("facebook", "twitter", or a sharing-kit network's English
// name), null when none is configured.
Value configuredKitIdentity(std::string_view network);
}  // namespace kits_detail

}  // namespace rh
