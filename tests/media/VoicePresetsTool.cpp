// Writes the six voice presets into a folder (the project's resources/ by default):
//   voice_presets_tool [folder]
#include <cstdio>

#include "media/RHVoicePresets.h"
#include "platform/dispatch/RunLoop.h"

int main(int argc, char** argv) {
    rh::RunLoop::resetMainForTesting(true);  // the unit effects' retries stay on a loop that never turns
    const std::string folder = argc > 1 ? argv[1] : REELHOP_RESOURCES_FOLDER;
    auto status = rh::writeVoicePresets(folder);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.error().localizedDescription().c_str());
        return 1;
    }
    std::printf("wrote the voice presets into %s\n", folder.c_str());
    return 0;
}
