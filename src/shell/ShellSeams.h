// Seams through which the app shell reaches screens that sit above it, filled by those screens'
// folders at start-up (tests install fakes):
//   - whether a capture or a preview screen exists now (the creation screens' `isCapturing`): a
//     direct-message push is not acted on while the user is making a klippet.
// With nothing installed: no capture screen exists.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rh {

class ShellSeams {
public:
    static void setCapturingProbe(std::function<bool()> probe);
    static bool isCapturing();
    // The seams nobody installed, by name (the start-up check lists them).
    static std::vector<std::string> unsetSeams();
    static void resetForTesting();
};

}  // namespace rh
