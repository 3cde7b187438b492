#include "platform/base/Log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace rh {
namespace {

struct LogState {
    std::mutex mu;
    std::atomic<int> consoleLevel{int(LogLevel::Info)};
    std::FILE* file = nullptr;
    std::string filePath;
    std::map<int, Log::Sink> sinks;
    int nextSink = 1;
    std::vector<std::string> secrets;

    LogState() {
        if (const char* env = std::getenv("REELHOP_LOG_LEVEL")) {
            std::string v(env);
            static const std::pair<const char*, LogLevel> names[] = {
                {"verbose", LogLevel::Verbose}, {"debug", LogLevel::Debug}, {"info", LogLevel::Info},
                {"warning", LogLevel::Warning}, {"error", LogLevel::Error}};
            for (auto& [n, l] : names)
                if (v == n) consoleLevel = int(l);
        }
    }
};

LogState& state() {
    static LogState* s = new LogState();  // never destroyed: logging may run during static teardown
    return *s;
}

std::string redactLocked(LogState& s, std::string_view message) {
    std::string out(message);
    // Longest first: when one secret contains another (a token and its prefix), replacing the
    // shorter first would leave the rest of the longer one in the line.
    for (const auto& secret : s.secrets) {
        size_t pos = 0;
        while ((pos = out.find(secret, pos)) != std::string::npos) {
            out.replace(pos, secret.size(), "<redacted>");
            pos += 10;
        }
    }
    return out;
}

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Verbose: return "VERBOSE";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
    }
    return "?";
}

void Log::write(LogLevel level, std::string_view file, int line, std::string_view message) {
    auto& s = state();
    size_t slash = file.find_last_of('/');
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::vector<Sink> sinks;
    std::string text;
    {
        std::lock_guard lock(s.mu);
        text = redactLocked(s, message);
        std::string lineText = timestamp() + " [" + std::string(logLevelName(level)) + "] " + std::string(file) +
                               ":" + std::to_string(line) + " " + text + "\n";
        if (int(level) >= s.consoleLevel.load()) std::fputs(lineText.c_str(), stderr);
        if (s.file) {
            std::fputs(lineText.c_str(), s.file);
            std::fflush(s.file);
        }
        for (auto& [id, sink] : s.sinks) sinks.push_back(sink);
    }
    for (auto& sink : sinks) sink(level, file, line, text);
}

void Log::setConsoleLevel(LogLevel level) { state().consoleLevel = int(level); }
LogLevel Log::consoleLevel() { return LogLevel(state().consoleLevel.load()); }

bool Log::setLogFile(const std::string& path) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.filePath.clear();
    if (path.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    s.file = std::fopen(path.c_str(), "a");
    if (!s.file) return false;
    s.filePath = path;
    return true;
}

std::string Log::logFile() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return s.filePath;
}

int Log::addSink(Sink sink) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    int id = s.nextSink++;
    s.sinks.emplace(id, std::move(sink));
    return id;
}

void Log::removeSink(int id) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    s.sinks.erase(id);
}

void Log::addSecret(std::string secret) {
    if (secret.size() < 4) return;
    auto& s = state();
    std::lock_guard lock(s.mu);
    if (std::find(s.secrets.begin(), s.secrets.end(), secret) != s.secrets.end()) return;
    s.secrets.push_back(std::move(secret));
    std::stable_sort(s.secrets.begin(), s.secrets.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void Log::removeSecret(const std::string& secret) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    std::erase(s.secrets, secret);
}

std::string Log::redact(std::string_view message) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return redactLocked(s, message);
}

}  // namespace rh
