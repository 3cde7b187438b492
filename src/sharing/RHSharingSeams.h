// installSharingSeams: what the sharing layer gives the layers below it through their seams, in
// place of their stand-ins: the klippet pipeline's video hand-offs (RHShareUtil::setVideoHandoffs),
// the option strip's profile card and share (CaptureSeams::setSharing), the profile and event share
// sheet (DiscoverSharing), and the invitations of the find-friends screens and settings
// (AccountsSeams::setInvitations). Called by the app's start-up; tests call it too. Main thread.
#pragma once

namespace rh {

void installSharingSeams();

}  // namespace rh
