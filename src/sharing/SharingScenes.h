// The scenes of this folder: "Main" "menu2" (the side menu), "Shared" "RHWebNav" (a web page) and
// "termsNav" (the terms pages, titled "terms of use"), each a navigation scene around its page,
// and "Legal" (initial: the terms acceptance). Registered before the shell adds its stand-ins.
#pragma once

namespace rh {

void registerSharingScenes();

}  // namespace rh
