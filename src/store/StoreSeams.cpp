#include "store/StoreSeams.h"

#include <mutex>

#include "platform/foundation/Bundle.h"

namespace rh {
namespace {

constexpr const char* kDefaultWebBaseURL = "https://www.reelhop.example";

struct State {
    std::mutex mutex;
    std::function<std::optional<std::string>()> userId;
    std::optional<std::string> webBaseURL;
};

State& state() {
    static State* s = new State;
    return *s;
}

}  // namespace

void StoreSeams::setCurrentUserIdProvider(std::function<std::optional<std::string>()> provider) {
    std::lock_guard lock(state().mutex);
    state().userId = std::move(provider);
}

std::optional<std::string> StoreSeams::currentUserId() {
    std::function<std::optional<std::string>()> provider;
    {
        std::lock_guard lock(state().mutex);
        provider = state().userId;
    }
    if (!provider) return std::nullopt;
    auto id = provider();
    if (id && id->empty()) return std::nullopt;
    return id;
}

void StoreSeams::setWebBaseURL(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::lock_guard lock(state().mutex);
    state().webBaseURL = std::move(url);
}

std::string StoreSeams::webBaseURL() {
    {
        std::lock_guard lock(state().mutex);
        if (state().webBaseURL) return *state().webBaseURL;
    }
    std::string url = Bundle::main().objectForInfoDictionaryKey("webBaseURL").stringValue();
    if (url.empty()) url = kDefaultWebBaseURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

void StoreSeams::resetForTesting() {
    std::lock_guard lock(state().mutex);
    state().userId = nullptr;
    state().webBaseURL.reset();
}

}  // namespace rh
