#include "inbox/InboxScenes.h"

#include "inbox/RHCommentsViewController.h"
#include "inbox/RHTextInputViewController.h"

namespace rh {

void registerInboxScenes() {
    // The comments.
    RHTextInputViewController::registerScene();
    RHCommentsViewController::registerScenes();
}

}  // namespace rh
