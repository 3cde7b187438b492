// The sign-in screens' scenes of "Login": "login" (the landing), "emailLogin", "emailRegister",
// "registerAvatar" and "followFeaturedUser". Registered once, before the shell's stand-ins, which they
// replace; registerAccountsScenes() calls it.
#pragma once

namespace rh {

void registerSignInScenes();

}  // namespace rh
