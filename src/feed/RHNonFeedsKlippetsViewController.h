// RHNonFeedsKlippetsViewController ("Shared" scene "nonfeeds"): klippets one per screen outside the
// home feeds. It embeds the full-screen list (RHKlippetsTableViewController) over the list source its
// opener hands in, adds a back button, routes the cells' song, comment and avatar taps, and has two
// special modes:
//
// - shake (`shakeSupport`): the random queue; a shake moves to the next klippet (the klippet in view
//   leaves the queue and the next one plays from its start). The first visit on an installation shows
//   a looping introduction ("shake.mp4", two labels, the top shadow) that the first shake slides away.
// - library (`libraryView`): the own klippets with the action bar (delete, edit, save, share, post,
//   more), shown while the cell in view plays ("KlippetCellStatusChange"); posting uploads with a
//   ring, a 60 s watchdog and one "Network Issue" alert on any failure.
//
// Openers: a grid instantiates the scene, sets the properties below and pushes it; the class
// functions show a single klippet (by entity or by public id) or the random viewer; the router calls
// processScheme for the host "klippet" (handler class "RHNonFeedsKlippetsViewController").
//
// Main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lists/screens/RHKlippetViewerScreen.h"
#include "feed/FeedSeams.h"
#include "platform/foundation/IndexPath.h"
#include "platform/ui/ViewController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class Button;
class Klippet;
class Player;
class PlayerItem;
class ProgressHUD;
class RHFetchResultsController;
class RHKlippetsTableViewController;
class RHKlippetTableViewCell;
class RHSmoothVideoLoopViewController;
class Timer;
class Value;

class RHNonFeedsKlippetsViewController : public ViewController,
                                         public RHKlippetUploadTarget,
                                         public RHSchemeTarget,
                                         public RHKlippetViewerScreen {
public:
    static constexpr const char* kSceneIdentifier = "nonfeeds";
    static constexpr const char* kSchemeClassName = "RHNonFeedsKlippetsViewController";
    static constexpr int kShakeVideoViewTag = 10000;
    static constexpr uint32_t kVibrateSound = 4095;
    static constexpr double kUploadWatchdogSeconds = 60.0;

    RHNonFeedsKlippetsViewController();
    ~RHNonFeedsKlippetsViewController() override;
    static std::shared_ptr<RHNonFeedsKlippetsViewController> makeFromScene();
    // Registers "Shared" "nonfeeds" and the list's "Shared" "klippets" (idempotent).
    static void registerScene();
    // The router's handler class for "klippet" links.
    static void registerSchemeHandler();

    // --- Set by the opener before the view loads ---
    std::shared_ptr<RHFetchResultsController> fetchResultsController;
    std::optional<IndexPath> indexPath;
    bool allowEnterProfile = false;     // read at each tap
    bool allowEnterSongDetail = false;  // read at each tap
    bool needRefresh = false;
    bool preLoad = false;
    bool autoPlay = true;
    bool shakeSupport = false;
    bool libraryView = false;
    bool featurePoolView = false;
    std::atomic<bool> showAdminView{false};
    std::optional<std::string> bindTagName;

    // What the grids above the feed layer hand over, by the viewer's contract.
    void setViewerList(std::shared_ptr<RHFetchResultsController> list) override {
        fetchResultsController = std::move(list);
    }
    void setViewerStartIndexPath(IndexPath path) override { indexPath = path; }
    void setAllowEnterSongDetail(bool allow) override { allowEnterSongDetail = allow; }
    void setAllowEnterProfile(bool allow) override { allowEnterProfile = allow; }
    void setViewerNeedRefresh(bool refresh) override { needRefresh = refresh; }
    void setViewerPreLoad(bool load) override { preLoad = load; }
    void setLibraryView(bool library) override { libraryView = library; }
    void setBindTagName(std::optional<std::string> tagName) override { bindTagName = std::move(tagName); }

    // --- Openers ---
    static void showSinglePlayer(ViewController& opener, const std::shared_ptr<Klippet>& klippet, bool present,
                                 bool inLocalContext);
    static void showSinglePlayer(ViewController& opener, const std::string& klippetBid, bool toRefresh, bool present,
                                 bool inLocalContext);
    static void showRandomPlayer(ViewController& opener, bool present);
    // {"requestParams": {...}, "sender": ..., "userInfo": ...} as the router sends it.
    static void processScheme(const Value& argument);
    // Pushes or presents a made viewer by the presentation rule.
    static void presentViewer(ViewController& opener, const std::shared_ptr<RHNonFeedsKlippetsViewController>& viewer,
                              bool present);

    // --- Actions ---
    void back();
    void deleteCurrentKlippet();
    void editCurrentKlippet();
    void saveCameraRollCurrentKlippet();
    void shareCurrentKlippet();
    void uploadCurrentKlippet();
    void moreAction();
    void uploadKlippet(const std::shared_ptr<Klippet>& klippet) override;

    // --- Shake ---
    void makeShakeVideoView();
    void attachShakeVideoNotification(bool play, bool removeIt);
    void applyShakeEvent();
    bool canBecomeFirstResponder() const override { return shakeSupport; }
    void motionBegan(EventSubtype motion, const Event& event) override;
    void motionEnded(EventSubtype motion, const Event& event) override;

    // --- State, for tests ---
    const std::shared_ptr<View>& containerView() const { return containerView_; }
    const std::shared_ptr<View>& actionBarView() const { return actionBarView_; }
    const std::shared_ptr<RHKlippetsTableViewController>& containerVC() const { return containerVC_; }
    const std::shared_ptr<Button>& backButton() const { return backButton_; }
    const std::shared_ptr<View>& adminView() const { return adminView_; }
    std::shared_ptr<View> shakeVideoView() const;
    const std::shared_ptr<Player>& shakePlayer() const { return shakePlayer_; }
    const std::shared_ptr<ProgressHUD>& uploadProgress() const { return uploadProgress_; }
    const std::shared_ptr<Timer>& checkProgressTimer() const { return checkProgressTimer_; }
    std::optional<int64_t> backupKlippetID() const { return backupKlippetID_; }
    // The first visible cell of the list and its klippet (nullptr when none).
    std::shared_ptr<RHKlippetTableViewCell> currentCell() const;
    std::shared_ptr<Klippet> currentKlippet() const;

    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

private:
    struct UploadAttempt;
    std::shared_ptr<RHNonFeedsKlippetsViewController> self();
    void embedList();
    void songTapped(const std::shared_ptr<Klippet>& klippet);
    void showUploadProgress();
    void failUploading(const std::shared_ptr<Klippet>& klippet, const std::shared_ptr<UploadAttempt>& attempt);
    void checkUploadTimeout(const std::shared_ptr<Klippet>& posted, const std::shared_ptr<Klippet>& remote,
                            const std::shared_ptr<UploadAttempt>& attempt);
    std::shared_ptr<RHSmoothVideoLoopViewController> currentPlayer() const;

    std::shared_ptr<View> containerView_, actionBarView_, adminView_;
    std::shared_ptr<RHKlippetsTableViewController> containerVC_;
    std::shared_ptr<Button> backButton_;
    std::shared_ptr<Player> shakePlayer_;
    std::shared_ptr<PlayerItem> shakeItem_;
    bool observingShakeVideo_ = false;
    bool observing_ = false;
    std::shared_ptr<ProgressHUD> uploadProgress_;
    std::shared_ptr<Timer> checkProgressTimer_;
    std::optional<int64_t> backupKlippetID_;
};

}  // namespace rh
