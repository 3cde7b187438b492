// The app program's command line, run as a person runs it: --help, options it refuses, and a
// windowed start without a display, which must say so in one line naming --headless and exit 2
// before any launch step.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TestHome.h"

namespace rh::test {
namespace {

// The program beside this test's build tree (build/<tree>/tests/app -> build/<tree>/app/reelhop).
std::string appProgram() {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path().parent_path() / "app" / "reelhop").string();
}

struct RunOutcome {
    int status = -1;
    std::string output;  // stdout and stderr
};

RunOutcome runApp(const std::string& arguments, const std::string& environment) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " " + appProgram() + " " +
                                arguments + " 2>&1";
    RunOutcome out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.output.append(buffer.data(), n);
    const int raw = pclose(pipe);
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(AppCommandLineTest, HelpRefusalsAndAStartWithoutADisplay) {
    TestHome home;
    ASSERT_TRUE(std::filesystem::exists(appProgram())) << appProgram();
    const std::string env = "REELHOP_HOME=" + home.file("app");
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"--help", 0, "--headless"},
        {"--bogus", 2, "unknown option --bogus"},
        {"--device 10x10@9", 2, "--device wants"},
        {"--screenshot", 2, "--screenshot needs a value"},
        {"--window --headless", 2, "--window and --headless together"},
        {"--second-screenshot b.png", 2, "--second-screenshot and --screenshot-when-playing need --screenshot"},
        {"--screenshot-when-playing", 2, "need --screenshot"},
        {"--window --screenshot out.png", 2, "run with --headless"},
        {"", 2, "no display (DISPLAY and WAYLAND_DISPLAY are unset): run with --headless"},
        {"--device 320x568@2", 2, "run with --headless"},
        {"--help", 0, "--window-scale S"},
        {"--window-scale 9", 2, "--window-scale wants desktop pixels per point from 0.5 to 4, not 9"},
        {"--window-scale big", 2, "--window-scale wants"},
        {"--window-scale", 2, "--window-scale needs a value"},
        {"--window-scale 1.5", 2, "run with --headless"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunOutcome r = runApp(c.arguments, env);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // Refused before the launch: nothing was started, so nothing was logged.
        if (c.status != 0) { EXPECT_EQ(r.output.find("starting, home"), std::string::npos) << r.output; }
    }
    EXPECT_FALSE(std::filesystem::exists(home.file("app")));
}

}  // namespace
}  // namespace rh::test
