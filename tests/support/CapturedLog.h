// CapturedLog: the log lines written while it lives (as sinks see them: redacted), with their
// levels. The code under test logs on its own threads too, so the lines are kept under a lock; its
// end (or stop()) removes the sink, which waits for a call still under way on another thread.
//
//   CapturedLog log;
//   doSomething();
//   log.stop();  // lines after this are not kept
//   EXPECT_EQ(log.count("refused", LogLevel::Error), 1u);
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Log.h"

namespace rh::test {

class CapturedLog {
public:
    struct Line {
        LogLevel level;
        std::string text;
    };

    CapturedLog()
        : sink_(Log::addSink([this](LogLevel level, std::string_view, int, std::string_view message) {
              std::lock_guard lock(mu_);
              lines_.push_back(Line{level, std::string(message)});
          })) {}
    ~CapturedLog() { stop(); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    // Stops keeping lines (the ones kept so far stay readable).
    void stop() {
        if (sink_ != 0) Log::removeSink(std::exchange(sink_, 0));
    }

    std::vector<Line> entries() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // The texts, of every level or of one.
    std::vector<std::string> lines(std::optional<LogLevel> level = std::nullopt) const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (!level || line.level == *level) out.push_back(line.text);
        return out;
    }
    // How many lines (of every level or of one) contain `text`.
    size_t count(std::string_view text, std::optional<LogLevel> level = std::nullopt) const {
        std::lock_guard lock(mu_);
        return size_t(std::count_if(lines_.begin(), lines_.end(), [&](const Line& line) {
            return (!level || line.level == *level) && line.text.find(text) != std::string::npos;
        }));
    }
    bool contains(std::string_view text, std::optional<LogLevel> level = std::nullopt) const {
        return count(text, level) > 0;
    }
    void clear() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<Line> lines_;
    int sink_ = 0;  // after the lines: the sink is added once they exist
};

}  // namespace rh::test
