#include "AppWindowMode.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <string_view>
#include <cstdlib>
#include <cstring>

#include "AppStartup.h"
#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/media/PlayerItem.h"
#include "platform/net/HttpSession.h"
#include "platform/display/DisplayWindow.h"
#include "platform/display/SoundOutput.h"
#include "platform/render/Screenshot.h"
#include "shell/RHAppDelegate.h"
#include "store/RHUserBasic.h"

namespace rh {

AppCommandLine parseAppCommandLine(int argc, char** argv) {
    AppCommandLine c;
    auto value = [&](int& i, const char* name) -> const char* {
        if (i + 1 < argc) return argv[++i];
        c.errors.push_back(std::string(name) + " needs a value");
        return nullptr;
    };
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--skip-sign-in") == 0) {
            c.shell.skipSignIn = true;
        } else if (std::strcmp(a, "--swipe-coach-mark") == 0) {
            c.shell.swipeCoachMark = true;
        } else if (std::strcmp(a, "--exit-when-idle") == 0) {
            c.shell.exitWhenIdle = true;
            c.headless = true;
        } else if (std::strcmp(a, "--headless") == 0) {
            c.headless = true;
        } else if (std::strcmp(a, "--window") == 0) {
            c.window = true;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            c.help = true;
        } else if (std::strcmp(a, "--screenshot") == 0) {
            if (const char* v = value(i, a)) c.shell.screenshotPath = v;
            c.headless = true;
        } else if (std::strcmp(a, "--second-screenshot") == 0) {
            if (const char* v = value(i, a)) c.shell.secondScreenshotPath = v;
        } else if (std::strcmp(a, "--screenshot-when-playing") == 0) {
            c.shell.screenshotWhilePlaying = true;
        } else if (std::strcmp(a, "--screenshot-after") == 0) {
            if (const char* v = value(i, a)) {
                char* end = nullptr;
                const double seconds = std::strtod(v, &end);
                if (end && end != v && *end == '\0' && seconds >= 0 && seconds < 86400) c.shell.screenshotAfter = seconds;
                else c.errors.push_back(std::string("--screenshot-after wants seconds, not ") + v);
            }
        } else if (std::strcmp(a, "--config") == 0) {
            if (const char* v = value(i, a)) c.configPath = v;
        } else if (std::strcmp(a, "--device") == 0) {
            if (const char* v = value(i, a)) {
                double w = 0, h = 0, s = 0;
                char tail = 0;
                if (std::sscanf(v, "%lfx%lf@%lf%c", &w, &h, &s, &tail) == 3 && w >= 100 && h >= 100 && w <= 4000 &&
                    h <= 4000 && s >= 1 && s <= 4)
                    c.device = v;
                else
                    c.errors.push_back(std::string("--device wants WIDTHxHEIGHT@SCALE in points (375x667@2), not ") + v);
            }
        } else if (std::strcmp(a, "--window-scale") == 0) {
            if (const char* v = value(i, a)) {
                char* end = nullptr;
                const double scale = std::strtod(v, &end);
                if (end && end != v && *end == '\0' && scale >= DisplayWindow::kMinimumWindowScale &&
                    scale <= DisplayWindow::kMaximumWindowScale)
                    c.windowScale = scale;
                else
                    c.errors.push_back(std::string("--window-scale wants desktop pixels per point from 0.5 to 4, not ") + v);
            }
        } else if (std::strcmp(a, "--sign-in") == 0) {
            if (const char* v = value(i, a)) c.signInEmail = v;
        } else {
            c.errors.push_back(std::string("unknown option ") + a);
        }
    }
    if (c.shell.screenshotPath.empty() && (!c.shell.secondScreenshotPath.empty() || c.shell.screenshotWhilePlaying))
        c.errors.push_back("--second-screenshot and --screenshot-when-playing need --screenshot");
    if (c.window) {
        if (std::find(argv, argv + argc, std::string_view("--headless")) != argv + argc)
            c.errors.push_back("--window and --headless together");
        c.headless = false;
    }
    return c;
}

std::string appUsageText() {
    return "usage: reelhop [options]\n"
           "  --headless              run without a window (implied by --screenshot and --exit-when-idle)\n"
           "  --window                a window even with --screenshot: the picture is what it shows\n"
           "  --device WxH@S          the screen in points and its scale (default 375x667@2): the\n"
           "                          screens lay out for W x H points and draw at scale S\n"
           "  --window-scale S        open the window at S desktop pixels per point (0.5 to 4;\n"
           "                          default: the largest that fits the desktop, at most the\n"
           "                          screen's scale); the window can be resized, keeping the\n"
           "                          phone's shape; the log's \"display: window\" line says the scale\n"
           "  --config FILE           read the hosts, pinned certificate and keys from FILE\n"
           "  --sign-in EMAIL         sign in before the first screen; the password comes from\n"
           "                          the environment variable REELHOP_SIGN_IN_PASSWORD\n"
           "  --skip-sign-in          press the onboarding's skip once it shows\n"
           "  --swipe-coach-mark      swipe the feed's first-visit hint away once it shows\n"
           "  --exit-when-idle        end once the app has had nothing to do for a moment\n"
           "  --screenshot FILE       write a PNG of the screen once idle, then end\n"
           "  --screenshot-after S    ... S seconds after the launch instead\n"
           "  --screenshot-when-playing\n"
           "                          ... and once a klippet of the feed plays (at most 300 s)\n"
           "  --second-screenshot FILE\n"
           "                          a second PNG a second after the first, once the playing\n"
           "                          klippet shows another frame\n"
           "  --help                  this text\n"
           "In the window: the mouse is a finger (press, drag, release), the wheel scrolls, typed\n"
           "text goes to the focused text field (Backspace, Delete, Left, Right, Home, End, Return,\n"
           "Ctrl+V paste, Escape ends editing), F5 shakes the phone, closing the window ends the app.\n";
}

bool signInBeforeLaunch(const std::string& email, const std::string& password, double seconds) {
    if (RHUserBasic::currentUser()->isLogin()) {
        RH_LOG(Info) << "sign-in: a session is stored already";
        return true;
    }
    if (password.empty()) {
        RH_LOG(Error) << "sign-in: no password (REELHOP_SIGN_IN_PASSWORD is empty)";
        return false;
    }
    Log::addSecret(password);
    if (auto failed = AppStartup::signInByEmail(email, password, seconds)) {
        RH_LOG(Error) << "sign-in failed: " << failed->localizedDescription();
        return false;
    }
    if (!RHUserBasic::currentUser()->isLogin()) {
        RH_LOG(Error) << "sign-in: the service's answer signed nobody in";
        return false;
    }
    RH_LOG(Info) << "signed in as " << email << " (user " << RHUserBasic::currentUser()->userId() << ")";
    return true;
}

void launchAppProcess(const AppCommandLine& command) {
    if (!command.configPath.empty()) setenv("REELHOP_CONFIG", command.configPath.c_str(), 1);
    if (!command.device.empty()) setenv("REELHOP_SCREEN", command.device.c_str(), 1);
    RunLoop::resetMainForTesting(false);
    AppStartup::launch();
    if (!command.signInEmail.empty()) {
        const char* password = std::getenv("REELHOP_SIGN_IN_PASSWORD");
        signInBeforeLaunch(command.signInEmail, password ? password : "");
    }
    AppShellWiring::install();
    auto delegate = RHAppDelegate::sharedInstance();
    delegate->didFinishLaunchingWithOptions({});
    Application::shared().postDidFinishLaunching();
    delegate->deliver(AppLifecycleEvent::DidBecomeActive);
}

void endAppProcess(bool terminate) {
    if (terminate) {
        auto delegate = RHAppDelegate::sharedInstance();
        delegate->deliver(AppLifecycleEvent::WillResignActive);
        delegate->deliver(AppLifecycleEvent::DidEnterBackground);
        delegate->deliver(AppLifecycleEvent::WillTerminate);
        RunLoop::main().runUntil([] { return false; }, 0.2);
    }
    HttpSession::stopAllSessions();
    RunLoop::main().runUntil([] { return false; }, 0.05);
    // Last, once the main loop no longer turns for the app: the players' decode threads stop and
    // are joined, so none still decodes (holding frames and buffers) as the process exits.
    PlayerItem::stopAllDecoding();
}

int runWithWindow(const std::function<bool()>& stopRequested, const AppShellOptions& options, double windowScale) {
    DisplayOptions shape;
    shape.windowScale = windowScale;
    auto opened = DisplayWindow::open(shape);
    if (!opened.ok()) {
        std::fprintf(stderr, "reelhop: cannot open a window: %s; run with --headless\n",
                     opened.error().localizedDescription().c_str());
        return 2;
    }
    std::unique_ptr<DisplayWindow> display = std::move(*opened);
    auto delegate = RHAppDelegate::sharedInstance();
    display->setHandlers({[delegate] { delegate->deliver(AppLifecycleEvent::WillResignActive); },
                          [delegate] { delegate->deliver(AppLifecycleEvent::DidBecomeActive); }});
    std::unique_ptr<SoundOutput> sound;
    if (auto s = SoundOutput::open(); s.ok()) sound = std::move(*s);
    else RH_LOG(Warning) << "no sound: " << s.error().localizedDescription();
    RH_LOG(Info) << "window open (" << DisplayWindow::kShakeKeyName << " shakes)";
    const auto started = std::chrono::steady_clock::now();
    const double after = options.screenshotAfter.value_or(5.0);
    int screenshotStatus = 0;
    std::optional<std::chrono::steady_clock::time_point> firstWritten;
    std::optional<double> frameAtFirst;
    bool swiped = !options.swipeCoachMark;
    auto stop = [&]() {
        if (stopRequested && stopRequested()) return true;
        if (!swiped && AppShellWiring::swipeFeedsCoachMark()) {
            RH_LOG(Info) << "feeds coach mark swiped away";
            swiped = true;
        }
        if (options.screenshotPath.empty()) return false;
        const auto now = std::chrono::steady_clock::now();
        // What the window shows now.
        auto write = [&](const std::string& path) {
            display->presentIfNeeded();
            ImagePtr shown = display->lastFrame();
            Status written = shown ? Screenshot::writePNG(*shown, path)
                                   : Status(Error::invalidArgument("nothing presented yet"));
            if (written.ok()) RH_LOG(Info) << "window screenshot written to " << path;
            else RH_LOG(Error) << "window screenshot: " << written.error().localizedDescription();
            screenshotStatus = written.ok() ? 0 : 1;
        };
        if (!firstWritten) {
            const double since = std::chrono::duration<double>(now - started).count();
            if (!AppShellWiring::firstScreenshotDue(options, since, since >= after)) return false;
            write(options.screenshotPath);
            if (screenshotStatus != 0 || options.secondScreenshotPath.empty()) return true;
            firstWritten = now;
            frameAtFirst = AppShellWiring::shownVideoFrameTime();
            return false;
        }
        if (!AppShellWiring::secondScreenshotDue(std::chrono::duration<double>(now - *firstWritten).count(), frameAtFirst))
            return false;
        write(options.secondScreenshotPath);
        return true;
    };
    const int status = runDisplayLoop(*display,
                          {stop, [delegate] { delegate->deliver(AppLifecycleEvent::WillResignActive); },
                           [delegate] { delegate->deliver(AppLifecycleEvent::DidEnterBackground); },
                           [delegate] { delegate->deliver(AppLifecycleEvent::WillTerminate); }});
    return status != 0 ? status : screenshotStatus;
}

}  // namespace rh
