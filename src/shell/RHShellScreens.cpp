#include "shell/RHShellScreens.h"

namespace rh {

void RHShellScreens::registerScenes() {}

bool RHShellScreens::pressSignInSkip() { return false; }

}  // namespace rh
