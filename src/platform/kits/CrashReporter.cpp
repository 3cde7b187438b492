/*
 * Keeps the user's identity and three bounded histories in memory: log lines, errors and usage
 * events. Each history is paired with a file of its own, and an entry is pushed and appended under
 * one hold of the mutex, so both keep the same order. The usage calls each fill a UsageEvent and
 * hand it to addUsageEvent(), which turns it into a JSON line. Errors and attributes pass through
 * writable() on the way to the file, while memory keeps them as given.
 */
#include "platform/kits/CrashReporter.h"

#include <exception>

#include "platform/kits/KitRecordFile.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

// Makes room before adding, so the queue does not grow past the limit: with a limit of 3, pushing
// d onto a, b, c leaves b, c, d. It does no locking, so the caller must hold the mutex that guards
// q.
template <class T>
void pushBounded(std::deque<T>& q, T v) {
    if (q.size() >= CrashReporter::kMaxRecords) q.pop_front();
    q.push_back(std::move(v));
}

std::string describeException(const std::exception_ptr& e) {
    // This test must come first, since rethrowing a null exception_ptr is undefined behaviour.
    if (!e) return "(no exception)";
    try {
        // An exception_ptr gives no direct access to its exception, so it is thrown again and
        // caught here to read the text. Something not derived from std::exception, such as a
        // thrown int, ends in the last handler.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "(unknown exception)";
    }
}

// The user info as the file shows it: live exceptions described, other references dropped by JSON.
Value writable(const Value& v) {
    // Checked before the containers, and reached again for nested values through the recursion
    // below. A dictionary holding a runtime_error("disk full") under "cause" and 5 under "n"
    // becomes {"cause": "disk full", "n": 5}. The result is a new value; the one passed in is not
    // changed.
    if (auto e = v.ifReference<std::exception_ptr>()) return Value(describeException(*e));
    if (const auto* d = v.ifDictionary()) {
        Value::Dictionary out;
        for (const auto& [k, x] : *d) out.emplace(k, writable(x));
        return Value(std::move(out));
    }
    if (const auto* a = v.ifArray()) {
        Value::Array out;
        for (const auto& x : *a) out.push_back(writable(x));
        return Value(std::move(out));
    }
    return v;
}

}  // namespace

CrashReporter& CrashReporter::shared() {
    static CrashReporter* reporter = new CrashReporter();  // lives for the process (used by log sinks)
    return *reporter;
}

void CrashReporter::resetForTesting() {
    auto& r = shared();
    std::lock_guard lock(r.mu_);
    r.userIdentifier_.clear();
    r.userName_.clear();
    r.userEmail_.clear();
    r.lines_.clear();
    r.errors_.clear();
    r.usage_.clear();
}
RH_TESTING_RESET(Platform, [] { CrashReporter::resetForTesting(); });

std::string CrashReporter::logFilePath() { return kits_detail::logsFile(kLogFileName); }
std::string CrashReporter::errorsFilePath() { return kits_detail::logsFile(kErrorsFileName); }
std::string CrashReporter::usageEventsFilePath() { return kits_detail::logsFile(kUsageEventsFileName); }

std::string CrashReporter::kindName(UsageEvent::Kind kind) {
    switch (kind) {
        case UsageEvent::Kind::CustomEvent: return "customEvent";
        case UsageEvent::Kind::LevelStart: return "levelStart";
        case UsageEvent::Kind::LevelEnd: return "levelEnd";
        case UsageEvent::Kind::ContentView: return "contentView";
    }
    return "unknown";
}

// The three identity fields are held in memory only: their setters write no line to any of the
// files.
void CrashReporter::setUserIdentifier(std::string identifier) {
    std::lock_guard lock(mu_);
    userIdentifier_ = std::move(identifier);
}
std::string CrashReporter::userIdentifier() const {
    std::lock_guard lock(mu_);
    return userIdentifier_;
}
void CrashReporter::setUserName(std::string name) {
    std::lock_guard lock(mu_);
    userName_ = std::move(name);
}
std::string CrashReporter::userName() const {
    std::lock_guard lock(mu_);
    return userName_;
}
void CrashReporter::setUserEmail(std::string email) {
    std::lock_guard lock(mu_);
    userEmail_ = std::move(email);
}
std::string CrashReporter::userEmail() const {
    std::lock_guard lock(mu_);
    return userEmail_;
}

void CrashReporter::log(std::string_view line) {
    std::string path = logFilePath();
    std::lock_guard lock(mu_);
    // The view is copied into a string because the caller's text may be gone after this call.
    pushBounded(lines_, std::string(line));
    kits_detail::appendLine(path, line);
}
std::vector<std::string> CrashReporter::logLines() const {
    std::lock_guard lock(mu_);
    return {lines_.begin(), lines_.end()};
}

void CrashReporter::recordError(const Error& error) {
    Value line{{"domain", error.domain()}, {"code", error.code()}, {"userInfo", writable(error.userInfo())}};
    std::string path = errorsFilePath();
    std::lock_guard lock(mu_);
    // The error is stored unconverted, so recordedErrors() gives back its original user info, not
    // the text made for the file.
    pushBounded(errors_, error);
    kits_detail::appendLine(path, line.toJson());
}
std::vector<Error> CrashReporter::recordedErrors() const {
    std::lock_guard lock(mu_);
    return {errors_.begin(), errors_.end()};
}

void CrashReporter::logCustomEvent(const std::string& name, Value attributes) {
    // The fields are filled by position: kind, name, attributes, score, success, content type,
    // content id. Empty braces leave a field at its empty value, so a change to the order in
    // UsageEvent must be matched in all four calls.
    addUsageEvent({UsageEvent::Kind::CustomEvent, name, std::move(attributes), {}, {}, {}, {}});
}
void CrashReporter::logLevelStart(const std::string& name, Value attributes) {
    addUsageEvent({UsageEvent::Kind::LevelStart, name, std::move(attributes), {}, {}, {}, {}});
}
void CrashReporter::logLevelEnd(const std::string& name, std::optional<double> score, std::optional<bool> success,
                                Value attributes) {
    addUsageEvent({UsageEvent::Kind::LevelEnd, name, std::move(attributes), score, success, {}, {}});
}
void CrashReporter::logContentView(const std::string& name, const std::string& contentType,
                                   const std::string& contentId, Value attributes) {
    addUsageEvent({UsageEvent::Kind::ContentView, name, std::move(attributes), {}, {}, contentType, contentId});
}

void CrashReporter::addUsageEvent(UsageEvent event) {
    Value line{{"kind", kindName(event.kind)}, {"name", event.name}, {"attributes", writable(event.attributes)}};
    // These test whether a value is present, not what it is: a score of 0 or a success of false is
    // still written, and a missing one leaves its key out.
    if (event.score) line.set("score", *event.score);
    if (event.success) line.set("success", *event.success);
    // Chosen by kind, so a content view has both keys even when the strings are empty.
    if (event.kind == UsageEvent::Kind::ContentView) {
        line.set("contentType", event.contentType);
        line.set("contentId", event.contentId);
    }
    std::string path = usageEventsFilePath();
    std::lock_guard lock(mu_);
    // The event is moved away here, so the line above had to be finished first.
    pushBounded(usage_, std::move(event));
    kits_detail::appendLine(path, line.toJson());
}

std::vector<CrashReporter::UsageEvent> CrashReporter::usageEvents() const {
    std::lock_guard lock(mu_);
    return {usage_.begin(), usage_.end()};
}

}  // namespace rh
