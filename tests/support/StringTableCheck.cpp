#include "support/StringTableCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "support/SourceTree.h"

namespace rh::test {

namespace {

namespace fs = std::filesystem;

std::atomic<int>& allowed() {
    static std::atomic<int> depth{0};
    return depth;
}

struct Tables {
    std::mutex mutex;
    std::string resources;                // canonical path of the app's resources
    std::vector<std::string> languages;   // every "<code>.lproj" folder
    std::map<std::pair<std::string, std::string>, std::set<std::string, std::less<>>> keys;  // (language, table)
    std::set<std::pair<std::string, std::string>, std::less<>> reported;  // (table, key), once per test home
    std::map<std::string, bool, std::less<>> isApp;  // resources root as given -> is the app's
};

Tables& tables() {
    static auto* t = new Tables;  // lives for the process: lookups may come from any thread late
    return *t;
}

std::string canonical(std::string_view path) {
    std::error_code ec;
    auto c = fs::weakly_canonical(fs::path(std::string(path)), ec);
    return ec ? std::string(path) : c.string();
}

const std::set<std::string, std::less<>>& keysOf(Tables& t, const std::string& language, const std::string& table) {
    auto [it, inserted] = t.keys.try_emplace({language, table});
    if (inserted) {
        std::ifstream in(fs::path(t.resources) / (language + ".lproj") / (table + ".strings"));
        std::stringstream text;
        text << in.rdbuf();
        if (auto parsed = Bundle::parseStringTable(text.str()); parsed.ok())
            for (const auto& entry : *parsed) it->second.insert(entry.first);
    }
    return it->second;
}

void checkLookup(std::string_view resourcePath, std::string_view table, std::string_view key) {
    if (allowed().load() > 0) return;
    Tables& t = tables();
    std::string lacking;
    {
        std::lock_guard lock(t.mutex);
        auto app = t.isApp.find(resourcePath);
        if (app == t.isApp.end())
            app = t.isApp.emplace(std::string(resourcePath), canonical(resourcePath) == t.resources).first;
        if (!app->second) return;
        const std::string name(table);
        for (const auto& language : t.languages)
            if (!keysOf(t, language, name).count(key)) lacking += (lacking.empty() ? "" : ", ") + language;
        if (lacking.empty() || !t.reported.emplace(name, std::string(key)).second) return;
    }
    ADD_FAILURE() << "the string table \"" << table << "\" of " << lacking << " has no text for the key \"" << key
                  << "\" (add it to resources/<language>.lproj/" << table << ".strings)";
}

}  // namespace

void enableStringTableCheck() {
    Tables& t = tables();
    {
        std::lock_guard lock(t.mutex);
        if (t.resources.empty()) {
            t.resources = canonical(sourceTreePath("resources"));
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(t.resources, ec))
                if (entry.is_directory() && entry.path().extension() == ".lproj")
                    t.languages.push_back(entry.path().stem().string());
            std::sort(t.languages.begin(), t.languages.end());
        }
        // Each test (each test home) fails for a lacking key it looks up, whatever an earlier test
        // of the program (or an earlier round of a repeated run) looked up.
        t.reported.clear();
    }
    Bundle::setLookupObserver(checkLookup);
}

AllowMissingStrings::AllowMissingStrings() { allowed().fetch_add(1); }
AllowMissingStrings::~AllowMissingStrings() { allowed().fetch_sub(1); }

}  // namespace rh::test
