/*
 * Builds the disc's views inside the table, keeps them turning and moves them with the scroll
 * position. buildInTableView has to run first, because the methods that move, turn, fill or hide
 * the disc return at once while the container is null. On a scroll, scrollViewDidScroll picks one
 * of two klippets and an x from the paging position, passes that klippet's song to changeAlbumWith
 * and then places the frame. The turning is a chain of animations whose completions hold the disc
 * weakly, so the chain ends once the disc is destroyed.
 */
#include "feed/RHKlippetSongDisc.h"

#include <cmath>

#include "common/CachePaths.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "store/Klippet.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/SharedWidgets.h"

namespace rh {

namespace {

std::shared_ptr<Track> songDiscTrackOf(const std::shared_ptr<Klippet>& klippet) {
    return klippet ? klippet->song() : nullptr;
}

}  // namespace

// The callbacks rely on weak_from_this(), which yields a usable pointer only when a shared_ptr
// owns the object.
std::shared_ptr<RHKlippetSongDisc> RHKlippetSongDisc::make() { return std::make_shared<RHKlippetSongDisc>(); }

double RHKlippetSongDisc::restingX() { return Screen::mainBounds().width() - kSize - kRightMargin; }

void RHKlippetSongDisc::buildInTableView(const std::shared_ptr<ScrollView>& table, bool nonfeedsView) {
    const double height = Screen::mainBounds().height();
    originTop_ = int64_t(height - (nonfeedsView ? kViewerBottomDistance : kFeedsBottomDistance));
    container_ = std::make_shared<View>(Rect(restingX(), double(originTop_), kSize, kSize));
    container_->setBackgroundColor(Color::clear());
    container_->setAccessibilityIdentifier("songDisc");
    cover_ = std::make_shared<RHRoundImageView>(container_->bounds());
    cover_->setUserInteractionEnabled(true);
    cover_->setAccessibilityIdentifier("songDiscCover");
    std::weak_ptr<RHKlippetSongDisc> weak = weak_from_this();
    cover_->avatarTappedBlock = [weak] {
        auto self = weak.lock();
        if (self && self->tapped) self->tapped();
    };
    // Centred in the 42 pt disc: 13 + 16 + 13.
    hole_ = std::make_shared<ImageView>(Rect(13, 13, 16, 16));
    hole_->setImage(imageNamed("CD_center"));
    container_->addSubview(cover_);
    container_->addSubview(hole_);
    if (table) table->addSubview(container_);
    rotateAlbumCover();
}

void RHKlippetSongDisc::rotateAlbumCover() {
    if (!container_) return;
    std::weak_ptr<RHKlippetSongDisc> weak = weak_from_this();
    auto container = container_;
    View::animateKeyframesWithDuration(
        kTurnSeconds, 0, AnimationOption::AllowUserInteraction | AnimationOption::CurveLinear,
        [container] {
            for (int i = 0; i < 4; ++i) {
                // One full rotation ends on the matrix it started from and would show no movement,
                // so the turn is split into quarters of 6 s, each multiplied onto the transform
                // left by the one before.
                View::addKeyframeWithRelativeStartTime(i * 0.25, 0.25, [container] {
                    container->setTransform(container->transform().rotated(M_PI / 2));
                });
            }
        },
        [weak](bool finished) {
            if (finished) {
                if (auto self = weak.lock()) self->rotateAlbumCover();
                return;
            }
            RunLoop::main().postAfter(kRestartAfterInterruption, [weak] {
                if (auto self = weak.lock()) self->rotateAlbumCover();
            });
        });
}

void RHKlippetSongDisc::scrollViewDidScroll(ScrollView& table, std::optional<IndexPath> lastPlayed,
                                            const std::shared_ptr<Klippet>& current,
                                            const std::shared_ptr<Klippet>& next) {
    if (!container_) return;
    const int64_t H = int64_t(Screen::mainBounds().height());
    if (H <= 0) return;
    const double offsetY = table.contentOffset().y;
    const int64_t y = int64_t(offsetY);
    if (y < 0) return;  // pulling for refresh
    const int64_t r = lastPlayed ? int64_t(lastPlayed->row) : 0;
    // Assumes rows as tall as the screen. With H = 800 and row 1, b is 800; at y = 1000, f is 200
    // and g is 400, so the current disc stands at x0 + 45 * 200 / 400 = x0 + 22.5. At y = 1400 the
    // next disc stands there on its way back. At half a page the offset is 45, exactly the
    // screen's right edge.
    const int64_t b = r * H;
    const int64_t f = y % H;
    const int64_t g = H / 2;
    const double x0 = restingX();
    std::shared_ptr<Klippet> shown;
    double x = x0;
    if (y == b) {
        // An exact page boundary is tested first: further down, f == 0 would fall into the
        // first-half case and show the klippet that has just left.
        shown = current;
    } else if (y > b && f == 0) {
        shown = next;
    } else if (y > b && f < g) {
        shown = current;
        x = x0 + double(45 * f) / double(g);
    } else if (y > b) {
        shown = next;
        x = x0 + double(45 * (H - f)) / double(g);
    } else if (f < g) {
        shown = next;
        x = x0 + double(45 * f) / double(g);
    } else {
        shown = current;
        x = x0 + double(45 * (H - f)) / double(g);
    }
    changeAlbumWith(songDiscTrackOf(shown));
    container_->setFrame(Rect(x, offsetY + double(originTop_), kSize, kSize));
}

void RHKlippetSongDisc::changeAlbumWith(const std::shared_ptr<Track>& song) {
    if (!container_) return;
    // Scrolling calls this for nearly each offset, so an unchanged song must not load its cover
    // again. A null song passes and sets the placeholder.
    if (song && song == nowSongTrack_) return;
    nowSongTrack_ = song;
    cover_->setUserInteractionEnabled(song != nullptr);
    const auto fileName = song ? song->coverFileURL() : std::nullopt;
    if (fileName && !fileName->starts_with("http")) {
        auto path = fileInFolder(AppFolders::privateDataPath(), relativePath(*fileName));
        ImagePtr image;
        if (path) {
            if (auto decoded = ImageCodec::decodeFile(*path); decoded.ok()) image = *decoded;
        }
        // A remote load begun for the previous song is cancelled before the local image goes in,
        // so that its late result can't replace it.
        cover_->cancelLoad();
        cover_->setImage(image);
        hole_->setHidden(!image);
        return;
    }
    // The centre hole stays hidden over the placeholder and appears once a real cover has arrived.
    hole_->setHidden(true);
    if (song && song->coverURL()) {
        std::weak_ptr<RHKlippetSongDisc> weak = weak_from_this();
        loadImageWithImageURLString(*cover_, song->coverURLFullPath(), Placeholder::defaultAlbumCover(),
                                    [weak](ImagePtr image) {
                                        auto self = weak.lock();
                                        if (self && image) self->hole_->setHidden(false);
                                    });
    } else {
        cover_->cancelLoad();
        cover_->setImage(Placeholder::defaultAlbumCover());
    }
}

void RHKlippetSongDisc::hideSongIcon(bool hide) {
    if (container_) container_->setHidden(hide);
}

}  // namespace rh
