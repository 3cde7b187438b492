// ManualSelectLanguage: the in-app language choice. setLanguage makes every later string lookup
// of Bundle::main() answer from the chosen language folder ("<code>.lproj", the code used as the
// folder name unchanged: "pt-BR") and stores the code in the setting `preferedLanguage`; nullopt
// returns to the system language and removes the setting. A code without a folder (or one that is
// no plain folder name, such as "a/b" or "..") leaves the system language in force and is still
// stored. Resource paths keep the bundle's normal search; bundles other than the main one are not
// affected. load() applies the stored choice; it is the first launch step.
//
// Main thread (the launch step and the language chooser's completion); lookups may run on any
// thread and see the choice from the moment setLanguage returns.
#pragma once

#include <optional>
#include <string>

namespace rh {

class ManualSelectLanguage {
public:
    static void setLanguage(const std::optional<std::string>& code);
    // setLanguage with the stored `preferedLanguage` (nothing stored: the system language).
    static void load();
};

}  // namespace rh
