// Bundle: the app's read-only resources.
//
// The resources root is $REELHOP_RESOURCES, else the source tree's resources/ folder. Under it:
//   Info.json               settings: "version" ("1.0.0"), "build" ("100"), "bundleIdentifier", ...
//   <name>.<type>           resources by name and type, optionally in sub-folders
//   <code>.lproj/           language folders ("en", "zh-Hans", ...) with localised resources and
//     Localizable.strings   string tables: lines `"key" = "value";` (keys are the English texts;
//                           \" \\ \n \t escapes; // and /* */ comments)
//
// Resource lookup (pathForResource, pathsForResourcesOfType): the root, then the folders of the
// preferred languages (Device), then "en.lproj" and "Base.lproj"; a language chosen by
// setLanguage() does not change it. String lookup: with a chosen language whose folder exists,
// that folder's table alone (the key itself when the table lacks it); otherwise the same search as
// resources, and the key itself when no table has it. A chosen language without a folder leaves
// strings to the normal search. A code is a folder name: "", ".", ".." and codes holding "/" name
// no folder.
//
// Thread-safe (string tables are loaded once per language and table, under a lock). Resources are
// read-only while the app runs: string lookups remember which language folders exist for the
// preferred languages and chosen language they last saw, so a lookup touches no disk once warm.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class Bundle {
public:
    explicit Bundle(std::string resourcePath);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    static Bundle& main();
    // Forgets the main bundle (language choice, loaded tables, info overrides).
    static void resetForTesting();

    const std::string& resourcePath() const { return resourcePath_; }

    // `type` may be "" for a name that carries its extension. nullopt when no file is found.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view subdirectory = {}) const;
    // Every file with that extension in the folder searched first that has any (sorted).
    std::vector<std::string> pathsForResourcesOfType(std::string_view type,
                                                     std::string_view subdirectory = {}) const;

    std::string localizedString(std::string_view key, std::string_view table = "Localizable") const;
    // Told of every string lookup (the bundle's resources root, the table, the key), outside the
    // bundle's lock, on the looking thread: the test programs check each key against every
    // language's table with it. One observer for the process; nullptr removes it.
    using LookupObserver = void (*)(std::string_view resourcePath, std::string_view table, std::string_view key);
    static void setLookupObserver(LookupObserver observer);

    // "" (or a code that is no plain folder name) returns to the normal lookup.
    void setLanguage(std::string code);
    std::string language() const;
    // The chosen language's folder while it exists (the folder string lookups answer from).
    std::optional<std::string> languageFolder() const;
    // A plain folder name: not "", ".", "..", and without "/" or NUL.
    static bool isLanguageCode(std::string_view code);
    // Codes of the language folders present ("en", "zh-Hans"), sorted.
    std::vector<std::string> localizations() const;

    // Info.json values.
    std::string version() const;
    std::string build() const;
    std::string bundleIdentifier() const;
    Value objectForInfoDictionaryKey(std::string_view key) const;
    // Overrides one info key (tests; a local configuration).
    void setInfoValue(std::string key, Value value);

    // Parses the string-table text format (exposed for tests and tools).
    static Result<std::map<std::string, std::string, std::less<>>> parseStringTable(std::string_view text);

private:
    std::vector<std::string> searchFoldersLocked() const;
    std::optional<std::string> languageFolderLocked() const;
    // The folders a string lookup reads, in order: the chosen language's alone, else the search folders.
    const std::vector<std::string>& stringFoldersLocked() const;
    const std::map<std::string, std::string, std::less<>>& tableLocked(const std::string& folder,
                                                                       std::string_view table) const;

    std::string resourcePath_;
    mutable std::mutex mutex_;
    std::string language_;
    Value info_;
    mutable std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables_;
    // stringFoldersLocked()'s answer and what it was made for.
    mutable bool stringFoldersValid_ = false;
    mutable std::vector<std::string> stringFoldersLanguages_;
    mutable std::vector<std::string> stringFolders_;
};

}  // namespace rh
