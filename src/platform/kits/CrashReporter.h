// CrashReporter: the crash reporter the app feeds. It keeps three sinks apart, each in memory (the
// most recent kMaxRecords) and in its own file of the logs folder, one JSON line per record:
//   - its log: lines of text (crash-log.log), the app's log as the logging set-up forwards it;
//   - non-fatal errors: domain, code and user info (crash-errors.log);
//   - the usage-event log: custom events, level starts and ends, content views
//     (crash-usage-events.log).
// Plus the user identity attached to reports (identifier, name, e-mail). Nothing is uploaded.
//
// A user-info value that is a live std::exception_ptr (Value::reference) is written to the file as
// the exception's description; the in-memory record keeps it unchanged.
//
// Thread-safe (the log sink calls it from any thread).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

class CrashReporter {
public:
    struct UsageEvent {
        enum class Kind { CustomEvent, LevelStart, LevelEnd, ContentView };
        Kind kind = Kind::CustomEvent;
        std::string name;
        Value attributes;               // null when none were given
        std::optional<double> score;    // level end only
        std::optional<bool> success;    // level end only
        std::string contentType;        // content view only ("" when none)
        std::string contentId;          // content view only ("" when none)
    };
    static constexpr size_t kMaxRecords = 10000;
    static constexpr const char* kLogFileName = "crash-log.log";
    static constexpr const char* kErrorsFileName = "crash-errors.log";
    static constexpr const char* kUsageEventsFileName = "crash-usage-events.log";

    static CrashReporter& shared();
    // Forgets every record and the user identity (the files stay with their home).
    static void resetForTesting();

    void setUserIdentifier(std::string identifier);
    std::string userIdentifier() const;
    void setUserName(std::string name);
    std::string userName() const;
    void setUserEmail(std::string email);
    std::string userEmail() const;

    // The reporter's log.
    void log(std::string_view line);
    std::vector<std::string> logLines() const;

    // Non-fatal errors, recorded unchanged.
    void recordError(const Error& error);
    std::vector<Error> recordedErrors() const;

    // The usage-event log.
    void logCustomEvent(const std::string& name, Value attributes = {});
    void logLevelStart(const std::string& name, Value attributes = {});
    void logLevelEnd(const std::string& name, std::optional<double> score = std::nullopt,
                     std::optional<bool> success = std::nullopt, Value attributes = {});
    void logContentView(const std::string& name, const std::string& contentType = {},
                        const std::string& contentId = {}, Value attributes = {});
    std::vector<UsageEvent> usageEvents() const;

    static std::string kindName(UsageEvent::Kind kind);
    static std::string logFilePath();
    static std::string errorsFilePath();
    static std::string usageEventsFilePath();

private:
    CrashReporter() = default;
    void addUsageEvent(UsageEvent event);

    mutable std::mutex mu_;
    std::string userIdentifier_;
    std::string userName_;
    std::string userEmail_;
    std::deque<std::string> lines_;
    std::deque<Error> errors_;
    std::deque<UsageEvent> usage_;
};

}  // namespace rh
