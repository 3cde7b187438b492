// The loggers that copy the app's log lines into the crash reporter, and the logging set-up.
//
// RHLogMessage is one log statement as the loggers see it: the log level in force at its call site
// (1 error, 3 warning, 7 info, 15 debug, 31 verbose), its severity flag (1, 2, 4, 8, 16), the call
// site's file name without folder and extension, the function, the line and the text.
//
// RHCrashReportLogger writes "<prefix by level>" filled with "<file>:<line> <message>" into the crash
// reporter's log; the prefix follows the call site's level, not the flag: 1 "[ERROR] ",
// 3 "[WARN] ", 7 "[INFO] ", 15 "[DEBUG] ", 31 "[VERBOSE] "; any other level is not written.
// RHErrorCollectorLogger formats the same way and records each non-empty line as a non-fatal error
// of domain "RHErrorCollectorLogger", code 0, user info {"info": line}; nothing attaches it.
//
// RHLoggerUtil::setUp() attaches the crash-report logger to the app's log (platform Log), whose
// console output is always on: every log line then reaches the console and the crash reporter's
// log. The app's log has one level per line, so a line's call-site level and flag are both taken
// from it (error 1/1, warning 3/2, info 7/4, debug 15/8, verbose 31/16).
//
// Stateless loggers; safe from any thread (the log calls them on the logging thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Log.h"

namespace rh {

inline constexpr std::string_view kErrorCollectorLoggerDomain = "RHErrorCollectorLogger";

struct RHLogMessage {
    bool asynchronous = false;
    int level = 0;  // the call site's level
    int flag = 0;   // the statement's severity
    std::string file;
    std::string function;
    uint64_t line = 0;
    std::string message;

    // From a line of the app's log: level and flag from its level, the file name stripped of its
    // folder and extension.
    static RHLogMessage fromLog(LogLevel level, std::string_view file, int line, std::string_view message);
};

// The prefix format of a call-site level ("[WARN] %@" as "[WARN] "), or nullopt when the level has none.
std::optional<std::string_view> crashReportPrefix(int level);

class RHCrashReportLogger {
public:
    // "<file>:<line> <message>".
    std::string formatLogMessage(const RHLogMessage& message) const;
    // Writes the prefixed line to the crash reporter's log.
    void logMessage(const RHLogMessage& message) const;
};

class RHErrorCollectorLogger {
public:
    std::string formatLogMessage(const RHLogMessage& message) const;
    void logMessage(const RHLogMessage& message) const;
};

class RHLoggerUtil {
public:
    // Attaches the crash-report logger (once; later calls do nothing).
    static void setUp();
    // The level mask given to the crash-report logger: every level.
    static uint32_t crashReportLogLevel();
    // Detaches the crash-report logger.
    static void resetForTesting();
};

}  // namespace rh
