// The keychain on the session's keyring: a private session bus and a keyring daemon started here
// (dbus-daemon, gnome-keyring-daemon), and the 0600 file where no keyring answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Keychain.h"
#include "support/TempDir.h"
#include "support/TestHome.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

// A child process with its own environment; `input` is written to its standard input, which is
// then closed.
class Child {
public:
    // The first argument must be a full path, because execve does not search PATH. If pipe or fork
    // fails, pid_ is not positive and stop does nothing. The strings are taken by value since
    // execve wants pointers to writable characters.
    Child(std::vector<std::string> argv, std::vector<std::string> env, const std::string& input = {}) {
        int in[2];
        if (::pipe(in) != 0) return;
        pid_ = ::fork();
        // Nothing in this branch returns to the caller: execve replaces the process, and if it
        // fails _exit ends it without running the parent's exit handlers in the copy.
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            std::vector<char*> args, envp;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            for (auto& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        // The negation uses the result of write, which a cast to void alone does not do for
        // compilers that insist on it. Closing the pipe afterwards gives the child its end of
        // input.
        if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
    }
    ~Child() { stop(); }
    // May be called more than once. It waits for the process to end, so when it returns the daemon
    // is gone and no zombie remains.
    void stop() {
        // This guard matters: kill with -1 would signal every process the user may signal, and
        // with 0 the whole process group.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Polls `done` until it holds (real time; the daemons start at their own pace).
bool waitFor(const std::function<bool()>& done, double seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so the condition is tested at least once even with a time
    // of zero.
    return done();
}

// One session for the whole program: its bus, and a keyring daemon that a test may stop and
// start again over the same keyring files.
class Session {
public:
    // The order counts: folders and configuration come first, then the environment, then the bus
    // that reads them, and last the wait for its socket.
    Session() {
        const std::string root = dir_.path();
        for (const char* sub : {"home", "data", "run", "services"}) fs::create_directories(root + "/" + sub);
        ::chmod((root + "/run").c_str(), 0700);
        busPath_ = root + "/bus";
        // The stream is a temporary that is closed at the end of this statement, so the file is
        // complete before the bus daemon starts.
        std::ofstream(root + "/bus.conf") << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                             "<busconfig><type>session</type>"
                                             "<listen>unix:path=" << busPath_ << "</listen>"
                                             // No service files: a stopped keyring stays stopped.
                                             "<servicedir>" << root << "/services</servicedir>"
                                             "<auth>EXTERNAL</auth>"
                                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        address_ = "unix:path=" + busPath_;
        // The daemons get this environment and nothing else. Home, data and runtime folders all
        // lie in the temporary directory, so the keyring files of the person running the tests are
        // not used.
        env_ = {"HOME=" + root + "/home", "XDG_DATA_HOME=" + root + "/data", "XDG_RUNTIME_DIR=" + root + "/run",
                "DBUS_SESSION_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"};
        // Without forking, the process started here is the daemon itself and stop reaches it. It
        // is built in place because a copied Child would stop the process when the copy is
        // destroyed.
        bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + root + "/bus.conf"},
                     env_);
        // The socket file appears once the bus listens. If it does not come in time, busUp_ stays
        // false and SetUp reports it.
        busUp_ = waitFor([&] {
            struct stat st {};
            return ::stat(busPath_.c_str(), &st) == 0;
        });
    }

    bool busUp() const { return busUp_; }
    const std::string& address() const { return address_; }

    // The password goes in through standard input, where --unlock reads it. It is the same each
    // time, so a restart opens the same keyring files. If a daemon is still held, emplace destroys
    // it first and so stops it.
    void startKeyring() {
        keyring_.emplace(std::vector<std::string>{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                                  "--components=secrets"},
                         env_, "keyring-password");
    }
    void stopKeyring() { keyring_.reset(); }

private:
    // Members are destroyed in reverse order: the keyring stops first, then the bus, and the
    // folder they work in goes last.
    test::TempDir dir_;
    std::string busPath_, address_;
    std::vector<std::string> env_;
    std::optional<Child> bus_;
    std::optional<Child> keyring_;
    bool busUp_ = false;
};

Session* gSession = nullptr;

// Reads in binary, so zero bytes are kept. A file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `folder` that holds `needle`.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& needle) {
    std::vector<std::string> out;
    // With an error code, a folder that cannot be opened gives the end iterator and so an empty
    // result instead of an exception.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() && readAll(it->path().string()).find(needle) != std::string::npos)
            out.push_back(it->path().string());
    }
    return out;
}

class KeyringTest : public test::TestHomeTest {
protected:
    static void SetUpTestSuite() {
        // If a tool is missing, the ASSERT leaves before a session exists; gSession stays null and
        // SetUp then fails each test with a message.
        for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/gnome-keyring-daemon"})
            ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing: scripts/install-deps installs it";
        // Kept as an optional, so that teardown can tell a variable that was not set, which it
        // unsets again, from one that had a value.
        if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previousAddress() = previous;
        gSession = new Session;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", gSession->address().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete gSession;
        gSession = nullptr;
        if (previousAddress()) ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress()->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static std::optional<std::string>& previousAddress() {
        static std::optional<std::string> a;
        return a;
    }

    // The daemon must answer before the shared keychain is reset and allowed to use it; otherwise
    // the test could begin on the file.
    void SetUp() override {
        ASSERT_TRUE(gSession && gSession->busUp()) << "the private session bus did not start";
        gSession->startKeyring();
        ASSERT_TRUE(waitForKeyring()) << "the keyring daemon did not answer";
        Keychain::resetForTesting();
        Keychain::setSecretServiceAllowed(true);
        // Added after the wait, because keychains made before the daemon answers may warn, and
        // tests count the warnings.
        sink_ = Log::addSink([this](LogLevel level, std::string_view, int, std::string_view message) {
            std::lock_guard lock(mu_);
            if (level == LogLevel::Warning) warnings_.emplace_back(message);
        });
    }
    void TearDown() override {
        // Removed first, since the sink captures this fixture and writes to its members.
        Log::removeSink(sink_);
        Keychain::setSecretServiceAllowed(false);
        Keychain::resetForTesting();
        gSession->stopKeyring();
    }

    // Each poll makes a new Keychain and asks whether it got the keyring. The probe has a path of
    // its own, so it does not touch the items of the test.
    bool waitForKeyring() {
        const std::string probe = home_.file("probe.keychain");
        return waitFor([&] { return Keychain(probe, Keychain::Road::SecretServiceIfOffered).usesSecretService(); });
    }
    std::vector<std::string> warnings() {
        // Returns a copy made under the lock, so callers can go through it while the sink goes on
        // adding.
        std::lock_guard lock(mu_);
        return warnings_;
    }

    // Only names the file; tests that write there create the folder first.
    std::string path() const { return home_.file("keychain/secrets.keychain"); }

    int sink_ = 0;
    std::mutex mu_;
    std::vector<std::string> warnings_;
};

TEST_F(KeyringTest, TheSharedKeychainKeepsEveryItemInTheKeyringAndNoneInTheHome) {
    auto& k = Keychain::shared();
    ASSERT_TRUE(k.usesSecretService());
    ASSERT_TRUE(k.setString("session-token-4711", KeychainStore::kAppSharedService, "token").ok());
    ASSERT_TRUE(k.setPassword("messaging-pass-0815", "im", "ann").ok());
    const Bytes binary = {0x00, 0xff, 0x10, 0x00, 0x7f};
    ASSERT_TRUE(k.setData(binary, "keys", "blob").ok());
    // The same service and account as the first write, so this replaces the item, and the later
    // read must give 4712.
    ASSERT_TRUE(k.setString("session-token-4712", KeychainStore::kAppSharedService, "token").ok());
    EXPECT_FALSE(FileManager::fileExists(k.path()));
    // "session-token-471" is the common start of both tokens, so one search finds the replaced
    // value as well as the current one.
    for (const char* secret : {"session-token-471", "messaging-pass-0815"})
        EXPECT_TRUE(filesHolding(home_.path(), secret).empty()) << secret;

    // A new start reads them back from the keyring.
    Keychain::resetForTesting();
    auto& again = Keychain::shared();
    ASSERT_TRUE(again.usesSecretService());
    EXPECT_EQ(again.string(KeychainStore::kAppSharedService, "token"), "session-token-4712");
    EXPECT_EQ(again.password("im", "ann"), "messaging-pass-0815");
    EXPECT_EQ(again.data("keys", "blob"), binary);

    // Removal reaches the keyring too.
    ASSERT_TRUE(again.remove(KeychainStore::kAppSharedService, "token").ok());
    ASSERT_TRUE(again.removeAll("im").ok());
    Keychain::resetForTesting();
    auto& third = Keychain::shared();
    EXPECT_EQ(third.string(KeychainStore::kAppSharedService, "token"), std::nullopt);
    EXPECT_EQ(third.password("im", "ann"), std::nullopt);
    // The blob belongs to neither removal and must outlast both.
    EXPECT_EQ(third.data("keys", "blob"), binary);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(warnings().empty()) << warnings().front();
}

TEST_F(KeyringTest, EachKeychainKeepsItsOwnItems) {
    // Both use the same service and account below, so only the path can keep their items apart.
    Keychain one(home_.file("one.keychain"), Keychain::Road::SecretServiceIfOffered);
    Keychain two(home_.file("two.keychain"), Keychain::Road::SecretServiceIfOffered);
    ASSERT_TRUE(one.usesSecretService() && two.usesSecretService());
    ASSERT_TRUE(one.setString("first", "svc", "acct").ok());
    ASSERT_TRUE(two.setString("second", "svc", "acct").ok());
    // Read through new instances, so the answer comes from the keyring and not from what one and
    // two hold in memory.
    EXPECT_EQ(Keychain(home_.file("one.keychain"), Keychain::Road::SecretServiceIfOffered).string("svc", "acct"), "first");
    EXPECT_EQ(Keychain(home_.file("two.keychain"), Keychain::Road::SecretServiceIfOffered).string("svc", "acct"), "second");
    ASSERT_TRUE(one.removeAll("svc").ok());
    EXPECT_EQ(Keychain(home_.file("two.keychain"), Keychain::Road::SecretServiceIfOffered).string("svc", "acct"), "second");
}

TEST_F(KeyringTest, TheFileOfARunWithoutKeyringMovesIntoTheKeyring) {
    fs::create_directories(home_.file("keychain"));
    {
        // Road::File keeps to the file although a keyring is running, which imitates an earlier
        // run without one.
        Keychain file(path(), Keychain::Road::File);
        ASSERT_TRUE(file.setString("old-token", "app", "token").ok());
        ASSERT_TRUE(file.setPassword("fb-token", "Service5", "1234567").ok());
    }
    ASSERT_TRUE(FileManager::fileExists(path()));
    {
        // Opening is enough to move the items; nothing is written through this instance.
        Keychain moved(path(), Keychain::Road::SecretServiceIfOffered);
        ASSERT_TRUE(moved.usesSecretService());
        EXPECT_EQ(moved.string("app", "token"), "old-token");
        EXPECT_EQ(moved.password("Service5", "1234567"), "fb-token");
    }
    EXPECT_FALSE(FileManager::fileExists(path())) << "the file stays after its items moved";
    // The keyring holds them now, on its own.
    Keychain reopened(path(), Keychain::Road::SecretServiceIfOffered);
    // The file is gone by now, so these values can come only from the keyring.
    EXPECT_EQ(reopened.string("app", "token"), "old-token");
    EXPECT_EQ(reopened.password("Service5", "1234567"), "fb-token");
    // Looks through the whole home, so a renamed or temporary copy of the file would be found too.
    EXPECT_TRUE(filesHolding(home_.path(), "old-token").empty());
}

TEST_F(KeyringTest, WhenTheKeyringGoesAwayEveryItemGoesToTheFileAndBackLater) {
    fs::create_directories(home_.file("keychain"));
    Keychain k(path(), Keychain::Road::SecretServiceIfOffered);
    ASSERT_TRUE(k.usesSecretService());
    ASSERT_TRUE(k.setString("token-one", "app", "token").ok());
    ASSERT_TRUE(k.setString("vine-key", "Service4", "vinny").ok());

    // The keyring stops while k is open, and k learns of it with the next write.
    gSession->stopKeyring();
    ASSERT_TRUE(k.setString("snap-token", "Service8", "ann").ok()) << "the change is kept in the file";
    EXPECT_FALSE(k.usesSecretService());
    ASSERT_TRUE(FileManager::fileExists(path()));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        Keychain file(path(), Keychain::Road::File);
        // These two were written while only the keyring held them, so the switch has to save all
        // items and not just the new one.
        EXPECT_EQ(file.string("app", "token"), "token-one");
        EXPECT_EQ(file.string("Service4", "vinny"), "vine-key");
        EXPECT_EQ(file.string("Service8", "ann"), "snap-token");
    }
    // A start without a keyring: the file, with one warning.
    {
        Keychain bare(path(), Keychain::Road::SecretServiceIfOffered);
        EXPECT_FALSE(bare.usesSecretService());
        EXPECT_EQ(bare.string("Service8", "ann"), "snap-token");
    }
    size_t warned = 0;
    // Each comparison adds 1 or 0. The path is part of the text, so a warning about another
    // keychain is not counted.
    for (const auto& w : warnings()) warned += w.find("secrets are kept in " + path()) != std::string::npos;
    EXPECT_EQ(warned, 2u) << "one when the keyring went away, one at the start without it";

    // The keyring is back: every item moves into it again, the file goes.
    gSession->startKeyring();
    // Starting returns before the daemon is ready, and a keychain opened too early would settle
    // for the file.
    ASSERT_TRUE(waitForKeyring());
    Keychain back(path(), Keychain::Road::SecretServiceIfOffered);
    ASSERT_TRUE(back.usesSecretService());
    EXPECT_EQ(back.string("app", "token"), "token-one");
    EXPECT_EQ(back.string("Service4", "vinny"), "vine-key");
    EXPECT_EQ(back.string("Service8", "ann"), "snap-token");
    EXPECT_FALSE(FileManager::fileExists(path()));
}

TEST_F(KeyringTest, WithoutASessionBusTheKeychainKeepsToTheFile) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string before the variable is unset, because the pointer from getenv need not
    // stay valid after that.
    const std::optional<std::string> savedRuntime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    // Makes the next shared keychain start under the changed environment. Both variables are
    // cleared because a session bus can also be found through the runtime folder.
    Keychain::resetForTesting();
    auto& k = Keychain::shared();
    EXPECT_FALSE(k.usesSecretService());
    ASSERT_TRUE(k.setString("file-token", "app", "token").ok());
    EXPECT_TRUE(FileManager::fileExists(k.path()));
    size_t warned = 0;
    for (const auto& w : warnings()) warned += w.find("the session has no message bus") != std::string::npos;
    // The missing bus is reported once, at the start, and the write that follows does not repeat
    // it.
    EXPECT_EQ(warned, 1u);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", gSession->address().c_str(), 1);
    if (savedRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
}

}  // namespace
}  // namespace rh
