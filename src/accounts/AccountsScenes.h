// The accounts screens' scenes: "editProfileNav" of "Profile" (the profile editor in its
// navigation controller), the profile screen's "userProfileColletion", "userProfileColletionNav" and
// "popover" of "Profile" with the "profile" and "shareprofile" link handlers, and "UsersNoContent" of
// "Shared" (the empty-list screen of the people lists and the inbox), the relationship list
// "userRelations" of "Profile", and the find-friends scenes of "Friends" ("findFriendsTable",
// "findFriendsTable2", "findFriendsNav2", "findFriendsRoot", "singleFindFriendsNav") with their link
// handlers. Registered once (later calls do nothing new), before the shell's
// stand-ins; the app's start-up and tests call it.
#pragma once

namespace rh {

void registerAccountsScenes();

}  // namespace rh
