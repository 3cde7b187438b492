// Levelled logging. Every line goes to the console (stderr, from the configured level up) and to
// every installed sink (the log file in the app's logs folder, the crash reporter's log) at every
// level. Registered secrets (tokens, passwords, keys) are replaced by "<redacted>" in every line
// before any sink sees it. Thread-safe.
//
//   RH_LOG(Info) << "opened store " << path;
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace rh {

enum class LogLevel { Verbose = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

std::string_view logLevelName(LogLevel level);

class Log {
public:
    using Sink = std::function<void(LogLevel, std::string_view file, int line, std::string_view message)>;

    // Writes one message. `file` is the source file (only its last component is shown).
    static void write(LogLevel level, std::string_view file, int line, std::string_view message);

    // Console threshold (default Info; REELHOP_LOG_LEVEL=verbose|debug|info|warning|error overrides).
    static void setConsoleLevel(LogLevel level);
    static LogLevel consoleLevel();

    // Appends every line to this file (created with its folders); "" stops file logging.
    static bool setLogFile(const std::string& path);
    static std::string logFile();

    // Extra sinks; the returned id removes the sink again.
    static int addSink(Sink sink);
    static void removeSink(int id);

    // Text that must never reach any sink. Values shorter than 4 characters are ignored.
    static void addSecret(std::string secret);
    static void removeSecret(const std::string& secret);
    static std::string redact(std::string_view message);
};

class LogLine {
public:
    LogLine(LogLevel level, const char* file, int line) : level_(level), file_(file), line_(line) {}
    ~LogLine() { Log::write(level_, file_, line_, stream_.str()); }
    template <class T>
    LogLine& operator<<(const T& v) {
        stream_ << v;
        return *this;
    }

private:
    LogLevel level_;
    const char* file_;
    int line_;
    std::ostringstream stream_;
};

}  // namespace rh

#define RH_LOG(level) ::rh::LogLine(::rh::LogLevel::level, __FILE__, __LINE__)
