// A virtual X server (Xvfb, Debian xvfb) of the test's own, on a display number it picks itself
// (-displayfd), so that tests of the window run where there is no display and side by side.
#pragma once

#include <sys/types.h>

#include <string>

namespace rh::test {

class VirtualDisplay {
public:
    // Starts the server; display() is "" when it did not start within a generous minute.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<n>", for DISPLAY.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace rh::test
