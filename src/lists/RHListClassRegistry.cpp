/*
 * Keeps one process-wide map from class name to factory and builds a list from its name on demand.
 * Every access to the map takes the same mutex, which is held for the lookup but not while a
 * factory runs.
 */
#include "lists/RHListClassRegistry.h"

#include <map>
#include <mutex>

#include "platform/base/Log.h"

namespace rh {
namespace listclassregistry {

struct Classes {
    std::mutex mu;
    std::map<std::string, RHListClassRegistry::Factory> factories;
};

// Built on the first call, so a registration made during static initialisation already finds the
// map.
Classes& classes() {
    static Classes registry;
    return registry;
}

}  // namespace listclassregistry

void RHListClassRegistry::registerClass(const std::string& className, Factory factory) {
    auto& registry = listclassregistry::classes();
    std::lock_guard lock(registry.mu);
    // A second registration under the same name replaces the first.
    registry.factories[className] = std::move(factory);
}

bool RHListClassRegistry::isRegistered(const std::string& className) {
    auto& registry = listclassregistry::classes();
    std::lock_guard lock(registry.mu);
    return registry.factories.count(className) > 0;
}

std::shared_ptr<RHFetchResultsController> RHListClassRegistry::makeList(const std::string& className) {
    Factory factory;
    {
        auto& registry = listclassregistry::classes();
        std::lock_guard lock(registry.mu);
        auto found = registry.factories.find(className);
        // Copied out so the factory runs unlocked: it may use the registry itself, and std::mutex
        // cannot be locked twice by one thread.
        if (found != registry.factories.end()) factory = found->second;
    }
    if (!factory) {
        RH_LOG(Error) << "no list class named \"" << className << "\"";
        return nullptr;
    }
    return factory();
}

void RHListClassRegistry::unregisterClass(const std::string& className) {
    auto& registry = listclassregistry::classes();
    std::lock_guard lock(registry.mu);
    registry.factories.erase(className);
}

}  // namespace rh
