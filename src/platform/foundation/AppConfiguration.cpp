/*
 * Keeps one process-wide table of settings: the bundled JSON file laid down first, a local JSON
 * file over it. Two locks split the work: the instance lock covers creating and dropping the
 * object, and the object's own lock covers its table. shared() holds the first while reload()
 * takes the second, so no code may ask for them in the opposite order.
 */
#include "platform/foundation/AppConfiguration.h"

#include <cstdlib>
#include <memory>

#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

std::unique_ptr<AppConfiguration>& instance() {
    static std::unique_ptr<AppConfiguration> config;
    return config;
}
std::mutex& instanceMutex() {
    static std::mutex mu;
    return mu;
}

Result<Value> readJsonFile(const std::string& path) {
    RH_ASSIGN_OR_RETURN(std::string text, FileManager::readTextFile(path));
    RH_ASSIGN_OR_RETURN(Value v, Value::fromJson(text));
    if (!v.isDictionary()) return Error::invalidArgument("configuration file is not a JSON object: " + path);
    return v;
}

std::string overridePath() {
    if (const char* env = std::getenv("REELHOP_CONFIG"); env && *env) return env;
    return FileManager::joinPath(AppFolders::home(), "config.json");
}

}  // namespace

// The first call loads under the instance lock, which is not recursive, so nothing reload() runs
// may call shared(). A failed load is logged and the object is still handed out.
AppConfiguration& AppConfiguration::shared() {
    std::lock_guard lock(instanceMutex());
    auto& c = instance();
    if (!c) {
        c.reset(new AppConfiguration());
        if (auto s = c->reload(); !s.ok()) RH_LOG(Error) << "configuration: " << s.error().debugDescription();
    }
    return *c;
}

// References obtained from shared() earlier dangle after this.
void AppConfiguration::resetForTesting() {
    std::lock_guard lock(instanceMutex());
    instance().reset();
}
RH_TESTING_RESET(Platform, [] { AppConfiguration::resetForTesting(); });

AppConfiguration::AppConfiguration() : values_(Value::dictionary()) {}

Status AppConfiguration::reload() {
    Value merged = Value::dictionary();
    if (auto builtIn = Bundle::main().pathForResource("Config", "json")) {
        auto v = readJsonFile(*builtIn);
        // Returning here leaves the previous table untouched and the local file unread.
        if (!v.ok()) return v.takeError();
        merged = std::move(v).value();
    }
    Status status;
    std::string path = overridePath();
    if (FileManager::fileExists(path)) {
        auto v = readJsonFile(path);
        if (v.ok()) {
            // The merge is by top-level key: a built-in {"a": {"x": 1, "y": 2}} under a local
            // {"a": {"x": 3}} ends as {"a": {"x": 3}}, without "y".
            for (const auto& [k, val] : *v->ifDictionary()) merged.set(k, val);
        } else {
            status = v.error().withContext("local configuration " + path);
        }
    }
    std::lock_guard lock(mu_);
    // The finished table replaces the old one in a single step, so readers never see half a merge.
    // Values given through set() are lost here.
    values_ = std::move(merged);
    return status;
}

Value AppConfiguration::value(std::string_view key) const {
    std::lock_guard lock(mu_);
    return values_[key];
}

std::string AppConfiguration::string(std::string_view key) const { return value(key).stringValue(); }

// Registers the text before handing it out, so the caller cannot log it first. Read credentials
// through here, because value() and string() register nothing.
std::optional<std::string> AppConfiguration::secret(std::string_view key) const {
    Value v = value(key);
    if (!v.isString() || v.ifString()->empty()) return std::nullopt;
    Log::addSecret(*v.ifString());
    return *v.ifString();
}

void AppConfiguration::set(std::string key, Value value) {
    std::lock_guard lock(mu_);
    values_.set(std::move(key), std::move(value));
}

std::string AppConfiguration::serviceDomain() const { return string("serviceDomain"); }
std::string AppConfiguration::apiBaseURL() const { return string("apiBaseURL"); }
std::string AppConfiguration::musicBaseURL() const { return string("musicBaseURL"); }
std::string AppConfiguration::opsBaseURL() const { return string("opsBaseURL"); }
std::string AppConfiguration::messagingBaseURL() const { return string("messagingBaseURL"); }
std::string AppConfiguration::webBaseURL() const { return string("webBaseURL"); }

}  // namespace rh
