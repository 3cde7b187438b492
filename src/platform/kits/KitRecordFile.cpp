#include "platform/kits/KitRecordFile.h"

#include <cstdio>

#include "platform/foundation/AppFolders.h"

namespace rh::kits_detail {

namespace {
// Set while this thread asks for the logs folder: finding the folder may log a failure, which
// reaches the crash reporter's log sink and would ask again, without end.
thread_local bool findingFolder = false;
}  // namespace

std::string logsFile(std::string_view fileName) {
    if (findingFolder) return {};
    findingFolder = true;
    std::string folder = AppFolders::logsPath();
    findingFolder = false;
    if (folder.empty()) return {};
    return folder + "/" + std::string(fileName);
}

void appendLine(const std::string& path, std::string_view line) {
    if (path.empty()) return;
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) return;
    std::string text(line);
    // One record per line: a line break inside a record would split it for every reader.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace rh::kits_detail
