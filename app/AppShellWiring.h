// AppShellWiring: what the process entry adds around the application delegate: the shell's scenes
// and the seams between the shell and the layers under it, and the main loop of a headless run
// (stop on request, the sign-in skip of a scripted run, exit when idle).
//
// Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace rh {

struct AppShellOptions {
    bool skipSignIn = false;
    bool exitWhenIdle = false;
    // Swipes the feeds' one-time coach mark away each time it has faded in (a scripted run).
    bool swipeCoachMark = false;
    // Writes a PNG of the key window here once the launch has settled (after the skip, when
    // asked: nothing to run for kIdleSeconds, or a klippet of the feed playing), or
    // `screenshotAfter` seconds after the loop started, then ends the loop.
    std::string screenshotPath;
    std::optional<double> screenshotAfter;
    // The first picture waits, besides, until a klippet of the feed plays (at the latest
    // kPlayingWaitSeconds after the start; the log says which).
    bool screenshotWhilePlaying = false;
    // A second picture written here kSecondScreenshotSeconds after the first, once the playing
    // klippet shows another frame (the two then differ inside its video); the loop ends after it.
    std::string secondScreenshotPath;
};

class AppShellWiring {
public:
    // Registers the storyboard scenes of the shell and the placeholders of the screens not built
    // yet, and installs the shell's seams and the renderer's hooks (snapshots draw). Idempotent.
    static void install();
    // Turns the main loop on the real clock until `stopRequested` answers YES or, with
    // exitWhenIdle, the loop has had nothing to run for kIdleSeconds (after the skip, when asked;
    // at the latest kSettledAfterSeconds after the start),
    // or, with a screenshot path, the screenshot is written (status 1 when it could not be).
    // Answers the exit status.
    static int runMainLoop(const AppShellOptions& options, const std::function<bool()>& stopRequested);
    // Dismisses the feeds coach mark of the key window as an upward swipe does, once it shows in
    // full; false when there is none.
    static bool swipeFeedsCoachMark();
    // Writes a PNG of the key window as the screen shows it; answers the exit status.
    static int writeScreenshot(const std::string& path);
    // True while the feed's current player plays a klippet: started, at a normal rate, its time
    // moved past the start.
    static bool klippetPlaying();
    // The item time of the video frame the playing klippet shows (nullopt: none plays).
    static std::optional<double> shownVideoFrameTime();
    // Whether the second picture is due: kSecondScreenshotSeconds after the first, once the
    // klippet shows another frame than at the first (at the latest kNewFrameWaitSeconds after it).
    static bool secondScreenshotDue(double sinceFirst, std::optional<double> frameAtFirst);
    // Whether the first picture is due `sinceStart` seconds after the start (`idle`: the launch has
    // settled), by the options.
    static bool firstScreenshotDue(const AppShellOptions& options, double sinceStart, bool idle);
    static constexpr double kIdleSeconds = 1.5;
    static constexpr double kSecondScreenshotSeconds = 1.0;
    static constexpr double kPlayingWaitSeconds = 300;
    static constexpr double kNewFrameWaitSeconds = 120;
    // A run that never goes quiet and plays nothing (a spinner turning) counts as settled this long
    // after the start.
    static constexpr double kSettledAfterSeconds = 30;
};

}  // namespace rh
