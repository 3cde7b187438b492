// The discover screens' scenes of "Discovery": "community" (the community screen),
// "topEventTableCtrl" (the leaderboard) and "topEventTableCtrlNav" (the leaderboard in its own
// navigation controller), and the leaderboard's link entry ("event") with the router; the hashtag
// page ("Shared" "tagDetailCollectionView", the "tag" and "shareevent" links) and the song page
// ("Music" "songDetailCollectionView" and "songDetailNav", the "song" link). Registered
// once (later calls add nothing), before the shell's stand-ins; the app's start-up and tests call it.
#pragma once

namespace rh {

void registerDiscoverScenes();

}  // namespace rh
