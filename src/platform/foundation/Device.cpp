/*
 * Answers questions about the machine and its user's settings from one shared record, guarded by
 * one mutex. Many getters fill their field on first use from the environment or the system and
 * then keep it, while a setter replaces the field whether or not it was filled. The locale
 * identifier and the time zone are worked out anew on each call until they are overridden. The
 * mutex is not recursive, so a getter that needs another getter calls it without holding the lock.
 */
#include "platform/foundation/Device.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace rh {
namespace {

// An empty optional means that nothing has been determined or set yet. That is distinct from a
// stored empty string or list, which is a real answer and is not worked out again.
struct Facts {
    std::optional<std::string> systemVersion, modelCode, modelName, region, timeZone, locale;
    std::optional<uint64_t> memory;
    std::optional<Size> screen;
    std::optional<double> scale;
    std::optional<Rect> window;
    std::optional<std::vector<std::string>> languages;
    bool reduceTransparency = false;
};

std::mutex& factsMutex() {
    static std::mutex m;
    return m;
}
// The reference is to be used only while factsMutex() is held.
Facts& facts() {
    static Facts f;
    return f;
}

// An unset variable and an empty one both come back as "", so callers need just one test.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// "6.1.0-18-amd64" -> "6.1.0"
// The app's version gates (animated covers, location permission, messaging) compare against the
// phone system's version, not the host kernel's: the Linux build presents itself as the newest
// system the app supports. $REELHOP_SYSTEM_VERSION overrides it.
std::string machineSystemVersion() {
    // An empty variable counts as unset. The local variable hides the env() helper inside this
    // statement.
    if (const char* env = std::getenv("REELHOP_SYSTEM_VERSION"); env && *env) return env;
    return "9.3";
}

std::string machineModelCode() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    return u.machine;
}

// The machine's product name from the firmware tables, when the system lets us read it.
std::optional<std::string> machineProductName() {
    std::ifstream in("/sys/class/dmi/id/product_name");
    std::string name;
    if (!std::getline(in, name)) return std::nullopt;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\r' || name.back() == '\t')) name.pop_back();
    if (name.empty()) return std::nullopt;
    return name;
}

uint64_t machineMemory() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // A result of 0 from rfind starting at position 0 is a prefix test. The kernel gives the
        // figure in units of 1024 bytes, so 16384000 becomes 16777216000 bytes.
        if (line.rfind("MemTotal:", 0) == 0) {
            std::istringstream s(line.substr(9));
            uint64_t kb = 0;
            if (s >> kb) return kb * 1024;
        }
    }
    // Used when the file can't be read or has no usable line. sysconf reports failure as -1, so
    // both values must be positive before they are multiplied; otherwise the answer is 0.
    long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

// REELHOP_SCREEN="375x667@2"
void machineScreen(Size& size, double& scale) {
    size = {375, 667};
    scale = 2;
    std::string s = env("REELHOP_SCREEN");
    double w = 0, h = 0, sc = 0;
    // All three numbers must be read and be positive, or the defaults stay whole. "375x667"
    // without a scale yields two conversions and is therefore ignored.
    if (!s.empty() && std::sscanf(s.c_str(), "%lfx%lf@%lf", &w, &h, &sc) == 3 && w > 0 && h > 0 && sc > 0) {
        size = {w, h};
        scale = sc;
    }
}

std::string machineTimeZone() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (!::localtime_r(&now, &tm) || !tm.tm_zone) return "UTC";
    return tm.tm_zone;
}

// "en_US.UTF-8@euro" -> {"en", "US"}; "C"/"POSIX"/"" -> {"", ""}
std::pair<std::string, std::string> splitLocale(std::string_view locale) {
    auto cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    std::string lang, region;
    // The split is at the first separator only, so "zh_Hans_CN" gives "zh" and "HANS_CN". With no
    // separator the whole text is the language and the region stays empty.
    auto sep = locale.find_first_of("_-");
    lang = std::string(locale.substr(0, sep));
    if (sep != std::string_view::npos) region = std::string(locale.substr(sep + 1));
    for (auto& c : lang) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : region) c = char(std::toupper(static_cast<unsigned char>(c)));
    // A language holding anything but letters makes the whole locale unusable, so the region is
    // dropped as well.
    for (char c : lang)
        if (!std::isalpha(static_cast<unsigned char>(c))) return {};
    return {lang, region};
}

}  // namespace

// Turns the locale variables into codes in order of preference, without repeats. LANGUAGE="de:fr"
// with LANG="en_US.UTF-8" gives "de", "fr", "en-US". The list is never empty, since "en" stands in
// when nothing usable is found.
std::vector<std::string> Device::languagesFromLocaleVariables(std::string_view language, std::string_view lcAll,
                                                              std::string_view lcMessages, std::string_view lang) {
    std::vector<std::string> out;
    auto add = [&](std::string_view locale) {
        auto [l, r] = splitLocale(locale);
        if (l.empty()) return;
        std::string code = r.empty() ? l : l + "-" + r;
        for (auto& e : out)
            if (e == code) return;
        out.push_back(code);
    };
    // The effective locale: LC_ALL, else LC_MESSAGES, else LANG. LANGUAGE (a colon list) is honoured
    // only when that locale is not C, as the C library does.
    std::string_view effective = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    if (!splitLocale(effective).first.empty()) {
        size_t start = 0;
        while (start <= language.size() && !language.empty()) {
            size_t end = language.find(':', start);
            add(language.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        // The effective locale goes last, so the entries of LANGUAGE take precedence over it.
        add(effective);
    }
    if (out.empty()) out.push_back("en");
    return out;
}

std::string Device::regionFromLocale(std::string_view locale) {
    auto region = splitLocale(locale).second;
    // Only a two-letter region is accepted, so "es_419" and a locale without a region both give
    // "US".
    if (region.size() == 2 && std::isalpha(static_cast<unsigned char>(region[0])) &&
        std::isalpha(static_cast<unsigned char>(region[1])))
        return region;
    return "US";
}

std::string Device::systemName() { return "Linux"; }

std::string Device::systemVersion() {
    std::lock_guard lock(factsMutex());
    // A value set earlier through setSystemVersion fills the field, and the environment is then
    // not consulted.
    if (!facts().systemVersion) facts().systemVersion = machineSystemVersion();
    return *facts().systemVersion;
}
void Device::setSystemVersion(std::string version) {
    std::lock_guard lock(factsMutex());
    facts().systemVersion = std::move(version);
}

// Compares component by component as numbers, so "9.10" is above "9.3". The shorter version runs
// out first and yields 0 from then on, which makes "9.3" equal to "9.3.0".
int Device::compareVersions(std::string_view a, std::string_view b) {
    auto next = [](std::string_view& s) -> uint64_t {
        uint64_t n = 0;
        size_t i = 0;
        while (i < s.size() && s[i] != '.') {
            // Characters that are not digits are skipped. Digits stop being added once n reaches
            // the limit, so a very long component can't overflow.
            if (std::isdigit(static_cast<unsigned char>(s[i])) && n < 1'000'000'000'000ULL) n = n * 10 + uint64_t(s[i] - '0');
            ++i;
        }
        s.remove_prefix(i < s.size() ? i + 1 : i);
        return n;
    };
    while (!a.empty() || !b.empty()) {
        uint64_t x = next(a), y = next(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool Device::systemVersionAtLeast(std::string_view version) { return compareVersions(systemVersion(), version) >= 0; }

double Device::systemVersionNumber() {
    std::string v = systemVersion();
    // strtod stops at the second dot, so "9.3.5" reads as 9.3. "9.10" reads as 9.1, below 9.3, so
    // ordering versions needs compareVersions.
    return std::strtod(v.c_str(), nullptr);
}

std::string Device::modelCode() {
    std::lock_guard lock(factsMutex());
    if (!facts().modelCode) facts().modelCode = machineModelCode();
    return *facts().modelCode;
}
void Device::setModelCode(std::string code) {
    std::lock_guard lock(factsMutex());
    facts().modelCode = std::move(code);
}

std::string Device::modelName() {
    std::lock_guard lock(factsMutex());
    if (!facts().modelName) facts().modelName = machineProductName().value_or("Linux");
    return *facts().modelName;
}
void Device::setModelName(std::string name) {
    std::lock_guard lock(factsMutex());
    facts().modelName = std::move(name);
}

uint64_t Device::physicalMemory() {
    std::lock_guard lock(factsMutex());
    if (!facts().memory) facts().memory = machineMemory();
    return *facts().memory;
}
void Device::setPhysicalMemory(uint64_t bytes) {
    std::lock_guard lock(factsMutex());
    facts().memory = bytes;
}

Size Device::screenSize() {
    std::lock_guard lock(factsMutex());
    // Size and scale are stored together here and in setScreen, so whenever one is present the
    // other is too; screenScale() relies on this.
    if (!facts().screen) {
        Size s;
        double sc;
        machineScreen(s, sc);
        facts().screen = s;
        facts().scale = sc;
    }
    return *facts().screen;
}
// Calls screenSize() first to have the scale filled in. That call takes the mutex itself, so it
// must come before the lock below.
double Device::screenScale() {
    (void)screenSize();
    std::lock_guard lock(factsMutex());
    return *facts().scale;
}
void Device::setScreen(Size size, double scale) {
    std::lock_guard lock(factsMutex());
    facts().screen = size;
    facts().scale = scale;
}

std::optional<Rect> Device::windowFrame() {
    std::lock_guard lock(factsMutex());
    return facts().window;
}
void Device::setWindowFrame(std::optional<Rect> frame) {
    std::lock_guard lock(factsMutex());
    facts().window = frame;
}

std::vector<std::string> Device::preferredLanguages() {
    std::lock_guard lock(factsMutex());
    if (!facts().languages)
        facts().languages = languagesFromLocaleVariables(env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG"));
    return *facts().languages;
}
void Device::setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(factsMutex());
    // An empty list is kept as an override, so callers of preferredLanguages() must cope with
    // having no first entry.
    facts().languages = std::move(languages);
}

std::string Device::regionCode() {
    std::lock_guard lock(factsMutex());
    if (!facts().region) {
        std::string all = env("LC_ALL");
        // LC_ALL wins over LANG, and LC_MESSAGES is not consulted because it selects the language
        // of messages, not the region.
        facts().region = regionFromLocale(!all.empty() ? all : env("LANG"));
    }
    return *facts().region;
}
void Device::setRegionCode(std::string code) {
    std::lock_guard lock(factsMutex());
    facts().region = std::move(code);
}

std::string Device::localeIdentifier() {
    {
        // The lock ends with this block because preferredLanguages() and regionCode() each take it
        // again.
        std::lock_guard lock(factsMutex());
        if (facts().locale) return *facts().locale;
    }
    const auto languages = preferredLanguages();
    std::string language = languages.empty() ? std::string("en") : languages.front();
    // Only the language part is kept and the region comes from regionCode(): "zh-Hans-CN" with
    // region "US" gives "zh_US". The result is not stored, so later changes to either setting show
    // up.
    language = language.substr(0, language.find('-'));
    if (language.empty()) language = "en";
    const std::string region = regionCode();
    return region.empty() ? language : language + "_" + region;
}
void Device::setLocaleIdentifier(std::string identifier) {
    std::lock_guard lock(factsMutex());
    facts().locale = std::move(identifier);
}

std::string Device::timeZoneAbbreviation() {
    std::lock_guard lock(factsMutex());
    if (!facts().timeZone) return machineTimeZone();  // follows TZ changes until overridden
    return *facts().timeZone;
}
void Device::setTimeZoneAbbreviation(std::string abbreviation) {
    std::lock_guard lock(factsMutex());
    facts().timeZone = std::move(abbreviation);
}

bool Device::isReduceTransparencyEnabled() {
    std::lock_guard lock(factsMutex());
    return facts().reduceTransparency;
}
void Device::setReduceTransparencyEnabled(bool enabled) {
    std::lock_guard lock(factsMutex());
    facts().reduceTransparency = enabled;
}

void Device::resetForTesting() {
    std::lock_guard lock(factsMutex());
    // Drops overrides and remembered values alike, so the next getters read the environment and
    // the system again.
    facts() = Facts{};
}

}  // namespace rh
