#include "JourneyHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// build/<tree>/tests/journeys/<this program> -> build/<tree>
fs::path journeyBuildTree() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path(); }

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string unescapeAnswer(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Starts `argv` with `extraEnv` added to this process's environment; standard input and output
// from and to the given descriptors (-1: /dev/null), standard error to `logPath`.
pid_t spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int in, int out,
                 const std::string& logPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extraEnv)
            if (entry.compare(0, entry.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool waitUntilReal(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

int stopChild(pid_t pid, double graceSeconds) {
    if (pid <= 0) return -1;
    int status = 0;
    if (waitUntilReal([&] { return waitpid(pid, &status, WNOHANG) == pid; }, graceSeconds))
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    kill(pid, SIGTERM);
    if (!waitUntilReal([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return -1;
}

std::string safeName(std::string s) {
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '-';
    return s;
}

std::string makeTempFolder(const char* pattern) {
    std::string t = (fs::temp_directory_path() / pattern).string();
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}

// The service's world: a few klippets fewer than a person's run, enough for every page.
constexpr const char* kJourneyKlippets = "16";

}  // namespace

JourneyService& JourneyService::shared() {
    static JourneyService* service = [] {
        auto* s = new JourneyService;
        s->folder = makeTempFolder("reelhop-journeys.XXXXXX");
        s->configPath = s->folder + "/config.json";
        s->logPath = s->folder + "/service.log";
        s->startError = s->launch();
        // The world as made is kept aside (the service stopped, so that its store is whole on disk):
        // renewWorld() brings it back.
        if (s->startError.empty()) {
            s->stopService();
            std::error_code ec;
            fs::copy(s->folder + "/service", s->folder + "/world-as-made", fs::copy_options::recursive, ec);
            if (ec) s->startError = "the world could not be kept aside: " + ec.message();
            else s->startError = s->launch();
        }
        if (s->startError.empty()) std::atexit([] { JourneyService::shared().stop(); });
        return s;
    }();
    return *service;
}

std::string JourneyService::launch() {
    const fs::path tree = journeyBuildTree();
    const std::string program = (tree / "tools/sample-service/reelhop-service").string();
    if (!fs::exists(program)) return "no service program at " + program;
    std::error_code ec;
    fs::remove(configPath, ec);
    const size_t logBefore = log().size();
    pid_ = spawnChild({program, "--data", folder + "/service", "--klippets", kJourneyKlippets, "--app-config", configPath},
                      {}, -1, -1, logPath);
    // Making the world's movies under the sanitizers on a busy machine takes a while.
    const bool listening = waitUntilReal([&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return fs::exists(configPath) && fs::file_size(configPath) > 0;
    }, 900);
    const std::string said = log().substr(logBefore);
    const std::string marker = "sign in with ";
    const size_t at = said.find(marker);
    if (!listening || pid_ < 0 || at == std::string::npos) return "the service did not start:\n" + said;
    const std::string account = said.substr(at + marker.size(), said.find('\n', at) - at - marker.size());
    email = account.substr(0, account.find(" / "));
    password = account.substr(account.find(" / ") + 3);
    return {};
}

void JourneyService::renewWorld() {
    if (!startError.empty()) return;
    stopService();
    std::error_code ec;
    fs::remove_all(folder + "/service", ec);
    fs::copy(folder + "/world-as-made", folder + "/service", fs::copy_options::recursive, ec);
    startError = ec ? "the world as made could not be brought back: " + ec.message() : launch();
}

std::string JourneyService::log() const { return readWhole(logPath); }

void JourneyService::stopService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        stopChild(pid_, 20);
        pid_ = -1;
    }
}

void JourneyService::stop() {
    stopService();
    if (!folder.empty()) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        folder.clear();
    }
}

JourneyHome::JourneyHome() : path_(makeTempFolder("reelhop-journey-home.XXXXXX")) {}

JourneyHome::~JourneyHome() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

AppLaunch::AppLaunch(const std::string& home, const std::string& name, bool signIn,
                     const std::vector<std::string>& environment, const std::vector<std::string>& options) {
    JourneyService& service = JourneyService::shared();
    if (!service.startError.empty()) {
        startError_ = service.startError;
        return;
    }
    const fs::path tree = journeyBuildTree();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string testName = test ? std::string(test->test_suite_name()) + "." + test->name() : "journey";
    pictures_ = (tree / "test-results/journeys" / safeName(testName) / safeName(name)).string();
    std::error_code ec;
    fs::remove_all(pictures_, ec);
    fs::create_directories(pictures_, ec);
    logPath_ = pictures_ + "/app.log";

    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        startError_ = "no pipes";
        return;
    }
    std::vector<std::string> argv = {(tree / "tests/journeys/reelhop_journey_host").string(), "--config",
                                     service.configPath};
    if (signIn) {
        argv.push_back("--sign-in");
        argv.push_back(service.email);
    }
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> env = {"REELHOP_HOME=" + home, "REELHOP_SIGN_IN_PASSWORD=" + service.password};
    env.insert(env.end(), environment.begin(), environment.end());
    pid_ = spawnChild(argv, env, toChild[0], fromChild[1], logPath_);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toApp_ = toChild[1];
    fromApp_ = fromChild[0];
    if (pid_ < 0) {
        startError_ = "the app did not start";
        return;
    }
    // The launch's first answer comes once the launch steps ran (the sign-in among them).
    const std::string first = readAnswerLine(300);
    started_ = first.rfind("@@ ok launched", 0) == 0;
    if (!started_) startError_ = "the app did not launch:\n" + log();
}

AppLaunch::~AppLaunch() {
    if (pid_ > 0) quit();
    if (toApp_ >= 0) ::close(toApp_);
    if (fromApp_ >= 0) ::close(fromApp_);
}

std::string AppLaunch::readAnswerLine(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        size_t nl;
        while ((nl = buffered_.find('\n')) != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            if (line.rfind("@@ ", 0) == 0) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fromApp_, POLLIN, 0};
        if (::poll(&p, 1, int(std::min<long long>(left.count(), 1000))) <= 0) continue;
        char buffer[8192];
        const ssize_t n = ::read(fromApp_, buffer, sizeof buffer);
        if (n <= 0) return {};
        buffered_.append(buffer, size_t(n));
    }
}

StepAnswer AppLaunch::send(const std::vector<std::string>& fields, double seconds) {
    if (!started_ || pid_ < 0) return {false, "the app is not running: " + startError_};
    // A command left unanswered leaves its answer to come late, where it would be taken for the
    // next command's: the launch is over for the journey, whose remaining steps fail at once
    // rather than each waiting out its own time.
    if (!unanswered_.empty()) return {false, "the app stopped answering at \"" + unanswered_ + "\""};
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
    line += "\n";
    if (::write(toApp_, line.data(), line.size()) != ssize_t(line.size())) return {false, "the app went away"};
    // A command's own wait is its third field for most commands, its second for the rest.
    double own = 0;
    for (size_t i = 1; i < fields.size(); ++i) own = std::max(own, std::strtod(fields[i].c_str(), nullptr));
    const std::string answerLine = readAnswerLine(seconds + std::min(own, 600.0));
    if (answerLine.empty()) {
        unanswered_ = fields[0];
        const std::string appLog = log();
        return {false, "no answer to \"" + fields[0] + "\"; the app's log ends:\n" +
                           appLog.substr(appLog.size() > 3000 ? appLog.size() - 3000 : 0)};
    }
    const bool ok = answerLine.rfind("@@ ok ", 0) == 0;
    return {ok, unescapeAnswer(answerLine.substr(ok ? 6 : 7))};
}

StepAnswer AppLaunch::step(const std::string& stepName, const std::vector<std::string>& fields, bool alertExpected) {
    StepAnswer a = send(fields);
    char number[16];
    std::snprintf(number, sizeof number, "%02d-", ++steps_);
    send({"screenshot", pictures_ + "/" + number + safeName(stepName) + ".png"});
    EXPECT_TRUE(a.ok) << stepName << ": " << a.text;
    if (!alertExpected) {
        const StepAnswer dialogs = send({"dialogs"});
        EXPECT_EQ(dialogs.text.find("alert"), std::string::npos) << stepName << ": an alert shows:\n" << dialogs.text;
    }
    return a;
}

std::vector<std::string> AppLaunch::texts() {
    std::vector<std::string> out;
    std::stringstream ss(send({"texts"}).text);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

bool AppLaunch::shows(const std::string& text, bool contains) {
    for (const auto& t : texts())
        if (contains ? t.find(text) != std::string::npos : t == text) return true;
    return false;
}

int AppLaunch::quit() {
    if (pid_ < 0) return -1;
    if (started_ && unanswered_.empty()) send({"quit"}, 30);
    if (toApp_ >= 0) {
        ::close(toApp_);
        toApp_ = -1;
    }
    const int status = stopChild(pid_, 60);
    pid_ = -1;
    return status;
}

StepAnswer AppLaunch::end(int* status) {
    *status = -1;
    if (pid_ < 0) return {false, "the app is not running"};
    StepAnswer a = send({"end"}, 60);
    // No command goes after it: the host has ended (or stopped answering).
    if (toApp_ >= 0) {
        ::close(toApp_);
        toApp_ = -1;
    }
    *status = stopChild(pid_, 60);
    pid_ = -1;
    return a;
}

std::string AppLaunch::log() const { return readWhole(logPath_); }

}  // namespace rh::test
