/*
 * Records usage calls in a process-wide object and mirrors them to a log file. The event and
 * page-view calls all go through add(), which builds a record and its JSON line first, then stores
 * one and appends the other under a single hold of the mutex. start() and setAppVersion() keep
 * their values in fields and append their own lines, which do not show up in records(). The event
 * calls do not check whether start() has run.
 */
#include "platform/kits/AnalyticsKit.h"

#include "platform/base/Value.h"
#include "platform/kits/KitRecordFile.h"
#include "platform/base/TestingResets.h"

namespace rh {

AnalyticsKit& AnalyticsKit::shared() {
    static AnalyticsKit* kit = new AnalyticsKit();  // lives for the process (used by log sinks)
    return *kit;
}

// The fields are cleared one by one because the object and its mutex stay in use, so a new field
// needs its own line here. The mutex is not recursive: calling a locking method such as records()
// from here would deadlock.
void AnalyticsKit::resetForTesting() {
    auto& k = shared();
    std::lock_guard lock(k.mu_);
    k.crashReportEnabled_ = true;
    k.started_ = false;
    k.appKey_.clear();
    k.reportPolicy_ = 0;
    k.channel_.reset();
    k.appVersion_.clear();
    k.records_.clear();
}
RH_TESTING_RESET(Platform, [] { AnalyticsKit::resetForTesting(); });

std::string AnalyticsKit::kindName(Kind kind) {
    switch (kind) {
        case Kind::Event: return "event";
        case Kind::BeginEvent: return "beginEvent";
        case Kind::EndEvent: return "endEvent";
        case Kind::BeginPageView: return "beginLogPageView";
        case Kind::EndPageView: return "endLogPageView";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "unknown";
}

std::string AnalyticsKit::filePath() { return kits_detail::logsFile(kFileName); }

void AnalyticsKit::setCrashReportEnabled(bool enabled) {
    std::lock_guard lock(mu_);
    crashReportEnabled_ = enabled;
}
bool AnalyticsKit::isCrashReportEnabled() const {
    std::lock_guard lock(mu_);
    return crashReportEnabled_;
}

void AnalyticsKit::start(const std::string& appKey, int reportPolicy, std::optional<std::string> channel) {
    std::string path = filePath();
    std::lock_guard lock(mu_);
    started_ = true;
    appKey_ = appKey;
    reportPolicy_ = reportPolicy;
    channel_ = std::move(channel);
    Value line{{"kind", "start"}, {"reportPolicy", reportPolicy_}};
    // The channel key is written even without a channel, so every start line has the same keys.
    line.set("channel", channel_ ? Value(*channel_) : Value());
    kits_detail::appendLine(path, line.toJson());
}
bool AnalyticsKit::isStarted() const {
    std::lock_guard lock(mu_);
    return started_;
}
std::string AnalyticsKit::appKey() const {
    std::lock_guard lock(mu_);
    return appKey_;
}
int AnalyticsKit::reportPolicy() const {
    std::lock_guard lock(mu_);
    return reportPolicy_;
}
std::optional<std::string> AnalyticsKit::channel() const {
    std::lock_guard lock(mu_);
    return channel_;
}
void AnalyticsKit::setAppVersion(std::string version) {
    std::string path = filePath();
    std::lock_guard lock(mu_);
    appVersion_ = std::move(version);
    kits_detail::appendLine(path, Value{{"kind", "appVersion"}, {"version", appVersion_}}.toJson());
}
std::string AnalyticsKit::appVersion() const {
    std::lock_guard lock(mu_);
    return appVersion_;
}

void AnalyticsKit::event(const std::string& name) { add(Kind::Event, name, std::nullopt); }
// An empty label still counts as a label: the optional then holds "", and add() writes the key.
void AnalyticsKit::event(const std::string& name, const std::string& label) { add(Kind::Event, name, label); }
void AnalyticsKit::beginEvent(const std::string& name) { add(Kind::BeginEvent, name, std::nullopt); }
void AnalyticsKit::endEvent(const std::string& name) { add(Kind::EndEvent, name, std::nullopt); }
void AnalyticsKit::beginLogPageView(const std::string& pageName) { add(Kind::BeginPageView, pageName, std::nullopt); }
void AnalyticsKit::endLogPageView(const std::string& pageName) { add(Kind::EndPageView, pageName, std::nullopt); }

void AnalyticsKit::add(Kind kind, const std::string& name, std::optional<std::string> label) {
    Record r{kind, name, std::move(label), Date::now()};
    // The line must be built before the lock section, because r is moved into records_ there.
    Value line{{"kind", kindName(kind)}, {"name", name}, {"date", r.date.millisSince1970()}};
    if (r.label) line.set("label", *r.label);
    std::string path = filePath();
    std::lock_guard lock(mu_);
    // Dropping the oldest record before the push keeps the limit exact: with 10000 held, one goes,
    // one comes, and 10000 remain. The file is not trimmed here.
    if (records_.size() >= kMaxRecords) records_.pop_front();
    records_.push_back(std::move(r));
    // Appending while the mutex is still held keeps the file's lines in the same order as
    // records_.
    kits_detail::appendLine(path, line.toJson());
}

std::vector<AnalyticsKit::Record> AnalyticsKit::records() const {
    std::lock_guard lock(mu_);
    return {records_.begin(), records_.end()};
}

std::vector<AnalyticsKit::Record> AnalyticsKit::records(Kind kind) const {
    std::lock_guard lock(mu_);
    std::vector<Record> out;
    for (const auto& r : records_) {
        if (r.kind == kind) out.push_back(r);
    }
    return out;
}

}  // namespace rh
