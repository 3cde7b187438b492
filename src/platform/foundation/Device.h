// Device and locale facts, with real defaults from this machine and setters for tests.
//
// Defaults: system version from uname's release ("6.1.0-18-amd64" -> "6.1.0"), model code from
// uname's machine ("x86_64"), model name the firmware's product name
// (/sys/class/dmi/id/product_name) when readable, else "Linux", physical memory from /proc/meminfo (else
// sysconf), a phone-sized screen of 375 x 667 points at scale 2 (REELHOP_SCREEN="375x667@2"
// overrides), no window, preferred languages from LANGUAGE / LC_ALL / LC_MESSAGES / LANG
// ("en_US.UTF-8" -> "en-US"; "en" when none), region from the same variables ("US" when none),
// time-zone abbreviation from the C library (TZ).
//
// Static and thread-safe. resetForTesting() drops every override.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Geometry.h"

namespace rh {

class Device {
public:
    static std::string systemName();
    static std::string systemVersion();
    static void setSystemVersion(std::string version);
    // Numeric comparison of dotted versions: "9" > "8.4.1", "8" == "8.0", "10.0" > "9.3";
    // answers -1, 0 or 1. Non-numeric parts read as 0.
    static int compareVersions(std::string_view a, std::string_view b);
    static bool systemVersionAtLeast(std::string_view version);
    // The leading number of the system version as a float ("9.3.1" -> 9.3).
    static double systemVersionNumber();

    static std::string modelCode();
    static void setModelCode(std::string code);
    static std::string modelName();
    static void setModelName(std::string name);

    static uint64_t physicalMemory();
    static void setPhysicalMemory(uint64_t bytes);

    static Size screenSize();
    static double screenScale();
    static void setScreen(Size size, double scale);
    // The main window's frame; nullopt while there is no window.
    static std::optional<Rect> windowFrame();
    static void setWindowFrame(std::optional<Rect> frame);

    // BCP-47-like codes, most preferred first ("en-US", "zh-Hans-CN").
    static std::vector<std::string> preferredLanguages();
    static void setPreferredLanguages(std::vector<std::string> languages);
    // Two-letter upper-case country code ("US", "CN").
    static std::string regionCode();
    static void setRegionCode(std::string code);
    // The current locale's identifier: the first preferred language's language subtag and the
    // region, joined by "_" ("en_US" from "en_US.UTF-8", or with no locale variables at all).
    static std::string localeIdentifier();
    static void setLocaleIdentifier(std::string identifier);
    // "UTC", "CST", "PDT", ...
    static std::string timeZoneAbbreviation();
    static void setTimeZoneAbbreviation(std::string abbreviation);

    static bool isReduceTransparencyEnabled();
    static void setReduceTransparencyEnabled(bool enabled);

    static void resetForTesting();

    // Parsing helpers behind the defaults (exposed for tests).
    static std::vector<std::string> languagesFromLocaleVariables(std::string_view language, std::string_view lcAll,
                                                                 std::string_view lcMessages, std::string_view lang);
    static std::string regionFromLocale(std::string_view locale);
};

}  // namespace rh
