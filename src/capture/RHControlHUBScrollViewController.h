// The option strip: the horizontally scrolling row of option tiles that the creation screens
// embed (voice presets on the capture screen, time effects and colour filters on the preview
// screen). It shows the tiles, marks the selected one, reports a tap on an unlocked tile to its
// host, and guards three options the user unlocks by a social action:
//
// | type | position | option     | task | unlocked by                                             |
// | 1    | 11       | cello      | 3    | following the official account on Instagram             |
// | 2    | 2        | time trap  | 1    | opening the store review page (a return after 5 s)      |
// | 2    | 3        | relativity | 2    | sharing the app (WeChat moments in China, else Instagram)|
//
// An unlock is recorded as a completed task on the server and, when the server took it, as a
// `UserTask` row of the server-data store, so later strips start unlocked. The tile unlocks in the
// running strip before the server answers.
//
// The store review page opens through the shell's RHRateThisAppUIHelper; the profile-card sharing
// goes through CaptureSeams.h. The Instagram user name ("instagramOfficialAccount") and the download page ("appDownloadPageURL") are app
// configuration settings.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/RHAVUIEffect.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHControlHUBItemViewController;
class RHControlHUBScrollViewController;
class User;

class RHControlHUBItemViewControllerDelegate {
public:
    virtual ~RHControlHUBItemViewControllerDelegate() = default;
    virtual void optionsTapped(RHControlHUBItemViewController* item) = 0;
    virtual void optionsLockTapped(RHControlHUBItemViewController* item) = 0;
};

class RHControlHUBScrollViewControllerDelegate {
public:
    virtual ~RHControlHUBScrollViewControllerDelegate() = default;
    // tapOnIndex:with: a tile other than the selected one was chosen.
    virtual void tapOnIndex(uint64_t index, RHControlHUBScrollViewController& strip) = 0;
};

// One tile (scene "controlHUBItem" of the "Main" storyboard): picture, caption, selection bar.
class RHControlHUBItemViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "controlHUBItem";
    static constexpr int kLockBadgeTag = 80;

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    uint64_t index() const { return index_; }
    void setIndex(uint64_t index) { index_ = index; }
    bool isLocked() const { return locked_; }
    void setLocked(bool locked) { locked_ = locked; }
    RHControlHUBItemViewControllerDelegate* deletgate() const { return deletgate_; }
    void setDeletgate(RHControlHUBItemViewControllerDelegate* d) { deletgate_ = d; }

    std::shared_ptr<ImageView> optionImageView() const { return optionImageView_.lock(); }
    std::shared_ptr<Label> optionTitle() const { return optionTitle_.lock(); }
    std::shared_ptr<View> redLineView() const { return redLineView_.lock(); }

    // setItemTitle:andImage:forStateSelected: also attaches the tap recogniser (once).
    void setItemTitleAndImageForStateSelected(const std::optional<std::string>& title, ImagePtr image, bool selected);
    // A tap on the tile: the lock prompt when locked, else the selection.
    void tapped();

    static std::shared_ptr<RHControlHUBItemViewController> makeFromScene();

protected:
    void viewDidLoad() override;

private:
    bool selected_ = false;
    uint64_t index_ = 0;
    bool locked_ = false;
    RHControlHUBItemViewControllerDelegate* deletgate_ = nullptr;
    bool tapAttached_ = false;
    std::weak_ptr<ImageView> optionImageView_;
    std::weak_ptr<Label> optionTitle_;
    std::weak_ptr<View> redLineView_;
};

class RHControlHUBScrollViewController : public ViewController,
                                         public ScrollViewDelegate,
                                         public RHControlHUBItemViewControllerDelegate {
public:
    static constexpr const char* kSceneIdentifier = "controlHUBScroll";
    static constexpr double kTileWidth = 75;
    static constexpr double kTileHeight = 100;
    static constexpr double kRateDelay = 5;  // seconds a review must take to count
    // Strip types.
    static constexpr int64_t kTypePlain = 0;
    static constexpr int64_t kTypeColorFilters = 1;
    static constexpr int64_t kTypeTimeEffects = 2;

    ~RHControlHUBScrollViewController() override;

    int64_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int64_t index) { selectedIndex_ = index; }
    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    const std::vector<RHAVUIEffectRef>& options() const { return options_; }
    void setOptions(std::vector<RHAVUIEffectRef> options) { options_ = std::move(options); }
    // Locking is active only when set and not empty.
    const std::optional<std::vector<int64_t>>& lockedIndex() const { return lockedIndex_; }
    void setLockedIndex(std::optional<std::vector<int64_t>> positions) { lockedIndex_ = std::move(positions); }
    std::shared_ptr<RHControlHUBScrollViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RHControlHUBScrollViewControllerDelegate> d) { delegate_ = std::move(d); }

    std::shared_ptr<ScrollView> optionsScrollView() const { return optionsScrollView_.lock(); }
    const std::vector<std::shared_ptr<RHControlHUBItemViewController>>& optionsVCArray() const { return optionsVCArray_; }
    // Main-clock seconds (RunLoop::main().now()); nullopt when unset.
    std::optional<double> rateTime() const { return rateTime_; }
    uint64_t selectedLockIndex() const { return selectedLockIndex_; }
    bool cancelTapped() const { return cancelTapped_; }

    // The task a position unlocks with, by strip type (0: never locked).
    int32_t taskIDOfIndex(uint64_t index) const;

    // Every tile's caption and picture again from its option, keeping the selection.
    void updateImages();

    // RHControlHUBItemViewControllerDelegate.
    void optionsTapped(RHControlHUBItemViewController* item) override;
    void optionsLockTapped(RHControlHUBItemViewController* item) override;

    // The unlock steps (public for the prompts' blocks and tests).
    void followInstagram();
    void shareReelhopToSocial(int shareType);
    void appBecomeActive();
    void taskComplete();

    // The tile picture of an option: its image, else the bundle picture of its image name.
    static ImagePtr tileImageForOption(const RHAVUIEffect& option);
    // "<name>.png" in the private data folder when `bid` is a plain file name, else nullopt.
    static std::optional<std::string> profileCardPathForBid(const std::optional<std::string>& bid);

    // The strip's layout: a 100 pt high horizontal scroll view.
    static std::shared_ptr<RHControlHUBScrollViewController> makeFromScene();

    void viewWillAppear(bool animated) override;

protected:
    void viewDidLoad() override;

private:
    void showPrompt(const std::string& title, const std::string& message, const std::string& action,
                    std::function<void()> onAction);
    std::shared_ptr<RHControlHUBScrollViewController> self();

    int64_t selectedIndex_ = 0;
    int64_t type_ = kTypePlain;
    std::vector<RHAVUIEffectRef> options_;
    std::optional<std::vector<int64_t>> lockedIndex_;
    std::weak_ptr<RHControlHUBScrollViewControllerDelegate> delegate_;
    std::weak_ptr<ScrollView> optionsScrollView_;
    std::vector<std::shared_ptr<RHControlHUBItemViewController>> optionsVCArray_;
    std::optional<double> rateTime_;
    uint64_t selectedLockIndex_ = 0;
    bool cancelTapped_ = false;
    ImagePtr lockBadgeImage_;
    bool lockBadgeLoaded_ = false;
};

}  // namespace rh
