// RHKlippetSongDisc: the small turning disc of the full-screen klippet list: the cover of the song
// of the klippet in view with the centre hole "CD_center" over it, 42 x 42 pt near the bottom
// right corner, inside the table's scrolling content (so its frame's y is the content offset plus
// `albumCoverOriginTop`). While the user pages, the disc of the klippet that leaves slides to the
// right edge during the first half of the page and the disc of the klippet that comes in slides
// back during the second half. It turns once every 24 s (a keyframe animation of four quarter
// turns, restarted at once when it ends and 0.5 s after an interruption). A tap runs `tapped`
// after the image view's sign-in gate, only while it shows a song.
//
// The list (RHKlippetsTableViewController) owns it and forwards to it: its view load, its scrolls,
// its will-display and appear song changes, the cells' hideSongIcon.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

namespace rh {

class ImageView;
class Klippet;
class RHRoundImageView;
class Track;

class RHKlippetSongDisc : public std::enable_shared_from_this<RHKlippetSongDisc> {
public:
    static constexpr double kSize = 42;
    static constexpr double kRightMargin = 3;
    static constexpr double kTurnSeconds = 24;
    static constexpr double kRestartAfterInterruption = 0.5;
    // The disc's top above the screen's bottom: in the feeds, over the tab bar; in the viewer.
    static constexpr double kFeedsBottomDistance = 100;
    static constexpr double kViewerBottomDistance = 59;

    static std::shared_ptr<RHKlippetSongDisc> make();

    // Builds the disc into the table (at the list's view load) and starts the turning.
    // `nonfeedsView`: the stand-alone viewer (59 pt above the bottom instead of 100).
    void buildInTableView(const std::shared_ptr<ScrollView>& table, bool nonfeedsView);
    void rotateAlbumCover();
    // Algorithm of the list's scrolling: `current` is the klippet of the cell at `lastPlayed` (nil
    // when not loaded), `next` the klippet configured last.
    void scrollViewDidScroll(ScrollView& table, std::optional<IndexPath> lastPlayed,
                             const std::shared_ptr<Klippet>& current, const std::shared_ptr<Klippet>& next);
    void changeAlbumWith(const std::shared_ptr<Track>& song);
    void hideSongIcon(bool hide);

    // The disc's resting x: screen width − 45.
    static double restingX();
    int64_t albumCoverOriginTop() const { return originTop_; }
    std::shared_ptr<View> coverContainerView() const { return container_; }
    std::shared_ptr<RHRoundImageView> coverImageView() const { return cover_; }
    std::shared_ptr<ImageView> defaultAlbumIcon() const { return hole_; }
    std::shared_ptr<Track> nowSongTrack() const { return nowSongTrack_; }
    // Run by a tap on the cover (after the sign-in gate).
    std::function<void()> tapped;

private:
    std::shared_ptr<View> container_;
    std::shared_ptr<RHRoundImageView> cover_;
    std::shared_ptr<ImageView> hole_;
    std::shared_ptr<Track> nowSongTrack_;
    int64_t originTop_ = 0;
};

}  // namespace rh
