// The idle window: the app as a person starts it (the sample service on this machine, the app
// signed in to the sample account, in a window on a virtual X server of the benchmark's own), left
// on the feed with one klippet playing for 20 s. Measured from outside the process: CPU per second
// of the whole process and of its main thread (from /proc), and the peak resident memory; beside
// the bare work of the same clip, decoded with libav alone and each frame converted once to BGRA
// at its own size, for as many seconds of video.
//
//   app_window_bench [--seconds S] [--app PROGRAM --service PROGRAM]
//
// The programs are this build tree's unless named (to measure another tree's beside this one);
// other arguments, such as ./scripts/bench's --benchmark_*, are ignored: one run.
//
// Needs Xvfb (Debian xvfb). Prints a table and the RH-SUMMARY lines of ./scripts/bench.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A program started with its output in a file; ended (TERM, then KILL) when this goes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& log,
          int keepFd = -1) {
        pid_ = fork();
        if (pid_ != 0) return;
        setpgid(0, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd) close(fd);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (!running()) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 150 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (running()) kill(-pid_, SIGKILL);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// User + system CPU seconds of a process or thread, from its stat file.
double cpuSeconds(const fs::path& stat) {
    const std::string s = readFile(stat);
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A kB figure of /proc/<pid>/status ("VmHWM", "VmRSS").
double statusKB(pid_t pid, const std::string& key) {
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1));
    return -1;
}

// The process's threads whose name starts with `prefix`, with their CPU seconds.
std::map<std::string, double> threadsNamed(pid_t pid, const std::string& prefix) {
    std::map<std::string, double> out;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        std::string name = readFile(t.path() / "comm");
        if (name.rfind(prefix, 0) == 0) out[t.path().filename().string()] = cpuSeconds(t.path() / "stat");
    }
    return out;
}

// The bare work of `seconds` of the clip: libav decoding, one conversion of each frame to BGRA at
// its own size; the file read again from its start while it lasts. CPU seconds of this thread.
struct Bare {
    double cpu = 0;
    int frames = 0;
    bool ok = false;
};

double threadCpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

Bare bareDecode(const std::string& path, double seconds) {
    Bare result;
    const double start = threadCpuNow();
    double shown = 0;
    SwsContext* sws = nullptr;
    std::vector<uint8_t> bgra;
    while (shown < seconds) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return result;
        avformat_find_stream_info(fmt, nullptr);
        const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) {
            avformat_close_input(&fmt);
            return result;
        }
        AVStream* st = fmt->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, st->codecpar);
        dec->pkt_timebase = st->time_base;
        avcodec_open2(dec, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const double frameSeconds = st->avg_frame_rate.num > 0 ? av_q2d(av_inv_q(st->avg_frame_rate)) : 1.0 / 30;
        const int before = result.frames;
        auto receive = [&] {
            while (shown < seconds && avcodec_receive_frame(dec, frame) == 0) {
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
                bgra.resize(size_t(frame->width) * size_t(frame->height) * 4);
                uint8_t* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
                int strides[4] = {frame->width * 4, 0, 0, 0};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                ++result.frames;
                shown += frameSeconds;
                av_frame_unref(frame);
            }
        };
        while (shown < seconds && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            receive();
        }
        avcodec_send_packet(dec, nullptr);
        receive();
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
        if (result.frames == before) return result;  // nothing decodable
    }
    sws_freeContext(sws);
    result.cpu = threadCpuNow() - start;
    result.ok = true;
    return result;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "app_window_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    std::string appProgram = REELHOP_APP_PROGRAM, serviceProgram = REELHOP_SERVICE_PROGRAM;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--app") == 0) appProgram = argv[++i];
        else if (std::strcmp(argv[i], "--service") == 0) serviceProgram = argv[++i];
    }
    if (!(seconds > 0)) seconds = 20;

    char tmpl[] = "/tmp/reelhop-window-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return fail("no temporary folder");
    const fs::path dir = tmpl;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};

    // The virtual X server, on a display number of its own choosing.
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return fail("no pipe");
    Child xvfb({"Xvfb", "-displayfd", std::to_string(pipeFd[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                "-noreset"},
               {}, dir / "xvfb.log", pipeFd[1]);
    close(pipeFd[1]);
    std::string display;
    {
        char buf[32] = {};
        const ssize_t n = read(pipeFd[0], buf, sizeof buf - 1);
        close(pipeFd[0]);
        if (n <= 0) return fail("Xvfb did not start (is the xvfb package installed?)");
        display = ":" + std::string(buf, size_t(n));
        while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    }

    // The sample service with its data, made on the spot.
    const fs::path config = dir / "config.json", serviceLog = dir / "service.log";
    Child service({serviceProgram, "--data", (dir / "service").string(), "--app-config", config.string()}, {},
                  serviceLog);
    if (!waitFor([&] { return fs::exists(config) && fs::file_size(config) > 0; }, 600) || !service.running())
        return fail("the sample service did not start: " + readFile(serviceLog));
    std::smatch m;
    const std::string said = readFile(serviceLog);
    static const std::regex signIn("reelhop-service: sign in with (\\S+) / (\\S+)");
    if (!std::regex_search(said, m, signIn)) return fail("the service named no account");
    const std::string account = m[1], password = m[2];

    // The app, signed in, in the window; the feed's first-visit hint swiped away by itself.
    const fs::path appLog = dir / "app.log";
    fs::create_directories(dir / "app");
    Child app({appProgram, "--config", config.string(), "--sign-in", account, "--swipe-coach-mark"},
              {{"DISPLAY", display},
               {"REELHOP_HOME", (dir / "app").string()},
               {"REELHOP_SIGN_IN_PASSWORD", password},
               {"SDL_AUDIODRIVER", "dummy"}},
              appLog);
    const pid_t pid = app.pid();
    // Playing: the hint is gone, the service served a video, and a decoder thread works.
    static const std::regex video("GET /media/videos/(\\S+) 200");
    const bool started = waitFor(
        [&] {
            if (!app.running()) return true;
            const std::string log = readFile(appLog);
            if (log.find("feeds coach mark swiped away") == std::string::npos) return false;
            if (!std::regex_search(readFile(serviceLog), video)) return false;
            for (const auto& [tid, cpu] : threadsNamed(pid, "PlayerDec"))
                if (cpu > 0.05) return true;
            return false;
        },
        300);
    if (!app.running()) return fail("the app ended: " + readFile(appLog));
    if (!started) return fail("no klippet played within 300 s");
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the launch's own work settles

    const fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
    const fs::path mainStat = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat";
    const auto decodersBefore = threadsNamed(pid, "PlayerDec");
    const double cpu0 = cpuSeconds(stat), main0 = cpuSeconds(mainStat);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = cpuSeconds(stat), main1 = cpuSeconds(mainStat);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto decodersAfter = threadsNamed(pid, "PlayerDec");
    const double peakKB = statusKB(pid, "VmHWM"), rssKB = statusKB(pid, "VmRSS");
    if (!app.running()) return fail("the app ended while measured: " + readFile(appLog));
    double decoding = 0;
    for (const auto& [tid, cpu] : decodersAfter) {
        const auto before = decodersBefore.find(tid);
        decoding += cpu - (before != decodersBefore.end() ? before->second : 0);
    }
    if (decoding <= 0.01) return fail("the klippet stopped playing while measured");
    app.stop();
    service.stop();
    xvfb.stop();

    // The same clip, bare.
    std::string clip;
    {
        const std::string log = readFile(serviceLog);
        if (std::regex_search(log, m, video)) clip = (dir / "service" / "media" / "videos" / m[1].str()).string();
    }
    if (clip.empty() || !fs::exists(clip)) return fail("the played clip is not in the service's data");
    const Bare bare = bareDecode(clip, seconds);
    if (!bare.ok) return fail("the clip did not decode: " + clip);
    const double bareHWM = statusKB(getpid(), "VmHWM");

    const double process = (cpu1 - cpu0) / wall, mainThread = (main1 - main0) / wall, bareRate = bare.cpu / seconds;
    const double peakMB = peakKB / 1024, bareMB = bareHWM / 1024;
    std::printf("The feed in a window with one klippet playing, %.1f s (%s, %s; load average at the end: ", wall,
                appProgram.c_str(), fs::path(clip).filename().c_str());
    {
        std::ifstream load("/proc/loadavg");
        std::string a, b, c;
        load >> a >> b >> c;
        std::printf("%s %s %s)\n", a.c_str(), b.c_str(), c.c_str());
    }
    std::printf("  whole process   %6.1f %% of a core\n", process * 100);
    std::printf("  main thread     %6.1f %% of a core\n", mainThread * 100);
    std::printf("  decoder threads %6.1f %% of a core\n", decoding / wall * 100);
    std::printf("  peak resident   %6.1f MB (%.1f MB at the end)\n", peakMB, rssKB / 1024);
    std::printf("  bare decode     %6.1f %% of a core (%d frames decoded and converted for %.0f s of video), "
                "this program's peak %.1f MB\n",
                bareRate * 100, bare.frames, seconds, bareMB);
    std::printf("RH-SUMMARY | playing feed in the window: CPU per second of the whole process, main thread %.1f %% "
                "(app_window_bench) | %.1f %% | bare decode %.1f %% | %.2fx | %.2fx | 25 %% of a core | %s\n",
                mainThread * 100, process * 100, bareRate * 100, bareRate > 0 ? process / bareRate : 0.0,
                bareRate > 0 ? process / bareRate : 0.0, process <= 0.25 ? "met" : "missed");
    std::printf("RH-SUMMARY | playing feed in the window: peak resident memory (app_window_bench) | %.0f MB | bare "
                "decode %.0f MB | %.2fx | - | 300 MB | %s\n",
                peakMB, bareMB, bareMB > 0 ? peakMB / bareMB : 0.0, peakMB <= 300 ? "met" : "missed");
    return 0;
}
