#include "services/RHCrashReportLogger.h"

#include <mutex>

#include "platform/kits/CrashReporter.h"
#include "services/RHAnalyticsUtil.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

std::string_view fileStem(std::string_view path) {
    auto slash = path.find_last_of('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    auto dot = path.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
    return path;
}

std::optional<std::string> prefixedLine(const RHLogMessage& message, const std::string& formatted) {
    auto prefix = crashReportPrefix(message.level);
    if (!prefix) return std::nullopt;
    return std::string(*prefix) + formatted;
}

std::mutex setUpMutex;
int sinkId = 0;

}  // namespace

RHLogMessage RHLogMessage::fromLog(LogLevel level, std::string_view file, int line, std::string_view message) {
    RHLogMessage m;
    switch (level) {
        case LogLevel::Error: m.level = 1; m.flag = 1; break;
        case LogLevel::Warning: m.level = 3; m.flag = 2; break;
        case LogLevel::Info: m.level = 7; m.flag = 4; break;
        case LogLevel::Debug: m.level = 15; m.flag = 8; break;
        case LogLevel::Verbose: m.level = 31; m.flag = 16; break;
    }
    m.file = std::string(fileStem(file));
    m.line = line < 0 ? 0 : uint64_t(line);
    m.message = std::string(message);
    return m;
}

std::optional<std::string_view> crashReportPrefix(int level) {
    switch (level) {
        case 1: return "[ERROR] ";
        case 3: return "[WARN] ";
        case 7: return "[INFO] ";
        case 15: return "[DEBUG] ";
        case 31: return "[VERBOSE] ";
        default: return std::nullopt;
    }
}

std::string RHCrashReportLogger::formatLogMessage(const RHLogMessage& message) const {
    return message.file + ":" + std::to_string(message.line) + " " + message.message;
}

void RHCrashReportLogger::logMessage(const RHLogMessage& message) const {
    if (auto line = prefixedLine(message, formatLogMessage(message))) CrashReporter::shared().log(*line);
}

std::string RHErrorCollectorLogger::formatLogMessage(const RHLogMessage& message) const {
    return message.file + ":" + std::to_string(message.line) + " " + message.message;
}

void RHErrorCollectorLogger::logMessage(const RHLogMessage& message) const {
    auto line = prefixedLine(message, formatLogMessage(message));
    if (!line || line->empty()) return;
    RHAnalyticsUtil::logError(Error(std::string(kErrorCollectorLoggerDomain), 0, Value{{"info", *line}}));
}

void RHLoggerUtil::setUp() {
    std::lock_guard lock(setUpMutex);
    if (sinkId != 0) return;
    sinkId = Log::addSink([](LogLevel level, std::string_view file, int line, std::string_view message) {
        RHCrashReportLogger().logMessage(RHLogMessage::fromLog(level, file, line, message));
    });
}

uint32_t RHLoggerUtil::crashReportLogLevel() { return 0xFFFFFFFFu; }

void RHLoggerUtil::resetForTesting() {
    std::lock_guard lock(setUpMutex);
    if (sinkId != 0) Log::removeSink(sinkId);
    sinkId = 0;
}
RH_TESTING_RESET(Services, [] { RHLoggerUtil::resetForTesting(); });

}  // namespace rh
