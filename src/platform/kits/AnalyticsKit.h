// AnalyticsKit: the analytics kit the app reports usage to: named events (with an optional label),
// timed events and page views, after start() with the app key.
//
// A recording layer: nothing leaves the device. Every call is kept in memory (records(), the most
// recent kMaxRecords) and appended as one JSON line to <logs>/analytics-kit.log, so tests and
// developers can read exactly what the app reported. The app key is never written to the file.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <deque>
#include <vector>

#include "platform/base/Date.h"

namespace rh {

class AnalyticsKit {
public:
    enum class Kind { Event, BeginEvent, EndEvent, BeginPageView, EndPageView };
    struct Record {
        Kind kind = Kind::Event;
        std::string name;
        std::optional<std::string> label;  // events with a label only
        Date date;
    };
    static constexpr size_t kMaxRecords = 10000;
    static constexpr const char* kFileName = "analytics-kit.log";

    static AnalyticsKit& shared();
    // Forgets the records and the start state (the file stays with its home).
    static void resetForTesting();

    void setCrashReportEnabled(bool enabled);
    bool isCrashReportEnabled() const;
    // Starts the kit. `reportPolicy` is the kit's own upload policy number; `channel` none or a name.
    void start(const std::string& appKey, int reportPolicy, std::optional<std::string> channel);
    bool isStarted() const;
    std::string appKey() const;
    int reportPolicy() const;
    std::optional<std::string> channel() const;
    void setAppVersion(std::string version);
    std::string appVersion() const;

    void event(const std::string& name);
    void event(const std::string& name, const std::string& label);
    void beginEvent(const std::string& name);
    void endEvent(const std::string& name);
    void beginLogPageView(const std::string& pageName);
    void endLogPageView(const std::string& pageName);

    std::vector<Record> records() const;
    // The records of one kind, in order.
    std::vector<Record> records(Kind kind) const;
    static std::string kindName(Kind kind);
    // <logs>/analytics-kit.log of the current home.
    static std::string filePath();

private:
    AnalyticsKit() = default;
    void add(Kind kind, const std::string& name, std::optional<std::string> label);

    mutable std::mutex mu_;
    bool crashReportEnabled_ = true;
    bool started_ = false;
    std::string appKey_;
    int reportPolicy_ = 0;
    std::optional<std::string> channel_;
    std::string appVersion_;
    std::deque<Record> records_;
};

}  // namespace rh
