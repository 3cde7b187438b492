// RHFeedsViewController ("Main" scene "feeds"): one page of the home feeds. It embeds one
// full-screen klippet list (RHKlippetsTableViewController) bound to the page's feed source, shows
// the new-klippet banner (RHFeedsNotificationView) when the service reports new klippets for its
// feed, refreshes on a tap of the banner or on the home switcher's request, and fills the list's
// tap handlers: the author's profile, the song page through the router, the comment sheet through
// FeedSeams.
//
// `type`: 0 the single feed of the two-feed home, 1 popular, 2 follow, 3 nearby. The creator sets
// `type` and the source before the page loads. Counts arrive as "NewFeedsNumber",
// "NewFeedsPopularNumber" and "NewFeedsForMeNumber" (types 0-2; nearby observes none); a refresh
// posts the page's count as 0. "KlippetUploadSuccess" (a boolean) goes to the list's
// refreshPlayerList. Observation ends when the page is released.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/IndexPath.h"
#include "platform/ui/ViewController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class Button;
class RHFeedsNotificationView;
class RHFetchResultsController;
class RHKlippetsTableViewController;
struct Notification;

class RHFeedsViewController : public ViewController, public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "feeds";

    RHFeedsViewController();
    ~RHFeedsViewController() override;
    static std::shared_ptr<RHFeedsViewController> makeFromScene();
    // Registers "Main" "feeds" and "feedsCoachMark", the list's "Shared" "klippets" and "Shared"
    // "universalList" (idempotent).
    static void registerScene();

    int type = 0;
    std::shared_ptr<RHFetchResultsController> feedsFetchResultController;
    std::optional<IndexPath> indexPath;

    // The new-klippet notification of a type ("" for nearby).
    static std::string countNotificationName(int type);
    // The list's default klippet id for this page's type (-1 when the setting is absent).
    int64_t defaultKlippetID() const;

    std::shared_ptr<RHKlippetsTableViewController> containerVC() const { return containerVC_.lock(); }
    const std::shared_ptr<RHFeedsNotificationView>& feedsNotificationView() const { return banner_; }
    const std::shared_ptr<View>& maskView() const { return maskView_; }
    const std::shared_ptr<Button>& closeButton() const { return closeButton_; }

    void refreshFeeds();
    void pauseCurrentItemForceNoAutoPlay();
    void playCurrentItemForceReplay(bool force);
    void refreshPlayerList(bool toTop);
    void hideDetail(bool hide);
    void hidePlayer(bool hide);
    void newFeedsReady(const Notification& notification);
    void newFeedsTapped();
    void close();
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    std::weak_ptr<RHKlippetsTableViewController> containerVC_;
    std::shared_ptr<RHFeedsNotificationView> banner_;
    std::shared_ptr<View> maskView_;
    std::shared_ptr<Button> closeButton_;
    bool observing_ = false;
};

}  // namespace rh
