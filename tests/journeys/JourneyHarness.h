// What the journeys stand on: the sample service started once for the program on a fresh data
// folder (a child process, the real `reelhop-service`), and launches of the app (each a child
// process of `reelhop_journey_host`, the app as the program launches it, configured as
// ./scripts/run configures it), driven line by line as a person's finger and eyes would.
//
// Every step of a launch writes a picture of the window to the test results folder under the
// step's name, and fails when an alert shows that the step did not expect.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace rh::test {

// The service of the whole program (started on first use, stopped at the program's end).
// What one journey changes in the service's world (a follow request accepted, a klippet posted)
// stays until renewWorld() brings the world back as it was made.
struct JourneyService {
    std::string folder;       // the temporary folder that holds the service's data and the config
    std::string configPath;   // the app's configuration, as ./scripts/run hands it over
    std::string email;        // the sample account
    std::string password;
    std::string logPath;
    std::string startError;   // empty once it listens

    static JourneyService& shared();
    // Restarts the service on the world as it was made (its ports change; the account stays).
    void renewWorld();
    // The service's log so far.
    std::string log() const;
    void stop();

private:
    std::string launch();  // starts the service on folder/service; "" once it listens, else why not
    void stopService();
    pid_t pid_ = -1;
};

struct StepAnswer {
    bool ok = false;
    std::string text;
};

class AppLaunch {
public:
    // Starts the app over `home` (kept between launches by the caller). `signIn` passes the sample
    // account as ./scripts/run does; `name` names the launch's pictures and log; `environment`
    // ("NAME=value") is the phone's beyond that (its language, say); `options` go to the app's
    // command line after those (`--device 320x568@2`, say).
    AppLaunch(const std::string& home, const std::string& name, bool signIn = true,
              const std::vector<std::string>& environment = {}, const std::vector<std::string>& options = {});
    ~AppLaunch();
    AppLaunch(const AppLaunch&) = delete;
    AppLaunch& operator=(const AppLaunch&) = delete;

    bool started() const { return started_; }
    const std::string& startError() const { return startError_; }

    // Sends one command (fields joined by tabs) and waits for its answer (at most `seconds` beyond
    // what the command itself may take).
    StepAnswer send(const std::vector<std::string>& fields, double seconds = 60);
    // One step of a journey: the command, then a picture under `step`'s name, then the check that
    // no alert shows (unless `alertExpected`). A failed command or an unexpected alert fails the
    // calling test (non-fatally) with what the screen showed.
    StepAnswer step(const std::string& step, const std::vector<std::string>& fields, bool alertExpected = false);
    // The texts on screen now.
    std::vector<std::string> texts();
    bool shows(const std::string& text, bool contains = false);
    // The app's end as a person's closing it; the exit status (-1 when it did not end).
    int quit();
    // The same end, answered once the app's end has returned (the host's "end": how many of the
    // players' decode threads still run then); `status` gets the exit status.
    StepAnswer end(int* status);
    std::string log() const;
    const std::string& picturesFolder() const { return pictures_; }

private:
    std::string readAnswerLine(double seconds);
    pid_t pid_ = -1;
    int toApp_ = -1;
    int fromApp_ = -1;
    std::string buffered_;
    std::string logPath_;
    std::string pictures_;
    int steps_ = 0;
    bool started_ = false;
    std::string unanswered_;  // the command the app left unanswered, if one
    std::string startError_;
};

// A fresh app home folder for one journey's launches (removed at the end).
class JourneyHome {
public:
    JourneyHome();
    ~JourneyHome();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace rh::test
