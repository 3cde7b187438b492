#include "platform/base/Log.h"

#include "platform/base/TestingResets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Digest.h"

namespace rh {
namespace {

// A registered secret and the fixed text of its Base64 spellings: the secret can sit at any of three
// offsets inside encoded text ("user:password" in Basic credentials), so for each offset only the
// characters that come from the secret's bytes alone are known.
struct LogSecret {
    std::string text;
    std::vector<std::string> base64Cores;
};

std::vector<std::string> base64CoresOf(const std::string& secret) {
    std::vector<std::string> cores;
    for (size_t offset = 0; offset < 3; ++offset) {
        std::string shifted(offset, '\0');
        shifted += secret;
        std::string encoded = base64Encode(shifted.substr(0, shifted.size() / 3 * 3));
        // Characters 0..offset mix in the bytes before the secret.
        size_t skip = offset == 0 ? 0 : offset + 1;
        if (encoded.size() < skip + 4) continue;
        std::string core = encoded.substr(skip);
        std::string urlSafe = core;
        std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
        std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
        cores.push_back(core);
        if (urlSafe != core) cores.push_back(urlSafe);
    }
    return cores;
}

char foldSecretCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = foldSecretCase(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// How many characters at `i` spell the byte `want`: the byte itself in either case, a percent
// escape of it, "+" for a space (form encoding), or a JSON escape. 0 when they do not.
size_t spelledByteLength(std::string_view text, size_t i, char want) {
    char c = text[i];
    if (foldSecretCase(c) == foldSecretCase(want)) return 1;
    if (c == '+' && want == ' ') return 1;
    if (c == '%' && i + 2 < text.size()) {
        int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
        if (hi >= 0 && lo >= 0 && foldSecretCase(char(hi * 16 + lo)) == foldSecretCase(want)) return 3;
    }
    if (c == '\\' && i + 1 < text.size()) {
        char e = text[i + 1];
        char meant = 0;
        switch (e) {
            case '"': case '\\': case '/': meant = e; break;
            case 'b': meant = '\b'; break;
            case 'f': meant = '\f'; break;
            case 'n': meant = '\n'; break;
            case 'r': meant = '\r'; break;
            case 't': meant = '\t'; break;
            case 'u': {
                if (i + 5 >= text.size()) return 0;
                int code = 0;
                for (size_t k = i + 2; k < i + 6; ++k) {
                    int d = hexDigitValue(text[k]);
                    if (d < 0) return 0;
                    code = code * 16 + d;
                }
                return code < 0x80 && foldSecretCase(char(code)) == foldSecretCase(want) ? 6 : 0;
            }
            default: return 0;
        }
        return meant == want ? 2 : 0;
    }
    return 0;
}

// The length of the text at `pos` that spells `secret` (each byte in any of its spellings), or 0.
size_t spelledSecretLength(std::string_view text, size_t pos, std::string_view secret) {
    size_t i = pos;
    for (char want : secret) {
        if (i >= text.size()) return 0;
        size_t n = spelledByteLength(text, i, want);
        if (n == 0) return 0;
        i += n;
    }
    return i - pos;
}

// An installed sink and how many calls of it are under way (on any thread), so that removing it
// can wait for them: its owner may free what it writes to as soon as removeSink returns.
struct SinkEntry {
    Log::Sink sink;
    int callsUnderWay = 0;  // under LogState::mu
    bool removed = false;   // under LogState::mu
};

// The sinks this thread is calling now (a sink that removes itself, or a sink of a sink that
// logs): removeSink does not wait for calls of its own thread. Each call is noted in the calling
// frame and linked to the one it runs within, so the thread keeps only a pointer: a worker thread
// that lives as long as the process holds nothing on the heap through it.
struct SinkCallHere {
    const SinkEntry* entry;
    const SinkCallHere* outer;
};
thread_local const SinkCallHere* sinksCalledHere = nullptr;

// Notes a sink's call on this thread for as long as it runs (also when the sink throws).
class SinkCallNote {
public:
    explicit SinkCallNote(const SinkEntry* entry) : call_{entry, sinksCalledHere} { sinksCalledHere = &call_; }
    ~SinkCallNote() { sinksCalledHere = call_.outer; }
    SinkCallNote(const SinkCallNote&) = delete;
    SinkCallNote& operator=(const SinkCallNote&) = delete;

private:
    SinkCallHere call_;
};

int callsHereOf(const SinkEntry* entry) {
    int n = 0;
    for (const SinkCallHere* call = sinksCalledHere; call; call = call->outer)
        if (call->entry == entry) ++n;
    return n;
}

struct LogState {
    std::mutex mu;
    std::condition_variable sinkCallEnded;
    std::atomic<int> consoleLevel{int(LogLevel::Info)};
    std::FILE* file = nullptr;
    std::string filePath;
    std::map<int, std::shared_ptr<SinkEntry>> sinks;
    int nextSink = 1;
    std::vector<LogSecret> secrets;  // longest first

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
    static constexpr std::string_view kRedacted = "<redacted>";
    std::string out(message);
    // Longest first: when one secret contains another (a token and its prefix), replacing the
    // shorter first would leave the rest of the longer one in the line.
    for (const auto& secret : s.secrets) {
        for (size_t pos = 0; pos < out.size();) {
            size_t n = spelledSecretLength(out, pos, secret.text);
            if (n == 0) {
                ++pos;
                continue;
            }
            out.replace(pos, n, kRedacted);
            pos += kRedacted.size();
        }
        for (const auto& core : secret.base64Cores) {
            size_t pos = 0;
            while ((pos = out.find(core, pos)) != std::string::npos) {
                out.replace(pos, core.size(), kRedacted);
                pos += kRedacted.size();
            }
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
    std::vector<std::shared_ptr<SinkEntry>> sinks;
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
        for (auto& [id, entry] : s.sinks) sinks.push_back(entry);
    }
    // Sinks run outside the lock (a sink may log, or take locks of its own). A call counts as under
    // way from the check that its sink is still installed until it returns.
    for (auto& entry : sinks) {
        {
            std::lock_guard lock(s.mu);
            if (entry->removed) continue;
            ++entry->callsUnderWay;
        }
        {
            SinkCallNote note(entry.get());
            entry->sink(level, file, line, text);
        }
        std::lock_guard lock(s.mu);
        --entry->callsUnderWay;
        if (entry->removed) s.sinkCallEnded.notify_all();
    }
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
    auto entry = std::make_shared<SinkEntry>();
    entry->sink = std::move(sink);
    s.sinks.emplace(id, std::move(entry));
    return id;
}

// Returns once no call of the sink is under way on another thread, so that its owner may free what
// it writes to: a test's sink appends to the test's own lines, and the code under test may be
// logging on its threads when the test ends. Calls of this thread (a sink removing itself) are not
// waited for. The caller must not hold a lock that the sink takes.
void Log::removeSink(int id) {
    auto& s = state();
    Sink gone;
    {
        std::unique_lock lock(s.mu);
        auto it = s.sinks.find(id);
        if (it == s.sinks.end()) return;
        std::shared_ptr<SinkEntry> entry = std::move(it->second);
        s.sinks.erase(it);
        entry->removed = true;
        const int ownCalls = callsHereOf(entry.get());
        s.sinkCallEnded.wait(lock, [&] { return entry->callsUnderWay <= ownCalls; });
        // Its captures end here rather than on whichever thread drops the entry last (unless the
        // sink is still running on this thread).
        if (ownCalls == 0) gone = std::move(entry->sink);
    }
}

void Log::addSecret(std::string secret) {
    if (secret.size() < 4) return;
    auto& s = state();
    std::lock_guard lock(s.mu);
    auto same = [&](const LogSecret& known) { return known.text == secret; };
    if (std::find_if(s.secrets.begin(), s.secrets.end(), same) != s.secrets.end()) return;
    std::vector<std::string> cores = base64CoresOf(secret);
    s.secrets.push_back(LogSecret{std::move(secret), std::move(cores)});
    std::stable_sort(s.secrets.begin(), s.secrets.end(),
                     [](const LogSecret& a, const LogSecret& b) { return a.text.size() > b.text.size(); });
}

void Log::removeSecret(const std::string& secret) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    std::erase_if(s.secrets, [&](const LogSecret& known) { return known.text == secret; });
}

// Between two tests of one program: forget every secret and stop file logging (the file lived in
// the finished test's home). Sinks stay: their owners remove them.
RH_TESTING_RESET(Platform, [] {
    {
        auto& s = state();
        std::lock_guard lock(s.mu);
        s.secrets.clear();
    }
    Log::setLogFile("");
});

std::string Log::redact(std::string_view message) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    return redactLocked(s, message);
}

}  // namespace rh
