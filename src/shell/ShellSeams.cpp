/*
 * Keeps one replaceable callback that tells whether a capture is under way, and answers false
 * while none is installed.
 */
#include "shell/ShellSeams.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace shell_seams {
std::function<bool()>& capturingProbe() {
    // Being local to the function, it is built on first use, so start-up order does not matter.
    static std::function<bool()> probe;
    return probe;
}
}  // namespace shell_seams

void ShellSeams::setCapturingProbe(std::function<bool()> probe) { shell_seams::capturingProbe() = std::move(probe); }

bool ShellSeams::isCapturing() {
    auto& probe = shell_seams::capturingProbe();
    // Calling an empty std::function would throw, hence the test.
    return probe && probe();
}

std::vector<std::string> ShellSeams::unsetSeams() {
    if (shell_seams::capturingProbe()) return {};
    return {"ShellSeams.capturingProbe"};
}

void ShellSeams::resetForTesting() { shell_seams::capturingProbe() = nullptr; }
RH_TESTING_RESET(Screens, [] { ShellSeams::resetForTesting(); });

}  // namespace rh
