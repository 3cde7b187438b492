// The discover screens' scenes of "Discovery": "community" (the community screen),
// "topEventTableCtrl" (the leaderboard) and "topEventTableCtrlNav" (the leaderboard in its own
// navigation controller), the discover grid and banner header screens, the moment grids, tab slot 1
// ("segDiscoverViewCtrlNav") with a recording stand-in for its search screen
// ("RHFindFriendsAndTagsViewController") until the accounts screens register theirs, the older
// explore screens ("Friends" "singleExploreNav", "exploreViewController", "exploreSwitchCtrl";
// "discoveryNav", "discoveryContainer"), the link entries ("event", "explore", "exploreswitch") with
// the router, the hashtag page ("Shared" "tagDetailCollectionView", the "tag" and "shareevent" links),
// the song page ("Music" "songDetailCollectionView" and "songDetailNav", the "song" link), and the
// banner player, grid header and community row makers where none is set. Registered
// once (later calls add nothing), before the shell's stand-ins; the app's start-up and tests call it.
#pragma once

namespace rh {

void registerDiscoverScenes();

}  // namespace rh
