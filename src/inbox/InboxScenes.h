// The scenes of the inbox and the comments, registered at start-up before the shell's (which then
// adds stand-ins only where nobody registered a scene): "Shared" "textInput" (the text-input
// sheet), "commentsNavController", "commentsVC" and "commentPlaceHolderVC" (the comment sheet and
// its list's empty picture), with the comment sheet's deep-link handler "RHCommentsViewController".
// The inbox's own screens add theirs in registerInboxScenes. Idempotent. Main thread.
#pragma once

namespace rh {

void registerInboxScenes();

}  // namespace rh
