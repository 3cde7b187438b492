// RHSmoothVideoLoopViewController: the looping player of a klippet ("Shared" scene
// "playerViewController"). It holds two players over the same video, one per player view, and
// switches to the other one shortly before the playing one reaches its end (less than 0.4 s left),
// cross-fading sound and picture, so the loop shows no gap. Every switch of a klippet not made on
// the device, the one made when the video is set included, counts one play (read receipts).
//
// Two of these exist in the process (RHKlippetPlayerManager); the klippet cells take one each and
// move its view into themselves when they play. No player is made or dropped per klippet or per
// loop: the two players get new items, and the next loop's player waits sought to 1/30 s, paused.
//
// Threads: the controller belongs to the main thread. The players' periodic observers tick on the
// serial queue "PlayerProgressQueue"; a tick that switches chooses the next player, sets volumes
// and starts it there (under the controller's lock, which guards `currentObject` and `started`),
// and hands every view change and the play count to the main queue; the old player is rewound on
// the global queue. The cross-fade's steps and the rewind act only while no later switch or new
// asset changed the current object. The klippet's source is read on the main thread when the klippet is set.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include "platform/ui/ViewController.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class Button;
class Klippet;
class PlayerLayer;
class SerialQueue;

// The system player class, with nothing added.
class RHPlayer : public Player {
public:
    static std::shared_ptr<RHPlayer> make(std::shared_ptr<PlayerItem> item = nullptr);

private:
    RHPlayer() = default;
};

struct RHSmoothVideoLoopViewControllerPlayerObject {
    std::shared_ptr<RHPlayer> player;             // made on the first asset
    std::shared_ptr<PlayerLayer> playerlayer;     // inside containerView, aspect fill, clear
    std::shared_ptr<View> containerView;          // the scene's player view
    uint64_t observer = 0;                        // periodic time observer token, 0 = none
    std::shared_ptr<PlayerItem> item;             // the item of the current asset
};

class RHSmoothVideoLoopViewController : public ViewController, public RHLoopPlayer {
public:
    static constexpr const char* kSceneIdentifier = "playerViewController";
    static constexpr double kSwitchMargin = 0.4;
    static constexpr double kTickInterval = 1.0 / 20;
    static constexpr double kFadeStep = 0.2;
    static constexpr double kFadeEnd = 0.06;
    // The scene: "Shared" / "playerViewController".
    static std::shared_ptr<RHSmoothVideoLoopViewController> makeFromScene();
    static void registerScene();
    ~RHSmoothVideoLoopViewController() override;

    // RHLoopPlayer (the shell's neighbours: onboarding and sign-in background videos).
    std::shared_ptr<ViewController> controller() override { return shared(); }
    void setKlippet(std::shared_ptr<Klippet> klippet) override;
    void setShouldShowDetail(bool show) override;
    void setShouldPauseWhenTapped(bool pause) override { shouldPauseWhenTapped_ = pause; }
    void setAsset(const std::string& path) override;
    void startPlay() override { play(); }
    void pause() override;

    std::shared_ptr<Klippet> klippet() const { return klippet_; }
    void setAsset(AssetRef asset);
    AssetRef asset() const { return asset_; }
    void play();
    void endPlay();
    void mute();
    void unmute();
    bool started() const;
    bool shouldPauseWhenTapped() const { return shouldPauseWhenTapped_; }
    bool shouldShowDetail() const { return shouldShowDetail_; }
    ImagePtr screenshotFromPlayer();
    void videoTapped(View* sender);
    void cellSingleTapped() { videoTapped(nullptr); }
    void editTapped(const std::shared_ptr<View>& sender);
    void albumCoverTapped(const std::shared_ptr<View>& sender);
    std::function<void(std::shared_ptr<Klippet>)> editTappedBlock;

    const std::vector<std::shared_ptr<View>>& playerViews() const { return playerViews_; }
    const std::vector<std::shared_ptr<RHSmoothVideoLoopViewControllerPlayerObject>>& playerObjects() const {
        return playerObjects_;
    }
    std::shared_ptr<RHSmoothVideoLoopViewControllerPlayerObject> currentObject() const;
    std::shared_ptr<View> detailsView() const { return detailsView_.lock(); }
    SerialQueue& playProgressQueue() const { return *progressQueue_; }
    // Switches made so far (the count of plays recorded or not); for tests.
    uint64_t switchCount() const { return switches_.load(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    RHSmoothVideoLoopViewController();

private:
    // `loopEnd`: a tick's switch near the end of the clip, which a pause cancels.
    void switchVideoViews(bool loopEnd = false);
    void tick(const std::weak_ptr<RHPlayer>& player, MediaTime time);
    void watchItem(const std::shared_ptr<PlayerItem>& item);

    std::shared_ptr<Klippet> klippet_;
    AssetRef asset_;
    std::vector<std::shared_ptr<View>> playerViews_;
    std::vector<std::shared_ptr<RHSmoothVideoLoopViewControllerPlayerObject>> playerObjects_;
    std::weak_ptr<View> detailsView_;
    std::shared_ptr<Button> editButton_;
    std::shared_ptr<Button> albumButton_;
    std::unique_ptr<SerialQueue> progressQueue_;
    bool shouldPauseWhenTapped_ = true;
    bool shouldShowDetail_ = true;

    mutable std::mutex mu_;  // currentObject_, started_, paused_, countsPlays_, the objects' items
    std::shared_ptr<RHSmoothVideoLoopViewControllerPlayerObject> currentObject_;
    // Changes of the current object, for the steps a switch leaves for later (the cross-fade on the
    // main queue, the rewind on the global queue): each acts only while no later change happened,
    // so a late step never pauses, rewinds or hides the player playing now (after a later switch or
    // a new asset). Shared with those steps, so they never hold the controller.
    struct Takeover {
        std::mutex mu;  // taken inside mu_ when the current object changes; the rewind runs under it
        uint64_t changes = 0;
    };
    std::shared_ptr<Takeover> takeover_ = std::make_shared<Takeover>();
    bool started_ = false;
    // From pause() to the next play(): a tick's switch that meets it on the progress queue does
    // nothing, so it never starts the other player of a paused loop.
    bool paused_ = false;
    bool countsPlays_ = false;  // the klippet is set and not made on the device (read on main)
    std::atomic<uint64_t> switches_{0};
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace rh
