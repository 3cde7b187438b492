/*
 * Keeps the process-wide hooks in one object behind one mutex. Setters store a hook under the
 * lock; each use copies the hook under the lock and calls the copy after releasing it. A hook may
 * therefore call back into CommonSeams without deadlocking, and one that is replaced in mid-call
 * lives until that call ends. An empty hook selects the fallback.
 */
#include "common/CommonSeams.h"

#include <mutex>

#include "platform/base/Log.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

// The mutex guards each field below. An empty function or null pointer means that nobody installed
// the piece.
struct Seams {
    std::mutex mutex;
    std::function<std::string()> serverURL;
    std::function<uint64_t()> imageCacheSize;
    std::shared_ptr<AlertSink> alertSink;
    std::shared_ptr<HudSink> hudSink;
    std::function<void()> imageCacheCleaner;
};

Seams& seams() {
    static Seams* s = new Seams;  // lives for the process: helpers may run during static teardown
    return *s;
}

}  // namespace

void CommonSeams::setServerURLProvider(std::function<std::string()> provider) {
    std::lock_guard lock(seams().mutex);
    seams().serverURL = std::move(provider);
}

std::vector<std::string> CommonSeams::unsetSeams() {
    std::lock_guard lock(seams().mutex);
    // Tests just whether a hook is present; none is called, so the lock can be held throughout.
    std::vector<std::string> out;
    if (!seams().serverURL) out.push_back("CommonSeams.serverURLProvider");
    if (!seams().imageCacheSize) out.push_back("CommonSeams.imageCacheDiskSizeProvider");
    if (!seams().alertSink) out.push_back("CommonSeams.alertSink");
    if (!seams().hudSink) out.push_back("CommonSeams.hudSink");
    if (!seams().imageCacheCleaner) out.push_back("CommonSeams.imageCacheCleaner");
    return out;
}

std::string CommonSeams::serverURL() {
    std::function<std::string()> provider;
    {
        std::lock_guard lock(seams().mutex);
        provider = seams().serverURL;
    }
    // The fallback depends on the provider being absent, not on its answer: a provider that
    // returns "" yields "". Trailing slashes are trimmed from either source, which
    // convertToAbosolutePath relies on when it adds its own.
    std::string url = provider ? provider() : AppConfiguration::shared().apiBaseURL();
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

void CommonSeams::setImageCacheDiskSizeProvider(std::function<uint64_t()> provider) {
    std::lock_guard lock(seams().mutex);
    seams().imageCacheSize = std::move(provider);
}

uint64_t CommonSeams::imageCacheDiskSize() {
    std::function<uint64_t()> provider;
    {
        std::lock_guard lock(seams().mutex);
        provider = seams().imageCacheSize;
    }
    // The 0 lets folderSize add the result without checking for a provider.
    return provider ? provider() : 0;
}

void CommonSeams::setAlertSink(std::shared_ptr<AlertSink> sink) {
    std::lock_guard lock(seams().mutex);
    // If this drops the last reference to the old sink, its destructor runs with the lock held, so
    // it must not call CommonSeams: the mutex is not recursive.
    seams().alertSink = std::move(sink);
}

void CommonSeams::showAlert(const std::string& title, const std::string& message,
                            const std::vector<std::string>& buttons) {
    std::shared_ptr<AlertSink> sink;
    {
        std::lock_guard lock(seams().mutex);
        sink = seams().alertSink;
    }
    if (sink) {
        sink->showAlert(title, message, buttons);
    } else {
        // The log line carries the title and message; the button texts are dropped.
        RH_LOG(Warning) << "alert with no sink: " << title << ": " << message;
    }
}

void CommonSeams::setHudSink(std::shared_ptr<HudSink> sink) {
    std::lock_guard lock(seams().mutex);
    seams().hudSink = std::move(sink);
}

std::shared_ptr<ProgressHud> CommonSeams::makeHud() {
    std::shared_ptr<HudSink> sink;
    {
        std::lock_guard lock(seams().mutex);
        sink = seams().hudSink;
    }
    // Callers must check for null, which can come from a missing sink or from the sink itself.
    return sink ? sink->makeHud() : nullptr;
}

void CommonSeams::setImageCacheCleaner(std::function<void()> cleaner) {
    std::lock_guard lock(seams().mutex);
    seams().imageCacheCleaner = std::move(cleaner);
}

void CommonSeams::clearImageCaches() {
    std::function<void()> cleaner;
    {
        std::lock_guard lock(seams().mutex);
        cleaner = seams().imageCacheCleaner;
    }
    // Runs on the calling thread, so the call returns after the cleaner does.
    if (cleaner) cleaner();
}

void CommonSeams::resetForTesting() {
    // A hook that another thread has already copied can still run after this reset.
    std::lock_guard lock(seams().mutex);
    seams().serverURL = nullptr;
    seams().imageCacheSize = nullptr;
    seams().alertSink = nullptr;
    seams().hudSink = nullptr;
    seams().imageCacheCleaner = nullptr;
}
RH_TESTING_RESET(Services, [] { CommonSeams::resetForTesting(); });

}  // namespace rh
