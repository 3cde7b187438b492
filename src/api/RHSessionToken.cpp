#include "api/RHSessionToken.h"

#include <memory>
#include <mutex>

namespace rh {
namespace {

std::mutex gMu;
std::shared_ptr<const std::function<std::string()>> gProvider;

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
    return p ? (*p)() : std::string();
}

void RHSessionToken::resetForTesting() { setProvider({}); }

}  // namespace rh
