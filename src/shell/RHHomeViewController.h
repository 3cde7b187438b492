// RHHomeViewController: the older home screen (the feeds with a side menu, a create panel and a
// leftward swipe into discover). The app's own flow no longer opens it; it stays available as a
// scene class. It shows the side menu over a snapshot (fading in and out over 0.25 s), the create
// panel, the library import and the swipe into discover; what it decides: the side menu's items,
// the checks on a library video, and when a swipe goes on into discover. The home feeds screen its
// "feeds" segue embeds (an RHHomeFeedsScreen) hides its details under the menu, gives the frame of
// its player for the snapshot, hides and pauses its player during the swipe and replays after both.
//
// Main thread.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"

namespace rh {

class Button;
struct Notification;
class RHHomeFeedsScreen;
class Klippet;

class RHHomeViewController : public ViewController {
public:
    static constexpr double kMinVideoSeconds = 4;
    static constexpr double kMaxVideoSeconds = 180;
    static constexpr double kSwipeDistance = 110;
    static constexpr double kSwipeVelocity = 1000;
    static constexpr double kDiscoverDelay = 0.3;
    static constexpr int kSnapshotTag = 9999999;

    static constexpr double kMenuFade = 0.25;
    static constexpr double kSwipeSettle = 0.1;
    static constexpr double kDiscoverSlide = 0.3;
    static constexpr const char* kPageName = "Home";

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    // The outlets: made here when no scene gave them. The menu button ("home.menu") opens the side
    // menu; the create button ("home.create") shows the create panel ("home.createPanel"), whose
    // shadow hides it again and whose buttons shoot ("home.shoot"), import ("home.import") or do
    // nothing (the album, "home.album").
    std::shared_ptr<Button> menuButton() const { return menuButton_; }
    // The menu button outlet: one given before the view loads is used in place of the plain one; one
    // given later takes the place (and, without a frame of its own, the frame) of the shown one.
    void setMenuButton(std::shared_ptr<Button> button);
    std::shared_ptr<View> createShadowView() const { return createShadowView_; }
    void createTapped();
    void shadowTapped();
    void albumTapped() {}
    // The embedded home feeds screen (the "feeds" segue's; nullptr without one).
    RHHomeFeedsScreen* feeds() const { return feeds_.get(); }
    // Forwarded to the embedded feeds; the notification's object is a boolean number.
    void refreshPlayerList(bool toTop);
    void refreshPlayerListNotification(const Notification& notification);
    // Shoot with a random song shipped with the app: the "shootfirst" segue with the new klippet.
    void shootFirst();
    // The swipe to discover is installed once the feeds tutorial is done (or was shown before).
    bool isSwipeInstalled() const { return swipe_ != nullptr; }
    // The discover container while it is being swiped in (nullptr otherwise).
    std::shared_ptr<ViewController> swipingDiscover() const { return discover_; }

    void showMenu();
    void hideMenu();
    void hideMenu(bool animated, bool play);
    // The side menu's "home": closes the menu as hideMenu does.
    void backToHome() { hideMenu(); }
    void openMenu(int type);
    bool isMenuShown() const { return menuShown_; }
    void pushToDiscoverWithAnimation();
    int discoverPushes() const { return discoverPushes_; }

    // The checks on a picked library video: the localised message of the warning, nullopt when
    // the video may be imported (a video track, 4 to 180 seconds).
    static std::optional<std::string> checkLibraryVideo(const std::string& path);
    // Whether a released leftward pan goes on into discover: moved at least 110 points left, or
    // released at 1000 points per second or more to the left (negative x is leftward).
    static bool swipeGoesToDiscover(double translationX, double velocityX);

    // The library import: a single-selection picker of videos (and photos when the photo-story
    // gate is on); a picked video is checked (a warning alert names what is wrong), then under the
    // overlay "processing video" the scene "importVideo" gets the video and its first picture and is
    // pushed; a picked photo goes to the crop scene "importImage" ("image cannot be read" when it
    // does not decode); a cancel only closes.
    void importVideo();
    // The scene the import opened last (nullptr before).
    std::shared_ptr<ViewController> openedImport() const { return openedImport_; }
    // The crop screen's result: under the overlay "processing photos" the picture becomes a photo
    // moment, a new klippet (type 1) and the "capturePreview" scene pushed on the crop screen's
    // flow; "generate moment failed" when no moment is made.
    void cropDidFinish(ViewController& crop, const ImagePtr& image);

    std::shared_ptr<Button> createButton() const { return createButton_; }
    // The side menu's view (nullptr without the menu scene).
    std::shared_ptr<View> menuViewForTesting() const { return menu_ ? menu_->view() : nullptr; }

private:
    void importPickedVideo(const std::string& path);
    void importPickedPhoto(const std::string& path);
    void installMenuButton(const std::shared_ptr<Button>& replaced);
    void installSwipe();
    void handleSwipe(class GestureRecognizer& pan);
    void finishDiscover(bool goes, double duration);
    // A new klippet for an import: "have empty movie", saved, its shipped song in the cache.
    std::shared_ptr<Klippet> makeImportKlippet(int32_t klippetType);
    std::shared_ptr<ViewController> menu_;
    std::shared_ptr<Button> createButton_;
    std::shared_ptr<Button> menuButton_;
    std::shared_ptr<View> createShadowView_;
    std::shared_ptr<class PanGestureRecognizer> swipe_;
    std::shared_ptr<ViewController> discover_;
    double lastTranslation_ = 0;
    std::shared_ptr<ViewController> openedImport_;
    std::shared_ptr<RHHomeFeedsScreen> feeds_;
    std::shared_ptr<void> cropDelegate_;
    bool menuShown_ = false;
    bool snapshotUsed_ = false;
    int discoverPushes_ = 0;
};

}  // namespace rh
