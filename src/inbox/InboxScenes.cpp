/*
 * Chains the scene registrations of the text-input sheet, the comment sheet and the notification
 * lists into one call; each class supplies its own scenes, and this only fixes their order.
 */
#include "inbox/InboxScenes.h"

#include "inbox/RHCommentsViewController.h"
#include "inbox/RHFollowRequestTableViewController.h"
#include "inbox/RHInboxFetchedResultsTableViewController.h"
#include "inbox/RHTextInputViewController.h"

namespace rh {

void registerInboxScenes() {
    // The comments.
    RHTextInputViewController::registerScene();
    RHCommentsViewController::registerScenes();
    // The notification lists.
    RHInboxFetchedResultsTableViewController::registerScene();
    RHFollowRequestTableViewController::registerScene();
}

}  // namespace rh
