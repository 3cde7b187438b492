// Writes the six voice presets "mid", "low", "high", "ghost", "hallow" and "robot" (".rhae", the
// voice engine's keyed archives) that the capture screen gives the recorder in original-sound mode.
// Usage: reelhop_generate_voice_presets <resources folder>
#include <cstdio>

#include "media/RHVoicePresets.h"
#include "platform/dispatch/RunLoop.h"

int main(int argc, char** argv) {
    rh::RunLoop::resetMainForTesting(true);  // the unit effects' retries stay on a loop that never turns
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    auto status = rh::writeVoicePresets(folder);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("wrote the voice presets into %s\n", folder.c_str());
    return 0;
}
