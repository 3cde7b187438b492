// Helpers of the content tests: a delegate and block set that record the download callbacks in
// order (checking that each arrives on the main thread), folder listings and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "content/QFBlobDownloadManager.h"
#include "platform/dispatch/RunLoop.h"

namespace rh::test {

// Records "first <status>", "progress" (a run of progress reports collapses into one), "error
// <code>" and "complete <0|1>[ <path>]".
class DownloadRecorder : public QFBlobDownloaderDelegate {
public:
    void add(std::string event) {
        if (!isMainThread()) offMain = true;
        if (event == "progress") {
            ++progressCount;
            if (!events.empty() && events.back() == "progress") return;
        }
        events.push_back(std::move(event));
    }

    void downloadDidReceiveFirstResponse(const std::shared_ptr<QFBlobDownloader>&, const HttpResponse& r) override {
        add("first " + std::to_string(r.statusCode()));
    }
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>&, uint64_t, uint64_t) override {
        add("progress");
    }
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>&, const Error& e) override {
        errors.push_back(e);
        add("error " + std::to_string(e.code()));
    }
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>&, bool success,
                                     const std::optional<std::string>& path) override {
        ++completions;
        add(std::string("complete ") + (success ? "1" : "0") + (path ? " " + *path : ""));
    }

    // The same events through the block form.
    QFFirstResponseBlock firstBlock() {
        return [this](const HttpResponse& r) { add("first " + std::to_string(r.statusCode())); };
    }
    QFProgressBlock progressBlock() {
        return [this](float, float, int32_t) { add("progress"); };
    }
    QFErrorBlock errorBlock() {
        return [this](const Error& e) {
            errors.push_back(e);
            add("error " + std::to_string(e.code()));
        };
    }
    QFCompleteBlock completeBlock() {
        return [this](bool success, const std::optional<std::string>& path) {
            ++completions;
            add(std::string("complete ") + (success ? "1" : "0") + (path ? " " + *path : ""));
        };
    }

    // Turns the main loop until the completion arrived (real time limit), then a little longer so
    // that a second completion would show.
    bool waitForCompletion(double seconds = 60.0) {
        bool done = RunLoop::main().runUntil([this] { return completions > 0; }, seconds);
        RunLoop::main().runUntil([] { return false; }, 0.05);
        return done;
    }

    std::vector<std::string> events;
    std::vector<Error> errors;
    int completions = 0;
    int progressCount = 0;
    bool offMain = false;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void setModificationTime(const std::string& path, double seconds) {
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(
                  int64_t(seconds)))));
}

inline int64_t modificationTime(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

inline std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace rh::test
