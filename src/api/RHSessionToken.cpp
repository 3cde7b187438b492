#include "api/RHSessionToken.h"

#include <memory>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

std::mutex gMu;
std::shared_ptr<const std::function<std::string()>> gProvider;
std::string gRegistered;  // the last token handed to the log's redaction

}  // namespace

void RHSessionToken::setProvider(std::function<std::string()> provider) {
    auto p = provider ? std::make_shared<const std::function<std::string()>>(std::move(provider)) : nullptr;
    std::lock_guard lock(gMu);
    gProvider = std::move(p);
}

std::string RHSessionToken::current() {
    std::shared_ptr<const std::function<std::string()>> p;
    {
        std::lock_guard lock(gMu);
        p = gProvider;
    }
    std::string token = p ? (*p)() : std::string();
    // Whatever the session sets, the log never shows it: each new token is registered as a
    // secret the first time it is read (earlier ones stay registered: old lines may carry them).
    if (!token.empty()) {
        std::lock_guard lock(gMu);
        if (token != gRegistered) {
            Log::addSecret(token);
            gRegistered = token;
        }
    }
    return token;
}

void RHSessionToken::resetForTesting() {
    setProvider({});
    std::lock_guard lock(gMu);
    gRegistered.clear();  // the log's secrets are reset with it: register the next token again
}
RH_TESTING_RESET(Requests, [] { RHSessionToken::resetForTesting(); });

}  // namespace rh
