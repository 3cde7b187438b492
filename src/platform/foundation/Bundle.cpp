/*
 * Finds resource files and localised strings below one root folder, and serves the settings read
 * from its Info.json. File lookups walk a list of existing folders built from the device's
 * preferred languages and stop at the first match. String lookups use the chosen language's folder
 * or that same list, and keep both the folder list and the parsed tables in memory. The methods
 * ending in Locked expect the caller to hold mutex_, which is not recursive and guards the
 * language, the settings and both caches.
 */
#include "platform/foundation/Bundle.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"

#ifndef REELHOP_RESOURCES_DIR
#define REELHOP_RESOURCES_DIR "resources"
#endif
#ifndef REELHOP_VERSION
#define REELHOP_VERSION "1.0.0"
#endif
#ifndef REELHOP_BUILD
#define REELHOP_BUILD "100"
#endif

namespace rh {
namespace {

constexpr std::string_view kDefaultBundleIdentifier = "com.corvexapp.reelhop";

std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<Bundle>& mainInstance() {
    static std::unique_ptr<Bundle> p;
    return p;
}
// Bundles replaced by resetForTesting stay here until the process ends, because main() hands out
// plain references that callers may still hold.
std::vector<std::unique_ptr<Bundle>>& retiredBundles() {
    static std::vector<std::unique_ptr<Bundle>> v;
    return v;
}

// A resource name or folder must stay inside the resources: no absolute paths, no "..".
// The folders a preferred language is looked for in, most specific first. The system names a
// language by its region ("zh-CN", from zh_CN.UTF-8) or spells its script in capitals ("zh-HANS",
// from zh_Hans), while the folders go by script ("zh-Hans"): the script is written in title case,
// and Chinese without one gets the script its region writes (traditional in Taiwan, Hong Kong and
// Macao, simplified elsewhere). "zh-CN" -> "zh-CN", "zh-Hans-CN", "zh-Hans", "zh".
std::vector<std::string> languageFolderNames(std::string_view code) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t dash = code.find('-', start);
        parts.emplace_back(code.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    const std::string& language = parts.front();
    std::string script, region;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string part = parts[i];
        // The first four-character part after the language is taken as the script and the first
        // other part as the region, so "zh-HANS-CN" gives "Hans" and "CN". Parts beyond those two
        // matter only in the code as given.
        if (part.size() == 4 && script.empty()) {
            for (size_t k = 0; k < part.size(); ++k)
                part[k] = char(k == 0 ? std::toupper(static_cast<unsigned char>(part[k]))
                                      : std::tolower(static_cast<unsigned char>(part[k])));
            script = part;
        } else if (region.empty()) {
            region = part;
        }
    }
    if (language == "zh" && script.empty())
        script = (region == "TW" || region == "HK" || region == "MO") ? "Hant" : "Hans";
    std::vector<std::string> names;
    // Keeps the first place of a name and drops repeats, since the steps below can produce the
    // same folder twice.
    auto add = [&](std::string name) {
        for (auto& n : names)
            if (n == name) return;
        names.push_back(std::move(name));
    };
    // The code as given first, then with its parts dropped from the end.
    std::string c(code);
    for (;;) {
        // With a script known, the bare language must wait until the script folders have been
        // added, or "zh" would come ahead of "zh-Hans". For "zh-CN" the loop adds "zh-CN", cuts it
        // to "zh" and stops here. For "en-US" there is no script, so the loop itself adds "en-US"
        // and "en".
        if (!script.empty() && c == language) break;
        add(c);
        auto dash = c.rfind('-');
        if (dash == std::string::npos) break;
        c.resize(dash);
    }
    if (!script.empty()) {
        if (!region.empty()) add(language + "-" + script + "-" + region);
        add(language + "-" + script);
        if (!region.empty()) add(language + "-" + region);
    }
    add(language);
    return names;
}

// Compares whole path components, so "a/../b" is refused while "a..b" passes. An empty path is
// accepted and means the folder itself.
bool safeRelative(std::string_view p) {
    if (!p.empty() && p.front() == '/') return false;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        std::string_view part = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

Error tableError(size_t line, std::string_view what) {
    return foundationError(FoundationErrorCode::Corrupt, "string table line " + std::to_string(line) + ": " + std::string(what));
}

// Writes the code point in one to four bytes: the lead byte carries the top bits and each
// following byte carries six more. For U+00E9 the two-byte case gives 0xC0 | 3 = 0xC3 and 0x80 |
// 0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

Bundle::Bundle(std::string resourcePath) : resourcePath_(std::move(resourcePath)) {
    // Starting from an empty dictionary means a missing or malformed Info.json still leaves a
    // usable bundle, and version(), build() and bundleIdentifier() fall back to their defaults.
    // Only a file that exists but can't be used is logged.
    info_ = Value::dictionary();
    std::string infoPath = FileManager::joinPath(resourcePath_, "Info.json");
    if (FileManager::fileExists(infoPath)) {
        auto text = FileManager::readTextFile(infoPath);
        auto parsed = text.ok() ? Value::fromJson(*text) : Result<Value>(text.error());
        if (parsed.ok() && parsed->isDictionary()) info_ = std::move(*parsed);
        else RH_LOG(Error) << "bundle: unreadable " << infoPath;
    }
}

Bundle& Bundle::main() {
    std::lock_guard lock(mainMutex());
    auto& p = mainInstance();
    if (!p) {
        // The environment is read when the instance is created, so a later change has no effect
        // until resetForTesting. A variable that is set but empty counts as unset.
        const char* env = std::getenv("REELHOP_RESOURCES");
        p = std::make_unique<Bundle>(env && *env ? std::string(env) : std::string(REELHOP_RESOURCES_DIR));
    }
    return *p;
}

void Bundle::resetForTesting() {
    std::lock_guard lock(mainMutex());
    // Moving the pointer out leaves it null, which makes the next main() build a new bundle.
    if (mainInstance()) retiredBundles().push_back(std::move(mainInstance()));
}

// Lists only folders that exist, each once, in search order. The root comes first, so a file there
// wins over a localised one of the same name.
std::vector<std::string> Bundle::searchFoldersLocked() const {
    std::vector<std::string> folders;
    auto add = [&](const std::string& folder) {
        for (auto& f : folders)
            if (f == folder) return;
        if (FileManager::isDirectory(folder)) folders.push_back(folder);
    };
    auto lproj = [&](std::string_view code) { return FileManager::joinPath(resourcePath_, std::string(code) + ".lproj"); };
    // The in-app language is not among them: it switches string lookups only (localizedString).
    add(resourcePath_);
    for (const std::string& code : Device::preferredLanguages())
        for (const std::string& name : languageFolderNames(code)) add(lproj(name));
    add(lproj("en"));
    add(lproj("Base"));
    return folders;
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subdirectory) const {
    // The type is appended to the file name, so a slash in it would change the folder; such a
    // request is answered like a missing file.
    if (name.empty() || !safeRelative(name) || !safeRelative(subdirectory) || type.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string file(name);
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    std::vector<std::string> folders;
    {
        // The lock covers only the building of the list; the files are then looked for using the
        // local copy.
        std::lock_guard lock(mutex_);
        folders = searchFoldersLocked();
    }
    for (auto& folder : folders) {
        std::string path = FileManager::joinPath(FileManager::joinPath(folder, subdirectory), file);
        if (FileManager::fileExists(path)) return path;
    }
    return std::nullopt;
}

std::vector<std::string> Bundle::pathsForResourcesOfType(std::string_view type, std::string_view subdirectory) const {
    if (!safeRelative(subdirectory)) return {};
    std::vector<std::string> folders;
    {
        std::lock_guard lock(mutex_);
        folders = searchFoldersLocked();
    }
    for (auto& folder : folders) {
        std::string dir = FileManager::joinPath(folder, subdirectory);
        auto names = FileManager::contentsOfDirectory(dir);
        if (!names.ok()) continue;
        std::vector<std::string> out;
        for (auto& n : *names)
            if (type.empty() || FileManager::pathExtension(n) == type) out.push_back(FileManager::joinPath(dir, n));
        // Folders are not merged: the first with a match supplies the whole answer. If the root
        // holds one matching file and "en.lproj" holds five, only the root's file is returned.
        if (!out.empty()) return out;
    }
    return {};
}

// The table's path is the cache key. The returned reference stays valid as the cache grows,
// because std::map does not move its elements and nothing here erases them.
const std::map<std::string, std::string, std::less<>>& Bundle::tableLocked(const std::string& folder,
                                                                           std::string_view table) const {
    std::string path = FileManager::joinPath(folder, std::string(table) + ".strings");
    auto it = tables_.find(path);
    if (it != tables_.end()) return it->second;
    std::map<std::string, std::string, std::less<>> entries;
    if (FileManager::fileExists(path)) {
        auto text = FileManager::readTextFile(path);
        auto parsed = text.ok() ? parseStringTable(*text)
                                : Result<std::map<std::string, std::string, std::less<>>>(text.error());
        if (parsed.ok()) entries = std::move(*parsed);
        else RH_LOG(Error) << "bundle: " << path << ": " << parsed.error().localizedDescription();
    }
    // A missing or unparsable file is cached as an empty table too, so it is neither read nor
    // logged again on each lookup.
    return tables_.emplace(path, std::move(entries)).first->second;
}

const std::vector<std::string>& Bundle::stringFoldersLocked() const {
    std::vector<std::string> languages = Device::preferredLanguages();
    // The list is reused only while the preferred languages equal those it was built for, so a
    // change in Device is noticed here without any notification. A new chosen language is covered
    // by setLanguage clearing the flag.
    if (stringFoldersValid_ && languages == stringFoldersLanguages_) return stringFolders_;
    stringFoldersLanguages_ = std::move(languages);
    // A chosen language without a folder falls through to the search folders. That check is made
    // only when the list is rebuilt, so a folder created later is not noticed by itself.
    if (auto chosen = languageFolderLocked())
        stringFolders_ = {*chosen};
    else
        stringFolders_ = searchFoldersLocked();
    stringFoldersValid_ = true;
    return stringFolders_;
}

namespace {
std::atomic<Bundle::LookupObserver>& lookupObserver() {
    static std::atomic<Bundle::LookupObserver> observer{nullptr};
    return observer;
}
}  // namespace

void Bundle::setLookupObserver(LookupObserver observer) { lookupObserver().store(observer); }

std::string Bundle::localizedString(std::string_view key, std::string_view table) const {
    // An empty name, or one that would lead out of the folder, is replaced by the default table;
    // the lookup does not fail.
    if (table.empty() || !safeRelative(table)) table = "Localizable";
    // Called before mutex_ is taken, so the observer can itself query this bundle without
    // deadlock. It receives the table name after the replacement above.
    if (auto observer = lookupObserver().load(std::memory_order_relaxed)) observer(resourcePath_, table, key);
    std::lock_guard lock(mutex_);
    // A chosen language answers alone: a key its table lacks gives the key (the English wording),
    // never another language's text.
    for (auto& folder : stringFoldersLocked()) {
        auto& t = tableLocked(folder, table);
        // The map's transparent comparison finds a string_view without building a std::string. An
        // entry with an empty value counts as found and ends the search.
        if (auto it = t.find(key); it != t.end()) return it->second;
    }
    return std::string(key);
}

void Bundle::setLanguage(std::string code) {
    std::lock_guard lock(mutex_);
    // Whether the folder exists is not checked here, so language() can return a code that string
    // lookups have no folder for. An invalid code is stored as "", the same as no choice.
    language_ = isLanguageCode(code) ? std::move(code) : std::string();
    stringFoldersValid_ = false;
}

// The code becomes part of a path, so anything that could name another folder is refused. A NUL is
// refused because C file calls would end the path there.
bool Bundle::isLanguageCode(std::string_view code) {
    return !code.empty() && code != "." && code != ".." && code.find('/') == std::string_view::npos &&
           code.find('\0') == std::string_view::npos;
}

std::optional<std::string> Bundle::languageFolderLocked() const {
    if (language_.empty()) return std::nullopt;
    std::string folder = FileManager::joinPath(resourcePath_, language_ + ".lproj");
    if (!FileManager::isDirectory(folder)) return std::nullopt;
    return folder;
}

std::optional<std::string> Bundle::languageFolder() const {
    std::lock_guard lock(mutex_);
    return languageFolderLocked();
}

std::string Bundle::language() const {
    std::lock_guard lock(mutex_);
    return language_;
}

std::vector<std::string> Bundle::localizations() const {
    std::vector<std::string> out;
    auto names = FileManager::contentsOfDirectory(resourcePath_);
    if (!names.ok()) return out;
    // ".lproj" has six characters, so the size must exceed 6 for a code to remain: "en.lproj"
    // gives "en", while a folder named just ".lproj" is passed over.
    for (auto& n : *names)
        if (n.size() > 6 && n.compare(n.size() - 6, 6, ".lproj") == 0 &&
            FileManager::isDirectory(FileManager::joinPath(resourcePath_, n)))
            out.push_back(n.substr(0, n.size() - 6));
    return out;
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const {
    // The platform's names for the three common keys read the same settings.
    if (key == "CFBundleShortVersionString") key = "version";
    else if (key == "CFBundleVersion") key = "build";
    else if (key == "CFBundleIdentifier") key = "bundleIdentifier";
    std::lock_guard lock(mutex_);
    return info_[key];
}

// A value from Info.json or setInfoValue wins over the compiled-in one, which is used only when
// the key is null.
std::string Bundle::version() const {
    Value v = objectForInfoDictionaryKey("version");
    return v.isNull() ? std::string(REELHOP_VERSION) : v.stringValue();
}

std::string Bundle::build() const {
    Value v = objectForInfoDictionaryKey("build");
    return v.isNull() ? std::string(REELHOP_BUILD) : v.stringValue();
}

std::string Bundle::bundleIdentifier() const {
    Value v = objectForInfoDictionaryKey("bundleIdentifier");
    return v.isNull() ? std::string(kDefaultBundleIdentifier) : v.stringValue();
}

// Changes only the copy in memory. The key is stored exactly as given, while lookups translate the
// CFBundle names first, so an override has to use the short form, such as "version".
void Bundle::setInfoValue(std::string key, Value value) {
    std::lock_guard lock(mutex_);
    info_.set(std::move(key), std::move(value));
}

// Reads `"key" = "value";` entries with one cursor and one line counter shared by the helpers
// below. The first error abandons the whole table, so a caller never gets part of one.
Result<std::map<std::string, std::string, std::less<>>> Bundle::parseStringTable(std::string_view text) {
    std::map<std::string, std::string, std::less<>> out;
    size_t i = 0, line = 1;
    // A UTF-8 byte-order mark is allowed.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    auto skipSpace = [&]() -> Status {
        while (i < text.size()) {
            char c = text[i];
            if (c == '\n') {
                ++line;
                ++i;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (text.substr(i, 2) == "//") {
                while (i < text.size() && text[i] != '\n') ++i;
            } else if (text.substr(i, 2) == "/*") {
                size_t end = text.find("*/", i + 2);
                if (end == std::string_view::npos) return tableError(line, "unterminated comment");
                // Newlines inside a comment are counted so that later errors still name the right
                // line.
                for (size_t k = i; k < end; ++k)
                    if (text[k] == '\n') ++line;
                i = end + 2;
            } else {
                break;
            }
        }
        return okStatus();
    };
    // Expects the cursor on the opening quote and leaves it just past the closing one, with the
    // decoded text appended to s. A string may span lines; its raw newlines are kept and counted.
    auto quoted = [&](std::string& s) -> Status {
        if (i >= text.size() || text[i] != '"') return tableError(line, "expected a quoted string");
        ++i;
        while (i < text.size() && text[i] != '"') {
            char c = text[i++];
            if (c == '\n') ++line;
            if (c != '\\') {
                s.push_back(c);
                continue;
            }
            // A backslash as the last character has nothing to escape; leaving the loop here ends
            // in the "unterminated string" error below.
            if (i >= text.size()) break;
            char e = text[i++];
            switch (e) {
            case 'n': s.push_back('\n'); break;
            case 't': s.push_back('\t'); break;
            case 'r': s.push_back('\r'); break;
            case '"': case '\\': case '\'': s.push_back(e); break;
            case 'u':
            case 'U': {
                // Exactly four hex digits are read, so fewer than four remaining characters is an
                // error before any is touched.
                if (i + 4 > text.size()) return tableError(line, "bad \\u escape");
                uint32_t cp = 0;
                for (int k = 0; k < 4; ++k) {
                    char h = text[i++];
                    // Each digit moves the earlier ones up four bits: "00e9" passes through 0, 0,
                    // 0xE and ends at 0xE9.
                    cp <<= 4;
                    if (h >= '0' && h <= '9') cp |= uint32_t(h - '0');
                    else if (h >= 'a' && h <= 'f') cp |= uint32_t(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') cp |= uint32_t(h - 'A' + 10);
                    else return tableError(line, "bad \\u escape");
                }
                appendUtf8(s, cp);
                break;
            }
            default: return tableError(line, "unknown escape");
            }
        }
        if (i >= text.size()) return tableError(line, "unterminated string");
        ++i;
        return okStatus();
    };
    for (;;) {
        RH_TRY(skipSpace());
        // The text may end only here, between entries; inside an entry the end is reported as an
        // error.
        if (i >= text.size()) break;
        std::string key, value;
        RH_TRY(quoted(key));
        RH_TRY(skipSpace());
        if (i >= text.size() || text[i] != '=') return tableError(line, "expected '='");
        ++i;
        RH_TRY(skipSpace());
        RH_TRY(quoted(value));
        RH_TRY(skipSpace());
        if (i >= text.size() || text[i] != ';') return tableError(line, "expected ';'");
        ++i;
        // A repeated key replaces the earlier entry, so the last one in the text wins.
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return out;
}

}  // namespace rh
