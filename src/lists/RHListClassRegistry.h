// RHListClassRegistry: older lists made by their class name, for scenes that name the list their
// screen shows instead of building it (a screen's scene stays a plain declaration). Lists register
// themselves through their layer's registration function (registerKlippetListClasses for the
// klippet lists); an unknown name gives nullptr and a logged error.
//
// Registration usually happens at start-up; reads and writes are locked.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lists/RHFetchResultsController.h"

namespace rh {

class RHListClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<RHFetchResultsController>()>;

    static void registerClass(const std::string& className, Factory factory);
    static bool isRegistered(const std::string& className);
    // A new list of that class, or nullptr (logged) when no class of that name is registered.
    static std::shared_ptr<RHFetchResultsController> makeList(const std::string& className);
    static void unregisterClass(const std::string& className);

    template <class T>
    static void registerClass(const std::string& className) {
        registerClass(className, [] { return std::make_shared<T>(); });
    }
};

}  // namespace rh
