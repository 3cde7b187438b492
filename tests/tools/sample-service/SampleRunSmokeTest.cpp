// The whole road as ./scripts/run takes it, under a virtual X server of the test's own: the sample
// service starts (a small world), the app starts against it in a window signed in to the sample
// account, and once a klippet plays two pictures of the window a second apart differ inside the
// video and show the tab bar; the service saw the sign-in and the feed's request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/graphics/ImageCodec.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// build/<tree>/tests/tools/sample-service/<this> -> build/<tree>
fs::path buildTree() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().parent_path(); }

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts `argv` with `env` added, its output to `logPath`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logPath) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const auto& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

TEST(SampleRunSmokeTest, TheAppSignsInToTheSampleServiceInAWindowAndShowsTheTabBar) {
    const fs::path tree = buildTree();
    const std::string service = (tree / "tools/sample-service/reelhop-service").string();
    const std::string app = (tree / "app/reelhop").string();
    ASSERT_TRUE(fs::exists(service) && fs::exists(app)) << tree;
    TempDir dir;
    VirtualDisplay xvfb;
    const std::string display = xvfb.display();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    const pid_t servicePid = spawn({service, "--data", dir.file("service"), "--klippets", "2", "--app-config",
                                    dir.file("config.json")},
                                   {}, dir.file("service.log"));
    // Making the small world's movies under the sanitizers on a loaded machine takes a while.
    const bool listening = waitUntil([&] { return fs::exists(dir.file("config.json")); }, 600);
    std::string serviceLog = readAll(dir.file("service.log"));
    const std::string marker = "sign in with ";
    const size_t at = serviceLog.find(marker);
    if (!listening || at == std::string::npos) {
        stop(servicePid);
        FAIL() << "the service did not start:\n" << serviceLog;
    }
    const std::string account = serviceLog.substr(at + marker.size(), serviceLog.find('\n', at) - at - marker.size());
    const std::string email = account.substr(0, account.find(" / "));
    const std::string password = account.substr(account.find(" / ") + 3);

    // The app ends by itself after the screenshot, cleanly: status 0, and under the sanitizers with
    // their leak check at exit (the environment's options), after its sessions have talked to a server.
    const pid_t appPid = spawn({app, "--config", dir.file("config.json"), "--sign-in", email, "--swipe-coach-mark",
                                "--window", "--screenshot", dir.file("window.png"), "--screenshot-after", "5",
                                "--screenshot-when-playing", "--second-screenshot", dir.file("window2.png")},
                               {"DISPLAY=" + display, "REELHOP_HOME=" + dir.file("app"), "REELHOP_SIGN_IN_PASSWORD=" + password,
                                "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"},
                               dir.file("app.log"));
    int appStatus = 0;
    const bool ended = waitUntil([&] { return waitpid(appPid, &appStatus, WNOHANG) == appPid; }, 600);
    if (!ended) stop(appPid);
    stop(servicePid);
    ASSERT_TRUE(ended) << readAll(dir.file("app.log"));

    const std::string appLog = readAll(dir.file("app.log"));
    EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appLog;
    EXPECT_NE(appLog.find("signed in as " + email), std::string::npos) << appLog;
    EXPECT_NE(appLog.find("RHTabBarViewController viewDidAppear:"), std::string::npos) << appLog;
    EXPECT_NE(appLog.find("screenshot: a klippet plays"), std::string::npos) << appLog;
    auto picture = ImageCodec::decodeFile(dir.file("window.png"));
    auto second = ImageCodec::decodeFile(dir.file("window2.png"));
    ASSERT_TRUE(picture.ok() && second.ok()) << appLog;
    const Bitmap& frame = (*picture)->bitmap();
    const Bitmap& later = (*second)->bitmap();
    ASSERT_EQ(frame.width(), 750);
    ASSERT_EQ(frame.height(), 1334);
    ASSERT_EQ(later.width(), 750);
    ASSERT_EQ(later.height(), 1334);
    for (const Bitmap* shown : {&frame, &later}) {
        // The tab bar's middle button: the app's red, near the bottom.
        const Color plus = shown->colorAt(345, 1285);
        EXPECT_GT(plus.red, 0.8);
        EXPECT_LT(plus.green, 0.3);
    }
    // The klippet's moving scene fills the middle of the screen: a second later much of it changed.
    int changed = 0, total = 0;
    for (int y = 400; y < 900; y += 4)
        for (int x = 150; x < 600; x += 4, ++total) {
            const Color a = frame.colorAt(x, y), b = later.colorAt(x, y);
            if (std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue) > 0.1) ++changed;
        }
    EXPECT_GT(changed, total / 20) << changed << " of " << total << " points changed";

    serviceLog = readAll(dir.file("service.log"));
    EXPECT_NE(serviceLog.find("POST /v2/login.do"), std::string::npos) << serviceLog;
    EXPECT_NE(serviceLog.find("GET /rest/v2/klippets/popular"), std::string::npos) << serviceLog;
    // Never a password or a token in its lines, apart from the account's own line at start.
    EXPECT_EQ(serviceLog.find(password, at + marker.size() + account.size()), std::string::npos);
}

}  // namespace
}  // namespace rh::test
