// RHFeedsHomeViewController: the screen of tab slot 0, root of "Main" "feedsHomeNav" (an
// RHNavigationController). It owns one feed page (RHFeedsViewController) per feed and shows one at
// a time under a header with a segmented control:
//
//   three-feed home (RHFeedsSwitchManager::openThreeFeeds): feedsSegmentControl 0 follow, 1 popular,
//     2 nearby; pages follow, popular, nearby; the follow and popular segments carry new-klippet dots
//   two-feed home: oldFeedsSegmentControl 0 feeds, 1 nearby; pages feeds, nearby
//
// The first feed is follow when the remote limit "show_followtab_following_limit" is above 0 and the
// signed-in user follows more people than it, else popular. Follow and nearby need a signed-in
// user (the sign-in gate's invitation otherwise; the control goes back, the page stays). Nearby
// first fetches the device's position under a progress overlay; a failure shows its alert (or none
// for an unknown code of the location manager) and puts the control back on the previous feed.
// An underline slides (0.5 s) under the chosen segment; the control ignores touches meanwhile.
//
// On every appearance: the dots are placed at the ends of their segments' titles; until the coach
// mark was seen once it is shown (its completion stores "shownFeedsTutorial" and shows the tab bar
// over 0.2 s); a signed-in user with policy version 0 gets the terms screen ("Legal"'s initial
// scene); a session without a language gets country, language and time zone and one profile edit
// to the service (a failure is logged and not retried).
//
// Nothing about the chosen feed is kept. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/IndexPath.h"
#include "platform/kits/LocationService.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "shell/RHLegacyHomeSeams.h"

namespace rh {

class Error;
class LayoutConstraint;
class RHFeedsViewController;
struct Notification;

// The pill control of the three-feed header: rounded to half its height, clear dark backgrounds,
// white titles (regular 13 pt, bold 13 pt when selected).
class RHFeedsSegmentedControl : public SegmentedControl {
public:
    RHFeedsSegmentedControl(std::vector<std::string> titles, Rect frame);
};

// The plain control of the two-feed header: transparent backgrounds and dividers, demi-bold 13 pt
// titles (bold when selected) in the tint.
class RHFeedsSlideSegement : public SegmentedControl {
public:
    RHFeedsSlideSegement(std::vector<std::string> titles, Rect frame);
};

// A new-klippet dot: clipped round with a corner radius of 3.
class RHFeedsBadge : public Button {
public:
    explicit RHFeedsBadge(Rect frame);
};

class RHFeedsHomeViewController : public ViewController, public RHHomeFeedsScreen {
public:
    static constexpr const char* kNavSceneIdentifier = "feedsHomeNav";
    // The underline's inset inside a third of the header, as a fraction of a third's width times 3.
    static constexpr double kUnderlineInset = 0.14814814814814814;
    static constexpr double kSwitchSeconds = 0.5;
    static constexpr double kHeaderHeight = 44;
    static constexpr double kBadgeSize = 6;

    RHFeedsHomeViewController();
    ~RHFeedsHomeViewController() override;
    // Registers "Main" "feedsHomeNav" and the feed pages' scenes (idempotent).
    static void registerScene();

    // The underline's left offset for segment i of the three-feed header of width W.
    static float underlineX(double width, int segment);

    std::shared_ptr<RHFeedsViewController> followVC, popularVC, nearbyVC, feedsVC;
    std::shared_ptr<View> feedsView, oldFeedsView;
    std::shared_ptr<RHFeedsSegmentedControl> feedsSegmentControl;
    std::shared_ptr<RHFeedsSlideSegement> oldFeedsSegmentControl;
    std::shared_ptr<View> shortLine, shortLineOld, longLine, longLineOld;
    std::shared_ptr<LayoutConstraint> shortLineLeftConstraint, shortLineOldLeftConstraint;
    std::shared_ptr<RHFeedsBadge> followBadge, popularBadge;
    std::shared_ptr<LayoutConstraint> followBadgeLeadingConstrant, popularBadgeLeadingConstraint;
    int tagBeforeMyCity = 1;
    bool initialShortLine = false;

    static bool threeFeedsSwitch();
    bool showFollowTabSwitch() const;

    void setUp();
    void feedsSourceChanged();
    void feedsSourceChangedOld();
    void gotoFollow();
    void gotoPopular();
    void gotoFeeds();
    void nearByTapped();
    void gotoNearBy(const Location& location);
    void newFeedsReadyForPopular(const Notification& notification);
    void newFeedsReadyForFollow(const Notification& notification);
    void calculateBadgeLeadingForDifferentSegmentTitle();
    // The alert of a failed position fetch and the control put back.
    void locationFailed(const Error& error);

    // Older callers' forwarders: to the popular page (nothing in the two-feed home).
    void setIndexPath(IndexPath path);
    void refreshPlayerList(bool toTop) override;
    void hideDetail(bool hide) override;
    void pauseCurrentItemForceNoAutoPlay() override;
    void playCurrentItemForceReplay(bool force) override;
    void hidePlayer(bool hide) override;
    // The frame the shared player that played last shows (the legacy home's snapshot).
    ImagePtr currentPlayerFrame() override;

    // The page whose view is on screen (nullptr before setUp).
    std::shared_ptr<RHFeedsViewController> currentPage();

    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    bool prefersStatusBarHidden() const override { return true; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;

private:
    std::shared_ptr<RHFeedsViewController> makePage(const char* title, int type);
    void showPage(const std::shared_ptr<RHFeedsViewController>& page);
    void slideUnderline(SegmentedControl& control, View& line, const std::shared_ptr<LayoutConstraint>& constraint,
                        double x);
    void goToPage(const std::shared_ptr<RHFeedsViewController>& page, const char* label, SegmentedControl& control,
                  View& line, const std::shared_ptr<LayoutConstraint>& constraint, double x, RHFeedsBadge* badge);
    void bringToFront();
    void presentTermsIfNeeded();
    void presentTermsScreen(const std::shared_ptr<ViewController>& terms, int attempt);
    static constexpr int kTermsAttempts = 20;
    static constexpr double kTermsRetrySeconds = 0.4;
    void updateLanguageIfNeeded();
    std::weak_ptr<RHFeedsHomeViewController> weakSelf();

    bool observing_ = false;
};

}  // namespace rh
